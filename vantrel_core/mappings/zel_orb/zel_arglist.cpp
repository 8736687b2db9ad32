/*
 * Builds argument lists that keep ten arguments inside the object and chain the rest in heap
 * nodes, then hands them out by index. The length counts only nodes really appended, so both index
 * checks also keep the chain walk from running past its end.
 */
#include "vantrel_core/mappings/zel_orb/zel_arglist.h"

// ---- extension ----

_ZEL_ArgListExtension::~_ZEL_ArgListExtension() {
  while (pd_head != nullptr) {
    Node* next = pd_head->next;
    delete pd_head;
    pd_head = next;
  }
  pd_count = 0;
}

_Vantrel_Boolean _ZEL_ArgListExtension::Append(_ZEL_AssignableArg& arg) {
  Node* node = new Node;
  if (node == nullptr) {
    return 0;
  }
  node->arg = arg;
  node->next = pd_head;
  pd_head = node;
  ++pd_count;
  return 1;
}

_ZEL_AssignableArg& _ZEL_ArgListExtension::arg(Vantrel::ULong index) const {
  Node* node = pd_head;
  for (Vantrel::ULong i = 0; i < index; ++i) {
    node = node->next;
  }
  return node->arg;
}

// ---- list ----

_ZEL_ArgList::_ZEL_ArgList(Vantrel::ULong n) : pd_extension(nullptr), pd_length(n), pd_refcount(0) {
  if (n <= inline_count) {
    return;
  }
  // With n = 12 the length starts at 10 and two appends bring it to 12; if the second fails it
  // stays 11, matching the nodes that exist.
  pd_length = inline_count;
  pd_extension = new _ZEL_ArgListExtension;
  if (pd_extension == nullptr) {
    return;
  }
  _ZEL_AssignableArg place;
  for (Vantrel::ULong i = inline_count; i < n; ++i) {
    if (!pd_extension->Append(place)) {
      return;
    }
    ++pd_length;
  }
}

_ZEL_ArgList::~_ZEL_ArgList() {
  delete pd_extension;
}

_ZEL_Arg const& _ZEL_ArgList::arg(Vantrel::ULong index) const {
  if (index >= pd_length) {
    Vantrel_raise_bad_argument_index();
  }
  if (index < inline_count) {
    return pd_args[index];
  }
  return pd_extension->arg(index - inline_count);
}

_ZEL_Arg& _ZEL_ArgList::arg(Vantrel::ULong index) {
  if (index >= pd_length) {
    Vantrel_raise_bad_argument_index();
  }
  if (index < inline_count) {
    return pd_args[index];
  }
  return pd_extension->arg(index - inline_count);
}

// A new list counts 0, so after one addref it takes two releases: the first goes from 1 to 0, the
// second deletes.
void _ZEL_ArgList::release() const {
  if (pd_refcount == 0) {
    delete this;
    return;
  }
  --pd_refcount;
}

/*
 * Moves the arguments of a call through a stream and keeps named values in a linked list, which
 * also backs a context searched by name or prefix. What _marshal_in writes is read by
 * _demarshal_in, and what _marshal_out writes by _demarshal_out. The walks add no index or name to
 * an argument, so both sides must use lists with the same order, types and modes. Entries store
 * references, and pd_owns_values says whether the list also ends the values.
 */
#include "vantrel_core/plax/vantrel/arg_list.h"

#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"

#include <cstdlib>

using Vantrel::Long;
using Vantrel::ULong;

// ---- arguments ----

_Vantrel_Boolean _Vantrel_Arg::_marshal(_Vantrel_Transport_OutStream& out) const {
  return value()._marshal(out);
}

_Vantrel_Boolean _Vantrel_Arg::_demarshal(_Vantrel_Transport_InStream& in) {
  return value()._demarshal(in);
}

void Vantrel_raise_bad_argument_index() {
  // The abort covers a return from _raise, so that the caller never goes on with a bad index.
  _Vantrel_SystemException(_Vantrel_SystemException::BadParameter)._raise();
  std::abort();
}

// ---- the four walks ----

namespace {
bool travels_in(_Vantrel_Arg::Mode mode) {
  return mode == _Vantrel_Arg::IN || mode == _Vantrel_Arg::INOUT;
}

bool travels_out(_Vantrel_Arg::Mode mode) {
  return mode == _Vantrel_Arg::OUT || mode == _Vantrel_Arg::INOUT;
}
} // namespace

_Vantrel_ArgList::~_Vantrel_ArgList() = default;

_Vantrel_Boolean _Vantrel_ArgList::_marshal_in(_Vantrel_Transport_OutStream& out) const {
  ULong count = length();
  for (ULong i = 0; i < count; ++i) {
    _Vantrel_Arg const& arg = (*this)[i];
    // With arguments a (IN), b (OUT) and c (INOUT), a and c are written here, while _marshal_out
    // writes the result, b and c. A failure stops the walk, and the arguments before it have
    // already been written.
    if (travels_in(arg.direction()) && !arg._marshal(out)) {
      return 0;
    }
  }
  return 1;
}

_Vantrel_Boolean _Vantrel_ArgList::_marshal_out(_Vantrel_Transport_OutStream& out) const {
  if (!result()._marshal(out)) {
    return 0;
  }
  ULong count = length();
  for (ULong i = 0; i < count; ++i) {
    _Vantrel_Arg const& arg = (*this)[i];
    if (travels_out(arg.direction()) && !arg._marshal(out)) {
      return 0;
    }
  }
  return 1;
}

_Vantrel_Boolean _Vantrel_ArgList::_demarshal_in(_Vantrel_Transport_InStream& in) {
  // Set before the first read, so the whole list is read under its own mapping.
  in.mapping(mapping());
  ULong count = length();
  for (ULong i = 0; i < count; ++i) {
    _Vantrel_Arg& arg = (*this)[i];
    if (travels_in(arg.direction()) && !arg._demarshal(in)) {
      return 0;
    }
  }
  return 1;
}

_Vantrel_Boolean _Vantrel_ArgList::_demarshal_out(_Vantrel_Transport_InStream& in) {
  in.mapping(mapping());
  // The result comes first because _marshal_out puts it ahead of the arguments.
  if (!result()._demarshal(in)) {
    return 0;
  }
  ULong count = length();
  for (ULong i = 0; i < count; ++i) {
    _Vantrel_Arg& arg = (*this)[i];
    if (travels_out(arg.direction()) && !arg._demarshal(in)) {
      return 0;
    }
  }
  return 1;
}

// ---- null list ----

_Vantrel_NullArgList::_Vantrel_NullArgList()
    : _Vantrel_EmptyArgList<_Vantrel_ErrorArg>(Vantrel::core_mapping(), Vantrel::Explicit{}) {}

_Vantrel_NullArgList::~_Vantrel_NullArgList() = default;

// ---- named-value list ----

_Vantrel_NVList::~_Vantrel_NVList() {
  while (pd_first != nullptr) {
    _Vantrel_NamedValue* next = pd_first->next;
    if (pd_owns_values) {
      pd_first->value().destroy();
    }
    delete pd_first;
    pd_first = next;
  }
}

Long _Vantrel_NVList::item(Long index, _Vantrel_NamedValue** entry) const {
  // On a bad index *entry is left unchanged.
  if (index < 0 || index >= pd_count) {
    return -1;
  }
  _Vantrel_NamedValue* node = pd_first;
  for (Long i = 0; i < index; ++i) {
    node = node->next;
  }
  *entry = node;
  return 0;
}

_Vantrel_NamedValue* _Vantrel_NVList::add_value(_Vantrel_String const& name,
                                                _Vantrel_AnyRef const& value,
                                                _Vantrel_Arg::Mode mode) {
  _Vantrel_NamedValue* node = new _Vantrel_NamedValue;
  if (node == nullptr) {
    return nullptr;
  }
  node->name() = name;
  // Stores the reference without cloning. An owning list will destroy the value later; after a
  // null return it is still the caller's.
  node->value() = value;
  node->flags() = mode;
  if (pd_last == nullptr) {
    pd_first = node;
  } else {
    pd_last->next = node;
  }
  pd_last = node;
  ++pd_count;
  return node;
}

Long _Vantrel_NVList::remove(Long index) {
  if (index < 0 || index >= pd_count) {
    return -1;
  }
  _Vantrel_NamedValue* previous = nullptr;
  _Vantrel_NamedValue* node = pd_first;
  for (Long i = 0; i < index; ++i) {
    previous = node;
    node = node->next;
  }
  if (previous == nullptr) {
    pd_first = node->next;
  } else {
    previous->next = node->next;
  }
  if (pd_last == node) {
    // If the first entry is also the last, previous is null and so pd_last becomes null, which
    // add_value takes as an empty list.
    pd_last = previous;
  }
  if (pd_owns_values) {
    node->value().destroy();
  }
  delete node;
  --pd_count;
  return 0;
}

// ---- context ----

bool _Vantrel_Context::matches(_Vantrel_String const& pattern, _Vantrel_String const& name) {
  ULong pattern_length = pattern.length();
  ULong name_length = name.length();
  for (ULong i = 0; i < pattern_length; ++i) {
    // Tested before the length check so that the star can match nothing: "ab*" fits both "ab" and
    // "abc". Characters after the star are ignored.
    if (pattern[i] == '*') {
      return true;
    }
    if (i >= name_length || pattern[i] != name[i]) {
      return false;
    }
  }
  // Without a star the lengths must agree too: "ab" gets through the loop against "abc" but fails
  // here, 3 against 2.
  return name_length == pattern_length;
}

_Vantrel_NVList* _Vantrel_Context::get_values(_Vantrel_String const& pattern) const {
  _Vantrel_NVList* found = new _Vantrel_NVList;
  if (found == nullptr) {
    return nullptr;
  }
  // Set before the first entry is added, so that deleting the list, here or by the caller, leaves
  // the context's values alive. Its references go stale once the context replaces or deletes a
  // value.
  found->pd_owns_values = false;
  for (_Vantrel_NamedValue* node = pd_values.first(); node != nullptr; node = node->next) {
    if (matches(pattern, node->name()) &&
        found->add_value(node->name(), node->value(), node->flags()) == nullptr) {
      delete found;
      return nullptr;
    }
  }
  return found;
}

void _Vantrel_Context::set_one_value(_Vantrel_String const& name, _Vantrel_AnyRef const& value) {
  for (_Vantrel_NamedValue* node = pd_values.first(); node != nullptr; node = node->next) {
    if (matches(name, node->name())) {
      // A reference does not end its referent by itself, so the old value is destroyed before its
      // reference is overwritten.
      node->value().destroy();
      node->value() = value;
      node->flags() = node->flags() == _Vantrel_Arg::IN ? _Vantrel_Arg::INOUT : _Vantrel_Arg::OUT;
      return;
    }
  }
  if (pd_values.add_value(name, value, _Vantrel_Arg::OUT) == nullptr) {
    // The context could not take the value over; it is not left to leak.
    _Vantrel_AnyRef lost = value;
    lost.destroy();
  }
}

void _Vantrel_Context::set_values(_Vantrel_NVList& values) {
  for (_Vantrel_NamedValue* node = values.first(); node != nullptr; node = node->next) {
    // The clone goes to the context, while the source list keeps its original.
    set_one_value(node->name(), node->value()._clone());
  }
}

void _Vantrel_Context::delete_values(_Vantrel_String const& pattern) {
  Long index = 0;
  _Vantrel_NamedValue* node = nullptr;
  while (pd_values.item(index, &node) == 0) {
    if (matches(pattern, node->name())) {
      // The index stays: after entry 1 of 0 to 2 is removed, the former entry 2 is at 1, and
      // advancing would skip it.
      pd_values.remove(index);
    } else {
      ++index;
    }
  }
}

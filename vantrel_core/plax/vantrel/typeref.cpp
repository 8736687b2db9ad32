/*
 * Implements the type-code handle: counting, alias resolution, structural comparison and the
 * protocol that lets a handle travel as an ordinary value. Only a handle with pd_counted set adds
 * or drops a count, so pd_type and pd_counted must change together. Comparison goes from is_equal
 * to the compare function and through the parameters to nested types, with one trail passed down
 * to stop cycles. The value protocol rests on statics built on first use, the type code before its
 * representation.
 */
#include "vantrel_core/plax/vantrel/typeref.h"

#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/typecode.h"
#include "vantrel_core/plax/vantrel/typeref_stream.h"
#include "vantrel_core/plax/vantrel/wire_bounds.h"

#include <new>

_Vantrel_TypeRef const _Vantrel_TypeRef::_null;

// ---- comparison trail ----

_Vantrel_TypeRef::ComparisonTrail::~ComparisonTrail() {
  while (pd_head != nullptr) {
    Node* next = pd_head->next;
    delete pd_head;
    pd_head = next;
  }
}

// Pairs are never taken off again. That suits full_comparison, which gives up at the first
// difference: if the comparison is still running, an earlier pair was equal or is still being
// compared.
bool _Vantrel_TypeRef::ComparisonTrail::note(_Vantrel_IDL_BaseType const* first,
                                             _Vantrel_IDL_BaseType const* second) {
  Node* node = new Node;
  if (node == nullptr) {
    return false;
  }
  node->first = first;
  node->second = second;
  node->next = pd_head;
  pd_head = node;
  return true;
}

bool _Vantrel_TypeRef::ComparisonTrail::seen(_Vantrel_IDL_BaseType const* first,
                                             _Vantrel_IDL_BaseType const* second) const {
  for (Node const* node = pd_head; node != nullptr; node = node->next) {
    // Equality has no direction, so a pair noted as (A, B) also answers for (B, A).
    if ((node->first == first && node->second == second) ||
        (node->first == second && node->second == first)) {
      return true;
    }
  }
  return false;
}

// ---- handle ----

_Vantrel_TypeRef::_Vantrel_TypeRef(_Vantrel_IDL_BaseType* type)
    : pd_type(type), pd_counted(type != nullptr && type->_need_refcount()) {
  // The flag is stored so that later releases need not ask the type code. A handle on a static
  // type code never touches it on destruction, whichever of the two goes first.
  if (pd_counted) {
    pd_type->_add_ref();
  }
}

// Takes over the flag instead of asking the type code again, so a copy of an uncounted
// back-pointer is uncounted too and does not keep its target alive.
_Vantrel_TypeRef::_Vantrel_TypeRef(_Vantrel_TypeRef const& other)
    : _Vantrel_TxType(other), pd_type(other.pd_type), pd_counted(other.pd_counted) {
  if (pd_counted) {
    pd_type->_add_ref();
  }
}

_Vantrel_TypeRef& _Vantrel_TypeRef::operator=(_Vantrel_TypeRef const& other) {
  if (this == &other) {
    return *this;
  }
  // Count the new type code first: `other` may live inside the type code released below.
  if (other.pd_counted) {
    other.pd_type->_add_ref();
  }
  // Released last, once both fields have been read from `other` and stored here. Dropping the
  // final count may destroy the type code that contains `other`.
  _Vantrel_IDL_BaseType* old = pd_counted ? pd_type : nullptr;
  pd_type = other.pd_type;
  pd_counted = other.pd_counted;
  if (old != nullptr) {
    old->_delete_ref();
  }
  return *this;
}

void _Vantrel_TypeRef::_assign_uncounted(_Vantrel_IDL_BaseType* type) {
  _Vantrel_IDL_BaseType* old = pd_counted ? pd_type : nullptr;
  pd_type = type;
  // Clear even if the type code is a counted one. No count was taken, so the destructor must not
  // give one back.
  pd_counted = 0;
  if (old != nullptr) {
    old->_delete_ref();
  }
}

_Vantrel_TypeRef::~_Vantrel_TypeRef() {
  if (pd_counted) {
    pd_type->_delete_ref();
  }
}

_Vantrel_IDL_BaseType* _Vantrel_TypeRef::type() const {
  if (pd_type != nullptr) {
    return pd_type;
  }
  // Never destroyed, so that it outlives every static that may still ask for it at exit.
  alignas(_Vantrel_IDL_SimpleType) static unsigned char storage[sizeof(_Vantrel_IDL_SimpleType)];
  // Initialising the static pointer guards the construction, so it runs once even if several
  // threads arrive together. `::new` selects the global placement form, past any operator new of
  // the class.
  static _Vantrel_IDL_SimpleType* const null_kind =
      ::new (static_cast<void*>(storage)) _Vantrel_IDL_SimpleType(tk_null, 0);
  return null_kind;
}

_Vantrel_TypeRef::_ENUM_TCKind _Vantrel_TypeRef::kind() const {
  return pd_type != nullptr ? pd_type->kind() : tk_null;
}

_Vantrel_TypeRef _Vantrel_TypeRef::unalias() const {
  _Vantrel_TypeRef current(*this);
  for (unsigned steps = 0;; ++steps) {
    if (current.pd_type == nullptr) {
      return current;
    }
    _Vantrel_IDL_AliasType const* alias = _Vantrel_IDL_AliasType::narrow(*current.pd_type);
    if (alias == nullptr) {
      return current;
    }
    // Tested only when another alias has to be followed. Were the limit 3, a chain of three
    // aliases would still resolve, and a fourth would give the empty handle.
    if (steps == Vantrel::WireBounds::max_typecode_depth) {
      return _Vantrel_TypeRef();
    }
    // alias_tc() refers to a handle inside the type code that `current` may be about to release;
    // the order of steps in operator= makes this assignment work.
    current = alias->alias_tc();
  }
}

_Vantrel_Boolean _Vantrel_TypeRef::is_equal(_Vantrel_TypeRef const& other, Compare compare) const {
  ComparisonTrail trail;
  return is_equal(other, compare, trail);
}

_Vantrel_Boolean _Vantrel_TypeRef::is_equal(_Vantrel_TypeRef const& other, Compare compare,
                                            ComparisonTrail& trail) const {
  if (this == &other) {
    return 1;
  }
  _Vantrel_IDL_BaseType const* a = pd_type;
  _Vantrel_IDL_BaseType const* b = other.pd_type;
  // Covers two empty handles as well. After this, an empty handle is unequal to any other without
  // calling `compare`.
  if (a == b) {
    return 1;
  }
  if (a == nullptr || b == nullptr) {
    return 0;
  }
  // Meeting a pair again means the types are recursive or share a part. Comparing A with B, whose
  // elements refer back to A and B, finds the noted pair and ends here.
  if (trail.seen(a, b)) {
    return 1;
  }
  // Noted before `compare` runs, or the recursion would not find the pair. Without memory for the
  // note the comparison might never end, so the answer is unequal.
  if (!trail.note(a, b)) {
    return 0;
  }
  return compare(*a, *b, trail);
}

_Vantrel_Boolean _Vantrel_TypeRef::full_comparison(_Vantrel_IDL_BaseType const& a,
                                                   _Vantrel_IDL_BaseType const& b,
                                                   ComparisonTrail& trail) {
  if (&a == &b) {
    return 1;
  }
  if (a.kind() != b.kind()) {
    return 0;
  }
  // Equal counts let one index serve both sides below.
  Vantrel::ULong count = a.param_count();
  if (count != b.param_count()) {
    return 0;
  }
  for (Vantrel::ULong i = 0; i < count; ++i) {
    _Vantrel_IDL_TaggedParm pa = a.parameter(static_cast<Vantrel::Long>(i));
    _Vantrel_IDL_TaggedParm pb = b.parameter(static_cast<Vantrel::Long>(i));
    if (!pa.is_equal(pb, full_comparison, trail)) {
      return 0;
    }
  }
  return 1;
}

bool operator!=(_Vantrel_TypeRef const& a, _Vantrel_TypeRef const& b) {
  if (&a == &b) {
    return false;
  }
  return !a.is_equal(b, _Vantrel_TypeRef::full_comparison);
}

// ---- value protocol ----

_Vantrel_Boolean _Vantrel_TypeRef::_marshal(_Vantrel_Transport_OutStream& out) const {
  // The type-code stream wraps `out` for this one value and is gone on return, so nothing held in
  // the stream object carries over to the next value.
  _Vantrel_TypeRef_OutStream stream(out);
  return stream.marshal(static_cast<_Vantrel_TxType const&>(*this));
}

_Vantrel_Boolean _Vantrel_TypeRef::_demarshal(_Vantrel_Transport_InStream& in) {
  _Vantrel_TypeRef_InStream stream(in);
  return stream.demarshal(static_cast<_Vantrel_TxType&>(*this));
}

_Vantrel_TypeRef const& _Vantrel_TypeRef::_tc() {
  // Not counted, so `ref` is a plain pointer to it. Being local, both exist as soon as another
  // static initialiser asks.
  static _Vantrel_IDL_SimpleType type_code(tk_TypeCode, 0);
  static _Vantrel_TypeRef const ref(&type_code);
  return ref;
}

_Vantrel_Representation const& _Vantrel_TypeRef::_rep() {
  // Calling _tc() here completes the type code first, so it is also destroyed after the
  // representation.
  static _Vantrel_Representation const rep = Vantrel::core_mapping().create_rep(_tc(), 0, nullptr);
  return rep;
}

_Vantrel_Representation const& _Vantrel_TypeRef::_get_representation() const {
  return _rep();
}

void const* _Vantrel_TypeRef::_safe_cast(_Vantrel_Representation const& rep) const {
  if (rep == _rep()) {
    return this;
  }
  return _Vantrel_TxType::_safe_cast(rep);
}

void const* _Vantrel_TypeRef::_class_id() {
  // Only the address matters: it is unique to this class, and the value is never read.
  static char id;
  return &id;
}

void const* _Vantrel_TypeRef::_base_cast(void const* class_id) const {
  if (class_id == _class_id()) {
    return this;
  }
  return _Vantrel_TxType::_base_cast(class_id);
}

_Vantrel_TypeRef* _Vantrel_TypeRef::_down_cast(_Vantrel_AnyRef any) {
  // The static_cast is valid because _base_cast returned `this` as a _Vantrel_TypeRef for this
  // same class id. The const_cast is needed as _base_cast gives a const pointer even for a
  // modifiable any.
  return static_cast<_Vantrel_TypeRef*>(const_cast<void*>(any._base_cast(_class_id())));
}

_Vantrel_TypeRef const* _Vantrel_TypeRef::_down_cast_const(_Vantrel_AnyConstRef any) {
  return static_cast<_Vantrel_TypeRef const*>(any._base_cast(_class_id()));
}

_Vantrel_AnyRef _Vantrel_TypeRef::_clone() const {
  // Duplicates the handle only; both then refer to the same type code, with one more count if this
  // handle is counted.
  _Vantrel_TypeRef* copy = new _Vantrel_TypeRef(*this);
  if (copy == nullptr) {
    return _Vantrel_AnyRef();
  }
  return _Vantrel_AnyRef(*copy);
}

_Vantrel_AnyRef _Vantrel_TypeRef::_create(_Vantrel_Representation const&) {
  _Vantrel_TypeRef* ref = new _Vantrel_TypeRef();
  if (ref == nullptr) {
    return _Vantrel_AnyRef();
  }
  return _Vantrel_AnyRef(*ref);
}

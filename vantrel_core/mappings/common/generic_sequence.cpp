/*
 * Keeps a sequence as an array with exactly pd_length entries, so a change of length builds a new
 * array and moves the kept references over. The element type comes from the type code, and new
 * elements come from the mapping of pd_rep. Reads, writes and the destructor rely on pd_length and
 * pd_elements agreeing, so the two have to change together.
 */
#include "vantrel_core/mappings/common/generic_sequence.h"

#include "oslayer/msd_alloc.h"
#include "vantrel_core/mappings/common/generic_parts.h"

using Vantrel::ULong;

// No element is made here, so constructing a sequence whose element type leads back to itself ends
// at once, without the depth check that structs and unions need.
_Vantrel_GenericSequence::_Vantrel_GenericSequence(_Vantrel_Representation const& rep)
    : pd_length(0), pd_rep(rep), pd_elements(nullptr) {}

_Vantrel_GenericSequence::_Vantrel_GenericSequence(_Vantrel_GenericSequence const& other)
    : _Vantrel_TxType(other), _Vantrel_SequenceBase(other), _Vantrel_AddressableSequence(other),
      pd_length(other.pd_length), pd_rep(other.pd_rep),
      pd_elements(Vantrel_GenericParts::clone(other.pd_elements, other.pd_length)) {
  // The clone is null both for a source that never had an array and for a failed allocation. A
  // length of 0 then keeps the index checks from reaching the null array.
  if (pd_elements == nullptr) {
    pd_length = 0;
  }
}

_Vantrel_GenericSequence::~_Vantrel_GenericSequence() {
  Vantrel_GenericParts::release(pd_elements, pd_length);
}

_Vantrel_Representation const& _Vantrel_GenericSequence::_get_representation() const {
  return pd_rep;
}

void const* _Vantrel_GenericSequence::_safe_cast(_Vantrel_Representation const& rep) const {
  return _Vantrel_AddressableSequence::_safe_cast(rep);
}

_Vantrel_AnyRef _Vantrel_GenericSequence::_clone() const {
  _Vantrel_GenericSequence* copy = new _Vantrel_GenericSequence(*this);
  return copy != nullptr ? _Vantrel_AnyRef(*copy) : _Vantrel_AnyRef();
}

void const* _Vantrel_GenericSequence::_class_id() {
  // The address of this variable is the identity of the class; its content is not read.
  static char id;
  return &id;
}

void const* _Vantrel_GenericSequence::_base_cast(void const* class_id) const {
  if (class_id == _class_id()) {
    // _down_cast turns the untyped pointer straight back into this class, so it has to be the
    // address of this very type: a virtual base may lie elsewhere in the object.
    return static_cast<_Vantrel_GenericSequence const*>(this);
  }
  return _Vantrel_AddressableSequence::_base_cast(class_id);
}

_Vantrel_GenericSequence* _Vantrel_GenericSequence::_down_cast(_Vantrel_AnyRef any) {
  return static_cast<_Vantrel_GenericSequence*>(const_cast<void*>(any._base_cast(_class_id())));
}

_Vantrel_GenericSequence const*
_Vantrel_GenericSequence::_down_cast_const(_Vantrel_AnyConstRef any) {
  return static_cast<_Vantrel_GenericSequence const*>(any._base_cast(_class_id()));
}

_Vantrel_AnyRef _Vantrel_GenericSequence::_create(_Vantrel_Representation const& rep) {
  _Vantrel_GenericSequence* value = new _Vantrel_GenericSequence(rep);
  return value != nullptr ? _Vantrel_AnyRef(*value) : _Vantrel_AnyRef();
}

_Vantrel_AnyConstRef _Vantrel_GenericSequence::_index(ULong index) const {
  return index < pd_length ? _Vantrel_AnyConstRef(pd_elements[index]) : _Vantrel_AnyConstRef();
}

_Vantrel_AnyRef _Vantrel_GenericSequence::_index_nc(ULong index) {
  return index < pd_length ? pd_elements[index] : _Vantrel_AnyRef();
}

_Vantrel_Boolean _Vantrel_GenericSequence::_index(ULong index, _Vantrel_AnyConstRef value,
                                                  Vantrel::Ownership ownership) {
  if (index >= pd_length) {
    return 0;
  }
  return Vantrel_GenericParts::store(pd_elements[index], _element_tc(), value, ownership);
}

_Vantrel_Boolean _Vantrel_GenericSequence::set_length(ULong length) {
  _Vantrel_AnyRef* elements = Vantrel_GenericParts::allocate(length);
  if (elements == nullptr) {
    return 0;
  }
  // One representation serves all the new elements, so the type code is looked up once.
  _Vantrel_Representation element_rep = pd_rep.mapping().create_rep(_element_tc(), 0, nullptr);
  ULong keep = length < pd_length ? length : pd_length;
  for (ULong i = 0; i < keep; ++i) {
    // Copying the reference hands the value over without cloning it. From length 5 to 3, entries 0
    // to 2 move and 3 and 4 are destroyed; from 3 to 5, entries 0 to 2 move and 3 and 4 are made.
    elements[i] = pd_elements[i];
  }
  for (ULong i = keep; i < length; ++i) {
    elements[i] = element_rep.create_val();
  }
  for (ULong i = keep; i < pd_length; ++i) {
    pd_elements[i].destroy();
  }
  // Just the old array goes. release() would also destroy the kept values, which now belong to the
  // new array.
  MSD_array_delete(pd_elements);
  pd_length = length;
  pd_elements = elements;
  return 1;
}

#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/vantrel_assert.h"
#include "vantrel_core/include/ms/seq.h"
#include "vantrel_core/mappings/zel_orb/zel_mapping.h"
#include "vantrel_core/mappings/zel_orb/zel_oct_sequence.h"
#include "vantrel_core/mappings/zel_orb/zel_type.h"
#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/typecode.h"
#include "vantrel_core/plax/vantrel/typeref.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// Unbounded IDL sequence<T> of generated code, for every T but octet: the elements by value in a
// block-chained MS_Seq, reached by index so that the generic sequence code marshals, demarshals
// and converts them. T is a basic type of _ZEL_Type, a generated struct or a string: a class T
// needs a default constructor, copy assignment, `_tc()` and `_down_cast_const`. Reading into a
// sequence that already holds elements reuses their storage.
template <typename T>
class _ZEL_Sequence : public MS_Seq<T>, public virtual _Vantrel_AddressableSequence {
public:
  MSD_ALLOCATION_OPERATORS

  _ZEL_Sequence() = default;
  // When memory is short the copy is empty.
  _ZEL_Sequence(_ZEL_Sequence const& other)
      : _Vantrel_TxType(other), _Vantrel_SequenceBase(other),
        _Vantrel_AddressableSequence(other), MS_Seq<T>(other) {}
  // When memory is short the target stays as it was.
  _ZEL_Sequence& operator=(_ZEL_Sequence const& other) {
    MS_Seq<T>::operator=(other);
    return *this;
  }
  ~_ZEL_Sequence() override = default;

  using MS_Seq<T>::length;
  Vantrel::ULong length() const override { return MS_Seq<T>::length(); }

  _Vantrel_Representation const& _get_representation() const override { return _rep(); }
  void const* _safe_cast(_Vantrel_Representation const& rep) const override {
    if (rep == _rep()) {
      return this;
    }
    return _Vantrel_AddressableSequence::_safe_cast(rep);
  }
  // Null when memory is short.
  _Vantrel_AnyRef _clone() const override {
    _ZEL_Sequence* copy = new _ZEL_Sequence(*this);
    if (copy == nullptr) {
      return _Vantrel_AnyRef();
    }
    if (copy->length() != length()) {
      delete copy;
      return _Vantrel_AnyRef();
    }
    return _Vantrel_AnyRef(*copy);
  }
  _Vantrel_AnyConstRef _index(Vantrel::ULong index) const override {
    return _Vantrel_AnyConstRef((*this)[index]);
  }
  _Vantrel_AnyRef _index_nc(Vantrel::ULong index) override {
    return _Vantrel_AnyRef((*this)[index]);
  }
  // Assigns a T into element `index`; 0, and nothing changed, when the value is not a T. An
  // adopted value is destroyed after the copy.
  _Vantrel_Boolean _index(Vantrel::ULong index, _Vantrel_AnyConstRef value,
                          Vantrel::Ownership ownership) override {
    T const* given = _ZEL_Type<T>::_down_cast_const(value);
    if (given == nullptr) {
      return 0;
    }
    (*this)[index] = *given;
    if (ownership == Vantrel::adopt) {
      value.destroy();
    }
    return 1;
  }
  // 0 when the sequence cannot grow for lack of memory; it is then unchanged.
  _Vantrel_Boolean set_length(Vantrel::ULong n) override {
    MS_Seq<T>::length(n);
    return MS_Seq<T>::length() == n;
  }
  _Vantrel_TypeRef const& _get_typecode() const { return _tc(); }

  // Built once. A recursive type reaches this again while its element type is being built; that
  // inner call gets an empty reference instead of waiting on itself.
  static _Vantrel_TypeRef const& _tc() {
    static _Vantrel_TypeRef const empty;
    static thread_local bool building = false;
    if (building) {
      return empty;
    }
    building = true;
    static _Vantrel_IDL_SequenceType type_code(_ZEL_Type<T>::_element_tc(), 0, 0);
    static _Vantrel_TypeRef const ref(&type_code);
    building = false;
    return ref;
  }
  static _Vantrel_Representation const& _rep() {
    static _Vantrel_Representation const rep = ZEL::mapping().create_rep(_tc(), 1, &_create);
    return rep;
  }
  static _Vantrel_AnyRef _create(_Vantrel_Representation const&) {
    _ZEL_Sequence* sequence = new _ZEL_Sequence;
    return sequence != nullptr ? _Vantrel_AnyRef(*sequence) : _Vantrel_AnyRef();
  }
  static _ZEL_Sequence const* _down_cast_const(_Vantrel_AnyConstRef any) {
    return static_cast<_ZEL_Sequence const*>(any._safe_cast(_rep()));
  }
};

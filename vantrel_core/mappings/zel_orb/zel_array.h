#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/vantrel_assert.h"
#include "vantrel_core/mappings/zel_orb/zel_mapping.h"
#include "vantrel_core/mappings/zel_orb/zel_type.h"
#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/typecode.h"
#include "vantrel_core/plax/vantrel/typeref.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <cstring>
#include <type_traits>

// Fixed IDL array T[N] of generated code: an owned block of N elements, reached by index so that
// the generic array code marshals and demarshals them; no count travels. Elements start zeroed,
// so a default array never carries stale heap bytes onto the wire. Instances: 4 chars and 256
// octets. When memory for the block is short the array has none: its elements then read as null
// references and refuse values, so marshalling and demarshalling it fail.
template <Vantrel::ULong N, typename T>
class _ZEL_Array : public virtual _Vantrel_AddressableArray {
  static_assert(std::is_trivial_v<T>, "arrays of the mapping hold basic elements");

public:
  MSD_ALLOCATION_OPERATORS

  _ZEL_Array() : pd_elements(new_block(nullptr)), pd_owns(1) {}
  _ZEL_Array(_ZEL_Array const& other)
      : _Vantrel_TxType(other), _Vantrel_ArrayBase(other), _Vantrel_AddressableArray(other),
        pd_elements(new_block(other.pd_elements)), pd_owns(1) {}
  // Copies the elements into the block this array already has.
  _ZEL_Array& operator=(_ZEL_Array const& other) {
    if (this != &other && pd_elements != nullptr) {
      if (other.pd_elements != nullptr) {
        std::memcpy(pd_elements, other.pd_elements, sizeof(T) * N);
      } else {
        std::memset(pd_elements, 0, sizeof(T) * N);
      }
    }
    return *this;
  }
  ~_ZEL_Array() override {
    if (pd_owns && pd_elements != nullptr) {
      MSD_array_delete(pd_elements);
    }
  }

  _Vantrel_Representation const& _get_representation() const override { return _rep(); }
  void const* _safe_cast(_Vantrel_Representation const& rep) const override {
    if (rep == _rep()) {
      return this;
    }
    return _Vantrel_AddressableArray::_safe_cast(rep);
  }
  // Null when memory is short.
  _Vantrel_AnyRef _clone() const override {
    _ZEL_Array* copy = new _ZEL_Array(*this);
    if (copy == nullptr) {
      return _Vantrel_AnyRef();
    }
    if (copy->pd_elements == nullptr) {
      delete copy;
      return _Vantrel_AnyRef();
    }
    return _Vantrel_AnyRef(*copy);
  }
  _Vantrel_AnyConstRef _index(Vantrel::ULong index) const override {
    VANTREL_ASSERT(index < N);
    return pd_elements != nullptr ? _Vantrel_AnyConstRef(pd_elements[index])
                                  : _Vantrel_AnyConstRef();
  }
  _Vantrel_AnyRef _index_nc(Vantrel::ULong index) override {
    VANTREL_ASSERT(index < N);
    return pd_elements != nullptr ? _Vantrel_AnyRef(pd_elements[index]) : _Vantrel_AnyRef();
  }
  // Stores a bare T into element `index`; 0, and nothing changed, for any other value. An
  // adopted value's storage is freed after the copy.
  _Vantrel_Boolean _index(Vantrel::ULong index, _Vantrel_AnyConstRef value,
                          Vantrel::Ownership ownership) override {
    VANTREL_ASSERT(index < N);
    T const* given = _ZEL_Type<T>::_down_cast_const(value);
    if (given == nullptr || pd_elements == nullptr) {
      return 0;
    }
    pd_elements[index] = *given;
    if (ownership == Vantrel::adopt) {
      value.destroy();
    }
    return 1;
  }

  T& operator[](Vantrel::ULong index) {
    VANTREL_ASSERT(index < N && pd_elements != NULL);
    return pd_elements[index];
  }
  T const& operator[](Vantrel::ULong index) const {
    VANTREL_ASSERT(index < N && pd_elements != NULL);
    return pd_elements[index];
  }
  // The N elements in place; null when memory for them was short.
  T const* elements() const { return pd_elements; }
  _Vantrel_TypeRef const& _get_typecode() const { return _tc(); }

  static _Vantrel_TypeRef const& _tc() {
    static _Vantrel_IDL_ArrayType type_code(_ZEL_Type<T>::_element_tc(), N, 0);
    static _Vantrel_TypeRef const ref(&type_code);
    return ref;
  }
  static _Vantrel_Representation const& _rep() {
    static _Vantrel_Representation const rep = ZEL::mapping().create_rep(_tc(), 1, &_create);
    return rep;
  }
  static _Vantrel_AnyRef _create(_Vantrel_Representation const&) {
    _ZEL_Array* array = new _ZEL_Array;
    if (array == nullptr) {
      return _Vantrel_AnyRef();
    }
    if (array->pd_elements == nullptr) {
      delete array;
      return _Vantrel_AnyRef();
    }
    return _Vantrel_AnyRef(*array);
  }
  static _ZEL_Array const* _down_cast_const(_Vantrel_AnyConstRef any) {
    return static_cast<_ZEL_Array const*>(any._safe_cast(_rep()));
  }

private:
  // N elements copied from `source`, or zeroed without one; null when memory is short.
  static T* new_block(T const* source) {
    T* block = static_cast<T*>(MSD_array_new(sizeof(T) * N));
    if (block == nullptr) {
      return nullptr;
    }
    if (source != nullptr) {
      std::memcpy(block, source, sizeof(T) * N);
    } else {
      std::memset(block, 0, sizeof(T) * N);
    }
    return block;
  }

  T* pd_elements;
  _Vantrel_Boolean pd_owns;
};

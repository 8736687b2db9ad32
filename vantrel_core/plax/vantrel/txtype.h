#pragma once

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _Vantrel_Transport_OutStream;
class _Vantrel_Transport_InStream;
class _Vantrel_Representation;
class _Vantrel_TypeRef;
class _Vantrel_AnyConstRef;
class _Vantrel_AnyRef;

// Root of every value the broker can marshal. Value bases derive from it virtually, so a value
// holds one root however many bases it has. Casts answer untyped pointers that are already
// adjusted to the class asked for; callers only static_cast them back to that class.
class _Vantrel_TxType {
public:
  MSD_ALLOCATION_OPERATORS

  constexpr _Vantrel_TxType() noexcept = default;
  _Vantrel_TxType(_Vantrel_TxType const&) noexcept = default;
  _Vantrel_TxType& operator=(_Vantrel_TxType const&) noexcept = default;

  virtual ~_Vantrel_TxType();
  // Destroys and frees the value. Call it through `Vantrel_release` where the pointer may be
  // null: a virtual call cannot be made on a null pointer.
  virtual void _release() const;
  virtual _Vantrel_Boolean _marshal(_Vantrel_Transport_OutStream& out) const = 0;
  virtual _Vantrel_Boolean _demarshal(_Vantrel_Transport_InStream& in) = 0;
  virtual _Vantrel_Representation const& _get_representation() const = 0;
  virtual _Vantrel_TypeRef const& _get_typeref() const;
  virtual void const* _safe_cast(_Vantrel_Representation const& rep) const = 0;
  // Takes the value of `source`, of any class, by writing it into a conversion stream and
  // reading this value back from it; 1 when the read succeeds.
  virtual _Vantrel_Boolean _convert_from(_Vantrel_AnyConstRef source);
  virtual _Vantrel_AnyRef _clone() const = 0;
  virtual void const* _base_cast(void const* class_id) const;

  // The any's referent when it refers to a typed value; null for a null or bare-primitive any.
  static _Vantrel_TxType* _down_cast(_Vantrel_AnyRef any);
  static _Vantrel_TxType const* _down_cast_const(_Vantrel_AnyConstRef any);
};

inline void Vantrel_release(_Vantrel_TxType const* value) {
  if (value != nullptr) {
    value->_release();
  }
}

#pragma once

#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// A fixed array known only by its type code: one any reference per element, made by the
// mapping of its representation. A representation that is not of an array type gives an array
// without elements.
class _Vantrel_GenericArray : public virtual _Vantrel_AddressableArray {
public:
  explicit _Vantrel_GenericArray(_Vantrel_Representation const& rep);
  // A deep copy.
  _Vantrel_GenericArray(_Vantrel_GenericArray const& other);
  _Vantrel_GenericArray& operator=(_Vantrel_GenericArray const&) = delete;
  ~_Vantrel_GenericArray() override;

  _Vantrel_Representation const& _get_representation() const override;
  void const* _safe_cast(_Vantrel_Representation const& rep) const override;
  _Vantrel_AnyRef _clone() const override;
  void const* _base_cast(void const* class_id) const override;

  // Element `index` in place; null past the end.
  _Vantrel_AnyConstRef _index(Vantrel::ULong index) const override;
  // Refuses a value whose type code is not the element type.
  _Vantrel_Boolean _index(Vantrel::ULong index, _Vantrel_AnyConstRef value,
                          Vantrel::Ownership ownership) override;
  _Vantrel_AnyRef _index_nc(Vantrel::ULong index) override;

  static void const* _class_id();
  static _Vantrel_GenericArray* _down_cast(_Vantrel_AnyRef any);
  static _Vantrel_GenericArray const* _down_cast_const(_Vantrel_AnyConstRef any);
  // A new value of the representation, owned by the returned reference.
  static _Vantrel_AnyRef _create(_Vantrel_Representation const& rep);

private:
  // The array length of the type code; 0 when it is not an array type or the elements could not
  // be allocated.
  Vantrel::ULong count() const;

  _Vantrel_Representation pd_rep;
  _Vantrel_AnyRef* pd_elements;
};

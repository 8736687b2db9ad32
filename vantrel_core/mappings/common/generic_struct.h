#pragma once

#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// A struct known only by its type code: one any reference per member, made by the mapping of
// its representation. A representation that is not of a struct type gives a struct without
// members.
class _Vantrel_GenericStruct : public virtual _Vantrel_AddressableStruct {
public:
  explicit _Vantrel_GenericStruct(_Vantrel_Representation const& rep);
  // A deep copy.
  _Vantrel_GenericStruct(_Vantrel_GenericStruct const& other);
  _Vantrel_GenericStruct& operator=(_Vantrel_GenericStruct const&) = delete;
  ~_Vantrel_GenericStruct() override;

  _Vantrel_Representation const& _get_representation() const override;
  void const* _safe_cast(_Vantrel_Representation const& rep) const override;
  _Vantrel_AnyRef _clone() const override;
  void const* _base_cast(void const* class_id) const override;

  // Member `index` in place; null past the last member.
  _Vantrel_AnyConstRef _member_value(Vantrel::ULong index) const override;
  // Refuses a value whose type code is not the member's.
  _Vantrel_Boolean _member_value(Vantrel::ULong index, _Vantrel_AnyConstRef value,
                                 Vantrel::Ownership ownership) override;
  _Vantrel_AnyRef _member_value_nc(Vantrel::ULong index) override;

  static void const* _class_id();
  static _Vantrel_GenericStruct* _down_cast(_Vantrel_AnyRef any);
  static _Vantrel_GenericStruct const* _down_cast_const(_Vantrel_AnyConstRef any);
  // A new value of the representation, owned by the returned reference.
  static _Vantrel_AnyRef _create(_Vantrel_Representation const& rep);

private:
  // The member count of the type code; 0 when it is not a struct type or the members could not
  // be allocated.
  Vantrel::ULong count() const;

  _Vantrel_Representation pd_rep;
  _Vantrel_AnyRef* pd_members;
};

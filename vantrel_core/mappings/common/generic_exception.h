#pragma once

#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// An exception known only by its type code: one any reference per member, made by the mapping
// of its representation. A representation that is not of an exception type gives an exception
// without members.
class _Vantrel_GenericException : public virtual _Vantrel_AddressableException {
public:
  _Vantrel_GenericException(_Vantrel_Representation const& rep,
                            _Vantrel_ExceptionBase::_ENUM_Kind kind);
  // A deep copy.
  _Vantrel_GenericException(_Vantrel_GenericException const& other);
  _Vantrel_GenericException& operator=(_Vantrel_GenericException const&) = delete;
  ~_Vantrel_GenericException() override;

  _Vantrel_Representation const& _get_representation() const override;
  void const* _safe_cast(_Vantrel_Representation const& rep) const override;
  _Vantrel_AnyRef _clone() const override;
  void const* _base_cast(void const* class_id) const override;
  _ENUM_Kind _kind() const override { return pd_kind; }
  // Raising is not supported: prints why and stops the process.
  void _raise() const override;

  // Member `index` in place; null past the last member.
  _Vantrel_AnyConstRef _member_value(Vantrel::ULong index) const override;
  // Refuses a value whose type code is not the member's.
  _Vantrel_Boolean _member_value(Vantrel::ULong index, _Vantrel_AnyConstRef value,
                                 Vantrel::Ownership ownership) override;
  _Vantrel_AnyRef _member_value_nc(Vantrel::ULong index) override;

  static void const* _class_id();
  static _Vantrel_GenericException* _down_cast(_Vantrel_AnyRef any);
  static _Vantrel_GenericException const* _down_cast_const(_Vantrel_AnyConstRef any);
  // A new user (kind 1) or system (kind 2) exception of the representation, owned by the
  // returned reference.
  static _Vantrel_AnyRef _create_user_ex(_Vantrel_Representation const& rep);
  static _Vantrel_AnyRef _create_system_ex(_Vantrel_Representation const& rep);

private:
  // The member count of the type code; 0 when it is not an exception type or the members could
  // not be allocated.
  Vantrel::ULong count() const;

  _ENUM_Kind pd_kind;
  _Vantrel_Representation pd_rep;
  _Vantrel_AnyRef* pd_members;
};

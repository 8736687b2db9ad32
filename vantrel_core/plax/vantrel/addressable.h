#pragma once

#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/value_bases.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// Values whose parts can be reached by index. With that access they marshal and demarshal
// generically, part by part; a concrete class only exposes its parts. A part handed out is a
// reference into the value; a null write reference means the part has no storage of its own,
// and reading then makes the part through the value's mapping and hands it to the setter.
// Setters adopt with Vantrel::adopt and copy otherwise; on a result of 0 the caller still owns
// the value.

#define VANTREL_ADDRESSABLE_BY_REP(Class)                                                          \
public:                                                                                            \
  void const* _safe_cast(_Vantrel_Representation const& rep) const override;                       \
  static _Vantrel_TypeRef const& _tc();                                                            \
  static _Vantrel_Representation const& _rep();                                                    \
  static Class* _down_cast(_Vantrel_AnyRef any);                                                   \
  static Class const* _down_cast_const(_Vantrel_AnyConstRef any);

#define VANTREL_ADDRESSABLE_BY_TOKEN(Class)                                                        \
public:                                                                                            \
  void const* _base_cast(void const* class_id) const override;                                     \
  static void const* _class_id();                                                                  \
  static Class* _down_cast(_Vantrel_AnyRef any);                                                   \
  static Class const* _down_cast_const(_Vantrel_AnyConstRef any);

class _Vantrel_AddressableStruct : public virtual _Vantrel_StructBase {
  VANTREL_ADDRESSABLE_BY_REP(_Vantrel_AddressableStruct)
  _Vantrel_Boolean _marshal_member(Vantrel::ULong index,
                                   _Vantrel_Transport_OutStream& out) const override;
  _Vantrel_Boolean _demarshal_member(Vantrel::ULong index,
                                     _Vantrel_Transport_InStream& in) override;
  virtual _Vantrel_AnyConstRef _member_value(Vantrel::ULong index) const = 0;
  virtual _Vantrel_Boolean _member_value(Vantrel::ULong index, _Vantrel_AnyConstRef value,
                                         Vantrel::Ownership ownership) = 0;
  virtual _Vantrel_AnyRef _member_value_nc(Vantrel::ULong index);
};

class _Vantrel_AddressableException : public virtual _Vantrel_ExceptionBase {
  VANTREL_ADDRESSABLE_BY_REP(_Vantrel_AddressableException)
  _Vantrel_Boolean _marshal_member(Vantrel::ULong index,
                                   _Vantrel_Transport_OutStream& out) const override;
  _Vantrel_Boolean _demarshal_member(Vantrel::ULong index,
                                     _Vantrel_Transport_InStream& in) override;
  virtual _Vantrel_AnyConstRef _member_value(Vantrel::ULong index) const = 0;
  virtual _Vantrel_Boolean _member_value(Vantrel::ULong index, _Vantrel_AnyConstRef value,
                                         Vantrel::Ownership ownership) = 0;
  virtual _Vantrel_AnyRef _member_value_nc(Vantrel::ULong index);
};

class _Vantrel_AddressableSequence : public virtual _Vantrel_SequenceBase {
  VANTREL_ADDRESSABLE_BY_TOKEN(_Vantrel_AddressableSequence)
  _Vantrel_Boolean _marshal_contents(_Vantrel_Transport_OutStream& out) const override;
  _Vantrel_Boolean _demarshal_contents(Vantrel::ULong length,
                                       _Vantrel_Transport_InStream& in) override;
  virtual _Vantrel_AnyConstRef _index(Vantrel::ULong index) const = 0;
  virtual _Vantrel_Boolean _index(Vantrel::ULong index, _Vantrel_AnyConstRef value,
                                  Vantrel::Ownership ownership) = 0;
  // Makes the sequence hold exactly `length` elements; 1 on success.
  virtual _Vantrel_Boolean set_length(Vantrel::ULong length) = 0;
  virtual _Vantrel_AnyRef _index_nc(Vantrel::ULong index);
};

class _Vantrel_AddressableArray : public virtual _Vantrel_ArrayBase {
  VANTREL_ADDRESSABLE_BY_REP(_Vantrel_AddressableArray)
  // The elements only; their number comes from the type code.
  _Vantrel_Boolean _marshal(_Vantrel_Transport_OutStream& out) const override;
  _Vantrel_Boolean _demarshal(_Vantrel_Transport_InStream& in) override;
  virtual _Vantrel_AnyConstRef _index(Vantrel::ULong index) const = 0;
  virtual _Vantrel_Boolean _index(Vantrel::ULong index, _Vantrel_AnyConstRef value,
                                  Vantrel::Ownership ownership) = 0;
  virtual _Vantrel_AnyRef _index_nc(Vantrel::ULong index);
};

class _Vantrel_AddressableEnum : public virtual _Vantrel_EnumBase {
  VANTREL_ADDRESSABLE_BY_REP(_Vantrel_AddressableEnum)
  // The ordinal as an unsigned long; a read ordinal is stored unchecked.
  _Vantrel_Boolean _marshal(_Vantrel_Transport_OutStream& out) const override;
  _Vantrel_Boolean _demarshal(_Vantrel_Transport_InStream& in) override;
  virtual Vantrel::ULong _value() const = 0;
  virtual void _value(Vantrel::ULong ordinal) = 0;
  virtual _Vantrel_AnyRef _value_nc();
};

class _Vantrel_AddressableString : public virtual _Vantrel_StringBase {
  VANTREL_ADDRESSABLE_BY_REP(_Vantrel_AddressableString)
  _Vantrel_Boolean _marshal_chars(_Vantrel_Transport_OutStream& out) const override;
  _Vantrel_Boolean _demarshal_chars(Vantrel::ULong count, _Vantrel_Transport_InStream& in) override;
  virtual char const* c_str() const = 0;
  // Replaces the contents by `length` characters, adopting `chars` with Vantrel::adopt.
  virtual _Vantrel_Boolean from_buffer(Vantrel::ULong length, char const* chars,
                                       Vantrel::Ownership ownership) = 0;
};

class _Vantrel_AddressableAny : public virtual _Vantrel_AnyBase {
  VANTREL_ADDRESSABLE_BY_TOKEN(_Vantrel_AddressableAny)
  _Vantrel_Representation contained_rep() const override;
  _Vantrel_Boolean _marshal_contents(_Vantrel_Transport_OutStream& out) const override;
  _Vantrel_Boolean _demarshal_contents(_Vantrel_TypeRef const& tc,
                                       _Vantrel_Transport_InStream& in) override;
  virtual _Vantrel_AnyConstRef value() const = 0;
  virtual _Vantrel_Boolean value(_Vantrel_AnyConstRef value, Vantrel::Ownership ownership) = 0;
};

#undef VANTREL_ADDRESSABLE_BY_REP
#undef VANTREL_ADDRESSABLE_BY_TOKEN

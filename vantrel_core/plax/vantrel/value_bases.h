#pragma once

#include "vantrel_core/plax/vantrel/txtype.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _Vantrel_String;
class _Vantrel_TypeRef;

// The abstract value bases, one per IDL category. Each reads the metadata of its category from
// the value's own type code and fixes the category's wire order in terms of per-part operations
// that the concrete classes supply. A type code of another category (an alias, say, which is not
// followed) answers the accessors with an empty string, a null type reference or 0.

#define VANTREL_VALUE_BASE_IDENTITY(Class)                                                         \
public:                                                                                            \
  void const* _safe_cast(_Vantrel_Representation const& rep) const override;                       \
  void const* _base_cast(void const* class_id) const override;                                     \
  static void const* _class_id();                                                                  \
  static Class* _down_cast(_Vantrel_AnyRef any);                                                   \
  static Class const* _down_cast_const(_Vantrel_AnyConstRef any);

class _Vantrel_ExceptionBase : public virtual _Vantrel_TxType {
  VANTREL_VALUE_BASE_IDENTITY(_Vantrel_ExceptionBase)
  enum _ENUM_Kind : Vantrel::ULong { USER_EXCEPTION = 1, SYSTEM_EXCEPTION = 2 };

  // Member by member, no framing.
  _Vantrel_Boolean _marshal(_Vantrel_Transport_OutStream& out) const override;
  _Vantrel_Boolean _demarshal(_Vantrel_Transport_InStream& in) override;
  virtual _Vantrel_String _id() const;
  virtual _Vantrel_String _name() const;
  virtual Vantrel::ULong _num_members() const;
  virtual _Vantrel_TypeRef _member_tc(Vantrel::ULong index) const;
  virtual _Vantrel_String _member_name(Vantrel::ULong index) const;
  virtual _ENUM_Kind _kind() const = 0;
  virtual void _raise() const = 0;
  virtual _Vantrel_Boolean _marshal_member(Vantrel::ULong index,
                                           _Vantrel_Transport_OutStream& out) const = 0;
  virtual _Vantrel_Boolean _demarshal_member(Vantrel::ULong index,
                                             _Vantrel_Transport_InStream& in) = 0;
};

class _Vantrel_AnyBase : public virtual _Vantrel_TxType {
  VANTREL_VALUE_BASE_IDENTITY(_Vantrel_AnyBase)
  // The type code, then the contents.
  _Vantrel_Boolean _marshal(_Vantrel_Transport_OutStream& out) const override;
  _Vantrel_Boolean _demarshal(_Vantrel_Transport_InStream& in) override;
  virtual _Vantrel_Representation contained_rep() const = 0;
  virtual _Vantrel_TypeRef contained_type() const;
  virtual _Vantrel_Boolean _marshal_contents(_Vantrel_Transport_OutStream& out) const = 0;
  virtual _Vantrel_Boolean _demarshal_contents(_Vantrel_TypeRef const& tc,
                                               _Vantrel_Transport_InStream& in) = 0;

  // The type code of kind any.
  static _Vantrel_TypeRef const& _tc();
};

class _Vantrel_EnumBase : public virtual _Vantrel_TxType {
  VANTREL_VALUE_BASE_IDENTITY(_Vantrel_EnumBase)
  virtual _Vantrel_String _id() const;
  virtual _Vantrel_String _name() const;
  virtual Vantrel::ULong _num_values() const;
  virtual _Vantrel_String _value_name(Vantrel::ULong index) const;
};

class _Vantrel_ArrayBase : public virtual _Vantrel_TxType {
  VANTREL_VALUE_BASE_IDENTITY(_Vantrel_ArrayBase)
  virtual Vantrel::ULong _length() const;
  virtual _Vantrel_TypeRef _element_tc() const;
};

class _Vantrel_StringBase : public virtual _Vantrel_TxType {
  VANTREL_VALUE_BASE_IDENTITY(_Vantrel_StringBase)
  // The count, which includes the terminating NUL, then the characters and the NUL.
  _Vantrel_Boolean _marshal(_Vantrel_Transport_OutStream& out) const override;
  // Checks the count against the wire bounds before `_demarshal_chars` allocates for it.
  _Vantrel_Boolean _demarshal(_Vantrel_Transport_InStream& in) override;
  virtual Vantrel::ULong max_length() const;
  // Characters without the terminating NUL.
  virtual Vantrel::ULong length() const = 0;
  // Writes the length() characters and the NUL.
  virtual _Vantrel_Boolean _marshal_chars(_Vantrel_Transport_OutStream& out) const = 0;
  // Reads `count` octets as they were counted on the wire.
  virtual _Vantrel_Boolean _demarshal_chars(Vantrel::ULong count,
                                            _Vantrel_Transport_InStream& in) = 0;
};

class _Vantrel_SequenceBase : public virtual _Vantrel_TxType {
  VANTREL_VALUE_BASE_IDENTITY(_Vantrel_SequenceBase)
  // The length, then the contents. The bound plays no part.
  _Vantrel_Boolean _marshal(_Vantrel_Transport_OutStream& out) const override;
  // Checks the length against the wire bounds before `_demarshal_contents` allocates for it.
  _Vantrel_Boolean _demarshal(_Vantrel_Transport_InStream& in) override;
  virtual Vantrel::ULong _max_length() const;
  virtual _Vantrel_TypeRef _element_tc() const;
  virtual Vantrel::ULong length() const = 0;
  virtual _Vantrel_Boolean _marshal_contents(_Vantrel_Transport_OutStream& out) const = 0;
  virtual _Vantrel_Boolean _demarshal_contents(Vantrel::ULong length,
                                               _Vantrel_Transport_InStream& in) = 0;
};

class _Vantrel_StructBase : public virtual _Vantrel_TxType {
  VANTREL_VALUE_BASE_IDENTITY(_Vantrel_StructBase)
  // Member by member, no framing.
  _Vantrel_Boolean _marshal(_Vantrel_Transport_OutStream& out) const override;
  _Vantrel_Boolean _demarshal(_Vantrel_Transport_InStream& in) override;
  virtual _Vantrel_String _id() const;
  virtual _Vantrel_String _name() const;
  virtual Vantrel::ULong _num_members() const;
  virtual _Vantrel_TypeRef _member_tc(Vantrel::ULong index) const;
  virtual _Vantrel_String _member_name(Vantrel::ULong index) const;
  virtual _Vantrel_Boolean _marshal_member(Vantrel::ULong index,
                                           _Vantrel_Transport_OutStream& out) const = 0;
  virtual _Vantrel_Boolean _demarshal_member(Vantrel::ULong index,
                                             _Vantrel_Transport_InStream& in) = 0;
};

class _Vantrel_UnionBase : public virtual _Vantrel_TxType {
  VANTREL_VALUE_BASE_IDENTITY(_Vantrel_UnionBase)
  // The discriminator, then the branch it selects.
  _Vantrel_Boolean _marshal(_Vantrel_Transport_OutStream& out) const override;
  _Vantrel_Boolean _demarshal(_Vantrel_Transport_InStream& in) override;
  virtual _Vantrel_String _id() const;
  virtual _Vantrel_String _name() const;
  virtual Vantrel::ULong _num_branches() const;
  virtual _Vantrel_TypeRef _discriminator_tc() const;
  // -1 when the union has no default branch.
  virtual Vantrel::Long _default_index() const;
  virtual Vantrel::Long _branch_label(Vantrel::Long index) const;
  virtual _Vantrel_String _branch_name(Vantrel::Long index) const;
  virtual _Vantrel_TypeRef _branch_tc(Vantrel::Long index) const;
  virtual Vantrel::Long _current_branch() const = 0;
  virtual _Vantrel_Boolean _marshal_discriminator(_Vantrel_Transport_OutStream& out) const = 0;
  virtual _Vantrel_Boolean
  _marshal_discriminated_value(_Vantrel_Transport_OutStream& out) const = 0;
  virtual _Vantrel_Boolean _demarshal_discriminator(_Vantrel_Transport_InStream& in) = 0;
  virtual _Vantrel_Boolean _demarshal_discriminated_value(Vantrel::Long branch,
                                                          _Vantrel_Transport_InStream& in) = 0;

  // The first branch other than the default that carries the label, else the default index.
  Vantrel::Long _which_branch(Vantrel::ULong label) const;
};

#undef VANTREL_VALUE_BASE_IDENTITY

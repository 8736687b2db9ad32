/*
 * Writes and reads a union's discriminator and current branch through virtual accessors such as
 * _discriminator and _value. The discriminator is held as an unsigned long, narrowed to its IDL
 * type on writing and widened again on reading. The value carries no mark of its branch, so a
 * reader needs the discriminator first and then passes the branch number to the value half. Casts
 * compare representations: the one from _rep() stands for this class, and others are passed to the
 * base.
 */
#include "vantrel_core/plax/vantrel/addressable_union.h"

#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/typecode.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

using Vantrel::Long;
using Vantrel::ULong;
typedef _Vantrel_TypeRef TR;

_Vantrel_TypeRef const& _Vantrel_AddressableUnion::_tc() {
  static _Vantrel_IDL_UnionType type_code(
      "Vantrel:Vantrel/AddressableUnion:1.0", "Vantrel::AddressableUnion", _Vantrel_TypeRef(), -1,
      0, nullptr, nullptr, static_cast<_Vantrel_TypeRef const*>(nullptr), 0, 0);
  static _Vantrel_TypeRef const ref(&type_code);
  return ref;
}

_Vantrel_Representation const& _Vantrel_AddressableUnion::_rep() {
  static _Vantrel_Representation const rep = Vantrel::core_mapping().create_rep(_tc(), 0, nullptr);
  return rep;
}

void const* _Vantrel_AddressableUnion::_safe_cast(_Vantrel_Representation const& rep) const {
  if (rep == _rep()) {
    // The result is a void pointer, so it must be the address of exactly this subobject: with
    // virtual bases it can differ from that of the whole object, and _down_cast casts it straight
    // back to this type.
    return static_cast<_Vantrel_AddressableUnion const*>(this);
  }
  return _Vantrel_UnionBase::_safe_cast(rep);
}

_Vantrel_AddressableUnion* _Vantrel_AddressableUnion::_down_cast(_Vantrel_AnyRef any) {
  return static_cast<_Vantrel_AddressableUnion*>(const_cast<void*>(any._safe_cast(_rep())));
}

_Vantrel_AddressableUnion const*
_Vantrel_AddressableUnion::_down_cast_const(_Vantrel_AnyConstRef any) {
  return static_cast<_Vantrel_AddressableUnion const*>(any._safe_cast(_rep()));
}

_Vantrel_Boolean
_Vantrel_AddressableUnion::_marshal_discriminator(_Vantrel_Transport_OutStream& out) const {
  ULong d = _discriminator();
  switch (_discriminator_tc().kind()) {
  case TR::tk_short:
    // Keeps the low 16 bits: -1, held as 0xFFFFFFFF, is written as the short 0xFFFF.
    return out.marshal(static_cast<Vantrel::Short>(d & 0xFFFFu));
  case TR::tk_long:
    return out.marshal(static_cast<Long>(d));
  case TR::tk_ushort:
    return out.marshal(static_cast<Vantrel::UShort>(d & 0xFFFFu));
  case TR::tk_ulong:
  case TR::tk_enum:
    return out.marshal(d);
  case TR::tk_boolean:
    return out.marshal(_Vantrel_Boolean(d));
  case TR::tk_char:
    return out.marshal(static_cast<char>(d & 0xFFu));
  case TR::tk_octet:
    return out.marshal(static_cast<Vantrel::Octet>(d & 0xFFu));
  default:
    return 0;
  }
}

_Vantrel_Boolean
_Vantrel_AddressableUnion::_demarshal_discriminator(_Vantrel_Transport_InStream& in) {
  ULong d = 0;
  _Vantrel_Boolean done = 0;
  switch (_discriminator_tc().kind()) {
  case TR::tk_short: {
    Vantrel::Short v = 0;
    done = in.demarshal(v);
    // Sign-extends, so that -1 read as 0xFFFF becomes 0xFFFFFFFF again; the unsigned short 0xFFFF
    // below stays 0x0000FFFF.
    d = static_cast<ULong>(static_cast<Long>(v));
    break;
  }
  case TR::tk_long: {
    Long v = 0;
    done = in.demarshal(v);
    d = static_cast<ULong>(v);
    break;
  }
  case TR::tk_ushort: {
    Vantrel::UShort v = 0;
    done = in.demarshal(v);
    d = v;
    break;
  }
  case TR::tk_ulong:
  case TR::tk_enum:
    done = in.demarshal(d);
    break;
  case TR::tk_boolean: {
    _Vantrel_Boolean v;
    done = in.demarshal(v);
    // As read: an octet 2 selects neither the branch of 0 nor that of 1.
    d = static_cast<ULong>(v);
    break;
  }
  case TR::tk_char: {
    char v = 0;
    done = in.demarshal(v);
    // Through signed char, so the result is the same where plain char is unsigned: 0xE9 becomes
    // 0xFFFFFFE9.
    d = static_cast<ULong>(static_cast<Long>(static_cast<signed char>(v)));
    break;
  }
  case TR::tk_octet: {
    Vantrel::Octet v = 0;
    done = in.demarshal(v);
    d = v;
    break;
  }
  default:
    return 0;
  }
  if (!done) {
    return 0;
  }
  return _discriminator(d);
}

_Vantrel_Boolean
_Vantrel_AddressableUnion::_marshal_discriminated_value(_Vantrel_Transport_OutStream& out) const {
  Long branch = _current_branch();
  if (branch < 0) {
    return 1;
  }
  _Vantrel_AnyConstRef value = _value();
  if (value.is_null()) {
    // Needed because _marshal on a null reference succeeds without writing, which would hide the
    // absent value.
    TR::_ENUM_TCKind kind = _branch_tc(branch).kind();
    return kind == TR::tk_null || kind == TR::tk_void;
  }
  return value._marshal(out);
}

_Vantrel_Boolean
_Vantrel_AddressableUnion::_demarshal_discriminated_value(Long branch,
                                                          _Vantrel_Transport_InStream& in) {
  if (branch < 0) {
    return 1;
  }
  _Vantrel_AnyRef in_place = _value_nc(branch);
  if (!in_place.is_null()) {
    return in_place._demarshal(in);
  }
  _Vantrel_AnyRef value =
      _get_representation().mapping().create_rep(_branch_tc(branch), 0, nullptr).create_val();
  // The setter runs only after a successful read, and takes the value over only when it returns
  // nonzero. If either step fails, the value is still owned here and has to be destroyed.
  if (value._demarshal(in) && _value(branch, value, Vantrel::adopt)) {
    return 1;
  }
  value.destroy();
  return 0;
}

_Vantrel_Boolean _Vantrel_AddressableUnion::_set(ULong discriminator, _Vantrel_AnyConstRef value,
                                                 Vantrel::Ownership ownership) {
  Long branch = _which_branch(discriminator);
  if (branch < 0) {
    if (ownership == Vantrel::adopt) {
      // Nulls only this local copy of the reference; the caller's own one must not be used
      // afterwards.
      value.destroy();
    }
    return 0;
  }
  return _value(branch, value, ownership);
}

_Vantrel_AnyRef _Vantrel_AddressableUnion::_value_nc(Long) {
  // Null sends _demarshal_discriminated_value down the path that creates a value and has it
  // adopted.
  return _Vantrel_AnyRef();
}

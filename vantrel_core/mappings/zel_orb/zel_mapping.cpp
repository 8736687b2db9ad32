#include "vantrel_core/mappings/zel_orb/zel_mapping.h"

#include "vantrel_core/mappings/common/generic_array.h"
#include "vantrel_core/mappings/common/generic_enum.h"
#include "vantrel_core/mappings/common/generic_exception.h"
#include "vantrel_core/mappings/common/generic_sequence.h"
#include "vantrel_core/mappings/common/generic_struct.h"
#include "vantrel_core/mappings/common/generic_union.h"
#include "vantrel_core/mappings/zel_orb/zel_any.h"
#include "vantrel_core/mappings/zel_orb/zel_object.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/typecode.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

typedef _Vantrel_TypeRef TR;

// Generated type codes copy these as member and element types, possibly from other files'
// static initialisers; the priority builds them before any of those runs. The empty ones are
// constant-initialised and need none.
#define ZEL_BASIC_TC(name, kind)                                                                   \
  __attribute__((init_priority(101))) _Vantrel_TypeRef ZEL::name(_Vantrel_Primitive1::_tc(kind))

ZEL_BASIC_TC(_tc_Long, TR::tk_long);
ZEL_BASIC_TC(_tc_Short, TR::tk_short);
ZEL_BASIC_TC(_tc_ULong, TR::tk_ulong);
ZEL_BASIC_TC(_tc_UShort, TR::tk_ushort);
ZEL_BASIC_TC(_tc_Float, TR::tk_float);
ZEL_BASIC_TC(_tc_Double, TR::tk_double);
ZEL_BASIC_TC(_tc_Char, TR::tk_char);
ZEL_BASIC_TC(_tc_Octet, TR::tk_octet);
ZEL_BASIC_TC(_tc_Boolean, TR::tk_boolean);
#undef ZEL_BASIC_TC

_Vantrel_TypeRef ZEL::_tc_Any;
_Vantrel_TypeRef ZEL::_tc_Objref;
_Vantrel_TypeRef ZEL::_tc_String;
_Vantrel_TypeRef ZEL::_tc_TypeCode;
_Vantrel_TypeRef ZEL::_tc_Void;
_Vantrel_TypeRef ZEL::_tc_Null;

_ZEL_Mapping const& ZEL::mapping() {
  static _ZEL_Mapping const mapping;
  return mapping;
}

_ZEL_Mapping::_ZEL_Mapping() : _Vantrel_Mapping(_Vantrel_String("ZEL"), 1.0) {}

_ZEL_Mapping::~_ZEL_Mapping() = default;

_Vantrel_Representation _ZEL_Mapping::create_rep(_Vantrel_TypeRef const& tc, Vantrel::ULong format,
                                                 _Vantrel_Creator creator) const {
  TR::_ENUM_TCKind kind = tc.kind();
  switch (kind) {
  case TR::tk_short:
  case TR::tk_long:
  case TR::tk_ushort:
  case TR::tk_ulong:
  case TR::tk_float:
  case TR::tk_double:
  case TR::tk_boolean:
  case TR::tk_char:
  case TR::tk_octet:
    return _Vantrel_Primitive1::_rep(kind);
  case TR::tk_string:
    return _Vantrel_String::_rep();
  default:
    break;
  }
  if (creator != nullptr) {
    return _Vantrel_Representation(tc, *this, format, creator);
  }
  if (kind == TR::tk_any) {
    return _ZEL_Any::_rep();
  }
  if (kind == TR::tk_objref) {
    return _ZEL_Object::_rep();
  }
  if (kind == TR::tk_except) {
    // A standard exception keeps the representation its own class gives it.
    if (auto except = _Vantrel_IDL_ExceptType::narrow(*tc.type())) {
      _Vantrel_AnyRef known = std_exceptions().create_val(except->id());
      if (!known.is_null()) {
        _Vantrel_Representation rep = known._get_representation();
        known.destroy();
        return rep;
      }
      return _Vantrel_Representation(tc, *this, format,
                                     &_Vantrel_GenericException::_create_user_ex);
    }
  }
  // Constructed types without a class of their own get generic values.
  _Vantrel_Creator generic = nullptr;
  switch (kind) {
  case TR::tk_struct:
    generic = &_Vantrel_GenericStruct::_create;
    break;
  case TR::tk_union:
    generic = &_Vantrel_GenericUnion::_create;
    break;
  case TR::tk_enum:
    generic = &_Vantrel_GenericEnum::_create;
    break;
  case TR::tk_sequence:
    generic = &_Vantrel_GenericSequence::_create;
    break;
  case TR::tk_array:
    generic = &_Vantrel_GenericArray::_create;
    break;
  default:
    // Kinds null, void, TypeCode, Principal and alias get no creator.
    break;
  }
  return _Vantrel_Representation(tc, *this, format, generic);
}

_Vantrel_Boolean _ZEL_Mapping::callable_from(_Vantrel_Mapping const& other) const {
  return name() == other.name() && version() == other.version();
}

_Vantrel_Representation const& _ZEL_Mapping::null_rep() {
  static _Vantrel_Representation const rep(ZEL::_tc_Null, ZEL::mapping(), 0, nullptr);
  return rep;
}

_ZEL_RepresentationList& _ZEL_Mapping::std_exceptions() {
  static _ZEL_RepresentationList list;
  return list;
}

namespace {
void fill_once(_Vantrel_TypeRef& slot, _Vantrel_TypeRef const& value) {
  if (slot.type() != value.type()) {
    slot = value;
  }
}
} // namespace

void _ZEL_Mapping::startup(Vantrel::Stage stage) {
  if (static_cast<Vantrel::ULong>(stage) != 0) {
    return;
  }
  // Filled at the first start only: a later start must not write references that calls of
  // a still running session read on other threads.
  fill_once(ZEL::_tc_Any, _ZEL_Any::_tc());
  fill_once(ZEL::_tc_Objref, _ZEL_Object::_tc());
  fill_once(ZEL::_tc_String, _Vantrel_String::_tc());
  fill_once(ZEL::_tc_TypeCode, _Vantrel_TypeRef::_tc());
}

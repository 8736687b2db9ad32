/*
 * Pairs IDL type codes with the way their values are held in memory, and makes new values from
 * that pairing. A mapping hands out representations that store its address; create_val on a
 * representation then calls the stored creator, and the core creator picks what to build from the
 * type code's kind. Equality of representations rests on the mapping's address, so the core
 * mapping is one process-wide static reached through Vantrel::core_mapping(). A representation
 * holds no count on its mapping, which must therefore outlive it.
 */
#include "vantrel_core/plax/vantrel/mapping.h"

#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/typecode.h"

typedef _Vantrel_TypeRef TR;

// ---- mapping ----

_Vantrel_Mapping::_Vantrel_Mapping(_Vantrel_String const& name, double version)
    : pd_name(name), pd_version(version) {}

_Vantrel_Mapping::~_Vantrel_Mapping() = default;

_Vantrel_Representation _Vantrel_Mapping::create_rep(_Vantrel_TypeRef const& tc,
                                                     Vantrel::ULong format,
                                                     _Vantrel_Creator creator) const {
  return _Vantrel_Representation(tc, *this, format, creator);
}

// The constructor argument 1 goes with counted heap objects; the static type codes of the object
// and primitive classes pass 0. The simple kinds share one class that keeps the kind as a value,
// while a constructed kind has a class of its own. Callers must be ready for null.
_Vantrel_IDL_BaseType* _Vantrel_Mapping::create_type(TR::_ENUM_TCKind kind) const {
  switch (kind) {
  case TR::tk_null:
  case TR::tk_void:
  case TR::tk_short:
  case TR::tk_long:
  case TR::tk_ushort:
  case TR::tk_ulong:
  case TR::tk_float:
  case TR::tk_double:
  case TR::tk_boolean:
  case TR::tk_char:
  case TR::tk_octet:
  case TR::tk_any:
  case TR::tk_TypeCode:
    return new _Vantrel_IDL_SimpleType(kind, 1);
  case TR::tk_objref:
    return new _Vantrel_IDL_ObjrefType(1);
  case TR::tk_struct:
    return new _Vantrel_IDL_StructType(1);
  case TR::tk_union:
    return new _Vantrel_IDL_UnionType(1);
  case TR::tk_enum:
    return new _Vantrel_IDL_EnumType(1);
  case TR::tk_string:
    return new _Vantrel_IDL_StringType(1);
  case TR::tk_sequence:
    return new _Vantrel_IDL_SequenceType(1);
  case TR::tk_array:
    return new _Vantrel_IDL_ArrayType(1);
  case TR::tk_alias:
    return new _Vantrel_IDL_AliasType(1);
  case TR::tk_except:
    return new _Vantrel_IDL_ExceptType(1);
  default:
    return nullptr;
  }
}

_Vantrel_TypeRef _Vantrel_Mapping::narrow_type(_Vantrel_TypeRef tc) const {
  return tc;
}

// Compares name and exact version, not addresses, so two mapping objects that are both "Vantrel
// Core" 1.0 accept each other, while 1.0 and 1.1 do not.
_Vantrel_Boolean _Vantrel_Mapping::callable_from(_Vantrel_Mapping const& other) const {
  return pd_name == other.pd_name && pd_version == other.pd_version;
}

// ---- core mapping ----

_Vantrel_CoreMapping::_Vantrel_CoreMapping()
    : _Vantrel_Mapping(_Vantrel_String("Vantrel Core", -1, Vantrel::copy), 1.0) {}

_Vantrel_CoreMapping::~_Vantrel_CoreMapping() = default;

_Vantrel_Representation _Vantrel_CoreMapping::create_rep(_Vantrel_TypeRef const& tc,
                                                         Vantrel::ULong format,
                                                         _Vantrel_Creator creator) const {
  // The creator is filled in before the base builds the representation, so a null argument still
  // gives one whose create_val works for the kinds that creator handles. To get a representation
  // without a creator, construct it directly, as null_rep does.
  return _Vantrel_Mapping::create_rep(
      tc, format, creator != nullptr ? creator : &_Vantrel_CoreMapping::creator);
}

_Vantrel_Boolean _Vantrel_CoreMapping::callable_from(_Vantrel_Mapping const& other) const {
  return _Vantrel_Mapping::callable_from(other);
}

// The scalar kinds get a bare format 1 value from _create_prim, even when rep has format 0. Kinds
// without a case, such as tk_any and tk_struct, give a null reference.
_Vantrel_AnyRef _Vantrel_CoreMapping::creator(_Vantrel_Representation const& rep) {
  TR::_ENUM_TCKind kind = rep.tc().kind();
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
    return _Vantrel_Primitive1::_create_prim(rep, kind);
  case TR::tk_TypeCode:
    return _Vantrel_TypeRef::_create(rep);
  case TR::tk_string:
    return _Vantrel_String::_create(rep);
  case TR::tk_objref:
    return _Vantrel_Object::_create(rep);
  default:
    return _Vantrel_AnyRef();
  }
}

_Vantrel_Representation const& _Vantrel_CoreMapping::null_rep() {
  // Uses the constructor because create_rep would replace the null creator. Evaluating the
  // arguments finishes the core mapping's static first, so at exit this object is destroyed before
  // the mapping it points to.
  static _Vantrel_Representation const rep(_Vantrel_TypeRef(), Vantrel::core_mapping(), 0, nullptr);
  return rep;
}

_Vantrel_CoreMapping const& Vantrel::core_mapping() {
  static _Vantrel_CoreMapping const mapping;
  return mapping;
}

// ---- representation ----

_Vantrel_Representation::_Vantrel_Representation()
    : pd_mapping(&Vantrel::core_mapping()), pd_format(0), pd_creator(nullptr) {}

_Vantrel_Representation::_Vantrel_Representation(_Vantrel_TypeRef const& tc,
                                                 _Vantrel_Mapping const& mapping,
                                                 Vantrel::ULong format, _Vantrel_Creator creator)
    : pd_tc(tc), pd_mapping(&mapping), pd_format(format), pd_creator(creator) {}

_Vantrel_Representation& _Vantrel_Representation::operator=(_Vantrel_Representation const& other) {
  if (this != &other) {
    pd_tc = other.pd_tc;
    pd_mapping = other.pd_mapping;
    pd_format = other.pd_format;
    pd_creator = other.pd_creator;
  }
  return *this;
}

_Vantrel_AnyRef _Vantrel_Representation::create_val() const {
  if (pd_creator == nullptr) {
    return _Vantrel_AnyRef();
  }
  return pd_creator(*this);
}

_Vantrel_Boolean _Vantrel_Representation::is_equal(_Vantrel_Representation const& other,
                                                   _Vantrel_TypeRef::Compare compare) const {
  return pd_mapping == other.pd_mapping && pd_format == other.pd_format &&
         pd_tc.is_equal(other.pd_tc, compare);
}

bool operator==(_Vantrel_Representation const& a, _Vantrel_Representation const& b) {
  // The cheap tests come first. The format 0 and format 1 representations of tk_long share a type
  // code, yet 0 != 1 makes them unequal here.
  if (&a.mapping() != &b.mapping() || a.format() != b.format()) {
    return false;
  }
  // Comparing a shared static with itself ends at the address test, without a structural
  // comparison of the type code.
  return &a == &b || a.tc().is_equal(b.tc(), _Vantrel_TypeRef::full_comparison);
}

bool operator!=(_Vantrel_Representation const& a, _Vantrel_Representation const& b) {
  return !(a == b);
}

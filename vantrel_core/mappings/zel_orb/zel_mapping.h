#pragma once

#include "vantrel_core/mappings/zel_orb/zel_representation_list.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/typeref.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// The language mapping of generated code, "ZEL" 1.0: which representation each type code gets.
// Formats: 0 for object references and anys, 1 for sequences, arrays and generated structs.
class _ZEL_Mapping : public _Vantrel_Mapping {
public:
  _ZEL_Mapping();
  ~_ZEL_Mapping() override;
  // Primitives and strings always get their own representation; otherwise a given creator is
  // used as it is, and without one the creator is chosen by kind.
  _Vantrel_Representation create_rep(_Vantrel_TypeRef const& tc, Vantrel::ULong format,
                                     _Vantrel_Creator creator) const override;
  // Equal names and versions equal as doubles.
  _Vantrel_Boolean callable_from(_Vantrel_Mapping const& other) const override;

  // {ZEL::_tc_Null, this mapping, format 0, no creator}.
  static _Vantrel_Representation const& null_rep();
  // The standard exceptions' representations: empty, and nothing adds to it.
  static _ZEL_RepresentationList& std_exceptions();

  // Stage callback of the mapping, sixth in the broker's stage list: at start-up it fills the
  // type references that need broker classes; every other stage does nothing.
  static void startup(Vantrel::Stage stage);
};

namespace ZEL {
// The process-wide ZEL mapping.
_ZEL_Mapping const& mapping();

// Type references of the basic types. The primitive ones hold their type codes from load time,
// before any other file's static initialiser runs; _tc_Any, _tc_Objref, _tc_String and
// _tc_TypeCode are filled at start-up; _tc_Void and _tc_Null stay empty.
extern _Vantrel_TypeRef _tc_Long;
extern _Vantrel_TypeRef _tc_Short;
extern _Vantrel_TypeRef _tc_ULong;
extern _Vantrel_TypeRef _tc_UShort;
extern _Vantrel_TypeRef _tc_Float;
extern _Vantrel_TypeRef _tc_Double;
extern _Vantrel_TypeRef _tc_Char;
extern _Vantrel_TypeRef _tc_Octet;
extern _Vantrel_TypeRef _tc_Boolean;
extern _Vantrel_TypeRef _tc_Any;
extern _Vantrel_TypeRef _tc_Objref;
extern _Vantrel_TypeRef _tc_String;
extern _Vantrel_TypeRef _tc_TypeCode;
extern _Vantrel_TypeRef _tc_Void;
extern _Vantrel_TypeRef _tc_Null;
} // namespace ZEL

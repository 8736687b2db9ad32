#pragma once

#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/mappings/zel_orb/zel_object.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

class _Vantrel_Context;

// The mapping's entry points into the broker: start-up through the object adapter, initial and
// published references, and conversion between "IOR:" text and references.
class _ZEL_ORB {
public:
  _ZEL_ORB() = delete;

  static void init(int& argc, char** argv);
  static void init(int& argc, char** argv, _Vantrel_String const& name);
  // A reference sharing the one the adapter makes from the text.
  static _ZEL_Object createObjectRef(_Vantrel_String const& text);
  static _ZEL_Object initial_reference(_Vantrel_String const& name);
  static void initial_reference(_Vantrel_String const& name, _ZEL_Object const& object);
  // 1 when the whole text reached the reference's file.
  static _Vantrel_Boolean publish_reference(_Vantrel_String const& name, _ZEL_Object const& object);
  // The calling thread's default context.
  static _Vantrel_Context* get_default_context();

  // The "IOR:" text of the object, with the type code of its representation (so a generated
  // client class gives its own interface's id).
  static _Vantrel_String object_to_string(_ZEL_Object const& object);
  // The reference the text names. Text that names none stores InvalidObjRef in `env` and gives
  // a nil reference; the text of a nil reference gives a nil reference and no exception.
  static _ZEL_Object string_to_object(_Vantrel_String const& text, _ZEL_Environment& env);
  // As above; a failure shows only as a nil result.
  static _ZEL_Object string_to_object(_Vantrel_String const& text);
};

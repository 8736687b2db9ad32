#pragma once

#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/mappings/zel_orb/zel_object.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

// The mapping's entry points into the broker: conversion between "IOR:" text and references.
class _ZEL_ORB {
public:
  _ZEL_ORB() = delete;

  // The "IOR:" text of the object, with the type code of its representation (so a generated
  // client class gives its own interface's id).
  static _Vantrel_String object_to_string(_ZEL_Object const& object);
  // The reference the text names. Text that names none stores InvalidObjRef in `env` and gives
  // a nil reference; the text of a nil reference gives a nil reference and no exception.
  static _ZEL_Object string_to_object(_Vantrel_String const& text, _ZEL_Environment& env);
  // As above; a failure shows only as a nil result.
  static _ZEL_Object string_to_object(_Vantrel_String const& text);
};

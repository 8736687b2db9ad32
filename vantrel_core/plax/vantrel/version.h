#pragma once

#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

namespace Vantrel {
// The broker's version record: major, minor and patch numbers and the build date.
void version(ULong& major, ULong& minor, ULong& patch, _Vantrel_String& date);
} // namespace Vantrel

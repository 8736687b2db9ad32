#pragma once

#include "vantrel_core/plax/vantrel/vantrel_types.h"

// The start-up stage handed to stage callbacks (0 start-up, 1 shut-down, 2 usage). Declared
// opaquely so that the wire layer's callbacks need nothing of the stage machinery.
namespace Vantrel {
enum Stage : ULong;
} // namespace Vantrel

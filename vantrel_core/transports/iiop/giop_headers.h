#pragma once

// The GIOP headers live with the shared message layer; this name stays for the includes that
// still use it.
#include "vantrel_core/transports/giop/giop_headers.h"

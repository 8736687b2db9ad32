#pragma once

// What the scanner offers (its sources, colour modes and resolutions) and the job the options
// choose among it.

#include "host/scan_options.h"
#include "plugin/host_blocks.h"

#include <cstdio>

// The listing of -A; false when it could not be written.
bool PrintCapabilities(KvScanDeviceCapabilities const& caps, std::FILE* out);

// The job's settings for the options; false with a message on standard error when the scanner
// offers no such source or mode, or the resolution or area is outside what it offers.
bool ChooseSettings(KvScanDeviceCapabilities const& caps, ScanOptions const& options,
                    KvScanSettings& settings);

// A colour mode's name, "unknown" for none.
char const* ModeName(uint32_t mode);

/*
 * Lists what the scanner offers and turns the user's options into the settings of a job.
 * ChooseSettings picks a source, then a colour mode within that source, then checks the resolution
 * against the mode and the area against the source, and fills the settings only when all of it
 * holds. The same two name tables serve the listing and the parsing, so a listed name can be given
 * back as an option. Each refusal prints its own message where it is found, and callers just pass
 * the failure on.
 */
#include "host/scan_choices.h"

#include <cstring>
#include <strings.h>

namespace {

struct NamedValue {
  char const* name;
  uint32_t value;
};

NamedValue const source_names[] = {
    {"ADF_Simplex", 1}, {"ADF_Duplex", 2}, {"Platen", 3}, {"TMA_Film", 4}, {"TMA_Slide", 5},
};

NamedValue const mode_names[] = {
    {"ColorSRGB", 1},     {"ColorRGB", 2},   {"ColorAdobeRGB", 3}, {"ColorSYCC", 4},
    {"ColorAdobeYCC", 5}, {"GreyScale", 6},  {"ColorMFG1", 7},     {"ColorMFG2", 8},
    {"ColorMFG3", 9},     {"ColorMFG4", 10}, {"Color_S3L", 11},
};

constexpr uint32_t mode_srgb = 1;
constexpr uint32_t mode_grey = 6;
constexpr uint32_t platen = 3;

// The table's length is deduced from the array, so an entry can be added without changing a count
// here.
template <size_t N> char const* name_of(NamedValue const (&table)[N], uint32_t value) {
  for (NamedValue const& entry : table) {
    if (entry.value == value) {
      return entry.name;
    }
  }
  return "unknown";
}

// Letter case is ignored. On failure value keeps what the caller put there.
template <size_t N> bool value_of(NamedValue const (&table)[N], char const* name, uint32_t& value) {
  for (NamedValue const& entry : table) {
    if (strcasecmp(entry.name, name) == 0) {
      value = entry.value;
      return true;
    }
  }
  return false;
}

// Holds the loops to four records whatever count the device's block carries; mode_count does the
// same with eleven modes.
uint32_t source_count(KvScanDeviceCapabilities const& caps) {
  return caps.inputSourceCount < 4 ? caps.inputSourceCount : 4;
}

uint32_t mode_count(KvInputSourceRecord const& source) {
  return source.colorModeCount < 11 ? source.colorModeCount : 11;
}

// The source the options ask for; null with a message when the device has none.
KvInputSourceRecord const* pick_source(KvScanDeviceCapabilities const& caps, ScanOptions const& o) {
  // Without a source option the platen is wanted, and a device that has none gives its first
  // source instead. A source the user named is never swapped for another.
  uint32_t wanted = platen;
  if (!o.source.empty() && !value_of(source_names, o.source.c_str(), wanted)) {
    std::fprintf(stderr, "%s: unknown source '%s' (see --help)\n", kProgram, o.source.c_str());
    return nullptr;
  }
  for (uint32_t i = 0; i < source_count(caps); ++i) {
    if (caps.inputSources[i].inputSourceType == wanted) {
      return &caps.inputSources[i];
    }
  }
  if (o.source.empty() && source_count(caps) > 0) {
    return &caps.inputSources[0];
  }
  std::fprintf(stderr, "%s: the scanner has no source %s (see -A)\n", kProgram,
               o.source.empty() ? "at all" : o.source.c_str());
  return nullptr;
}

KvColorModeRecord const* pick_mode(KvInputSourceRecord const& source, ScanOptions const& o) {
  bool const colour = strcasecmp(o.mode.c_str(), "Color") == 0;
  bool const grey = strcasecmp(o.mode.c_str(), "Gray") == 0;
  // The grey default counts only for "Gray": any other name either gets its value from the table
  // or ends in the message below.
  uint32_t wanted = colour ? mode_srgb : mode_grey;
  if (!colour && !grey && !value_of(mode_names, o.mode.c_str(), wanted)) {
    std::fprintf(stderr, "%s: unknown mode '%s' (see --help)\n", kProgram, o.mode.c_str());
    return nullptr;
  }
  for (uint32_t j = 0; j < mode_count(source); ++j) {
    if (source.colorModes[j].colorModeType == wanted) {
      return &source.colorModes[j];
    }
  }
  // "Color" takes any colour mode the source offers when it has no sRGB.
  for (uint32_t j = 0; colour && j < mode_count(source); ++j) {
    if (source.colorModes[j].colorModeType != mode_grey) {
      return &source.colorModes[j];
    }
  }
  std::fprintf(stderr, "%s: the source has no mode %s (see -A)\n", kProgram, o.mode.c_str());
  return nullptr;
}

} // namespace

char const* ModeName(uint32_t mode) {
  return name_of(mode_names, mode);
}

bool PrintCapabilities(KvScanDeviceCapabilities const& caps, std::FILE* out) {
  // One octet longer than the field, so that the text ends even when the model name fills it.
  char model[sizeof caps.modelId + 1];
  std::memcpy(model, caps.modelId, sizeof caps.modelId);
  model[sizeof caps.modelId] = '\0';
  std::fprintf(out, "Model: %s\n", model);
  std::fprintf(out, "Vendor: %u, coordinates: %u, front-panel entries: %u\n", caps.scanVendor,
               caps.coordinates, caps.maxFrontPanelEntries);
  std::fprintf(out, "Sources: %u\n", caps.inputSourceCount);
  for (uint32_t i = 0; i < source_count(caps); ++i) {
    KvInputSourceRecord const& s = caps.inputSources[i];
    std::fprintf(out, "  --source %s%s\n", name_of(source_names, s.inputSourceType),
                 s.online ? "" : " (offline)");
    // The block counts positions from 1 and the options from 0, so an xStart of 1 is listed as -l
    // 0. ChooseSettings makes the same shift.
    std::fprintf(out, "    area: -l %d -t %d -x %d -y %d\n", s.xStart - 1, s.yStart - 1, s.xExtent,
                 s.yExtent);
    for (uint32_t j = 0; j < mode_count(s); ++j) {
      KvColorModeRecord const& m = s.colorModes[j];
      std::fprintf(out, "    --mode %s: %u bits a pixel, --resolution %d..%d (x), %d..%d (y)%s\n",
                   name_of(mode_names, m.colorModeType), m.bitDepth, m.minimumXResolution,
                   m.maximumXResolution, m.minimumYResolution, m.maximumYResolution,
                   m.previewSupported ? ", preview" : "");
    }
  }
  // The output is buffered, so an earlier print can fail without notice; the flush and the error
  // flag bring that out.
  return std::fflush(out) == 0 && !std::ferror(out);
}

bool ChooseSettings(KvScanDeviceCapabilities const& caps, ScanOptions const& o,
                    KvScanSettings& settings) {
  KvInputSourceRecord const* source = pick_source(caps, o);
  KvColorModeRecord const* mode = source != nullptr ? pick_mode(*source, o) : nullptr;
  // Covers a missing source as well, and the message has already been printed.
  if (mode == nullptr) {
    return false;
  }
  long resolution = o.resolution;
  if (!o.has_resolution) {
    // The default of 300 moves to the nearest end of the mode's horizontal range: 600..1200 gives
    // 600, and 75..200 gives 200. The vertical range is not consulted here, so the check below can
    // still refuse the result.
    resolution = 300;
    resolution = resolution < mode->minimumXResolution ? mode->minimumXResolution : resolution;
    resolution = resolution > mode->maximumXResolution ? mode->maximumXResolution : resolution;
  }
  // 0 and below are outside every mode's range, and are told so like any value above it.
  if (resolution <= 0 || resolution < mode->minimumXResolution ||
      resolution > mode->maximumXResolution || resolution < mode->minimumYResolution ||
      resolution > mode->maximumYResolution) {
    std::fprintf(stderr, "%s: resolution %ld is outside %d..%d of this mode (see -A)\n", kProgram,
                 resolution, mode->minimumXResolution, mode->maximumXResolution);
    return false;
  }
  // The source's area as -A lists it; the scan area must lie within it.
  long const area_left = static_cast<long>(source->xStart) - 1;
  long const area_top = static_cast<long>(source->yStart) - 1;
  long const area_width = source->xExtent;
  long const area_height = source->yExtent;
  // A negative option means that it was not given, so an explicit 0 is kept as a real position.
  long const left = o.left >= 0 ? o.left : area_left;
  long const top = o.top >= 0 ? o.top : area_top;
  // Without a width the scan runs to the area's far edge: with an area 10200 wide from 0, -l 1200
  // leaves 9000. A left beyond that edge makes the width negative, which the check below reports
  // as empty.
  long const width = o.width >= 0 ? o.width : area_width - (left - area_left);
  long const height = o.height >= 0 ? o.height : area_height - (top - area_top);
  if (width <= 0 || height <= 0 || left < area_left || top < area_top ||
      left + width > area_left + area_width || top + height > area_top + area_height) {
    std::fprintf(stderr,
                 "%s: the scan area -l %ld -t %ld -x %ld -y %ld is %s the source's area "
                 "-l %ld -t %ld -x %ld -y %ld (see -A)\n",
                 kProgram, left, top, width, height,
                 width <= 0 || height <= 0 ? "empty, or outside" : "outside", area_left, area_top,
                 area_width, area_height);
    return false;
  }
  // Fields not set below reach the plug-in as zero and not as leftover memory.
  std::memset(&settings, 0, sizeof settings);
  // One resolution serves both axes, which is why it had to lie within both of the mode's ranges.
  settings.m_xResolution = static_cast<int32_t>(resolution);
  settings.m_yResolution = static_cast<int32_t>(resolution);
  settings.m_xStart = static_cast<int32_t>(left);
  settings.m_yStart = static_cast<int32_t>(top);
  settings.m_xExtent = static_cast<int32_t>(width);
  settings.m_yExtent = static_cast<int32_t>(height);
  settings.m_compression = 1;
  settings.m_colorMode = mode->colorModeType;
  settings.m_inputSource = source->inputSourceType;
  settings.m_greyChannel = mode->colorModeType == mode_grey ? 5 : 0;
  // The depth comes from the chosen mode and not from an option; the page reader later tries it
  // first against the announced line length.
  settings.m_bitDepth = mode->bitDepth;
  settings.m_coordinates = caps.coordinates;
  return true;
}

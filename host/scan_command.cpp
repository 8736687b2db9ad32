// vantrel-scan: scans one page through the plug-in, driving it as the host framework does (open
// the session, read the capabilities, submit the job, start the page, read it to its end, stop,
// close), and writes it as a PNG or PNM file.

#include "host/image_file.h"
#include "host/plugin_host.h"
#include "plugin/host_blocks.h"
#include "plugin/plugin_entry.h"
#include "plugin/scan_api.h"

#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#ifndef VANTREL_SCAN_PLUGIN_PATH
#error "VANTREL_SCAN_PLUGIN_PATH names the plug-in bundle"
#endif

namespace {

char const* const program = "vantrel-scan";
constexpr int32_t read_size = 64 * 1024;

volatile sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int) {
  interrupted = 1;
}

void catch_interrupt() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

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

template <size_t N> char const* name_of(NamedValue const (&table)[N], uint32_t value) {
  for (NamedValue const& entry : table) {
    if (entry.value == value) {
      return entry.name;
    }
  }
  return "unknown";
}

template <size_t N> bool value_of(NamedValue const (&table)[N], char const* name, uint32_t& value) {
  for (NamedValue const& entry : table) {
    if (strcasecmp(entry.name, name) == 0) {
      value = entry.value;
      return true;
    }
  }
  return false;
}

char const* meaning(kKvXError code) {
  switch (code) {
  case kKvXErrorSessionNotOpened:
    return "the scan session could not be opened (no scanner answers at that address)";
  case kKvXErrorInvalidState:
    return "the scanner refused the job: it is busy with another (invalid state)";
  case kKvXErrorNotSupported:
    return "the scanner refused the job: not supported";
  case kKvXErrorGeneral:
    return "the scanner or its connection failed";
  case kKvXErrorInsufficientResources:
    return "the scanner refused the job: insufficient resources";
  case kKvXErrorEndOfPage:
    return "end of page";
  case kKvXErrorJobCancelled:
    return "the job was cancelled";
  case kKvXErrorNoSession:
    return "no scan session is open";
  case kKvXErrorParameter:
    return "a setting is missing or invalid, or the scanner refused the job's settings";
  default:
    return "unknown result";
  }
}

void usage(std::FILE* out) {
  std::fprintf(
      out,
      "Usage: %s -d URI [options]\n"
      "Scans one page through the scanner plug-in and writes it as PNG or PNM.\n"
      "\n"
      "  -d, --device URI          the scanner: socket://ADDRESS (network) or\n"
      "                            usb://QK/MODEL?serial=SERIAL (USB)\n"
      "      --source NAME         Platen, ADF_Simplex, ADF_Duplex, TMA_Film, TMA_Slide\n"
      "                            (default: Platen, or the first source the scanner has)\n"
      "      --mode NAME           Color, Gray, or a colour mode: ColorSRGB, ColorRGB,\n"
      "                            ColorAdobeRGB, ColorSYCC, ColorAdobeYCC, GreyScale,\n"
      "                            ColorMFG1 to ColorMFG4, Color_S3L (default: Color)\n"
      "      --resolution DPI      resolution in dots per inch (default: 300, within\n"
      "                            what the mode offers)\n"
      "  -l X  -t Y                top-left corner of the scan area\n"
      "  -x WIDTH  -y HEIGHT       size of the scan area\n"
      "                            (in the scanner's coordinate units; default: the\n"
      "                            whole area of the source)\n"
      "  -o, --output-file FILE    where the image goes (default: standard output)\n"
      "      --format png|pnm      file format (default: png for a FILE ending in .png,\n"
      "                            else pnm)\n"
      "  -p, --progress            show the progress on standard error\n"
      "  -A, --all-options         list what the scanner offers and exit\n"
      "  -h, --help                show this text and exit\n",
      program);
}

struct Options {
  std::string device;
  std::string source;
  std::string mode = "Color";
  long resolution = 0;
  long left = -1, top = -1, width = -1, height = -1;
  std::string output;
  std::string format;
  bool progress = false;
  bool all_options = false;
};

bool parse_long(char const* text, long& value) {
  char* end = nullptr;
  errno = 0;
  long const v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 0x7FFFFFFF) {
    return false;
  }
  value = v;
  return true;
}

// 0 to go on, otherwise the exit status.
int parse(int argc, char** argv, Options& o) {
  enum { opt_source = 256, opt_mode, opt_resolution, opt_format };
  static option const longs[] = {
      {"device", required_argument, nullptr, 'd'},
      {"source", required_argument, nullptr, opt_source},
      {"mode", required_argument, nullptr, opt_mode},
      {"resolution", required_argument, nullptr, opt_resolution},
      {"output-file", required_argument, nullptr, 'o'},
      {"format", required_argument, nullptr, opt_format},
      {"progress", no_argument, nullptr, 'p'},
      {"all-options", no_argument, nullptr, 'A'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  int c;
  while ((c = getopt_long(argc, argv, "d:l:t:x:y:o:pAh", longs, nullptr)) != -1) {
    long* number = nullptr;
    switch (c) {
    case 'd':
      o.device = optarg;
      break;
    case opt_source:
      o.source = optarg;
      break;
    case opt_mode:
      o.mode = optarg;
      break;
    case opt_resolution:
      number = &o.resolution;
      break;
    case 'l':
      number = &o.left;
      break;
    case 't':
      number = &o.top;
      break;
    case 'x':
      number = &o.width;
      break;
    case 'y':
      number = &o.height;
      break;
    case 'o':
      o.output = optarg;
      break;
    case opt_format:
      o.format = optarg;
      if (o.format != "png" && o.format != "pnm") {
        std::fprintf(stderr, "%s: --format takes png or pnm, not '%s'\n", program, optarg);
        return 2;
      }
      break;
    case 'p':
      o.progress = true;
      break;
    case 'A':
      o.all_options = true;
      break;
    case 'h':
      usage(stdout);
      return -1;
    default:
      usage(stderr);
      return 2;
    }
    if (number != nullptr && !parse_long(optarg, *number)) {
      std::fprintf(stderr, "%s: '%s' is not a number the option takes\n", program, optarg);
      return 2;
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "%s: unexpected argument '%s'\n", program, argv[optind]);
    return 2;
  }
  if (o.device.empty()) {
    std::fprintf(stderr, "%s: no device given (-d URI)\n", program);
    return 2;
  }
  if (o.device.compare(0, 9, "socket://") != 0 && o.device.compare(0, 6, "usb://") != 0) {
    std::fprintf(stderr,
                 "%s: '%s' is not a device URI (socket://ADDRESS or usb://QK/MODEL?serial=...)\n",
                 program, o.device.c_str());
    return 2;
  }
  if (o.format.empty()) {
    size_t const n = o.output.size();
    o.format = n > 4 && strcasecmp(o.output.c_str() + n - 4, ".png") == 0 ? "png" : "pnm";
  }
  return 0;
}

// The plug-in's scanner interface and the services sent through it.
class Session {
public:
  bool Load() {
    if (!m_host.Load(VANTREL_SCAN_PLUGIN_PATH)) {
      std::fprintf(stderr, "%s: cannot load the plug-in %s: %s\n", program,
                   VANTREL_SCAN_PLUGIN_PATH, m_host.Error().c_str());
      return false;
    }
    m_instance = m_host.CreateScanInstance();
    void* itf = nullptr;
    if (m_instance == nullptr ||
        PluginHost::QueryInterface(m_instance, kKvXScanInterfaceBytes, &itf) != 0) {
      std::fprintf(stderr, "%s: the plug-in offers no scanner interface\n", program);
      return false;
    }
    // The instance is counted once more by the query; both counts go at the end.
    m_counts = 2;
    return true;
  }
  ~Session() {
    if (m_open) {
      Close();
    }
    for (; m_counts > 0; --m_counts) {
      PluginHost::Table(m_instance)->Release(m_instance);
    }
  }

  // The answer's dictionary is the caller's to release.
  PluginHost::ServiceAnswer Send(kKvXService service, CFDictionaryRef in) {
    return PluginHost::Execute(m_instance, service, in);
  }
  kKvXError SendOnly(kKvXService service, CFDictionaryRef in) {
    PluginHost::ServiceAnswer a = Send(service, in);
    if (a.dictionary != nullptr) {
      CFRelease(a.dictionary);
    }
    return a.code;
  }

  kKvXError Open(std::string const& uri) {
    CFStringRef text = CFStringCreateWithCString(nullptr, uri.c_str(), kCFStringEncodingUTF8);
    if (text == nullptr) {
      return kKvXErrorSessionNotOpened;
    }
    kKvXError const code = SendOnly(kKvXServiceOpenScanSession, Dictionary("Device URI", text));
    CFRelease(text);
    m_open = code == 0;
    return code;
  }
  void Close() {
    SendOnly(kKvXServiceCloseScan, nullptr);
    m_open = false;
  }

  // A new dictionary of one entry (+1).
  static CFDictionaryRef Dictionary(char const* key, CFTypeRef value) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFDictionarySetValue(d, k, value);
    CFRelease(k);
    return d;
  }
  static CFDictionaryRef NumberDictionary(char const* key, int32_t value) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    CFDictionaryRef d = Dictionary(key, n);
    CFRelease(n);
    return d;
  }
  // The data under `key` of a dictionary, copied into `out` (at most its size).
  static size_t Bytes(CFDictionaryRef d, char const* key, void* out, size_t size) {
    if (d == nullptr) {
      return 0;
    }
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef v = CFDictionaryGetValue(d, k);
    CFRelease(k);
    if (v == nullptr || CFGetTypeID(v) != CFDataGetTypeID()) {
      return 0;
    }
    CFDataRef data = static_cast<CFDataRef>(v);
    size_t n = static_cast<size_t>(CFDataGetLength(data));
    n = n < size ? n : size;
    std::memcpy(out, CFDataGetBytePtr(data), n);
    return n;
  }

private:
  PluginHost m_host;
  void* m_instance = nullptr;
  int m_counts = 0;
  bool m_open = false;
};

int fail(char const* step, kKvXError code) {
  std::fprintf(stderr, "%s: %s failed: %s (%d)\n", program, step, meaning(code),
               static_cast<int>(code));
  return 1;
}

void print_capabilities(KvScanDeviceCapabilities const& caps) {
  std::printf("Model: %s\n", caps.modelId);
  std::printf("Vendor: %u, coordinates: %u, front-panel entries: %u\n", caps.scanVendor,
              caps.coordinates, caps.maxFrontPanelEntries);
  uint32_t const sources = caps.inputSourceCount < 4 ? caps.inputSourceCount : 4;
  std::printf("Sources: %u\n", caps.inputSourceCount);
  for (uint32_t i = 0; i < sources; ++i) {
    KvInputSourceRecord const& s = caps.inputSources[i];
    std::printf("  --source %s%s\n", name_of(source_names, s.inputSourceType),
                s.online ? "" : " (offline)");
    std::printf("    area: -l %d -t %d -x %d -y %d\n", s.xStart - 1, s.yStart - 1, s.xExtent,
                s.yExtent);
    uint32_t const modes = s.colorModeCount < 11 ? s.colorModeCount : 11;
    for (uint32_t j = 0; j < modes; ++j) {
      KvColorModeRecord const& m = s.colorModes[j];
      std::printf("    --mode %s: %u bits a pixel, --resolution %d..%d (x), %d..%d (y)%s\n",
                  name_of(mode_names, m.colorModeType), m.bitDepth, m.minimumXResolution,
                  m.maximumXResolution, m.minimumYResolution, m.maximumYResolution,
                  m.previewSupported ? ", preview" : "");
    }
  }
}

// The source and colour mode the options ask for; null with a message when the device has none.
KvInputSourceRecord const* pick_source(KvScanDeviceCapabilities const& caps, Options const& o) {
  uint32_t const sources = caps.inputSourceCount < 4 ? caps.inputSourceCount : 4;
  uint32_t wanted = 3;
  if (!o.source.empty() && !value_of(source_names, o.source.c_str(), wanted)) {
    std::fprintf(stderr, "%s: unknown source '%s' (see --help)\n", program, o.source.c_str());
    return nullptr;
  }
  for (uint32_t i = 0; i < sources; ++i) {
    if (caps.inputSources[i].inputSourceType == wanted) {
      return &caps.inputSources[i];
    }
  }
  if (o.source.empty() && sources > 0) {
    return &caps.inputSources[0];
  }
  std::fprintf(stderr, "%s: the scanner has no source %s (see -A)\n", program,
               o.source.empty() ? "at all" : o.source.c_str());
  return nullptr;
}

KvColorModeRecord const* pick_mode(KvInputSourceRecord const& source, Options const& o) {
  uint32_t const modes = source.colorModeCount < 11 ? source.colorModeCount : 11;
  bool const colour = strcasecmp(o.mode.c_str(), "Color") == 0;
  bool const grey = strcasecmp(o.mode.c_str(), "Gray") == 0;
  uint32_t wanted = 0;
  if (!colour && !grey && !value_of(mode_names, o.mode.c_str(), wanted)) {
    std::fprintf(stderr, "%s: unknown mode '%s' (see --help)\n", program, o.mode.c_str());
    return nullptr;
  }
  if (colour) {
    wanted = mode_srgb;
  } else if (grey) {
    wanted = mode_grey;
  }
  for (uint32_t j = 0; j < modes; ++j) {
    if (source.colorModes[j].colorModeType == wanted) {
      return &source.colorModes[j];
    }
  }
  // "Color" takes any colour mode the source offers when it has no sRGB.
  for (uint32_t j = 0; colour && j < modes; ++j) {
    if (source.colorModes[j].colorModeType != mode_grey) {
      return &source.colorModes[j];
    }
  }
  std::fprintf(stderr, "%s: the source has no mode %s (see -A)\n", program, o.mode.c_str());
  return nullptr;
}

// The image file appears only once it is whole: written beside its place, then renamed.
class OutputFile {
public:
  explicit OutputFile(std::string const& path) : m_path(path) {}
  ~OutputFile() { Discard(); }
  // Standard output carries only the image: what the plug-in and the broker print goes to
  // standard error from here on.
  static int TakeStandardOutput() {
    std::fflush(stdout);
    int const image = dup(1);
    if (image >= 0) {
      dup2(2, 1);
    }
    return image;
  }
  bool Open(int standard_output) {
    if (m_path.empty()) {
      m_file = standard_output >= 0 ? fdopen(standard_output, "wb") : nullptr;
      m_stdout = true;
      return m_file != nullptr;
    }
    m_temp = m_path + ".partXXXXXX";
    int const fd = mkstemp(&m_temp[0]);
    mode_t const mask = umask(0);
    umask(mask);
    if (fd < 0 || fchmod(fd, 0666 & ~mask) != 0 || (m_file = fdopen(fd, "wb")) == nullptr) {
      if (fd >= 0) {
        close(fd);
        unlink(m_temp.c_str());
      }
      m_temp.clear();
      return false;
    }
    return true;
  }
  std::FILE* file() const { return m_file; }
  bool Commit() {
    if (m_stdout) {
      bool const ok = std::fclose(m_file) == 0;
      m_file = nullptr;
      return ok;
    }
    bool ok = std::fclose(m_file) == 0;
    m_file = nullptr;
    ok = ok && std::rename(m_temp.c_str(), m_path.c_str()) == 0;
    if (!ok) {
      unlink(m_temp.c_str());
    }
    m_temp.clear();
    return ok;
  }
  void Discard() {
    if (m_file != nullptr) {
      std::fclose(m_file);
    }
    m_file = nullptr;
    if (!m_temp.empty()) {
      unlink(m_temp.c_str());
      m_temp.clear();
    }
  }

private:
  std::string m_path;
  std::string m_temp;
  std::FILE* m_file = nullptr;
  bool m_stdout = false;
};

int cancelled(Session& session) {
  session.SendOnly(kKvXServiceStopScan, nullptr);
  session.Close();
  std::fprintf(stderr, "%s: scan cancelled; no image written\n", program);
  return 130;
}

int run(Options const& o) {
  catch_interrupt();
  int const standard_output =
      o.output.empty() && !o.all_options ? OutputFile::TakeStandardOutput() : -1;
  Session session;
  if (!session.Load()) {
    return 1;
  }
  kKvXError code = session.Open(o.device);
  // Opening starts the broker, which puts its own interrupt handler in place: ours again.
  catch_interrupt();
  if (code != 0) {
    std::fprintf(stderr, "%s: cannot open %s: %s (%d)\n", program, o.device.c_str(), meaning(code),
                 static_cast<int>(code));
    return 1;
  }
  KvScanDeviceCapabilities caps;
  std::memset(&caps, 0, sizeof caps);
  PluginHost::ServiceAnswer a = session.Send(kKvXServiceGetDeviceCapabilities, nullptr);
  code = a.code;
  size_t const got = Session::Bytes(a.dictionary, "ScanDeviceCapabilities", &caps, sizeof caps);
  if (a.dictionary != nullptr) {
    CFRelease(a.dictionary);
  }
  if (code != 0 || got != sizeof caps) {
    return fail("reading the scanner's capabilities", code != 0 ? code : kKvXErrorGeneral);
  }
  if (o.all_options) {
    print_capabilities(caps);
    return 0;
  }
  KvInputSourceRecord const* source = pick_source(caps, o);
  KvColorModeRecord const* mode = source != nullptr ? pick_mode(*source, o) : nullptr;
  if (mode == nullptr) {
    return 2;
  }
  long resolution = o.resolution;
  if (resolution == 0) {
    resolution = 300;
    resolution = resolution < mode->minimumXResolution ? mode->minimumXResolution : resolution;
    resolution = resolution > mode->maximumXResolution ? mode->maximumXResolution : resolution;
  }
  if (resolution < mode->minimumXResolution || resolution > mode->maximumXResolution ||
      resolution < mode->minimumYResolution || resolution > mode->maximumYResolution) {
    std::fprintf(stderr, "%s: resolution %ld is outside %d..%d of this mode (see -A)\n", program,
                 resolution, mode->minimumXResolution, mode->maximumXResolution);
    return 2;
  }
  if (!ImageDepthSupported(mode->bitDepth)) {
    std::fprintf(stderr, "%s: pixels of %u bits cannot be written\n", program, mode->bitDepth);
    return 2;
  }
  long const left = o.left >= 0 ? o.left : source->xStart - 1;
  long const top = o.top >= 0 ? o.top : source->yStart - 1;
  long const width = o.width >= 0 ? o.width : source->xExtent - (left - (source->xStart - 1));
  long const height = o.height >= 0 ? o.height : source->yExtent - (top - (source->yStart - 1));
  if (width <= 0 || height <= 0) {
    std::fprintf(stderr, "%s: the scan area is empty\n", program);
    return 2;
  }

  KvScanSettings settings;
  std::memset(&settings, 0, sizeof settings);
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
  settings.m_bitDepth = mode->bitDepth;
  settings.m_coordinates = caps.coordinates;
  CFDataRef blob =
      CFDataCreate(nullptr, reinterpret_cast<UInt8 const*>(&settings), sizeof settings);
  code = session.SendOnly(kKvXServiceSubmitJob, Session::Dictionary("ScanSettings", blob));
  CFRelease(blob);
  if (code != 0) {
    return fail("submitting the job", code);
  }

  KvScanBufferInfo geometry{};
  a = session.Send(kKvXServiceGetScanParameter,
                   Session::NumberDictionary("ScanParameterType", eKvScanParameterBufferInfo));
  code = a.code;
  size_t const info = Session::Bytes(a.dictionary, "ScanBufferInfo", &geometry, sizeof geometry);
  if (a.dictionary != nullptr) {
    CFRelease(a.dictionary);
  }
  if (code != 0 || info != sizeof geometry) {
    session.SendOnly(kKvXServiceStopScan, nullptr);
    return fail("reading the page geometry", code != 0 ? code : kKvXErrorGeneral);
  }
  OutputFile output(o.output);
  if (!output.Open(standard_output)) {
    session.SendOnly(kKvXServiceStopScan, nullptr);
    std::fprintf(stderr, "%s: cannot write %s: %s\n", program, o.output.c_str(),
                 std::strerror(errno));
    return 1;
  }
  if (interrupted) {
    return cancelled(session);
  }
  code = session.SendOnly(kKvXServiceStartScan, nullptr);
  if (code != 0) {
    session.SendOnly(kKvXServiceStopScan, nullptr);
    return fail("starting the page", code);
  }

  ScannedImage image;
  image.width = geometry.m_pixelWidth;
  image.height = geometry.m_pixelHeight;
  image.bytes_per_line = geometry.m_bytesPerLine;
  image.bit_depth = mode->bitDepth;
  uint64_t const expected = static_cast<uint64_t>(image.height) * image.bytes_per_line;
  // The device's figures only size the first allocation, within reason; the page grows as it
  // arrives.
  uint64_t const most_reserved = uint64_t{512} << 20;
  image.data.reserve(static_cast<size_t>(expected < most_reserved ? expected : most_reserved));
  int shown = -1;
  for (;;) {
    if (interrupted) {
      return cancelled(session);
    }
    a = session.Send(kKvXServiceReadBuffer, Session::NumberDictionary("ScanByteSize", read_size));
    code = a.code;
    if (code == 0 || code == kKvXErrorEndOfPage) {
      uint8_t chunk[read_size];
      size_t const n = Session::Bytes(a.dictionary, "ScanScanBuffer", chunk, sizeof chunk);
      image.data.insert(image.data.end(), chunk, chunk + n);
    }
    if (a.dictionary != nullptr) {
      CFRelease(a.dictionary);
    }
    if (o.progress && expected != 0) {
      uint64_t const have = image.data.size() < expected ? image.data.size() : expected;
      int const percent = static_cast<int>(have * 100 / expected);
      if (percent != shown) {
        std::fprintf(stderr, "\rProgress: %3d%%", percent);
        shown = percent;
      }
    }
    if (code == kKvXErrorEndOfPage) {
      break;
    }
    if (code != 0) {
      if (o.progress) {
        std::fprintf(stderr, "\n");
      }
      session.SendOnly(kKvXServiceStopScan, nullptr);
      return fail("reading the page", code);
    }
  }
  if (o.progress) {
    std::fprintf(stderr, "\n");
  }
  session.SendOnly(kKvXServiceStopScan, nullptr);
  if (interrupted) {
    return cancelled(session);
  }
  if (image.bytes_per_line != 0 && image.data.size() < expected) {
    // A page that ended early keeps its whole lines.
    image.height = static_cast<uint32_t>(image.data.size() / image.bytes_per_line);
  }
  std::string error;
  if (!WriteImage(image, o.format == "png" ? ImageFormat::png : ImageFormat::pnm, output.file(),
                  error) ||
      !output.Commit()) {
    std::fprintf(stderr, "%s: cannot write the image%s%s: %s\n", program,
                 o.output.empty() ? "" : " to ", o.output.c_str(),
                 error.empty() ? std::strerror(errno) : error.c_str());
    return 1;
  }
  if (!o.output.empty()) {
    std::fprintf(stderr, "%s: %u x %u pixels written to %s\n", program, image.width, image.height,
                 o.output.c_str());
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  Options o;
  int const status = parse(argc, argv, o);
  if (status != 0) {
    return status < 0 ? 0 : status;
  }
  return run(o);
}

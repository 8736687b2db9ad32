/*
 * Turns the command line into a ScanOptions and builds the file names of a batch. ParseScanOptions
 * walks the arguments with getopt_long, converts numeric ones in one shared step after the switch,
 * and only then checks the options against each other and fills in the defaults that depend on
 * several of them. Batch patterns are checked during the parse, so BatchFileName can expand them
 * later without an error path. The first problem ends the parse with a message and status 2,
 * leaving the options partly filled.
 */
#include "host/scan_options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

// A const at namespace scope is private to its source file by default; the extern declaration in
// the header is what lets other files link to it.
char const* const kProgram = "vantrel-scan";

namespace {

// The text is itself a printf format, so a percent sign meant for the reader is doubled: %%d
// prints as %d.
void usage(std::FILE* out) {
  std::fprintf(
      out,
      "Usage: %s -d URI [options]\n"
      "Scans a page through the scanner plug-in and writes it as PNG or PNM.\n"
      "\n"
      "  -d, --device URI          the scanner: socket://ADDRESS (a host name or IPv4\n"
      "                            address) or usb://QK/MODEL?serial=SERIAL (USB)\n"
      "      --source NAME         Platen, ADF_Simplex, ADF_Duplex, TMA_Film, TMA_Slide\n"
      "                            (default: Platen, or the first source the scanner has)\n"
      "      --mode NAME           Color, Gray, or a colour mode: ColorSRGB, ColorRGB,\n"
      "                            ColorAdobeRGB, ColorSYCC, ColorAdobeYCC, GreyScale,\n"
      "                            ColorMFG1 to ColorMFG4, Color_S3L (default: Color)\n"
      "      --resolution DPI      resolution in dots per inch (default: 300, within\n"
      "                            what the mode offers)\n"
      "  -l X  -t Y                top-left corner of the scan area\n"
      "  -x WIDTH  -y HEIGHT       size of the scan area\n"
      "                            (in the scanner's coordinate units, within the\n"
      "                            source's area that -A lists; default: all of it)\n"
      "  -o, --output-file FILE    where the image goes (default: standard output)\n"
      "      --batch[=PATTERN]     scan every page of the job, page N into PATTERN with\n"
      "                            %%d replaced by N (default: out%%d.pnm, or out%%d.png\n"
      "                            with --format png)\n"
      "      --format png|pnm      file format (default: png for a FILE ending in .png,\n"
      "                            else pnm)\n"
      "  -p, --progress            show the progress on standard error\n"
      "  -A, --all-options         list what the scanner offers and exit\n"
      "  -h, --help                show this text and exit\n",
      kProgram);
}

// Accepts a whole decimal number within plus or minus 2147483647 and leaves `value` untouched on
// failure. An empty text fails because strtol consumes nothing (end == text), and "300dpi" fails
// because end stops at the 'd'. errno is cleared first, since strtol sets it on overflow but does
// not reset it on success.
bool parse_long(char const* text, bool allow_negative, long& value) {
  char* end = nullptr;
  errno = 0;
  long const v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v > 0x7FFFFFFF || v < -0x7FFFFFFF ||
      (v < 0 && !allow_negative)) {
    return false;
  }
  value = v;
  return true;
}

// Ignores case, so "scan.PNG" counts; a bare ".png" does not, since a name must be longer than the
// suffix.
bool ends_with_png(std::string const& name) {
  size_t const n = name.size();
  return n > 4 && strcasecmp(name.c_str() + n - 4, ".png") == 0;
}

// One %d and no other conversion (%% stands for %).
bool valid_pattern(std::string const& pattern) {
  int numbers = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      continue;
    }
    // Both characters of %% are skipped, so the second cannot start a conversion: "%%d" holds no
    // number, "%%%d" holds one. A % at the end or before another character, as in "%3d", fails.
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
    } else if (i + 1 < pattern.size() && pattern[i + 1] == 'd') {
      ++numbers;
      ++i;
    } else {
      return false;
    }
  }
  return numbers == 1;
}

} // namespace

// Expands the pattern by hand, so text from the user never serves as a printf format. With number
// 3, "p%%%d.png" becomes "p%3.png". A % as the last character is kept as it is.
std::string BatchFileName(std::string const& pattern, unsigned number) {
  std::string name;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      ++i;
      name += pattern[i] == 'd' ? std::to_string(number) : std::string(1, pattern[i]);
    } else {
      name += pattern[i];
    }
  }
  return name;
}

int ParseScanOptions(int argc, char** argv, ScanOptions& o) {
  // Long-only options get codes from 256 up, beyond the range of the short option letters.
  enum { opt_source = 256, opt_mode, opt_resolution, opt_format, opt_batch };
  static option const longs[] = {
      {"device", required_argument, nullptr, 'd'},
      {"source", required_argument, nullptr, opt_source},
      {"mode", required_argument, nullptr, opt_mode},
      {"resolution", required_argument, nullptr, opt_resolution},
      {"output-file", required_argument, nullptr, 'o'},
      {"batch", optional_argument, nullptr, opt_batch},
      {"format", required_argument, nullptr, opt_format},
      {"progress", no_argument, nullptr, 'p'},
      {"all-options", no_argument, nullptr, 'A'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  int c;
  // getopt_long keeps its place in the global optind, so a second parse in the same process would
  // go on from there unless optind is reset.
  while ((c = getopt_long(argc, argv, "d:l:t:x:y:o:pAh", longs, nullptr)) != -1) {
    long* number = nullptr;
    bool negative = false;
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
      // Any whole number: the mode's range decides, with one message for every value outside.
      number = &o.resolution;
      negative = true;
      o.has_resolution = true;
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
    case opt_batch:
      o.batch = true;
      // An optional argument is taken only in the form --batch=PATTERN; in "--batch x" the x is
      // left over and refused below as unexpected. An empty pattern stored here means none was
      // given, because "--batch=" fails valid_pattern.
      o.batch_pattern = optarg != nullptr ? optarg : "";
      if (optarg != nullptr && !valid_pattern(o.batch_pattern)) {
        std::fprintf(stderr,
                     "%s: --batch takes a file name with one %%d for the page number and no "
                     "other %% conversion (%%%% for a %%), not '%s'\n",
                     kProgram, optarg);
        return 2;
      }
      break;
    case opt_format:
      o.format = optarg;
      if (o.format != "png" && o.format != "pnm") {
        std::fprintf(stderr, "%s: --format takes png or pnm, not '%s'\n", kProgram, optarg);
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
    // Only the resolution allows a minus sign. Negative corners and sizes are refused, so the -1
    // they start with still means "not given" after the parse.
    if (number != nullptr && !parse_long(optarg, negative, *number)) {
      std::fprintf(stderr, "%s: '%s' is not a number the option takes\n", kProgram, optarg);
      return 2;
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "%s: unexpected argument '%s'\n", kProgram, argv[optind]);
    return 2;
  }
  // Checked after the loop, so the order of the options does not matter. Listing the options with
  // -A needs a device too, while -h has already returned.
  if (o.device.empty()) {
    std::fprintf(stderr, "%s: no device given (-d URI)\n", kProgram);
    return 2;
  }
  if (o.batch && !o.output.empty()) {
    std::fprintf(stderr, "%s: --batch names its files itself: give it a pattern, not -o\n",
                 kProgram);
    return 2;
  }
  // This runs before the format default, while an empty format still means the user gave none; a
  // plain --batch then gets out%d.pnm, and the next step derives pnm from it.
  if (o.batch && o.batch_pattern.empty()) {
    o.batch_pattern = o.format == "png" ? "out%d.png" : "out%d.pnm";
  }
  // An explicit --format wins over the suffix. With neither a file nor a batch the output name is
  // empty, which gives pnm.
  if (o.format.empty()) {
    o.format = ends_with_png(o.batch ? o.batch_pattern : o.output) ? "png" : "pnm";
  }
  return 0;
}

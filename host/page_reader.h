#pragma once

// One page read from the plug-in and handed on in whole lines as it arrives. The page's geometry
// is the device's (its buffer info), and bounds what the page may hold: octets past it are a
// device fault, and a page that ends early is told apart from a whole one. Memory stays at one
// line and one read, whatever the device sends.

#include "host/scan_session.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct PageGeometry {
  uint32_t width = 0;  // pixels a line
  uint32_t height = 0; // lines
  uint32_t bytes_per_line = 0;
  uint32_t bit_depth = 0; // bits a pixel
};

// The geometry of the device's buffer info, with the depth that its lines hold (the asked depth
// when it fits them exactly, otherwise the depth whose lines they are). False with `error` set
// when no depth that can be written fits them.
bool GeometryOfBufferInfo(KvScanBufferInfo const& info, uint32_t asked_depth,
                          PageGeometry& geometry, std::string& error);

// Where the lines go.
class LineSink {
public:
  virtual ~LineSink() = default;
  // `count` whole lines of bytes_per_line octets each; false with `error` set on failure.
  virtual bool Lines(uint8_t const* lines, uint32_t count, std::string& error) = 0;
};

enum class PageEnd {
  whole,       // every line came, and the page ended there
  short_page,  // the page ended after `lines` lines
  overrun,     // the device sent more than the page holds
  failed,      // a read failed; `code` tells why
  sink_failed, // the lines could not be written; `error` tells why
  interrupted, // `stop` was set
};

struct PageResult {
  PageEnd end = PageEnd::failed;
  uint32_t lines = 0;
  kKvXError code = 0;
  std::string error;
};

// Reads the started page to its end. `stop` is looked at before every read.
PageResult ReadPage(ScanSession& session, PageGeometry const& geometry, LineSink& sink,
                    bool progress, std::atomic<bool> const& stop);

/*
 * Works out the pixel depth of a page from the line length the device announces, then reads the
 * page in blocks and passes it to a sink as whole lines. The blocks need not end at line ends, so
 * ReadPage carries an unfinished line from one read to the next. The geometry must have passed
 * GeometryOfBufferInfo, because ReadPage divides by the line length and by the page size. The sink
 * is called on the reading thread, between two reads.
 */
#include "host/page_reader.h"

#include "host/image_file.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t read_size = 64 * 1024;
// Lines longer than this are no page that can be written (a 1200-dpi letter line of 48-bit
// pixels is 61200 octets).
constexpr uint32_t longest_line = 16u << 20;

// Rounds up to whole octets: 2550 pixels of 1 bit give 2557 / 8 = 319. The product is taken in 64
// bits because width times depth can exceed 32.
uint32_t line_octets(uint32_t width, uint32_t depth) {
  return static_cast<uint32_t>((static_cast<uint64_t>(width) * depth + 7) / 8);
}

} // namespace

bool GeometryOfBufferInfo(KvScanBufferInfo const& info, uint32_t asked_depth,
                          PageGeometry& geometry, std::string& error) {
  geometry.width = info.m_pixelWidth;
  geometry.height = info.m_pixelHeight;
  geometry.bytes_per_line = info.m_bytesPerLine;
  geometry.bit_depth = 0;
  if (info.m_pixelWidth == 0 || info.m_pixelHeight == 0 || info.m_bytesPerLine == 0 ||
      info.m_bytesPerLine > longest_line) {
    error = "the scanner announces a page of " + std::to_string(info.m_pixelWidth) + " x " +
            std::to_string(info.m_pixelHeight) + " pixels, " + std::to_string(info.m_bytesPerLine) +
            " octets a line, which holds no image";
    return false;
  }
  // The asked depth goes first because a line length can fit several: one pixel fills one octet at
  // 1 bit and at 8 bits alike.
  if (ImageDepthSupported(asked_depth) &&
      line_octets(info.m_pixelWidth, asked_depth) == info.m_bytesPerLine) {
    geometry.bit_depth = asked_depth;
    return true;
  }
  for (uint32_t depth : {1u, 8u, 16u, 24u, 48u}) {
    if (line_octets(info.m_pixelWidth, depth) == info.m_bytesPerLine) {
      geometry.bit_depth = depth;
      return true;
    }
  }
  // Padded lines: the asked depth when it fits in them.
  if (ImageDepthSupported(asked_depth) &&
      line_octets(info.m_pixelWidth, asked_depth) <= info.m_bytesPerLine) {
    // For example, 100 pixels of 24 bits need 300 octets; a line of 304 matches no depth exactly
    // but has room for them.
    geometry.bit_depth = asked_depth;
    return true;
  }
  error = "the scanner announces lines of " + std::to_string(info.m_bytesPerLine) + " octets for " +
          std::to_string(info.m_pixelWidth) + " pixels, which no depth that can be written fills";
  return false;
}

PageResult ReadPage(ScanSession& session, PageGeometry const& geometry, LineSink& sink,
                    bool progress, std::atomic<bool> const& stop) {
  PageResult result;
  uint64_t const expected = static_cast<uint64_t>(geometry.height) * geometry.bytes_per_line;
  uint32_t const bpl = geometry.bytes_per_line;
  std::vector<uint8_t> carry; // the start of a line whose end has not come yet
  carry.reserve(bpl);
  uint64_t received = 0;
  int shown = -1;
  auto end_progress = [&] {
    if (progress && shown >= 0) {
      std::fprintf(stderr, "\n");
      shown = -1;
    }
  };
  for (;;) {
    if (stop.load()) {
      end_progress();
      result.end = PageEnd::interrupted;
      return result;
    }
    PluginHost::ServiceAnswer a = session.Send(
        kKvXServiceReadBuffer, ScanSession::NumberDictionary("ScanByteSize", read_size));
    result.code = a.code;
    size_t n = 0;
    uint8_t const* data = nullptr;
    if (a.code == 0 || a.code == kKvXErrorEndOfPage) {
      data = ScanSession::Data(a.dictionary, "ScanScanBuffer", n);
    }
    // The subtraction cannot wrap, as received grows only by amounts that passed this test. An
    // answer that goes too far is dropped whole.
    bool overrun = n > expected - received;
    bool sink_ok = true;
    if (!overrun && n > 0) {
      received += n;
      // Complete the carried line, then whole lines straight from the answer, then keep the rest.
      if (!carry.empty()) {
        // With lines of 1000 octets, 300 carried and 65536 received, 700 complete the carried
        // line, 64 whole lines follow and 836 octets are carried on. The carry is thus shorter
        // than a line at the start of each read.
        size_t const take = bpl - carry.size() < n ? bpl - carry.size() : n;
        carry.insert(carry.end(), data, data + take);
        data += take;
        n -= take;
        if (carry.size() == bpl) {
          sink_ok = sink.Lines(carry.data(), 1, result.error);
          result.lines += 1;
          carry.clear();
        }
      }
      uint32_t const whole = static_cast<uint32_t>(n / bpl);
      if (sink_ok && whole > 0) {
        sink_ok = sink.Lines(data, whole, result.error);
        result.lines += whole;
      }
      carry.insert(carry.end(), data + static_cast<size_t>(whole) * bpl, data + n);
    }
    // The release waits until the last use of data, which was taken from this dictionary.
    if (a.dictionary != nullptr) {
      CFRelease(a.dictionary);
    }
    if (progress && !overrun) {
      int const percent = static_cast<int>(received * 100 / expected);
      if (percent != shown) {
        std::fprintf(stderr, "\rProgress: %3d%%", percent);
        shown = percent;
      }
    }
    if (overrun) {
      end_progress();
      result.end = PageEnd::overrun;
      return result;
    }
    if (!sink_ok) {
      end_progress();
      result.end = PageEnd::sink_failed;
      return result;
    }
    // Looked at only after the octets are handled, because the answer that ends the page may bring
    // its last lines. An unfinished line left in the carry is not counted, so such a page is
    // short.
    if (result.code == kKvXErrorEndOfPage) {
      end_progress();
      result.end = result.lines == geometry.height ? PageEnd::whole : PageEnd::short_page;
      return result;
    }
    if (result.code != 0) {
      end_progress();
      result.end = PageEnd::failed;
      return result;
    }
  }
}

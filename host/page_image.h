#pragma once

// A page's image file, written line by line as the page arrives.

#include "host/image_file.h"
#include "host/page_reader.h"

#include <cstdio>
#include <string>

class PageImage : public LineSink {
public:
  bool Start(std::FILE* out, ImageFormat format, PageGeometry const& geometry, std::string& error) {
    return m_writer.Start(out, format, geometry.width, geometry.height, geometry.bytes_per_line,
                          geometry.bit_depth, error);
  }
  bool Lines(uint8_t const* lines, uint32_t count, std::string& error) override {
    return m_writer.WriteLines(lines, count, error);
  }
  // After every line of the page; flushes.
  bool Finish(std::string& error) { return m_writer.Finish(error); }

private:
  ImageWriter m_writer;
};

#pragma once

// A page's image file, written line by line as the page arrives.

#include "host/image_file.h"
#include "host/page_reader.h"

#include <cstdio>
#include <string>

class PageImage : public LineSink {
public:
  bool Start(std::FILE* out, ImageFormat format, PageGeometry const& geometry, std::string& error);
  bool Lines(uint8_t const* lines, uint32_t count, std::string& error) override;
  // After every line of the page; flushes.
  bool Finish(std::string& error);

private:
  std::FILE* m_out = nullptr;
  ImageFormat m_format = ImageFormat::pnm;
  ScannedImage m_image;
};

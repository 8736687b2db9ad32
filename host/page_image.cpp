/*
 * Collects a page's lines in memory and hands the whole image to WriteImage in Finish, so a
 * failure to write shows there and never in Lines. Start must come first: it empties the buffer
 * and sets the line length that Lines counts by.
 */
#include "host/page_image.h"

bool PageImage::Start(std::FILE* out, ImageFormat format, PageGeometry const& geometry,
                      std::string& error) {
  if (!ImageDepthSupported(geometry.bit_depth)) {
    error = "pixels of " + std::to_string(geometry.bit_depth) + " bits cannot be written";
    return false;
  }
  m_out = out;
  m_format = format;
  m_image.width = geometry.width;
  m_image.height = geometry.height;
  m_image.bytes_per_line = geometry.bytes_per_line;
  m_image.bit_depth = geometry.bit_depth;
  m_image.data.clear();
  return true;
}

bool PageImage::Lines(uint8_t const* lines, uint32_t count, std::string&) {
  m_image.data.insert(m_image.data.end(), lines,
                      lines + static_cast<size_t>(count) * m_image.bytes_per_line);
  return true;
}

bool PageImage::Finish(std::string& error) {
  return WriteImage(m_image, m_format, m_out, error);
}

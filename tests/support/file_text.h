#pragma once

// What a file holds, and how often a text stands in another (as lines in a log do).

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

namespace vantrel_test {

// The whole file; empty when it cannot be read.
inline std::string read_file(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The places where `what` starts in `text`, overlapping ones too.
inline std::size_t count_of(std::string const& text, std::string const& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

} // namespace vantrel_test

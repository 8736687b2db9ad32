#pragma once

// The broker started by SOA::init with its references written to a folder of the test's own.
// The program name and the option are kept as long as the object lives: the broker may hold on
// to its arguments.

#include "vantrel_core/plax/soa/soa.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace vantrel_test {

class IorDirectoryInit {
public:
  // Makes the folder from `pattern` (a mkdtemp pattern) and starts the broker with
  // -DIOR_DIRECTORY pointing at it; the folder, empty when it could not be made (and the broker
  // was not started).
  std::string start(char const* pattern, char const* program) {
    std::string dir = pattern;
    if (mkdtemp(&dir[0]) == nullptr) {
      return std::string();
    }
    pd_program = program;
    pd_define = "-DIOR_DIRECTORY=" + dir;
    std::vector<char*> argv = {&pd_program[0], &pd_define[0], nullptr};
    int argc = 2;
    SOA::init(argc, argv.data());
    return dir;
  }

private:
  std::string pd_program;
  std::string pd_define;
};

} // namespace vantrel_test

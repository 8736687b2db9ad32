#pragma once

// The simulated scanner on a bus folder of the test's own, and the layer pointed at it.

#include "platform/IOKit/IOKit.h"
#include "tests/support/devsim_process.h"
#include "vantrel_core/transports/usbiop/mac/usb_io.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace usb_test {

inline std::string make_bus_folder() {
  char pattern[] = "/tmp/vantrel-usb-bus-XXXXXX";
  char* made = mkdtemp(pattern);
  return made != nullptr ? std::string(made) : std::string();
}

// Each process its own semaphore names and bus folder.
inline void isolate(std::string const& folder) {
  usb_io_testing::set_semaphore_suffix(("-" + std::to_string(getpid())).c_str());
  QKIOKitSetBusPath(folder.c_str());
}

// The simulated scanner on a bus folder of its own, which this process's layer is pointed at.
class UsbSim : public vantrel_test::DevsimUsbProcess {
public:
  explicit UsbSim(std::string const& scenario = "default", int lifetime_s = 60)
      : DevsimUsbProcess("/tmp/vantrel-usb-bus-XXXXXX", scenario, lifetime_s) {
    isolate(folder());
  }
};

inline unsigned char* serial() {
  static unsigned char text[] = "ABC123";
  return text;
}

} // namespace usb_test

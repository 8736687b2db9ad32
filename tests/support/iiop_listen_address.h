#pragma once

#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include <unistd.h>

#include <cstdint>
#include <string>

namespace vantrel_test {

// Makes the IIOP server of this process listen on a loopback address of its own, 127.250.x.y
// from the process id, on a port the system picks: never on every address or on port 9500, so
// copies of the suite and the simulated scanners beside them never meet. The dotted address.
inline std::string listen_on_own_loopback() {
  auto const pid = static_cast<std::uint32_t>(getpid());
  std::uint32_t const address = (127u << 24) | (250u << 16) | (pid & 0xFFFFu);
  IIOP_Transport::testing::set_listen_address(address, 0);
  return "127.250." + std::to_string((address >> 8) & 0xFFu) + "." +
         std::to_string(address & 0xFFu);
}

} // namespace vantrel_test

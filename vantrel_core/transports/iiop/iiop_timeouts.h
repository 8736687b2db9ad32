#pragma once

#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <cstdint>

// The deadlines of the TCP transport. Every blocking receive, send, connect and reply wait has
// one; tests shorten them through the setters below.
namespace IIOP_Transport {

// Longest wait for the next octets of a message, for room to send, and for a call's reply when
// the call gives no time-out of its own: 120 s.
Vantrel::ULong receive_timeout_ms();
// Longest whole bootstrap exchange (connect, request, answer): 120 s.
Vantrel::ULong bootstrap_timeout_ms();
// How long a server's wait for its sockets lasts before it looks at its running flag: 1 s.
Vantrel::ULong server_poll_ms();

namespace testing {
void set_receive_timeout_ms(Vantrel::ULong ms);
void set_bootstrap_timeout_ms(Vantrel::ULong ms);
// The address (host byte order) and port the server listens on in place of every address and
// the endpoint id's port, so that test processes never meet on a shared address; address 0
// restores the product's choice.
void set_listen_address(std::uint32_t address, Vantrel::UShort port);
} // namespace testing

// The listening address the tests chose (host byte order), 0 when none; and its port.
std::uint32_t test_listen_address();
Vantrel::UShort test_listen_port();

// Waits until the descriptor is ready for `events` (POLLIN, POLLOUT) or the monotonic deadline
// (MSD_monotonic_ms) passes. True when ready, or when the peer hung up or failed, so that the
// following call reports it.
bool wait_socket(int descriptor, short events, std::uint64_t deadline_ms);

// Connects the socket to the IPv4 address (host byte order) and port, waiting no later than the
// deadline; the socket is blocking again afterwards. True when connected.
bool connect_socket(int descriptor, std::uint32_t address, Vantrel::UShort port,
                    std::uint64_t deadline_ms);

} // namespace IIOP_Transport

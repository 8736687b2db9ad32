#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

// A socket of the C layer, created by qkNetSocket or qkNetAccept and freed by qkNetClose.
struct win32_resource_t {
  std::int32_t socket;
  std::uint32_t state;    // 1 once created
  std::uint32_t reserved; // 0
  std::uint8_t flag;      // 0
};

// The wrappers return a status word (qk_status.h). Pointer arguments are checked in the order
// of the signature: 0x90110008 for a socket record, 0x90130008 for an address, 0x900c0008 for a
// length, 0x90050008 for a buffer. Addresses are rebuilt from the caller's family, port and
// address fields; the caller's length goes to the system unchanged.
extern "C" {

std::uint32_t qkNetSocket(win32_resource_t** rec, int domain, int type, int protocol);

// The address word is used as given: the caller supplies it in network order.
std::uint32_t qkNetBind(win32_resource_t* rec, const sockaddr_in* addr, socklen_t len);

// The address word is taken in host order and converted; the port is used as given. Gives the
// socket a 30-second receive time-out.
std::uint32_t qkNetConnect(win32_resource_t* rec, const sockaddr_in* addr, socklen_t len);

std::uint32_t qkNetListen(win32_resource_t* rec, int backlog);

// Accepts a connection into a new record *rec, which the caller owns, and returns the peer's
// family, port and address in *addr.
std::uint32_t qkNetAccept(win32_resource_t* listener, win32_resource_t** rec, sockaddr_in* addr,
                          socklen_t* len);

std::uint32_t qkNetGetSockName(win32_resource_t* rec, sockaddr_in* addr, socklen_t* len);
std::uint32_t qkNetGetPeerName(win32_resource_t* rec, sockaddr_in* addr, socklen_t* len);

// Byte count moved, or a negative failure code (0x80000001 for recv, 0x80000004 for send, or a
// missing-argument code). A receive waits at most 120 seconds and returns 0 when the peer has
// closed. A send to a closed peer fails instead of raising SIGPIPE. At most 0x7FFFFFFF bytes
// move per call, so that a count is never taken for a failure.
std::int32_t qkNetRecv(win32_resource_t* rec, void* buf, std::size_t len, int flags);
std::int32_t qkNetSend(win32_resource_t* rec, const void* buf, std::size_t len, int flags);

// Closes the descriptor, frees the record and nulls *rec, even when close fails (0x80000001).
std::uint32_t qkNetClose(win32_resource_t** rec);

// Dotted text of an address in network order, in the C library's shared static buffer.
const char* qkInet_ntoa(std::uint32_t address);
}

/*
 * Wraps the system's socket calls so that callers hold a heap record instead of a bare descriptor
 * and get status words instead of errno. A record starts in qkNetSocket or qkNetAccept, passes
 * through the other calls, and ends in qkNetClose, which must run once per record. Addresses cross
 * the boundary through a zeroed local buffer: rebuilt_address fills it on the way in, copy_back
 * reads it on the way out. The receive time-out lives in the kernel's socket, so the last call
 * that set it decides how long a read waits.
 */
#include "oslayer/qk_net.h"

#include "oslayer/msd_alloc.h"
#include "oslayer/qk_status.h"

#include <arpa/inet.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace {

// Stays in force only until the first qkNetRecv on the socket, which replaces it with
// kReceiveSeconds.
constexpr time_t kConnectReceiveSeconds = 30;
constexpr time_t kReceiveSeconds = 120;

// The record comes from MSD_new, so it must go back through MSD_delete; null means that no memory
// was available.
win32_resource_t* new_record(int descriptor) {
  auto* rec = static_cast<win32_resource_t*>(MSD_new(sizeof(win32_resource_t)));
  if (rec != nullptr) {
    std::memset(rec, 0, sizeof *rec);
    rec->socket = descriptor;
    rec->state = 1;
  }
  return rec;
}

// The system may read or write as many bytes as the caller's length says, so the address lives
// in storage large enough for any address the kernel accepts.
sockaddr_storage rebuilt_address(const sockaddr_in* addr, std::uint32_t word) {
  sockaddr_storage storage;
  std::memset(&storage, 0, sizeof storage);
  auto* in = reinterpret_cast<sockaddr_in*>(&storage);
  in->sin_family = addr->sin_family;
  in->sin_port = addr->sin_port;
  in->sin_addr.s_addr = word;
  return storage;
}

// Writes only these three fields, so the padding of the caller's structure keeps its old bytes.
void copy_back(const sockaddr_storage& storage, sockaddr_in* addr) {
  const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
  addr->sin_family = in->sin_family;
  addr->sin_port = in->sin_port;
  addr->sin_addr.s_addr = in->sin_addr.s_addr;
}

void set_receive_timeout(int descriptor, time_t seconds) {
  timeval timeout{};
  timeout.tv_sec = seconds;
  setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// A request for 0x80000000 bytes is cut to 0x7FFFFFFF, so callers with more to move must loop on
// the returned count.
std::size_t bounded_count(std::size_t len) {
  return len < static_cast<std::size_t>(INT32_MAX) ? len : static_cast<std::size_t>(INT32_MAX);
}

// Keeps the bit pattern: 0x80000001 becomes -2147483647, which callers can tell from a count by
// its sign.
std::int32_t as_count(std::uint32_t status) {
  return static_cast<std::int32_t>(status);
}

} // namespace

std::uint32_t qkNetSocket(win32_resource_t** rec, int domain, int type, int protocol) {
  if (rec == nullptr) {
    return QK_STATUS_NO_SOCKET;
  }
  *rec = new_record(-1);
  if (*rec == nullptr) {
    return QK_STATUS_RESOURCE_FAILURE;
  }
  // The record is allocated first, so running out of memory leaves no open descriptor behind.
  int descriptor = socket(domain, type, protocol);
  if (descriptor < 0) {
    MSD_delete(*rec);
    *rec = nullptr;
    return QK_STATUS_RESOURCE_FAILURE;
  }
  (*rec)->socket = descriptor;
  return QK_STATUS_SUCCESS;
}

std::uint32_t qkNetBind(win32_resource_t* rec, const sockaddr_in* addr, socklen_t len) {
  if (rec == nullptr) {
    return QK_STATUS_NO_SOCKET;
  }
  if (addr == nullptr) {
    return QK_STATUS_NO_ADDRESS;
  }
  sockaddr_storage address = rebuilt_address(addr, addr->sin_addr.s_addr);
  if (bind(rec->socket, reinterpret_cast<const sockaddr*>(&address), len) != 0) {
    return QK_STATUS_RESOURCE_FAILURE;
  }
  return QK_STATUS_SUCCESS;
}

std::uint32_t qkNetConnect(win32_resource_t* rec, const sockaddr_in* addr, socklen_t len) {
  if (rec == nullptr) {
    return QK_STATUS_NO_SOCKET;
  }
  if (addr == nullptr) {
    return QK_STATUS_NO_ADDRESS;
  }
  // Unlike qkNetBind, this swaps the word: 0x7F000001 is stored as the bytes 7F 00 00 01, that is
  // 127.0.0.1. Passing a word already in network order would reverse the address on a
  // little-endian machine.
  sockaddr_storage address = rebuilt_address(addr, htonl(addr->sin_addr.s_addr));
  set_receive_timeout(rec->socket, kConnectReceiveSeconds);
  if (connect(rec->socket, reinterpret_cast<const sockaddr*>(&address), len) != 0) {
    return QK_STATUS_RESOURCE_FAILURE;
  }
  return QK_STATUS_SUCCESS;
}

std::uint32_t qkNetListen(win32_resource_t* rec, int backlog) {
  if (rec == nullptr) {
    return QK_STATUS_NO_SOCKET;
  }
  return listen(rec->socket, backlog) == 0 ? QK_STATUS_SUCCESS : QK_STATUS_RESOURCE_FAILURE;
}

std::uint32_t qkNetAccept(win32_resource_t* listener, win32_resource_t** rec, sockaddr_in* addr,
                          socklen_t* len) {
  if (listener == nullptr || rec == nullptr) {
    return QK_STATUS_NO_SOCKET;
  }
  if (addr == nullptr) {
    return QK_STATUS_NO_ADDRESS;
  }
  if (len == nullptr) {
    return QK_STATUS_NO_LENGTH;
  }
  *rec = new_record(-1);
  // Allocating before accept means that a shortage of memory leaves the connection in the queue
  // rather than accepted with no owner.
  if (*rec == nullptr) {
    return QK_STATUS_RESOURCE_FAILURE;
  }
  sockaddr_storage peer;
  std::memset(&peer, 0, sizeof peer);
  // *len is both input and output: the room the caller allows, then the size of the peer's
  // address.
  int descriptor = accept(listener->socket, reinterpret_cast<sockaddr*>(&peer), len);
  if (descriptor < 0) {
    MSD_delete(*rec);
    *rec = nullptr;
    return QK_STATUS_RESOURCE_FAILURE;
  }
  (*rec)->socket = descriptor;
  copy_back(peer, addr);
  return QK_STATUS_SUCCESS;
}

std::uint32_t qkNetGetSockName(win32_resource_t* rec, sockaddr_in* addr, socklen_t* len) {
  if (rec == nullptr) {
    return QK_STATUS_NO_SOCKET;
  }
  if (addr == nullptr) {
    return QK_STATUS_NO_ADDRESS;
  }
  if (len == nullptr) {
    return QK_STATUS_NO_LENGTH;
  }
  sockaddr_storage name;
  std::memset(&name, 0, sizeof name);
  if (getsockname(rec->socket, reinterpret_cast<sockaddr*>(&name), len) != 0) {
    return QK_STATUS_IO_FAILURE;
  }
  copy_back(name, addr);
  return QK_STATUS_SUCCESS;
}

std::uint32_t qkNetGetPeerName(win32_resource_t* rec, sockaddr_in* addr, socklen_t* len) {
  if (rec == nullptr) {
    return QK_STATUS_NO_SOCKET;
  }
  if (addr == nullptr) {
    return QK_STATUS_NO_ADDRESS;
  }
  if (len == nullptr) {
    return QK_STATUS_NO_LENGTH;
  }
  sockaddr_storage name;
  std::memset(&name, 0, sizeof name);
  // An unconnected socket fails here, and with a different code from the one qkNetGetSockName
  // gives.
  if (getpeername(rec->socket, reinterpret_cast<sockaddr*>(&name), len) != 0) {
    return QK_STATUS_FAILURE;
  }
  copy_back(name, addr);
  return QK_STATUS_SUCCESS;
}

std::int32_t qkNetRecv(win32_resource_t* rec, void* buf, std::size_t len, int flags) {
  if (rec == nullptr) {
    return as_count(QK_STATUS_NO_SOCKET);
  }
  if (buf == nullptr) {
    return as_count(QK_STATUS_NO_BUFFER);
  }
  // Repeated on each call because the socket may still carry the shorter limit from qkNetConnect.
  // When the time runs out, recv fails and the caller sees the same code as for other receive
  // errors.
  set_receive_timeout(rec->socket, kReceiveSeconds);
  ssize_t received = recv(rec->socket, buf, bounded_count(len), flags);
  if (received < 0) {
    return as_count(QK_STATUS_IO_FAILURE);
  }
  return static_cast<std::int32_t>(received);
}

std::int32_t qkNetSend(win32_resource_t* rec, const void* buf, std::size_t len, int flags) {
  if (rec == nullptr) {
    return as_count(QK_STATUS_NO_SOCKET);
  }
  if (buf == nullptr) {
    return as_count(QK_STATUS_NO_BUFFER);
  }
  // The caller's flags are kept and MSG_NOSIGNAL is added. The count may be smaller than len, so
  // the caller must send the rest itself.
  ssize_t sent = send(rec->socket, buf, bounded_count(len), flags | MSG_NOSIGNAL);
  if (sent < 0) {
    return as_count(QK_STATUS_RESOURCE_FAILURE);
  }
  return static_cast<std::int32_t>(sent);
}

std::uint32_t qkNetClose(win32_resource_t** rec) {
  if (rec == nullptr || *rec == nullptr) {
    return QK_STATUS_NO_SOCKET;
  }
  // The result is saved first because the record that holds the descriptor is freed next, whatever
  // close reported.
  int closed = close((*rec)->socket);
  MSD_delete(*rec);
  *rec = nullptr;
  return closed == 0 ? QK_STATUS_SUCCESS : QK_STATUS_IO_FAILURE;
}

// A second call overwrites the text of the first, so copy it before converting another address.
const char* qkInet_ntoa(std::uint32_t address) {
  in_addr in{};
  in.s_addr = address;
  return inet_ntoa(in);
}

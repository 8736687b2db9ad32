#include "vantrel_core/transports/iiop/iiop_stream.h"

#include "oslayer/msd_condvar.h"
#include "oslayer/msd_socket.h"
#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/vantrel/wire_bounds.h"
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

using Vantrel::Octet;
using Vantrel::ULong;
using Vantrel::UShort;

namespace IIOP_Transport {

namespace {
// A run at least this long goes straight from the socket into its destination.
constexpr ULong direct_run = receive_buffer_size / 2;

std::uint64_t earlier(std::uint64_t a, std::uint64_t b) {
  if (a == 0) {
    return b;
  }
  return a < b ? a : b;
}

int chunk(ULong count) {
  return count > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(count);
}

// How far the socket's receive time-out may lie from what is left before the deadline before it
// is given anew.
constexpr std::uint64_t wait_slack_ms = 20;

// Gives the socket a receive time-out of what is left before the deadline, unless the one it
// has is within the slack of that already (as it is for one message after another).
void bound_receive(int descriptor, ReceiveBuffer& record, std::uint64_t left_ms) {
  std::uint64_t const set = record.wait_ms;
  if (set != 0 && set <= left_ms + wait_slack_ms && left_ms <= set + wait_slack_ms) {
    return;
  }
  ULong const ms = left_ms > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<ULong>(left_ms);
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(ms / 1000u);
  timeout.tv_usec = static_cast<suseconds_t>((ms % 1000u) * 1000u);
  record.wait_ms =
      setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0 ? ms : 0;
}

// One receive, waiting at most until the deadline; the count, 0 for a closed, broken or
// silent connection. The receive itself waits, bounded by the socket's receive time-out, so
// that octets which arrive are taken by one call; a socket that does not wait in the receive
// (non-blocking, or without a time-out given) is waited for with poll.
ULong receive_once(int descriptor, char* into, ULong most, std::uint64_t deadline_ms,
                   ReceiveBuffer& record) {
  for (;;) {
    std::uint64_t const now = MSD_monotonic_ms();
    if (now >= deadline_ms) {
      return 0;
    }
    bound_receive(descriptor, record, deadline_ms - now);
    int const got = MSD_recv(descriptor, into, chunk(most), record.wait_ms != 0 ? 0 : MSG_DONTWAIT);
    if (got > 0) {
      return static_cast<ULong>(got);
    }
    if (got == 0) {
      return 0;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return 0;
    }
    if (!wait_socket(descriptor, POLLIN, deadline_ms)) {
      return 0;
    }
  }
}
} // namespace

// ---- connection buffer ----

ReceiveBuffer::ReceiveBuffer()
    : data(static_cast<Octet*>(MSD_array_new(receive_buffer_size))), start(0), end(0), wait_ms(0) {}

ReceiveBuffer::~ReceiveBuffer() {
  MSD_array_delete(data);
}

Arrival receive_next(win32_resource_t* socket, ReceiveBuffer& kept, ULong wait_ms) {
  if (socket == nullptr || kept.data == nullptr) {
    return Arrival::ended;
  }
  int const descriptor = socket->socket;
  bound_receive(descriptor, kept, wait_ms);
  kept.start = 0;
  kept.end = 0;
  for (;;) {
    int const got =
        MSD_recv(descriptor, reinterpret_cast<char*>(kept.data),
                 static_cast<int>(receive_buffer_size), kept.wait_ms != 0 ? 0 : MSG_DONTWAIT);
    if (got > 0) {
      kept.end = static_cast<ULong>(got);
      return Arrival::octets;
    }
    if (got == 0) {
      return Arrival::ended;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return Arrival::ended;
    }
    if (kept.wait_ms == 0) {
      // The socket took no time-out: the wait is a poll, and the receive comes next time round.
      wait_socket(descriptor, POLLIN, MSD_monotonic_ms() + wait_ms);
    }
    return Arrival::silent;
  }
}

// ---- in-stream ----

InStream::InStream(win32_resource_t* socket)
    : GIOP::InStream(0, nullptr, receive_buffer_size), pd_socket(socket), pd_kept(nullptr),
      pd_own(new ReceiveBuffer), pd_filled(0), pd_broken(false), pd_deadline(0) {
  if (pd_own != nullptr) {
    pd_buffer = pd_own->data;
  }
}

InStream::InStream(win32_resource_t* socket, ReceiveBuffer& kept)
    : GIOP::InStream(0, nullptr, receive_buffer_size), pd_socket(socket), pd_kept(&kept),
      pd_own(nullptr), pd_filled(kept.end), pd_broken(false), pd_deadline(0) {
  pd_buffer = kept.data;
  pd_position = kept.start;
  pd_length = kept.end;
}

InStream::~InStream() {
  if (pd_kept != nullptr) {
    pd_kept->start = pd_position;
    pd_kept->end = pd_filled;
  }
  delete pd_own;
}

void InStream::clip_to_limit() {
  pd_length = pd_filled;
  if (pd_has_limit) {
    ULong const left = pd_limit - pd_offset;
    if (pd_filled - pd_position > left) {
      pd_length = pd_position + left;
    }
  }
}

std::uint64_t InStream::wait_deadline() const {
  return earlier(pd_deadline, MSD_monotonic_ms() + receive_timeout_ms());
}

ULong InStream::shift_buffer() {
  ULong const unread = pd_filled - pd_position;
  if (pd_position > 0 && unread > 0) {
    std::memmove(pd_buffer, pd_buffer + pd_position, unread);
  }
  pd_length -= pd_position;
  pd_filled = unread;
  pd_position = 0;
  return pd_length;
}

ULong InStream::safe_read(char* into, ULong most, ULong least) {
  if (pd_socket == nullptr || pd_broken || (pd_kept == nullptr && pd_own == nullptr)) {
    return 0;
  }
  std::uint64_t const deadline = wait_deadline();
  ULong got = 0;
  do {
    ULong const part = receive_once(pd_socket->socket, into + got, most - got, deadline, record());
    if (part == 0) {
      pd_broken = true;
      break;
    }
    got += part;
  } while (got < least && got < most);
  return got;
}

_Vantrel_Boolean InStream::read_buffer(UShort need) {
  if (pd_buffer == nullptr) {
    return 0;
  }
  ULong cap = receive_buffer_size;
  if (pd_has_limit) {
    ULong const left = pd_limit - pd_offset;
    if (left < need) {
      // The message would be over-read; the socket is not touched.
      return 0;
    }
    if (left < cap) {
      cap = left;
    }
  }
  ULong const unread = shift_buffer();
  ULong const want = need < cap ? need : cap;
  if (unread < want && pd_filled < cap) {
    // With a limit nothing lies behind the visible octets here: they are all of the message.
    ULong const most = (pd_has_limit ? cap : receive_buffer_size) - pd_filled;
    ULong const got =
        safe_read(reinterpret_cast<char*>(pd_buffer + pd_filled), most, want - unread);
    pd_filled += got;
    clip_to_limit();
  }
  return pd_length - pd_position >= want;
}

_Vantrel_Boolean InStream::demarshal_octets(Octet* octets, ULong count) {
  return demarshal_run(octets, count, direct_run);
}

ULong InStream::receive_run(char* into, ULong count) {
  pd_filled = 0;
  return safe_read(into, count, count);
}

_Vantrel_Boolean InStream::skip_arrived() {
  if (!pd_has_limit) {
    return 1;
  }
  for (;;) {
    ULong const left = pd_limit - pd_offset;
    ULong const buffered = pd_length - pd_position;
    ULong const step = buffered < left ? buffered : left;
    pd_position += step;
    pd_offset += step;
    if (pd_limit == pd_offset) {
      return 1;
    }
    if (pd_socket == nullptr || pd_buffer == nullptr || pd_broken) {
      return 0;
    }
    // Everything received lies within the message here: the buffer starts afresh.
    pd_position = 0;
    pd_length = 0;
    pd_filled = 0;
    ULong const room = left - step < receive_buffer_size ? left - step : receive_buffer_size;
    int const got =
        MSD_recv(pd_socket->socket, reinterpret_cast<char*>(pd_buffer), chunk(room), MSG_DONTWAIT);
    if (got <= 0) {
      return 0;
    }
    pd_filled = static_cast<ULong>(got);
    clip_to_limit();
  }
}

_Vantrel_Boolean InStream::resync() {
  static Octet const header_start[6] = {'G', 'I', 'O', 'P', 1, 0};
  pd_has_limit = false;
  clip_to_limit();
  for (;;) {
    ULong const visible = pd_length - pd_position;
    for (ULong i = 0; i + sizeof header_start <= visible; ++i) {
      if (std::memcmp(pd_buffer + pd_position + i, header_start, sizeof header_start) == 0) {
        pd_position += i;
        pd_offset += i;
        return 1;
      }
    }
    // Keep a tail that may be the start of a header cut by the receive.
    ULong const keep = visible < sizeof header_start ? visible : sizeof header_start - 1;
    pd_offset += visible - keep;
    pd_position += visible - keep;
    if (!read_buffer(static_cast<UShort>(keep + 1))) {
      return 0;
    }
  }
}

_Vantrel_Boolean InStream::demarshal_string(char* chars, ULong count) {
  return demarshal_octets(reinterpret_cast<Octet*>(chars), count);
}

// ---- out-stream ----

namespace {
Octet* new_out_buffer() {
  auto* out_buffer = static_cast<Octet*>(MSD_array_new(stream_buffer_size));
  VANTREL_ASSERT(out_buffer);
  return out_buffer;
}
} // namespace

OutStream::OutStream(win32_resource_t* socket)
    : CDR::OutStream(stream_buffer_size, new_out_buffer()), pd_socket(socket), pd_deadline(0),
      pd_owns_buffer(true) {}

OutStream::OutStream(win32_resource_t* socket, Octet* kept)
    : CDR::OutStream(stream_buffer_size, kept != nullptr ? kept : new_out_buffer()),
      pd_socket(socket), pd_deadline(0), pd_owns_buffer(kept == nullptr) {}

OutStream::~OutStream() {
  if (pd_owns_buffer) {
    MSD_array_delete(pd_buffer);
  }
}

_Vantrel_Boolean OutStream::write_buffer() {
  if (!send_all(pd_socket, pd_buffer, pd_position, pd_deadline)) {
    return 0;
  }
  pd_position = 0;
  return 1;
}

bool send_all(win32_resource_t* socket, Octet const* octets, ULong count,
              std::uint64_t deadline_ms) {
  if (socket == nullptr) {
    return false;
  }
  ULong sent = 0;
  while (sent < count) {
    int const part = MSD_send(socket->socket, reinterpret_cast<char const*>(octets + sent),
                              chunk(count - sent), MSG_DONTWAIT);
    if (part > 0) {
      sent += static_cast<ULong>(part);
      continue;
    }
    if (part < 0 && errno == EINTR) {
      continue;
    }
    if (part < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return false;
    }
    if (!wait_socket(socket->socket, POLLOUT,
                     earlier(deadline_ms, MSD_monotonic_ms() + receive_timeout_ms()))) {
      return false;
    }
  }
  return true;
}

} // namespace IIOP_Transport

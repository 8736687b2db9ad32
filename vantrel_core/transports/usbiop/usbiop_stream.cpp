/*
 * Carries message octets between the CDR streams and a USB socket. An in-stream refills one fixed
 * buffer, borrowed from the listening point's StreamBuffer when that is free and its own
 * otherwise. pd_position and pd_length bound the unread octets in the buffer, while pd_offset and
 * pd_limit measure progress through the message. An out-stream fills a buffer obtained from the
 * device access and asks for another after each complete write.
 */
#include "vantrel_core/transports/usbiop/usbiop_stream.h"

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/wire_bounds.h"
#include "vantrel_core/transports/usbiop/mac/usb_wrapper.h"

#include <cstring>

using Vantrel::Long;
using Vantrel::Octet;
using Vantrel::ULong;
using Vantrel::UShort;

namespace UsbIOP_Transport {

namespace {
// The device access receives a read of this many octets or more straight into the caller's
// buffer: a run this long costs no copy through the stream's buffer.
constexpr ULong direct_run = 1024;
} // namespace

// ---- kept buffer ----

StreamBuffer::~StreamBuffer() {
  MSD_array_delete(pd_octets);
}

Octet* StreamBuffer::take() {
  bool expected = false;
  // The exchange lets one borrower in at a time; a second gets null and InStream allocates its own
  // buffer. The octets are allocated on the first loan and kept for later ones.
  if (!pd_lent.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
    return nullptr;
  }
  if (pd_octets == nullptr) {
    pd_octets = static_cast<Octet*>(MSD_array_new(in_buffer_size));
    if (pd_octets == nullptr) {
      // Undoes the loan, so that a later take() can try the allocation again.
      pd_lent.store(false, std::memory_order_release);
    }
  }
  return pd_octets;
}

void StreamBuffer::give_back() {
  // Pairs with the acquire in take(): the next borrower sees this one's writes as finished.
  pd_lent.store(false, std::memory_order_release);
}

// ---- in-stream ----

InStream::InStream(Long socket, StreamBuffer* kept)
    : GIOP::InStream(0, nullptr, in_buffer_size), pd_socket(socket), pd_kept(nullptr) {
  pd_buffer = kept != nullptr ? kept->take() : nullptr;
  if (pd_buffer != nullptr) {
    // Set only when the loan succeeded, because the destructor uses it to choose between giving
    // the buffer back and freeing it.
    pd_kept = kept;
  } else {
    pd_buffer = static_cast<Octet*>(MSD_array_new(in_buffer_size));
  }
  pd_length = 0;
  set_byte_order(0);
}

InStream::~InStream() {
  // What is left unread goes with the stream, as it would with a buffer of its own.
  if (pd_kept != nullptr) {
    pd_kept->give_back();
  } else {
    MSD_array_delete(pd_buffer);
  }
}

// With length 10 and position 7, the 3 unread octets move to the front, leaving length 3 and
// position 0. pd_offset stays, since nothing was consumed.
ULong InStream::shift_buffer() {
  ULong const unread = pd_length - pd_position;
  if (pd_position > 0 && unread > 0) {
    std::memmove(pd_buffer, pd_buffer + pd_position, unread);
  }
  pd_length = unread;
  pd_position = 0;
  return unread;
}

// Asks for up to max but settles for min. With max 100 and min 8, a first read of 5 is followed by
// one asking for 95. A failed read ends the loop, so the result can be below min.
ULong InStream::safe_read(char* buffer, ULong max, ULong min) {
  ULong got = 0;
  if (!MSD_usb_read(pd_socket, reinterpret_cast<Octet*>(buffer), max, &got)) {
    return 0;
  }
  while (got != max && got < min) {
    ULong more = 0;
    if (!MSD_usb_read(pd_socket, reinterpret_cast<Octet*>(buffer) + got, max - got, &more)) {
      break;
    }
    got += more;
  }
  return got;
}

_Vantrel_Boolean InStream::read_buffer(UShort wanted) {
  if (pd_buffer == nullptr) {
    return 0;
  }
  ULong size = wanted;
  if (pd_has_limit) {
    ULong const allowance = pd_limit - pd_offset;
    if (allowance < wanted) {
      return 0;
    }
    // Under a limit it reads ahead as far as the message allows; without one it asks only for what
    // is wanted. With 1 octet unread, 4 wanted and 50 allowed, it needs 3 more and accepts up to
    // 49.
    size = allowance;
  }
  // Every socket read stays within the buffer: a longer run is taken in parts.
  if (size > in_buffer_size) {
    size = in_buffer_size;
  }
  ULong const unread = shift_buffer();
  ULong const target = wanted < size ? wanted : size;
  if (unread >= target) {
    return 1;
  }
  ULong const needed = target - unread;
  ULong const got = safe_read(reinterpret_cast<char*>(pd_buffer + unread), size - unread, needed);
  pd_length += got;
  return got >= needed;
}

_Vantrel_Boolean InStream::demarshal_octets(Octet* octets, ULong count) {
  return demarshal_run(octets, count, direct_run);
}

// The device access never delivers more than it is asked for, so no octet past the run leaves
// the pipe.
ULong InStream::receive_run(char* into, ULong count) {
  return safe_read(into, count, count);
}

_Vantrel_Boolean InStream::demarshal_string(char* chars, ULong count) {
  return demarshal_octets(reinterpret_cast<Octet*>(chars), count);
}

// Drops only octets already in the buffer, without reading the socket. With limit 100, offset 60
// and 25 buffered, the offset becomes 85 and the result is 0; with 50 buffered, 40 go and the
// result is 1.
_Vantrel_Boolean InStream::skip_arrived() {
  if (!pd_has_limit) {
    return 1;
  }
  ULong const left = pd_limit - pd_offset;
  ULong const buffered = pd_length - pd_position;
  ULong const step = buffered < left ? buffered : left;
  pd_position += step;
  pd_offset += step;
  return pd_offset == pd_limit;
}

Octet const InStream::magic[InStream::magic_size] = {'G', 'I', 'O', 'P', 1, 0};

_Vantrel_Boolean InStream::resync() {
  // The old limit belongs to the message being abandoned and would stop the search.
  pd_has_limit = false;
  Octet window[magic_size] = {};
  ULong seen = 0;
  for (;;) {
    Octet next = 0;
    if (!demarshal(next)) {
      return 0;
    }
    // Sliding by one octet keeps overlapping starts: in G, G, I, O, P, 1, 0 the match comes at the
    // last octet. The stream is then past the magic and version, which must not be read again.
    std::memmove(window, window + 1, magic_size - 1);
    window[magic_size - 1] = next;
    if (++seen >= magic_size && std::memcmp(window, magic, magic_size) == 0) {
      return 1;
    }
  }
}

void InStream::preload(Octet const* octets, ULong count) {
  // Once the buffer has been filled, or when the octets do not fit, the call does nothing and
  // reports nothing.
  if (pd_buffer == nullptr || pd_length != 0 || count > in_buffer_size) {
    return;
  }
  std::memcpy(pd_buffer, octets, count);
  pd_length = count;
  pd_position = 0;
}

// ---- out-stream ----

namespace {
Octet* socket_buffer(Long socket, ULong& size) {
  Octet* buffer = nullptr;
  size = 0;
  MSD_usb_get_output_buffer(socket, &buffer, &size);
  if (buffer == nullptr) {
    size = 0;
  }
  return buffer;
}
} // namespace

OutStream::OutStream(Long socket) : CDR::OutStream(0, nullptr), pd_socket(socket) {
  ULong size = 0;
  pd_buffer = socket_buffer(socket, size);
  pd_size = size;
}

OutStream::~OutStream() {
  if (pd_buffer != nullptr) {
    ULong done = 0;
    // The count is 0, so marshalled octets that were not flushed are not sent by this write.
    MSD_usb_write(pd_socket, pd_buffer, 0, &done);
    pd_buffer = nullptr;
    pd_size = 0;
  }
}

_Vantrel_Boolean OutStream::write_buffer() {
  if (pd_buffer == nullptr || pd_size == 0) {
    return 0;
  }
  ULong done = 0;
  while (done < pd_position) {
    ULong written = 0;
    // A write may take only part: of 100 octets, 64 go and the next starts at 64 for 36. Zero
    // written counts as failure, or the loop might not end.
    if (!MSD_usb_write(pd_socket, pd_buffer + done, pd_position - done, &written) || written == 0) {
      return 0;
    }
    done += written;
  }
  pd_position = 0;
  ULong size = 0;
  pd_buffer = socket_buffer(pd_socket, size);
  pd_size = size;
  // Returns 0 even after all octets went out if no next buffer could be had.
  return pd_buffer != nullptr;
}

} // namespace UsbIOP_Transport

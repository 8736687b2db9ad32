/*
 * Keeps a reader inside its GIOP message. read_message_start reads the header, then the size in
 * the byte order the header names, and sets the limit. Bulk reads, remaining and skip_to_limit
 * measure against that limit through pd_offset, which has to advance by the octets taken.
 */
#include "vantrel_core/transports/giop/giop_stream.h"

#include "vantrel_core/plax/vantrel/wire_bounds.h"

#include <cstring>

namespace GIOP {

using Vantrel::ULong;

void InStream::max_length(ULong size) {
  // The limit counts from the current offset: offset 12 and size 100 give 112.
  pd_limit = pd_offset + size;
  pd_has_limit = true;
  limit_changed();
}

_Vantrel_Boolean InStream::demarshal_run(Vantrel::Octet* octets, ULong count, ULong direct_run) {
  if (pd_has_limit && count > pd_limit - pd_offset) {
    return 0;
  }
  ULong const buffered = pd_length - pd_position;
  ULong const first = count < buffered ? count : buffered;
  if (first > 0) {
    std::memcpy(octets, pd_buffer + pd_position, first);
    pd_position += first;
    pd_offset += first;
    octets += first;
    count -= first;
  }
  // With 200 octets buffered, a run of 1000 and a direct_run of 512, 200 are copied and the other
  // 800 are received straight into the destination.
  if (count >= direct_run) {
    // Everything visible was taken, and with a limit nothing hides behind the visible octets
    // since the run fits the message: no octet is passed over.
    pd_position = 0;
    pd_length = 0;
    ULong const got = receive_run(reinterpret_cast<char*>(octets), count);
    pd_offset += got;
    return got == count;
  }
  return count == 0 || CDR::InStream::demarshal_octets(octets, count);
}

ULong InStream::remaining() const {
  if (!pd_has_limit) {
    return Vantrel::WireBounds::unknown_remaining;
  }
  return pd_limit - pd_offset;
}

_Vantrel_Boolean InStream::skip_to_limit() {
  if (!pd_has_limit) {
    return 1;
  }
  while (pd_offset != pd_limit) {
    ULong left = pd_limit - pd_offset;
    if (pd_position == pd_length &&
        !read_buffer(static_cast<Vantrel::UShort>(left < pd_read_ahead ? left : pd_read_ahead))) {
      return 0;
    }
    ULong const step = pd_length - pd_position;
    left = pd_limit - pd_offset;
    // The buffer can hold more than is left: with 30 octets buffered and 10 left only 10 are
    // taken, so the offset lands exactly on the limit.
    pd_position += step < left ? step : left;
    pd_offset += step < left ? step : left;
  }
  return 1;
}

_Vantrel_Boolean read_message_start(InStream& in, IIOP::MessageHeader& header, bool& sized) {
  sized = false;
  ULong size = 0;
  if (!header.demarshal(in)) {
    return 0;
  }
  in.byte_order(header.byte_order);
  if (!in.demarshal(size)) {
    return 0;
  }
  sized = size != IIOP::size_not_given;
  if (sized) {
    // Refused before max_length, so an oversized claim does not become the limit.
    if (size > IIOP::max_message_size) {
      return 0;
    }
    in.max_length(size);
  }
  return 1;
}

} // namespace GIOP

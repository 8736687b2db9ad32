/*
 * Implements the buffer hooks of a CDR writer and reader over plain vectors. Each constructor
 * points the base class's pd_buffer into pd_storage, which must therefore never be resized. The
 * writer empties its buffer into a sink; the reader refills its own from the source in limited
 * portions.
 */
#include "tests/support/chunked_streams.h"

#include <cstring>

namespace vantrel_test {

ChunkedOutStream::ChunkedOutStream(Vantrel::ULong buffer_size, Vantrel::ULong origin)
    : CDR::OutStream(buffer_size, nullptr), pd_storage(buffer_size, 0xEE) {
  // Stale octets (0xEE) in the buffer show any padding that was not written.
  pd_buffer = pd_storage.data();
  pd_offset = origin;
}

ChunkedOutStream::~ChunkedOutStream() = default;

std::vector<std::uint8_t> ChunkedOutStream::octets() const {
  std::vector<std::uint8_t> all = pd_sink;
  all.insert(all.end(), pd_storage.begin(), pd_storage.begin() + pd_position);
  return all;
}

_Vantrel_Boolean ChunkedOutStream::write_buffer() {
  // After fail_hand_over(2) the first call lowers the count to 1 and succeeds, and the second
  // fails, leaving buffer and position untouched. Later calls succeed again.
  if (pd_fail_in > 0 && --pd_fail_in == 0) {
    return 0;
  }
  pd_sink.insert(pd_sink.end(), pd_storage.begin(), pd_storage.begin() + pd_position);
  pd_hand_overs.push_back(pd_position);
  std::memset(pd_storage.data(), 0xEE, pd_storage.size());
  pd_position = 0;
  return 1;
}

ChunkedInStream::ChunkedInStream(std::vector<std::uint8_t> source, Vantrel::ULong chunk,
                                 Vantrel::ULong capacity, Vantrel::ULong origin)
    : CDR::InStream(0, nullptr), pd_source(std::move(source)), pd_chunk(chunk ? chunk : 1),
      pd_storage(capacity) {
  pd_buffer = pd_storage.data();
  pd_offset = origin;
}

ChunkedInStream::~ChunkedInStream() = default;

Vantrel::ULong ChunkedInStream::unread() const {
  // With 10 octets, 6 of them taken and 2 read, this is 4 + 4 = 8.
  return static_cast<Vantrel::ULong>(pd_source.size() - pd_taken) + (pd_length - pd_position);
}

Vantrel::ULong ChunkedInStream::remaining() const {
  return pd_size_known ? unread() : CDR::InStream::remaining();
}

_Vantrel_Boolean ChunkedInStream::read_buffer(Vantrel::UShort n) {
  pd_requests.push_back(n);
  Vantrel::ULong kept = pd_length - pd_position;
  // The old and new places can overlap, which memmove allows and memcpy does not.
  std::memmove(pd_storage.data(), pd_storage.data() + pd_position, kept);
  pd_position = 0;
  pd_length = kept;
  // Whole chunks are taken, so more than n may arrive: for n = 4 and chunks of 3, an empty buffer
  // ends with 6. A chunk of at least 1 keeps the loop advancing.
  while (pd_length < n && pd_length < pd_storage.size() && pd_taken < pd_source.size()) {
    std::size_t part = pd_chunk;
    part = std::min(part, pd_source.size() - pd_taken);
    part = std::min(part, pd_storage.size() - pd_length);
    std::memcpy(pd_storage.data() + pd_length, pd_source.data() + pd_taken, part);
    pd_taken += part;
    pd_length += static_cast<Vantrel::ULong>(part);
  }
  return pd_length >= n || pd_length == pd_storage.size();
}

} // namespace vantrel_test

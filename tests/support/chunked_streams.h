#pragma once

#include "vantrel_core/plax/iop/cdr_stream.h"

#include <cstdint>
#include <vector>

namespace vantrel_test {

// A CDR writer whose buffer is handed on whenever an item does not fit, as a transport's
// write_buffer does: the first position octets go to the sink and the stream restarts at
// position 0 with an empty buffer, the running offset untouched. buffer_size must be a multiple
// of 4 and at least 8 (an alignment gap of 7 must fit after a hand-over).
class ChunkedOutStream : public CDR::OutStream {
public:
  // The stream offset starts at origin, as where a transport writes a body after its header.
  explicit ChunkedOutStream(Vantrel::ULong buffer_size, Vantrel::ULong origin = 0);
  ~ChunkedOutStream() override;

  // Everything handed on so far plus what is still in the buffer.
  std::vector<std::uint8_t> octets() const;
  // The number of octets handed on by each write_buffer call.
  std::vector<Vantrel::ULong> const& hand_overs() const { return pd_hand_overs; }
  // Makes the n-th write_buffer call from now fail (1: the next one); 0 lets all succeed.
  void fail_hand_over(int n) { pd_fail_in = n; }

protected:
  _Vantrel_Boolean write_buffer() override;

private:
  std::vector<std::uint8_t> pd_storage;
  std::vector<std::uint8_t> pd_sink;
  std::vector<Vantrel::ULong> pd_hand_overs;
  int pd_fail_in = 0;
};

// A CDR reader over given octets that arrive in chunks of at most `chunk` octets, as from a
// socket: read_buffer(n) moves the unread octets to the front and takes chunks until at least n
// are available, the buffer's capacity is reached (a raw run then goes on with what it got), or
// the octets run out (then it fails).
class ChunkedInStream : public CDR::InStream {
public:
  ChunkedInStream(std::vector<std::uint8_t> source, Vantrel::ULong chunk,
                  Vantrel::ULong capacity = 65536 + 8, Vantrel::ULong origin = 0);
  ~ChunkedInStream() override;

  // Every n asked of read_buffer, in order.
  std::vector<Vantrel::UShort> const& requests() const { return pd_requests; }
  // Octets neither delivered to the buffer nor read from it.
  Vantrel::ULong unread() const;
  bool swapping() const { return pd_swap; }
  // When set, remaining() answers what is left of the octets, as for a message of known size.
  void set_size_known(bool known) { pd_size_known = known; }
  Vantrel::ULong remaining() const override;

protected:
  _Vantrel_Boolean read_buffer(Vantrel::UShort n) override;

private:
  std::vector<std::uint8_t> pd_source;
  std::size_t pd_taken = 0;
  Vantrel::ULong pd_chunk;
  std::vector<std::uint8_t> pd_storage;
  std::vector<Vantrel::UShort> pd_requests;
  bool pd_size_known = false;
};

} // namespace vantrel_test

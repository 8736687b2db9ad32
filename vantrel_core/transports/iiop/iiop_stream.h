#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/qk_net.h"
#include "vantrel_core/plax/iop/cdr_stream.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"
#include "vantrel_core/transports/giop/giop_stream.h"

#include <cstdint>

// CDR over a connected TCP socket. A stream serves one message (or, on the data road, one run
// of frames); the connection's listening point makes and deletes them.
namespace IIOP_Transport {

inline constexpr Vantrel::ULong stream_buffer_size = 4096;
// What a connection receives ahead in one call: large enough that a run of page frames costs a
// receive per many frames, not per frame.
inline constexpr Vantrel::ULong receive_buffer_size = 65536;

// Octets received on a connection and not yet read. A connection keeps one for as long as it
// lives and lends it to each in-stream in turn, so that what one stream received past its own
// message (the next message, the next frame) is where the next stream starts.
struct ReceiveBuffer {
  MSD_ALLOCATION_OPERATORS

  ReceiveBuffer();
  ~ReceiveBuffer();
  ReceiveBuffer(ReceiveBuffer const&) = delete;
  ReceiveBuffer& operator=(ReceiveBuffer const&) = delete;

  Vantrel::Octet* data; // receive_buffer_size octets; null when memory was short
  Vantrel::ULong start; // first unread octet
  Vantrel::ULong end;   // one past the last received octet
  // The receive time-out last given to the socket (SO_RCVTIMEO) for waiting receives, 0 while
  // none was given: a receive waits in the call itself, without a wait before it.
  Vantrel::ULong wait_ms;
};

// What a wait for the first octets of a connection's next message found.
enum class Arrival { octets, silent, ended };

// Waits for the next message of a connection whose buffer holds nothing unread, in one receive
// into that buffer that takes whatever has come (a whole small message, as a rule): the wait is
// in the receive itself, bounded by the socket's receive time-out, which is given `wait_ms` unless
// it is near that already, and there is no wait before it. `ended` when the connection was closed
// or broke, or its read side was shut; `silent` when nothing came in time.
Arrival receive_next(win32_resource_t* socket, ReceiveBuffer& kept, Vantrel::ULong wait_ms);

class InStream : public GIOP::InStream {
public:
  // With a buffer of its own: what it reads ahead is dropped with it.
  explicit InStream(win32_resource_t* socket);
  // With the connection's buffer: starts at its unread octets and leaves its own there.
  InStream(win32_resource_t* socket, ReceiveBuffer& kept);
  ~InStream() override;

  // Moves the unread octets to the front; their count.
  Vantrel::ULong shift_buffer();
  // Receives between least and most octets into `into`, each wait bounded; the count received,
  // 0 when the first receive fails.
  Vantrel::ULong safe_read(char* into, Vantrel::ULong most, Vantrel::ULong least);
  // No receive waits past this monotonic time (MSD_monotonic_ms); 0 for none beyond the
  // receive time-out of each wait.
  void deadline(std::uint64_t monotonic_ms) { pd_deadline = monotonic_ms; }
  // True once a receive failed: the connection is closed, broken or silent past its deadline.
  bool broken() const { return pd_broken; }

  // Takes what the socket holds already, never waiting for more.
  _Vantrel_Boolean skip_arrived() override;
  // The next header stays unread for the next stream.
  _Vantrel_Boolean resync() override;

  // Long runs are received straight into the destination.
  _Vantrel_Boolean demarshal_octets(Vantrel::Octet* octets, Vantrel::ULong count) override;
  _Vantrel_Boolean demarshal_string(char* chars, Vantrel::ULong count) override;

  win32_resource_t* socket() const { return pd_socket; }

protected:
  _Vantrel_Boolean read_buffer(Vantrel::UShort need) override;
  void limit_changed() override { clip_to_limit(); }
  Vantrel::ULong receive_run(char* into, Vantrel::ULong count) override;

private:
  void clip_to_limit();
  std::uint64_t wait_deadline() const;

  ReceiveBuffer& record() { return pd_kept != nullptr ? *pd_kept : *pd_own; }

  win32_resource_t* pd_socket;
  ReceiveBuffer* pd_kept;
  ReceiveBuffer* pd_own;
  // Received octets past the visible length: those behind the end of the current message.
  Vantrel::ULong pd_filled;
  bool pd_broken;
  std::uint64_t pd_deadline;
};

class OutStream : public CDR::OutStream {
public:
  explicit OutStream(win32_resource_t* socket);
  // Writes through a buffer of stream_buffer_size octets that the connection keeps and lends to
  // one stream at a time; one of its own when `kept` is null.
  OutStream(win32_resource_t* socket, Vantrel::Octet* kept);
  ~OutStream() override;

  // Sends what the buffer holds; 1 when all of it went out.
  _Vantrel_Boolean flush() { return write_buffer(); }
  void deadline(std::uint64_t monotonic_ms) { pd_deadline = monotonic_ms; }

protected:
  // Sends every buffered octet, waiting for room at most the receive time-out each time.
  _Vantrel_Boolean write_buffer() override;

private:
  win32_resource_t* pd_socket;
  std::uint64_t pd_deadline;
  bool pd_owns_buffer;
};

// Sends all `count` octets, each wait for room bounded by the receive time-out and by
// `deadline_ms` when non-zero; never raises SIGPIPE. True when all went out.
bool send_all(win32_resource_t* socket, Vantrel::Octet const* octets, Vantrel::ULong count,
              std::uint64_t deadline_ms);

} // namespace IIOP_Transport

#pragma once

#include "vantrel_core/plax/iop/cdr_stream.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"
#include "vantrel_core/transports/giop/giop_headers.h"

#include <cstdint>

// What the message layer asks of a transport's streams. Each transport moves the octets its
// own way; the reading and writing of GIOP messages above that is shared.
namespace GIOP {

class InStream : public CDR::InStream {
public:
  // `read_ahead`: the most one receive of the transport takes in.
  InStream(Vantrel::ULong length, Vantrel::Octet* buffer, Vantrel::ULong read_ahead)
      : CDR::InStream(length, buffer), pd_limit(0), pd_has_limit(false), pd_read_ahead(read_ahead) {
  }

  void byte_order(_Vantrel_Boolean order) { set_byte_order(order); }
  // The message ends `size` octets after the current offset; nothing past it is read.
  void max_length(Vantrel::ULong size);
  bool has_limit() const { return pd_has_limit; }
  Vantrel::ULong remaining() const override;
  // Reads past whatever is left of a message whose size is known; 1 when the end was reached.
  _Vantrel_Boolean skip_to_limit();
  // The same without waiting for octets that have not arrived; 0 when the end is not here yet.
  virtual _Vantrel_Boolean skip_arrived() = 0;
  // After a message whose end cannot be found, drops octets up to the next GIOP 1.0 header; 0
  // when the connection fails or goes silent first.
  virtual _Vantrel_Boolean resync() = 0;

protected:
  // The limit was set anew.
  virtual void limit_changed() {}
  // Reads a run of `count` octets: what the buffer holds first, then, when at least `direct_run`
  // are still to come, straight from the connection into the destination (receive_run).
  _Vantrel_Boolean demarshal_run(Vantrel::Octet* octets, Vantrel::ULong count,
                                 Vantrel::ULong direct_run);
  // Receives `count` octets into `into` once the buffer is emptied; the count received.
  virtual Vantrel::ULong receive_run(char* into, Vantrel::ULong count) = 0;

  Vantrel::ULong pd_limit;
  bool pd_has_limit;
  Vantrel::ULong pd_read_ahead;
};

// Reads a message's header and size, and sets the stream to the message's byte order and, when
// the size is given, to its end; `sized` tells which. 0 on a short read, a header that is none,
// or a size larger than any message can be.
_Vantrel_Boolean read_message_start(InStream& in, IIOP::MessageHeader& header, bool& sized);

// Writes one whole message into a stream of a connection; the transport flushes it.
class MessageBody {
public:
  virtual _Vantrel_Boolean write(_Vantrel_Transport_OutStream& out) const = 0;

protected:
  MessageBody() = default;
  MessageBody(MessageBody const&) = default;
  MessageBody& operator=(MessageBody const&) = default;
  ~MessageBody() = default;
};

// A connection end that writes whole messages under its write lock.
class MessageWriter {
public:
  // 1 when all of the message went out; where the transport waits for room, no wait goes past
  // the monotonic deadline (0: the transport's own).
  virtual _Vantrel_Boolean write_message(MessageBody const& body, std::uint64_t deadline_ms) = 0;

protected:
  MessageWriter() = default;
  MessageWriter(MessageWriter const&) = default;
  MessageWriter& operator=(MessageWriter const&) = default;
  ~MessageWriter() = default;
};

} // namespace GIOP

#pragma once

#include "vantrel_core/plax/iop/cdr_stream.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

namespace IIOP {
struct MessageHeader;
}

// CDR over a USB socket: one stream per message (or, on the data road, per page of frames).
namespace UsbIOP_Transport {

inline constexpr Vantrel::ULong in_buffer_size = 34000;

class InStream : public CDR::InStream {
public:
  explicit InStream(Vantrel::Long socket);
  ~InStream() override;

  // 0 big-endian, 1 little-endian; a new stream reads big-endian.
  void byte_order(_Vantrel_Boolean order) { set_byte_order(order); }
  // The message ends `length` octets after the current offset; nothing past it is read.
  void max_length(Vantrel::ULong length);
  bool has_limit() const { return pd_has_limit; }
  // Reads until at least `min` octets are in (asking for no more than `max` in all); the count,
  // 0 when the first read fails.
  Vantrel::ULong safe_read(char* buffer, Vantrel::ULong max, Vantrel::ULong min);
  Vantrel::ULong shift_buffer();
  // Reads past what is left of a message whose size is known; 1 when its end was reached.
  _Vantrel_Boolean skip_to_limit();
  // After a message whose end cannot be told, drops octets up to and including the next
  // "GIOP" 1.0 magic; 1 when found (a new stream then starts with preload of those six octets).
  _Vantrel_Boolean resync();
  // Puts octets in front of what a new stream reads.
  void preload(Vantrel::Octet const* octets, Vantrel::ULong count);
  Vantrel::ULong remaining() const override;
  Vantrel::Long socket() const { return pd_socket; }

  static constexpr Vantrel::ULong magic_size = 6;
  static Vantrel::Octet const magic[magic_size];

protected:
  _Vantrel_Boolean read_buffer(Vantrel::UShort wanted) override;

private:
  Vantrel::Long pd_socket;
  Vantrel::ULong pd_limit;
  bool pd_has_limit;
};

// Reads a message's header and size, and sets the stream to the message's byte order and, when
// the size is given, to its end; `sized` tells which. 0 on a short read or a header that is none.
_Vantrel_Boolean read_message_start(InStream& in, IIOP::MessageHeader& header, bool& sized);

class OutStream : public CDR::OutStream {
public:
  // Writes into the socket's shared output buffer.
  explicit OutStream(Vantrel::Long socket);
  // Ends the message with a zero-length transfer while it still holds the buffer.
  ~OutStream() override;

  _Vantrel_Boolean flush() { return write_buffer(); }
  Vantrel::Long socket() const { return pd_socket; }

protected:
  _Vantrel_Boolean write_buffer() override;

private:
  Vantrel::Long pd_socket;
};

} // namespace UsbIOP_Transport

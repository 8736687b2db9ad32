#pragma once

#include "vantrel_core/plax/iop/cdr_stream.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"
#include "vantrel_core/transports/giop/giop_stream.h"

// CDR over a USB socket: one stream per message (or, on the data road, per page of frames).
namespace UsbIOP_Transport {

inline constexpr Vantrel::ULong in_buffer_size = 34000;

class InStream : public GIOP::InStream {
public:
  // Reads big-endian until given the byte order of a message.
  explicit InStream(Vantrel::Long socket);
  ~InStream() override;

  // Reads until at least `min` octets are in (asking for no more than `max` in all); the count,
  // 0 when the first read fails.
  Vantrel::ULong safe_read(char* buffer, Vantrel::ULong max, Vantrel::ULong min);
  Vantrel::ULong shift_buffer();
  // A pipe cannot be asked without waiting: only what was read already is skipped.
  _Vantrel_Boolean skip_arrived() override;
  // Drops octets up to and including the next "GIOP" 1.0 magic; 1 when found (a new stream
  // then starts with preload of those six octets).
  _Vantrel_Boolean resync() override;
  // Puts octets in front of what a new stream reads.
  void preload(Vantrel::Octet const* octets, Vantrel::ULong count);
  Vantrel::Long socket() const { return pd_socket; }

  static constexpr Vantrel::ULong magic_size = 6;
  static Vantrel::Octet const magic[magic_size];

protected:
  _Vantrel_Boolean read_buffer(Vantrel::UShort wanted) override;

private:
  Vantrel::Long pd_socket;
};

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

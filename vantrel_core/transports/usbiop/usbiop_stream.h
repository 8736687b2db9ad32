#pragma once

#include "vantrel_core/plax/iop/cdr_stream.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"
#include "vantrel_core/transports/giop/giop_stream.h"

#include <atomic>

// CDR over a USB socket: one stream per message (or, on the data road, per page of frames).
namespace UsbIOP_Transport {

inline constexpr Vantrel::ULong in_buffer_size = 34000;

// The in-stream buffer of a connection, kept for as long as the connection lives and lent to one
// in-stream at a time, so that a message costs no allocation of its own. A stream that finds it
// lent (a reply read while a page's stream is held, the stream after a resync) takes one of its
// own.
class StreamBuffer {
public:
  StreamBuffer() : pd_octets(nullptr), pd_lent(false) {}
  ~StreamBuffer();
  StreamBuffer(StreamBuffer const&) = delete;
  StreamBuffer& operator=(StreamBuffer const&) = delete;

  // in_buffer_size octets for the caller alone until give_back; null while they are lent or when
  // memory is short.
  Vantrel::Octet* take();
  void give_back();

private:
  Vantrel::Octet* pd_octets; // made by the first taker; touched only by the one holding them
  std::atomic<bool> pd_lent;
};

class InStream : public GIOP::InStream {
public:
  // Reads big-endian until given the byte order of a message. With a buffer of its own, or the
  // connection's kept one while no other stream holds it.
  explicit InStream(Vantrel::Long socket, StreamBuffer* kept = nullptr);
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

  // A long run is received straight into its destination, however many transfers it spans.
  _Vantrel_Boolean demarshal_octets(Vantrel::Octet* octets, Vantrel::ULong count) override;
  _Vantrel_Boolean demarshal_string(char* chars, Vantrel::ULong count) override;

  static constexpr Vantrel::ULong magic_size = 6;
  static Vantrel::Octet const magic[magic_size];

protected:
  _Vantrel_Boolean read_buffer(Vantrel::UShort wanted) override;
  Vantrel::ULong receive_run(char* into, Vantrel::ULong count) override;

private:
  Vantrel::Long pd_socket;
  StreamBuffer* pd_kept; // the connection's buffer while this stream holds it, else null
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

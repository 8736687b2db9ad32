#pragma once

#include "oslayer/msd_mutex.h"
#include "oslayer/qk_net.h"
#include "vantrel_core/plax/vantrel/listening_point.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"
#include "vantrel_core/transports/giop/giop_listening_point.h"
#include "vantrel_core/transports/giop/giop_stream.h"
#include "vantrel_core/transports/iiop/iiop_profile.h"
#include "vantrel_core/transports/iiop/iiop_stream.h"

namespace IIOP_Transport {

class Client;

// One TCP connection end. For a connection this side opened, the listen point is the local
// address and port; for one a server accepted, the peer's. It keeps what was received ahead of
// the streams, and owns the socket record from the moment it is given one.
class ListeningPoint : public _GIOP_ListeningPoint<Client, InStream, OutStream> {
public:
  ListeningPoint();
  explicit ListeningPoint(IIOP::ListenPoint& point);
  ~ListeningPoint() override;

  _Vantrel_String const& host() const { return pd_listen_point.host; }
  Vantrel::UShort port() const { return pd_listen_point.port; }
  IIOP::ListenPoint const& listen_point() const { return pd_listen_point; }
  win32_resource_t* socket() const { return pd_socket; }
  void socket(win32_resource_t* socket) { pd_socket = socket; }

  // Ends the connection for both sides at once (a reader waiting on it wakes); the descriptor
  // itself is released with the listening point, so it is never reused under a reader.
  void close();
  bool closed() const;
  // Octets received and not yet read: a message may be waiting that no socket wait reports.
  // Only the connection's reader asks.
  bool has_unread() const { return pd_received.end > pd_received.start; }
  // What was received and not yet read; an in-stream made on it starts there.
  ReceiveBuffer& received() { return pd_received; }
  // Between messages, with nothing unread: waits for the next message in a receive into the
  // connection's buffer, at most the receive time-out. Only the connection's reader calls it.
  Arrival receive_next();

  // A whole message written under the connection's write lock, through the connection's own
  // send buffer: nothing is allocated for it. The caller flushes; the lock goes with this.
  class Writer {
  public:
    // The stream only notes the buffer here; it is written once the lock is held.
    explicit Writer(ListeningPoint& lp) : pd_lp(lp), pd_out(lp.pd_socket, lp.pd_send_buffer) {
      pd_lp.write_lock();
    }
    ~Writer() { pd_lp.write_unlock(); }
    Writer(Writer const&) = delete;
    Writer& operator=(Writer const&) = delete;
    OutStream& out() { return pd_out; }

  private:
    ListeningPoint& pd_lp;
    OutStream pd_out;
  };

  // One whole message through a Writer; with no deadline given, the message's own ends a
  // receive time-out from now.
  _Vantrel_Boolean write_message(GIOP::MessageBody const& body, std::uint64_t deadline_ms) override;

  _Vantrel_Boolean marshal(_Vantrel_Transport_OutStream& out) const {
    return pd_listen_point.marshal(out);
  }
  _Vantrel_Boolean demarshal(_Vantrel_Transport_InStream& in) {
    return pd_listen_point.demarshal(in);
  }

protected:
  // Starts at the connection's unread octets; its own unread octets stay with the connection.
  InStream* make_instream() override;
  OutStream* make_outstream() override;

private:
  IIOP::ListenPoint pd_listen_point;
  win32_resource_t* pd_socket;
  ReceiveBuffer pd_received;
  // stream_buffer_size octets lent to the stream that holds the write lock; null when memory was
  // short (each stream then has one of its own).
  Vantrel::Octet* pd_send_buffer;
  mutable MSD_Mutex pd_state_mutex;
  bool pd_closed;
};

} // namespace IIOP_Transport

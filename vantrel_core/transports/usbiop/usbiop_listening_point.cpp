/*
 * Ties one USB socket to an interface address and makes the streams that use it. A stream gets the
 * socket number current when it is made, so a later change of socket does not reach it. In-streams
 * are also handed the point's kept buffer.
 */
#include "vantrel_core/transports/usbiop/usbiop_listening_point.h"

#include "vantrel_core/transports/usbiop/mac/usb_wrapper.h"
#include "vantrel_core/transports/usbiop/usbiop_info.h"
#include "vantrel_core/transports/usbiop/usbiop_server.h"
#include "vantrel_core/transports/usbiop/usbiop_stream.h"

namespace UsbIOP_Transport {

ListeningPoint::ListeningPoint() : pd_interface(0, 0, 0), pd_socket(-1) {}

// The identity strings stay empty: only the interface is copied.
ListeningPoint::ListeningPoint(_Vantrel_String const&, _Vantrel_String const&,
                               _Vantrel_String const&, UsbIOP::ListeningPoint const& point)
    : pd_interface(point), pd_socket(-1) {}

ListeningPoint::~ListeningPoint() {
  if (pd_socket != -1) {
    MSD_usb_close(pd_socket);
  }
}

Vantrel::Long ListeningPoint::socket() const {
  MSD_Lock lock(pd_socket_mutex);
  return pd_socket;
}

void ListeningPoint::socket(Vantrel::Long socket) {
  Vantrel::Long old = -1;
  {
    // The lock covers the swap alone. connection_ended() may join a worker whose parked loop calls
    // socket(), so holding the mutex across it could deadlock.
    MSD_Lock lock(pd_socket_mutex);
    old = pd_socket;
    pd_socket = socket;
  }
  // The connection has ended: so does the server's worker for it.
  if (old != -1 && old != socket) {
    if (Server* server = Info::the_server()) {
      server->connection_ended(this);
    }
  }
}

InStream* ListeningPoint::make_instream() {
  return new InStream(socket(), &pd_in_buffer);
}

OutStream* ListeningPoint::make_outstream() {
  return new OutStream(socket());
}

_Vantrel_Boolean ListeningPoint::write_message(GIOP::MessageBody const& body, std::uint64_t) {
  auto* out = static_cast<OutStream*>(outstream());
  if (out == nullptr) {
    return 0;
  }
  _Vantrel_Boolean const ok = body.write(*out) && out->flush();
  // Handed back after a failed write too; the result was taken before.
  outstream(out);
  return ok;
}

} // namespace UsbIOP_Transport

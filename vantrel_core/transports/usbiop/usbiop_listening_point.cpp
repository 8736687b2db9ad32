#include "vantrel_core/transports/usbiop/usbiop_listening_point.h"

#include "vantrel_core/transports/usbiop/mac/usb_wrapper.h"
#include "vantrel_core/transports/usbiop/usbiop_info.h"
#include "vantrel_core/transports/usbiop/usbiop_server.h"
#include "vantrel_core/transports/usbiop/usbiop_stream.h"

namespace UsbIOP_Transport {

ListeningPoint::ListeningPoint()
    : pd_client(nullptr), pd_interface(0, 0, 0), pd_socket(-1), pd_ownership(0) {}

// The identity strings stay empty: only the interface is copied.
ListeningPoint::ListeningPoint(_Vantrel_String const&, _Vantrel_String const&,
                               _Vantrel_String const&, UsbIOP::ListeningPoint const& point)
    : pd_client(nullptr), pd_interface(point), pd_socket(-1), pd_ownership(0) {}

ListeningPoint::~ListeningPoint() {
  if (pd_socket != -1) {
    MSD_usb_close(pd_socket);
  }
}

Vantrel::Long ListeningPoint::socket() const {
  MSD_Lock lock(pd_client_mutex);
  return pd_socket;
}

void ListeningPoint::socket(Vantrel::Long socket) {
  Vantrel::Long old = -1;
  {
    MSD_Lock lock(pd_client_mutex);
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

_Vantrel_Transport_InStream* ListeningPoint::instream() {
  return new InStream(socket());
}

_Vantrel_Transport_OutStream* ListeningPoint::outstream() {
  write_lock();
  OutStream* out = new OutStream(socket());
  if (out == nullptr) {
    write_unlock();
  }
  return out;
}

void ListeningPoint::instream(_Vantrel_Transport_InStream* stream) {
  delete stream;
}

void ListeningPoint::outstream(_Vantrel_Transport_OutStream* stream) {
  if (stream == nullptr) {
    return;
  }
  auto* out = static_cast<OutStream*>(stream);
  out->flush();
  delete out;
  write_unlock();
}

_Vantrel_Boolean ListeningPoint::write_message(GIOP::MessageBody const& body) {
  auto* out = static_cast<OutStream*>(outstream());
  if (out == nullptr) {
    return 0;
  }
  _Vantrel_Boolean const ok = body.write(*out) && out->flush();
  outstream(out);
  return ok;
}

Client* ListeningPoint::client() const {
  MSD_Lock lock(pd_client_mutex);
  return pd_client;
}

void ListeningPoint::client(Client* client) {
  MSD_Lock lock(pd_client_mutex);
  pd_client = client;
}

} // namespace UsbIOP_Transport

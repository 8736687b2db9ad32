#include "vantrel_core/transports/iiop/iiop_listening_point.h"

#include <sys/socket.h>

namespace IIOP_Transport {

ListeningPoint::ListeningPoint()
    : pd_socket(nullptr), pd_ownership(0), pd_client(nullptr),
      pd_send_buffer(static_cast<Vantrel::Octet*>(MSD_array_new(stream_buffer_size))),
      pd_closed(false) {}

ListeningPoint::ListeningPoint(IIOP::ListenPoint& point)
    : pd_listen_point(point), pd_socket(nullptr), pd_ownership(0), pd_client(nullptr),
      pd_send_buffer(static_cast<Vantrel::Octet*>(MSD_array_new(stream_buffer_size))),
      pd_closed(false) {}

ListeningPoint::~ListeningPoint() {
  if (pd_socket != nullptr) {
    qkNetClose(&pd_socket);
  }
  MSD_array_delete(pd_send_buffer);
}

_Vantrel_Transport_InStream* ListeningPoint::instream() {
  return new InStream(pd_socket, pd_received);
}

_Vantrel_Transport_OutStream* ListeningPoint::outstream() {
  write_lock();
  OutStream* out = new OutStream(pd_socket, pd_send_buffer);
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

_Vantrel_Boolean ListeningPoint::write_message(GIOP::MessageBody const& body,
                                               std::uint64_t deadline_ms) {
  Writer writer(*this);
  OutStream& out = writer.out();
  out.deadline(deadline_ms);
  return body.write(out) && out.flush();
}

Client* ListeningPoint::client() const {
  MSD_Lock lock(pd_state_mutex);
  return pd_client;
}

void ListeningPoint::client(Client* client) {
  MSD_Lock lock(pd_state_mutex);
  pd_client = client;
}

void ListeningPoint::close() {
  MSD_Lock lock(pd_state_mutex);
  if (!pd_closed && pd_socket != nullptr) {
    shutdown(pd_socket->socket, SHUT_RDWR);
  }
  pd_closed = true;
}

bool ListeningPoint::closed() const {
  MSD_Lock lock(pd_state_mutex);
  return pd_closed;
}

} // namespace IIOP_Transport

/*
 * Holds one connection's socket record with its receive and send buffers, and lends them to the
 * streams made on it. Outgoing messages pass through a Writer, so the write lock covers the whole
 * message; receive_next and the in-streams share pd_received. Closing and releasing are separate
 * steps: close shuts the socket down, the destructor frees the record.
 */
#include "vantrel_core/transports/iiop/iiop_listening_point.h"

#include "oslayer/msd_condvar.h"
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include <sys/socket.h>

namespace IIOP_Transport {

ListeningPoint::ListeningPoint()
    : pd_socket(nullptr),
      pd_send_buffer(static_cast<Vantrel::Octet*>(MSD_array_new(stream_buffer_size))),
      pd_closed(false) {}

ListeningPoint::ListeningPoint(IIOP::ListenPoint& point)
    : pd_listen_point(point), pd_socket(nullptr),
      pd_send_buffer(static_cast<Vantrel::Octet*>(MSD_array_new(stream_buffer_size))),
      pd_closed(false) {}

ListeningPoint::~ListeningPoint() {
  if (pd_socket != nullptr) {
    qkNetClose(&pd_socket);
  }
  MSD_array_delete(pd_send_buffer);
}

InStream* ListeningPoint::make_instream() {
  return new InStream(pd_socket, pd_received);
}

OutStream* ListeningPoint::make_outstream() {
  return new OutStream(pd_socket, pd_send_buffer);
}

_Vantrel_Boolean ListeningPoint::write_message(GIOP::MessageBody const& body,
                                               std::uint64_t deadline_ms) {
  Writer writer(*this);
  OutStream& out = writer.out();
  // Zero stands for no deadline; with the clock at 5000 and a time-out of 2000 ms it becomes 7000.
  out.deadline(deadline_ms != 0 ? deadline_ms : MSD_monotonic_ms() + receive_timeout_ms());
  return body.write(out) && out.flush();
}

Arrival ListeningPoint::receive_next() {
  return IIOP_Transport::receive_next(pd_socket, pd_received, receive_timeout_ms());
}

void ListeningPoint::close() {
  MSD_Lock lock(pd_state_mutex);
  if (!pd_closed && pd_socket != nullptr) {
    shutdown(pd_socket->socket, SHUT_RDWR);
  }
  // Set even without a socket; later calls then skip the shutdown.
  pd_closed = true;
}

bool ListeningPoint::closed() const {
  MSD_Lock lock(pd_state_mutex);
  return pd_closed;
}

} // namespace IIOP_Transport

#include "vantrel_core/transports/iiop/iiop_client.h"

#include "oslayer/qk_status.h"
#include "vantrel_core/transports/iiop/iiop_info.h"
#include "vantrel_core/transports/iiop/iiop_listening_point.h"
#include "vantrel_core/transports/iiop/iiop_profile.h"
#include "vantrel_core/transports/iiop/iiop_server.h"
#include "vantrel_core/transports/iiop/iiop_stream.h"
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>

using Vantrel::ULong;

namespace IIOP_Transport {

namespace {
// The TCP reply wait is the receive time-out; LocateRequests are answered, a CancelRequest
// ends the connection, and a sized message of an unknown type is skipped.
GIOP::ClientRules const tcp_rules = {&receive_timeout_ms, false, true, true, true};
} // namespace

Client::Client(ListeningPoint* lp)
    : GIOP::ClientOf<Client, ListeningPoint, _IIOP_Profile>(tcp_rules, lp), pd_reader_alive(false),
      pd_reader(nullptr) {
  pd_lp->_add_ref();
  pd_lp->client(this);
}

Client::~Client() {
  if (pd_valid.load()) {
    invalidate();
  }
  // The reader reads through the listening point: it must be gone before the point may go. A
  // connection no server reads is closed first, so that a reader blocked on it wakes at once.
  if (pd_reader_alive.load() && !pd_lp->ownership()) {
    pd_lp->close();
  }
  while (pd_reader_alive.load()) {
    MSD_Thread::yield();
  }
  delete pd_reader;
  if (pd_lp->client() == this) {
    pd_lp->client(nullptr);
  }
  // A connection no server reads ends with its client; left in the transport's list it would
  // keep its socket until the process ends.
  if (!pd_lp->ownership()) {
    Info::remove_listening_point(pd_lp);
  }
  pd_lp->_release();
}

Vantrel::Long Client::shutdown() {
  pd_valid.store(false);
  bool had_reader = false;
  {
    MSD_Lock lock(pd_map_mutex);
    had_reader = pd_reader != nullptr;
  }
  // The reader is detached: it is never joined; it sees the flag within a poll and leaves.
  pd_reader_running.store(false);
  return had_reader ? 1 : -1;
}

void Client::ending() {
  // A reader blocked on a connection no server owns wakes at once.
  if (!pd_lp->ownership()) {
    pd_lp->close();
  }
}

_Vantrel_Boolean Client::listen_for(Request& request) {
  return listen_once(request.deadline());
}

_Vantrel_Boolean Client::dispatch_request(GIOP::InStream& in) {
  return Server::dispatch_request(static_cast<InStream&>(in), pd_lp);
}

_Vantrel_Boolean Client::dispatch_locate(GIOP::InStream& in) {
  return Server::dispatch_locate(static_cast<InStream&>(in), pd_lp);
}

_Vantrel_Boolean Client::listen_once(std::uint64_t deadline_ms) {
  InStream in(pd_lp->socket(), pd_lp->received());
  in.deadline(deadline_ms);
  // A message whose end was lost leaves the stream at the next header, which the next read
  // starts from.
  bool resynced = false;
  _Vantrel_Boolean const ok = read_message(in, resynced);
  if (!ok) {
    invalidate();
  }
  return ok && pd_valid.load();
}

void Client::process_reply(InStream& in) {
  bool completed = false;
  read_reply(in, completed);
}

void Client::listen() {
  MSD_Lock lock(pd_map_mutex);
  if (pd_reader_running.load() || !pd_valid.load() || pd_reader != nullptr) {
    return;
  }
  pd_reader_running.store(true);
  pd_reader_alive.store(true);
  pd_reader = new MSD_Thread(&Client::launch_reader, this);
  if (pd_reader == nullptr || pd_reader->is_null()) {
    delete pd_reader;
    pd_reader = nullptr;
    pd_reader_running.store(false);
    pd_reader_alive.store(false);
    return;
  }
  pd_reader->detach();
}

void* Client::launch_reader(void* arg) {
  auto* client = static_cast<Client*>(arg);
  while (client->pd_valid.load() && client->pd_reader_running.load()) {
    client->process_responses();
  }
  client->pd_reader_running.store(false);
  // The last touch of the client: its destructor may run as soon as this is seen.
  client->pd_reader_alive.store(false);
  return nullptr;
}

void Client::process_responses() {
  // Waits a second at a time, so that an invalidation is seen without a message arriving. The
  // wait is a poll, which holds descriptors of any number; its failures are those qkBlock
  // reports for a descriptor it cannot wait on.
  while (pd_valid.load() && pd_reader_running.load()) {
    win32_resource_t* socket = pd_lp->socket();
    if (socket == nullptr || pd_lp->closed()) {
      invalidate();
      return;
    }
    pollfd wait{socket->socket, POLLIN, 0};
    int const ready = poll(&wait, 1, static_cast<int>(server_poll_ms()));
    if ((ready < 0 && errno == EINTR) || !pd_valid.load()) {
      continue;
    }
    if (ready < 0 || (wait.revents & POLLNVAL) != 0) {
      std::printf("Error in qkBlock %d (happened at listener thread)\n",
                  static_cast<int>(QK_STATUS_WAIT_REFUSED));
      std::fflush(stdout);
      invalidate();
      return;
    }
    if (ready > 0) {
      break;
    }
  }
  if (!pd_valid.load() || !pd_reader_running.load()) {
    return;
  }
  listen_once(0);
}

} // namespace IIOP_Transport

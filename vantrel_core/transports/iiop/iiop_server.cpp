#include "vantrel_core/transports/iiop/iiop_server.h"

#include "oslayer/msd_socket.h"
#include "oslayer/msd_thread.h"
#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/transports/giop/giop_connections.h"
#include "vantrel_core/transports/iiop/iiop_client.h"
#include "vantrel_core/transports/iiop/iiop_info.h"
#include "vantrel_core/transports/iiop/iiop_listening_point.h"
#include "vantrel_core/transports/iiop/iiop_profile.h"
#include "vantrel_core/transports/iiop/iiop_stream.h"
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>

using Vantrel::ULong;
using Vantrel::UShort;

namespace IIOP_Transport {

_IIOP_ProfileFactory* Server::iiop_profile_factory = nullptr;
_BiDiIIOP_ProfileFactory* Server::bidi_iiop_profile_factory = nullptr;

namespace {
constexpr UShort default_port = 9500;
// Room for many clients connecting at once; the system caps it at its own limit.
constexpr int backlog = SOMAXCONN;
// Connections taken from the backlog in one pass of the loop, so that it still looks at its
// flag and its connections' threads while a crowd connects.
constexpr int accepts_per_pass = 64;
// How long the loop waits before it accepts again when the process is out of descriptors.
constexpr std::uint64_t accept_pause_ms = 100;

_Vantrel_String dotted(std::uint32_t network_address) {
  return _Vantrel_String(qkInet_ntoa(network_address), -1, Vantrel::copy);
}

} // namespace

// One connection served by a thread of its own; the record holds a reference on the listening
// point until the loop has joined the thread. Live records are linked both ways, so that one
// whose thread ends moves to the ended list at once, whatever the number of connections.
struct Server::Connection {
  MSD_ALLOCATION_OPERATORS

  Server* server;
  ListeningPoint* lp;
  MSD_Thread thread;
  std::atomic<bool> ended;
  Connection* prev;
  Connection* next;
};

Server::Server()
    : pd_host_id(MSD_GetHostID()), pd_port(0), pd_state(idle), pd_listener(nullptr),
      pd_bound_address(0), pd_wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), pd_stopping(false),
      pd_connections(nullptr), pd_ended(nullptr), pd_live(0) {
  pd_host = local_host(0);
}

Server::~Server() {
  if (pd_wake >= 0) {
    ::close(pd_wake);
  }
  if (pd_listener != nullptr) {
    pd_listener->close();
    pd_listener->_release();
    pd_listener = nullptr;
  }
}

_Vantrel_String Server::local_host(std::uint32_t bound_address) {
  if (bound_address != 0) {
    return dotted(bound_address);
  }
  ifaddrs* interfaces = nullptr;
  _Vantrel_String found;
  if (getifaddrs(&interfaces) == 0) {
    for (ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
          (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
        continue;
      }
      found = dotted(reinterpret_cast<sockaddr_in const*>(entry->ifa_addr)->sin_addr.s_addr);
      break;
    }
    freeifaddrs(interfaces);
  }
  if (found.is_null()) {
    found = _Vantrel_String("127.0.0.1", -1, Vantrel::copy);
  }
  return found;
}

void Server::add_name(_Vantrel_String const& name) {
  pd_name = name;
  register_endpoint();
}

void Server::register_endpoint() {
  if (pd_listener != nullptr && pd_listener->socket() != nullptr) {
    return;
  }
  UShort port = listen_port(pd_name);
  std::uint32_t host_address = INADDR_ANY;
  if (test_listen_address() != 0) {
    host_address = test_listen_address();
    port = test_listen_port();
  }
  win32_resource_t* socket = nullptr;
  if (qkNetSocket(&socket, AF_INET, SOCK_STREAM, 0) != 0) {
    std::fprintf(stderr, "IIOP server: no listening socket\n");
    return;
  }
  int const reuse = 1;
  setsockopt(socket->socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(host_address);
  address.sin_port = htons(port);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (qkNetBind(socket, &address, sizeof address) != 0 || qkNetListen(socket, backlog) != 0 ||
      qkNetGetSockName(socket, &bound, &length) != 0) {
    std::fprintf(stderr, "IIOP server: cannot listen on port %u\n", static_cast<unsigned>(port));
    qkNetClose(&socket);
    return;
  }
  // A peer gone between the wait and the accept must not block the loop in accept.
  fcntl(socket->socket, F_SETFL, fcntl(socket->socket, F_GETFL, 0) | O_NONBLOCK);
  pd_port = ntohs(bound.sin_port);
  pd_bound_address = bound.sin_addr.s_addr;
  pd_host = local_host(pd_bound_address);
  IIOP::ListenPoint point(pd_host, pd_port);
  pd_listener = new ListeningPoint(point);
  if (pd_listener == nullptr) {
    qkNetClose(&socket);
    return;
  }
  pd_listener->_add_ref();
  pd_listener->socket(socket);
}

UShort Server::listen_port(_Vantrel_String const& name) {
  char const* text = name.c_str();
  char const* colon = text != nullptr ? std::strchr(text, ':') : nullptr;
  if (colon == nullptr) {
    return default_port;
  }
  char digits[11] = {};
  std::strncpy(digits, colon + 1, 10);
  unsigned short value = 0;
  if (std::sscanf(digits, "%hu", &value) != 1) {
    return default_port;
  }
  return value;
}

void Server::register_impl(_Vantrel_ImplBase&, _Vantrel_String const& key,
                           _Vantrel_String const& endpoint_id, _IOP_ProfileList& profiles) {
  pd_host_id = MSD_GetHostID();
  pd_host = local_host(pd_bound_address);
  _IOP_Profile iiop = _IIOP_Profile::create(key, endpoint_id, pd_host, pd_port);
  if (iiop.valid()) {
    profiles.append(iiop);
  }
  MS_Seq<IIOP::ListenPoint> points;
  {
    MSD_Lock lock(Info::list_mutex());
    MS_Seq<ListeningPoint*>* list = Info::listening_points();
    if (list == nullptr) {
      return;
    }
    for (ULong i = 0; i < list->length(); ++i) {
      points.append((*list)[i]->listen_point());
    }
  }
  _IOP_Profile bidi = _BiDiIIOP_Profile::create(points);
  if (bidi.valid()) {
    profiles.append(bidi);
  }
}

void Server::shutdown() {
  int state = pd_state.load();
  while (state != stop_requested) {
    // The adapter may stop its services before the thread it started for run() got going.
    int const next = state == looping ? idle : stop_requested;
    if (pd_state.compare_exchange_weak(state, next)) {
      break;
    }
  }
  wake();
}

void Server::wake() {
  if (pd_wake >= 0) {
    std::uint64_t const one = 1;
    ssize_t const written = ::write(pd_wake, &one, sizeof one);
    (void)written; // a counter that is full already wakes the loop
  }
}

void Server::run() {
  register_endpoint();
  int state = idle;
  if (!pd_state.compare_exchange_strong(state, looping)) {
    // Shut down already (the request is used up), or another thread runs the loop.
    if (state == stop_requested) {
      pd_state.compare_exchange_strong(state, idle);
    }
    return;
  }
  if (pd_listener == nullptr) {
    state = looping;
    pd_state.compare_exchange_strong(state, idle);
    return;
  }
  pd_stopping.store(false);
  int const listener = pd_listener->socket()->socket;
  // Set while the process is out of descriptors: the loop waits before it accepts again.
  std::uint64_t accept_again_ms = 0;
  while (pd_state.load() == looping) {
    end_connections(false);
    std::uint64_t const now = MSD_monotonic_ms();
    bool const accepting = now >= accept_again_ms;
    int wait_ms = static_cast<int>(server_poll_ms());
    if (!accepting && accept_again_ms - now < static_cast<std::uint64_t>(wait_ms)) {
      wait_ms = static_cast<int>(accept_again_ms - now);
    }
    pollfd waits[2] = {{pd_wake, POLLIN, 0}, {listener, POLLIN, 0}};
    int const ready = poll(waits, accepting ? 2 : 1, wait_ms);
    if (ready > 0 && (waits[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      ssize_t const drained = ::read(pd_wake, &count, sizeof count);
      (void)drained; // the loop looks at its flag and its connections whatever it read
    }
    if (pd_state.load() != looping || ready <= 0 || !accepting ||
        (waits[1].revents & POLLIN) == 0) {
      continue;
    }
    for (int i = 0; i < accepts_per_pass; ++i) {
      win32_resource_t* accepted = nullptr;
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      if (qkNetAccept(pd_listener->socket(), &accepted, &peer, &length) != 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // The peer stays in the backlog; trying again at once would only spin.
          accept_again_ms = MSD_monotonic_ms() + accept_pause_ms;
        }
        break; // none left, or a peer gone before it was taken
      }
      _Vantrel_String host = dotted(peer.sin_addr.s_addr);
      UShort const port = ntohs(peer.sin_port);
      Info::set_non_blocking(accepted);
      serve_connection(Info::accept_listening_point(host, port, accepted));
    }
  }
  end_connections(true);
  close_all();
}

void Server::serve_connection(ListeningPoint* lp) {
  if (lp == nullptr) {
    return;
  }
  auto* c = new Connection{this, lp, MSD_Thread(), {false}, nullptr, nullptr};
  if (c != nullptr) {
    lp->ownership(1);
    MSD_Lock lock(pd_connections_mutex);
    // Linked before the thread starts: the thread unlinks itself when it ends.
    c->next = pd_connections;
    if (pd_connections != nullptr) {
      pd_connections->prev = c;
    }
    pd_connections = c;
    ++pd_live;
    c->thread = MSD_Thread(&Server::serve, c);
    if (!c->thread.is_null()) {
      return; // the record keeps the caller's reference on the listening point
    }
    unlink(c);
    --pd_live;
    delete c;
  }
  // No thread to read it: a connection nobody reads would only stall its peer.
  Info::remove_listening_point(lp);
  lp->close();
  lp->_release();
}

void Server::unlink(Connection* c) {
  if (c->prev != nullptr) {
    c->prev->next = c->next;
  } else {
    pd_connections = c->next;
  }
  if (c->next != nullptr) {
    c->next->prev = c->prev;
  }
  c->prev = nullptr;
  c->next = nullptr;
}

void Server::end_connections(bool all) {
  if (all) {
    // Stops every reader: a wait for the next message or for the rest of one ends at once, and
    // a call running ends with its reply written before its thread looks at the flag.
    pd_stopping.store(true);
    MSD_Lock lock(pd_connections_mutex);
    for (Connection* c = pd_connections; c != nullptr; c = c->next) {
      if (c->lp->socket() != nullptr) {
        ::shutdown(c->lp->socket()->socket, SHUT_RD);
      }
    }
  }
  for (;;) {
    Connection* ended = nullptr;
    bool live = false;
    {
      MSD_Lock lock(pd_connections_mutex);
      ended = pd_ended;
      pd_ended = nullptr;
      live = pd_connections != nullptr;
    }
    while (ended != nullptr) {
      Connection* next = ended->next;
      GIOP::join_and_free(ended);
      ended = next;
    }
    if (!all || !live) {
      return;
    }
    // The threads still serving end within their call; each wakes the loop as it ends.
    pollfd wait{pd_wake, POLLIN, 0};
    if (poll(&wait, pd_wake >= 0 ? 1 : 0, static_cast<int>(server_poll_ms())) > 0) {
      std::uint64_t count = 0;
      ssize_t const drained = ::read(pd_wake, &count, sizeof count);
      (void)drained;
    }
  }
}

Vantrel::ULong Server::served_connections() {
  MSD_Lock lock(pd_connections_mutex);
  return pd_live;
}

void* Server::serve(void* arg) {
  auto* c = static_cast<Connection*>(arg);
  Server* server = c->server;
  ListeningPoint* lp = c->lp;
  while (!server->pd_stopping.load()) {
    if (!lp->has_unread()) {
      // Between messages: the receive that waits for the next one takes it, so a message that
      // comes whole costs no other system call. An idle connection may stay for ever, so the
      // wait is renewed each time round; it ends at once when the loop stops (its read side is
      // shut then).
      Arrival const arrival = lp->receive_next();
      if (server->pd_stopping.load()) {
        break;
      }
      if (arrival == Arrival::silent) {
        continue;
      }
      // A connection that ended is closed below, as when its next message cannot be read.
    }
    if (!dispatcher(lp)) {
      // Left for the loop's CloseConnection when it is stopping; closed at once otherwise.
      if (!server->pd_stopping.load()) {
        Info::remove_listening_point(lp);
        lp->close();
      }
      break;
    }
  }
  {
    MSD_Lock lock(server->pd_connections_mutex);
    server->unlink(c);
    --server->pd_live;
    c->ended.store(true);
    c->next = server->pd_ended;
    server->pd_ended = c;
  }
  server->wake();
  return nullptr;
}

void Server::close_all() {
  for (;;) {
    ListeningPoint* lp = nullptr;
    {
      MSD_Lock lock(Info::list_mutex());
      MS_Seq<ListeningPoint*>* list = Info::listening_points();
      if (list == nullptr || list->length() == 0) {
        return;
      }
      lp = (*list)[0];
      lp->_add_ref();
    }
    {
      ListeningPoint::Writer writer(*lp);
      OutStream& out = writer.out();
      out.deadline(MSD_monotonic_ms() + server_poll_ms());
      if (IIOP::MessageHeader(CDR::host_byte_order, IIOP::CloseConnection).marshal(out) &&
          out.marshal(static_cast<ULong>(0))) {
        out.flush();
      }
    }
    Info::remove_listening_point(lp);
    lp->close();
    lp->_release();
  }
}

_Vantrel_Boolean Server::dispatcher(ListeningPoint* lp) {
  InStream stream(lp->socket(), lp->received());
  InStream* in = &stream;
  // The message's own deadline: a peer that stalls or drips it is closed when it passes.
  in->deadline(MSD_monotonic_ms() + receive_timeout_ms());
  IIOP::MessageHeader header;
  bool sized = false;
  _Vantrel_Boolean result = GIOP::read_message_start(*in, header, sized);
  if (result) {
    switch (header.message_type) {
    case IIOP::Request:
      result = dispatch_request(*in, lp) || sized;
      // What is left of a sized request after its call has a deadline of its own.
      in->deadline(MSD_monotonic_ms() + receive_timeout_ms());
      break;
    case IIOP::Reply: {
      // An accepted connection has no client; a reply on it is dropped.
      Client* client = lp->client();
      if (client != nullptr) {
        client->process_reply(*in);
      } else if (!sized) {
        result = in->resync();
      }
      break;
    }
    case IIOP::CancelRequest: {
      IIOP::CancelRequestHeader cancel;
      result = cancel.demarshal(*in);
      break;
    }
    case IIOP::LocateRequest:
      result = dispatch_locate(*in, lp);
      break;
    case IIOP::LocateReply: {
      IIOP::LocateReplyHeader locate;
      result = locate.demarshal(*in);
      break;
    }
    case IIOP::CloseConnection:
      result = 0;
      break;
    case IIOP::MessageError:
      break;
    default:
      result = 0;
      break;
    }
    if (result && sized) {
      result = in->skip_to_limit();
    }
  }
  return result;
}

_Vantrel_Boolean Server::dispatch_locate(InStream& in, ListeningPoint* lp) {
  IIOP::LocateRequestHeader request;
  if (!request.demarshal(in)) {
    return 0;
  }
  ULong status = IIOP::UNKNOWN_OBJECT;
  {
    _IOP_OctetSeq endpoint_id;
    _IOP_OctetSeq object_id;
    if (Info::split_object_key(request.object_key, endpoint_id, object_id) &&
        endpoint_id.as_string() == SOA::endpoint_id() &&
        SOA::lookup_impl(object_id.as_string()) != nullptr) {
      status = IIOP::OBJECT_HERE;
    }
  }
  ListeningPoint::Writer writer(*lp);
  OutStream& out = writer.out();
  out.deadline(MSD_monotonic_ms() + receive_timeout_ms());
  return IIOP::MessageHeader(CDR::host_byte_order, IIOP::LocateReply).marshal(out) &&
         out.marshal(IIOP::locate_reply_size) &&
         IIOP::LocateReplyHeader(request.request_id, status).marshal(out) && out.flush();
}

_Vantrel_Boolean Server::dispatch_request(InStream& in, ListeningPoint* lp) {
  GIOP::IncomingRequest request;
  if (!lp->requests().read(in, Info::key_tag(), request)) {
    return 0;
  }
  // The call runs here, on the thread that reads this connection and no other, beside the calls
  // of other connections: the next message on this connection is read once it has ended and its
  // reply is written.
  _GIOP_DispatchFrame frame(request, lp, *lp);
  if (!frame.setup(in)) {
    return 0;
  }
  frame.invoke();
  return frame.inputs_read();
}

void Server::callback(Vantrel::Stage stage) {
  // Stage 0 runs again each time the adapter is initialised anew, after the stage 1 that
  // destroyed the factories of the start before; factories still there are never made twice.
  if (stage == Vantrel::stage_startup) {
    if (iiop_profile_factory == nullptr) {
      iiop_profile_factory = new _IIOP_ProfileFactory;
      if (iiop_profile_factory != nullptr) {
        _IOP_ProfileFactory::register_factory(IOP::TAG_INTERNET_IIOP, iiop_profile_factory);
      }
    }
    if (bidi_iiop_profile_factory == nullptr) {
      bidi_iiop_profile_factory = new _BiDiIIOP_ProfileFactory;
    }
  } else if (stage == Vantrel::stage_shutdown) {
    delete iiop_profile_factory;
    iiop_profile_factory = nullptr;
    delete bidi_iiop_profile_factory;
    bidi_iiop_profile_factory = nullptr;
  }
}

} // namespace IIOP_Transport

/*
 * Keeps the process's list of TCP connections and finds or opens the one that serves a reference.
 * Binding an object tries an address with a live client, then a listed connection matching a
 * bidirectional profile, and last a new connection through bind by host and port. The list, the
 * server and the registration are static, so they belong to the class and not to one Info;
 * list_mutex guards the list. The startup stage registers the factory that makes an Info, and the
 * shutdown stage ends that registration.
 */
#include "vantrel_core/transports/iiop/iiop_info.h"

#include "oslayer/msd_condvar.h"
#include "oslayer/msd_socket.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/transports/giop/giop_connections.h"
#include "vantrel_core/transports/giop/giop_object_key.h"
#include "vantrel_core/transports/iiop/iiop_binding.h"
#include "vantrel_core/transports/iiop/iiop_client.h"
#include "vantrel_core/transports/iiop/iiop_listening_point.h"
#include "vantrel_core/transports/iiop/iiop_profile.h"
#include "vantrel_core/transports/iiop/iiop_server.h"
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

using Vantrel::ULong;
using Vantrel::UShort;

namespace IIOP_Transport {

namespace {
// A new listening point that owns the socket, counted once for the caller; null (the socket
// closed) when memory is short.
ListeningPoint* counted_connection(IIOP::ListenPoint& point, win32_resource_t*& socket) {
  auto* lp = new ListeningPoint(point);
  if (lp == nullptr) {
    qkNetClose(&socket);
    return nullptr;
  }
  lp->socket(socket);
  // This count belongs to the caller, apart from the one a client takes in its own constructor.
  lp->_add_ref();
  return lp;
}
} // namespace

// Made on the first call, and the same string is returned from then on, so callers may keep the
// reference.
_Vantrel_String const& Info::key_tag() {
  static _Vantrel_String const tag("IIOP1.0", -1, Vantrel::copy);
  return tag;
}

bool Info::split_object_key(_IOP_OctetSeq const& key, _IOP_OctetSeq& endpoint_id,
                            _IOP_OctetSeq& object_id) {
  return GIOP::split_object_key(key, key_tag(), endpoint_id, object_id);
}

MSD_Mutex& Info::list_mutex() {
  return GIOP::lasting_mutex<Info>();
}

Info::Info() {
  MSD_Lock lock(list_mutex());
  // A list that already exists is kept, so making another Info does not lose its connections.
  if (pd_listening_points == nullptr) {
    pd_listening_points = new MS_Seq<ListeningPoint*>;
  }
}

Info::~Info() {
  Server* server = pd_server;
  // Cleared before the delete, so that the_server() gives null while the server is being
  // destroyed. The connections are released only after the server is gone.
  pd_server = nullptr;
  delete server;
  GIOP::release_connections(pd_listening_points, list_mutex());
}

_Vantrel_Transport_RPC_Server* Info::server() const {
  // Made on first demand; the const method can store it because pd_server is static. the_server()
  // returns the same pointer but does not make a server.
  if (pd_server == nullptr) {
    pd_server = new Server;
  }
  return pd_server;
}

Server* Info::the_server() {
  return pd_server;
}

MS_Seq<ListeningPoint*>* Info::listening_points() {
  return pd_listening_points;
}

void Info::add_listening_point(_Vantrel_String& host, UShort port, win32_resource_t*& socket) {
  ListeningPoint* lp = accept_listening_point(host, port, socket);
  if (lp != nullptr) {
    // Gives back the count that accept_listening_point took for its caller, which is not needed
    // here.
    lp->_release();
  }
}

ListeningPoint* Info::accept_listening_point(_Vantrel_String& host, UShort port,
                                             win32_resource_t*& socket) {
  IIOP::ListenPoint point(host, port);
  ListeningPoint* lp = counted_connection(point, socket);
  if (lp == nullptr) {
    return nullptr;
  }
  // The point is made before the lock is taken, so the mutex is held only while the list changes.
  MSD_Lock lock(list_mutex());
  GIOP::list_connection(pd_listening_points, lp);
  return lp;
}

void Info::remove_listening_point(_Vantrel_String& host, UShort port, win32_resource_t*&) {
  ListeningPoint* gone = nullptr;
  {
    MSD_Lock lock(list_mutex());
    if (pd_listening_points == nullptr) {
      return;
    }
    for (ULong i = 0; i < pd_listening_points->length(); ++i) {
      ListeningPoint* lp = (*pd_listening_points)[i];
      if (lp->port() == port && lp->host() == host) {
        gone = lp;
        // Removal shifts the later entries, so the loop must end here rather than go on with the
        // same index.
        pd_listening_points->remove(i);
        break;
      }
    }
  }
  // Released once the lock is gone: it may be the last release, and destroying the point should
  // not happen while the list is locked.
  if (gone != nullptr) {
    gone->_release();
  }
}

// Goes by identity, not by host and port, which several connections may share. The client's
// destructor uses this form to take out just its own connection.
void Info::remove_listening_point(ListeningPoint* target) {
  GIOP::unlist_connection(pd_listening_points, list_mutex(), target);
}

Client* Info::bind(_Vantrel_String const& host, UShort port) const {
  {
    MSD_Lock lock(list_mutex());
    if (pd_listening_points != nullptr) {
      for (ULong i = 0; i < pd_listening_points->length(); ++i) {
        ListeningPoint* lp = (*pd_listening_points)[i];
        if (lp->port() == port && lp->host() == host && !lp->closed()) {
          // Made under the lock on purpose: the Client constructor takes its own reference on the
          // point, so the point cannot be unlisted and released between being found and being
          // held. Closed points may still be listed, hence the test above.
          return new Client(lp);
        }
      }
    }
  }
  // A name that does not resolve gives no address: connecting to 0 would reach this host.
  std::uint32_t const address = MSD_GetAddr(host.c_str() != nullptr ? host.c_str() : "");
  if (address == 0) {
    return nullptr;
  }
  win32_resource_t* socket = nullptr;
  if (qkNetSocket(&socket, AF_INET, SOCK_STREAM, 0) != 0) {
    return nullptr;
  }
  // The connect may take as long as the receive time-out. From here on, a failure must close the
  // socket before returning.
  if (!connect_socket(socket->socket, address, port, MSD_monotonic_ms() + receive_timeout_ms())) {
    qkNetClose(&socket);
    return nullptr;
  }
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (qkNetGetSockName(socket, &local, &length) != 0) {
    qkNetClose(&socket);
    return nullptr;
  }
  // The point is named after the local end of the socket, as the system reports it, not after the
  // host and port asked for. The port comes in network order and is turned to host order.
  IIOP::ListenPoint point(_Vantrel_String(qkInet_ntoa(local.sin_addr.s_addr), -1, Vantrel::copy),
                          ntohs(local.sin_port));
  ListeningPoint* lp = counted_connection(point, socket);
  if (lp == nullptr) {
    return nullptr;
  }
  return GIOP::client_on_new_connection<Client>(pd_listening_points, list_mutex(), lp);
}

// Splits at the first ";" and leaves the first parameter unused: "device;9500" gives host "device"
// and port 9500.
Client* Info::bind(_Vantrel_String const&, _Vantrel_String const& address) const {
  char const* text = address.c_str();
  char const* separator = text != nullptr ? std::strchr(text, ';') : nullptr;
  if (separator == nullptr) {
    return nullptr;
  }
  char digits[11] = {};
  // At most 10 characters are copied into 11 zeroed ones, so a closing NUL remains for strtoul
  // however long the text is.
  std::strncpy(digits, separator + 1, 10);
  unsigned long const number = std::strtoul(digits, nullptr, 10);
  _Vantrel_String host(text, static_cast<Vantrel::Long>(separator - text), Vantrel::copy);
  return bind(host, static_cast<UShort>(number & 0xFFFFu));
}

_IOP_Profile Info::bind(_Vantrel_Object const& object, _Vantrel_CallInfo&) const {
  _IOP_IOR* ior = object_ior(object);
  if (ior == nullptr) {
    return _IOP_Profile();
  }
  _IOP_Profile last;
  _IOP_Profile live;
  // The visit ends at the first profile with a live client; each one passed before it overwrites
  // `last`. With profiles A, B, C and only B live, B is returned; with none live, `last` ends as
  // C.
  if (_IIOP_Profile::visit_each(*ior, IOP::TAG_INTERNET_IIOP,
                                [&](_IOP_Profile& profile, _IIOP_Profile& iiop) {
                                  if (iiop.binding()->live_client() != nullptr) {
                                    live = profile;
                                    return true;
                                  }
                                  last = profile;
                                  return false;
                                })) {
    return live;
  }
  _IIOP_Profile* target = _IIOP_Profile::narrow(last);
  // No IIOP profile was met, so there is no address to connect to and the result is an empty
  // profile.
  if (target == nullptr) {
    return _IOP_Profile();
  }
  for (_IOP_ProfileIter it = ior->profiles(IOP::TAG_INTERNET_BIDI_IIOP);; it.next()) {
    _IOP_Profile profile;
    if (!it.current(profile)) {
      break;
    }
    _BiDiIIOP_Profile* bidi = _BiDiIIOP_Profile::narrow(profile);
    if (bidi == nullptr) {
      continue;
    }
    for (ULong i = 0; i < bidi->listen_points().length(); ++i) {
      IIOP::ListenPoint const& point = bidi->listen_points()[i];
      // Taken anew for each listen point and held through the search and the making of the client,
      // so a matching connection stays listed until the client has its reference.
      MSD_Lock lock(list_mutex());
      if (pd_listening_points == nullptr) {
        // Leaves only the loop over this profile's points; the search then goes on to the next
        // profile.
        break;
      }
      for (ULong j = 0; j < pd_listening_points->length(); ++j) {
        ListeningPoint* lp = (*pd_listening_points)[j];
        if (lp->listen_point() == point && !lp->closed()) {
          // The client is set on the IIOP profile, although the match came from the bidirectional
          // one, and that IIOP profile is returned.
          target->rpc_client(new Client(lp));
          return last;
        }
      }
    }
  }
  Client* client = bind(target->host(), target->port());
  if (client == nullptr) {
    return _IOP_Profile();
  }
  target->rpc_client(client);
  return last;
}

// Stages without a case are ignored. pd_registration links the first two: startup passes it to be
// filled, and shutdown ends what it holds.
void Info::callback(Vantrel::Stage stage) {
  switch (stage) {
  case Vantrel::stage_startup:
    GIOP::register_description(pd_registration, [] { return new Info; });
    break;
  case Vantrel::stage_shutdown:
    GIOP::end_registration(pd_registration);
    break;
  case Vantrel::stage_usage:
    std::printf("  IIOP Transport options\n");
    std::printf("    -DBidirectionalPolicy=[NORMAL | BOTH]\n");
    std::printf("                  select BOTH to allow callbacks on the same port\n");
    std::fflush(stdout);
    break;
  }
}

} // namespace IIOP_Transport

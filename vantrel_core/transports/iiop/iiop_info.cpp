#include "vantrel_core/transports/iiop/iiop_info.h"

#include "oslayer/msd_condvar.h"
#include "oslayer/msd_socket.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/vantrel/object.h"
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

MS_Seq<ListeningPoint*>* Info::pd_listening_points = nullptr;
Server* Info::pd_server = nullptr;
_Vantrel_Transport_Info::Registration* Info::pd_registration = nullptr;

_Vantrel_String const& Info::key_tag() {
  static _Vantrel_String const tag("IIOP1.0", -1, Vantrel::copy);
  return tag;
}

bool Info::split_object_key(_IOP_OctetSeq const& key, _IOP_OctetSeq& endpoint_id,
                            _IOP_OctetSeq& object_id) {
  _Vantrel_String const& tag = key_tag();
  if (key.length() <= tag.length()) {
    return false;
  }
  _IOP_EncapsInStream in(key);
  char tag_read[8] = {};
  return in.demarshal_string(tag_read, tag.length()) &&
         std::memcmp(tag_read, tag.c_str(), tag.length()) == 0 && endpoint_id.demarshal(in) &&
         object_id.demarshal(in);
}

MSD_Mutex& Info::list_mutex() {
  alignas(MSD_Mutex) static unsigned char storage[sizeof(MSD_Mutex)];
  static MSD_Mutex* const list_lock = new (storage) MSD_Mutex();
  return *list_lock;
}

Info::Info() {
  MSD_Lock lock(list_mutex());
  if (pd_listening_points == nullptr) {
    pd_listening_points = new MS_Seq<ListeningPoint*>;
  }
}

Info::~Info() {
  Server* server = pd_server;
  pd_server = nullptr;
  delete server;
  MS_Seq<ListeningPoint*>* list = nullptr;
  {
    MSD_Lock lock(list_mutex());
    list = pd_listening_points;
    pd_listening_points = nullptr;
  }
  if (list != nullptr) {
    for (ULong i = 0; i < list->length(); ++i) {
      (*list)[i]->_release();
    }
    delete list;
  }
}

_Vantrel_Transport_RPC_Server* Info::server() const {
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
  IIOP::ListenPoint point(host, port);
  auto* lp = new ListeningPoint(point);
  if (lp == nullptr) {
    qkNetClose(&socket);
    return;
  }
  lp->socket(socket);
  lp->_add_ref();
  MSD_Lock lock(list_mutex());
  if (pd_listening_points == nullptr) {
    lp->_release();
    return;
  }
  pd_listening_points->append(lp);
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
        pd_listening_points->remove(i);
        break;
      }
    }
  }
  if (gone != nullptr) {
    gone->_release();
  }
}

void Info::remove_listening_point(ListeningPoint* target) {
  bool found = false;
  {
    MSD_Lock lock(list_mutex());
    if (pd_listening_points == nullptr) {
      return;
    }
    for (ULong i = 0; i < pd_listening_points->length(); ++i) {
      if ((*pd_listening_points)[i] == target) {
        pd_listening_points->remove(i);
        found = true;
        break;
      }
    }
  }
  if (found) {
    target->_release();
  }
}

Client* Info::bind(_Vantrel_String const& host, UShort port) const {
  {
    MSD_Lock lock(list_mutex());
    if (pd_listening_points != nullptr) {
      for (ULong i = 0; i < pd_listening_points->length(); ++i) {
        ListeningPoint* lp = (*pd_listening_points)[i];
        if (lp->port() == port && lp->host() == host && !lp->closed()) {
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
  IIOP::ListenPoint point(_Vantrel_String(qkInet_ntoa(local.sin_addr.s_addr), -1, Vantrel::copy),
                          ntohs(local.sin_port));
  auto* lp = new ListeningPoint(point);
  if (lp == nullptr) {
    qkNetClose(&socket);
    return nullptr;
  }
  lp->socket(socket);
  lp->_add_ref();
  {
    MSD_Lock lock(list_mutex());
    if (pd_listening_points != nullptr) {
      pd_listening_points->append(lp);
      lp->_add_ref();
    }
  }
  auto* client = new Client(lp);
  lp->_release();
  return client;
}

Client* Info::bind(_Vantrel_String const&, _Vantrel_String const& address) const {
  char const* text = address.c_str();
  char const* separator = text != nullptr ? std::strchr(text, ';') : nullptr;
  if (separator == nullptr) {
    return nullptr;
  }
  char digits[11] = {};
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
  for (_IOP_ProfileIter it = ior->profiles(IOP::TAG_INTERNET_IIOP);; it.next()) {
    _IOP_Profile profile;
    if (!it.current(profile)) {
      break;
    }
    _IIOP_Profile* iiop = _IIOP_Profile::narrow(profile);
    if (iiop == nullptr) {
      continue;
    }
    if (iiop->binding()->live_client() != nullptr) {
      return profile;
    }
    last = profile;
  }
  _IIOP_Profile* target = _IIOP_Profile::narrow(last);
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
      MSD_Lock lock(list_mutex());
      if (pd_listening_points == nullptr) {
        break;
      }
      for (ULong j = 0; j < pd_listening_points->length(); ++j) {
        ListeningPoint* lp = (*pd_listening_points)[j];
        if (lp->listen_point() == point && !lp->closed()) {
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

void Info::callback(Vantrel::Stage stage) {
  switch (stage) {
  case Vantrel::stage_startup:
    if (pd_registration == nullptr) {
      Info* info = new Info;
      if (info != nullptr) {
        pd_registration = new _Vantrel_Transport_Info::Registration(info);
      }
    }
    break;
  case Vantrel::stage_shutdown: {
    _Vantrel_Transport_Info::Registration* registration = pd_registration;
    pd_registration = nullptr;
    delete registration;
    break;
  }
  case Vantrel::stage_usage:
    std::printf("  IIOP Transport options\n");
    std::printf("    -DBidirectionalPolicy=[NORMAL | BOTH]\n");
    std::printf("                  select BOTH to allow callbacks on the same port\n");
    std::fflush(stdout);
    break;
  }
}

} // namespace IIOP_Transport

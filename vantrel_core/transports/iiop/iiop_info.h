#pragma once

#include "oslayer/msd_mutex.h"
#include "oslayer/qk_net.h"
#include "vantrel_core/include/ms/seq.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/transport_info.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _Vantrel_CallInfo;
class _Vantrel_Object;

namespace IIOP_Transport {

class Client;
class ListeningPoint;
class Server;

// The TCP transport as the broker sees it (tag "IIOP1.0"): picks a profile and a connection for
// a reference, opens connections by host and port, and keeps the list of its connections.
class Info : public _Vantrel_Transport_Info {
public:
  Info();
  // Deletes the server, then releases every listening point of the list.
  ~Info() override;

  // The first IIOP profile whose address already has a live client; else a connection the peer
  // already holds (bidirectional profiles); else a new connection to the last IIOP profile's
  // address. A profile of tag 0 that is not an IIOP profile is skipped.
  _IOP_Profile bind(_Vantrel_Object const& object, _Vantrel_CallInfo& info) const override;
  _Vantrel_String const& tag() const override { return key_tag(); }
  _Vantrel_Transport_RPC_Server* server() const override;
  void refresh(_Vantrel_Object const&) override {}

  // A new client (one reference for the caller) on the address "host;port" given second; null
  // without ";" or when the connection cannot be made.
  Client* bind(_Vantrel_String const& text, _Vantrel_String const& address) const;
  // A new client on an existing connection to the address, or on a new one; null when the host
  // does not resolve or the connection cannot be made.
  Client* bind(_Vantrel_String const& host, Vantrel::UShort port) const;

  static _Vantrel_String const& key_tag();
  // Reads an object key this transport made: the tag, then the endpoint id and the object id.
  // False for a key of any other shape.
  static bool split_object_key(_IOP_OctetSeq const& key, _IOP_OctetSeq& endpoint_id,
                               _IOP_OctetSeq& object_id);
  static Server* the_server();
  // The list; null while no description exists.
  static MS_Seq<ListeningPoint*>* listening_points();
  static void add_listening_point(_Vantrel_String& host, Vantrel::UShort port,
                                  win32_resource_t*& socket);
  // The same, the new listening point counted once more for the caller; null when it could not
  // be made (the socket is then closed).
  static ListeningPoint* accept_listening_point(_Vantrel_String& host, Vantrel::UShort port,
                                                win32_resource_t*& socket);
  // Releases and removes the first listening point with that host and port.
  static void remove_listening_point(_Vantrel_String& host, Vantrel::UShort port,
                                     win32_resource_t*& socket);
  // Removes this very listening point when the list holds it.
  static void remove_listening_point(ListeningPoint* lp);
  // Guards the list; lives as long as the process.
  static MSD_Mutex& list_mutex();
  static void set_non_blocking(win32_resource_t*) {}

  static void callback(Vantrel::Stage stage);

private:
  static inline MS_Seq<ListeningPoint*>* pd_listening_points = nullptr;
  static inline Server* pd_server = nullptr;
  static inline _Vantrel_Transport_Info::Registration* pd_registration = nullptr;
};

} // namespace IIOP_Transport

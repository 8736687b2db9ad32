#pragma once

#include "oslayer/msd_mutex.h"
#include "vantrel_core/include/ms/seq.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/transport_info.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _Vantrel_CallInfo;
class _Vantrel_Object;

namespace UsbIOP_Transport {

class Client;
class ListeningPoint;
class Server;

// The USB transport as the broker sees it (tag "USBIOP1.0").
class Info : public _Vantrel_Transport_Info {
public:
  Info(_Vantrel_String const& vendor, _Vantrel_String const& product,
       _Vantrel_String const& serial);
  // Releases every listening point of the list, destroys the list and the server.
  ~Info() override;

  // The first UsbIOP profile with a live client, else the first whose device interface can be
  // opened (a client attached to it); else an invalid profile.
  _IOP_Profile bind(_Vantrel_Object const& object, _Vantrel_CallInfo& info) const override;
  _Vantrel_String const& tag() const override { return key_tag(); }
  _Vantrel_Transport_RPC_Server* server() const override;
  void refresh(_Vantrel_Object const&) override {}

  // A new client (one reference for the caller) on a newly opened listening point; null when
  // the interface cannot be opened.
  Client* bind(_Vantrel_String const& vendor, _Vantrel_String const& product,
               _Vantrel_String const& serial, Vantrel::Octet usbClass, Vantrel::Octet usbSubclass,
               Vantrel::Octet usbProtocol) const;
  void add_listening_point(Vantrel::Octet usbClass, Vantrel::Octet usbSubclass,
                           Vantrel::Octet usbProtocol);
  void set_non_blocking(int) {}

  static _Vantrel_String const& key_tag();
  static MS_Seq<ListeningPoint*>* listening_points();
  static Server* the_server();
  // Guards the list; lives as long as the process.
  static MSD_Mutex& list_mutex();
  // Stage 0 creates and registers the description with the identity of this host; stage 1
  // deletes the registration.
  static void startup(Vantrel::Stage stage);

  static inline MS_Seq<ListeningPoint*>* pd_listening_points = nullptr;
  static inline Server* pd_server = nullptr;

private:
  _Vantrel_String pd_vendor;
  _Vantrel_String pd_product;
  _Vantrel_String pd_serial;
  static inline _Vantrel_Transport_Info::Registration* pd_registration = nullptr;
};

} // namespace UsbIOP_Transport

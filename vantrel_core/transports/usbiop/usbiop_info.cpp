/*
 * Gives the broker its USB transport: it registers a description, keeps the process-wide list of
 * listening points and the server, and turns an object's profiles into clients. Binding an object
 * reuses the device's live client or tries the profile's interfaces through the other bind(),
 * which opens a socket when no listed point matches. The list and the server pointer are static,
 * each under its own mutex, so the code relies on one Info at a time. The list is made before the
 * server, which is given its pointer.
 */
#include "vantrel_core/transports/usbiop/usbiop_info.h"

#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/transports/giop/giop_connections.h"
#include "vantrel_core/transports/usbiop/mac/usb_wrapper.h"
#include "vantrel_core/transports/usbiop/usbiop_bindinginfo.h"
#include "vantrel_core/transports/usbiop/usbiop_client.h"
#include "vantrel_core/transports/usbiop/usbiop_listening_point.h"
#include "vantrel_core/transports/usbiop/usbiop_profile.h"
#include "vantrel_core/transports/usbiop/usbiop_server.h"

#include <new>

using Vantrel::Octet;
using Vantrel::ULong;

namespace UsbIOP_Transport {

namespace {
MSD_Mutex& server_m() {
  return GIOP::lasting_mutex<Server>();
}
} // namespace

_Vantrel_String const& Info::key_tag() {
  static _Vantrel_String const tag("USBIOP1.0", -1, Vantrel::copy);
  return tag;
}

MSD_Mutex& Info::list_mutex() {
  return GIOP::lasting_mutex<Info>();
}

Info::Info(_Vantrel_String const& vendor, _Vantrel_String const& product,
           _Vantrel_String const& serial)
    : pd_vendor(vendor), pd_product(product), pd_serial(serial) {
  MSD_usb_init();
  {
    MSD_Lock lock(list_mutex());
    pd_listening_points = new MS_Seq<ListeningPoint*>;
  }
  {
    MSD_Lock lock(server_m());
    pd_server = nullptr;
  }
  // Made now because the_server() never creates one, and Client::dispatch_request() turns down a
  // device's requests while that returns null.
  server();
}

Info::~Info() {
  GIOP::release_connections(pd_listening_points, list_mutex());
  Server* server = nullptr;
  {
    MSD_Lock lock(server_m());
    server = pd_server;
    // Cleared under the lock and deleted outside it, so the_server() cannot hand out a server that
    // is being destroyed.
    pd_server = nullptr;
  }
  delete server;
  // The broker is going: the devices of its bootstraps are released with it, also when no server
  // loop ever ran, so that no interface, thread or semaphore of theirs outlives it and the next
  // start's bootstrap is the one its sockets use.
  MSD_usb_shutdown();
}

MS_Seq<ListeningPoint*>* Info::listening_points() {
  return pd_listening_points;
}

Server* Info::the_server() {
  MSD_Lock lock(server_m());
  return pd_server;
}

_Vantrel_Transport_RPC_Server* Info::server() const {
  MSD_Lock lock(server_m());
  if (pd_server == nullptr) {
    pd_server = new Server(pd_vendor, pd_product, pd_serial, pd_listening_points);
  }
  return pd_server;
}

void Info::add_listening_point(Octet usbClass, Octet usbSubclass, Octet usbProtocol) {
  auto* lp = new ListeningPoint(_Vantrel_String(), _Vantrel_String(), _Vantrel_String(),
                                UsbIOP::ListeningPoint(usbClass, usbSubclass, usbProtocol));
  if (lp == nullptr) {
    return;
  }
  lp->_add_ref();
  {
    MSD_Lock lock(list_mutex());
    GIOP::list_connection(pd_listening_points, lp);
  }
  lp->_release();
}

Client* Info::bind(_Vantrel_String const& vendor, _Vantrel_String const& product,
                   _Vantrel_String const& serial, Octet usbClass, Octet usbSubclass,
                   Octet usbProtocol) const {
  {
    MSD_Lock lock(list_mutex());
    if (pd_listening_points != nullptr) {
      for (ULong i = 0; i < pd_listening_points->length(); ++i) {
        ListeningPoint* lp = (*pd_listening_points)[i];
        if (lp->vendor_id() == vendor && lp->product_id() == product &&
            lp->serial_number() == serial && lp->usb_class() == usbClass &&
            lp->usb_subclass() == usbSubclass && lp->usb_protocol() == usbProtocol) {
          // The Client constructor takes its own reference on lp while the list mutex is still
          // held, so lp is counted before the list can change. No second socket is opened.
          return new Client(lp);
        }
      }
    }
  }
  // The list mutex is already given up, so the list stays usable while the device is being opened.
  Vantrel::Long const socket =
      MSD_usb_open(vendor, product, serial, usbClass, usbSubclass, usbProtocol);
  if (socket == -1) {
    return nullptr;
  }
  auto* lp = new ListeningPoint(vendor, product, serial,
                                UsbIOP::ListeningPoint(usbClass, usbSubclass, usbProtocol));
  if (lp == nullptr) {
    // The socket table counts each open; with no listening point to carry the socket, nothing else
    // would close this one.
    MSD_usb_close(socket);
    return nullptr;
  }
  lp->socket(socket);
  lp->_add_ref();
  return GIOP::client_on_new_connection<Client>(pd_listening_points, list_mutex(), lp);
}

_IOP_Profile Info::bind(_Vantrel_Object const& object, _Vantrel_CallInfo&) const {
  _IOP_IOR* ior = object_ior(object);
  if (ior == nullptr) {
    return _IOP_Profile();
  }
  _IOP_Profile bound;
  bool const found = _UsbIOP_Profile::visit_each(
      *ior, TAG_INTERNET_USBIOP, [&](_IOP_Profile& profile, _UsbIOP_Profile& usb) {
        // Set before the outcome is known: after a fruitless walk it still holds the last profile
        // tried, so `found` decides whether it is returned.
        bound = profile;
        // The binding is shared by the device's profiles, so a client attached through another of
        // them counts here too.
        if (usb.binding()->live_client() != nullptr) {
          return true;
        }
        // An invalidated client is never used again: the profile binds afresh.
        if (usb.rpc_client() != nullptr) {
          usb.unbind();
        }
        MS_Seq<UsbIOP::ListeningPoint> const points = usb.listening_points();
        // Interfaces are tried in the profile's order and the first to open wins: of three, when
        // the first gives null and the second a client, the third is left alone.
        for (ULong i = 0; i < points.length(); ++i) {
          Client* client =
              bind(usb.vendor_id(), usb.product_id(), usb.serial_number(), points[i].usb_class(),
                   points[i].usb_subclass(), points[i].usb_protocol());
          if (client != nullptr) {
            usb.rpc_client(client);
            return true;
          }
        }
        return false;
      });
  return found ? bound : _IOP_Profile();
}

void Info::startup(Vantrel::Stage stage) {
  switch (stage) {
  case Vantrel::stage_startup:
    GIOP::register_description(pd_registration, [] {
      _Vantrel_String vendor;
      _Vantrel_String product;
      _Vantrel_String serial;
      // The result is not looked at: Info gets the strings as this call leaves them.
      MSD_usb_get_device(vendor, product, serial);
      return new Info(vendor, product, serial);
    });
    break;
  case Vantrel::stage_shutdown:
    GIOP::end_registration(pd_registration);
    break;
  default:
    break;
  }
}

} // namespace UsbIOP_Transport

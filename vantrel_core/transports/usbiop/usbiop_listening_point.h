#pragma once

#include "oslayer/msd_mutex.h"
#include "vantrel_core/plax/vantrel/listening_point.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"
#include "vantrel_core/transports/giop/giop_stream.h"
#include "vantrel_core/transports/usbiop/usbiop_profile.h"

namespace UsbIOP_Transport {

class Client;

// One connection end of the USB transport: an open USB socket for one device interface.
class ListeningPoint : public _Vantrel_Transport_ListeningPoint {
public:
  ListeningPoint();
  ListeningPoint(_Vantrel_String const& vendor, _Vantrel_String const& product,
                 _Vantrel_String const& serial, UsbIOP::ListeningPoint const& point);
  // Closes the socket when one is open.
  ~ListeningPoint() override;

  _Vantrel_Transport_InStream* instream() override;
  // Takes the write lock, then a new out-stream.
  _Vantrel_Transport_OutStream* outstream() override;
  void instream(_Vantrel_Transport_InStream* stream) override;
  // Flushes and deletes the stream (ending the message), then releases the write lock.
  void outstream(_Vantrel_Transport_OutStream* stream) override;
  // One whole message under the write lock, ended with a zero-length transfer; 1 when all of
  // it went out.
  _Vantrel_Boolean write_message(GIOP::MessageBody const& body);

  Vantrel::Long socket() const;
  // A socket set in place of an open one ends the connection: the server's worker for it is
  // ended and joined (left to end itself when this is that worker's thread).
  void socket(Vantrel::Long socket);
  _Vantrel_Boolean ownership() const { return pd_ownership; }
  void ownership(_Vantrel_Boolean owned) { pd_ownership = owned; }
  _Vantrel_String const& vendor_id() const { return pd_vendor; }
  _Vantrel_String const& product_id() const { return pd_product; }
  _Vantrel_String const& serial_number() const { return pd_serial; }
  Vantrel::Octet usb_class() const { return pd_interface.usb_class(); }
  Vantrel::Octet usb_subclass() const { return pd_interface.usb_subclass(); }
  Vantrel::Octet usb_protocol() const { return pd_interface.usb_protocol(); }
  UsbIOP::ListeningPoint const& interface() const { return pd_interface; }
  Client* client() const;
  void client(Client* client);

private:
  mutable MSD_Mutex pd_client_mutex;
  Client* pd_client;
  UsbIOP::ListeningPoint pd_interface;
  Vantrel::Long pd_socket;
  _Vantrel_String pd_vendor;
  _Vantrel_String pd_product;
  _Vantrel_String pd_serial;
  _Vantrel_Boolean pd_ownership;
};

} // namespace UsbIOP_Transport

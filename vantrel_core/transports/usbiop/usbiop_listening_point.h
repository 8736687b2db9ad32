#pragma once

#include "oslayer/msd_mutex.h"
#include "vantrel_core/plax/vantrel/listening_point.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"
#include "vantrel_core/transports/giop/giop_listening_point.h"
#include "vantrel_core/transports/giop/giop_stream.h"
#include "vantrel_core/transports/usbiop/usbiop_profile.h"
#include "vantrel_core/transports/usbiop/usbiop_stream.h"

namespace UsbIOP_Transport {

class Client;

// One connection end of the USB transport: an open USB socket for one device interface.
class ListeningPoint : public _GIOP_ListeningPoint<Client, InStream, OutStream> {
public:
  ListeningPoint();
  ListeningPoint(_Vantrel_String const& vendor, _Vantrel_String const& product,
                 _Vantrel_String const& serial, UsbIOP::ListeningPoint const& point);
  // Closes the socket when one is open.
  ~ListeningPoint() override;

  // Ends the message with a zero-length transfer; the pipe's own deadlines bound the writes.
  _Vantrel_Boolean write_message(GIOP::MessageBody const& body, std::uint64_t deadline_ms) override;

  Vantrel::Long socket() const;
  // A socket set in place of an open one ends the connection: the server's worker for it is
  // ended and joined (left to end itself when this is that worker's thread).
  void socket(Vantrel::Long socket);
  _Vantrel_String const& vendor_id() const { return pd_vendor; }
  _Vantrel_String const& product_id() const { return pd_product; }
  _Vantrel_String const& serial_number() const { return pd_serial; }
  Vantrel::Octet usb_class() const { return pd_interface.usb_class(); }
  Vantrel::Octet usb_subclass() const { return pd_interface.usb_subclass(); }
  Vantrel::Octet usb_protocol() const { return pd_interface.usb_protocol(); }
  UsbIOP::ListeningPoint const& interface() const { return pd_interface; }

protected:
  InStream* make_instream() override;
  OutStream* make_outstream() override;

private:
  mutable MSD_Mutex pd_socket_mutex;
  UsbIOP::ListeningPoint pd_interface;
  Vantrel::Long pd_socket;
  _Vantrel_String pd_vendor;
  _Vantrel_String pd_product;
  _Vantrel_String pd_serial;
  // Lent to the connection's in-streams in turn.
  StreamBuffer pd_in_buffer;
};

} // namespace UsbIOP_Transport

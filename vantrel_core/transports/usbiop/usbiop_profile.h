#pragma once

#include "vantrel_core/include/ms/seq.h"
#include "vantrel_core/plax/iop/octet_seq.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/iop/profile_factory.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"
#include "vantrel_core/transports/giop/giop_profile.h"

class _UsbIOP_BindingInfo;
class _Vantrel_Transport_RPC_Client;

inline constexpr Vantrel::ULong TAG_INTERNET_USBIOP = 0xFFFFFFFFu;

namespace UsbIOP {

// A USB interface address {class, subclass, protocol}: three octets on the wire.
class ListeningPoint {
public:
  MSD_ALLOCATION_OPERATORS

  static constexpr Vantrel::ULong wire_octets = 3;

  ListeningPoint() = default;
  ListeningPoint(Vantrel::Octet usbClass, Vantrel::Octet usbSubclass, Vantrel::Octet usbProtocol)
      : pd_class(usbClass), pd_subclass(usbSubclass), pd_protocol(usbProtocol) {}

  Vantrel::Octet usb_class() const { return pd_class; }
  Vantrel::Octet usb_subclass() const { return pd_subclass; }
  Vantrel::Octet usb_protocol() const { return pd_protocol; }
  ListeningPoint& usb_class(Vantrel::Octet v) {
    pd_class = v;
    return *this;
  }
  ListeningPoint& usb_subclass(Vantrel::Octet v) {
    pd_subclass = v;
    return *this;
  }
  ListeningPoint& usb_protocol(Vantrel::Octet v) {
    pd_protocol = v;
    return *this;
  }

  _Vantrel_Boolean marshal(_Vantrel_Transport_OutStream& out) const;
  _Vantrel_Boolean demarshal(_Vantrel_Transport_InStream& in);

private:
  Vantrel::Octet pd_class = 0;
  Vantrel::Octet pd_subclass = 0;
  Vantrel::Octet pd_protocol = 0;
};

bool operator==(ListeningPoint const& a, ListeningPoint const& b);

} // namespace UsbIOP

// Tag 0xFFFFFFFF: a device's identity, the interfaces its object server listens on, and the
// object key. The identity and interfaces live in the binding entry shared by every profile of
// the device.
class _UsbIOP_Profile : public _GIOP_KeyedProfile<_UsbIOP_Profile, _UsbIOP_BindingInfo> {
public:
  _UsbIOP_Profile(_Vantrel_String const& vendor, _Vantrel_String const& product,
                  _Vantrel_String const& serial, MS_Seq<UsbIOP::ListeningPoint> const& points,
                  _IOP_OctetSeq const& key);
  _UsbIOP_Profile(_Vantrel_String const& vendor, _Vantrel_String const& product,
                  _Vantrel_String const& serial, MS_Seq<UsbIOP::ListeningPoint> const& points,
                  _Vantrel_String const& endpoint_id, _Vantrel_String const& object_id);

  _IOP_OctetSeq data() const override;

  using _GIOP_KeyedProfile::rpc_client;
  // The key as received, or the composite key ("USBIOP1.0", endpoint id, object id) built anew.
  _IOP_OctetSeq object_key() const;
  _Vantrel_String vendor_id() const;
  _Vantrel_String product_id() const;
  _Vantrel_String serial_number() const;
  MS_Seq<UsbIOP::ListeningPoint> listening_points() const;
  void print(char const*) const {}

  static _IOP_Profile create(_Vantrel_String const& object_id, _Vantrel_String const& endpoint_id,
                             _Vantrel_String const& vendor, _Vantrel_String const& product,
                             _Vantrel_String const& serial,
                             MS_Seq<UsbIOP::ListeningPoint> const& points);
  // A new body, or null when the body does not read.
  static _IOP_ProfileBase* generate(Vantrel::ULong tag, _IOP_OctetSeq const& body);
};

// Registers itself for tag 0xFFFFFFFF when made.
class _UsbIOP_ProfileFactory : public _IOP_ProfileFactory {
public:
  _UsbIOP_ProfileFactory();
  _IOP_ProfileBase* generate(Vantrel::ULong tag, _IOP_OctetSeq const& body) override;
};

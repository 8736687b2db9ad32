#pragma once

#include "vantrel_core/include/ms/seq.h"
#include "vantrel_core/plax/iop/octet_seq.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/iop/profile_factory.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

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
// object key, opaque or made of an endpoint id and an object id. The identity and interfaces
// live in the binding entry shared by every profile of the device.
class _UsbIOP_Profile : public _IOP_ProfileBase {
public:
  _UsbIOP_Profile(_Vantrel_String const& vendor, _Vantrel_String const& product,
                  _Vantrel_String const& serial, MS_Seq<UsbIOP::ListeningPoint> const& points,
                  _IOP_OctetSeq const& key);
  _UsbIOP_Profile(_Vantrel_String const& vendor, _Vantrel_String const& product,
                  _Vantrel_String const& serial, MS_Seq<UsbIOP::ListeningPoint> const& points,
                  _Vantrel_String const& endpoint_id, _Vantrel_String const& object_id);
  ~_UsbIOP_Profile() override;

  _IOP_OctetSeq data() const override;
  _Vantrel_Transport_RPC_Client* rpc_client() const override;
  void unbind() override;
  void* safe_cast(char& id) override;
  void const* safe_cast(char& id) const override;
  _Vantrel_String endpoint_id() const override;
  _Vantrel_String object_id() const override;

  // The binding entry takes over the caller's reference on the client.
  void rpc_client(_Vantrel_Transport_RPC_Client* client);
  _IOP_OctetSeq object_key() const;
  bool composite_key() const { return pd_composite; }
  _Vantrel_String vendor_id() const;
  _Vantrel_String product_id() const;
  _Vantrel_String serial_number() const;
  MS_Seq<UsbIOP::ListeningPoint> listening_points() const;
  _UsbIOP_BindingInfo* binding() const { return pd_binding; }
  void print(char const*) const {}

  static _IOP_Profile create(_Vantrel_String const& object_id, _Vantrel_String const& endpoint_id,
                             _Vantrel_String const& vendor, _Vantrel_String const& product,
                             _Vantrel_String const& serial,
                             MS_Seq<UsbIOP::ListeningPoint> const& points);
  // A new body, or null when the body does not read.
  static _IOP_ProfileBase* generate(Vantrel::ULong tag, _IOP_OctetSeq const& body);
  static _UsbIOP_Profile* narrow(_IOP_Profile& profile);
  static _UsbIOP_Profile const* narrow(_IOP_Profile const& profile);

  static char _class_id;

private:
  _UsbIOP_BindingInfo* pd_binding;
  _Vantrel_Boolean pd_composite;
  _Vantrel_String pd_endpoint_id;
  _Vantrel_String pd_object_id;
  _IOP_OctetSeq pd_object_key;
};

// Registers itself for tag 0xFFFFFFFF when made.
class _UsbIOP_ProfileFactory : public _IOP_ProfileFactory {
public:
  _UsbIOP_ProfileFactory();
  _IOP_ProfileBase* generate(Vantrel::ULong tag, _IOP_OctetSeq const& body) override;
};

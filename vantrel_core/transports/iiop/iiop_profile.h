#pragma once

#include "vantrel_core/include/ms/seq.h"
#include "vantrel_core/plax/iop/octet_seq.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/iop/profile_factory.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"
#include "vantrel_core/transports/giop/giop_profile.h"
#include "vantrel_core/transports/iiop/iiop_binding.h"

class _Vantrel_Transport_RPC_Client;

namespace IIOP {

// Where a party accepts or holds a TCP connection.
struct ListenPoint {
  MSD_ALLOCATION_OPERATORS

  _Vantrel_String host;
  Vantrel::UShort port = 0;

  ListenPoint() = default;
  ListenPoint(_Vantrel_String const& h, Vantrel::UShort p) : host(h), port(p) {}

  // The host as a CDR string, then the port.
  _Vantrel_Boolean marshal(_Vantrel_Transport_OutStream& out) const;
  _Vantrel_Boolean demarshal(_Vantrel_Transport_InStream& in);
};

bool operator==(ListenPoint const& a, ListenPoint const& b);

} // namespace IIOP

// Tag 0: a host, a port and an object key. Host and port live in the binding record shared by
// every profile of that address.
class _IIOP_Profile : public _GIOP_KeyedProfile<_IIOP_Profile, _IIOP_BindingInfo> {
public:
  _IIOP_Profile(_Vantrel_String const& host, Vantrel::UShort port, _IOP_OctetSeq const& key);
  _IIOP_Profile(_Vantrel_String const& host, Vantrel::UShort port,
                _Vantrel_String const& endpoint_id, _Vantrel_String const& object_id);

  // The body: byte order, version 1.0, host, port, object key.
  _IOP_OctetSeq data() const override;

  using _GIOP_KeyedProfile::rpc_client;
  _Vantrel_String host() const;
  Vantrel::UShort port() const;
  // The key as received, or the composite key ("IIOP1.0", endpoint id, object id) built anew.
  _IOP_OctetSeq object_key() const;

  static _IOP_Profile create(_Vantrel_String const& object_id, _Vantrel_String const& endpoint_id,
                             _Vantrel_String const& host, Vantrel::UShort port);
  // A new body from profile data, or null when it cannot be read.
  static _IOP_ProfileBase* generate(Vantrel::ULong tag, _IOP_OctetSeq const& body);
};

// Tag 0x08104804: the listen points at which a party accepts IIOP connections.
class _BiDiIIOP_Profile : public _IOP_ProfileBase {
public:
  explicit _BiDiIIOP_Profile(MS_Seq<IIOP::ListenPoint> const& points);
  ~_BiDiIIOP_Profile() override;

  _IOP_OctetSeq data() const override;
  _Vantrel_Transport_RPC_Client* rpc_client() const override { return nullptr; }
  void unbind() override {}
  void* safe_cast(char& id) override;
  void const* safe_cast(char& id) const override;
  _Vantrel_String endpoint_id() const override { return _Vantrel_String(); }
  _Vantrel_String object_id() const override { return _Vantrel_String(); }

  void rpc_client(_Vantrel_Transport_RPC_Client*) {}
  _IOP_OctetSeq object_key() const { return _IOP_OctetSeq(); }
  MS_Seq<IIOP::ListenPoint>& listen_points() { return pd_points; }
  MS_Seq<IIOP::ListenPoint> const& listen_points() const { return pd_points; }

  static _IOP_Profile create(MS_Seq<IIOP::ListenPoint> const& points);
  static _IOP_ProfileBase* generate(Vantrel::ULong tag, _IOP_OctetSeq const& body);
  static _BiDiIIOP_Profile* narrow(_IOP_Profile& profile);
  static _BiDiIIOP_Profile const* narrow(_IOP_Profile const& profile);

  static char _class_id;

private:
  MS_Seq<IIOP::ListenPoint> pd_points;
};

// Each registers itself for its tag when made; deleting one does not unregister it.
class _IIOP_ProfileFactory : public _IOP_ProfileFactory {
public:
  _IIOP_ProfileFactory();
  _IOP_ProfileBase* generate(Vantrel::ULong tag, _IOP_OctetSeq const& body) override;
};

class _BiDiIIOP_ProfileFactory : public _IOP_ProfileFactory {
public:
  _BiDiIIOP_ProfileFactory();
  _IOP_ProfileBase* generate(Vantrel::ULong tag, _IOP_OctetSeq const& body) override;
};

#include "vantrel_core/transports/usbiop/usbiop_profile.h"

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/vantrel/wire_bounds.h"
#include "vantrel_core/transports/giop/giop_headers.h"
#include "vantrel_core/transports/usbiop/usbiop_bindinginfo.h"
#include "vantrel_core/transports/usbiop/usbiop_info.h"

#include <cstring>

using Vantrel::Octet;
using Vantrel::ULong;

namespace {
constexpr ULong first_buffer = 256;

_UsbIOP_BindingInfo* binding_for(_Vantrel_String const& vendor, _Vantrel_String const& product,
                                 _Vantrel_String const& serial,
                                 MS_Seq<UsbIOP::ListeningPoint> const& points) {
  return _UsbIOP_BindingInfo::generate(_UsbIOP_BindingBucket(vendor, product, serial, points));
}

_Vantrel_Boolean marshal_chars(_IOP_EncapsOutStream& out, _Vantrel_String const& text) {
  return _IOP_OctetSeq(text).marshal(out);
}
} // namespace

// ---- interface address ----

namespace UsbIOP {

_Vantrel_Boolean ListeningPoint::marshal(_Vantrel_Transport_OutStream& out) const {
  return out.marshal(pd_class) && out.marshal(pd_subclass) && out.marshal(pd_protocol);
}

_Vantrel_Boolean ListeningPoint::demarshal(_Vantrel_Transport_InStream& in) {
  return in.demarshal(pd_class) && in.demarshal(pd_subclass) && in.demarshal(pd_protocol);
}

bool operator==(ListeningPoint const& a, ListeningPoint const& b) {
  return a.usb_class() == b.usb_class() && a.usb_subclass() == b.usb_subclass() &&
         a.usb_protocol() == b.usb_protocol();
}

} // namespace UsbIOP

// ---- profile ----

char _UsbIOP_Profile::_class_id = 0;

_UsbIOP_Profile::_UsbIOP_Profile(_Vantrel_String const& vendor, _Vantrel_String const& product,
                                 _Vantrel_String const& serial,
                                 MS_Seq<UsbIOP::ListeningPoint> const& points,
                                 _IOP_OctetSeq const& key)
    : _IOP_ProfileBase(TAG_INTERNET_USBIOP),
      pd_binding(binding_for(vendor, product, serial, points)), pd_composite(0),
      pd_object_key(key) {}

_UsbIOP_Profile::_UsbIOP_Profile(_Vantrel_String const& vendor, _Vantrel_String const& product,
                                 _Vantrel_String const& serial,
                                 MS_Seq<UsbIOP::ListeningPoint> const& points,
                                 _Vantrel_String const& endpoint_id,
                                 _Vantrel_String const& object_id)
    : _IOP_ProfileBase(TAG_INTERNET_USBIOP),
      pd_binding(binding_for(vendor, product, serial, points)), pd_composite(1),
      pd_endpoint_id(endpoint_id), pd_object_id(object_id) {}

_UsbIOP_Profile::~_UsbIOP_Profile() {
  if (pd_binding != nullptr) {
    pd_binding->release();
  }
}

_Vantrel_String _UsbIOP_Profile::vendor_id() const {
  VANTREL_ASSERT(pd_binding);
  return pd_binding->vendor_id();
}

_Vantrel_String _UsbIOP_Profile::product_id() const {
  VANTREL_ASSERT(pd_binding);
  return pd_binding->product_id();
}

_Vantrel_String _UsbIOP_Profile::serial_number() const {
  VANTREL_ASSERT(pd_binding);
  return pd_binding->serial_number();
}

MS_Seq<UsbIOP::ListeningPoint> _UsbIOP_Profile::listening_points() const {
  VANTREL_ASSERT(pd_binding);
  return pd_binding->listening_points();
}

_IOP_OctetSeq _UsbIOP_Profile::object_key() const {
  // A key read from a peer goes back as it came, in the peer's byte order.
  if (!pd_composite || pd_object_key.length() != 0) {
    return pd_object_key;
  }
  _IOP_EncapsOutStream out(first_buffer);
  _Vantrel_String const& tag = UsbIOP_Transport::Info::key_tag();
  if (!out.marshal_string(tag.c_str(), tag.length()) || !marshal_chars(out, pd_endpoint_id) ||
      !marshal_chars(out, pd_object_id)) {
    return _IOP_OctetSeq();
  }
  return out.octet_sequence<_IOP_OctetSeq>();
}

_IOP_OctetSeq _UsbIOP_Profile::data() const {
  VANTREL_ASSERT(pd_binding);
  _IOP_EncapsOutStream out(first_buffer);
  IIOP::Version version;
  _Vantrel_String const vendor = vendor_id();
  _Vantrel_String const product = product_id();
  _Vantrel_String const serial = serial_number();
  MS_Seq<UsbIOP::ListeningPoint> const points = listening_points();
  if (!version.marshal(out) || !out.marshal(static_cast<_Vantrel_TxType const&>(vendor)) ||
      !out.marshal(static_cast<_Vantrel_TxType const&>(product)) ||
      !out.marshal(static_cast<_Vantrel_TxType const&>(serial)) ||
      !out.marshal(static_cast<ULong>(points.length()))) {
    return _IOP_OctetSeq();
  }
  for (ULong i = 0; i < points.length(); ++i) {
    if (!points[i].marshal(out)) {
      return _IOP_OctetSeq();
    }
  }
  if (!object_key().marshal(out)) {
    return _IOP_OctetSeq();
  }
  return out.octet_sequence<_IOP_OctetSeq>();
}

_Vantrel_Transport_RPC_Client* _UsbIOP_Profile::rpc_client() const {
  VANTREL_ASSERT(pd_binding);
  return pd_binding->rpc_client();
}

void _UsbIOP_Profile::rpc_client(_Vantrel_Transport_RPC_Client* client) {
  VANTREL_ASSERT(pd_binding);
  pd_binding->rpc_client(client);
}

void _UsbIOP_Profile::unbind() {
  if (pd_binding != nullptr) {
    pd_binding->rpc_client(nullptr);
  }
}

void* _UsbIOP_Profile::safe_cast(char& id) {
  return &id == &_class_id ? this : nullptr;
}

void const* _UsbIOP_Profile::safe_cast(char& id) const {
  return &id == &_class_id ? this : nullptr;
}

_Vantrel_String _UsbIOP_Profile::endpoint_id() const {
  return pd_composite ? pd_endpoint_id : _Vantrel_String();
}

_Vantrel_String _UsbIOP_Profile::object_id() const {
  return pd_composite ? pd_object_id : _Vantrel_String();
}

_UsbIOP_Profile* _UsbIOP_Profile::narrow(_IOP_Profile& profile) {
  if (!profile.valid()) {
    return nullptr;
  }
  return static_cast<_UsbIOP_Profile*>(profile._body()->safe_cast(_class_id));
}

_UsbIOP_Profile const* _UsbIOP_Profile::narrow(_IOP_Profile const& profile) {
  if (!profile.valid()) {
    return nullptr;
  }
  return static_cast<_UsbIOP_Profile const*>(
      static_cast<_IOP_ProfileBase const*>(profile._body())->safe_cast(_class_id));
}

_IOP_Profile _UsbIOP_Profile::create(_Vantrel_String const& object_id,
                                     _Vantrel_String const& endpoint_id,
                                     _Vantrel_String const& vendor, _Vantrel_String const& product,
                                     _Vantrel_String const& serial,
                                     MS_Seq<UsbIOP::ListeningPoint> const& points) {
  auto* body = new _UsbIOP_Profile(vendor, product, serial, points, endpoint_id, object_id);
  if (body == nullptr) {
    return _IOP_Profile();
  }
  if (body->pd_binding == nullptr) {
    body->unreference();
    return _IOP_Profile();
  }
  return body->create_handle();
}

_IOP_ProfileBase* _UsbIOP_Profile::generate(ULong tag, _IOP_OctetSeq const& body) {
  VANTREL_ASSERT(tag == TAG_INTERNET_USBIOP);
  if (body.length() == 0) {
    return nullptr;
  }
  _IOP_EncapsInStream in(body);
  IIOP::Version version;
  _Vantrel_String vendor;
  _Vantrel_String product;
  _Vantrel_String serial;
  ULong count = 0;
  if (!version.demarshal(in) || version.major != 1 || version.minor != 0 ||
      !in.demarshal(static_cast<_Vantrel_TxType&>(vendor)) ||
      !in.demarshal(static_cast<_Vantrel_TxType&>(product)) ||
      !in.demarshal(static_cast<_Vantrel_TxType&>(serial)) || !in.demarshal(count) ||
      !Vantrel_wire_count_ok(count, Vantrel::WireBounds::max_sequence_length,
                             UsbIOP::ListeningPoint::wire_octets, in)) {
    return nullptr;
  }
  // Made one by one as they are read: the count itself allocates nothing.
  MS_Seq<UsbIOP::ListeningPoint> points;
  for (ULong i = 0; i < count; ++i) {
    UsbIOP::ListeningPoint point;
    if (!point.demarshal(in)) {
      return nullptr;
    }
    points.append(point);
  }
  _IOP_OctetSeq key;
  if (!key.demarshal(in)) {
    return nullptr;
  }
  _UsbIOP_Profile* made = nullptr;
  _Vantrel_String const& key_tag = UsbIOP_Transport::Info::key_tag();
  if (key.length() > key_tag.length()) {
    _IOP_EncapsInStream key_in(key);
    char tag_read[16] = {};
    _IOP_OctetSeq endpoint_id;
    _IOP_OctetSeq object_id;
    if (key_in.demarshal_string(tag_read, key_tag.length()) &&
        std::memcmp(tag_read, key_tag.c_str(), key_tag.length()) == 0 &&
        endpoint_id.demarshal(key_in) && object_id.demarshal(key_in)) {
      made = new _UsbIOP_Profile(vendor, product, serial, points, endpoint_id.as_string(),
                                 object_id.as_string());
      if (made != nullptr) {
        made->pd_object_key = key;
      }
    }
  }
  if (made == nullptr) {
    made = new _UsbIOP_Profile(vendor, product, serial, points, key);
  }
  if (made != nullptr && made->pd_binding == nullptr) {
    made->unreference();
    made = nullptr;
  }
  return made;
}

// ---- factory ----

_UsbIOP_ProfileFactory::_UsbIOP_ProfileFactory() {
  register_factory(TAG_INTERNET_USBIOP, this);
}

_IOP_ProfileBase* _UsbIOP_ProfileFactory::generate(ULong tag, _IOP_OctetSeq const& body) {
  return _UsbIOP_Profile::generate(tag, body);
}

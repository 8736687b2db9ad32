/*
 * Converts a device's USB profile to and from its encapsulated body, and registers the factory
 * that reads such bodies. The body holds, in order, the version, vendor, product, serial, a count,
 * that many interface addresses and the object key. data() writes this order and generate() reads
 * it, so a change to one needs the same change in the other. Identity and interfaces are read
 * through the binding, while the key is handled by the keyed base class.
 */
#include "vantrel_core/transports/usbiop/usbiop_profile.h"

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/vantrel/wire_bounds.h"
#include "vantrel_core/transports/giop/giop_headers.h"
#include "vantrel_core/transports/usbiop/usbiop_bindinginfo.h"
#include "vantrel_core/transports/usbiop/usbiop_info.h"

using Vantrel::Octet;
using Vantrel::ULong;

namespace {
constexpr ULong first_buffer = 256;

// Both constructors come through here, so the bucket that identifies a binding is built in one
// way, from the identity and the interfaces together.
_UsbIOP_BindingInfo* binding_for(_Vantrel_String const& vendor, _Vantrel_String const& product,
                                 _Vantrel_String const& serial,
                                 MS_Seq<UsbIOP::ListeningPoint> const& points) {
  return _UsbIOP_BindingInfo::generate(_UsbIOP_BindingBucket(vendor, product, serial, points));
}
} // namespace

// ---- interface address ----

namespace UsbIOP {

// Three bare octets with no length before them. The number written must stay equal to wire_octets,
// which generate() uses to check a count of points.
_Vantrel_Boolean ListeningPoint::marshal(_Vantrel_Transport_OutStream& out) const {
  return out.marshal(pd_class) && out.marshal(pd_subclass) && out.marshal(pd_protocol);
}

// A failure part way leaves the fields already read changed, so a caller must drop the point, as
// generate() does.
_Vantrel_Boolean ListeningPoint::demarshal(_Vantrel_Transport_InStream& in) {
  return in.demarshal(pd_class) && in.demarshal(pd_subclass) && in.demarshal(pd_protocol);
}

bool operator==(ListeningPoint const& a, ListeningPoint const& b) {
  return a.usb_class() == b.usb_class() && a.usb_subclass() == b.usb_subclass() &&
         a.usb_protocol() == b.usb_protocol();
}

} // namespace UsbIOP

// ---- profile ----

_UsbIOP_Profile::_UsbIOP_Profile(_Vantrel_String const& vendor, _Vantrel_String const& product,
                                 _Vantrel_String const& serial,
                                 MS_Seq<UsbIOP::ListeningPoint> const& points,
                                 _IOP_OctetSeq const& key)
    : _GIOP_KeyedProfile(TAG_INTERNET_USBIOP, binding_for(vendor, product, serial, points), key) {}

_UsbIOP_Profile::_UsbIOP_Profile(_Vantrel_String const& vendor, _Vantrel_String const& product,
                                 _Vantrel_String const& serial,
                                 MS_Seq<UsbIOP::ListeningPoint> const& points,
                                 _Vantrel_String const& endpoint_id,
                                 _Vantrel_String const& object_id)
    : _GIOP_KeyedProfile(TAG_INTERNET_USBIOP, binding_for(vendor, product, serial, points),
                         endpoint_id, object_id) {}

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
  return key_under(UsbIOP_Transport::Info::key_tag());
}

// An empty sequence stands for failure, and generate() answers an empty body with null, so a
// failed write does not turn into a profile.
_IOP_OctetSeq _UsbIOP_Profile::data() const {
  VANTREL_ASSERT(pd_binding);
  _IOP_EncapsOutStream out(first_buffer);
  IIOP::Version version;
  _Vantrel_String const vendor = vendor_id();
  _Vantrel_String const product = product_id();
  _Vantrel_String const serial = serial_number();
  // Fetched once, so that the count and the points written after it come from the same sequence.
  // Two interfaces give a count of 2 followed by six octets.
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

// The object id comes first here but second in the constructor. Both are strings, so the compiler
// would not notice a swap.
_IOP_Profile _UsbIOP_Profile::create(_Vantrel_String const& object_id,
                                     _Vantrel_String const& endpoint_id,
                                     _Vantrel_String const& vendor, _Vantrel_String const& product,
                                     _Vantrel_String const& serial,
                                     MS_Seq<UsbIOP::ListeningPoint> const& points) {
  return handle_of(new _UsbIOP_Profile(vendor, product, serial, points, endpoint_id, object_id));
}

// Nothing is built until the whole body has been read; each failure before that returns null and
// leaves no profile behind.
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
  // The tests run in wire order and stop at the first that fails, so each field is read only when
  // those before it were good. The count is checked last, with the sequence bound, the three
  // octets each point takes and the stream itself: a count of 4 needs 12 octets. Only version 1.0
  // is accepted.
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
  // The key is the last field read; octets after it are not looked at.
  if (!key.demarshal(in)) {
    return nullptr;
  }
  // A key that splits under this transport's tag gives a profile made from its two ids; otherwise
  // the key is kept as received. Both lambdas capture locals by reference, so they may be called
  // only before this function returns.
  return from_key(
      key, UsbIOP_Transport::Info::key_tag(),
      [&](_Vantrel_String const& endpoint_id, _Vantrel_String const& object_id) {
        return new _UsbIOP_Profile(vendor, product, serial, points, endpoint_id, object_id);
      },
      [&] { return new _UsbIOP_Profile(vendor, product, serial, points, key); });
}

// ---- factory ----

_UsbIOP_ProfileFactory::_UsbIOP_ProfileFactory() {
  // Server::startup() registers the same pointer for the same tag once more after making the
  // factory.
  register_factory(TAG_INTERNET_USBIOP, this);
}

_IOP_ProfileBase* _UsbIOP_ProfileFactory::generate(ULong tag, _IOP_OctetSeq const& body) {
  return _UsbIOP_Profile::generate(tag, body);
}

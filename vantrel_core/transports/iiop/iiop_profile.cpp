/*
 * Turns addresses and object keys into tagged profile bodies and back. The data methods write a
 * body into an encapsulation; the static generate functions, reached through the factories by tag,
 * read the fields in the same order and return null when a read fails. An _IIOP_Profile takes its
 * host and port from a binding record, while a _BiDiIIOP_Profile holds its listen points itself.
 * Server::register_impl makes both kinds through the create functions.
 */
#include "vantrel_core/transports/iiop/iiop_profile.h"

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/vantrel/wire_bounds.h"
#include "vantrel_core/transports/giop/giop_headers.h"
#include "vantrel_core/transports/iiop/iiop_info.h"

using IOP::TAG_INTERNET_BIDI_IIOP;
using IOP::TAG_INTERNET_IIOP;
using Vantrel::Octet;
using Vantrel::ULong;
using Vantrel::UShort;

namespace {
constexpr ULong first_buffer = 256;
// A host string and a port at least.
constexpr ULong min_listen_point_octets = 6;

_IIOP_BindingInfo* binding_for(_Vantrel_String const& host, UShort port) {
  return _IIOP_BindingInfo::generate(_IIOP_BindingBucket(host, port));
}
} // namespace

// ---- listen point ----

namespace IIOP {

_Vantrel_Boolean ListenPoint::marshal(_Vantrel_Transport_OutStream& out) const {
  return out.marshal(static_cast<_Vantrel_TxType const&>(host)) && out.marshal(port);
}

// The host is read first, so a failure at the port can leave this point half changed; the caller
// must drop it, as _BiDiIIOP_Profile::generate does.
_Vantrel_Boolean ListenPoint::demarshal(_Vantrel_Transport_InStream& in) {
  return in.demarshal(static_cast<_Vantrel_TxType&>(host)) && in.demarshal(port);
}

bool operator==(ListenPoint const& a, ListenPoint const& b) {
  return a.port == b.port && a.host == b.host;
}

} // namespace IIOP

// ---- IIOP profile ----

_IIOP_Profile::_IIOP_Profile(_Vantrel_String const& host, UShort port, _IOP_OctetSeq const& key)
    : _GIOP_KeyedProfile(TAG_INTERNET_IIOP, binding_for(host, port), key) {}

_IIOP_Profile::_IIOP_Profile(_Vantrel_String const& host, UShort port,
                             _Vantrel_String const& endpoint_id, _Vantrel_String const& object_id)
    : _GIOP_KeyedProfile(TAG_INTERNET_IIOP, binding_for(host, port), endpoint_id, object_id) {}

_Vantrel_String _IIOP_Profile::host() const {
  // The profile keeps no host or port of its own, so both getters, and data through them, need the
  // binding to be set.
  VANTREL_ASSERT(pd_binding);
  return pd_binding->host();
}

UShort _IIOP_Profile::port() const {
  VANTREL_ASSERT(pd_binding);
  return pd_binding->port();
}

_IOP_OctetSeq _IIOP_Profile::object_key() const {
  return key_under(IIOP_Transport::Info::key_tag());
}

_IOP_OctetSeq _IIOP_Profile::data() const {
  VANTREL_ASSERT(pd_binding);
  _IOP_EncapsOutStream out(first_buffer);
  IIOP::Version version;
  _Vantrel_String const host_name = host();
  // The order is the wire format and must match the reads in generate. If a write fails, the
  // result is an empty sequence, which generate in turn refuses.
  if (!version.marshal(out) || !out.marshal(static_cast<_Vantrel_TxType const&>(host_name)) ||
      !out.marshal(port()) || !object_key().marshal(out)) {
    return _IOP_OctetSeq();
  }
  return out.octet_sequence<_IOP_OctetSeq>();
}

_IOP_Profile _IIOP_Profile::create(_Vantrel_String const& object_id,
                                   _Vantrel_String const& endpoint_id, _Vantrel_String const& host,
                                   UShort port) {
  // The ids change places here: create takes the object id first, the constructor the endpoint id.
  // Both are strings, so the compiler would not notice a swap.
  return handle_of(new _IIOP_Profile(host, port, endpoint_id, object_id));
}

_IOP_ProfileBase* _IIOP_Profile::generate(ULong tag, _IOP_OctetSeq const& body) {
  VANTREL_ASSERT(tag == TAG_INTERNET_IIOP);
  if (body.length() == 0) {
    return nullptr;
  }
  _IOP_EncapsInStream in(body);
  IIOP::Version version;
  _Vantrel_String host;
  UShort port = 0;
  _IOP_OctetSeq key;
  if (!version.demarshal(in) || !in.demarshal(static_cast<_Vantrel_TxType&>(host)) ||
      !in.demarshal(port) || !key.demarshal(in)) {
    return nullptr;
  }
  // The first maker builds a profile from the two ids of a split key; the second keeps the key
  // octets as they were read.
  return from_key(
      key, IIOP_Transport::Info::key_tag(),
      [&](_Vantrel_String const& endpoint_id, _Vantrel_String const& object_id) {
        return new _IIOP_Profile(host, port, endpoint_id, object_id);
      },
      [&] { return new _IIOP_Profile(host, port, key); });
}

// ---- bidirectional profile ----

char _BiDiIIOP_Profile::_class_id = 0;

_BiDiIIOP_Profile::_BiDiIIOP_Profile(MS_Seq<IIOP::ListenPoint> const& points)
    : _IOP_ProfileBase(TAG_INTERNET_BIDI_IIOP), pd_points(points) {}

_BiDiIIOP_Profile::~_BiDiIIOP_Profile() = default;

_IOP_OctetSeq _BiDiIIOP_Profile::data() const {
  _IOP_EncapsOutStream out(first_buffer);
  // The count goes first because generate needs it to know how many points follow; for an empty
  // list the count of 0 is still written.
  if (!out.marshal(static_cast<ULong>(pd_points.length()))) {
    return _IOP_OctetSeq();
  }
  for (ULong i = 0; i < pd_points.length(); ++i) {
    if (!pd_points[i].marshal(out)) {
      return _IOP_OctetSeq();
    }
  }
  return out.octet_sequence<_IOP_OctetSeq>();
}

void* _BiDiIIOP_Profile::safe_cast(char& id) {
  // The address is compared, not the character's value, so _class_id serves as a unique mark for
  // this class.
  return &id == &_class_id ? this : nullptr;
}

void const* _BiDiIIOP_Profile::safe_cast(char& id) const {
  return &id == &_class_id ? this : nullptr;
}

_BiDiIIOP_Profile* _BiDiIIOP_Profile::narrow(_IOP_Profile& profile) {
  if (!profile.valid()) {
    return nullptr;
  }
  // safe_cast returned this as a void pointer to this very class, so casting back to the same type
  // is valid; for a profile of another kind it returns null.
  return static_cast<_BiDiIIOP_Profile*>(profile._body()->safe_cast(_class_id));
}

_BiDiIIOP_Profile const* _BiDiIIOP_Profile::narrow(_IOP_Profile const& profile) {
  if (!profile.valid()) {
    return nullptr;
  }
  return static_cast<_BiDiIIOP_Profile const*>(
      static_cast<_IOP_ProfileBase const*>(profile._body())->safe_cast(_class_id));
}

_IOP_Profile _BiDiIIOP_Profile::create(MS_Seq<IIOP::ListenPoint> const& points) {
  auto* body = new _BiDiIIOP_Profile(points);
  if (body == nullptr) {
    return _IOP_Profile();
  }
  return body->create_handle();
}

_IOP_ProfileBase* _BiDiIIOP_Profile::generate(ULong tag, _IOP_OctetSeq const& body) {
  VANTREL_ASSERT(tag == TAG_INTERNET_BIDI_IIOP);
  if (body.length() == 0) {
    return nullptr;
  }
  _IOP_EncapsInStream in(body);
  ULong count = 0;
  // The count comes from the wire, so it is checked before the loop relies on it. At 6 octets a
  // point at least, 60 octets left can hold no more than 10 points.
  if (!in.demarshal(count) ||
      !Vantrel_wire_count_ok(count, Vantrel::WireBounds::max_sequence_length,
                             min_listen_point_octets, in)) {
    return nullptr;
  }
  MS_Seq<IIOP::ListenPoint> points;
  for (ULong i = 0; i < count; ++i) {
    IIOP::ListenPoint point;
    // One unreadable point discards the whole list, so a profile never carries only some of its
    // points.
    if (!point.demarshal(in)) {
      return nullptr;
    }
    points.append(point);
  }
  return new _BiDiIIOP_Profile(points);
}

// ---- factories ----

_IIOP_ProfileFactory::_IIOP_ProfileFactory() {
  register_factory(TAG_INTERNET_IIOP, this);
}

// The profile's generate asserts the tag, so this factory may be registered for TAG_INTERNET_IIOP
// only.
_IOP_ProfileBase* _IIOP_ProfileFactory::generate(ULong tag, _IOP_OctetSeq const& body) {
  return _IIOP_Profile::generate(tag, body);
}

_BiDiIIOP_ProfileFactory::_BiDiIIOP_ProfileFactory() {
  register_factory(TAG_INTERNET_BIDI_IIOP, this);
}

_IOP_ProfileBase* _BiDiIIOP_ProfileFactory::generate(ULong tag, _IOP_OctetSeq const& body) {
  return _BiDiIIOP_Profile::generate(tag, body);
}

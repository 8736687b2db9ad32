/*
 * Writes an object key into one encapsulation as tag, endpoint id and object id, and splits a key
 * by reading the same fields back in that order, so the two functions must change together.
 */
#include "vantrel_core/transports/giop/giop_object_key.h"

#include "vantrel_core/plax/iop/sequence_stream.h"

#include <cstring>

namespace GIOP {

namespace {
constexpr Vantrel::ULong first_buffer = 256;
// Room for the longest tag of a transport.
constexpr Vantrel::ULong tag_room = 16;
} // namespace

_IOP_OctetSeq compose_object_key(_Vantrel_String const& tag, _Vantrel_String const& endpoint_id,
                                 _Vantrel_String const& object_id) {
  _IOP_EncapsOutStream out(first_buffer);
  if (!out.marshal_string(tag.c_str(), tag.length()) || !_IOP_OctetSeq(endpoint_id).marshal(out) ||
      !_IOP_OctetSeq(object_id).marshal(out)) {
    return _IOP_OctetSeq();
  }
  return out.octet_sequence<_IOP_OctetSeq>();
}

bool split_object_key(_IOP_OctetSeq const& key, _Vantrel_String const& tag,
                      _IOP_OctetSeq& endpoint_id, _IOP_OctetSeq& object_id) {
  // At least one octet of tag_read stays unused: a tag of 15 characters passes, one of 16 does
  // not.
  if (tag.length() >= tag_room || key.length() <= tag.length()) {
    return false;
  }
  _IOP_EncapsInStream in(key);
  char tag_read[tag_room] = {};
  // A failure at object_id leaves endpoint_id already written, so only the result tells.
  return in.demarshal_string(tag_read, tag.length()) &&
         std::memcmp(tag_read, tag.c_str(), tag.length()) == 0 && endpoint_id.demarshal(in) &&
         object_id.demarshal(in);
}

} // namespace GIOP

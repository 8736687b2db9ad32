#include "vantrel_core/transports/giop/giop_request_reader.h"

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/wire_bounds.h"
#include "vantrel_core/transports/giop/giop_headers.h"
#include "vantrel_core/transports/giop/giop_object_key.h"

#include <cstring>

using Vantrel::Octet;
using Vantrel::ULong;

namespace GIOP {

namespace {

// The octets of one field of a header: in place when they are few, as keys and operation names
// are; in a block of their own, for as long as this lives, when they are more.
class FieldOctets {
public:
  FieldOctets() : pd_block(nullptr) {}
  ~FieldOctets() { MSD_array_delete(pd_block); }
  FieldOctets(FieldOctets const&) = delete;
  FieldOctets& operator=(FieldOctets const&) = delete;

  // Room for `count` octets; null when memory is short.
  Octet* room(ULong count) {
    if (count <= sizeof pd_in_place) {
      return pd_in_place;
    }
    pd_block = static_cast<Octet*>(MSD_array_new(count));
    return pd_block;
  }

private:
  Octet pd_in_place[256];
  Octet* pd_block;
};

// Reads `count` octets into `field`; null when they cannot be had.
Octet const* read_octets(_Vantrel_Transport_InStream& in, ULong count, FieldOctets& field) {
  Octet* into = field.room(count);
  if (into == nullptr || (count > 0 && !in.demarshal_octets(into, count))) {
    return nullptr;
  }
  return into;
}

} // namespace

RequestReader::RequestReader() : pd_next_key(0), pd_next_operation(0) {}

_Vantrel_Boolean RequestReader::read(_Vantrel_Transport_InStream& in,
                                     _Vantrel_String const& key_tag, IncomingRequest& request) {
  if (!IIOP::skip_service_contexts(in) || !in.demarshal(request.request_id) ||
      !in.demarshal(request.response_expected)) {
    return 0;
  }
  // The object key: an octet sequence.
  ULong count = 0;
  if (!in.demarshal(count) ||
      !Vantrel_wire_count_ok(count, Vantrel::WireBounds::max_octet_sequence_length, 1, in)) {
    return 0;
  }
  {
    FieldOctets field;
    Octet const* key = read_octets(in, count, field);
    if (key == nullptr || !resolve_key(key, count, key_tag, request)) {
      return 0;
    }
  }
  // The operation: a string whose count includes its NUL.
  if (!in.demarshal(count) ||
      !Vantrel_wire_count_ok(count, Vantrel::WireBounds::max_string_octets, 1, in)) {
    return 0;
  }
  {
    FieldOctets field;
    Octet const* chars = read_octets(in, count, field);
    if (chars == nullptr) {
      return 0;
    }
    ULong const length = count > 0 && chars[count - 1] == '\0' ? count - 1 : count;
    if (!resolve_operation(reinterpret_cast<char const*>(chars), length, request)) {
      return 0;
    }
  }
  return IIOP::skip_octet_sequence(in);
}

_Vantrel_Boolean RequestReader::resolve_key(Octet const* octets, ULong length,
                                            _Vantrel_String const& key_tag,
                                            IncomingRequest& request) {
  for (KeptKey const& kept : pd_keys) {
    if (length > 0 && kept.octets.length() == length &&
        std::memcmp(kept.octets.as_octets(), octets, length) == 0 && kept.tag == key_tag) {
      request.key_ok = kept.ok;
      request.endpoint_id = kept.endpoint_id;
      request.object_id = kept.object_id;
      return 1;
    }
  }
  request.key_ok = false;
  request.endpoint_id = _Vantrel_String();
  request.object_id = _Vantrel_String();
  if (length == 0) {
    return 1; // no key of any transport
  }
  _IOP_OctetSeq key(length, const_cast<Octet*>(octets), 1);
  if (key.length() != length) {
    return 0; // memory is short
  }
  _IOP_OctetSeq endpoint_id;
  _IOP_OctetSeq object_id;
  if (split_object_key(key, key_tag, endpoint_id, object_id)) {
    request.key_ok = true;
    request.endpoint_id = endpoint_id.as_string();
    request.object_id = object_id.as_string();
  }
  KeptKey& kept = pd_keys[pd_next_key];
  pd_next_key = (pd_next_key + 1) % kept_keys;
  kept.octets = key;
  kept.tag = key_tag;
  kept.ok = request.key_ok;
  kept.endpoint_id = request.endpoint_id;
  kept.object_id = request.object_id;
  return 1;
}

_Vantrel_Boolean RequestReader::resolve_operation(char const* chars, ULong length,
                                                  IncomingRequest& request) {
  for (_Vantrel_String const& kept : pd_operations) {
    if (!kept.is_null() && kept.length() == length &&
        std::memcmp(kept.c_str(), chars, length) == 0) {
      request.operation = kept;
      return 1;
    }
  }
  // Made as a string read from the wire is made: the characters up to the NUL dropped, in a
  // buffer the string adopts.
  char* buffer = static_cast<char*>(MSD_array_new(static_cast<std::size_t>(length) + 1));
  if (buffer == nullptr) {
    return 0;
  }
  std::memcpy(buffer, chars, length);
  buffer[length] = '\0';
  request.operation.from_buffer(length, buffer, Vantrel::adopt);
  if (!request.operation.is_null()) {
    pd_operations[pd_next_operation] = request.operation;
    pd_next_operation = (pd_next_operation + 1) % kept_operations;
  }
  return 1;
}

} // namespace GIOP

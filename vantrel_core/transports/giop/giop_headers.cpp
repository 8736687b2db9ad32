/*
 * Writes and reads the headers of GIOP messages, field by field in wire order, each marshal
 * mirrored by a demarshal that must keep the same order. The chains stop at the first field that
 * fails and return 0, leaving the stream part way through the header. Request headers keep the
 * service contexts they read, while reply headers pass over them; both go through the same bounded
 * loop.
 */
#include "vantrel_core/transports/giop/giop_headers.h"

#include "vantrel_core/plax/vantrel/wire_bounds.h"

#include <cstring>

using Vantrel::Long;
using Vantrel::Octet;
using Vantrel::ULong;

namespace IIOP {

namespace {
// Four characters with no terminating zero, so it is copied and compared by size and never as a C
// string.
char const giop_magic[4] = {'G', 'I', 'O', 'P'};

// Id and data length at least.
constexpr ULong min_context_octets = 8;

_Vantrel_Boolean marshal_contexts(_Vantrel_Transport_OutStream& out,
                                  ServiceContextList const& contexts) {
  if (!out.marshal(static_cast<Long>(contexts.length()))) {
    return 0;
  }
  for (ULong i = 0; i < contexts.length(); ++i) {
    if (!contexts[i].marshal(out)) {
      return 0;
    }
  }
  return 1;
}

// Every context read goes to `keep` when given; without it the contexts are passed over and
// nothing is allocated. The count is checked before the loop, so a hostile count neither
// allocates nor spins.
_Vantrel_Boolean demarshal_contexts(_Vantrel_Transport_InStream& in, ServiceContextList* keep) {
  Long count = 0;
  // The count is signed on the wire, so a negative one is refused before the cast: -1 would
  // otherwise become 4294967295.
  if (!in.demarshal(count) || count < 0 ||
      !Vantrel_wire_count_ok(static_cast<ULong>(count), Vantrel::WireBounds::max_sequence_length,
                             min_context_octets, in)) {
    return 0;
  }
  for (Long i = 0; i < count; ++i) {
    // Passing over reads the same fields as ServiceContext::demarshal, an id and then counted
    // octets, so the stream ends at the same place either way.
    if (keep == nullptr) {
      ULong id = 0;
      if (!in.demarshal(id) || !skip_octet_sequence(in)) {
        return 0;
      }
      continue;
    }
    ServiceContext context;
    if (!context.demarshal(in)) {
      return 0;
    }
    // Contexts appended before a later one fails stay in the list, so after a 0 the caller holds a
    // partial list.
    keep->append(context);
  }
  return 1;
}
} // namespace

_Vantrel_Boolean skip_octet_sequence(_Vantrel_Transport_InStream& in) {
  ULong count = 0;
  if (!in.demarshal(count) ||
      !Vantrel_wire_count_ok(count, Vantrel::WireBounds::max_octet_sequence_length, 1, in)) {
    return 0;
  }
  Octet passed[256];
  while (count > 0) {
    // Reads through the fixed buffer in steps: 600 octets go as 256, 256 and 88. A count of zero
    // skips the loop and succeeds.
    ULong const step = count < sizeof passed ? count : static_cast<ULong>(sizeof passed);
    if (!in.demarshal_octets(passed, step)) {
      return 0;
    }
    count -= step;
  }
  return 1;
}

_Vantrel_Boolean skip_service_contexts(_Vantrel_Transport_InStream& in) {
  return demarshal_contexts(in, nullptr);
}

_Vantrel_Boolean Version::marshal(_Vantrel_Transport_OutStream& out) const {
  return out.marshal(static_cast<char>(major)) && out.marshal(static_cast<char>(minor));
}

_Vantrel_Boolean Version::demarshal(_Vantrel_Transport_InStream& in) {
  char major_read = 0;
  char minor_read = 0;
  if (!in.demarshal(major_read) || !in.demarshal(minor_read)) {
    return 0;
  }
  major = static_cast<Octet>(major_read);
  minor = static_cast<Octet>(minor_read);
  // Only 1.0 is accepted; 1.1 or 1.2 gives 0 although both octets were read and stored.
  // MessageHeader::demarshal then stops before the byte order and the type.
  return major == 1 && minor == 0;
}

MessageHeader::MessageHeader() {
  std::memcpy(magic, giop_magic, sizeof magic);
}

MessageHeader::MessageHeader(_Vantrel_Boolean order, Octet type)
    : byte_order(order), message_type(type) {
  std::memcpy(magic, giop_magic, sizeof magic);
}

bool MessageHeader::magic_ok() const {
  return std::memcmp(magic, giop_magic, sizeof magic) == 0;
}

_Vantrel_Boolean MessageHeader::marshal(_Vantrel_Transport_OutStream& out) const {
  // The message size is not written here: whoever writes the message puts it right after the type,
  // as the dispatch frame's normal reply does with size_not_given.
  return out.marshal_string(magic, sizeof magic) && version.marshal(out) &&
         out.marshal(byte_order) && out.marshal(message_type);
}

_Vantrel_Boolean MessageHeader::demarshal(_Vantrel_Transport_InStream& in) {
  if (!in.demarshal_string(magic, sizeof magic) || !version.demarshal(in) ||
      !in.demarshal(byte_order) || !in.demarshal(message_type)) {
    return 0;
  }
  // The magic is compared last, so when it is wrong the other fields have already been read and
  // stored.
  return magic_ok();
}

_Vantrel_Boolean ServiceContext::marshal(_Vantrel_Transport_OutStream& out) const {
  return out.marshal(context_id) && context_data.marshal(out);
}

_Vantrel_Boolean ServiceContext::demarshal(_Vantrel_Transport_InStream& in) {
  return in.demarshal(context_id) && context_data.demarshal(in);
}

RequestHeader::RequestHeader(ServiceContextList& contexts, ULong id, _Vantrel_Boolean expected,
                             _IOP_OctetSeq const& key, _Vantrel_String const& oper,
                             _IOP_OctetSeq principal)
    : service_context(contexts), request_id(id), response_expected(expected), object_key(key),
      operation(oper), requesting_principal(principal) {}

_Vantrel_Boolean RequestHeader::marshal(_Vantrel_Transport_OutStream& out) const {
  return marshal_contexts(out, service_context) && out.marshal(request_id) &&
         out.marshal(response_expected) && object_key.marshal(out) &&
         out.marshal(static_cast<_Vantrel_TxType const&>(operation)) &&
         requesting_principal.marshal(out);
}

_Vantrel_Boolean RequestHeader::demarshal(_Vantrel_Transport_InStream& in) {
  // A failure part way leaves the earlier fields filled and the later ones as they were, so
  // nothing here may be used after a 0.
  return demarshal_contexts(in, &service_context) && in.demarshal(request_id) &&
         in.demarshal(response_expected) && object_key.demarshal(in) &&
         in.demarshal(static_cast<_Vantrel_TxType&>(operation)) &&
         requesting_principal.demarshal(in);
}

_Vantrel_Boolean ReplyHeader::marshal(_Vantrel_Transport_OutStream& out) const {
  // Replies carry no service contexts, so a zero count stands in their place. For request 7 this
  // writes 0 and then 7; the reply status is not part of this header and the caller writes it
  // next.
  return out.marshal(static_cast<Long>(0)) && out.marshal(request_id);
}

_Vantrel_Boolean ReplyHeader::demarshal(_Vantrel_Transport_InStream& in) {
  // The peer's contexts are read only to reach the request id behind them. The stream then stands
  // at the reply status, which the caller reads.
  return demarshal_contexts(in, nullptr) && in.demarshal(request_id);
}

_Vantrel_Boolean CancelRequestHeader::marshal(_Vantrel_Transport_OutStream& out) const {
  return out.marshal(request_id);
}

_Vantrel_Boolean CancelRequestHeader::demarshal(_Vantrel_Transport_InStream& in) {
  return in.demarshal(request_id);
}

_Vantrel_Boolean LocateRequestHeader::marshal(_Vantrel_Transport_OutStream& out) const {
  return out.marshal(request_id) && object_key.marshal(out);
}

_Vantrel_Boolean LocateRequestHeader::demarshal(_Vantrel_Transport_InStream& in) {
  return in.demarshal(request_id) && object_key.demarshal(in);
}

_Vantrel_Boolean LocateReplyHeader::marshal(_Vantrel_Transport_OutStream& out) const {
  return out.marshal(request_id) && out.marshal(locate_status);
}

_Vantrel_Boolean LocateReplyHeader::demarshal(_Vantrel_Transport_InStream& in) {
  // The status is stored as it came, with no check that it is a known value; that is left to the
  // caller.
  return in.demarshal(request_id) && in.demarshal(locate_status);
}

} // namespace IIOP

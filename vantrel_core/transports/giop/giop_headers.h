#pragma once

#include "vantrel_core/include/ms/seq.h"
#include "vantrel_core/plax/iop/octet_seq.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// GIOP 1.0 headers, shared by both transports and both bootstraps. Each marshal and demarshal
// answers 1, or 0 at the first primitive that fails. The message size is no member: writers put
// it right after the message header, readers read it once they know the byte order.
namespace IIOP {

enum MsgType : Vantrel::Octet {
  Request = 0,
  Reply = 1,
  CancelRequest = 2,
  LocateRequest = 3,
  LocateReply = 4,
  CloseConnection = 5,
  MessageError = 6,
  // Private: asks a device for its stringified object reference.
  ObjectReferenceRequest = 7
};

enum ReplyStatus : Vantrel::ULong {
  NO_EXCEPTION = 0,
  USER_EXCEPTION = 1,
  SYSTEM_EXCEPTION = 2,
  LOCATION_FORWARD = 3
};

enum LocateStatus : Vantrel::ULong { UNKNOWN_OBJECT = 0, OBJECT_HERE = 1, OBJECT_FORWARD = 2 };

// The body of a LocateReply: request id and locate status.
inline constexpr Vantrel::ULong locate_reply_size = 8;

// The size of a Request or normal Reply whose length is not given.
inline constexpr Vantrel::ULong size_not_given = 0xFFFFFFFFu;
// Magic, version, byte order, type and size.
inline constexpr Vantrel::ULong message_header_size = 12;
// The largest size a message may claim: room for two values at the wire's caps (a string or
// octet sequence of 64 MiB, a sequence of 16 Mi elements of four octets) and their headers. A
// claimed size beyond it is no message of this protocol; it is refused when read, so that no
// reader waits for octets that no message holds.
inline constexpr Vantrel::ULong max_message_size = 2u * 64u * 1024u * 1024u + 64u * 1024u;

struct Version {
  Vantrel::Octet major = 1;
  Vantrel::Octet minor = 0;

  _Vantrel_Boolean marshal(_Vantrel_Transport_OutStream& out) const;
  // Fails unless the octets are 1 and 0.
  _Vantrel_Boolean demarshal(_Vantrel_Transport_InStream& in);
};

struct MessageHeader {
  char magic[4];
  Version version;
  _Vantrel_Boolean byte_order;
  Vantrel::Octet message_type = 0;

  MessageHeader();
  MessageHeader(_Vantrel_Boolean order, Vantrel::Octet type);

  _Vantrel_Boolean marshal(_Vantrel_Transport_OutStream& out) const;
  // Fails on a version other than 1.0 and on a magic other than "GIOP": after a lost frame,
  // garbage whose octets 4 and 5 happen to be 01 00 must not pass for a header.
  _Vantrel_Boolean demarshal(_Vantrel_Transport_InStream& in);
  bool magic_ok() const;
};

struct ServiceContext {
  MSD_ALLOCATION_OPERATORS

  Vantrel::ULong context_id = 0;
  _IOP_OctetSeq context_data;

  ServiceContext() = default;
  ServiceContext(Vantrel::ULong id, _IOP_OctetSeq& data) : context_id(id), context_data(data) {}

  _Vantrel_Boolean marshal(_Vantrel_Transport_OutStream& out) const;
  _Vantrel_Boolean demarshal(_Vantrel_Transport_InStream& in);
};

typedef MS_Seq<ServiceContext> ServiceContextList;

// Read and dropped without allocating: an octet sequence (its count checked like any other), and
// a list of service contexts.
_Vantrel_Boolean skip_octet_sequence(_Vantrel_Transport_InStream& in);
_Vantrel_Boolean skip_service_contexts(_Vantrel_Transport_InStream& in);

struct RequestHeader {
  ServiceContextList service_context;
  Vantrel::ULong request_id = 0;
  _Vantrel_Boolean response_expected;
  _IOP_OctetSeq object_key;
  _Vantrel_String operation;
  _IOP_OctetSeq requesting_principal;

  RequestHeader() = default;
  RequestHeader(ServiceContextList& contexts, Vantrel::ULong id, _Vantrel_Boolean expected,
                _IOP_OctetSeq const& key, _Vantrel_String const& oper, _IOP_OctetSeq principal);

  _Vantrel_Boolean marshal(_Vantrel_Transport_OutStream& out) const;
  // Appends every context read to service_context.
  _Vantrel_Boolean demarshal(_Vantrel_Transport_InStream& in);
};

struct ReplyHeader {
  Vantrel::ULong request_id = 0;

  ReplyHeader() = default;
  explicit ReplyHeader(Vantrel::ULong id) : request_id(id) {}

  // An empty context list, then the id.
  _Vantrel_Boolean marshal(_Vantrel_Transport_OutStream& out) const;
  // Reads and drops the contexts, then the id.
  _Vantrel_Boolean demarshal(_Vantrel_Transport_InStream& in);
};

struct CancelRequestHeader {
  Vantrel::ULong request_id = 0;

  CancelRequestHeader() = default;
  explicit CancelRequestHeader(Vantrel::ULong id) : request_id(id) {}
  _Vantrel_Boolean marshal(_Vantrel_Transport_OutStream& out) const;
  _Vantrel_Boolean demarshal(_Vantrel_Transport_InStream& in);
};

struct LocateRequestHeader {
  Vantrel::ULong request_id = 0;
  _IOP_OctetSeq object_key;

  LocateRequestHeader() = default;
  LocateRequestHeader(Vantrel::ULong id, _IOP_OctetSeq const& key)
      : request_id(id), object_key(key) {}
  _Vantrel_Boolean marshal(_Vantrel_Transport_OutStream& out) const;
  _Vantrel_Boolean demarshal(_Vantrel_Transport_InStream& in);
};

struct LocateReplyHeader {
  Vantrel::ULong request_id = 0;
  Vantrel::ULong locate_status = 0;

  LocateReplyHeader() = default;
  LocateReplyHeader(Vantrel::ULong id, Vantrel::ULong status)
      : request_id(id), locate_status(status) {}
  _Vantrel_Boolean marshal(_Vantrel_Transport_OutStream& out) const;
  _Vantrel_Boolean demarshal(_Vantrel_Transport_InStream& in);
};

} // namespace IIOP

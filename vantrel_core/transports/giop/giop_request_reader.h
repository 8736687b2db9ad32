#pragma once

#include "vantrel_core/plax/iop/octet_seq.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// The server's reading of a Request header, shared by both transports.
namespace GIOP {

// What a server needs of a Request's header. Its strings may be shared with the reader that
// read it, which keeps them for the requests after it.
struct IncomingRequest {
  Vantrel::ULong request_id = 0;
  _Vantrel_Boolean response_expected = 0;
  _Vantrel_String operation;
  // Whether the object key is one the transport publishes: its tag, then the endpoint id and the
  // object id. The two ids are null when it is not.
  bool key_ok = false;
  _Vantrel_String endpoint_id;
  _Vantrel_String object_id;
};

// Reads the Request headers of one connection. It keeps the last few object keys with the ids
// split from them and the last few operation names, so that a request like one before it is read
// without allocating: a connection mostly carries the same few calls to the same few objects.
// One reader per connection, used only by the thread that reads the connection at the time.
class RequestReader {
public:
  RequestReader();
  RequestReader(RequestReader const&) = delete;
  RequestReader& operator=(RequestReader const&) = delete;

  // Reads what follows the message header and size: the service contexts and the principal are
  // read and dropped. The key is split under `key_tag`. 0 when the header cannot be read; a key
  // of any other shape is no failure here (key_ok tells).
  _Vantrel_Boolean read(_Vantrel_Transport_InStream& in, _Vantrel_String const& key_tag,
                        IncomingRequest& request);

private:
  struct KeptKey {
    _IOP_OctetSeq octets;
    _Vantrel_String tag;
    bool ok = false;
    _Vantrel_String endpoint_id;
    _Vantrel_String object_id;
  };
  static constexpr Vantrel::ULong kept_keys = 4;
  static constexpr Vantrel::ULong kept_operations = 8;

  _Vantrel_Boolean resolve_key(Vantrel::Octet const* octets, Vantrel::ULong length,
                               _Vantrel_String const& key_tag, IncomingRequest& request);
  _Vantrel_Boolean resolve_operation(char const* chars, Vantrel::ULong length,
                                     IncomingRequest& request);

  KeptKey pd_keys[kept_keys];
  Vantrel::ULong pd_next_key;
  _Vantrel_String pd_operations[kept_operations];
  Vantrel::ULong pd_next_operation;
};

} // namespace GIOP

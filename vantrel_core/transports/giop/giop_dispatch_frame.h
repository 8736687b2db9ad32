#pragma once

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/listening_point.h"
#include "vantrel_core/plax/vantrel/transport_server.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/transports/giop/giop_headers.h"
#include "vantrel_core/transports/giop/giop_stream.h"

class _SOA_IncomingCall;

// The server side of one request received on a connection: reads the inputs from the request's
// stream, writes the reply or the exception reply. It lives on the stack of the thread that read
// the request, which waits until the call has ended, so one thread at a time uses it.
class _GIOP_DispatchFrame final : public _Vantrel_Transport_ServerFrame {
public:
  MSD_ALLOCATION_OPERATORS

  // Holds a reference on the listening point for as long as it lives; replies go out through
  // `writer`, the same connection end. Keys are read under the transport's tag.
  _GIOP_DispatchFrame(IIOP::RequestHeader const& header, _Vantrel_Transport_ListeningPoint* lp,
                      GIOP::MessageWriter& writer, _Vantrel_String const& key_tag);
  ~_GIOP_DispatchFrame();
  _GIOP_DispatchFrame(_GIOP_DispatchFrame const&) = delete;
  _GIOP_DispatchFrame& operator=(_GIOP_DispatchFrame const&) = delete;

  _Vantrel_Boolean get_inputs(_SOA_Call& call, _Vantrel_ArgList& args) override;
  _Vantrel_Boolean send_outputs(_SOA_Call& call, _Vantrel_ArgList& args) override;
  _Vantrel_Boolean send_exception(_SOA_Call& call, _Vantrel_ExceptionBase const& e) override;

  // Parses the object key (the transport's tag, endpoint id, object id) and makes the incoming
  // call; 0 when the key is not one of this transport's.
  _Vantrel_Boolean setup(_Vantrel_Transport_InStream& in);
  // Runs the call to its end, the reply written; the incoming call is gone afterwards.
  void invoke();
  _Vantrel_Boolean _send_exception(_Vantrel_ExceptionBase const& e);
  // True once the call read its inputs whole: the stream then stands at the request's end.
  bool inputs_read() const { return pd_inputs_read; }
  // True when a reply was due and could not be written whole: the connection is broken.
  bool reply_lost() const { return pd_reply_lost; }

private:
  _Vantrel_Boolean write_reply(GIOP::MessageBody const& body);

  _Vantrel_Transport_ListeningPoint* pd_lp;
  GIOP::MessageWriter& pd_writer;
  _Vantrel_String const& pd_key_tag;
  IIOP::RequestHeader const& pd_header;
  _SOA_IncomingCall* pd_call;
  _Vantrel_String pd_object_key;
  _Vantrel_String pd_endpoint_id;
  _Vantrel_CallInfo pd_info;
  _Vantrel_Transport_InStream* pd_in;
  bool pd_inputs_read;
  bool pd_reply_lost;
};

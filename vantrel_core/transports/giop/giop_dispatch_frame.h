#pragma once

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/soa/soa_call.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/listening_point.h"
#include "vantrel_core/plax/vantrel/transport_server.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/transports/giop/giop_headers.h"
#include "vantrel_core/transports/giop/giop_request_reader.h"
#include "vantrel_core/transports/giop/giop_stream.h"

// The server side of one request received on a connection: reads the inputs from the request's
// stream, writes the reply or the exception reply. It lives on the stack of the thread that read
// the request, which waits until the call has ended, so one thread at a time uses it; the call it
// makes lives inside it.
class _GIOP_DispatchFrame final : public _Vantrel_Transport_ServerFrame {
public:
  MSD_ALLOCATION_OPERATORS

  // Holds a reference on the listening point for as long as it lives; replies go out through
  // `writer`, the same connection end.
  _GIOP_DispatchFrame(GIOP::IncomingRequest const& request, _Vantrel_Transport_ListeningPoint* lp,
                      GIOP::MessageWriter& writer);
  ~_GIOP_DispatchFrame();
  _GIOP_DispatchFrame(_GIOP_DispatchFrame const&) = delete;
  _GIOP_DispatchFrame& operator=(_GIOP_DispatchFrame const&) = delete;

  _Vantrel_Boolean get_inputs(_SOA_Call& call, _Vantrel_ArgList& args) override;
  _Vantrel_Boolean send_outputs(_SOA_Call& call, _Vantrel_ArgList& args) override;
  _Vantrel_Boolean send_exception(_SOA_Call& call, _Vantrel_ExceptionBase const& e) override;

  // Makes the incoming call for the request's endpoint id and object id; 0 when its key is not
  // one of this transport's.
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
  void end_call();

  _Vantrel_Transport_ListeningPoint* pd_lp;
  GIOP::MessageWriter& pd_writer;
  GIOP::IncomingRequest const& pd_header;
  // Made in pd_call_space by setup(), ended by invoke() or with the frame.
  _SOA_IncomingCall* pd_call;
  alignas(_SOA_IncomingCall) unsigned char pd_call_space[sizeof(_SOA_IncomingCall)];
  _Vantrel_CallInfo pd_info;
  _Vantrel_Transport_InStream* pd_in;
  bool pd_inputs_read;
  bool pd_reply_lost;
};

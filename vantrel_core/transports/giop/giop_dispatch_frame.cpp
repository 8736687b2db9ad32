/*
 * Serves one received request from the connection's side. setup() builds the call in storage
 * inside the frame and hands it the frame itself, through which get_inputs() reads the arguments
 * and send_outputs() or send_exception() answers; invoke() then runs the call and destroys it, and
 * does nothing without a successful setup(). Replies go through write_reply(), which records
 * whether the connection failed under them.
 */
#include "vantrel_core/transports/giop/giop_dispatch_frame.h"

#include "vantrel_core/plax/iop/cdr_stream.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/soa/soa_call.h"
#include "vantrel_core/plax/vantrel/arg_list.h"
#include "vantrel_core/plax/vantrel/system_exception.h"

#include <new>

using Vantrel::ULong;

namespace {
// A normal Reply: size not given, the reply header, NO_EXCEPTION, the result and the out and
// inout arguments.
class ResultsReply final : public GIOP::MessageBody {
public:
  ResultsReply(ULong id, _Vantrel_ArgList& args) : pd_id(id), pd_args(args) {}
  _Vantrel_Boolean write(_Vantrel_Transport_OutStream& out) const override {
    // The chain stops at the first write that fails, so a failure part way can leave an unfinished
    // message on the connection; write_reply() notes that.
    return IIOP::MessageHeader(CDR::host_byte_order, IIOP::Reply).marshal(out) &&
           out.marshal(IIOP::size_not_given) && IIOP::ReplyHeader(pd_id).marshal(out) &&
           out.marshal(static_cast<ULong>(IIOP::NO_EXCEPTION)) && pd_args._marshal_out(out);
  }

private:
  ULong pd_id;
  _Vantrel_ArgList& pd_args;
};

// An exception Reply of its true size: the body was written ahead, its size first.
class ExceptionReply final : public GIOP::MessageBody {
public:
  explicit ExceptionReply(_IOP_SequenceOutStream const& body) : pd_body(body) {}
  _Vantrel_Boolean write(_Vantrel_Transport_OutStream& out) const override {
    return IIOP::MessageHeader(CDR::host_byte_order, IIOP::Reply).marshal(out) &&
           pd_body.marshal_to(out);
  }

private:
  _IOP_SequenceOutStream const& pd_body;
};
} // namespace

// The request is kept by reference, so it must outlive the frame.
_GIOP_DispatchFrame::_GIOP_DispatchFrame(GIOP::IncomingRequest const& request,
                                         _Vantrel_Transport_ListeningPoint* lp,
                                         GIOP::MessageWriter& writer)
    : pd_lp(lp), pd_writer(writer), pd_header(request), pd_call(nullptr), pd_in(nullptr),
      pd_inputs_read(false), pd_reply_lost(false) {
  pd_lp->_add_ref();
}

_GIOP_DispatchFrame::~_GIOP_DispatchFrame() {
  // The call was given a reference to this frame, so it goes first, while the members and the
  // listening point still stand.
  end_call();
  pd_lp->_release();
}

void _GIOP_DispatchFrame::end_call() {
  if (pd_call != nullptr) {
    // The call was made by placement new, so only its destructor runs and no memory is freed.
    // Clearing the pointer makes the second end_call(), from the frame's destructor, do nothing.
    pd_call->~_SOA_IncomingCall();
    pd_call = nullptr;
  }
}

_Vantrel_Boolean _GIOP_DispatchFrame::setup(_Vantrel_Transport_InStream& in) {
  pd_in = &in;
  // A second setup is refused while a call exists, as it would be built over the living one.
  if (!pd_header.key_ok || pd_call != nullptr) {
    return 0;
  }
  pd_call = ::new (static_cast<void*>(pd_call_space))
      _SOA_IncomingCall(*this, pd_header.object_id, pd_header.endpoint_id, pd_header.operation,
                        _Vantrel_String(), _Vantrel_String(), pd_info, nullptr);
  return 1;
}

void _GIOP_DispatchFrame::invoke() {
  if (pd_call != nullptr) {
    pd_call->invoke();
    end_call();
  }
}

_Vantrel_Boolean _GIOP_DispatchFrame::get_inputs(_SOA_Call&, _Vantrel_ArgList& args) {
  if (pd_in == nullptr) {
    return 0;
  }
  _Vantrel_Boolean const read = args._demarshal_in(*pd_in);
  pd_inputs_read = read;
  return read;
}

_Vantrel_Boolean _GIOP_DispatchFrame::write_reply(GIOP::MessageBody const& body) {
  _Vantrel_Boolean const written = pd_writer.write_message(body, 0);
  pd_reply_lost = !written;
  return written;
}

_Vantrel_Boolean _GIOP_DispatchFrame::send_outputs(_SOA_Call&, _Vantrel_ArgList& args) {
  if (!pd_header.response_expected) {
    return 1;
  }
  // An exception held in the call info takes the place of the results.
  _Vantrel_ExceptionBase* held = _Vantrel_CallException::exception(pd_info);
  if (held != nullptr) {
    return _send_exception(*held);
  }
  return write_reply(ResultsReply(pd_header.request_id, args));
}

_Vantrel_Boolean _GIOP_DispatchFrame::send_exception(_SOA_Call&, _Vantrel_ExceptionBase const& e) {
  return _send_exception(e);
}

_Vantrel_Boolean _GIOP_DispatchFrame::_send_exception(_Vantrel_ExceptionBase const& e) {
  if (!pd_header.response_expected) {
    return 0;
  }
  _IOP_SequenceOutStream body(256);
  // CDR aligns values from the start of the message, so the body must count the header that will
  // precede it, or its padding would be wrong.
  body.set_offset(IIOP::message_header_size);
  _Vantrel_SystemException const* system = _Vantrel_SystemException::_cast(&e);
  _Vantrel_String const id = system != nullptr ? system->_repository_id() : e._id();
  if (!IIOP::ReplyHeader(pd_header.request_id).marshal(body) ||
      !body.marshal(static_cast<ULong>(e._kind())) ||
      !body.marshal(static_cast<_Vantrel_TxType const&>(id)) ||
      !body.marshal(static_cast<_Vantrel_TxType const&>(e))) {
    return 0;
  }
  return write_reply(ExceptionReply(body));
}

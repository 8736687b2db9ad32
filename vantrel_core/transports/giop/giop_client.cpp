/*
 * Makes calls over one connection and matches replies to them by request id. Client::apply builds
 * a Request on its stack, puts it on the pending list, writes it and waits in await_reply, where
 * one waiting thread at a time may read the connection for the rest. read_message sorts what
 * arrives, and read_reply takes the request off the list, decodes into it and completes it. When
 * the connection ends, invalidate fails what is still listed. A reader or invalidate that has
 * unlinked a request must complete it, because apply keeps the record alive until then.
 */
#include "vantrel_core/transports/giop/giop_client.h"

#include "oslayer/msd_counter.h"
#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/iop/cdr_stream.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/vantrel/arg_list.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/request.h"

typedef _Vantrel_SystemException SE;
using Vantrel::ULong;

namespace GIOP {

namespace {
void store(_Vantrel_CallInfo& info, SE::_ENUM_EXCEPTIONKind kind) {
  _Vantrel_CallException::exception(info, SE(kind), Vantrel::copy);
}

// The call's own time-out when it has one, else the transport's.
std::uint64_t call_deadline(_Vantrel_CallInfo& info, ClientRules const& rules) {
  timeval const timeout = _Vantrel_CallDuration::client_timeout(info);
  // With 2.5 seconds set this gives 2500 ms, or 2000 when the rules count whole seconds. In the
  // latter case 0.4 seconds becomes 0 and so falls back to the transport's time-out.
  std::uint64_t ms = static_cast<std::uint64_t>(timeout.tv_sec) * 1000u;
  if (!rules.whole_seconds) {
    ms += static_cast<std::uint64_t>(timeout.tv_usec) / 1000u;
  }
  if (ms == 0) {
    ms = rules.reply_timeout_ms();
  }
  return MSD_monotonic_ms() + ms;
}

_Vantrel_String const& query_interface() {
  static _Vantrel_String const op("_query_interface", -1, Vantrel::copy);
  return op;
}

// A Request message: header, size not given, request header, the in and inout arguments.
class RequestMessage final : public MessageBody {
public:
  RequestMessage(Request& request, _IOP_OctetSeq const& key) : pd_request(request), pd_key(key) {}
  _Vantrel_Boolean write(_Vantrel_Transport_OutStream& out) const override {
    return pd_request.marshal(out, pd_key);
  }

private:
  Request& pd_request;
  _IOP_OctetSeq const& pd_key;
};
} // namespace

// ---- request ----

ULong Request::next_id() {
  static MSD_SynchronizedCounter counter(0);
  return counter++;
}

// The deadline is fixed here, so writing the message and waiting for the reply share one span of
// time.
Request::Request(MSD_Mutex& mutex, MSD_CondVar& condition, _Vantrel_Object const& target,
                 _IOP_Profile& profile, _Vantrel_String const& operation, _Vantrel_ArgList& args,
                 _Vantrel_CallInfo& info, ClientRules const& rules, _Vantrel_OutboundCall* call)
    : pd_status(1), pd_id(next_id()), pd_target(target), pd_profile(profile), pd_info(info),
      pd_operation(operation), pd_args(args), pd_call(call), pd_mutex(mutex),
      pd_condition(condition), pd_completed(false), pd_replied(false),
      pd_deadline(call_deadline(info, rules)), pd_next_pending(nullptr) {}

bool Request::response_expected() const {
  return !_Vantrel_CallDuration::is_oneway(pd_info);
}

_Vantrel_Boolean Request::marshal(_Vantrel_Transport_OutStream& out, _IOP_OctetSeq const& key) {
  pd_contexts.length(0);
  IIOP::RequestHeader header(pd_contexts, pd_id, response_expected() ? 1 : 0, key, pd_operation,
                             _IOP_OctetSeq());
  return IIOP::MessageHeader(CDR::host_byte_order, IIOP::Request).marshal(out) &&
         out.marshal(IIOP::size_not_given) && header.marshal(out) && pd_args._marshal_in(out);
}

_Vantrel_Boolean Request::exception(_Vantrel_ExceptionBase const& e) {
  _Vantrel_Boolean const stored = _Vantrel_CallException::exception(pd_info, e, Vantrel::copy);
  pd_status = 0;
  return stored;
}

// Decodes the reply's body. The result says whether the body was read to its end, not whether the
// call succeeded: a decoded exception gives 1. read_reply uses it to judge whether the stream is
// still in step.
_Vantrel_Boolean Request::receive(_Vantrel_Transport_InStream& in) {
  // Set before anything can fail, so that apply counts even an unreadable reply as an answer and
  // does not report a lost connection.
  pd_replied = true;
  ULong reply_status = 0;
  if (!in.demarshal(reply_status)) {
    exception(SE(SE::Marshaling));
    return 0;
  }
  switch (reply_status) {
  case IIOP::NO_EXCEPTION:
    if (!pd_args._demarshal_out(in)) {
      exception(SE(SE::Marshaling));
      return 0;
    }
    _Vantrel_CallException::clear_exception(pd_info);
    pd_status = 1;
    return 1;
  case IIOP::USER_EXCEPTION:
  case IIOP::SYSTEM_EXCEPTION: {
    _Vantrel_CallException* component = _Vantrel_CallException::lookup_or_add(pd_info);
    if (component == nullptr) {
      pd_status = 0;
      return 0;
    }
    _Vantrel_String id;
    if (!in.demarshal(static_cast<_Vantrel_TxType&>(id))) {
      exception(SE(SE::Marshaling));
      return 0;
    }
    _Vantrel_ExceptionBase* e = component->find_exception(
        id, reply_status == IIOP::USER_EXCEPTION ? _Vantrel_ExceptionBase::USER_EXCEPTION
                                                 : _Vantrel_ExceptionBase::SYSTEM_EXCEPTION);
    if (e == nullptr) {
      exception(SE(SE::Unknown));
      return 0;
    }
    if (!in.demarshal(static_cast<_Vantrel_TxType&>(*e))) {
      e->_release();
      exception(SE(SE::Marshaling));
      return 0;
    }
    component->exception(*e, Vantrel::adopt);
    return 1;
  }
  case IIOP::LOCATION_FORWARD:
    if (!pd_forward._demarshal(in) || pd_forward._is_nil()) {
      // Reset to nil because apply follows any forward that is not nil, and this one may be half
      // read.
      pd_forward = _Vantrel_Object();
      exception(SE(SE::Unknown));
      return 0;
    }
    return 1;
  default:
    exception(SE(SE::Marshaling));
    return 0;
  }
}

_Vantrel_Boolean Request::follow_forward() {
  if (pd_call == nullptr) {
    store(pd_info, SE::Transient);
    return 0;
  }
  _Vantrel_Request forwarded(*pd_call, pd_forward);
  return forwarded.invoke();
}

void Request::complete() {
  // The waiter may end the request's life as soon as it sees the flag, so the broadcast is made
  // before the mutex is released. It wakes all waiters of the client, and each tests its own
  // condition.
  MSD_Lock lock(pd_mutex);
  pd_completed = true;
  pd_condition.broadcast();
}

bool Request::completed() {
  MSD_Lock lock(pd_mutex);
  return pd_completed;
}

_Vantrel_Boolean Request::wait_for_response(std::uint64_t deadline_ms) {
  MSD_Lock lock(pd_mutex);
  std::uint64_t const now = MSD_monotonic_ms();
  // A deadline already past gives 0 instead of wrapping round. The cap below keeps 0x100000005 ms
  // from being cut to 5.
  std::uint64_t const left = deadline_ms > now ? deadline_ms - now : 0;
  if (!MSD_wait_until(
          pd_mutex, pd_condition, [this] { return pd_completed; },
          static_cast<std::uint32_t>(left > 0xFFFFFFFFu ? 0xFFFFFFFFu : left))) {
    return 0;
  }
  return pd_status;
}

// ---- client ----

Client::Client(ClientRules const& rules, MessageWriter& writer)
    : pd_rules(rules), pd_valid(true), pd_reader_running(false), pd_writer(writer),
      pd_reading(false), pd_pending(nullptr) {}

Client::~Client() = default;

_Vantrel_Boolean Client::register_request(Request* request) {
  MSD_Lock lock(pd_map_mutex);
  // Tested under the mutex that invalidate holds while it clears the flag, so no request joins the
  // list after the final sweep.
  if (!pd_valid.load() || request == nullptr) {
    return 0;
  }
  for (Request* r = pd_pending; r != nullptr; r = r->pd_next_pending) {
    if (r->id() == request->id()) {
      return 1;
    }
  }
  request->pd_next_pending = pd_pending;
  pd_pending = request;
  return 1;
}

Request* Client::unbind_request(ULong id) {
  MSD_Lock lock(pd_map_mutex);
  // link points at the pointer that leads to each request, so the head is unlinked like any other.
  // Of several callers asking for one id, only one gets the request.
  for (Request** link = &pd_pending; *link != nullptr; link = &(*link)->pd_next_pending) {
    if ((*link)->id() == id) {
      Request* request = *link;
      *link = request->pd_next_pending;
      request->pd_next_pending = nullptr;
      return request;
    }
  }
  return nullptr;
}

void Client::fail_pending() {
  // The requests are failed outside the map mutex: a waiter woken here may call again at once.
  Request* pending = nullptr;
  {
    MSD_Lock lock(pd_map_mutex);
    pending = pd_pending;
    pd_pending = nullptr;
  }
  SE const failure(SE::Marshaling);
  while (pending != nullptr) {
    Request* request = pending;
    // Read first: once complete runs, the waiting thread may destroy the record.
    pending = request->pd_next_pending;
    request->pd_next_pending = nullptr;
    request->exception(failure);
    request->complete();
  }
}

void Client::invalidate() {
  {
    MSD_Lock lock(pd_map_mutex);
    if (!pd_valid.load()) {
      return;
    }
    ending();
    pd_valid.store(false);
  }
  fail_pending();
}

_Vantrel_Boolean Client::send(Request& request) {
  MSD_Lock lock(pd_send_mutex);
  _IOP_OctetSeq key;
  if (!object_key(request.profile(), key)) {
    store(request.info(), SE::InvalidObjRef);
    return 0;
  }
  if (!pd_writer.write_message(RequestMessage(request, key), request.deadline())) {
    store(request.info(), SE::CommunicationFailure);
    return 0;
  }
  return 1;
}

_Vantrel_Boolean Client::apply(_Vantrel_OutboundCall& call) {
  _Vantrel_Object const target = call.target();
  _Vantrel_CallInfo& info = call.info();
  _Vantrel_ArgList& args = call.args();
  _Vantrel_String const operation = call.oper();

  if (!pd_valid.load()) {
    store(info, SE::CommunicationFailure);
    return 0;
  }
  _IOP_IOR* ior = object_ior(target);
  if (target._is_nil() || ior == nullptr) {
    store(info, SE::InvalidObjRef);
    return 0;
  }
  if (operation == query_interface()) {
    auto* res_val = static_cast<_Vantrel_Boolean*>(
        _Vantrel_Primitive1::_down_cast_prim(args.result().value(), _Vantrel_TypeRef::tk_boolean));
    VANTREL_ASSERT(res_val != NULL);
    *res_val = 1;
    return 1;
  }
  _IOP_Profile profile = ior->bound_profile();
  // Lives on this stack while the pending list and a reader may point at it, so no return below
  // may leave it listed or being written into.
  Request request(pd_completion_mutex, pd_completion, target, profile, operation, args, info,
                  pd_rules, &call);
  if (!request.response_expected()) {
    // No reply will come, so the request is never listed and the result says only whether it was
    // written.
    return send(request);
  }
  // Listed before it is sent, since another thread may read the reply before send returns.
  if (!register_request(&request)) {
    store(info, SE::CommunicationFailure);
    return 0;
  }
  if (!send(request)) {
    invalidate();
    unbind_request(request.id());
    return 0;
  }
  // Non-zero exactly when a reply was read, whatever it carries: a call that got one is never
  // sent again, since its servant ran.
  bool const failed_under_me = await_reply(request);
  // Read before unbinding: a reply that arrives after this point is too late. The loop below waits
  // for its reader, but the call still fails.
  bool const completed = request.completed();
  bool const answered = completed && request.replied();
  if (unbind_request(request.id()) == nullptr) {
    // Taken from the list by a reader that is writing the reply into it, or by invalidate():
    // either completes it, and the record must outlive that; nothing else writes to the call
    // afterwards.
    while (!request.completed()) {
      request.wait_for_response(MSD_monotonic_ms() + 1000u);
    }
  }
  _Vantrel_Boolean result = answered ? 1 : 0;
  if (!answered && failed_under_me) {
    // The connection failed, closed, went out of step or silent while this call read it.
    invalidate();
    store(info, SE::CommunicationFailure);
  } else if (!completed) {
    // Out of time without a failure in its own reading: only this call fails, and the connection
    // is left as it is.
    store(info, SE::CommunicationFailure);
  }
  if (result && !request.forward()._is_nil()) {
    result = request.follow_forward();
  }
  return result;
}

bool Client::take_reading() {
  MSD_Lock lock(pd_completion_mutex);
  // Testing and claiming under one lock lets a single thread become the reader.
  if (pd_reading || !reads_itself()) {
    return false;
  }
  pd_reading = true;
  return true;
}

void Client::give_reading() {
  MSD_Lock lock(pd_completion_mutex);
  pd_reading = false;
  pd_completion.broadcast();
}

// Ends with true only when this thread's own reading failed or outlasted the deadline. False
// covers both a completed request and a deadline that passed without such a failure, so apply asks
// the request which it was.
bool Client::await_reply(Request& request) {
  for (;;) {
    if (request.completed()) {
      return false;
    }
    std::uint64_t const now = MSD_monotonic_ms();
    if (now >= request.deadline()) {
      return false;
    }
    if (take_reading()) {
      bool const read = listen_for(request) != 0;
      give_reading();
      if (!read) {
        return true;
      }
      if (!request.completed() && MSD_monotonic_ms() >= request.deadline()) {
        return true; // silent past the call's deadline
      }
      continue;
    }
    // Another thread reads the connection, or its server or reader thread does: this request is
    // completed by whoever reads its reply. A reader that leaves wakes the waiters, and one of
    // them reads on.
    MSD_Lock lock(pd_completion_mutex);
    std::uint64_t const left = request.deadline() - now;
    // The test reads pd_completed directly because completed() would lock the mutex already held
    // here.
    MSD_wait_until(
        pd_completion_mutex, pd_completion,
        [&] { return request.pd_completed || (!pd_reading && reads_itself()); },
        static_cast<std::uint32_t>(left > 0xFFFFFFFFu ? 0xFFFFFFFFu : left));
  }
}

_Vantrel_Boolean Client::dispatch_locate(InStream& in) {
  IIOP::LocateRequestHeader locate;
  return locate.demarshal(in);
}

Client::Outcome Client::read_reply(InStream& in, bool& completed) {
  IIOP::ReplyHeader reply;
  if (!reply.demarshal(in)) {
    return broken;
  }
  // Taking it off the list makes this thread the one that must complete it. A call that gave up
  // has unlinked itself, so its late reply finds nothing.
  Request* request = unbind_request(reply.request_id);
  if (request == nullptr) {
    // Another call's reply, or none's: dropped.
    return lost;
  }
  _Vantrel_Boolean const read = request->receive(in);
  // From here on the record may be gone; read was saved beforehand.
  request->complete();
  completed = true;
  // A body that failed half way leaves an unsized message's end unknown.
  return read ? in_sync : broken;
}

// Handles one message. A result of 0 means the connection cannot go on; resynced tells the caller
// that resync was used to get past a message.
_Vantrel_Boolean Client::read_message(InStream& in, bool& resynced) {
  resynced = false;
  IIOP::MessageHeader header;
  bool sized = false;
  if (!read_message_start(in, header, sized)) {
    return 0;
  }
  bool answered = false;
  Outcome outcome = in_sync;
  switch (header.message_type) {
  case IIOP::Request:
    outcome = dispatch_request(in) ? in_sync : lost;
    break;
  case IIOP::Reply:
    outcome = read_reply(in, answered);
    break;
  case IIOP::LocateReply: {
    IIOP::LocateReplyHeader locate;
    outcome = locate.demarshal(in) ? in_sync : broken;
    break;
  }
  case IIOP::LocateRequest:
    if (pd_rules.answers_locate) {
      outcome = dispatch_locate(in) ? in_sync : broken;
    } else {
      IIOP::LocateRequestHeader locate;
      outcome = locate.demarshal(in) ? in_sync : broken;
    }
    break;
  case IIOP::CancelRequest: {
    if (pd_rules.cancel_ends_connection) {
      return 0;
    }
    IIOP::CancelRequestHeader cancel;
    outcome = cancel.demarshal(in) ? in_sync : broken;
    break;
  }
  case IIOP::CloseConnection:
  case IIOP::MessageError:
    return 0;
  default:
    // An unknown message can be passed over only when its size is known.
    if (!sized || !pd_rules.skips_unknown_messages) {
      return 0;
    }
    break;
  }
  // With a size the outcome no longer matters: a broken body is skipped like a good one.
  if (sized) {
    // The size tells where the next message starts. A call that has its reply waits for none of
    // what the peer claims beyond it: what has not come yet ends the connection instead.
    return answered ? in.skip_arrived() : in.skip_to_limit();
  }
  if (outcome == broken) {
    return 0;
  }
  // Without a size, a dropped reply's body is still unread, and resync must get past it.
  if (outcome == lost) {
    resynced = true;
    return in.resync();
  }
  return 1;
}

} // namespace GIOP

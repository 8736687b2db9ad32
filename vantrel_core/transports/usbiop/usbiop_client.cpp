#include "vantrel_core/transports/usbiop/usbiop_client.h"

#include "oslayer/msd_counter.h"
#include "oslayer/vantrel_assert.h"
#include "platform/IOKit/IOKit.h"
#include "vantrel_core/plax/iop/cdr_stream.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/vantrel/arg_list.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/request.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/transports/usbiop/mac/usb_wrapper.h"
#include "vantrel_core/transports/usbiop/usbiop_info.h"
#include "vantrel_core/transports/usbiop/usbiop_listening_point.h"
#include "vantrel_core/transports/usbiop/usbiop_profile.h"
#include "vantrel_core/transports/usbiop/usbiop_server.h"
#include "vantrel_core/transports/usbiop/usbiop_stream.h"

#include <atomic>
#include <new>

typedef _Vantrel_SystemException SE;
using Vantrel::ULong;

namespace UsbIOP_Transport {

namespace {
std::atomic<ULong> reply_ms{15000};

void store(_Vantrel_CallInfo& info, SE::_ENUM_EXCEPTIONKind kind) {
  _Vantrel_CallException::exception(info, SE(kind), Vantrel::copy);
}

std::uint64_t call_deadline(_Vantrel_CallInfo& info) {
  timeval const timeout = _Vantrel_CallDuration::client_timeout(info);
  std::uint64_t ms = static_cast<std::uint64_t>(timeout.tv_sec) * 1000u;
  if (ms == 0) {
    ms = reply_ms.load();
  }
  return MSD_monotonic_ms() + ms;
}

_Vantrel_String const& qi_op() {
  static _Vantrel_String const op("_query_interface", -1, Vantrel::copy);
  return op;
}

// Pipe reads of this thread end by the call's deadline.
class ReadDeadline {
public:
  explicit ReadDeadline(std::uint64_t deadline) : pd_saved(QKIOKitThreadReadDeadline()) {
    QKIOKitSetThreadReadDeadline(deadline);
  }
  ~ReadDeadline() { QKIOKitSetThreadReadDeadline(pd_saved); }

private:
  std::uint64_t pd_saved;
};
} // namespace

ULong reply_timeout_ms() {
  return reply_ms.load();
}

void testing::set_reply_timeout_ms(ULong ms) {
  reply_ms.store(ms);
}

// ---- request ----

ULong Request::next_id() {
  static MSD_SynchronizedCounter next_seqno(0);
  return next_seqno++;
}

Request::Request(_Vantrel_Object const& target, _IOP_Profile& profile,
                 _Vantrel_String const& operation, _Vantrel_ArgList& args, _Vantrel_CallInfo& info,
                 _Vantrel_OutboundCall* call)
    : pd_status(1), pd_id(next_id()), pd_target(target), pd_profile(profile), pd_info(info),
      pd_operation(operation), pd_args(args), pd_call(call), pd_completed(false), pd_replied(false),
      pd_deadline(call_deadline(info)) {}

_Vantrel_Boolean Request::send(ListeningPoint* lp) {
  _Vantrel_Boolean const expected = !_Vantrel_CallDuration::is_oneway(pd_info);
  _UsbIOP_Profile* usb = _UsbIOP_Profile::narrow(pd_profile);
  if (usb == nullptr) {
    store(pd_info, SE::InvalidObjRef);
    return 0;
  }
  _IOP_OctetSeq const key = usb->object_key();
  pd_contexts.length(0);
  auto* out = static_cast<OutStream*>(lp->outstream());
  if (out == nullptr) {
    store(pd_info, SE::CommunicationFailure);
    return 0;
  }
  IIOP::RequestHeader header(pd_contexts, pd_id, expected, key, pd_operation, _IOP_OctetSeq());
  _Vantrel_Boolean const ok =
      IIOP::MessageHeader(CDR::host_byte_order, IIOP::Request).marshal(*out) &&
      out->marshal(IIOP::size_not_given) && header.marshal(*out) && pd_args._marshal_in(*out) &&
      out->flush();
  lp->outstream(out);
  if (!ok) {
    store(pd_info, SE::CommunicationFailure);
    return 0;
  }
  return 1;
}

_Vantrel_Boolean Request::exception(_Vantrel_ExceptionBase const& e) {
  _Vantrel_Boolean const stored = _Vantrel_CallException::exception(pd_info, e, Vantrel::copy);
  pd_status = 0;
  return stored;
}

_Vantrel_Boolean Request::receive(InStream& in) {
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
    pd_status = 0;
    return 1;
  }
  case IIOP::LOCATION_FORWARD:
    if (!pd_forward._demarshal(in) || pd_forward._is_nil()) {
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
    exception(SE(SE::Unknown));
    return 0;
  }
  _Vantrel_Request forwarded(*pd_call, pd_forward);
  return forwarded.invoke();
}

void Request::complete() {
  MSD_Lock lock(pd_mutex);
  pd_completed = true;
  pd_condition.broadcast();
}

bool Request::completed() {
  MSD_Lock lock(pd_mutex);
  return pd_completed;
}

_Vantrel_Boolean Request::wait_for_response() {
  MSD_Lock lock(pd_mutex);
  std::uint64_t const now = MSD_monotonic_ms();
  std::uint64_t const left = pd_deadline > now ? pd_deadline - now : 0;
  if (!MSD_wait_until(
          pd_mutex, pd_condition, [this] { return pd_completed; },
          static_cast<std::uint32_t>(left > 0xFFFFFFFFu ? 0xFFFFFFFFu : left))) {
    return 0;
  }
  return pd_status;
}

// ---- client ----

void const* Client::_class_id() {
  static char const id = 0;
  return &id;
}

void const* Client::_safe_cast(void const* class_id) const {
  return class_id == _class_id() ? this : nullptr;
}

Client* Client::narrow(_Vantrel_Transport_RPC_Client* client) {
  if (client == nullptr) {
    return nullptr;
  }
  return static_cast<Client*>(const_cast<void*>(client->_safe_cast(_class_id())));
}

Client::Client(ListeningPoint* lp)
    : pd_lp(lp), pd_valid(true), pd_map(nullptr), pd_reader_running(false), pd_reader(nullptr) {
  pd_lp->_add_ref();
  pd_lp->client(this);
}

Client::~Client() {
  if (pd_valid.load()) {
    invalidate();
  }
  shutdown();
  // A dispatcher reading this listening point must not find a client that is gone.
  if (pd_lp->client() == this) {
    pd_lp->client(nullptr);
  }
  if (!pd_lp->ownership()) {
    Vantrel::Long const socket = pd_lp->socket();
    if (socket != -1) {
      MSD_usb_close(socket);
      pd_lp->socket(-1);
    }
  }
  pd_lp->_release();
}

_Vantrel_Transport_ListeningPoint* Client::listening_point() {
  return pd_lp;
}

_Vantrel_Boolean Client::register_request(Request* request) {
  MSD_Lock lock(pd_map_mutex);
  if (!pd_valid.load() || request == nullptr) {
    return 0;
  }
  for (Node* node = pd_map; node != nullptr; node = node->next) {
    if (node->id == request->id()) {
      return 1;
    }
  }
  Node* node = new Node{request->id(), request, pd_map};
  if (node == nullptr) {
    return 0;
  }
  pd_map = node;
  return 1;
}

Request* Client::unbind_request(ULong id) {
  MSD_Lock lock(pd_map_mutex);
  for (Node** link = &pd_map; *link != nullptr; link = &(*link)->next) {
    if ((*link)->id == id) {
      Node* gone = *link;
      Request* request = gone->request;
      *link = gone->next;
      delete gone;
      return request;
    }
  }
  return nullptr;
}

void Client::fail_pending() {
  Node* nodes = nullptr;
  {
    MSD_Lock lock(pd_map_mutex);
    nodes = pd_map;
    pd_map = nullptr;
  }
  SE const failure(SE::Marshaling);
  while (nodes != nullptr) {
    Node* next = nodes->next;
    nodes->request->exception(failure);
    nodes->request->complete();
    delete nodes;
    nodes = next;
  }
}

void Client::invalidate() {
  {
    MSD_Lock lock(pd_map_mutex);
    if (!pd_valid.load()) {
      return;
    }
    pd_valid.store(false);
  }
  MSD_Thread::yield();
  // The requests are failed outside the map mutex.
  fail_pending();
}

void Client::run() {
  MSD_Lock lock(pd_map_mutex);
  if (pd_lp->ownership() || pd_reader_running.load() || !pd_valid.load()) {
    return;
  }
  pd_reader_running.store(true);
  pd_reader = new MSD_Thread(&Client::listen, this);
  if (pd_reader == nullptr || pd_reader->is_null()) {
    delete pd_reader;
    pd_reader = nullptr;
    pd_reader_running.store(false);
  }
}

Vantrel::Long Client::shutdown() {
  MSD_Thread* reader = nullptr;
  {
    MSD_Lock lock(pd_map_mutex);
    reader = pd_reader;
    pd_reader = nullptr;
    pd_reader_running.store(false);
  }
  if (reader == nullptr) {
    return -1;
  }
  Vantrel::Long joined = reader->join(nullptr);
  delete reader;
  return joined;
}

void* Client::listen(void* arg) {
  auto* client = static_cast<Client*>(arg);
  while (client->pd_reader_running.load()) {
    fd_set set;
    FD_ZERO(&set);
    Vantrel::Long const socket = client->pd_lp->socket();
    if (socket >= 0 && socket < FD_SETSIZE) {
      FD_SET(socket, &set);
    }
    timeval timeout{0, 500000};
    Vantrel::Long const ready = MSD_usb_read_select(&set, timeout);
    if (ready > 0) {
      client->listen_once();
    } else if (ready < 0) {
      client->pd_reader_running.store(false);
      client->invalidate();
    } else {
      // No readiness test exists: the caller reads its own replies; this thread only idles.
      MSD_Thread::delay(0.5);
    }
  }
  return nullptr;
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
  if (operation == qi_op()) {
    auto* res_val = static_cast<_Vantrel_Boolean*>(
        _Vantrel_Primitive1::_down_cast_prim(args.result().value(), _Vantrel_TypeRef::tk_boolean));
    VANTREL_ASSERT(res_val != NULL);
    *res_val = 1;
    return 1;
  }
  _IOP_Profile profile = ior->bound_profile();
  if (_Vantrel_CallDuration::is_oneway(info)) {
    Request request(target, profile, operation, args, info, &call);
    MSD_Lock lock(pd_send_mutex);
    return request.send(pd_lp);
  }

  auto* request = new Request(target, profile, operation, args, info, &call);
  if (request == nullptr || !register_request(request)) {
    store(info, SE::CommunicationFailure);
    delete request;
    return 0;
  }
  {
    MSD_Lock lock(pd_send_mutex);
    if (!request->send(pd_lp)) {
      invalidate();
      unbind_request(request->id());
      delete request;
      return 0;
    }
  }
  _Vantrel_Boolean result = 0;
  if (pd_lp->ownership() || pd_reader_running.load()) {
    result = request->wait_for_response();
    if (!request->completed()) {
      store(info, SE::CommunicationFailure);
    }
  } else {
    // This thread is the pipe's only reader: it reads until its own reply is in.
    ReadDeadline const bound(request->deadline());
    while (!request->completed() && MSD_monotonic_ms() < request->deadline()) {
      if (!listen_once()) {
        break;
      }
    }
    if (request->completed() && request->replied()) {
      result = request->status();
    } else {
      // The pipe failed, closed, went out of step or silent before the reply came.
      invalidate();
      store(info, SE::CommunicationFailure);
    }
  }
  unbind_request(request->id());
  if (result && !request->forward()._is_nil()) {
    result = request->follow_forward();
  }
  delete request;
  return result;
}

_Vantrel_Boolean Client::listen_once() {
  auto* in = static_cast<InStream*>(pd_lp->instream());
  _Vantrel_Boolean ok = in != nullptr;
  for (bool again = true; ok && again;) {
    again = false;
    IIOP::MessageHeader header;
    bool sized = false;
    ok = read_message_start(*in, header, sized);
    if (!ok) {
      break;
    }
    Outcome outcome = in_sync;
    switch (header.message_type) {
    case IIOP::Request:
      outcome =
          Info::the_server() != nullptr && Server::dispatch_request(*in, pd_lp) ? in_sync : lost;
      break;
    case IIOP::CancelRequest: {
      IIOP::CancelRequestHeader cancel;
      outcome = cancel.demarshal(*in) ? in_sync : broken;
      break;
    }
    case IIOP::LocateRequest: {
      IIOP::LocateRequestHeader locate;
      outcome = locate.demarshal(*in) ? in_sync : broken;
      break;
    }
    case IIOP::Reply:
      incoming_response(header, *in);
      outcome = pd_last_outcome;
      break;
    case IIOP::LocateReply:
      outcome = incoming_response(header, *in) ? in_sync : broken;
      break;
    default:
      // CloseConnection, MessageError, and what is no message of this protocol.
      ok = 0;
      break;
    }
    if (!ok) {
      break;
    }
    if (sized) {
      ok = in->skip_to_limit();
    } else if (outcome == broken) {
      ok = 0;
    } else if (outcome == lost) {
      // The message's end is unknown: the next one starts at the next magic.
      ok = in->resync();
      if (ok) {
        auto* next = static_cast<InStream*>(pd_lp->instream());
        ok = next != nullptr;
        if (ok) {
          next->preload(InStream::magic, InStream::magic_size);
          pd_lp->instream(in);
          in = next;
          again = true;
        }
      }
    }
  }
  if (in != nullptr) {
    pd_lp->instream(in);
  }
  return ok && pd_valid.load();
}

_Vantrel_Boolean Client::incoming_response(IIOP::MessageHeader& header, InStream& in) {
  in.byte_order(header.byte_order);
  if (header.message_type == IIOP::Reply) {
    return process_reply(in);
  }
  IIOP::LocateReplyHeader locate;
  return locate.demarshal(in);
}

_Vantrel_Boolean Client::process_reply(InStream& in) {
  pd_last_outcome = broken;
  IIOP::ReplyHeader reply;
  if (!reply.demarshal(in)) {
    return 0;
  }
  Request* request = unbind_request(reply.request_id);
  if (request == nullptr) {
    // Another call's reply, or none's: dropped; the next message is found past it.
    pd_last_outcome = lost;
    return 0;
  }
  _Vantrel_Boolean const read = request->receive(in);
  request->complete();
  // A body that failed half way leaves an unsized message's end unknown.
  pd_last_outcome = read ? in_sync : broken;
  return read;
}

} // namespace UsbIOP_Transport

#include "vantrel_core/transports/iiop/iiop_client.h"

#include "oslayer/msd_counter.h"
#include "oslayer/qk_status.h"
#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/iop/cdr_stream.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/vantrel/arg_list.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/request.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/transports/iiop/iiop_info.h"
#include "vantrel_core/transports/iiop/iiop_listening_point.h"
#include "vantrel_core/transports/iiop/iiop_profile.h"
#include "vantrel_core/transports/iiop/iiop_server.h"
#include "vantrel_core/transports/iiop/iiop_stream.h"
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include <poll.h>

#include <cerrno>

#include <cstdio>
#include <new>

typedef _Vantrel_SystemException SE;
using Vantrel::ULong;

namespace IIOP_Transport {

namespace {
void store(_Vantrel_CallInfo& info, SE::_ENUM_EXCEPTIONKind kind) {
  _Vantrel_CallException::exception(info, SE(kind), Vantrel::copy);
}

// The call's own time-out when it has one, else the transport's.
std::uint64_t call_deadline(_Vantrel_CallInfo& info) {
  timeval const timeout = _Vantrel_CallDuration::client_timeout(info);
  std::uint64_t ms = static_cast<std::uint64_t>(timeout.tv_sec) * 1000u +
                     static_cast<std::uint64_t>(timeout.tv_usec) / 1000u;
  if (ms == 0) {
    ms = receive_timeout_ms();
  }
  return MSD_monotonic_ms() + ms;
}

enum ReadOutcome { in_sync, lost_sync };
} // namespace

// ---- request ----

ULong Request::next_id() {
  static MSD_SynchronizedCounter counter(0);
  return counter++;
}

Request::Request(MSD_Mutex& mutex, MSD_CondVar& condition, _Vantrel_Object const& target,
                 _IOP_Profile& profile, _Vantrel_String const& operation, _Vantrel_ArgList& args,
                 _Vantrel_CallInfo& info, _Vantrel_OutboundCall* call)
    : pd_status(1), pd_id(next_id()), pd_target(target), pd_profile(profile), pd_info(info),
      pd_operation(operation), pd_args(args), pd_call(call), pd_mutex(mutex),
      pd_condition(condition), pd_completed(false), pd_replied(false),
      pd_deadline(call_deadline(info)), pd_next_pending(nullptr) {}

Request::~Request() = default;

_Vantrel_Boolean Request::send(ListeningPoint* lp) {
  _Vantrel_Boolean const expected = !_Vantrel_CallDuration::is_oneway(pd_info);
  _IIOP_Profile* iiop = _IIOP_Profile::narrow(pd_profile);
  if (iiop == nullptr) {
    store(pd_info, SE::InvalidObjRef);
    return 0;
  }
  _IOP_OctetSeq const key = iiop->object_key();
  pd_contexts.length(0);
  _Vantrel_Boolean ok = 0;
  {
    ListeningPoint::Writer writer(*lp);
    OutStream& out = writer.out();
    out.deadline(pd_deadline);
    IIOP::RequestHeader header(pd_contexts, pd_id, expected, key, pd_operation, _IOP_OctetSeq());
    ok = IIOP::MessageHeader(CDR::host_byte_order, IIOP::Request).marshal(out) &&
         out.marshal(IIOP::size_not_given) && header.marshal(out) && pd_args._marshal_in(out) &&
         out.flush();
  }
  if (!ok) {
    store(pd_info, SE::CommunicationFailure);
    return 0;
  }
  return 1;
}

_Vantrel_Boolean Request::exception(_Vantrel_ExceptionBase const& e) {
  _Vantrel_Boolean stored = _Vantrel_CallException::exception(pd_info, e, Vantrel::copy);
  pd_status = 0;
  return stored;
}

_Vantrel_Boolean Request::receive(InStream& in) {
  pd_replied = true;
  ULong reply_status = 0;
  if (!in.demarshal(reply_status)) {
    store(pd_info, SE::Marshaling);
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
      return 0;
    }
    _Vantrel_String id;
    if (!in.demarshal(static_cast<_Vantrel_TxType&>(id))) {
      store(pd_info, SE::Marshaling);
      return 0;
    }
    _Vantrel_ExceptionBase* e = component->find_exception(
        id, reply_status == IIOP::USER_EXCEPTION ? _Vantrel_ExceptionBase::USER_EXCEPTION
                                                 : _Vantrel_ExceptionBase::SYSTEM_EXCEPTION);
    if (e == nullptr) {
      store(pd_info, SE::Unknown);
      return 0;
    }
    if (!in.demarshal(static_cast<_Vantrel_TxType&>(*e))) {
      e->_release();
      store(pd_info, SE::Marshaling);
      return 0;
    }
    component->exception(*e, Vantrel::adopt);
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
    store(pd_info, SE::Transient);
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

_Vantrel_Boolean Request::wait_for_response(std::uint64_t deadline_ms) {
  MSD_Lock lock(pd_mutex);
  std::uint64_t const now = MSD_monotonic_ms();
  std::uint32_t const ms =
      deadline_ms > now ? static_cast<std::uint32_t>(
                              deadline_ms - now > 0xFFFFFFFFu ? 0xFFFFFFFFu : deadline_ms - now)
                        : 0;
  if (!MSD_wait_until(
          pd_mutex, pd_condition, [this] { return pd_completed; }, ms)) {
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
    : pd_reader_running(false), pd_reader_alive(false), pd_valid(true), pd_reader(nullptr),
      pd_lp(lp) {
  pd_lp->_add_ref();
  pd_lp->client(this);
}

Client::~Client() {
  if (pd_valid.load()) {
    invalidate();
  }
  // The reader reads through the listening point: it must be gone before the point may go. A
  // connection no server reads is closed first, so that a reader blocked on it wakes at once.
  if (pd_reader_alive.load() && !pd_lp->ownership()) {
    pd_lp->close();
  }
  while (pd_reader_alive.load()) {
    MSD_Thread::yield();
  }
  if (pd_lp->client() == this) {
    pd_lp->client(nullptr);
  }
  // A connection no server reads ends with its client; left in the transport's list it would
  // keep its socket until the process ends.
  if (!pd_lp->ownership()) {
    Info::remove_listening_point(pd_lp);
  }
  pd_lp->_release();
}

_Vantrel_Transport_ListeningPoint* Client::listening_point() {
  return pd_lp;
}

// ---- request map ----

bool Client::ThreadMap::Bind(ULong const&, Request* request) {
  request->pd_next_pending = pd_head;
  pd_head = request;
  return true;
}

Request* Client::ThreadMap::Unbind(ULong const& id) {
  for (Request** link = &pd_head; *link != nullptr; link = &(*link)->pd_next_pending) {
    if ((*link)->id() == id) {
      Request* request = *link;
      *link = request->pd_next_pending;
      request->pd_next_pending = nullptr;
      return request;
    }
  }
  return nullptr;
}

Request* Client::ThreadMap::ValueOf(ULong const& id) {
  for (Request* request = pd_head; request != nullptr; request = request->pd_next_pending) {
    if (request->id() == id) {
      return request;
    }
  }
  return nullptr;
}

void Client::ThreadMap::invalidate() {
  while (pd_head != nullptr) {
    Request* request = pd_head;
    pd_head = request->pd_next_pending;
    request->pd_next_pending = nullptr;
    request->exception(SE(SE::Marshaling));
    request->complete();
  }
}

void Client::ThreadMap::move_to(ThreadMap& other) {
  other.pd_head = pd_head;
  pd_head = nullptr;
}

// ---- client ----

_Vantrel_Boolean Client::register_request(Request* request) {
  MSD_Lock lock(pd_map_mutex);
  if (!pd_valid.load() || request == nullptr) {
    return 0;
  }
  if (pd_map.ValueOf(request->id()) != nullptr) {
    return 1;
  }
  return pd_map.Bind(request->id(), request) ? 1 : 0;
}

Request* Client::unbind_request(ULong id) {
  MSD_Lock lock(pd_map_mutex);
  return pd_map.Unbind(id);
}

void Client::fail_pending() {
  // The requests are failed outside the map mutex: a waiter woken here may call again at once.
  ThreadMap pending;
  {
    MSD_Lock lock(pd_map_mutex);
    pd_map.move_to(pending);
  }
  pending.invalidate();
}

void Client::invalidate() {
  MSD_Thread* reader = nullptr;
  {
    MSD_Lock lock(pd_map_mutex);
    if (!pd_valid.load()) {
      return;
    }
    if (!pd_lp->ownership()) {
      pd_lp->close();
    }
    pd_valid.store(false);
    reader = pd_reader;
    pd_reader = nullptr;
  }
  // The reader is detached; its handle is only freed here, never joined under the map mutex.
  delete reader;
  fail_pending();
}

Vantrel::Long Client::shutdown() {
  pd_valid.store(false);
  MSD_Thread* reader = nullptr;
  {
    MSD_Lock lock(pd_map_mutex);
    reader = pd_reader;
    pd_reader = nullptr;
  }
  Vantrel::Long joined = -1;
  if (reader != nullptr) {
    joined = reader->join(nullptr);
    delete reader;
  }
  pd_reader_running.store(false);
  return joined;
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
  static _Vantrel_String const query_interface("_query_interface", -1, Vantrel::copy);
  if (operation == query_interface) {
    auto* res_val = static_cast<_Vantrel_Boolean*>(
        _Vantrel_Primitive1::_down_cast_prim(args.result().value(), _Vantrel_TypeRef::tk_boolean));
    VANTREL_ASSERT(res_val != NULL);
    *res_val = 1;
    return 1;
  }
  _IOP_Profile profile = ior->bound_profile();
  if (_Vantrel_CallDuration::is_oneway(info)) {
    Request request(pd_completion_mutex, pd_completion, target, profile, operation, args, info,
                    &call);
    MSD_Lock lock(pd_send_mutex);
    return request.send(pd_lp);
  }

  Request record(pd_completion_mutex, pd_completion, target, profile, operation, args, info, &call);
  Request* const request = &record;
  if (!register_request(request)) {
    store(info, SE::CommunicationFailure);
    return 0;
  }
  {
    MSD_Lock lock(pd_send_mutex);
    if (!request->send(pd_lp)) {
      invalidate();
      unbind_request(request->id());
      return 0;
    }
  }
  _Vantrel_Boolean result = 0;
  if (!pd_lp->ownership() && !pd_reader_running.load()) {
    // This thread is the connection's only reader: it reads until its own reply is in.
    while (!request->completed()) {
      if (!listen_once(request->deadline())) {
        break;
      }
    }
    if (request->completed() && request->replied()) {
      result = request->status();
    } else {
      // The connection failed, closed or went silent before the reply came.
      invalidate();
      store(info, SE::CommunicationFailure);
    }
  } else {
    result = request->wait_for_response(request->deadline());
    if (!request->completed()) {
      store(info, SE::CommunicationFailure);
    }
  }
  if (unbind_request(request->id()) == nullptr) {
    // Taken from the map by a reader that is writing the reply into it, or by invalidate():
    // either completes it, and the record must outlive that.
    while (!request->completed()) {
      request->wait_for_response(MSD_monotonic_ms() + server_poll_ms());
    }
  }
  if (result && !request->forward()._is_nil()) {
    result = request->follow_forward();
  }
  return result;
}

_Vantrel_Boolean Client::listen_once(std::uint64_t deadline_ms) {
  InStream stream(pd_lp->socket(), pd_lp->received());
  InStream* in = &stream;
  in->deadline(deadline_ms);
  IIOP::MessageHeader header;
  ULong size = 0;
  _Vantrel_Boolean ok = header.demarshal(*in);
  if (ok) {
    in->byte_order(header.byte_order);
    ok = in->demarshal(size);
  }
  if (ok) {
    if (size != IIOP::size_not_given) {
      in->max_length(size);
    }
    ok = handle_message(*in, header, size);
  }
  if (ok && in->has_limit()) {
    ok = in->skip_to_limit();
  }
  if (!ok) {
    invalidate();
  }
  return ok && pd_valid.load();
}

_Vantrel_Boolean Client::handle_message(InStream& in, IIOP::MessageHeader const& header,
                                        ULong size) {
  bool const sized = size != IIOP::size_not_given;
  switch (header.message_type) {
  case IIOP::Reply: {
    IIOP::ReplyHeader reply;
    if (!reply.demarshal(in)) {
      return 0;
    }
    Request* request = unbind_request(reply.request_id);
    if (request == nullptr) {
      // Someone else's reply: dropped. Without a size its end is where the next header starts.
      return sized ? _Vantrel_Boolean(1) : in.resync();
    }
    _Vantrel_Boolean const read = request->receive(in);
    request->complete();
    // An unsized body that failed half way leaves the connection at an unknown place.
    return read || sized ? 1 : 0;
  }
  case IIOP::LocateReply: {
    IIOP::LocateReplyHeader locate;
    return locate.demarshal(in);
  }
  case IIOP::Request: {
    _Vantrel_Boolean const served = Server::dispatch_request(in, pd_lp);
    if (sized) {
      return 1;
    }
    return served ? _Vantrel_Boolean(1) : in.resync();
  }
  case IIOP::LocateRequest:
    return Server::dispatch_locate(in, pd_lp);
  case IIOP::CancelRequest:
  case IIOP::CloseConnection:
  case IIOP::MessageError:
    return 0;
  default:
    return sized ? 1 : 0;
  }
}

void Client::process_reply(InStream& in) {
  IIOP::ReplyHeader reply;
  if (!reply.demarshal(in)) {
    return;
  }
  Request* request = unbind_request(reply.request_id);
  if (request == nullptr) {
    return;
  }
  request->receive(in);
  request->complete();
}

void Client::listen() {
  MSD_Lock lock(pd_map_mutex);
  if (pd_reader_running.load() || !pd_valid.load()) {
    return;
  }
  pd_reader_running.store(true);
  pd_reader_alive.store(true);
  pd_reader = new MSD_Thread(&Client::launch_reader, this);
  if (pd_reader == nullptr || pd_reader->is_null()) {
    delete pd_reader;
    pd_reader = nullptr;
    pd_reader_running.store(false);
    pd_reader_alive.store(false);
    return;
  }
  pd_reader->detach();
}

void* Client::launch_reader(void* arg) {
  auto* client = static_cast<Client*>(arg);
  while (client->pd_valid.load()) {
    client->process_responses();
  }
  client->pd_reader_running.store(false);
  // The last touch of the client: its destructor may run as soon as this is seen.
  client->pd_reader_alive.store(false);
  return nullptr;
}

void Client::process_responses() {
  // Waits a second at a time, so that an invalidation is seen without a message arriving. The
  // wait is a poll, which holds descriptors of any number; its failures are those qkBlock
  // reports for a descriptor it cannot wait on.
  while (pd_valid.load()) {
    win32_resource_t* socket = pd_lp->socket();
    if (socket == nullptr || pd_lp->closed()) {
      invalidate();
      return;
    }
    pollfd wait{socket->socket, POLLIN, 0};
    int const ready = poll(&wait, 1, static_cast<int>(server_poll_ms()));
    if ((ready < 0 && errno == EINTR) || !pd_valid.load()) {
      continue;
    }
    if (ready < 0 || (wait.revents & POLLNVAL) != 0) {
      std::printf("Error in qkBlock %d (happened at listener thread)\n",
                  static_cast<int>(QK_STATUS_WAIT_REFUSED));
      std::fflush(stdout);
      invalidate();
      return;
    }
    if (ready > 0) {
      break;
    }
  }
  if (!pd_valid.load()) {
    return;
  }
  listen_once(0);
}

} // namespace IIOP_Transport

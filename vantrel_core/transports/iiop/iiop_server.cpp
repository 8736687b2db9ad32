#include "vantrel_core/transports/iiop/iiop_server.h"

#include "oslayer/msd_socket.h"
#include "oslayer/msd_thread.h"
#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/soa/soa_call.h"
#include "vantrel_core/plax/vantrel/arg_list.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/transports/iiop/iiop_client.h"
#include "vantrel_core/transports/iiop/iiop_info.h"
#include "vantrel_core/transports/iiop/iiop_listening_point.h"
#include "vantrel_core/transports/iiop/iiop_profile.h"
#include "vantrel_core/transports/iiop/iiop_stream.h"
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <vector>

using Vantrel::ULong;
using Vantrel::UShort;

namespace IIOP_Transport {

_IIOP_ProfileFactory* Server::iiop_profile_factory = nullptr;
_BiDiIIOP_ProfileFactory* Server::bidi_iiop_profile_factory = nullptr;

namespace {
constexpr UShort default_port = 9500;
constexpr int backlog = 5;

_Vantrel_String dotted(std::uint32_t network_address) {
  return _Vantrel_String(qkInet_ntoa(network_address), -1, Vantrel::copy);
}

// The connections of the list, each counted once for the caller.
std::vector<ListeningPoint*> snapshot() {
  std::vector<ListeningPoint*> points;
  MSD_Lock lock(Info::list_mutex());
  MS_Seq<ListeningPoint*>* list = Info::listening_points();
  if (list != nullptr) {
    for (ULong i = 0; i < list->length(); ++i) {
      (*list)[i]->_add_ref();
      points.push_back((*list)[i]);
    }
  }
  return points;
}
} // namespace

Server::Server()
    : pd_host_id(MSD_GetHostID()), pd_port(0), pd_state(idle), pd_listener(nullptr),
      pd_bound_address(0) {
  pd_host = local_host(0);
}

Server::~Server() {
  if (pd_listener != nullptr) {
    pd_listener->close();
    pd_listener->_release();
    pd_listener = nullptr;
  }
}

_Vantrel_String Server::local_host(std::uint32_t bound_address) {
  if (bound_address != 0) {
    return dotted(bound_address);
  }
  ifaddrs* interfaces = nullptr;
  _Vantrel_String found;
  if (getifaddrs(&interfaces) == 0) {
    for (ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
          (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
        continue;
      }
      found = dotted(reinterpret_cast<sockaddr_in const*>(entry->ifa_addr)->sin_addr.s_addr);
      break;
    }
    freeifaddrs(interfaces);
  }
  if (found.is_null()) {
    found = _Vantrel_String("127.0.0.1", -1, Vantrel::copy);
  }
  return found;
}

void Server::add_name(_Vantrel_String const& name) {
  pd_name = name;
  register_endpoint();
}

void Server::register_endpoint() {
  if (pd_listener != nullptr && pd_listener->socket() != nullptr) {
    return;
  }
  UShort port = listen_port(pd_name);
  std::uint32_t host_address = INADDR_ANY;
  if (test_listen_address() != 0) {
    host_address = test_listen_address();
    port = test_listen_port();
  }
  win32_resource_t* socket = nullptr;
  if (qkNetSocket(&socket, AF_INET, SOCK_STREAM, 0) != 0) {
    std::fprintf(stderr, "IIOP server: no listening socket\n");
    return;
  }
  int const reuse = 1;
  setsockopt(socket->socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(host_address);
  address.sin_port = htons(port);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (qkNetBind(socket, &address, sizeof address) != 0 || qkNetListen(socket, backlog) != 0 ||
      qkNetGetSockName(socket, &bound, &length) != 0) {
    std::fprintf(stderr, "IIOP server: cannot listen on port %u\n", static_cast<unsigned>(port));
    qkNetClose(&socket);
    return;
  }
  // A peer gone between the wait and the accept must not block the loop in accept.
  fcntl(socket->socket, F_SETFL, fcntl(socket->socket, F_GETFL, 0) | O_NONBLOCK);
  pd_port = ntohs(bound.sin_port);
  pd_bound_address = bound.sin_addr.s_addr;
  pd_host = local_host(pd_bound_address);
  IIOP::ListenPoint point(pd_host, pd_port);
  pd_listener = new ListeningPoint(point);
  if (pd_listener == nullptr) {
    qkNetClose(&socket);
    return;
  }
  pd_listener->_add_ref();
  pd_listener->socket(socket);
}

UShort Server::listen_port(_Vantrel_String const& name) {
  char const* text = name.c_str();
  char const* colon = text != nullptr ? std::strchr(text, ':') : nullptr;
  if (colon == nullptr) {
    return default_port;
  }
  char digits[11] = {};
  std::strncpy(digits, colon + 1, 10);
  unsigned short value = 0;
  if (std::sscanf(digits, "%hu", &value) != 1) {
    return default_port;
  }
  return value;
}

void Server::register_impl(_Vantrel_ImplBase&, _Vantrel_String const& key,
                           _Vantrel_String const& endpoint_id, _IOP_ProfileList& profiles) {
  pd_host_id = MSD_GetHostID();
  pd_host = local_host(pd_bound_address);
  _IOP_Profile iiop = _IIOP_Profile::create(key, endpoint_id, pd_host, pd_port);
  if (iiop.valid()) {
    profiles.append(iiop);
  }
  MS_Seq<IIOP::ListenPoint> points;
  {
    MSD_Lock lock(Info::list_mutex());
    MS_Seq<ListeningPoint*>* list = Info::listening_points();
    if (list == nullptr) {
      return;
    }
    for (ULong i = 0; i < list->length(); ++i) {
      points.append((*list)[i]->listen_point());
    }
  }
  _IOP_Profile bidi = _BiDiIIOP_Profile::create(points);
  if (bidi.valid()) {
    profiles.append(bidi);
  }
}

void Server::shutdown() {
  int state = pd_state.load();
  while (state != stop_requested) {
    // The adapter may stop its services before the thread it started for run() got going.
    int const next = state == looping ? idle : stop_requested;
    if (pd_state.compare_exchange_weak(state, next)) {
      break;
    }
  }
}

void Server::run() {
  register_endpoint();
  int state = idle;
  if (!pd_state.compare_exchange_strong(state, looping)) {
    // Shut down already (the request is used up), or another thread runs the loop.
    if (state == stop_requested) {
      pd_state.compare_exchange_strong(state, idle);
    }
    return;
  }
  if (pd_listener == nullptr) {
    state = looping;
    pd_state.compare_exchange_strong(state, idle);
    return;
  }
  while (pd_state.load() == looping) {
    std::vector<ListeningPoint*> points = snapshot();
    std::vector<pollfd> waits(points.size() + 1);
    waits[0].fd = pd_listener->socket()->socket;
    waits[0].events = POLLIN;
    bool buffered = false;
    for (std::size_t i = 0; i < points.size(); ++i) {
      points[i]->ownership(1);
      waits[i + 1].fd = points[i]->socket() != nullptr ? points[i]->socket()->socket : -1;
      waits[i + 1].events = POLLIN;
      buffered = buffered || points[i]->has_unread();
    }
    int const ready =
        poll(waits.data(), waits.size(), buffered ? 0 : static_cast<int>(server_poll_ms()));
    if (pd_state.load() == looping && ready >= 0) {
      if ((waits[0].revents & POLLIN) != 0) {
        win32_resource_t* accepted = nullptr;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (qkNetAccept(pd_listener->socket(), &accepted, &peer, &length) == 0) {
          _Vantrel_String host = dotted(peer.sin_addr.s_addr);
          UShort const port = ntohs(peer.sin_port);
          Info::set_non_blocking(accepted);
          Info::add_listening_point(host, port, accepted);
        }
      } else {
        for (std::size_t i = 0; i < points.size(); ++i) {
          if (waits[i + 1].revents == 0 && !points[i]->has_unread()) {
            continue;
          }
          if (!dispatcher(points[i])) {
            Info::remove_listening_point(points[i]);
            points[i]->close();
          }
        }
      }
    }
    for (ListeningPoint* lp : points) {
      lp->_release();
    }
  }
  close_all();
}

void Server::close_all() {
  for (;;) {
    ListeningPoint* lp = nullptr;
    {
      MSD_Lock lock(Info::list_mutex());
      MS_Seq<ListeningPoint*>* list = Info::listening_points();
      if (list == nullptr || list->length() == 0) {
        return;
      }
      lp = (*list)[0];
      lp->_add_ref();
    }
    auto* out = static_cast<OutStream*>(lp->outstream());
    if (out != nullptr) {
      out->deadline(MSD_monotonic_ms() + server_poll_ms());
      if (IIOP::MessageHeader(CDR::host_byte_order, IIOP::CloseConnection).marshal(*out)) {
        out->marshal(static_cast<ULong>(0));
      }
      lp->outstream(out);
    }
    Info::remove_listening_point(lp);
    lp->close();
    lp->_release();
  }
}

_Vantrel_Boolean Server::dispatcher(ListeningPoint* lp) {
  auto* in = static_cast<InStream*>(lp->instream());
  if (in == nullptr) {
    return 0;
  }
  IIOP::MessageHeader header;
  ULong size = 0;
  _Vantrel_Boolean result = header.demarshal(*in);
  if (result) {
    in->byte_order(header.byte_order);
    result = in->demarshal(size);
  }
  if (result) {
    bool const sized = size != IIOP::size_not_given;
    if (sized) {
      in->max_length(size);
    }
    switch (header.message_type) {
    case IIOP::Request:
      result = dispatch_request(*in, lp) || sized;
      break;
    case IIOP::Reply: {
      // An accepted connection has no client; a reply on it is dropped.
      Client* client = lp->client();
      if (client != nullptr) {
        client->process_reply(*in);
      } else if (!sized) {
        result = in->resync();
      }
      break;
    }
    case IIOP::CancelRequest: {
      IIOP::CancelRequestHeader cancel;
      result = cancel.demarshal(*in);
      break;
    }
    case IIOP::LocateRequest:
      result = dispatch_locate(*in, lp);
      break;
    case IIOP::LocateReply: {
      IIOP::LocateReplyHeader locate;
      result = locate.demarshal(*in);
      break;
    }
    case IIOP::CloseConnection:
      result = 0;
      break;
    case IIOP::MessageError:
      break;
    default:
      result = 0;
      break;
    }
    if (result && sized) {
      result = in->skip_to_limit();
    }
  }
  lp->instream(in);
  return result;
}

_Vantrel_Boolean Server::dispatch_locate(InStream& in, ListeningPoint* lp) {
  IIOP::LocateRequestHeader request;
  if (!request.demarshal(in)) {
    return 0;
  }
  ULong status = IIOP::UNKNOWN_OBJECT;
  _Vantrel_String const& tag = Info::key_tag();
  if (request.object_key.length() > tag.length()) {
    _IOP_EncapsInStream key(request.object_key);
    char tag_read[8] = {};
    _IOP_OctetSeq endpoint_id;
    _IOP_OctetSeq object_id;
    if (key.demarshal_string(tag_read, tag.length()) &&
        std::memcmp(tag_read, tag.c_str(), tag.length()) == 0 && endpoint_id.demarshal(key) &&
        object_id.demarshal(key) && endpoint_id.as_string() == SOA::endpoint_id() &&
        SOA::lookup_impl(object_id.as_string()) != nullptr) {
      status = IIOP::OBJECT_HERE;
    }
  }
  auto* out = static_cast<OutStream*>(lp->outstream());
  if (out == nullptr) {
    return 0;
  }
  out->deadline(MSD_monotonic_ms() + receive_timeout_ms());
  _Vantrel_Boolean const ok =
      IIOP::MessageHeader(CDR::host_byte_order, IIOP::LocateReply).marshal(*out) &&
      out->marshal(IIOP::locate_reply_size) &&
      IIOP::LocateReplyHeader(request.request_id, status).marshal(*out) && out->flush();
  lp->outstream(out);
  return ok;
}

_Vantrel_Boolean Server::dispatch_request(InStream& in, ListeningPoint* lp) {
  IIOP::RequestHeader header;
  if (!header.demarshal(in)) {
    return 0;
  }
  auto* frame = new _IIOP_DispatchFrame(header, lp);
  if (frame == nullptr) {
    return 0;
  }
  if (!frame->setup(in)) {
    frame->release();
    return 0;
  }
  MSD_Thread worker(&_IIOP_DispatchFrame::launch, frame);
  if (worker.is_null()) {
    // No thread to be had: the call runs here, so nobody waits for inputs that never come.
    _IIOP_DispatchFrame::launch(frame);
  } else {
    frame->wait_for_demarshal();
    worker.join(nullptr);
  }
  _Vantrel_Boolean const in_sync = frame->inputs_read();
  frame->release();
  return in_sync;
}

void Server::callback(Vantrel::Stage stage) {
  // Stage 0 runs again each time the adapter is initialised anew: the factories made the first
  // time stay registered and are not made twice.
  if (stage == Vantrel::stage_startup) {
    if (iiop_profile_factory == nullptr) {
      iiop_profile_factory = new _IIOP_ProfileFactory;
      if (iiop_profile_factory != nullptr) {
        _IOP_ProfileFactory::register_factory(IOP::TAG_INTERNET_IIOP, iiop_profile_factory);
      }
    }
    if (bidi_iiop_profile_factory == nullptr) {
      bidi_iiop_profile_factory = new _BiDiIIOP_ProfileFactory;
    }
  } else if (stage == Vantrel::stage_shutdown) {
    delete iiop_profile_factory;
    iiop_profile_factory = nullptr;
    delete bidi_iiop_profile_factory;
    bidi_iiop_profile_factory = nullptr;
  }
}

} // namespace IIOP_Transport

// ---- dispatch frame ----

using IIOP_Transport::InStream;
using IIOP_Transport::OutStream;

_IIOP_DispatchFrame::_IIOP_DispatchFrame(IIOP::RequestHeader const& header,
                                         IIOP_Transport::ListeningPoint* lp)
    : pd_lp(lp), pd_header(header), pd_call(nullptr), pd_in(nullptr), pd_demarshalled(false),
      pd_inputs_read(false), pd_ref_cnt(1) {
  pd_lp->_add_ref();
}

_IIOP_DispatchFrame::~_IIOP_DispatchFrame() {
  delete pd_call;
  pd_lp->_release();
}

_Vantrel_Boolean _IIOP_DispatchFrame::setup(InStream& in) {
  pd_in = &in;
  _Vantrel_String const& tag = IIOP_Transport::Info::key_tag();
  if (pd_header.object_key.length() <= tag.length()) {
    return 0;
  }
  _IOP_EncapsInStream key(pd_header.object_key);
  char tag_read[8] = {};
  _IOP_OctetSeq endpoint_id;
  _IOP_OctetSeq object_id;
  if (!key.demarshal_string(tag_read, tag.length()) ||
      std::memcmp(tag_read, tag.c_str(), tag.length()) != 0 || !endpoint_id.demarshal(key) ||
      !object_id.demarshal(key)) {
    return 0;
  }
  pd_endpoint_id = endpoint_id.as_string();
  pd_object_key = object_id.as_string();
  pd_operation = pd_header.operation;
  pd_call = new _SOA_IncomingCall(*this, pd_object_key, pd_endpoint_id, pd_operation,
                                  _Vantrel_String(), _Vantrel_String(), pd_info, nullptr);
  return pd_call != nullptr;
}

void* _IIOP_DispatchFrame::launch(void* arg) {
  auto* frame = static_cast<_IIOP_DispatchFrame*>(arg);
  if (frame == nullptr) {
    return nullptr;
  }
  frame->add_ref();
  frame->invoke();
  frame->release();
  return nullptr;
}

void _IIOP_DispatchFrame::invoke() {
  if (pd_call != nullptr) {
    pd_call->invoke();
    delete pd_call;
    pd_call = nullptr;
  }
  // Also when the call never asked for its inputs.
  {
    MSD_Lock lock(pd_demarshal_mutex);
    if (!pd_demarshalled) {
      pd_demarshalled = true;
      pd_demarshal_condition.broadcast();
    }
  }
}

_Vantrel_Boolean _IIOP_DispatchFrame::get_inputs(_SOA_Call& call, _Vantrel_ArgList& args) {
  if (pd_in == nullptr) {
    return 0;
  }
  _Vantrel_Boolean const read = args._demarshal_in(*pd_in);
  pd_inputs_read.store(read);
  finished(call);
  return read;
}

void _IIOP_DispatchFrame::finished(_SOA_Call&) {
  MSD_Lock lock(pd_demarshal_mutex);
  if (!pd_demarshalled) {
    pd_demarshalled = true;
    pd_demarshal_condition.broadcast();
  }
}

void _IIOP_DispatchFrame::wait_for_demarshal() {
  MSD_Lock lock(pd_demarshal_mutex);
  // The worker sets the flag at the latest when its call ends; the caller joins it next.
  while (!MSD_wait_until(
      pd_demarshal_mutex, pd_demarshal_condition, [this] { return pd_demarshalled; },
      IIOP_Transport::server_poll_ms())) {
  }
}

_Vantrel_Boolean _IIOP_DispatchFrame::send_outputs(_SOA_Call&, _Vantrel_ArgList& args) {
  if (!pd_header.response_expected) {
    return 1;
  }
  _Vantrel_ExceptionBase* held = _Vantrel_CallException::exception(pd_info);
  if (held != nullptr) {
    return _send_exception(*held);
  }
  MSD_Lock lock(pd_send_mutex);
  auto* out = static_cast<OutStream*>(pd_lp->outstream());
  if (out == nullptr) {
    return 0;
  }
  _Vantrel_Boolean const ok =
      IIOP::MessageHeader(CDR::host_byte_order, IIOP::Reply).marshal(*out) &&
      out->marshal(IIOP::size_not_given) && IIOP::ReplyHeader(pd_header.request_id).marshal(*out) &&
      out->marshal(static_cast<ULong>(IIOP::NO_EXCEPTION)) && args._marshal_out(*out) &&
      out->flush();
  pd_lp->outstream(out);
  return ok;
}

_Vantrel_Boolean _IIOP_DispatchFrame::send_exception(_SOA_Call&, _Vantrel_ExceptionBase const& e) {
  return _send_exception(e);
}

_Vantrel_Boolean _IIOP_DispatchFrame::_send_exception(_Vantrel_ExceptionBase const& e) {
  if (!pd_header.response_expected) {
    return 0;
  }
  _IOP_SequenceOutStream body(256);
  body.set_offset(IIOP::message_header_size);
  _Vantrel_SystemException const* system = _Vantrel_SystemException::_cast(&e);
  _Vantrel_String const id = system != nullptr ? system->_repository_id() : e._id();
  if (!IIOP::ReplyHeader(pd_header.request_id).marshal(body) ||
      !body.marshal(static_cast<ULong>(e._kind())) ||
      !body.marshal(static_cast<_Vantrel_TxType const&>(id)) ||
      !body.marshal(static_cast<_Vantrel_TxType const&>(e))) {
    return 0;
  }
  MSD_Lock lock(pd_send_mutex);
  auto* out = static_cast<OutStream*>(pd_lp->outstream());
  if (out == nullptr) {
    return 0;
  }
  _Vantrel_Boolean const header =
      IIOP::MessageHeader(CDR::host_byte_order, IIOP::Reply).marshal(*out);
  if (header) {
    body.marshal_to(*out);
    out->flush();
  }
  pd_lp->outstream(out);
  return header;
}

void _IIOP_DispatchFrame::add_ref() {
  MSD_Lock lock(pd_ref_mutex);
  ++pd_ref_cnt;
}

void _IIOP_DispatchFrame::release() {
  bool last = false;
  {
    MSD_Lock lock(pd_ref_mutex);
    last = --pd_ref_cnt == 0;
  }
  if (last) {
    delete this;
  }
}

/*
 * Carries calls from the broker's client side to a responder and back within the calling thread,
 * as CDR octets. LoopbackInfo::bind finds the loopback profile of a reference and attaches the
 * shared client; LoopbackClient::apply then records the request in the LoopbackPeer, asks its
 * responder and decodes the reply into the call. A serving description without a scripted
 * responder routes requests to LoopbackServer::serve, where a LoopbackServerFrame feeds an
 * incoming call and keeps what it sent. Description, clients and bound profiles share the peer,
 * whose counters and request list have no lock, so calls on one peer must not overlap.
 */
#include "tests/support/loopback_transport.h"

#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/soa/soa_call.h"
#include "vantrel_core/plax/vantrel/arg_list.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/request.h"

#include <utility>

namespace vantrel_test {

typedef _Vantrel_SystemException SE;

namespace {
// A null string becomes an empty one, so the records do not tell the two apart.
std::string text(_Vantrel_String const& s) {
  return s.is_null() ? std::string() : std::string(s.c_str());
}

// Copies the octets, because `seq` ends with this function; null data gives an empty vector.
std::vector<std::uint8_t> octets_of(_IOP_SequenceOutStream const& out) {
  _IOP_OctetSeq seq = out.octet_sequence<_IOP_OctetSeq>();
  Vantrel::Octet const* data = seq.as_octets();
  return data != nullptr ? std::vector<std::uint8_t>(data, data + seq.length())
                         : std::vector<std::uint8_t>();
}

// The first loopback profile of the reference, or null.
LoopbackProfile* first_loopback_profile(_Vantrel_Object const& object) {
  _IOP_IOR* ior = object._ior();
  if (ior == nullptr) {
    return nullptr;
  }
  _IOP_ProfileIter cursor = ior->profiles(loopback_profile_tag);
  _IOP_Profile* profile = nullptr;
  while (cursor.current(profile)) {
    // Null for an invalid profile or one of another class; the walk then goes on. The pointer
    // returned is not counted here, so bind takes a count of its own before it hands the profile
    // out.
    LoopbackProfile* loopback = LoopbackProfile::narrow(*profile);
    if (loopback != nullptr) {
      return loopback;
    }
    cursor.next();
  }
  return nullptr;
}
} // namespace

// ---- replies ----

std::vector<std::uint8_t>
cdr_octets(std::function<bool(_Vantrel_Transport_OutStream&)> const& write) {
  _IOP_SequenceOutStream out(64);
  return write(out) ? octets_of(out) : std::vector<std::uint8_t>();
}

LoopbackReply LoopbackReply::with(Status status,
                                  std::function<bool(_Vantrel_Transport_OutStream&)> const& write) {
  LoopbackReply reply;
  reply.status = status;
  reply.body = cdr_octets(write);
  return reply;
}

LoopbackReply LoopbackReply::exception(SE const& e) {
  _Vantrel_String id = e._repository_id();
  // The id goes first because apply needs it to find the exception object that then reads the
  // rest.
  return with(system_exception, [&](_Vantrel_Transport_OutStream& out) {
    return out.marshal(static_cast<_Vantrel_TxType const&>(id)) && e._marshal(out);
  });
}

LoopbackReply LoopbackReply::forward(_Vantrel_Object const& target) {
  return with(location_forward,
              [&](_Vantrel_Transport_OutStream& out) { return target._marshal(out); });
}

LoopbackReply LoopbackReply::lost() {
  LoopbackReply reply;
  reply.status = connection_lost;
  return reply;
}

// ---- profile ----

char LoopbackProfile::_class_id = 0;

LoopbackProfile::LoopbackProfile(_Vantrel_String const& endpoint, _Vantrel_String const& key)
    : _IOP_ProfileBase(loopback_profile_tag), pd_endpoint(endpoint), pd_key(key) {}

LoopbackProfile::~LoopbackProfile() {
  // Gives back the count taken in attach; unbind leaves null here, so nothing is released twice.
  if (pd_client != nullptr) {
    pd_client->_release();
  }
}

// The endpoint comes before the key, the order in which generate reads them. A failed write gives
// an empty sequence, which generate refuses.
_IOP_OctetSeq LoopbackProfile::data() const {
  _IOP_EncapsOutStream out(64);
  if (!out.marshal(static_cast<_Vantrel_TxType const&>(pd_endpoint)) ||
      !out.marshal(static_cast<_Vantrel_TxType const&>(pd_key))) {
    return _IOP_OctetSeq();
  }
  return out.octet_sequence<_IOP_OctetSeq>();
}

_Vantrel_Transport_RPC_Client* LoopbackProfile::rpc_client() const {
  return pd_client;
}

// Counts each call once a peer is attached, even when the client is already gone: two unbinds in a
// row add 2 but release the client once.
void LoopbackProfile::unbind() {
  if (pd_peer != nullptr) {
    ++pd_peer->unbinds;
  }
  if (pd_client != nullptr) {
    pd_client->_release();
    pd_client = nullptr;
  }
}

void LoopbackProfile::attach(_Vantrel_Transport_RPC_Client* client,
                             std::shared_ptr<LoopbackPeer> peer) {
  // Counted before the old client is released: when the same client is attached again and this
  // profile holds its last count, releasing first would destroy it.
  client->_add_ref();
  if (pd_client != nullptr) {
    pd_client->_release();
  }
  pd_client = client;
  pd_peer = std::move(peer);
}

// The address of `id` identifies the class, not its value, so each class needs a static of its own
// to compare with.
void* LoopbackProfile::safe_cast(char& id) {
  return &id == &_class_id ? this : nullptr;
}

void const* LoopbackProfile::safe_cast(char& id) const {
  return &id == &_class_id ? this : nullptr;
}

LoopbackProfile* LoopbackProfile::narrow(_IOP_Profile const& profile) {
  if (!profile.valid()) {
    return nullptr;
  }
  return static_cast<LoopbackProfile*>(profile._body()->safe_cast(_class_id));
}

_IOP_ProfileBase* LoopbackProfileFactory::generate(Vantrel::ULong tag, _IOP_OctetSeq const& data) {
  if (tag != loopback_profile_tag || data.length() == 0) {
    return nullptr;
  }
  _IOP_EncapsInStream in(data);
  _Vantrel_String endpoint;
  _Vantrel_String key;
  // Octets left over after the two strings also make the data invalid, so only what data() writes
  // in full is accepted.
  if (!in.demarshal(static_cast<_Vantrel_TxType&>(endpoint)) ||
      !in.demarshal(static_cast<_Vantrel_TxType&>(key)) || !in.empty()) {
    return nullptr;
  }
  return new LoopbackProfile(endpoint, key);
}

void install_loopback_factory() {
  // The registry is given the factory's address, so the factory is static. The comma expression
  // turns the registration into an initializer, which the language runs once even when several
  // threads arrive together.
  static LoopbackProfileFactory factory;
  static bool const installed =
      (_IOP_ProfileFactory::register_factory(loopback_profile_tag, &factory), true);
  (void)installed;
}

_Vantrel_Object loopback_reference(char const* endpoint, char const* key, char const* type_id) {
  install_loopback_factory();
  _IOP_ProfileList profiles;
  profiles.append(_IOP_Profile(new LoopbackProfile(endpoint, key)));
  _IOP_IOR* ior = _IOP_IOR::generate(type_id, profiles);
  _Vantrel_Object object(ior);
  if (ior != nullptr) {
    // As a reference read from the wire: the first profile names its endpoint and key.
    ior->set_endpoint(_Vantrel_String(endpoint));
    ior->set_objectkey(_Vantrel_String(key));
    // Drops the creator's count and leaves the reference to `object`; it comes last because the
    // setters above still use `ior`.
    ior->unreference();
  }
  return object;
}

// ---- listening point ----

LoopbackListeningPoint::~LoopbackListeningPoint() {
  if (pd_destroyed != nullptr) {
    ++*pd_destroyed;
  }
}

// ---- client ----

LoopbackClient::LoopbackClient(std::string tag, std::shared_ptr<LoopbackPeer> peer)
    : pd_tag(std::move(tag)), pd_peer(std::move(peer)), pd_point(new LoopbackListeningPoint) {
  ++pd_peer->clients_made;
  if (pd_point != nullptr) {
    // Paired with the release in the destructor.
    pd_point->_add_ref();
  }
}

LoopbackClient::~LoopbackClient() {
  ++pd_peer->clients_destroyed;
  if (pd_point != nullptr) {
    pd_point->_release();
  }
}

_Vantrel_Boolean LoopbackClient::fail(_Vantrel_OutboundCall& call, SE::_ENUM_EXCEPTIONKind kind) {
  // Copied, because the exception is a temporary that ends with this statement.
  _Vantrel_CallException::exception(call.info(), SE(kind), Vantrel::copy);
  return 0;
}

// Answers 0 when the transport failed and 1 when a reply was dealt with, even if that reply stored
// an exception in the call. A forward answers whatever the repeated call does.
_Vantrel_Boolean LoopbackClient::apply(_Vantrel_OutboundCall& call) {
  if (!pd_valid) {
    return fail(call, SE::CommunicationFailure);
  }
  LoopbackRequest request;
  request.transport = pd_tag;
  _Vantrel_Object target = call.target();
  // A target without a loopback profile still goes out, with endpoint and key left empty.
  if (LoopbackProfile* profile = first_loopback_profile(target)) {
    request.endpoint = text(profile->endpoint_id());
    request.object_key = text(profile->object_id());
  }
  request.operation = text(call.oper());
  request.interface_id = text(call.intf_id());
  request.oneway = _Vantrel_CallDuration::is_oneway(call.info());
  request.forward_depth = call.forward_depth();

  _IOP_SequenceOutStream out(64);
  if (!call.args()._marshal_in(out)) {
    return fail(call, SE::Marshaling);
  }
  request.body = octets_of(out);
  // Recorded before the responder runs, so the responder finds its own request last in the list.
  // It gets the local copy, which stays valid if nested calls make the list grow.
  pd_peer->requests.push_back(request);
  LoopbackReply reply = pd_peer->responder ? pd_peer->responder(request) : LoopbackReply::ok();
  // Checked before the reply's status: a oneway call succeeds even when the responder answers
  // lost(), the client stays valid and replies_read does not change.
  if (request.oneway) {
    return 1; // sent; nothing is awaited
  }
  if (reply.status == LoopbackReply::connection_lost) {
    // The next bind sees the invalid client and makes a fresh one.
    invalidate();
    return fail(call, SE::CommunicationFailure);
  }
  // Counted before decoding, so a reply whose body turns out unreadable counts too.
  ++pd_peer->replies_read;
  _IOP_SequenceInStream in(static_cast<Vantrel::ULong>(reply.body.size()), reply.body.data());
  switch (reply.status) {
  case LoopbackReply::results:
    if (!call.args()._demarshal_out(in)) {
      return fail(call, SE::Marshaling);
    }
    return 1;
  case LoopbackReply::user_exception:
  case LoopbackReply::system_exception: {
    _Vantrel_String id;
    if (!in.demarshal(static_cast<_Vantrel_TxType&>(id))) {
      return fail(call, SE::Marshaling);
    }
    _Vantrel_ExceptionBase::_ENUM_Kind kind = reply.status == LoopbackReply::system_exception
                                                  ? _Vantrel_ExceptionBase::SYSTEM_EXCEPTION
                                                  : _Vantrel_ExceptionBase::USER_EXCEPTION;
    _Vantrel_CallException* component = _Vantrel_CallException::lookup_or_add(call.info());
    if (component == nullptr) {
      return fail(call, SE::MemoryAllocation);
    }
    _Vantrel_ExceptionBase* e = component->find_exception(id, kind);
    if (e == nullptr) {
      // The reply was read but its id names no exception that the call can build, so Unknown is
      // stored and the call still counts as answered.
      fail(call, SE::Unknown);
      return 1;
    }
    if (!e->_demarshal(in)) {
      // Not yet handed to the call, so it must be released here; after the adopt below, the call
      // owns it.
      Vantrel_release(e);
      return fail(call, SE::Marshaling);
    }
    _Vantrel_CallException::exception(call.info(), *e, Vantrel::adopt);
    return 1;
  }
  case LoopbackReply::location_forward: {
    _Vantrel_Object forwarded;
    if (!forwarded._demarshal(in)) {
      return fail(call, SE::Marshaling);
    }
    // Repeats the call at the new reference, through whichever transport binds that one, so one
    // forwarded call can leave two entries in `requests`.
    _Vantrel_Request again(call, forwarded);
    return again.invoke();
  }
  default:
    return fail(call, SE::Internal);
  }
}

// ---- server side ----

LoopbackServerFrame LoopbackServerFrame::serve(_Vantrel_String const& key,
                                               _Vantrel_String const& endpoint,
                                               char const* operation, char const* interface_id,
                                               std::vector<std::uint8_t> body) {
  LoopbackServerFrame frame(std::move(body));
  _Vantrel_CallInfo info;
  {
    _SOA_IncomingCall call(frame, key, endpoint, _Vantrel_String(operation),
                           _Vantrel_String(interface_id), _Vantrel_String(), info, nullptr);
    call.invoke();
  }
  return frame;
}

_Vantrel_Boolean LoopbackServerFrame::get_inputs(_SOA_Call&, _Vantrel_ArgList& args) {
  ++inputs_read;
  // A new stream on each call, so reading starts at the first octet again.
  _IOP_SequenceInStream in(static_cast<Vantrel::ULong>(pd_body.size()), pd_body.data());
  return args._demarshal_in(in);
}

_Vantrel_Boolean LoopbackServerFrame::send_outputs(_SOA_Call&, _Vantrel_ArgList& args) {
  ++outputs;
  reply = LoopbackReply::with(LoopbackReply::results, [&](_Vantrel_Transport_OutStream& out) {
    return args._marshal_out(out);
  });
  return 1;
}

_Vantrel_Boolean LoopbackServerFrame::send_exception(_SOA_Call&, _Vantrel_ExceptionBase const& e) {
  ++exceptions;
  // Only a system exception has a kind and a completion to record; a user exception leaves both
  // fields as they were.
  if (SE const* system = SE::_cast(&e)) {
    kind = system->exception_kind();
    completion = system->completed();
    reply = LoopbackReply::exception(*system);
    return 1;
  }
  _Vantrel_String id = e._id();
  reply =
      LoopbackReply::with(LoopbackReply::user_exception, [&](_Vantrel_Transport_OutStream& out) {
        return out.marshal(static_cast<_Vantrel_TxType const&>(id)) && e._marshal(out);
      });
  return 1;
}

void LoopbackServerFrame::finished(_SOA_Call&) {
  ++finished_calls;
}

void LoopbackServer::add_name(_Vantrel_String const& endpoint) {
  names.push_back(text(endpoint));
}

void LoopbackServer::register_impl(_Vantrel_ImplBase&, _Vantrel_String const& name,
                                   _Vantrel_String const& endpoint, _IOP_ProfileList& profiles) {
  // Lets references that carry the profile added below be read back from their octets.
  install_loopback_factory();
  registered.push_back(text(name));
  profiles.append(_IOP_Profile(new LoopbackProfile(endpoint, name)));
}

void LoopbackServer::unregister_impl(_Vantrel_String const& name, _Vantrel_String const&) {
  unregistered.push_back(text(name));
}

LoopbackReply LoopbackServer::serve(LoopbackRequest const& request) {
  // With peer_endpoint "B", a request to "B" is served under this process's endpoint id, while one
  // to "C" keeps "C". An empty peer_endpoint turns this off, even for a request whose endpoint is
  // empty.
  _Vantrel_String const endpoint = !peer_endpoint.empty() && request.endpoint == peer_endpoint
                                       ? SOA::endpoint_id()
                                       : _Vantrel_String(request.endpoint.c_str());
  return LoopbackServerFrame::serve(_Vantrel_String(request.object_key.c_str()), endpoint,
                                    request.operation.c_str(), request.interface_id.c_str(),
                                    request.body)
      .reply;
}

// ---- description ----

LoopbackInfo::LoopbackInfo(std::string tag, std::shared_ptr<LoopbackPeer> peer, bool serving)
    : pd_tag(tag.c_str()), pd_peer(std::move(peer)) {
  if (!serving) {
    return;
  }
  pd_server.reset(new LoopbackServer);
  // A responder set before construction stays in charge; the server then answers only direct calls
  // of serve.
  if (!pd_peer->responder) {
    std::shared_ptr<LoopbackServer> server = pd_server;
    // Holds the server by shared pointer, so a peer that outlives this description can still
    // answer. The server does not point back to the peer, so no ownership cycle arises.
    pd_peer->responder = [server](LoopbackRequest const& request) {
      return server->serve(request);
    };
  }
}

LoopbackInfo::~LoopbackInfo() {
  if (pd_client != nullptr) {
    // Profiles still bound hold counts of their own, so the client may outlive the description.
    pd_client->_release();
  }
}

_IOP_Profile LoopbackInfo::bind(_Vantrel_Object const& object, _Vantrel_CallInfo&) const {
  // Attempts are counted and logged before the outcome is known, so failed binds show up as well.
  ++pd_peer->binds;
  if (log != nullptr) {
    log->push_back("bind " + text(pd_tag));
  }
  LoopbackProfile* profile = reachable ? first_loopback_profile(object) : nullptr;
  if (profile == nullptr) {
    return _IOP_Profile();
  }
  if (pd_client == nullptr || !pd_client->valid()) {
    LoopbackClient* fresh = new LoopbackClient(text(pd_tag), pd_peer);
    if (fresh == nullptr) {
      return _IOP_Profile();
    }
    if (pd_client != nullptr) {
      // Only this description's count goes; profiles bound earlier keep the invalid client until
      // they are bound again or unbound.
      pd_client->_release();
    }
    pd_client = fresh; // the creator's reference
  }
  profile->attach(pd_client, pd_peer);
  // The handle takes over one count, as it does for a new profile in loopback_reference. This
  // profile already belongs to the reference, so without the extra count both would release the
  // same one.
  profile->reference();
  return _IOP_Profile(profile);
}

// Only records the request; the current client is kept.
void LoopbackInfo::refresh(_Vantrel_Object const&) {
  ++pd_peer->refreshes;
  if (log != nullptr) {
    log->push_back("refresh " + text(pd_tag));
  }
}

} // namespace vantrel_test

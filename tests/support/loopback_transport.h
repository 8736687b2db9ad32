#pragma once

#include "vantrel_core/plax/iop/octet_seq.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/iop/profile_factory.h"
#include "vantrel_core/plax/vantrel/listening_point.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/plax/vantrel/transport_client.h"
#include "vantrel_core/plax/vantrel/transport_info.h"
#include "vantrel_core/plax/vantrel/transport_server.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A transport that meets the broker's transport contract in memory: references carry a loopback
// profile (a private tag) naming an endpoint and an object key; the client marshals a call's in
// and inout arguments with CDR, hands the octets to a scripted responder, and reads the scripted
// reply as a real transport reads a reply body. A serving description also has a server: it
// gives registered servants loopback profiles and answers requests as incoming calls of the
// object adapter.
namespace vantrel_test {

inline constexpr Vantrel::ULong loopback_profile_tag = 0x7E570001u;

// One request as the responder sees it.
struct LoopbackRequest {
  std::string transport; // the tag of the description that bound the call
  std::string endpoint;
  std::string object_key;
  std::string operation;
  std::string interface_id;
  bool oneway = false;
  Vantrel::ULong forward_depth = 0;
  std::vector<std::uint8_t> body; // CDR of the in and inout arguments, host byte order
};

// The responder's answer. A body is CDR in host byte order: for `results`, the result and the
// out and inout arguments; for a system exception, its id, minor code and completion; for a user
// exception, its id and members; for a forward, the new reference.
struct LoopbackReply {
  enum Status { results, user_exception, system_exception, location_forward, connection_lost };
  Status status = results;
  std::vector<std::uint8_t> body;

  // Writes the body through `write`.
  static LoopbackReply with(Status status,
                            std::function<bool(_Vantrel_Transport_OutStream&)> const& write);
  static LoopbackReply ok() { return LoopbackReply(); }
  static LoopbackReply exception(_Vantrel_SystemException const& e);
  static LoopbackReply forward(_Vantrel_Object const& target);
  // The connection fails after the request went out; the client stores CommunicationFailure
  // (minor 0, MAYBE) and invalidates itself.
  static LoopbackReply lost();
};

typedef std::function<LoopbackReply(LoopbackRequest const&)> LoopbackResponder;

// CDR octets in host byte order written through `write`; empty when it fails.
std::vector<std::uint8_t>
cdr_octets(std::function<bool(_Vantrel_Transport_OutStream&)> const& write);

// What a description and its clients record, shared so that it outlives them.
struct LoopbackPeer {
  LoopbackResponder responder;
  std::vector<LoopbackRequest> requests; // every request that went out
  int replies_read = 0;
  int clients_made = 0;
  int clients_destroyed = 0;
  int binds = 0;
  int refreshes = 0;
  int unbinds = 0;
};

class LoopbackClient;

// A profile naming (endpoint, object key); binding attaches a client to it.
class LoopbackProfile : public _IOP_ProfileBase {
public:
  LoopbackProfile(_Vantrel_String const& endpoint, _Vantrel_String const& key);
  ~LoopbackProfile() override;

  // An encapsulation of the endpoint and the key as strings.
  _IOP_OctetSeq data() const override;
  _Vantrel_Transport_RPC_Client* rpc_client() const override;
  void unbind() override;
  void* safe_cast(char& id) override;
  void const* safe_cast(char& id) const override;
  _Vantrel_String endpoint_id() const override { return pd_endpoint; }
  _Vantrel_String object_id() const override { return pd_key; }

  // Counts the client once more; the previous one is released.
  void attach(_Vantrel_Transport_RPC_Client* client, std::shared_ptr<LoopbackPeer> peer);
  static LoopbackProfile* narrow(_IOP_Profile const& profile);
  static char _class_id;

private:
  _Vantrel_String pd_endpoint;
  _Vantrel_String pd_key;
  _Vantrel_Transport_RPC_Client* pd_client = nullptr;
  std::shared_ptr<LoopbackPeer> pd_peer; // counts unbinds
};

class LoopbackProfileFactory : public _IOP_ProfileFactory {
public:
  _IOP_ProfileBase* generate(Vantrel::ULong tag, _IOP_OctetSeq const& data) override;
};

class LoopbackListeningPoint : public _Vantrel_Transport_ListeningPoint {
public:
  // Counts its own destruction into *destroyed when given.
  explicit LoopbackListeningPoint(int* destroyed = nullptr) : pd_destroyed(destroyed) {}
  ~LoopbackListeningPoint() override;
  _Vantrel_Transport_InStream* instream() override { return nullptr; }
  _Vantrel_Transport_OutStream* outstream() override { return nullptr; }
  void instream(_Vantrel_Transport_InStream*) override {}
  void outstream(_Vantrel_Transport_OutStream*) override {}

private:
  int* pd_destroyed;
};

// The server's side of one incoming call: reads the in arguments from the request octets, keeps
// the reply as the client will read it, and records what the call did.
class LoopbackServerFrame : public _Vantrel_Transport_ServerFrame {
public:
  explicit LoopbackServerFrame(std::vector<std::uint8_t> body = {}) : pd_body(std::move(body)) {}

  // Runs one incoming call for (key, endpoint, operation, interface id) with the request octets
  // as its inputs, as a transport does, and answers the frame that served it.
  static LoopbackServerFrame serve(_Vantrel_String const& key, _Vantrel_String const& endpoint,
                                   char const* operation, char const* interface_id,
                                   std::vector<std::uint8_t> body);

  _Vantrel_Boolean get_inputs(_SOA_Call& call, _Vantrel_ArgList& args) override;
  _Vantrel_Boolean send_outputs(_SOA_Call& call, _Vantrel_ArgList& args) override;
  _Vantrel_Boolean send_exception(_SOA_Call& call, _Vantrel_ExceptionBase const& e) override;
  void finished(_SOA_Call& call) override;

  LoopbackReply reply; // what the call sent back
  int inputs_read = 0;
  int outputs = 0;
  int exceptions = 0;
  int finished_calls = 0;
  // Of the last system exception sent; 99 while none was.
  Vantrel::ULong kind = 99;
  Vantrel::ULong completion = 99;

private:
  std::vector<std::uint8_t> pd_body;
};

// A non-blocking server that answers for every name it is given and reaches each registered
// servant through one loopback profile (this process's endpoint id, the servant's name).
class LoopbackServer : public _Vantrel_Transport_RPC_Server {
public:
  Vantrel::Long state() const override { return 0; }
  void run() override {}
  void pause() override {}
  void resume() override {}
  void shutdown() override {}
  _Vantrel_Boolean blocking() override { return 0; }
  void add_name(_Vantrel_String const& endpoint) override;
  void register_impl(_Vantrel_ImplBase& impl, _Vantrel_String const& name,
                     _Vantrel_String const& endpoint, _IOP_ProfileList& profiles) override;
  void unregister_impl(_Vantrel_String const& name, _Vantrel_String const& endpoint) override;

  // The request as an incoming call; the reply its frame sent.
  LoopbackReply serve(LoopbackRequest const& request);

  // Requests addressed to this endpoint id are served as if sent to this process, so that one
  // process can play a peer behind another endpoint.
  std::string peer_endpoint;
  std::vector<std::string> names;      // given to add_name
  std::vector<std::string> registered; // servant names, in order
  std::vector<std::string> unregistered;
};

class LoopbackClient : public _Vantrel_Transport_RPC_Client {
public:
  LoopbackClient(std::string tag, std::shared_ptr<LoopbackPeer> peer);
  ~LoopbackClient() override;

  _Vantrel_Boolean apply(_Vantrel_OutboundCall& call) override;
  void invalidate() override { pd_valid = false; }
  _Vantrel_Boolean is_valid() const override { return pd_valid; }
  _Vantrel_Transport_ListeningPoint* listening_point() override { return pd_point; }
  void run() override {}
  Vantrel::Long shutdown() override { return -1; }

  bool valid() const { return pd_valid; }

private:
  // Stores a transport failure (minor 0, MAYBE) in the call; always 0.
  _Vantrel_Boolean fail(_Vantrel_OutboundCall& call, _Vantrel_SystemException::_ENUM_EXCEPTIONKind);

  std::string pd_tag;
  std::shared_ptr<LoopbackPeer> pd_peer;
  LoopbackListeningPoint* pd_point;
  bool pd_valid = true;
};

// A transport description answering for loopback profiles. It keeps one client for all of them
// and makes a fresh one when that client was invalidated. A serving description has a server;
// a peer without a responder of its own is then answered by that server.
class LoopbackInfo : public _Vantrel_Transport_Info {
public:
  LoopbackInfo(std::string tag, std::shared_ptr<LoopbackPeer> peer, bool serving = false);
  ~LoopbackInfo() override;

  _IOP_Profile bind(_Vantrel_Object const& object, _Vantrel_CallInfo& info) const override;
  _Vantrel_String const& tag() const override { return pd_tag; }
  _Vantrel_Transport_RPC_Server* server() const override { return pd_server.get(); }
  // Null unless serving.
  LoopbackServer* loopback_server() const { return pd_server.get(); }
  void refresh(_Vantrel_Object const& object) override;

  // When false, bind answers an invalid profile.
  bool reachable = true;
  // Where binds and refreshes are logged as "bind <tag>" and "refresh <tag>", when set.
  std::vector<std::string>* log = nullptr;

private:
  _Vantrel_String pd_tag;
  std::shared_ptr<LoopbackPeer> pd_peer;
  mutable LoopbackClient* pd_client = nullptr;
  std::shared_ptr<LoopbackServer> pd_server; // shared with the peer's responder
};

// Registers the loopback profile factory (once per process).
void install_loopback_factory();
// A reference whose one profile is a loopback profile for (endpoint, key), with that endpoint id
// and object key as a reference read from the wire has them.
_Vantrel_Object loopback_reference(char const* endpoint, char const* key,
                                   char const* type_id = "IDL:Test:1.0");

} // namespace vantrel_test

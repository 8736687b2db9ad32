#pragma once

#include "oslayer/msd_condvar.h"
#include "oslayer/msd_mutex.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/plax/vantrel/transport_client.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"
#include "vantrel_core/transports/giop/giop_headers.h"
#include "vantrel_core/transports/giop/giop_stream.h"

#include <atomic>
#include <cstdint>

class _Vantrel_ArgList;
class _Vantrel_CallInfo;
class _Vantrel_ExceptionBase;
class _Vantrel_OutboundCall;

namespace GIOP {

// Where the two transports' clients differ; each hands its own to the shared client.
struct ClientRules {
  // How long a call waits for its reply when it gives no time-out of its own.
  Vantrel::ULong (*reply_timeout_ms)();
  // A call's own time-out counts whole seconds only (its microseconds are dropped).
  bool whole_seconds;
  // A LocateRequest met while reading is answered; otherwise it is read and dropped.
  bool answers_locate;
  // A CancelRequest met while reading ends the connection; otherwise it is read and dropped.
  bool cancel_ends_connection;
  // A message of a type this protocol does not know is skipped when its size is given;
  // otherwise it ends the connection.
  bool skips_unknown_messages;
};

// One two-way or oneway call. It lives on the stack of the calling thread and is its own entry
// in its client's list of requests waiting for their replies.
class Request {
public:
  MSD_ALLOCATION_OPERATORS

  // `call`, when given, is what a forwarded reply is sent on from. The request waits for its
  // reply under the mutex and condition given, which the connection's requests share (each
  // waiter looks at its own flag), so that nothing is made for it.
  Request(MSD_Mutex& mutex, MSD_CondVar& condition, _Vantrel_Object const& target,
          _IOP_Profile& profile, _Vantrel_String const& operation, _Vantrel_ArgList& args,
          _Vantrel_CallInfo& info, ClientRules const& rules, _Vantrel_OutboundCall* call = nullptr);
  Request(Request const&) = delete;
  Request& operator=(Request const&) = delete;

  Vantrel::ULong id() const { return pd_id; }
  _IOP_Profile& profile() { return pd_profile; }
  _Vantrel_CallInfo& info() { return pd_info; }
  bool response_expected() const;
  // Writes the whole Request message with the object key into `out` (the caller flushes).
  _Vantrel_Boolean marshal(_Vantrel_Transport_OutStream& out, _IOP_OctetSeq const& key);
  // Reads the reply status and what follows it. A forwarding reply only keeps the new target:
  // the caller follows it once the connection is no longer being read.
  _Vantrel_Boolean receive(_Vantrel_Transport_InStream& in);
  // Marks the request complete and wakes its waiter.
  void complete();
  _Vantrel_Boolean exception(_Vantrel_ExceptionBase const& e);
  // Waits until complete or the monotonic deadline; the status.
  _Vantrel_Boolean wait_for_response(std::uint64_t deadline_ms);
  bool completed();
  _Vantrel_Object const& forward() const { return pd_forward; }
  // Sends the call on to the forwarded target; the result of that invoke.
  _Vantrel_Boolean follow_forward();
  _Vantrel_Boolean status() const { return pd_status; }
  // True once a reply for this request was read (rather than the request being failed).
  bool replied() const { return pd_replied; }
  // No receive for this call waits past it.
  std::uint64_t deadline() const { return pd_deadline; }

  // A fresh id from the process-wide counter (0 first).
  static Vantrel::ULong next_id();

private:
  _Vantrel_Boolean pd_status;
  Vantrel::ULong pd_id;
  _Vantrel_Object pd_target;
  _IOP_Profile pd_profile;
  _Vantrel_CallInfo& pd_info;
  _Vantrel_String pd_operation;
  _Vantrel_ArgList& pd_args;
  _Vantrel_OutboundCall* pd_call;
  MSD_Mutex& pd_mutex;
  MSD_CondVar& pd_condition;
  bool pd_completed;
  bool pd_replied;
  IIOP::ServiceContextList pd_contexts;
  _Vantrel_Object pd_forward;
  std::uint64_t pd_deadline;
  // The next request of the client's list; guarded by the client's map mutex.
  Request* pd_next_pending;

  friend class Client;
};

// The client of one connection. The transport moves the octets; this sends each call, reads the
// connection until the call's own reply is in (dispatching the peer's requests met on the way and
// dropping other calls' replies), or waits while another thread reads it. Calls from several
// threads at once share the connection: one of them reads at a time, and completes the others'
// requests as their replies come; when it has its own, the next waiting call reads on.
class Client : public _Vantrel_Transport_RPC_Client {
public:
  // Sends through `writer`, the connection end the transport reads.
  Client(ClientRules const& rules, MessageWriter& writer);
  ~Client() override;

  _Vantrel_Boolean apply(_Vantrel_OutboundCall& call) override;
  _Vantrel_Boolean is_valid() const override { return pd_valid.load(); }
  // Ends the client once: every waiting request fails with Marshaling.
  void invalidate() override;

  _Vantrel_Boolean register_request(Request* request);

  // Where a message read leaves the stream: at its end, somewhere in it, or out of step.
  enum Outcome { in_sync, lost, broken };
  // Reads one whole message: header, body and its end. When its end could not be told,
  // `resynced` is set and the stream stands past the junk, at the next header. 0 when the
  // connection can no longer be read.
  _Vantrel_Boolean read_message(InStream& in, bool& resynced);
  // Reads a Reply body and completes the request of its id (`completed` then set); a reply of
  // no waiting request is dropped (lost: its end is known only from its size).
  Outcome read_reply(InStream& in, bool& completed);

protected:
  // Serves a request of the peer met while reading; 1 when the stream stands at its end.
  virtual _Vantrel_Boolean dispatch_request(InStream& in) = 0;
  // Answers a LocateRequest of the peer (only asked when the rules say so); here it is read.
  virtual _Vantrel_Boolean dispatch_locate(InStream& in);
  // True when no thread other than the caller reads the connection: the caller then reads it
  // until its reply is in.
  virtual bool reads_itself() const = 0;
  // Reads and handles what comes next on the connection for a caller waiting for `request`; 0
  // when the connection failed.
  virtual _Vantrel_Boolean listen_for(Request& request) = 0;
  // The object key of the bound profile; 0 when the profile is not this transport's.
  virtual bool object_key(_IOP_Profile& profile, _IOP_OctetSeq& key) = 0;

  // What the transport does as the client ends, under the map mutex.
  virtual void ending() {}

  Request* unbind_request(Vantrel::ULong id);
  // Fails every waiting request with Marshaling, outside the map mutex.
  void fail_pending();

  ClientRules const& pd_rules;
  std::atomic<bool> pd_valid;
  // Set while a reader thread of the client's own reads the connection.
  std::atomic<bool> pd_reader_running;
  MSD_Mutex pd_send_mutex;
  MSD_Mutex pd_map_mutex;

private:
  _Vantrel_Boolean send(Request& request);
  // Reads the connection for the request, or waits while another thread does, until the request
  // is complete or its deadline passes. True when the connection failed while this thread read
  // it, or went silent under it.
  bool await_reply(Request& request);
  // Makes this thread the connection's reader when none is and nobody else reads it.
  bool take_reading();
  void give_reading();

  MessageWriter& pd_writer;
  // Shared by the requests of this connection while they wait for their replies; also guards
  // pd_reading.
  MSD_Mutex pd_completion_mutex;
  MSD_CondVar pd_completion;
  // Set while a calling thread reads the connection.
  bool pd_reading;
  // The requests waiting for their replies, newest first, linked through the requests; under
  // the map mutex.
  Request* pd_pending;
};

// A transport's client on one of its connection ends `LP`, for references with profiles of kind
// `Profile`: its own class id, and the narrowing of any client to it.
template <class Self, class LP, class Profile> class ClientOf : public Client {
public:
  ClientOf(ClientRules const& rules, LP* lp) : Client(rules, *lp), pd_lp(lp) {}

  _Vantrel_Transport_ListeningPoint* listening_point() override { return pd_lp; }
  LP* lp() const { return pd_lp; }

  void const* _safe_cast(void const* class_id) const override {
    return class_id == _class_id() ? static_cast<Self const*>(this) : nullptr;
  }
  // Null for a client of another transport.
  static Self* narrow(_Vantrel_Transport_RPC_Client* client) {
    if (client == nullptr) {
      return nullptr;
    }
    return static_cast<Self*>(const_cast<void*>(client->_safe_cast(_class_id())));
  }
  static void const* _class_id() {
    static char const id = 0;
    return &id;
  }

  bool reader_running() const { return pd_reader_running.load(); }

protected:
  bool reads_itself() const override { return !pd_lp->ownership() && !pd_reader_running.load(); }
  bool object_key(_IOP_Profile& profile, _IOP_OctetSeq& key) override {
    Profile* body = Profile::narrow(profile);
    if (body == nullptr) {
      return false;
    }
    key = body->object_key();
    return true;
  }

  LP* pd_lp;
};

} // namespace GIOP

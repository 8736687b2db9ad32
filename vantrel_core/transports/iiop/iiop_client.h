#pragma once

#include "oslayer/msd_condvar.h"
#include "oslayer/msd_mutex.h"
#include "oslayer/msd_thread.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/transport_client.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"
#include "vantrel_core/transports/iiop/giop_headers.h"

#include <atomic>
#include <cstdint>

class _Vantrel_ArgList;
class _Vantrel_CallInfo;
class _Vantrel_ExceptionBase;
class _Vantrel_OutboundCall;

namespace IIOP_Transport {

class InStream;
class ListeningPoint;

// One two-way or oneway call on an IIOP connection. It lives on the stack of the calling thread
// and is its own entry in the client's map of requests waiting for their replies.
class Request {
public:
  MSD_ALLOCATION_OPERATORS

  // `call`, when given, is what a forwarded reply is sent on from. The request waits for its
  // reply under the mutex and condition given, which the connection's requests share (each
  // waiter looks at its own flag), so that nothing is made for it.
  Request(MSD_Mutex& mutex, MSD_CondVar& condition, _Vantrel_Object const& target,
          _IOP_Profile& profile, _Vantrel_String const& operation, _Vantrel_ArgList& args,
          _Vantrel_CallInfo& info, _Vantrel_OutboundCall* call = nullptr);
  Request(Request const&) = delete;
  Request& operator=(Request const&) = delete;
  ~Request();

  Vantrel::ULong id() const { return pd_id; }
  // Writes the whole Request message; 1 sent, 0 failed (CommunicationFailure or InvalidObjRef
  // stored).
  _Vantrel_Boolean send(ListeningPoint* lp);
  // Reads the reply status and what follows it. A forwarding reply only keeps the new target:
  // the caller follows it once the connection is no longer being read.
  _Vantrel_Boolean receive(InStream& in);
  // Marks the request complete and wakes its waiter.
  void complete();
  _Vantrel_Boolean exception(_Vantrel_ExceptionBase const& e);
  // Waits until complete or the monotonic deadline; the status.
  _Vantrel_Boolean wait_for_response(std::uint64_t deadline_ms);
  bool completed();
  // The target of a forwarding reply, nil when none came.
  _Vantrel_Object const& forward() const { return pd_forward; }
  // Sends the call on to the forwarded target; the result of that invoke.
  _Vantrel_Boolean follow_forward();
  _Vantrel_Boolean status() const { return pd_status; }
  // True once a reply for this request was read (rather than the request being failed).
  bool replied() const { return pd_replied; }
  // No receive for this call waits past it.
  std::uint64_t deadline() const { return pd_deadline; }

  // A fresh id from the transport's process-wide counter (0 first).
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
  // The next request of the client's map; the map is guarded by the client's map mutex.
  Request* pd_next_pending;

  friend class Client;
};

// The client of one TCP connection. Without a reader thread the calling thread reads the
// connection until its own reply arrives.
class Client : public _Vantrel_Transport_RPC_Client {
public:
  // Holds a reference on the listening point and makes itself its client.
  explicit Client(ListeningPoint* lp);
  ~Client() override;

  _Vantrel_Boolean apply(_Vantrel_OutboundCall& call) override;
  void const* _safe_cast(void const* class_id) const override;
  // Ends the client once: closes a connection no server owns, fails every pending request with
  // Marshaling.
  void invalidate() override;
  _Vantrel_Transport_ListeningPoint* listening_point() override;
  void run() override { listen(); }
  // Ends the client and its reader: clears valid, joins the reader's handle when there is one
  // (the reader is detached, so this returns at once), clears reader running. The join result,
  // or -1 without a reader.
  Vantrel::Long shutdown() override;

  _Vantrel_Boolean register_request(Request* request);
  // Reads and handles one incoming message. 1 when a message was read and the connection stays
  // usable, 0 when it failed (the client is then invalid).
  _Vantrel_Boolean listen_once(std::uint64_t deadline_ms = 0);
  // Handles a Reply body.
  void process_reply(InStream& in);
  void listen();
  void process_responses();
  static void* launch_reader(void* client);

  _Vantrel_Boolean is_valid() const override { return pd_valid.load(); }
  bool reader_running() const { return pd_reader_running.load(); }
  ListeningPoint* lp() const { return pd_lp; }
  static Client* narrow(_Vantrel_Transport_RPC_Client* client);
  static void const* _class_id();

  // The requests waiting for their replies: a singly linked list, newest first, linked through
  // the requests themselves, so that nothing is allocated for an entry. Not locked itself; the
  // client guards it with its map mutex.
  class ThreadMap {
  public:
    ThreadMap() : pd_head(nullptr) {}
    ThreadMap(ThreadMap const&) = delete;
    ThreadMap& operator=(ThreadMap const&) = delete;

    // Adds the request at the head under its id (the request's own); true.
    bool Bind(Vantrel::ULong const& id, Request* request);
    // Removes the first request with that id; that request, or null.
    Request* Unbind(Vantrel::ULong const& id);
    // The first request with that id, or null.
    Request* ValueOf(Vantrel::ULong const& id);
    // Empties the map, newest first: each request gets Marshaling and is completed.
    void invalidate();
    // Moves every entry to `other`, which must be empty.
    void move_to(ThreadMap& other);

  private:
    Request* pd_head;
  };

private:
  // Unlinks the request's node; the request, or null when it was not there.
  Request* unbind_request(Vantrel::ULong id);
  void fail_pending();
  // Handles one message already begun on `in` (header and size read); 0 when the connection
  // can no longer be read.
  _Vantrel_Boolean handle_message(InStream& in, IIOP::MessageHeader const& header,
                                  Vantrel::ULong size);

  std::atomic<bool> pd_reader_running;
  // Set from the reader's start until its thread has left the client; shutdown() clears
  // pd_reader_running at once, while the destructor must wait for this one.
  std::atomic<bool> pd_reader_alive;
  std::atomic<bool> pd_valid;
  MSD_Mutex pd_send_mutex;
  MSD_Mutex pd_map_mutex;
  // Shared by the requests of this connection while they wait for their replies.
  MSD_Mutex pd_completion_mutex;
  MSD_CondVar pd_completion;
  ThreadMap pd_map;
  MSD_Thread* pd_reader;
  ListeningPoint* pd_lp;
};

} // namespace IIOP_Transport

#pragma once

#include "oslayer/msd_condvar.h"
#include "oslayer/msd_mutex.h"
#include "oslayer/msd_thread.h"
#include "vantrel_core/include/ms/seq.h"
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

namespace UsbIOP_Transport {

class InStream;
class ListeningPoint;

// How long a call waits for its reply when it gives no time-out of its own: 15 s.
Vantrel::ULong reply_timeout_ms();
namespace testing {
void set_reply_timeout_ms(Vantrel::ULong ms);
} // namespace testing

// One two-way or oneway call over USB.
class Request {
public:
  MSD_ALLOCATION_OPERATORS

  Request(_Vantrel_Object const& target, _IOP_Profile& profile, _Vantrel_String const& operation,
          _Vantrel_ArgList& args, _Vantrel_CallInfo& info, _Vantrel_OutboundCall* call = nullptr);
  Request(Request const&) = delete;
  Request& operator=(Request const&) = delete;

  Vantrel::ULong id() const { return pd_id; }
  _Vantrel_Boolean send(ListeningPoint* lp);
  _Vantrel_Boolean receive(InStream& in);
  void complete();
  _Vantrel_Boolean exception(_Vantrel_ExceptionBase const& e);
  // Waits on the completed flag until the call's deadline; the status when completed, else 0.
  _Vantrel_Boolean wait_for_response();
  bool completed();
  bool replied() const { return pd_replied; }
  _Vantrel_Boolean status() const { return pd_status; }
  // Monotonic time past which nothing of this call waits: its own time-out, else 15 s.
  std::uint64_t deadline() const { return pd_deadline; }
  _Vantrel_Object const& forward() const { return pd_forward; }
  _Vantrel_Boolean follow_forward();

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
  bool pd_completed;
  bool pd_replied;
  MSD_CondVar pd_condition;
  MSD_Mutex pd_mutex;
  IIOP::ServiceContextList pd_contexts;
  _Vantrel_Object pd_forward;
  std::uint64_t pd_deadline;
};

// The client of one USB listening point. Without a reader, the calling thread reads the pipe
// until its own reply arrives, dispatching the device's requests met on the way.
class Client : public _Vantrel_Transport_RPC_Client {
public:
  explicit Client(ListeningPoint* lp);
  ~Client() override;

  _Vantrel_Boolean apply(_Vantrel_OutboundCall& call) override;
  void const* _safe_cast(void const* class_id) const override;
  void invalidate() override;
  _Vantrel_Boolean is_valid() const override { return pd_valid.load(); }
  _Vantrel_Transport_ListeningPoint* listening_point() override;
  void run() override;
  Vantrel::Long shutdown() override;

  _Vantrel_Boolean register_request(Request* request);
  // Reads and handles one message (more when a dropped reply had to be skipped); 0 when the
  // pipe failed or is out of step.
  _Vantrel_Boolean listen_once();
  _Vantrel_Boolean incoming_response(IIOP::MessageHeader& header, InStream& in);
  // Reads the reply header and completes the request of its id; 1 when the stream is at the
  // end of the reply afterwards.
  _Vantrel_Boolean process_reply(InStream& in);
  static void* listen(void* client);

  ListeningPoint* lp() const { return pd_lp; }
  static Client* narrow(_Vantrel_Transport_RPC_Client* client);
  static void const* _class_id();

private:
  struct Node {
    MSD_ALLOCATION_OPERATORS

    Vantrel::ULong id;
    Request* request;
    Node* next;
  };

  // Where a message read leaves the stream: at its end, somewhere in it, or out of step.
  enum Outcome { in_sync, lost, broken };

  Request* unbind_request(Vantrel::ULong id);
  void fail_pending();

  ListeningPoint* pd_lp;
  std::atomic<bool> pd_valid;
  MSD_Mutex pd_map_mutex;
  MSD_Mutex pd_send_mutex;
  Node* pd_map;
  std::atomic<bool> pd_reader_running;
  MSD_Thread* pd_reader;
  // Of the last reply read; only the pipe's reader reads it.
  Outcome pd_last_outcome = in_sync;
};

} // namespace UsbIOP_Transport

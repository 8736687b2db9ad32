#pragma once

#include "oslayer/msd_condvar.h"
#include "oslayer/msd_mutex.h"
#include "oslayer/msd_thread.h"
#include "vantrel_core/include/ms/seq.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/transport_server.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"
#include "vantrel_core/transports/giop/giop_dispatch_frame.h"
#include "vantrel_core/transports/giop/giop_headers.h"

#include <atomic>

class _GIOP_DispatchFrame;
class _UsbIOP_ProfileFactory;

namespace UsbIOP_Transport {

class InStream;
class ListeningPoint;

// The USB transport's server: publishes UsbIOP profiles for the adapter's servants and serves
// the requests read from its listening points.
class Server : public _Vantrel_Transport_RPC_Server {
public:
  Server(_Vantrel_String const& vendor, _Vantrel_String const& product,
         _Vantrel_String const& serial, MS_Seq<ListeningPoint*>* lps);
  ~Server() override;

  Vantrel::Long state() const override { return pd_running.load() ? 0 : 2; }
  // Loops until shutdown(); with no readiness test for USB sockets each pass waits a short
  // while, and shutdown ends the wait.
  void run() override;
  void pause() override {}
  void resume() override {}
  void shutdown() override;
  _Vantrel_Boolean blocking() override { return 1; }
  void add_name(_Vantrel_String const& name) override { pd_name = name; }
  void register_impl(_Vantrel_ImplBase& impl, _Vantrel_String const& key,
                     _Vantrel_String const& endpoint_id, _IOP_ProfileList& profiles) override;
  void unregister_impl(_Vantrel_String const&, _Vantrel_String const&) override {}
  void register_endpoint() {}

  // Reads and handles one message of the listening point; 0 when its socket is to be closed.
  _Vantrel_Boolean dispatcher(ListeningPoint* lp);
  // Reads a request and has its call run to the end, reply written, before it returns: on the
  // connection's worker, a thread kept for that connection and parked between its requests, or
  // on this thread when there is no server, no worker can be had, or the worker is the thread
  // asking (a call of that connection that met a request of its own). 1 when the stream then
  // stands at the end of the request.
  static _Vantrel_Boolean dispatch_request(InStream& in, ListeningPoint* lp);
  // Stage 0 makes the profile factory, stage 1 deletes it.
  static void startup(Vantrel::Stage stage);

  // How long one pass of the loop waits when no socket can be tested (100 ms); a parked worker
  // looks this often whether its connection is still open.
  static Vantrel::ULong pass_wait_ms() { return 100; }

  // Ends and joins the worker of a connection that has ended, after its running call.
  void connection_ended(ListeningPoint* lp) { end_workers(true, lp); }
  // The workers whose threads are running now (for tests).
  Vantrel::ULong workers();

private:
  struct Worker;
  // The parked worker of the connection, made when it has none; null when the worker is busy
  // (on this thread or another) or no thread can be had. The worker is marked busy.
  Worker* take_worker(ListeningPoint* lp);
  // Sets up and runs the frame's call on the worker and waits until it has ended; `set_up` tells
  // whether the key was one of this transport's.
  static void run_on(Worker* worker, _GIOP_DispatchFrame& frame, InStream& in, bool& set_up);
  // Sets up the frame's call and runs it to its end; false when the key is not this transport's.
  static bool run_call(_GIOP_DispatchFrame& frame, InStream& in);
  void give_back(Worker* worker);
  static void* work(void* worker);
  // Joins the workers that have ended; with `all`, ends every worker first (a running call ends
  // before its worker does), except one running this very thread, which is left to end itself.
  // With `only`, the workers of that listening point alone.
  void end_workers(bool all, ListeningPoint* only = nullptr);

  _Vantrel_String pd_name;
  _Vantrel_String pd_vendor;
  _Vantrel_String pd_product;
  _Vantrel_String pd_serial;
  std::atomic<bool> pd_running;
  MS_Seq<ListeningPoint*>* pd_lps;
  MSD_Mutex pd_wait_mutex;
  MSD_CondVar pd_wait;
  bool pd_stop;
  MSD_Mutex pd_workers_mutex;
  // Signalled when a dispatcher gives its worker back.
  MSD_CondVar pd_workers_free;
  Worker* pd_workers;
};

} // namespace UsbIOP_Transport

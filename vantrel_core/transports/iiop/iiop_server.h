#pragma once

#include "oslayer/msd_mutex.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/transport_server.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"
#include "vantrel_core/transports/giop/giop_dispatch_frame.h"
#include "vantrel_core/transports/giop/giop_headers.h"

#include <atomic>

class _BiDiIIOP_ProfileFactory;
class _IIOP_ProfileFactory;
class _SOA_IncomingCall;

namespace IIOP_Transport {

class InStream;
class ListeningPoint;
class OutStream;

// The TCP transport's server: one listening socket on the port of the adapter's endpoint id
// ("...:port", 9500 by default), a loop that accepts connections, and one thread for each
// connection it accepted that reads its messages, runs each request's call and writes its reply;
// a CloseConnection to every connection of the transport when it stops. Calls of different
// connections run at the same time; those of one connection run in turn, in order. A
// connection that stalls holds only its own thread, until its deadline closes it. Connections
// this side opened stay with their clients, whose calls read them.
class Server : public _Vantrel_Transport_RPC_Server {
public:
  Server();
  ~Server() override;

  Vantrel::Long state() const override { return pd_state.load() == looping ? 0 : 2; }
  // Returns when shutdown() is called, also when that call came before the loop started.
  void run() override;
  void pause() override {}
  void resume() override {}
  // A running loop sees it at once; one that has not started yet returns as it starts. The loop
  // ends every connection's thread and joins it, so a call running then ends first.
  void shutdown() override;
  _Vantrel_Boolean blocking() override { return 1; }
  // Stores the name and makes the listening socket.
  void add_name(_Vantrel_String const& name) override;
  // Appends an IIOP profile naming this host and port, then a bidirectional profile of the
  // transport's connections.
  void register_impl(_Vantrel_ImplBase& impl, _Vantrel_String const& key,
                     _Vantrel_String const& endpoint_id, _IOP_ProfileList& profiles) override;
  void unregister_impl(_Vantrel_String const&, _Vantrel_String const&) override {}
  virtual _Vantrel_Boolean isa_endpoint(_Vantrel_String const&) { return 0; }

  // Makes the listening socket once. When it cannot be made, bound or set listening, a line
  // goes to standard error and there is no listener (run then returns at once).
  void register_endpoint();

  _Vantrel_String const& host() const { return pd_host; }
  Vantrel::UShort port() const { return pd_port; }
  ListeningPoint* listener() const { return pd_listener; }

  // Reads and handles one message of the connection; 0 when the connection is to be closed. The
  // message must arrive whole, a request up to the end of its inputs, within the receive
  // time-out of its first octets.
  static _Vantrel_Boolean dispatcher(ListeningPoint* lp);
  // Reads a request and runs its call on this thread to the end, reply included. 1 when the
  // stream stands at the end of the request afterwards; 0 when the request could not be read or
  // its body was left unread (nothing else then tells where the next message starts).
  static _Vantrel_Boolean dispatch_request(InStream& in, ListeningPoint* lp);
  // Reads a LocateRequest and answers it with a LocateReply of its true size: OBJECT_HERE for
  // the key of a servant of this endpoint, UNKNOWN_OBJECT for any other key. 0 when the request
  // could not be read or the reply not written.
  static _Vantrel_Boolean dispatch_locate(InStream& in, ListeningPoint* lp);
  // The listening port an endpoint id names: the number after its first ':' (at most 10
  // characters read as an unsigned short), else 9500.
  static Vantrel::UShort listen_port(_Vantrel_String const& name);
  // Stage 0 makes the IIOP and bidirectional profile factories, stage 1 deletes them.
  static void callback(Vantrel::Stage stage);

  // The address published for this host: a specific bound address as it is, else the first
  // address of an interface that is up and not loopback, else 127.0.0.1.
  static _Vantrel_String local_host(std::uint32_t bound_address);

  // The connections a thread of this server serves now (for tests).
  Vantrel::ULong served_connections();

private:
  struct Connection;
  // The body of a connection's thread.
  static void* serve(void* connection);
  // Gives a connection just accepted (counted once by the caller) a thread of its own.
  void serve_connection(ListeningPoint* lp);
  // Joins the threads whose connection ended; all of them, after waking each, when stopping.
  void end_connections(bool all);
  // Takes a live record out of its list; under the connections mutex.
  void unlink(Connection* c);
  void wake();
  void close_all();

  _Vantrel_String pd_name;
  Vantrel::ULong pd_host_id;
  _Vantrel_String pd_host;
  Vantrel::UShort pd_port;
  // idle: no loop; looping: run() loops; stop_requested: shut down before the loop started.
  enum : int { idle, looping, stop_requested };
  std::atomic<int> pd_state;
  ListeningPoint* pd_listener;
  std::uint32_t pd_bound_address;
  // Readable when shutdown() was called or a connection's thread ended: the loop's wait ends.
  int pd_wake;
  // Set while the loop ends the connections' threads.
  std::atomic<bool> pd_stopping;
  MSD_Mutex pd_connections_mutex;
  // Under the connections mutex: the connections served now, those whose thread has ended and
  // is still to be joined, and the count of the first.
  Connection* pd_connections;
  Connection* pd_ended;
  Vantrel::ULong pd_live;

  static _IIOP_ProfileFactory* iiop_profile_factory;
  static _BiDiIIOP_ProfileFactory* bidi_iiop_profile_factory;
};

} // namespace IIOP_Transport

#pragma once

#include "oslayer/msd_thread.h"
#include "vantrel_core/plax/vantrel/transport_client.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"
#include "vantrel_core/transports/giop/giop_client.h"
#include "vantrel_core/transports/iiop/iiop_profile.h"

#include <atomic>
#include <cstdint>

namespace IIOP_Transport {

class InStream;
class ListeningPoint;

// One two-way or oneway call on an IIOP connection.
using Request = GIOP::Request;

// The client of one TCP connection. Without a reader thread, and when no server reads the
// connection, the calling thread reads it until its own reply arrives.
class Client : public GIOP::ClientOf<Client, ListeningPoint, _IIOP_Profile> {
public:
  // Holds a reference on the listening point and makes itself its client.
  explicit Client(ListeningPoint* lp);
  ~Client() override;

  void run() override { listen(); }
  // Ends the client and its reader: clears valid and reader running; the reader is detached,
  // so nothing is joined. -1 without a reader, else 1.
  Vantrel::Long shutdown() override;

  // Reads and handles one incoming message. 1 when a message was read and the connection stays
  // usable, 0 when it failed (the client is then invalid).
  _Vantrel_Boolean listen_once(std::uint64_t deadline_ms = 0);
  // Handles a Reply body read by the server on a connection this side opened.
  void process_reply(InStream& in);
  void listen();
  void process_responses();
  static void* launch_reader(void* client);

protected:
  // Closes a connection no server owns.
  void ending() override;
  _Vantrel_Boolean dispatch_request(GIOP::InStream& in) override;
  _Vantrel_Boolean dispatch_locate(GIOP::InStream& in) override;
  _Vantrel_Boolean listen_for(Request& request) override;

private:
  // Set from the reader's start until its thread has left the client; shutdown() clears
  // pd_reader_running at once, while the destructor must wait for this one.
  std::atomic<bool> pd_reader_alive;
  MSD_Thread* pd_reader;
};

} // namespace IIOP_Transport

#pragma once

#include "oslayer/msd_thread.h"
#include "vantrel_core/plax/vantrel/transport_client.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"
#include "vantrel_core/transports/giop/giop_client.h"
#include "vantrel_core/transports/giop/giop_headers.h"
#include "vantrel_core/transports/usbiop/usbiop_profile.h"

#include <atomic>
#include <cstdint>

namespace UsbIOP_Transport {

class InStream;
class ListeningPoint;

// How long a call waits for its reply when it gives no time-out of its own: 15 s.
Vantrel::ULong reply_timeout_ms();
namespace testing {
void set_reply_timeout_ms(Vantrel::ULong ms);
} // namespace testing

// One two-way or oneway call over USB.
using Request = GIOP::Request;

// The client of one USB listening point. Without a reader, the calling thread reads the pipe
// until its own reply arrives, dispatching the device's requests met on the way.
class Client : public GIOP::ClientOf<Client, ListeningPoint, _UsbIOP_Profile> {
public:
  explicit Client(ListeningPoint* lp);
  ~Client() override;

  void run() override;
  Vantrel::Long shutdown() override;

  // Reads and handles one message (more when a dropped reply had to be skipped); 0 when the
  // pipe failed or is out of step.
  _Vantrel_Boolean listen_once();
  // A Reply or LocateReply the server's dispatcher read the header of; 1 when the stream is at
  // the end of the message afterwards.
  _Vantrel_Boolean incoming_response(IIOP::MessageHeader& header, InStream& in);
  static void* listen(void* client);

protected:
  // Only when this process serves: the device's request is dispatched to the server.
  _Vantrel_Boolean dispatch_request(GIOP::InStream& in) override;
  _Vantrel_Boolean listen_for(Request& request) override;

private:
  MSD_Thread* pd_reader;
};

} // namespace UsbIOP_Transport

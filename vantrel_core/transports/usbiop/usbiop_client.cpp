#include "vantrel_core/transports/usbiop/usbiop_client.h"

#include "platform/IOKit/IOKit.h"
#include "vantrel_core/transports/usbiop/mac/usb_wrapper.h"
#include "vantrel_core/transports/usbiop/usbiop_info.h"
#include "vantrel_core/transports/usbiop/usbiop_listening_point.h"
#include "vantrel_core/transports/usbiop/usbiop_profile.h"
#include "vantrel_core/transports/usbiop/usbiop_server.h"
#include "vantrel_core/transports/usbiop/usbiop_stream.h"

#include <atomic>

using Vantrel::ULong;

namespace UsbIOP_Transport {

namespace {
std::atomic<ULong> reply_ms{15000};

// The USB reply wait is 15 s and a call's own time-out counts in whole seconds; a device's
// LocateRequest and CancelRequest are read and dropped, and a message of an unknown type ends
// the connection.
GIOP::ClientRules const usb_rules = {&reply_timeout_ms, true, false, false, false};

// Pipe reads of this thread end by the call's deadline.
class ReadDeadline {
public:
  explicit ReadDeadline(std::uint64_t deadline) : pd_saved(QKIOKitThreadReadDeadline()) {
    QKIOKitSetThreadReadDeadline(deadline);
  }
  ~ReadDeadline() { QKIOKitSetThreadReadDeadline(pd_saved); }

private:
  std::uint64_t pd_saved;
};
} // namespace

ULong reply_timeout_ms() {
  return reply_ms.load();
}

void testing::set_reply_timeout_ms(ULong ms) {
  reply_ms.store(ms);
}

Client::Client(ListeningPoint* lp)
    : GIOP::ClientOf<Client, ListeningPoint, _UsbIOP_Profile>(usb_rules, lp), pd_reader(nullptr) {
  pd_lp->_add_ref();
  pd_lp->client(this);
}

Client::~Client() {
  if (pd_valid.load()) {
    invalidate();
    // The simulated device may still be taking in the last message written (a oneway's):
    // closing the interface at once can lose it there.
    MSD_Thread::yield();
  }
  shutdown();
  // A dispatcher reading this listening point must not find a client that is gone.
  if (pd_lp->client() == this) {
    pd_lp->client(nullptr);
  }
  if (!pd_lp->ownership()) {
    Vantrel::Long const socket = pd_lp->socket();
    if (socket != -1) {
      MSD_usb_close(socket);
      pd_lp->socket(-1);
    }
  }
  pd_lp->_release();
}

void Client::run() {
  MSD_Lock lock(pd_map_mutex);
  if (pd_lp->ownership() || pd_reader_running.load() || !pd_valid.load()) {
    return;
  }
  pd_reader_running.store(true);
  pd_reader = new MSD_Thread(&Client::listen, this);
  if (pd_reader == nullptr || pd_reader->is_null()) {
    delete pd_reader;
    pd_reader = nullptr;
    pd_reader_running.store(false);
  }
}

Vantrel::Long Client::shutdown() {
  MSD_Thread* reader = nullptr;
  {
    MSD_Lock lock(pd_map_mutex);
    reader = pd_reader;
    pd_reader = nullptr;
    pd_reader_running.store(false);
  }
  if (reader == nullptr) {
    return -1;
  }
  Vantrel::Long joined = reader->join(nullptr);
  delete reader;
  return joined;
}

void* Client::listen(void* arg) {
  auto* client = static_cast<Client*>(arg);
  while (client->pd_reader_running.load()) {
    fd_set set;
    FD_ZERO(&set);
    Vantrel::Long const socket = client->pd_lp->socket();
    if (socket >= 0 && socket < FD_SETSIZE) {
      FD_SET(socket, &set);
    }
    timeval timeout{0, 500000};
    Vantrel::Long const ready = MSD_usb_read_select(&set, timeout);
    if (ready > 0) {
      client->listen_once();
    } else if (ready < 0) {
      client->pd_reader_running.store(false);
      client->invalidate();
    } else {
      // No readiness test exists: the caller reads its own replies; this thread only idles.
      MSD_Thread::delay(0.5);
    }
  }
  return nullptr;
}

_Vantrel_Boolean Client::listen_for(Request& request) {
  ReadDeadline const bound(request.deadline());
  return listen_once();
}

_Vantrel_Boolean Client::dispatch_request(GIOP::InStream& in) {
  return Info::the_server() != nullptr &&
         Server::dispatch_request(static_cast<InStream&>(in), pd_lp);
}

_Vantrel_Boolean Client::listen_once() {
  auto* in = static_cast<InStream*>(pd_lp->instream());
  _Vantrel_Boolean ok = in != nullptr;
  for (bool again = true; ok && again;) {
    again = false;
    bool resynced = false;
    ok = read_message(*in, resynced);
    if (ok && resynced) {
      // The message's end was unknown: the next one starts at the magic just read, in a new
      // stream, so that its offsets count from its own start.
      auto* next = static_cast<InStream*>(pd_lp->instream());
      ok = next != nullptr;
      if (ok) {
        next->preload(InStream::magic, InStream::magic_size);
        pd_lp->instream(in);
        in = next;
        again = true;
      }
    }
  }
  if (in != nullptr) {
    pd_lp->instream(in);
  }
  return ok && pd_valid.load();
}

_Vantrel_Boolean Client::incoming_response(IIOP::MessageHeader& header, InStream& in) {
  in.byte_order(header.byte_order);
  if (header.message_type == IIOP::Reply) {
    bool completed = false;
    return read_reply(in, completed) == in_sync;
  }
  IIOP::LocateReplyHeader locate;
  return locate.demarshal(in);
}

} // namespace UsbIOP_Transport

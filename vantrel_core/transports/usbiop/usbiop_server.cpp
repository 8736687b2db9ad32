#include "vantrel_core/transports/usbiop/usbiop_server.h"

#include "oslayer/msd_thread.h"
#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/transports/giop/giop_connections.h"
#include "vantrel_core/transports/usbiop/mac/usb_wrapper.h"
#include "vantrel_core/transports/usbiop/usbiop_client.h"
#include "vantrel_core/transports/usbiop/usbiop_info.h"
#include "vantrel_core/transports/usbiop/usbiop_listening_point.h"
#include "vantrel_core/transports/usbiop/usbiop_profile.h"
#include "vantrel_core/transports/usbiop/usbiop_stream.h"

#include <vector>

using Vantrel::Long;
using Vantrel::ULong;

_UsbIOP_ProfileFactory* _usbiop_profile_factory = nullptr;

namespace UsbIOP_Transport {

Server::Server(_Vantrel_String const& vendor, _Vantrel_String const& product,
               _Vantrel_String const& serial, MS_Seq<ListeningPoint*>* lps)
    : pd_vendor(vendor), pd_product(product), pd_serial(serial), pd_running(false), pd_lps(lps),
      pd_stop(false), pd_workers(nullptr) {}

Server::~Server() {
  end_workers(true);
}

// The worker of one connection that carries device requests. The dispatcher that hands it a call
// marks it busy and waits until the call has ended; between calls it is parked on its condition.
// It holds a reference on the listening point until it is joined.
struct Server::Worker {
  MSD_ALLOCATION_OPERATORS

  ListeningPoint* lp;
  // The socket of the connection served: once the point's socket is another (closed, or opened
  // anew), the connection has ended and so does the worker.
  Long socket;
  MSD_Thread thread;
  // Under the worker's mutex.
  MSD_Mutex mutex;
  MSD_CondVar condition;
  _GIOP_DispatchFrame* job;
  InStream* in;
  bool set_up;
  bool done;
  bool stop;
  // Under the server's workers mutex.
  bool busy;
  // Set once the thread will take no more calls: it is about to return.
  std::atomic<bool> leaving;
  Worker* next;
};

namespace {
// The worker whose thread this is, if any.
thread_local void* current_worker = nullptr;
} // namespace

void Server::register_impl(_Vantrel_ImplBase&, _Vantrel_String const& key,
                           _Vantrel_String const& endpoint_id, _IOP_ProfileList& profiles) {
  MS_Seq<UsbIOP::ListeningPoint> points;
  {
    MSD_Lock lock(Info::list_mutex());
    if (pd_lps != nullptr) {
      for (ULong i = 0; i < pd_lps->length(); ++i) {
        points.append((*pd_lps)[i]->interface());
      }
    }
  }
  _IOP_Profile profile =
      _UsbIOP_Profile::create(key, endpoint_id, pd_vendor, pd_product, pd_serial, points);
  if (profile.valid()) {
    profiles.append(profile);
  }
}

void Server::shutdown() {
  pd_running.store(false);
  {
    MSD_Lock lock(pd_wait_mutex);
    pd_stop = true;
    pd_wait.broadcast();
  }
  // A call running now ends, its reply written, before the devices are released.
  end_workers(true);
  MSD_usb_shutdown();
}

void Server::run() {
  {
    // A shutdown that came before the loop started is used up here: the loop does not start.
    MSD_Lock lock(pd_wait_mutex);
    if (pd_stop) {
      pd_stop = false;
      return;
    }
    pd_running.store(true);
  }
  std::vector<ListeningPoint*> watched;
  {
    MSD_Lock lock(Info::list_mutex());
    if (pd_lps != nullptr) {
      for (ULong i = 0; i < pd_lps->length(); ++i) {
        watched.push_back((*pd_lps)[i]);
      }
    }
  }
  std::vector<bool> held(watched.size(), false);
  for (;;) {
    {
      MSD_Lock lock(pd_wait_mutex);
      if (pd_stop) {
        pd_stop = false;
        break;
      }
    }
    fd_set set;
    FD_ZERO(&set);
    for (std::size_t i = 0; i < watched.size(); ++i) {
      ListeningPoint* lp = watched[i];
      if (lp->socket() == -1) {
        lp->ownership(1);
        lp->socket(MSD_usb_open(pd_vendor, pd_product, pd_serial, lp->usb_class(),
                                lp->usb_subclass(), lp->usb_protocol()));
        if (!held[i]) {
          lp->_add_ref();
          held[i] = true;
        }
      }
      // A listening point that cannot be opened is left out of this pass.
      Long const socket = lp->socket();
      if (socket >= 0 && socket < FD_SETSIZE) {
        FD_SET(socket, &set);
      }
    }
    timeval timeout{65535, 0};
    end_workers(false);
    Long const status = MSD_usb_read_select(&set, timeout);
    VANTREL_ASSERT(status >= 0);
    if (status == 0) {
      MSD_Lock lock(pd_wait_mutex);
      MSD_wait_until(
          pd_wait_mutex, pd_wait, [this] { return pd_stop; }, pass_wait_ms());
      continue;
    }
    for (ListeningPoint* lp : watched) {
      Long const socket = lp->socket();
      if (socket >= 0 && socket < FD_SETSIZE && FD_ISSET(socket, &set) && !dispatcher(lp)) {
        MSD_usb_close(socket);
        lp->socket(-1);
      }
    }
  }
  for (std::size_t i = 0; i < watched.size(); ++i) {
    Long const socket = watched[i]->socket();
    if (socket != -1) {
      MSD_usb_close(socket);
      watched[i]->socket(-1);
    }
    if (held[i]) {
      watched[i]->_release();
    }
  }
}

_Vantrel_Boolean Server::dispatcher(ListeningPoint* lp) {
  auto* in = static_cast<InStream*>(lp->instream());
  if (in == nullptr) {
    return 0;
  }
  // Whether the size is given matters to nothing here: every message is read to its end.
  bool sized = false;
  IIOP::MessageHeader header;
  _Vantrel_Boolean result = GIOP::read_message_start(*in, header, sized);
  if (result) {
    switch (header.message_type) {
    case IIOP::Request:
      result = dispatch_request(*in, lp);
      break;
    case IIOP::Reply:
    case IIOP::CancelRequest:
    case IIOP::LocateReply: {
      Client* client = lp->client();
      result = client != nullptr && header.message_type != IIOP::CancelRequest
                   ? client->incoming_response(header, *in)
                   : _Vantrel_Boolean(0);
      break;
    }
    case IIOP::LocateRequest:
      result = 1;
      break;
    default:
      result = 0;
      break;
    }
  }
  lp->instream(in);
  return result;
}

_Vantrel_Boolean Server::dispatch_request(InStream& in, ListeningPoint* lp) {
  GIOP::IncomingRequest request;
  if (!lp->requests().read(in, Info::key_tag(), request)) {
    return 0;
  }
  _GIOP_DispatchFrame frame(request, lp, *lp);
  bool set_up = false;
  Server* server = Info::the_server();
  Worker* worker = server != nullptr ? server->take_worker(lp) : nullptr;
  if (worker != nullptr) {
    run_on(worker, frame, in, set_up);
    server->give_back(worker);
  } else {
    // The call runs here: no worker to be had, or this is the connection's worker, whose call met
    // a request of its own connection.
    set_up = run_call(frame, in);
  }
  return set_up && frame.inputs_read();
}

bool Server::run_call(_GIOP_DispatchFrame& frame, InStream& in) {
  if (!frame.setup(in)) {
    return false;
  }
  frame.invoke();
  return true;
}

Server::Worker* Server::take_worker(ListeningPoint* lp) {
  end_workers(false);
  Long const socket = lp->socket();
  MSD_Lock lock(pd_workers_mutex);
  for (Worker* w = pd_workers; w != nullptr; w = w->next) {
    if (w->lp == lp && w->socket == socket && !w->leaving.load()) {
      if (w->busy || w == current_worker) {
        return nullptr;
      }
      w->busy = true;
      return w;
    }
  }
  auto* w = new Worker;
  if (w == nullptr) {
    return nullptr;
  }
  w->lp = lp;
  w->socket = socket;
  w->job = nullptr;
  w->in = nullptr;
  w->set_up = false;
  w->done = false;
  w->stop = false;
  w->busy = true;
  w->leaving.store(false);
  lp->_add_ref();
  w->thread = MSD_Thread(&Server::work, w);
  if (w->thread.is_null()) {
    lp->_release();
    delete w;
    return nullptr;
  }
  w->next = pd_workers;
  pd_workers = w;
  return w;
}

void Server::run_on(Worker* w, _GIOP_DispatchFrame& frame, InStream& in, bool& set_up) {
  {
    MSD_Lock lock(w->mutex);
    if (!w->stop) {
      w->job = &frame;
      w->in = &in;
      w->set_up = false;
      w->done = false;
      w->condition.broadcast();
      // The call's own time is the servant's: the wait ends when it does.
      while (!MSD_wait_until(
          w->mutex, w->condition, [w] { return w->done; }, pass_wait_ms())) {
      }
      set_up = w->set_up;
      return;
    }
  }
  // Stopped since it was taken: the call runs here.
  set_up = run_call(frame, in);
}

void Server::give_back(Worker* w) {
  {
    MSD_Lock lock(pd_workers_mutex);
    w->busy = false;
    pd_workers_free.broadcast();
  }
  end_workers(false);
}

void* Server::work(void* arg) {
  auto* w = static_cast<Worker*>(arg);
  current_worker = w;
  for (;;) {
    _GIOP_DispatchFrame* frame = nullptr;
    InStream* in = nullptr;
    {
      MSD_Lock lock(w->mutex);
      while (w->job == nullptr && !w->stop) {
        if (!MSD_wait_until(
                w->mutex, w->condition, [w] { return w->job != nullptr || w->stop; },
                pass_wait_ms()) &&
            w->lp->socket() != w->socket) {
          w->stop = true;
        }
      }
      if (w->job == nullptr) {
        w->leaving.store(true);
        break;
      }
      frame = w->job;
      in = w->in;
    }
    // The call is set up here too, the servant looked up and its arguments read, while the
    // dispatcher that read the header waits: one thread at a time uses the frame and the stream.
    bool const set_up = run_call(*frame, *in);
    bool const broken = frame->reply_lost();
    MSD_Lock lock(w->mutex);
    w->set_up = set_up;
    // The dispatcher goes on, and the frame with it, once done is seen.
    w->job = nullptr;
    w->done = true;
    if (broken) {
      // The reply could not be written: the device has gone, or the pipe is out of step.
      w->stop = true;
    }
    w->condition.broadcast();
  }
  current_worker = nullptr;
  return nullptr;
}

void Server::end_workers(bool all, ListeningPoint* only) {
  if (all) {
    MSD_Lock lock(pd_workers_mutex);
    for (Worker* w = pd_workers; w != nullptr; w = w->next) {
      if (only != nullptr && w->lp != only) {
        continue;
      }
      MSD_Lock stop(w->mutex);
      w->stop = true;
      w->condition.broadcast();
    }
  }
  for (;;) {
    Worker* done = nullptr;
    {
      MSD_Lock lock(pd_workers_mutex);
      for (;;) {
        bool waiting = false;
        for (Worker** link = &pd_workers; *link != nullptr; link = &(*link)->next) {
          Worker* w = *link;
          if (w == current_worker || (only != nullptr && w->lp != only)) {
            continue; // the current one ends itself after its call; joined later
          }
          if (!w->busy && (all || w->leaving.load())) {
            done = w;
            *link = w->next;
            break;
          }
          waiting = waiting || (all && w->busy);
        }
        if (done != nullptr || !waiting) {
          break;
        }
        // A dispatcher still waits for this worker's call: it gives the worker back when the
        // call has ended. Woken by that, or at the end of the pass, the scan above runs again.
        pd_workers_free.wait(pd_workers_mutex, static_cast<std::uint32_t>(pass_wait_ms()));
      }
    }
    if (done == nullptr) {
      return;
    }
    GIOP::join_and_free(done);
  }
}

Vantrel::ULong Server::workers() {
  MSD_Lock lock(pd_workers_mutex);
  return GIOP::count_entries(pd_workers, [](Worker const& w) { return !w.leaving.load(); });
}

void Server::startup(Vantrel::Stage stage) {
  if (stage == Vantrel::stage_startup) {
    if (_usbiop_profile_factory == nullptr) {
      _usbiop_profile_factory = new _UsbIOP_ProfileFactory;
      if (_usbiop_profile_factory != nullptr) {
        _IOP_ProfileFactory::register_factory(TAG_INTERNET_USBIOP, _usbiop_profile_factory);
      }
    }
  } else if (stage == Vantrel::stage_shutdown) {
    delete _usbiop_profile_factory;
    _usbiop_profile_factory = nullptr;
  }
}

} // namespace UsbIOP_Transport

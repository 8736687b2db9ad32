#pragma once

#include "oslayer/msd_mutex.h"
#include "vantrel_core/plax/vantrel/listening_point.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"
#include "vantrel_core/transports/giop/giop_request_reader.h"
#include "vantrel_core/transports/giop/giop_stream.h"

#include <atomic>

// One connection end of a transport that carries GIOP: its streams, the client of the calls
// this side makes on it, and whether a server reads it (ownership). `In` and `Out` are the
// transport's streams, made by the transport.
template <class Client, class In, class Out>
class _GIOP_ListeningPoint : public _Vantrel_Transport_ListeningPoint, public GIOP::MessageWriter {
public:
  // A new in-stream on the connection.
  _Vantrel_Transport_InStream* instream() override { return make_instream(); }
  // Takes the write lock, then a new out-stream.
  _Vantrel_Transport_OutStream* outstream() override {
    write_lock();
    Out* out = make_outstream();
    if (out == nullptr) {
      write_unlock();
    }
    return out;
  }
  // Deletes the stream.
  void instream(_Vantrel_Transport_InStream* stream) override { delete stream; }
  // Flushes and deletes the stream (ending the message), then releases the write lock.
  void outstream(_Vantrel_Transport_OutStream* stream) override {
    if (stream == nullptr) {
      return;
    }
    auto* out = static_cast<Out*>(stream);
    out->flush();
    delete out;
    write_unlock();
  }

  // True while a server reads the connection: the calls made on it then wait for their replies
  // instead of reading.
  _Vantrel_Boolean ownership() const { return pd_ownership.load() ? 1 : 0; }
  void ownership(_Vantrel_Boolean owned) { pd_ownership.store(owned != 0); }
  Client* client() const {
    MSD_Lock lock(pd_client_mutex);
    return pd_client;
  }
  void client(Client* client) {
    MSD_Lock lock(pd_client_mutex);
    pd_client = client;
  }
  // Reads the headers of the requests that come on the connection; only the connection's reader
  // of the time uses it.
  GIOP::RequestReader& requests() { return pd_requests; }

protected:
  _GIOP_ListeningPoint() : pd_client(nullptr), pd_ownership(false) {}

  virtual In* make_instream() = 0;
  // Called with the write lock held.
  virtual Out* make_outstream() = 0;

private:
  mutable MSD_Mutex pd_client_mutex;
  Client* pd_client;
  std::atomic<bool> pd_ownership;
  GIOP::RequestReader pd_requests;
};

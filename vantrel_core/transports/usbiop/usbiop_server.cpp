#include "vantrel_core/transports/usbiop/usbiop_server.h"

#include "oslayer/msd_thread.h"
#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/soa/soa_call.h"
#include "vantrel_core/plax/vantrel/arg_list.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/transports/usbiop/mac/usb_wrapper.h"
#include "vantrel_core/transports/usbiop/usbiop_client.h"
#include "vantrel_core/transports/usbiop/usbiop_info.h"
#include "vantrel_core/transports/usbiop/usbiop_listening_point.h"
#include "vantrel_core/transports/usbiop/usbiop_profile.h"
#include "vantrel_core/transports/usbiop/usbiop_stream.h"

#include <cstring>
#include <vector>

using Vantrel::Long;
using Vantrel::ULong;

_UsbIOP_ProfileFactory* _usbiop_profile_factory = nullptr;

namespace UsbIOP_Transport {

Server::Server(_Vantrel_String const& vendor, _Vantrel_String const& product,
               _Vantrel_String const& serial, MS_Seq<ListeningPoint*>* lps)
    : pd_vendor(vendor), pd_product(product), pd_serial(serial), pd_running(false), pd_lps(lps),
      pd_stop(false) {}

Server::~Server() = default;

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
  IIOP::MessageHeader header;
  ULong size = 0;
  _Vantrel_Boolean result = header.demarshal(*in) && header.magic_ok();
  if (result) {
    in->byte_order(header.byte_order);
    result = in->demarshal(size);
  }
  if (result) {
    if (size != IIOP::size_not_given) {
      in->max_length(size);
    }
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
  IIOP::RequestHeader header;
  if (!header.demarshal(in)) {
    return 0;
  }
  auto* frame = new _UsbIOP_DispatchFrame(header, lp);
  if (frame == nullptr) {
    return 0;
  }
  if (!frame->setup(in)) {
    frame->release();
    return 0;
  }
  MSD_Thread* worker = new MSD_Thread(&_UsbIOP_DispatchFrame::launch, frame);
  if (worker == nullptr || worker->is_null()) {
    // No thread to be had: the call runs here, so nobody waits for inputs that never come.
    _UsbIOP_DispatchFrame::launch(frame);
  } else {
    worker->detach();
    frame->wait_for_demarshal();
  }
  delete worker;
  bool const in_sync = frame->inputs_read();
  frame->release();
  return in_sync ? 1 : 0;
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

// ---- dispatch frame ----

using UsbIOP_Transport::InStream;
using UsbIOP_Transport::OutStream;

_UsbIOP_DispatchFrame::_UsbIOP_DispatchFrame(IIOP::RequestHeader const& header,
                                             UsbIOP_Transport::ListeningPoint* lp)
    : pd_lp(lp), pd_header(header), pd_call(nullptr), pd_in(nullptr), pd_demarshalled(false),
      pd_inputs_read(false), pd_ref_cnt(1) {
  pd_lp->_add_ref();
}

_UsbIOP_DispatchFrame::~_UsbIOP_DispatchFrame() {
  delete pd_call;
  pd_lp->_release();
}

_Vantrel_Boolean _UsbIOP_DispatchFrame::setup(InStream& in) {
  pd_in = &in;
  _Vantrel_String const& tag = UsbIOP_Transport::Info::key_tag();
  if (pd_header.object_key.length() <= tag.length()) {
    return 0;
  }
  _IOP_EncapsInStream key(pd_header.object_key);
  char tag_read[16] = {};
  _IOP_OctetSeq endpoint_id;
  _IOP_OctetSeq object_id;
  if (!key.demarshal_string(tag_read, tag.length()) ||
      std::memcmp(tag_read, tag.c_str(), tag.length()) != 0 || !endpoint_id.demarshal(key) ||
      !object_id.demarshal(key)) {
    return 0;
  }
  pd_endpoint_id = endpoint_id.as_string();
  pd_object_key = object_id.as_string();
  pd_operation = pd_header.operation;
  pd_call = new _SOA_IncomingCall(*this, pd_object_key, pd_endpoint_id, pd_operation,
                                  _Vantrel_String(), _Vantrel_String(), pd_info, nullptr);
  return pd_call != nullptr;
}

void* _UsbIOP_DispatchFrame::launch(void* arg) {
  auto* frame = static_cast<_UsbIOP_DispatchFrame*>(arg);
  if (frame == nullptr) {
    return nullptr;
  }
  frame->add_ref();
  frame->invoke();
  frame->release();
  return nullptr;
}

void _UsbIOP_DispatchFrame::invoke() {
  if (pd_call != nullptr) {
    pd_call->invoke();
    delete pd_call;
    pd_call = nullptr;
  }
  MSD_Lock lock(pd_demarshal_mutex);
  if (!pd_demarshalled) {
    pd_demarshalled = true;
    pd_demarshal_condition.broadcast();
  }
}

_Vantrel_Boolean _UsbIOP_DispatchFrame::get_inputs(_SOA_Call& call, _Vantrel_ArgList& args) {
  if (pd_in == nullptr) {
    return 0;
  }
  _Vantrel_Boolean const read = args._demarshal_in(*pd_in);
  pd_inputs_read.store(read);
  finished(call);
  return read;
}

void _UsbIOP_DispatchFrame::finished(_SOA_Call&) {
  MSD_Lock lock(pd_demarshal_mutex);
  if (!pd_demarshalled) {
    pd_demarshalled = true;
    pd_demarshal_condition.broadcast();
  }
}

void _UsbIOP_DispatchFrame::wait_for_demarshal() {
  MSD_Lock lock(pd_demarshal_mutex);
  // The worker sets the flag at the latest when its call ends.
  while (!MSD_wait_until(
      pd_demarshal_mutex, pd_demarshal_condition, [this] { return pd_demarshalled; }, 1000)) {
  }
}

_Vantrel_Boolean _UsbIOP_DispatchFrame::send_outputs(_SOA_Call&, _Vantrel_ArgList& args) {
  if (!pd_header.response_expected) {
    return 1;
  }
  _Vantrel_ExceptionBase* held = _Vantrel_CallException::exception(pd_info);
  if (held != nullptr) {
    return _send_exception(*held);
  }
  MSD_Lock lock(pd_send_mutex);
  auto* out = static_cast<OutStream*>(pd_lp->outstream());
  if (out == nullptr) {
    return 0;
  }
  _Vantrel_Boolean const ok =
      IIOP::MessageHeader(CDR::host_byte_order, IIOP::Reply).marshal(*out) &&
      out->marshal(IIOP::size_not_given) && IIOP::ReplyHeader(pd_header.request_id).marshal(*out) &&
      out->marshal(static_cast<ULong>(IIOP::NO_EXCEPTION)) && args._marshal_out(*out) &&
      out->flush();
  pd_lp->outstream(out);
  return ok;
}

_Vantrel_Boolean _UsbIOP_DispatchFrame::send_exception(_SOA_Call&,
                                                       _Vantrel_ExceptionBase const& e) {
  return _send_exception(e);
}

_Vantrel_Boolean _UsbIOP_DispatchFrame::_send_exception(_Vantrel_ExceptionBase const& e) {
  if (!pd_header.response_expected) {
    return 0;
  }
  _IOP_SequenceOutStream body(256);
  body.set_offset(IIOP::message_header_size);
  _Vantrel_SystemException const* system = _Vantrel_SystemException::_cast(&e);
  _Vantrel_String const id = system != nullptr ? system->_repository_id() : e._id();
  if (!IIOP::ReplyHeader(pd_header.request_id).marshal(body) ||
      !body.marshal(static_cast<ULong>(e._kind())) ||
      !body.marshal(static_cast<_Vantrel_TxType const&>(id)) ||
      !body.marshal(static_cast<_Vantrel_TxType const&>(e))) {
    return 0;
  }
  MSD_Lock lock(pd_send_mutex);
  auto* out = static_cast<OutStream*>(pd_lp->outstream());
  if (out == nullptr) {
    return 0;
  }
  _Vantrel_Boolean const header =
      IIOP::MessageHeader(CDR::host_byte_order, IIOP::Reply).marshal(*out);
  if (header) {
    body.marshal_to(*out);
    out->flush();
  }
  pd_lp->outstream(out);
  return header;
}

void _UsbIOP_DispatchFrame::add_ref() {
  MSD_Lock lock(pd_ref_mutex);
  ++pd_ref_cnt;
}

void _UsbIOP_DispatchFrame::release() {
  bool last = false;
  {
    MSD_Lock lock(pd_ref_mutex);
    last = --pd_ref_cnt == 0;
  }
  if (last) {
    delete this;
  }
}

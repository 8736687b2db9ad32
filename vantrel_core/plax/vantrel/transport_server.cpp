/*
 * Supplies the default behaviour of the transport server classes and a shared null frame that
 * accepts calls without doing any transport work.
 */
#include "vantrel_core/plax/vantrel/transport_server.h"

#include <new>

_Vantrel_Transport_RPC_Server::~_Vantrel_Transport_RPC_Server() = default;

void const* _Vantrel_Transport_RPC_Server::_safe_cast(void const*) const {
  return nullptr;
}

void _Vantrel_Transport_ServerFrame::finished(_SOA_Call&) {}

_Vantrel_Transport_ServerFrame& _Vantrel_Transport_ServerFrame::null() {
  // Never destroyed: calls may finish while the process exits.
  alignas(_Vantrel_NullServerFrame) static unsigned char storage[sizeof(_Vantrel_NullServerFrame)];
  // The frame has no state, so callers on different threads can share it, and the static pointer
  // is initialised once even if several ask at the same time.
  static _Vantrel_NullServerFrame* const frame = new (storage) _Vantrel_NullServerFrame();
  return *frame;
}

// Success here does not mean the arguments were filled: args stays as the caller passed it.
_Vantrel_Boolean _Vantrel_NullServerFrame::get_inputs(_SOA_Call&, _Vantrel_ArgList&) {
  return 1;
}

_Vantrel_Boolean _Vantrel_NullServerFrame::send_outputs(_SOA_Call&, _Vantrel_ArgList&) {
  return 1;
}

_Vantrel_Boolean _Vantrel_NullServerFrame::send_exception(_SOA_Call&,
                                                          _Vantrel_ExceptionBase const&) {
  return 1;
}

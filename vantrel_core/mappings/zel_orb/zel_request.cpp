/*
 * Runs a request in the environment's call info, and sends it oneway by setting a flag there
 * around an ordinary invoke().
 */
#include "vantrel_core/mappings/zel_orb/zel_request.h"

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/vantrel/call_info.h"

_ZEL_Request::_ZEL_Request(_ZEL_Object const& target, _Vantrel_String const& operation,
                           _Vantrel_ArgList& args, _ZEL_Environment& env)
    : _Vantrel_Request(target, operation, args, *env._cinfo()) {}

void _ZEL_Request::send_oneway() {
  _Vantrel_CallInfo& info = call().info();
  _Vantrel_CallDuration* duration = _Vantrel_CallDuration::lookup_or_add(info);
  VANTREL_ASSERT(duration != nullptr);
  // The call info outlives this call; if the flag stayed set, a later request in the same
  // environment would find it.
  _Vantrel_Boolean const was_oneway = duration->is_oneway();
  duration->is_oneway(1);
  invoke();
  // Looked up again: the call may have replaced the component it found.
  _Vantrel_CallDuration::is_oneway(info, was_oneway);
}

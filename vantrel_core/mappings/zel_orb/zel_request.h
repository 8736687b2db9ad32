#pragma once

#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/mappings/zel_orb/zel_object.h"
#include "vantrel_core/plax/vantrel/arg_list.h"
#include "vantrel_core/plax/vantrel/request.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

// A request of generated code: the broker's request on a mapping object reference, working in
// the environment's call info, so that whatever fails during the call is what the environment
// reports. The argument list and the environment must outlive it.
class _ZEL_Request : public _Vantrel_Request {
public:
  _ZEL_Request(_ZEL_Object const& target, _Vantrel_String const& operation, _Vantrel_ArgList& args,
               _ZEL_Environment& env);

  // The call sent as oneway: no reply expected or awaited. The oneway flag the call info had
  // before is put back afterwards; a failure is in the call info as for a two-way call.
  void send_oneway();
};

#pragma once

#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _SOA_Call;
class _ZEL_ArgList;

// An incoming call as a servant sees it when it takes whole requests itself: the operation, an
// argument list the servant chooses, and an environment over the call's call info.
class _ZEL_ServiceRequest {
public:
  explicit _ZEL_ServiceRequest(_SOA_Call& call);
  _ZEL_ServiceRequest(_ZEL_ServiceRequest const&) = delete;
  _ZEL_ServiceRequest& operator=(_ZEL_ServiceRequest const&) = delete;

  // Hands the list to the call, which releases the list it held and releases this one when it
  // ends; null hands it none.
  void adopt_arg_list(_ZEL_ArgList* list);
  _ZEL_ArgList* arglist() const { return pd_args; }
  // Reads the in and inout values into the list set on the call; 0 on failure, with the reason
  // in the call info.
  _Vantrel_Boolean get_params();
  _ZEL_Environment& env() { return pd_env; }
  _ZEL_Environment const& env() const { return pd_env; }
  _Vantrel_String operation() const;
  _Vantrel_String interface_name() const;

private:
  _SOA_Call* pd_call;
  _ZEL_ArgList* pd_args;
  _ZEL_Environment pd_env;
};

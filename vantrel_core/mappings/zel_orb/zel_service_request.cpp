/*
 * Passes a servant's requests on to the underlying call, which must outlive this object. A servant
 * calls adopt_arg_list() before get_params(), because the values are read into the list set on the
 * call.
 */
#include "vantrel_core/mappings/zel_orb/zel_service_request.h"

#include "vantrel_core/mappings/zel_orb/zel_arglist.h"
#include "vantrel_core/plax/soa/soa_call.h"

_ZEL_ServiceRequest::_ZEL_ServiceRequest(_SOA_Call& call)
    : pd_call(&call), pd_args(nullptr), pd_env(call.info()) {}

void _ZEL_ServiceRequest::adopt_arg_list(_ZEL_ArgList* list) {
  pd_args = list;
  pd_call->set_args(list != nullptr ? static_cast<_Vantrel_ArgList*>(list) : nullptr);
}

_Vantrel_Boolean _ZEL_ServiceRequest::get_params() {
  return pd_call->get_inputs();
}

_Vantrel_String _ZEL_ServiceRequest::operation() const {
  return pd_call->oper();
}

_Vantrel_String _ZEL_ServiceRequest::interface_name() const {
  return pd_call->intf_id();
}

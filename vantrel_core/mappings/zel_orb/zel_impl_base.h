#pragma once

#include "vantrel_core/plax/vantrel/arg_list.h"
#include "vantrel_core/plax/vantrel/impl_base.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/typeref.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _SOA_Call;
class _SOA_GrabbedImpl;
class _Vantrel_CallInfo;
class _ZEL_ServiceRequest;

// The servant base of the mapping. Generated skeletons derive from it virtually; it ties their
// servants to the ZEL mapping and lets a servant take whole requests itself through invoke().
class _ZEL_ImplBase : public virtual _Vantrel_ImplBase {
public:
  _ZEL_ImplBase() = default;
  ~_ZEL_ImplBase() override;

  _Vantrel_Mapping const& _mapping() const override;
  // The most derived class's type code.
  _Vantrel_TypeRef _most_derived_interface() const override;
  virtual _Vantrel_TypeRef const& _get_typeref() const;
  // For the CORBA Object type code: this servant in the ZEL mapping, null in any other.
  void* _downcast_impl(_Vantrel_TypeRef const& type,
                       _Vantrel_Mapping const& mapping) const override;
  // A call without a dispatch function is first offered whole to invoke(); what that leaves is
  // dispatched as the servant base does.
  _Vantrel_Boolean _invoke(_SOA_Call& call) override;
  // Whether the servant handled the request itself; here never.
  virtual _Vantrel_Boolean invoke(_ZEL_ServiceRequest& request);
  _Vantrel_DispatchFn _query_operation(_SOA_Call& call, _SOA_GrabbedImpl*& grab) const override;
  // A new empty list, owned by the caller; null when memory is short.
  virtual _Vantrel_ArgList* _create_args_get_interface() const;

  static _ZEL_ImplBase* _down_cast(_Vantrel_ImplBase& impl);
  static _ZEL_ImplBase const* _down_cast_const(_Vantrel_ImplBase const& impl);
  static void _dispatch_fn_get_interface(_Vantrel_ImplBase* impl, _Vantrel_CallInfo& info,
                                         _Vantrel_ArgList& args);
};

/*
 * Ties servants to the ZEL mapping and routes their incoming calls. A call that already has a
 * dispatch function goes straight to the general servant base; one without is wrapped as a request
 * and offered to invoke() first. Casts from the general servant type go through the virtual
 * _downcast_impl(), which answers for the Object type code and leaves other types to the base.
 */
#include "vantrel_core/mappings/zel_orb/zel_impl_base.h"

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/mappings/zel_orb/zel_arglist.h"
#include "vantrel_core/mappings/zel_orb/zel_mapping.h"
#include "vantrel_core/mappings/zel_orb/zel_object.h"
#include "vantrel_core/mappings/zel_orb/zel_service_request.h"
#include "vantrel_core/plax/soa/soa_call.h"
#include "vantrel_core/plax/vantrel/object.h"

_ZEL_ImplBase::~_ZEL_ImplBase() = default;

_Vantrel_Mapping const& _ZEL_ImplBase::_mapping() const {
  return ZEL::mapping();
}

_Vantrel_TypeRef _ZEL_ImplBase::_most_derived_interface() const {
  return _get_typeref();
}

_Vantrel_TypeRef const& _ZEL_ImplBase::_get_typeref() const {
  return _ZEL_Object::_tc();
}

void* _ZEL_ImplBase::_downcast_impl(_Vantrel_TypeRef const& type,
                                    _Vantrel_Mapping const& mapping) const {
  _Vantrel_TypeRef const& object = _Vantrel_Object::_tc();
  // Equal pointers settle the match at once; the full comparison also accepts a separate but equal
  // type code.
  if (type.type() == object.type() || type.is_equal(object, &_Vantrel_TypeRef::full_comparison)) {
    if (&mapping != &ZEL::mapping()) {
      return nullptr;
    }
    // _down_cast() turns the void* straight back into a _ZEL_ImplBase*, so it must leave here as
    // exactly that type; with virtual bases, the address of another base may differ.
    return const_cast<_ZEL_ImplBase*>(this);
  }
  return _Vantrel_ImplBase::_downcast_impl(type, mapping);
}

_Vantrel_Boolean _ZEL_ImplBase::_invoke(_SOA_Call& call) {
  VANTREL_ASSERT(this == call.impl());
  if (call.dispatch_function() == nullptr) {
    // On the stack, so that it goes on every path.
    _ZEL_ServiceRequest request(call);
    // A 0 falls through to the base dispatch, so an override that has handled the call must return
    // nonzero or the call is dispatched as well.
    if (invoke(request)) {
      return 1;
    }
  }
  return _Vantrel_ImplBase::_invoke(call);
}

_Vantrel_Boolean _ZEL_ImplBase::invoke(_ZEL_ServiceRequest&) {
  return 0;
}

_Vantrel_DispatchFn _ZEL_ImplBase::_query_operation(_SOA_Call& call,
                                                    _SOA_GrabbedImpl*& grab) const {
  return _Vantrel_ImplBase::_query_operation(call, grab);
}

_Vantrel_ArgList* _ZEL_ImplBase::_create_args_get_interface() const {
  return new _ZEL_EmptyArgList;
}

_ZEL_ImplBase* _ZEL_ImplBase::_down_cast(_Vantrel_ImplBase& impl) {
  return static_cast<_ZEL_ImplBase*>(impl._downcast_impl(_Vantrel_Object::_tc(), ZEL::mapping()));
}

_ZEL_ImplBase const* _ZEL_ImplBase::_down_cast_const(_Vantrel_ImplBase const& impl) {
  return static_cast<_ZEL_ImplBase const*>(
      impl._downcast_impl(_Vantrel_Object::_tc(), ZEL::mapping()));
}

void _ZEL_ImplBase::_dispatch_fn_get_interface(_Vantrel_ImplBase*, _Vantrel_CallInfo&,
                                               _Vantrel_ArgList&) {}

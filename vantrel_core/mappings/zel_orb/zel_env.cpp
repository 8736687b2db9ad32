/*
 * Gives generated code one view of a call's exception, time-out, rebind flag and oneway flag, all
 * kept as components of the call info that pd_cinfo points to. Setters create a missing component
 * through needed(), while the time-out and rebind getters only look one up and fall back to a
 * fixed answer. Two environments over the same call info therefore see each other's settings.
 */
#include "vantrel_core/mappings/zel_orb/zel_env.h"

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/mappings/zel_orb/zel_mapping.h"
#include "vantrel_core/mappings/zel_orb/zel_representation_list.h"

namespace {
// A component the environment needs; without memory for one the call cannot be described, which
// nothing downstream could report.
template <class Component> Component& needed(_Vantrel_CallInfo& info) {
  Component* component = Component::lookup_or_add(info);
  VANTREL_ASSERT(component != nullptr);
  return *component;
}
} // namespace

// pd_cinfo is initialised before pd_own_cinfo is constructed, which works because only the address
// is taken; the components are written in the body, when both members exist.
_ZEL_Environment::_ZEL_Environment() : pd_cinfo(&pd_own_cinfo), pd_timeout(_ZEL_TimeVal::_max()) {
  clear_exception();
  needed<_Vantrel_BindingPolicy>(*pd_cinfo).rebind_on_error(1);
  needed<_Vantrel_CallDuration>(*pd_cinfo).is_oneway(0);
}

_ZEL_Environment::_ZEL_Environment(_Vantrel_CallInfo& info)
    : pd_cinfo(&info), pd_timeout(_ZEL_TimeVal::_max()) {}

// pd_cinfo has to point at this object's own call info; a memberwise copy would leave it pointing
// into the other environment.
_ZEL_Environment::_ZEL_Environment(_ZEL_Environment const& other) : pd_cinfo(&pd_own_cinfo) {
  copy_from(other);
}

_ZEL_Environment& _ZEL_Environment::operator=(_ZEL_Environment const& other) {
  if (this != &other) {
    copy_from(other);
  }
  return *this;
}

_ZEL_Environment::~_ZEL_Environment() = default;

void _ZEL_Environment::copy_from(_ZEL_Environment const& other) {
  _Vantrel_ExceptionBase* held = other.exception_value();
  if (held != nullptr) {
    // The source keeps its exception, so a clone is stored here; adopting it would leave two call
    // infos owning one object.
    set_exception(*held, Vantrel::copy);
  } else {
    clear_exception();
  }
  // A source without a duration has no time-out to give; copying the maximum it reports would
  // turn "the transport's default" into an eighteen-hour wait.
  if (_Vantrel_CallDuration::lookup(*other.pd_cinfo) != nullptr) {
    timeout(other.timeout());
  }
  // Written even when the source has no binding policy: its getter then reports 0, so a target
  // that allowed rebinding stops allowing it.
  rebind_on_error(other.rebind_on_error());
}

_Vantrel_ExceptionBase* _ZEL_Environment::exception_value() const {
  return _Vantrel_CallException::exception(*pd_cinfo);
}

void _ZEL_Environment::clear_exception() {
  _Vantrel_CallException::clear_exception(*pd_cinfo);
}

void _ZEL_Environment::set_exception(_Vantrel_ExceptionBase const& e,
                                     Vantrel::Ownership ownership) {
  needed<_Vantrel_CallException>(*pd_cinfo).exception(e, ownership);
}

_Vantrel_ExceptionBase* _ZEL_Environment::find_exception(_Vantrel_String& repository_id) {
  _Vantrel_CallException* component = _Vantrel_CallException::lookup(*pd_cinfo);
  if (component == nullptr) {
    return nullptr;
  }
  return component->find_exception(repository_id, _Vantrel_ExceptionBase::USER_EXCEPTION);
}

void _ZEL_Environment::expected_exception_reps(_ZEL_RepresentationList const& list) {
  needed<_Vantrel_CallException>(*pd_cinfo).expected_exceptions(list);
}

void _ZEL_Environment::withdraw_expected_exceptions(_ZEL_RepresentationList const& list) {
  _Vantrel_CallException* component = _Vantrel_CallException::lookup(*pd_cinfo);
  // Compared by address, so a list set later for the same call stays in place when the user of an
  // earlier one withdraws it.
  if (component != nullptr && component->expected_exceptions() == &list) {
    // The mapping's own list lives as long as the process and knows what every child knows
    // through it.
    component->expected_exceptions(_ZEL_Mapping::std_exceptions());
  }
}

void _ZEL_Environment::timeout(_ZEL_TimeVal const& value) {
  needed<_Vantrel_CallDuration>(*pd_cinfo).client_timeout(value);
}

_ZEL_TimeVal _ZEL_Environment::timeout() const {
  _Vantrel_CallDuration const* duration = _Vantrel_CallDuration::lookup(*pd_cinfo);
  if (duration == nullptr) {
    return _ZEL_TimeVal::_max();
  }
  timeval tv = duration->client_timeout();
  return _ZEL_TimeVal(tv);
}

void _ZEL_Environment::rebind_on_error(_Vantrel_Boolean value) {
  needed<_Vantrel_BindingPolicy>(*pd_cinfo).rebind_on_error(value);
}

_Vantrel_Boolean _ZEL_Environment::rebind_on_error() const {
  _Vantrel_BindingPolicy const* policy = _Vantrel_BindingPolicy::lookup(*pd_cinfo);
  return policy != nullptr ? policy->rebind_on_error() : _Vantrel_Boolean(0);
}

// The flag shares the duration component with the time-out, so setting it on a call info without
// one also makes copy_from() copy a time-out from this environment.
void _ZEL_Environment::set_oneway(_Vantrel_Boolean value) {
  needed<_Vantrel_CallDuration>(*pd_cinfo).is_oneway(value);
}

_Vantrel_Boolean _ZEL_Environment::is_oneway() const {
  return _Vantrel_CallDuration::is_oneway(*pd_cinfo);
}

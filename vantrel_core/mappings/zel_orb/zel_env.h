#pragma once

#include "vantrel_core/mappings/zel_orb/zel_timeval.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/value_bases.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _ZEL_RepresentationList;

// The per-call environment through which generated code learns of an exception. It keeps no
// call state of its own: every setting is a component of the call info in use, its own or a
// borrowed one, so whatever a request stores there is what the environment reports. One
// environment serves one call at a time, on one thread.
class _ZEL_Environment {
public:
  MSD_ALLOCATION_OPERATORS

  // Its own call info, with rebinding after a system exception allowed and the oneway flag off.
  _ZEL_Environment();
  // Works in `info`, which must outlive it, and writes no defaults into it.
  explicit _ZEL_Environment(_Vantrel_CallInfo& info);
  // Its own call info, with a copy of the other's exception, time-out and rebind flag.
  _ZEL_Environment(_ZEL_Environment const& other);
  // The same three copies, into the call info in use.
  _ZEL_Environment& operator=(_ZEL_Environment const& other);
  virtual ~_ZEL_Environment();

  // The held exception, still owned by the call info; null when there is none.
  _Vantrel_ExceptionBase* exception_value() const;
  _Vantrel_Boolean check_exception() const { return exception_value() != nullptr; }
  void clear_exception();
  // Nothing when `e` is the held exception itself. Otherwise the held one is deleted;
  // Vantrel::adopt keeps `e`, copy and borrow keep a clone, any other value keeps none.
  void set_exception(_Vantrel_ExceptionBase const& e, Vantrel::Ownership ownership);
  // A new user exception for the id from the expected list, owned by the caller; null when
  // nothing is expected or the id is not known.
  _Vantrel_ExceptionBase* find_exception(_Vantrel_String& repository_id);
  // Points the call at a list it does not copy; the list must outlive its use by the call, and
  // withdraw_expected_exceptions takes it back.
  void expected_exception_reps(_ZEL_RepresentationList const& list);
  // Forgets an expected list, so that nothing refers to one that is gone; only that list.
  void withdraw_expected_exceptions(_ZEL_RepresentationList const& list);

  void timeout(_ZEL_TimeVal const& value);
  // The client time-out, or _ZEL_TimeVal::_max() when the call info has no duration.
  _ZEL_TimeVal timeout() const;
  void rebind_on_error(_Vantrel_Boolean value);
  _Vantrel_Boolean rebind_on_error() const;
  void set_oneway(_Vantrel_Boolean value);
  _Vantrel_Boolean is_oneway() const;

  _Vantrel_CallInfo* _cinfo() const { return pd_cinfo; }

private:
  void copy_from(_ZEL_Environment const& other);

  _Vantrel_CallInfo* pd_cinfo;
  _Vantrel_CallInfo pd_own_cinfo;
  _ZEL_TimeVal pd_timeout;
};

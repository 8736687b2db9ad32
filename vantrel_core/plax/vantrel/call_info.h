#pragma once

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/value_bases.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <sys/time.h>

class _Vantrel_RepresentationList;

// Everything a call carries besides its arguments: named, counted components, one per name.
// A call info belongs to one call and is used by one thread at a time; nothing here locks.
class _Vantrel_CallInfo {
public:
  MSD_ALLOCATION_OPERATORS

  // A component counts the entries (and other add_ref holders) that refer to it. Only a
  // component whose destroy_on_release flag is set is deleted by its last release; otherwise its
  // creator keeps it.
  class Component {
  public:
    MSD_ALLOCATION_OPERATORS

    Component() : pd_destroy_on_release(0), pd_refcount(0) {}
    // The flag travels with a copy; the count does not.
    Component(Component const& other)
        : pd_destroy_on_release(other.pd_destroy_on_release), pd_refcount(0) {}
    Component& operator=(Component const&) = delete;

    virtual ~Component();
    virtual Component* _clone() const = 0;
    virtual void const* _safe_cast(void const* class_id) const = 0;

    void destroy_on_release(_Vantrel_Boolean flag) { pd_destroy_on_release = flag; }
    _Vantrel_Boolean destroy_on_release() const { return pd_destroy_on_release; }
    void add_ref() { ++pd_refcount; }
    void del_ref();
    Vantrel::ULong refcount() const { return pd_refcount; }

  private:
    _Vantrel_Boolean pd_destroy_on_release;
    Vantrel::ULong pd_refcount;
  };

  // One entry; it holds one reference on its component.
  struct Pair {
    MSD_ALLOCATION_OPERATORS

    Pair(_Vantrel_String const& name, Component* component, Pair* next);
    Pair(Pair const&) = delete;
    Pair& operator=(Pair const&) = delete;
    ~Pair();

    _Vantrel_String name;
    Component* component;
    Pair* next;
  };

  _Vantrel_CallInfo() : pd_head(nullptr) {}
  // Every entry of the source under the same name: a clone of its component when deep, else
  // the same component with one more reference. The copy lists the entries in reverse order.
  _Vantrel_CallInfo(_Vantrel_CallInfo const& source, _Vantrel_Boolean deep);
  _Vantrel_CallInfo(_Vantrel_CallInfo const&) = delete;
  // Drops every entry, then shares every component of the source.
  _Vantrel_CallInfo& operator=(_Vantrel_CallInfo const& source);
  virtual ~_Vantrel_CallInfo();

  // The component stored under the name, or null.
  virtual Component* lookup(_Vantrel_String name) const;
  // Refuses (0) a null component and a name already present. Stores a clone with Vantrel::copy
  // and the component itself with any other ownership; whether it is deleted later is decided
  // by its own destroy_on_release flag.
  virtual _Vantrel_Boolean add(_Vantrel_String name, Component* component,
                               Vantrel::Ownership ownership);
  // Removes the entry of that name (1), or answers 0 when there is none.
  virtual _Vantrel_Boolean remove(_Vantrel_String name);

  // A deep copy owned by the caller; null when memory is exhausted.
  _Vantrel_CallInfo* _clone() const;

private:
  void copy_entries(_Vantrel_CallInfo const& source, bool deep);
  void drop_entries();
  Pair* pd_head;
};

// The class identity every component class shares: a class id, a class tag under which it is
// stored, and the lookups by that tag.
#define VANTREL_CALLINFO_COMPONENT(Class)                                                          \
public:                                                                                            \
  _Vantrel_CallInfo::Component* _clone() const override;                                           \
  void const* _safe_cast(void const* class_id) const override;                                     \
  static void const* _class_id();                                                                  \
  static _Vantrel_String _class_tag();                                                             \
  static Class* _narrow(_Vantrel_CallInfo::Component& component);                                  \
  static Class const* _narrow(_Vantrel_CallInfo::Component const& component);                      \
  /* Null when there is no entry or it holds another class. */                                     \
  static Class* lookup(_Vantrel_CallInfo const& info);                                             \
  /* A new component, deleted with its entry, when there is none; null when none can be had. */    \
  static Class* lookup_or_add(_Vantrel_CallInfo& info);

// The call's exception, owned here, and the user exceptions the call may expect (not owned).
class _Vantrel_CallException : public _Vantrel_CallInfo::Component {
  VANTREL_CALLINFO_COMPONENT(_Vantrel_CallException)

  _Vantrel_CallException() : pd_expected(nullptr), pd_exception(nullptr) {}
  // Same expected list, a copy of the held exception.
  _Vantrel_CallException(_Vantrel_CallException const& other);
  ~_Vantrel_CallException() override;

  _Vantrel_ExceptionBase* exception() const { return pd_exception; }
  // Nothing when `e` is the held exception itself. Otherwise the held one is deleted and
  // Vantrel::adopt keeps `e`, copy and borrow keep a clone, any other value keeps none.
  void exception(_Vantrel_ExceptionBase const& e, Vantrel::Ownership ownership);
  void clear_exception();
  void expected_exceptions(_Vantrel_RepresentationList const& list) { pd_expected = &list; }
  _Vantrel_RepresentationList const* expected_exceptions() const { return pd_expected; }
  // A new, empty exception for the id, owned by the caller: a system exception for
  // SYSTEM_EXCEPTION, otherwise one from the expected list; null when the id is not known.
  _Vantrel_ExceptionBase* find_exception(_Vantrel_String const& repository_id,
                                         _Vantrel_ExceptionBase::_ENUM_Kind kind) const;

  // On a call info; 0 only when no component could be had.
  static _Vantrel_Boolean exception(_Vantrel_CallInfo& info, _Vantrel_ExceptionBase const& e,
                                    Vantrel::Ownership ownership);
  static _Vantrel_Boolean expected_exceptions(_Vantrel_CallInfo& info,
                                              _Vantrel_RepresentationList const& list);
  static _Vantrel_ExceptionBase* exception(_Vantrel_CallInfo const& info);
  // Deletes a held exception; never creates the component; always 1.
  static _Vantrel_Boolean clear_exception(_Vantrel_CallInfo& info);
  static _Vantrel_ExceptionBase* find_exception(_Vantrel_CallInfo const& info,
                                                _Vantrel_String const& repository_id,
                                                _Vantrel_ExceptionBase::_ENUM_Kind kind);

private:
  _Vantrel_RepresentationList const* pd_expected;
  _Vantrel_ExceptionBase* pd_exception;
};

// Time-outs and the oneway flag. Everything starts at zero: a zero client time-out means the
// transport's own default, and a call is two-way unless marked otherwise.
class _Vantrel_CallDuration : public _Vantrel_CallInfo::Component {
  VANTREL_CALLINFO_COMPONENT(_Vantrel_CallDuration)

  _Vantrel_CallDuration() : pd_client_timeout{0, 0}, pd_server_deadline{0, 0}, pd_is_oneway(0) {}
  _Vantrel_CallDuration(_Vantrel_CallDuration const& other) = default;
  ~_Vantrel_CallDuration() override;

  timeval client_timeout() const { return pd_client_timeout; }
  void client_timeout(timeval value) { pd_client_timeout = value; }
  timeval server_deadline() const { return pd_server_deadline; }
  void server_deadline(timeval value) { pd_server_deadline = value; }
  _Vantrel_Boolean is_oneway() const { return pd_is_oneway; }
  void is_oneway(_Vantrel_Boolean value) { pd_is_oneway = value; }

  // Setters on a call info, adding the component when absent; 0 when none could be had.
  static _Vantrel_Boolean client_timeout(_Vantrel_CallInfo& info, timeval value);
  static _Vantrel_Boolean server_deadline(_Vantrel_CallInfo& info, timeval value);
  static _Vantrel_Boolean is_oneway(_Vantrel_CallInfo& info, _Vantrel_Boolean value);
  // Readers on a call info: {0, 0} and 0 without the component.
  static timeval client_timeout(_Vantrel_CallInfo const& info);
  static timeval server_deadline(_Vantrel_CallInfo const& info);
  static _Vantrel_Boolean is_oneway(_Vantrel_CallInfo const& info);

private:
  timeval pd_client_timeout;
  timeval pd_server_deadline;
  _Vantrel_Boolean pd_is_oneway;
};

// How a target is bound. A call info without one binds as if every flag were 0.
class _Vantrel_BindingPolicy : public _Vantrel_CallInfo::Component {
  VANTREL_CALLINFO_COMPONENT(_Vantrel_BindingPolicy)

  _Vantrel_BindingPolicy()
      : pd_max_timeout{0, 0}, pd_verify_target(0), pd_use_locater(0), pd_rebind_on_error(0) {}
  _Vantrel_BindingPolicy(_Vantrel_BindingPolicy const& other) = default;
  ~_Vantrel_BindingPolicy() override;

  timeval max_timeout() const { return pd_max_timeout; }
  void max_timeout(timeval const& value) { pd_max_timeout = value; }
  _Vantrel_Boolean verify_target() const { return pd_verify_target; }
  void verify_target(_Vantrel_Boolean value) { pd_verify_target = value; }
  _Vantrel_Boolean use_locater() const { return pd_use_locater; }
  void use_locater(_Vantrel_Boolean value) { pd_use_locater = value; }
  _Vantrel_Boolean rebind_on_error() const { return pd_rebind_on_error; }
  void rebind_on_error(_Vantrel_Boolean value) { pd_rebind_on_error = value; }

private:
  timeval pd_max_timeout;
  _Vantrel_Boolean pd_verify_target;
  _Vantrel_Boolean pd_use_locater;
  _Vantrel_Boolean pd_rebind_on_error;
};

class _Vantrel_PerformanceMetric : public _Vantrel_CallInfo::Component {
  VANTREL_CALLINFO_COMPONENT(_Vantrel_PerformanceMetric)

  _Vantrel_PerformanceMetric() : pd_bytes_per_sec(0), pd_rtt_magnitude(0) {}
  _Vantrel_PerformanceMetric(_Vantrel_PerformanceMetric const& other) = default;
  ~_Vantrel_PerformanceMetric() override;

  Vantrel::ULong bytes_per_sec() const { return pd_bytes_per_sec; }
  void bytes_per_sec(Vantrel::ULong value) { pd_bytes_per_sec = value; }
  Vantrel::Long rtt_magnitude() const { return pd_rtt_magnitude; }
  void rtt_magnitude(Vantrel::Long value) { pd_rtt_magnitude = value; }

private:
  Vantrel::ULong pd_bytes_per_sec;
  Vantrel::Long pd_rtt_magnitude;
};

#undef VANTREL_CALLINFO_COMPONENT

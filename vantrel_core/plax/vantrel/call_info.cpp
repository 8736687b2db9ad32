/*
 * Keeps a linked list of named, reference-counted components that travel with a call, and defines
 * the components for exceptions, durations, binding policy and metrics. Each list entry holds one
 * reference to its component, so copies of a call info can share components or, when deep, clone
 * them. The typed static functions find their component by its class tag and check its class
 * before using it. Setters add a missing component through lookup_or_add, while getters leave the
 * list alone and answer a null or zero default. The counts and the list are changed without
 * locking.
 */
#include "vantrel_core/plax/vantrel/call_info.h"

#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/representation_list.h"
#include "vantrel_core/plax/vantrel/system_exception.h"

// ---- component ----

_Vantrel_CallInfo::Component::~Component() = default;

// Drops one reference. At zero the component deletes itself only if destroy_on_release was set;
// otherwise it lives on and its creator must dispose of it. After this call the caller must not
// assume that the component still exists.
void _Vantrel_CallInfo::Component::del_ref() {
  --pd_refcount;
  if (pd_refcount == 0 && pd_destroy_on_release) {
    delete this;
  }
}

// ---- entries ----

_Vantrel_CallInfo::Pair::Pair(_Vantrel_String const& name_, Component* component_, Pair* next_)
    : name(name_), component(component_), next(next_) {
  // The reference belongs to the entry and is given back in the destructor. The component must not
  // be null; copy_entries and add check this before they build an entry.
  component->add_ref();
}

_Vantrel_CallInfo::Pair::~Pair() {
  component->del_ref();
}

// ---- call info ----

_Vantrel_CallInfo::_Vantrel_CallInfo(_Vantrel_CallInfo const& source, _Vantrel_Boolean deep)
    : pd_head(nullptr) {
  copy_entries(source, deep);
}

// Assignment is shallow: both call infos then refer to the same components, and a change made
// through one is seen through the other. Without the self check, dropping the entries first would
// leave nothing to copy.
_Vantrel_CallInfo& _Vantrel_CallInfo::operator=(_Vantrel_CallInfo const& source) {
  if (this != &source) {
    drop_entries();
    copy_entries(source, false);
  }
  return *this;
}

_Vantrel_CallInfo::~_Vantrel_CallInfo() {
  drop_entries();
}

// Entries are put in front one at a time, so the copy runs in reverse: a source of A, B, C becomes
// C, B, A. Lookups are unaffected because add keeps names unique. A component that cannot be
// cloned, or an entry that cannot be allocated, is left out and the rest are still copied, so a
// copy may hold fewer entries than its source.
void _Vantrel_CallInfo::copy_entries(_Vantrel_CallInfo const& source, bool deep) {
  for (Pair* entry = source.pd_head; entry != nullptr; entry = entry->next) {
    Component* component = deep ? entry->component->_clone() : entry->component;
    if (component == nullptr) {
      continue;
    }
    Pair* pair = new Pair(entry->name, component, pd_head);
    if (pair == nullptr) {
      // A new clone that no entry holds would be lost, so it is deleted here. A shared component
      // still belongs to the source and must be left alone.
      if (deep && component->refcount() == 0) {
        delete component;
      }
      continue;
    }
    pd_head = pair;
  }
}

void _Vantrel_CallInfo::drop_entries() {
  while (pd_head != nullptr) {
    // The next pointer is read first, as deleting the entry ends its life and may destroy its
    // component too.
    Pair* next = pd_head->next;
    delete pd_head;
    pd_head = next;
  }
}

// The component returned is still held by the list and gains no reference; it may vanish once its
// entry is removed.
_Vantrel_CallInfo::Component* _Vantrel_CallInfo::lookup(_Vantrel_String name) const {
  for (Pair* entry = pd_head; entry != nullptr; entry = entry->next) {
    if (entry->name == name) {
      return entry->component;
    }
  }
  return nullptr;
}

// Refuses a null component and a name already in use, so an existing entry is never replaced;
// remove it first. With Vantrel::copy a clone is stored, with any other ownership the given
// component itself. On 0 the caller still has its component to dispose of, even when it asked for
// adoption.
_Vantrel_Boolean _Vantrel_CallInfo::add(_Vantrel_String name, Component* component,
                                        Vantrel::Ownership ownership) {
  if (component == nullptr || lookup(name) != nullptr) {
    return 0;
  }
  Component* stored = ownership == Vantrel::copy ? component->_clone() : component;
  if (stored == nullptr) {
    return 0;
  }
  Pair* pair = new Pair(name, stored, pd_head);
  if (pair == nullptr) {
    // Only a clone made above is deleted; when `stored` is the caller's own component it stays
    // with the caller.
    if (stored != component) {
      delete stored;
    }
    return 0;
  }
  pd_head = pair;
  return 1;
}

_Vantrel_Boolean _Vantrel_CallInfo::remove(_Vantrel_String name) {
  // `link` points at the pointer that leads to the entry, either pd_head or the previous entry's
  // `next`, so the first entry needs no special case. The entry is unlinked before it is deleted,
  // and its component may be destroyed with it.
  for (Pair** link = &pd_head; *link != nullptr; link = &(*link)->next) {
    Pair* entry = *link;
    if (entry->name == name) {
      *link = entry->next;
      delete entry;
      return 1;
    }
  }
  return 0;
}

_Vantrel_CallInfo* _Vantrel_CallInfo::_clone() const {
  return new _Vantrel_CallInfo(*this, 1);
}

// ---- class identity of the components ----

#define VANTREL_CALLINFO_COMPONENT_IDENTITY(Class, tag)                                            \
  _Vantrel_CallInfo::Component* Class::_clone() const {                                            \
    return new Class(*this);                                                                       \
  }                                                                                                \
  void const* Class::_safe_cast(void const* class_id) const {                                      \
    return class_id == _class_id() ? this : nullptr;                                               \
  }                                                                                                \
  void const* Class::_class_id() {                                                                 \
    static char id;                                                                                \
    return &id;                                                                                    \
  }                                                                                                \
  _Vantrel_String Class::_class_tag() {                                                            \
    static _Vantrel_String const class_tag(tag);                                                   \
    return class_tag;                                                                              \
  }                                                                                                \
  Class* Class::_narrow(_Vantrel_CallInfo::Component& component) {                                 \
    return static_cast<Class*>(const_cast<void*>(component._safe_cast(_class_id())));              \
  }                                                                                                \
  Class const* Class::_narrow(_Vantrel_CallInfo::Component const& component) {                     \
    return static_cast<Class const*>(component._safe_cast(_class_id()));                           \
  }                                                                                                \
  Class* Class::lookup(_Vantrel_CallInfo const& info) {                                            \
    _Vantrel_CallInfo::Component* component = info.lookup(_class_tag());                           \
    return component != nullptr ? _narrow(*component) : nullptr;                                   \
  }                                                                                                \
  Class* Class::lookup_or_add(_Vantrel_CallInfo& info) {                                           \
    Class* found = lookup(info);                                                                   \
    if (found != nullptr) {                                                                        \
      return found;                                                                                \
    }                                                                                              \
    Class* made = new Class;                                                                       \
    if (made == nullptr) {                                                                         \
      return nullptr;                                                                              \
    }                                                                                              \
    made->destroy_on_release(1);                                                                   \
    if (!info.add(_class_tag(), made, Vantrel::adopt)) {                                           \
      /* The name is held by a component of another class. */                                      \
      delete made;                                                                                 \
      return nullptr;                                                                              \
    }                                                                                              \
    return made;                                                                                   \
  }

// Each use defines one class's cloning, casting and lookup. The tag is the name in the list, while
// the address from _class_id proves the class, so a component of another class under the same tag
// yields null instead of a wrong cast. lookup_or_add marks a component it makes as
// destroy_on_release before adding it, so it goes away with its last entry.
VANTREL_CALLINFO_COMPONENT_IDENTITY(_Vantrel_CallException, "CallException")
VANTREL_CALLINFO_COMPONENT_IDENTITY(_Vantrel_CallDuration, "CallDuration")
VANTREL_CALLINFO_COMPONENT_IDENTITY(_Vantrel_BindingPolicy, "BindingPolicy")
VANTREL_CALLINFO_COMPONENT_IDENTITY(_Vantrel_PerformanceMetric, "PerformanceMetric")

#undef VANTREL_CALLINFO_COMPONENT_IDENTITY

// ---- call exception ----

namespace {
// A heap copy of the exception, or null when none can be made.
_Vantrel_ExceptionBase* copy_of(_Vantrel_ExceptionBase const& e) {
  _Vantrel_AnyRef clone = e._clone();
  _Vantrel_ExceptionBase* copy = _Vantrel_ExceptionBase::_down_cast(clone);
  // If the cast gives no exception, nothing else refers to the clone and it is destroyed here;
  // otherwise the caller takes it over through the returned pointer.
  if (copy == nullptr) {
    clone.destroy();
  }
  return copy;
}
} // namespace

// The copy refers to the same expected list but gets an exception of its own, since each component
// releases the one it holds.
_Vantrel_CallException::_Vantrel_CallException(_Vantrel_CallException const& other)
    : Component(other), pd_expected(other.pd_expected),
      pd_exception(other.pd_exception != nullptr ? copy_of(*other.pd_exception) : nullptr) {}

_Vantrel_CallException::~_Vantrel_CallException() {
  Vantrel_release(pd_exception);
}

void _Vantrel_CallException::exception(_Vantrel_ExceptionBase const& e,
                                       Vantrel::Ownership ownership) {
  // Setting the held exception again must do nothing: releasing it below would leave the component
  // with a pointer to a released object.
  if (&e == pd_exception) {
    return;
  }
  // The copy is made before the held exception goes: `e` may be part of it.
  _Vantrel_ExceptionBase* kept = nullptr;
  if (ownership == Vantrel::adopt) {
    kept = const_cast<_Vantrel_ExceptionBase*>(&e);
  } else if (ownership == Vantrel::copy || ownership == Vantrel::borrow) {
    // Borrowing is treated as copying, so the component never depends on how long the caller's
    // exception lives. With any other ownership value, or when no copy can be made, `kept` stays
    // null and the old exception is still released.
    kept = copy_of(e);
  }
  Vantrel_release(pd_exception);
  pd_exception = kept;
}

void _Vantrel_CallException::clear_exception() {
  Vantrel_release(pd_exception);
  pd_exception = nullptr;
}

_Vantrel_ExceptionBase*
_Vantrel_CallException::find_exception(_Vantrel_String const& repository_id,
                                       _Vantrel_ExceptionBase::_ENUM_Kind kind) const {
  // A system exception is built from the repository id alone and needs no expected list. Other
  // kinds can be made only from the list given to expected_exceptions, and without one the answer
  // is null.
  if (kind == _Vantrel_ExceptionBase::SYSTEM_EXCEPTION) {
    _Vantrel_AnyRef made =
        _Vantrel_SystemException::_create(_Vantrel_SystemException::_rep(), repository_id);
    _Vantrel_ExceptionBase* e = _Vantrel_ExceptionBase::_down_cast(made);
    if (e == nullptr) {
      made.destroy();
    }
    return e;
  }
  if (pd_expected == nullptr) {
    return nullptr;
  }
  return pd_expected->create_exception(repository_id, kind);
}

_Vantrel_Boolean _Vantrel_CallException::exception(_Vantrel_CallInfo& info,
                                                   _Vantrel_ExceptionBase const& e,
                                                   Vantrel::Ownership ownership) {
  // The component is made on first use. The result is 0 when there is no memory for it or its tag
  // is held by another class; `e` has then not been taken over, even with Vantrel::adopt.
  _Vantrel_CallException* component = lookup_or_add(info);
  if (component == nullptr) {
    return 0;
  }
  component->exception(e, ownership);
  return 1;
}

_Vantrel_Boolean
_Vantrel_CallException::expected_exceptions(_Vantrel_CallInfo& info,
                                            _Vantrel_RepresentationList const& list) {
  _Vantrel_CallException* component = lookup_or_add(info);
  if (component == nullptr) {
    return 0;
  }
  component->expected_exceptions(list);
  return 1;
}

_Vantrel_ExceptionBase* _Vantrel_CallException::exception(_Vantrel_CallInfo const& info) {
  _Vantrel_CallException* component = lookup(info);
  return component != nullptr ? component->exception() : nullptr;
}

// Having no component already means having no exception, so the answer is 1 in that case too and
// nothing is added.
_Vantrel_Boolean _Vantrel_CallException::clear_exception(_Vantrel_CallInfo& info) {
  _Vantrel_CallException* component = lookup(info);
  if (component != nullptr) {
    component->clear_exception();
  }
  return 1;
}

_Vantrel_ExceptionBase*
_Vantrel_CallException::find_exception(_Vantrel_CallInfo const& info,
                                       _Vantrel_String const& repository_id,
                                       _Vantrel_ExceptionBase::_ENUM_Kind kind) {
  _Vantrel_CallException* component = lookup(info);
  return component != nullptr ? component->find_exception(repository_id, kind) : nullptr;
}

// ---- call duration ----

_Vantrel_CallDuration::~_Vantrel_CallDuration() = default;

// The three setters share one component: setting a timeout and then a deadline on an empty call
// info adds a single entry holding both values.
_Vantrel_Boolean _Vantrel_CallDuration::client_timeout(_Vantrel_CallInfo& info, timeval value) {
  _Vantrel_CallDuration* component = lookup_or_add(info);
  if (component == nullptr) {
    return 0;
  }
  component->client_timeout(value);
  return 1;
}

_Vantrel_Boolean _Vantrel_CallDuration::server_deadline(_Vantrel_CallInfo& info, timeval value) {
  _Vantrel_CallDuration* component = lookup_or_add(info);
  if (component == nullptr) {
    return 0;
  }
  component->server_deadline(value);
  return 1;
}

_Vantrel_Boolean _Vantrel_CallDuration::is_oneway(_Vantrel_CallInfo& info, _Vantrel_Boolean value) {
  _Vantrel_CallDuration* component = lookup_or_add(info);
  if (component == nullptr) {
    return 0;
  }
  component->is_oneway(value);
  return 1;
}

// Without a component the answer is {0, 0}, so a caller cannot tell a timeout that was never set
// from one set to zero. The same holds for server_deadline.
timeval _Vantrel_CallDuration::client_timeout(_Vantrel_CallInfo const& info) {
  static timeval const none = {0, 0};
  _Vantrel_CallDuration* component = lookup(info);
  return component != nullptr ? component->client_timeout() : none;
}

timeval _Vantrel_CallDuration::server_deadline(_Vantrel_CallInfo const& info) {
  static timeval const none = {0, 0};
  _Vantrel_CallDuration* component = lookup(info);
  return component != nullptr ? component->server_deadline() : none;
}

_Vantrel_Boolean _Vantrel_CallDuration::is_oneway(_Vantrel_CallInfo const& info) {
  _Vantrel_CallDuration* component = lookup(info);
  // A call counts as two-way, 0, until is_oneway has been set on it.
  return component != nullptr ? component->is_oneway() : _Vantrel_Boolean(0);
}

// ---- binding policy and performance metric ----

_Vantrel_BindingPolicy::~_Vantrel_BindingPolicy() = default;

_Vantrel_PerformanceMetric::~_Vantrel_PerformanceMetric() = default;

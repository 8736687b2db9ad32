/*
 * Represents broker failures as values that can be cast, cloned, read member by member and rebuilt
 * from a repository id. The kind number ties the two tables together: one index selects both the
 * literal in kind_ids and the string in the shared IdTable. instantCallback copies the literals
 * into that table, so _repository_id and _create give empty results until it has run. _tc
 * describes the type, _rep wraps that description once, and the casts identify the class by
 * comparing against that one representation.
 */
#include "vantrel_core/plax/vantrel/system_exception.h"

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/typecode.h"

#include <cstdio>

using Vantrel::ULong;
typedef _Vantrel_TypeRef TR;

namespace {
// The order must follow _ENUM_EXCEPTIONKind, because the enumerator is the index:
// CommunicationFailure is 2 and selects "IDL:CORBA/CommunicationFailure:1.0". A new kind needs an
// enumerator, an entry here and a larger kind_count. If only kind_count grew, the last element
// would be a null pointer, from which instantCallback would build a string.
char const* const kind_ids[_Vantrel_SystemException::kind_count] = {
    "IDL:CORBA/Unknown:1.0",
    "IDL:CORBA/BadParameter:1.0",
    "IDL:CORBA/CommunicationFailure:1.0",
    "IDL:CORBA/InvalidObjRef:1.0",
    "IDL:CORBA/NonexistentObject:1.0",
    "IDL:CORBA/Internal:1.0",
    "IDL:CORBA/Marshaling:1.0",
    "IDL:CORBA/BadOperation:1.0",
    "IDL:CORBA/NoResponse:1.0",
    "IDL:CORBA/Transient:1.0",
    "IDL:CORBA/MemoryAllocation:1.0",
    "IDL:CORBA/NoPermission:1.0",
};

// The empty entries exist from load time on.
_Vantrel_SystemException::IdTable& load_time_ids = _Vantrel_SystemException::repos_id();
} // namespace

_Vantrel_SystemException::_Vantrel_SystemException(_ENUM_EXCEPTIONKind kind)
    : pd_minor(0), pd_completed(Vantrel::MAYBE), pd_kind(kind) {}

_Vantrel_SystemException::_Vantrel_SystemException(ULong minor,
                                                   _Vantrel_CompletionStatus const& completed,
                                                   _ENUM_EXCEPTIONKind kind)
    : pd_minor(minor), pd_completed(completed), pd_kind(kind) {}

// The bases are virtual, so the most derived class initialises them. They are named here because a
// copy constructor that leaves a base out default-constructs it instead of copying it from other.
_Vantrel_SystemException::_Vantrel_SystemException(_Vantrel_SystemException const& other)
    : _Vantrel_TxType(other), _Vantrel_ExceptionBase(other), _Vantrel_AddressableException(other),
      pd_minor(other.pd_minor), pd_completed(other.pd_completed), pd_kind(other.pd_kind) {}

_Vantrel_SystemException&
_Vantrel_SystemException::operator=(_Vantrel_SystemException const& other) {
  if (this != &other) {
    pd_minor = other.pd_minor;
    pd_completed = other.pd_completed;
    pd_kind = other.pd_kind;
  }
  return *this;
}

_Vantrel_SystemException::~_Vantrel_SystemException() = default;

_Vantrel_SystemException& _Vantrel_SystemException::minor_num(ULong minor) {
  pd_minor = minor;
  return *this;
}

void _Vantrel_SystemException::completed(_Vantrel_CompletionStatus const& completed) {
  pd_completed = completed;
}

// The bound check covers a kind that was cast from a number outside the enumeration: 11 reads the
// last entry, 12 gives an empty string instead of reading past the table.
_Vantrel_String _Vantrel_SystemException::_repository_id() const {
  if (pd_kind >= kind_count) {
    return _Vantrel_String();
  }
  return repos_id()[pd_kind];
}

_Vantrel_Representation const& _Vantrel_SystemException::_get_representation() const {
  return _rep();
}

// Answers for this class first and passes any other representation to the base. The result travels
// as a void pointer, and _down_cast and _cast turn it straight back into a
// _Vantrel_SystemException pointer. That is valid only if the same pointer type went in, hence the
// explicit static_cast.
void const* _Vantrel_SystemException::_safe_cast(_Vantrel_Representation const& rep) const {
  if (rep == _rep()) {
    return static_cast<_Vantrel_SystemException const*>(this);
  }
  return _Vantrel_AddressableException::_safe_cast(rep);
}

_Vantrel_AnyRef _Vantrel_SystemException::_clone() const {
  _Vantrel_SystemException* copy = new _Vantrel_SystemException(*this);
  return copy != nullptr ? _Vantrel_AnyRef(*copy) : _Vantrel_AnyRef();
}

_Vantrel_ExceptionBase::_ENUM_Kind _Vantrel_SystemException::_kind() const {
  return SYSTEM_EXCEPTION;
}

// perror ends its line with the text for the current errno. The kind and the minor code are not
// printed, so they have to be read from the object itself.
void _Vantrel_SystemException::_raise() const {
  std::perror("*thisraised, but not compiled +eh");
  VANTREL_ASSERT(0);
}

// The indexes follow the order of names and types in _tc. The kind has no index, as the repository
// id carries it and _create restores it from there. An index of 2 or more gives an empty
// reference.
_Vantrel_AnyConstRef _Vantrel_SystemException::_member_value(ULong index) const {
  switch (index) {
  case 0:
    return _Vantrel_AnyConstRef(pd_minor);
  case 1:
    return _Vantrel_AnyConstRef(pd_completed);
  default:
    return _Vantrel_AnyConstRef();
  }
}

// Returns 1 only when a member was changed. A value of the wrong type or an index above 1 leaves
// the exception as it was and returns 0.
_Vantrel_Boolean _Vantrel_SystemException::_member_value(ULong index, _Vantrel_AnyConstRef value,
                                                         Vantrel::Ownership ownership) {
  _Vantrel_Boolean stored = 0;
  if (index == 0) {
    if (ULong const* minor = static_cast<ULong const*>(
            _Vantrel_Primitive1::_down_cast_const_prim(value, TR::tk_ulong))) {
      pd_minor = *minor;
      stored = 1;
    }
  } else if (index == 1) {
    if (_Vantrel_CompletionStatus const* completed =
            _Vantrel_CompletionStatus::_down_cast_const(value)) {
      pd_completed = *completed;
      stored = 1;
    }
  }
  // An adopted value is destroyed even when it was not stored, so after a 0 the caller must not
  // use or free it either. This step comes last because the assignments above read through
  // pointers obtained from the value.
  if (ownership == Vantrel::adopt && !value.is_null()) {
    value.destroy();
  }
  return stored;
}

_Vantrel_AnyRef _Vantrel_SystemException::_member_value_nc(ULong index) {
  switch (index) {
  case 0:
    return _Vantrel_AnyRef(pd_minor);
  case 1:
    return _Vantrel_AnyRef(pd_completed);
  default:
    return _Vantrel_AnyRef();
  }
}

// The members are held as unsigned long; the type code says long for the minor code, as the
// standard system exception does.
_Vantrel_TypeRef const& _Vantrel_SystemException::_tc() {
  static _Vantrel_String const names[] = {"minor", "completed"};
  static _Vantrel_TypeRef const* types[] = {&_Vantrel_Primitive1::_tc(TR::tk_long),
                                            &_Vantrel_CompletionStatus::_tc()};
  // The 2 is the length of names and types. Adding a member means changing it together with both
  // arrays and the three index-based accessors.
  static _Vantrel_IDL_ExceptType type_code("IDL:omg.org/CORBA/SystemException:1.0",
                                           "Vantrel::SystemException", 2, names, types, 0, 0);
  static _Vantrel_TypeRef const ref(&type_code);
  return ref;
}

// Built once: rebuilding it on every call would race with readers on other threads.
_Vantrel_Representation const& _Vantrel_SystemException::_rep() {
  static _Vantrel_Representation const rep = Vantrel::core_mapping().create_rep(_tc(), 1, nullptr);
  return rep;
}

_Vantrel_SystemException* _Vantrel_SystemException::_down_cast(_Vantrel_AnyRef any) {
  return static_cast<_Vantrel_SystemException*>(const_cast<void*>(any._safe_cast(_rep())));
}

_Vantrel_SystemException const*
_Vantrel_SystemException::_down_cast_const(_Vantrel_AnyConstRef any) {
  return static_cast<_Vantrel_SystemException const*>(any._safe_cast(_rep()));
}

// The virtual _safe_cast does the work because C++ does not allow a static_cast from a virtual
// base down to a derived class. A null exception gives null, so callers may pass one without
// testing it.
_Vantrel_SystemException const*
_Vantrel_SystemException::_cast(_Vantrel_ExceptionBase const* exception) {
  if (exception == nullptr) {
    return nullptr;
  }
  return static_cast<_Vantrel_SystemException const*>(exception->_safe_cast(_rep()));
}

// The reverse of _repository_id: a linear search whose matching index becomes the kind. For
// example, "IDL:CORBA/Marshaling:1.0" matches at entry 6 and yields a Marshaling exception. The
// minor code and completion status are not part of the id, so a caller that knows them must set
// them afterwards.
_Vantrel_AnyRef _Vantrel_SystemException::_create(_Vantrel_Representation const&,
                                                  _Vantrel_String const& id) {
  // An entry not yet filled is empty and names no kind.
  if (id.is_null()) {
    return _Vantrel_AnyRef();
  }
  IdTable& ids = repos_id();
  for (ULong kind = 0; kind < kind_count; ++kind) {
    if (ids[kind] == id) {
      _Vantrel_SystemException* made =
          new _Vantrel_SystemException(static_cast<_ENUM_EXCEPTIONKind>(kind));
      return made != nullptr ? _Vantrel_AnyRef(*made) : _Vantrel_AnyRef();
    }
  }
  return _Vantrel_AnyRef();
}

// A static inside the function is constructed by whichever caller comes first, even a static
// initialiser in another file, and simultaneous first calls wait for that one construction.
_Vantrel_SystemException::IdTable& _Vantrel_SystemException::repos_id() {
  static IdTable ids;
  return ids;
}

// The stage is ignored because the work is the same each time: the first call fills the empty
// entries and later calls find them equal. No lock is taken, so the first call must have finished
// before other threads look up ids.
void _Vantrel_SystemException::instantCallback(Vantrel::Stage) {
  IdTable& ids = repos_id();
  for (ULong kind = 0; kind < kind_count; ++kind) {
    _Vantrel_String id(kind_ids[kind]);
    // An entry that already holds its id is left alone, so that a later stage never swaps the
    // body of a string another thread may be copying.
    if (ids[kind] != id) {
      ids[kind] = id;
    }
  }
}

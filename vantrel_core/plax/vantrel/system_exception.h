#pragma once

#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/completion_status.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _Vantrel_Representation;
class _Vantrel_TypeRef;

// A failure that the broker detected, locally or reported by a peer: one of twelve kinds, a
// minor code and a completion status. It is a value stored in a call's call info, never thrown.
class _Vantrel_SystemException : public virtual _Vantrel_AddressableException {
public:
  enum _ENUM_EXCEPTIONKind : Vantrel::ULong {
    Unknown = 0,
    BadParameter = 1,
    CommunicationFailure = 2,
    InvalidObjRef = 3,
    NonexistentObject = 4,
    Internal = 5,
    Marshaling = 6,
    BadOperation = 7,
    NoResponse = 8,
    Transient = 9,
    MemoryAllocation = 10,
    NoPermission = 11
  };
  static constexpr Vantrel::ULong kind_count = 12;
  typedef _Vantrel_String IdTable[kind_count];

  // Minor 0, completion MAYBE.
  explicit _Vantrel_SystemException(_ENUM_EXCEPTIONKind kind);
  _Vantrel_SystemException(Vantrel::ULong minor, _Vantrel_CompletionStatus const& completed,
                           _ENUM_EXCEPTIONKind kind);
  _Vantrel_SystemException(_Vantrel_SystemException const& other);
  _Vantrel_SystemException& operator=(_Vantrel_SystemException const& other);
  ~_Vantrel_SystemException() override;

  Vantrel::ULong minor_num() const { return pd_minor; }
  _Vantrel_SystemException& minor_num(Vantrel::ULong minor);
  _Vantrel_CompletionStatus completed() const { return pd_completed; }
  void completed(_Vantrel_CompletionStatus const& completed);
  _ENUM_EXCEPTIONKind exception_kind() const { return pd_kind; }
  // The id of the exception's kind; empty before the id table is filled.
  _Vantrel_String _repository_id() const;

  _Vantrel_Representation const& _get_representation() const override;
  void const* _safe_cast(_Vantrel_Representation const& rep) const override;
  _Vantrel_AnyRef _clone() const override;
  _ENUM_Kind _kind() const override;
  // Reports the exception through perror and stops the process: only code that treats the
  // failure as impossible raises.
  void _raise() const override;
  // Member 0 is the minor code (an unsigned long), member 1 the completion status.
  _Vantrel_AnyConstRef _member_value(Vantrel::ULong index) const override;
  _Vantrel_Boolean _member_value(Vantrel::ULong index, _Vantrel_AnyConstRef value,
                                 Vantrel::Ownership ownership) override;
  _Vantrel_AnyRef _member_value_nc(Vantrel::ULong index) override;

  static _Vantrel_TypeRef const& _tc();
  static _Vantrel_Representation const& _rep();
  static _Vantrel_SystemException* _down_cast(_Vantrel_AnyRef any);
  static _Vantrel_SystemException const* _down_cast_const(_Vantrel_AnyConstRef any);
  static _Vantrel_SystemException const* _cast(_Vantrel_ExceptionBase const* exception);
  // A new exception (minor 0, MAYBE) of the kind whose id is `id`, owned by the returned
  // reference; an empty reference when no kind has that id.
  static _Vantrel_AnyRef _create(_Vantrel_Representation const& rep, _Vantrel_String const& id);

  // The ids by kind. Made empty on first use (at the latest when the library is loaded), so a
  // lookup before start-up finds an empty id rather than an unconstructed string.
  static IdTable& repos_id();
  // Writes the twelve ids into the table at every stage.
  static void instantCallback(Vantrel::Stage stage);

private:
  Vantrel::ULong pd_minor;
  _Vantrel_CompletionStatus pd_completed;
  _ENUM_EXCEPTIONKind pd_kind;
};

#pragma once

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/txtype.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _Vantrel_IDL_BaseType;

// Handle on a type code. A handle made from a run-time type code holds one count on it; one
// made from a static type code (generated code, the broker's own) is a plain pointer. As a value
// it is of IDL kind TypeCode.
class _Vantrel_TypeRef : public _Vantrel_TxType {
public:
  // CORBA TCKind numbering.
  enum _ENUM_TCKind : Vantrel::ULong {
    tk_null = 0,
    tk_void = 1,
    tk_short = 2,
    tk_long = 3,
    tk_ushort = 4,
    tk_ulong = 5,
    tk_float = 6,
    tk_double = 7,
    tk_boolean = 8,
    tk_char = 9,
    tk_octet = 10,
    tk_any = 11,
    tk_TypeCode = 12,
    tk_Principal = 13,
    tk_objref = 14,
    tk_struct = 15,
    tk_union = 16,
    tk_enum = 17,
    tk_string = 18,
    tk_sequence = 19,
    tk_array = 20,
    tk_alias = 21,
    tk_except = 22
  };

  // Pairs of type codes already assumed equal during one comparison, newest first, so that
  // recursive types compare in finite time.
  class ComparisonTrail {
  public:
    ComparisonTrail() = default;
    ComparisonTrail(ComparisonTrail const&) = delete;
    ComparisonTrail& operator=(ComparisonTrail const&) = delete;
    ~ComparisonTrail();
    // False when no node could be allocated.
    bool note(_Vantrel_IDL_BaseType const* first, _Vantrel_IDL_BaseType const* second);
    bool seen(_Vantrel_IDL_BaseType const* first, _Vantrel_IDL_BaseType const* second) const;

  private:
    struct Node {
      MSD_ALLOCATION_OPERATORS
      _Vantrel_IDL_BaseType const* first;
      _Vantrel_IDL_BaseType const* second;
      Node* next;
    };
    Node* pd_head = nullptr;
  };

  typedef _Vantrel_Boolean (*Compare)(_Vantrel_IDL_BaseType const&, _Vantrel_IDL_BaseType const&,
                                      ComparisonTrail&);

  // Constant-initialised, so that `_null` is usable from any other file's static initialiser.
  constexpr _Vantrel_TypeRef() noexcept : pd_type(nullptr), pd_counted() {}
  _Vantrel_TypeRef(_Vantrel_IDL_BaseType* type);
  _Vantrel_TypeRef(_Vantrel_TypeRef const& other);
  _Vantrel_TypeRef& operator=(_Vantrel_TypeRef const& other);

  ~_Vantrel_TypeRef() override;
  _Vantrel_Boolean _marshal(_Vantrel_Transport_OutStream& out) const override;
  _Vantrel_Boolean _demarshal(_Vantrel_Transport_InStream& in) override;
  _Vantrel_Representation const& _get_representation() const override;
  void const* _safe_cast(_Vantrel_Representation const& rep) const override;
  _Vantrel_AnyRef _clone() const override;
  void const* _base_cast(void const* class_id) const override;

  // The type code; for an empty handle the process-wide type code of kind null.
  _Vantrel_IDL_BaseType* type() const;
  // 0 for an empty handle; an alias reports tk_alias.
  _ENUM_TCKind kind() const;
  bool is_counted() const { return pd_counted; }
  // The first non-alias type code reached through aliases; an empty handle when the chain is
  // longer than any type code read from a stream may be (a cycle, for one).
  _Vantrel_TypeRef unalias() const;

  _Vantrel_Boolean is_equal(_Vantrel_TypeRef const& other, Compare compare) const;
  _Vantrel_Boolean is_equal(_Vantrel_TypeRef const& other, Compare compare,
                            ComparisonTrail& trail) const;
  // Structural equality: kinds, parameter counts and every parameter in order.
  static _Vantrel_Boolean full_comparison(_Vantrel_IDL_BaseType const& a,
                                          _Vantrel_IDL_BaseType const& b, ComparisonTrail& trail);

  static _Vantrel_TypeRef const& _tc();
  static _Vantrel_Representation const& _rep();
  static void const* _class_id();
  static _Vantrel_TypeRef* _down_cast(_Vantrel_AnyRef any);
  static _Vantrel_TypeRef const* _down_cast_const(_Vantrel_AnyConstRef any);
  // Creator of the core mapping: a new empty handle, owned by the returned reference.
  static _Vantrel_AnyRef _create(_Vantrel_Representation const& rep);

  static _Vantrel_TypeRef const _null;

private:
  // Used by the type-code reader for a back-pointer to a type code still being read: such a
  // handle does not count, so a recursive type code does not keep itself alive.
  friend class _Vantrel_TypeRef_InStream;
  void _assign_uncounted(_Vantrel_IDL_BaseType* type);

  _Vantrel_IDL_BaseType* pd_type;
  _Vantrel_Boolean pd_counted;
};

// False for the same handle object, else the negation of structural equality.
bool operator!=(_Vantrel_TypeRef const& a, _Vantrel_TypeRef const& b);

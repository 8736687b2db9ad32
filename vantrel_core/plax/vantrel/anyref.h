#pragma once

#include "vantrel_core/plax/vantrel/txtype.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <type_traits>

class _Vantrel_Representation;
class _Vantrel_TypeRef;
class _Vantrel_Transport_OutStream;
class _Vantrel_Transport_InStream;

// A typed reference to a value of any type: null, a bare primitive (a caller's variable of one of
// the nine primitive kinds), or a typed value. It never owns its referent; whoever receives a
// clone, a creator's result or an adopted value ends its life with destroy().
class _Vantrel_AnyConstRef {
public:
  enum Tag : Vantrel::ULong { null_ref = 0, primitive_ref = 1, value_ref = 2 };

  _Vantrel_AnyConstRef() : pd_rep(nullptr), pd_tag(null_ref) { pd_value.p_prim = nullptr; }
  _Vantrel_AnyConstRef(Vantrel::Short const& value);
  _Vantrel_AnyConstRef(Vantrel::Long const& value);
  _Vantrel_AnyConstRef(Vantrel::UShort const& value);
  _Vantrel_AnyConstRef(Vantrel::ULong const& value);
  _Vantrel_AnyConstRef(float const& value);
  _Vantrel_AnyConstRef(double const& value);
  _Vantrel_AnyConstRef(_Vantrel_Boolean const& value);
  _Vantrel_AnyConstRef(char const& value);
  _Vantrel_AnyConstRef(Vantrel::Octet const& value);
  // Any other arithmetic type would bind through a temporary and leave the reference dangling.
  template <typename T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
  _Vantrel_AnyConstRef(T const&) = delete;
  _Vantrel_AnyConstRef(_Vantrel_TxType const& value) : pd_rep(nullptr), pd_tag(value_ref) {
    pd_value.p_txtype = const_cast<_Vantrel_TxType*>(&value);
  }
  _Vantrel_AnyConstRef(_Vantrel_AnyConstRef const& other) = default;
  _Vantrel_AnyConstRef& operator=(_Vantrel_AnyConstRef const& other);

  _Vantrel_AnyRef cast_away_constness() const;
  bool is_null() const { return pd_tag == null_ref; }
  _Vantrel_TxType const* _as_const_txtype() const;
  _Vantrel_Representation const& _get_representation() const;
  _Vantrel_TypeRef const& _get_typeref() const;
  void const* _safe_cast(_Vantrel_Representation const& rep) const;
  void const* _base_cast(void const* class_id) const;
  _Vantrel_Boolean _marshal(_Vantrel_Transport_OutStream& out) const;
  _Vantrel_AnyRef _clone() const;
  // Identity, not value equality.
  _Vantrel_Boolean eq(_Vantrel_AnyConstRef other) const;
  // Ends the referent's life and makes the reference null.
  void destroy();

protected:
  _Vantrel_AnyConstRef(_Vantrel_Representation const* rep, Tag tag, void* value);
  // Kind of a bare primitive: that of its representation's type code.
  Vantrel::ULong primitive_kind() const;

  _Vantrel_Representation const* pd_rep;
  Vantrel::ULong pd_tag;
  union {
    void* p_prim;
    _Vantrel_TxType* p_txtype;
  } pd_value;

  friend class _Vantrel_Primitive1;
};

// The writable form.
class _Vantrel_AnyRef : public _Vantrel_AnyConstRef {
public:
  _Vantrel_AnyRef() = default;
  _Vantrel_AnyRef(Vantrel::Short& value);
  _Vantrel_AnyRef(Vantrel::Long& value);
  _Vantrel_AnyRef(Vantrel::UShort& value);
  _Vantrel_AnyRef(Vantrel::ULong& value);
  _Vantrel_AnyRef(float& value);
  _Vantrel_AnyRef(double& value);
  _Vantrel_AnyRef(_Vantrel_Boolean& value);
  _Vantrel_AnyRef(char& value);
  _Vantrel_AnyRef(Vantrel::Octet& value);
  template <typename T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
  _Vantrel_AnyRef(T&) = delete;
  _Vantrel_AnyRef(_Vantrel_TxType& value) : _Vantrel_AnyConstRef(value) {}
  _Vantrel_AnyRef(_Vantrel_AnyRef const& other) = default;
  _Vantrel_AnyRef& operator=(_Vantrel_AnyRef const& other);

  _Vantrel_TxType* _as_txtype() const;
  // Reads into the referent.
  _Vantrel_Boolean _demarshal(_Vantrel_Transport_InStream& in) const;
  // Sets the referent from a reference of any type through a conversion stream. A null
  // reference converts only from a null source.
  _Vantrel_Boolean _convert_from(_Vantrel_AnyConstRef source) const;

private:
  friend class _Vantrel_AnyConstRef;
  friend class _Vantrel_Primitive1;
  _Vantrel_AnyRef(_Vantrel_Representation const* rep, Tag tag, void* value)
      : _Vantrel_AnyConstRef(rep, tag, value) {}
};

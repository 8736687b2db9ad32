#pragma once

// A user exception with no members, of the repository id and name that `Names` gives
// (`static constexpr char const* id` and `name`), and the list of expected exceptions that makes
// it from that id.

#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/representation_list.h"
#include "vantrel_core/plax/vantrel/typecode.h"

namespace vantrel_test {

template <class Names> class MemberlessException : public virtual _Vantrel_AddressableException {
public:
  MemberlessException() = default;
  MemberlessException(MemberlessException const& other)
      : _Vantrel_TxType(other), _Vantrel_ExceptionBase(other),
        _Vantrel_AddressableException(other) {}
  static _Vantrel_TypeRef const& _tc() {
    static _Vantrel_IDL_ExceptType type_code(Names::id, Names::name, 0, nullptr,
                                             static_cast<_Vantrel_TypeRef const*>(nullptr), 0, 0);
    static _Vantrel_TypeRef const ref(&type_code);
    return ref;
  }
  static _Vantrel_Representation const& _rep() {
    static _Vantrel_Representation const rep =
        Vantrel::core_mapping().create_rep(_tc(), 1, nullptr);
    return rep;
  }
  _Vantrel_Representation const& _get_representation() const override { return _rep(); }
  _Vantrel_AnyRef _clone() const override { return *new MemberlessException(*this); }
  _ENUM_Kind _kind() const override { return USER_EXCEPTION; }
  void _raise() const override {}
  _Vantrel_AnyConstRef _member_value(Vantrel::ULong) const override {
    return _Vantrel_AnyConstRef();
  }
  _Vantrel_Boolean _member_value(Vantrel::ULong, _Vantrel_AnyConstRef,
                                 Vantrel::Ownership) override {
    return 0;
  }
};

template <class Names> struct MemberlessExceptionList : _Vantrel_RepresentationList {
  _Vantrel_AnyRef create_val(_Vantrel_String const& id) const override {
    return id == _Vantrel_String(Names::id) ? _Vantrel_AnyRef(*new MemberlessException<Names>)
                                            : _Vantrel_AnyRef();
  }
};

} // namespace vantrel_test

#pragma once

#include "vantrel_core/plax/vantrel/typeref.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _Vantrel_Representation;
class _Vantrel_IDL_BaseType;

// Makes a new value of a representation; the caller owns what it returns.
typedef _Vantrel_AnyRef (*_Vantrel_Creator)(_Vantrel_Representation const&);

// A language binding: how values of each IDL type are laid out and made. Mappings are
// process-wide singletons and are compared by identity.
class _Vantrel_Mapping {
public:
  _Vantrel_Mapping(_Vantrel_String const& name, double version);
  _Vantrel_Mapping(_Vantrel_Mapping const&) = delete;
  _Vantrel_Mapping& operator=(_Vantrel_Mapping const&) = delete;

  virtual ~_Vantrel_Mapping();
  virtual _Vantrel_Representation create_rep(_Vantrel_TypeRef const& tc, Vantrel::ULong format,
                                             _Vantrel_Creator creator) const;
  // A new, empty, counted type code of the kind; null for 13 and every kind above 22.
  virtual _Vantrel_IDL_BaseType* create_type(_Vantrel_TypeRef::_ENUM_TCKind kind) const;
  virtual _Vantrel_TypeRef narrow_type(_Vantrel_TypeRef tc) const;
  virtual _Vantrel_Boolean callable_from(_Vantrel_Mapping const& other) const;

  _Vantrel_String const& name() const { return pd_name; }
  double version() const { return pd_version; }

private:
  _Vantrel_String pd_name;
  double pd_version;
};

// The broker's own mapping, "Vantrel Core" 1.0: primitives, type references, object references
// and strings. Format 0 is its value classes, 1 bare primitives.
class _Vantrel_CoreMapping : public _Vantrel_Mapping {
public:
  _Vantrel_CoreMapping();
  ~_Vantrel_CoreMapping() override;
  // As the base, with the core creator in place of a null one.
  _Vantrel_Representation create_rep(_Vantrel_TypeRef const& tc, Vantrel::ULong format,
                                     _Vantrel_Creator creator) const override;
  _Vantrel_Boolean callable_from(_Vantrel_Mapping const& other) const override;

  // Chooses by the kind of the representation's type code (aliases not followed).
  static _Vantrel_AnyRef creator(_Vantrel_Representation const& rep);
  // The representation of the null any.
  static _Vantrel_Representation const& null_rep();
};

namespace Vantrel {
_Vantrel_CoreMapping const& core_mapping();
} // namespace Vantrel

// Ties a type code to a mapping and an in-memory form of that mapping. Two values can be cast,
// converted and compared only through their representations.
class _Vantrel_Representation {
public:
  // Empty type reference, the core mapping, format 0, no creator.
  _Vantrel_Representation();
  _Vantrel_Representation(_Vantrel_TypeRef const& tc, _Vantrel_Mapping const& mapping,
                          Vantrel::ULong format, _Vantrel_Creator creator);
  _Vantrel_Representation(_Vantrel_Representation const& other) = default;
  _Vantrel_Representation& operator=(_Vantrel_Representation const& other);

  _Vantrel_TypeRef const& tc() const { return pd_tc; }
  _Vantrel_Mapping const& mapping() const { return *pd_mapping; }
  Vantrel::ULong format() const { return pd_format; }
  // A new value of this representation, owned by the caller; null without a creator.
  _Vantrel_AnyRef create_val() const;
  // Same mapping object and format, then the type codes compared with `compare`.
  _Vantrel_Boolean is_equal(_Vantrel_Representation const& other,
                            _Vantrel_TypeRef::Compare compare) const;

private:
  _Vantrel_TypeRef pd_tc;
  _Vantrel_Mapping const* pd_mapping;
  Vantrel::ULong pd_format;
  _Vantrel_Creator pd_creator;
};

// Same mapping object, same format, structurally equal type codes; the creator takes no part.
bool operator==(_Vantrel_Representation const& a, _Vantrel_Representation const& b);
bool operator!=(_Vantrel_Representation const& a, _Vantrel_Representation const& b);

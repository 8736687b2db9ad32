#pragma once

#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/value_bases.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

// Makes values from a repository id alone, chiefly user exceptions arriving in a reply.
class _Vantrel_RepresentationList {
public:
  _Vantrel_RepresentationList() = default;
  _Vantrel_RepresentationList(_Vantrel_RepresentationList const&) = default;
  _Vantrel_RepresentationList& operator=(_Vantrel_RepresentationList const&) = delete;

  virtual ~_Vantrel_RepresentationList();
  // A new value for the id, owned by the caller; null when no entry answers.
  virtual _Vantrel_AnyRef create_val(_Vantrel_String const& id) const = 0;
  // The value made for the id when it is an exception, else null (a made value is destroyed).
  virtual _Vantrel_ExceptionBase* create_exception(_Vantrel_String const& id,
                                                   _Vantrel_ExceptionBase::_ENUM_Kind kind) const;
};

// A list of tagged representations, searched in order, then its parent.
class _Vantrel_StdRepList : public _Vantrel_RepresentationList {
public:
  struct TaggedRep {
    _Vantrel_String tag;
    _Vantrel_Representation rep;
  };

  _Vantrel_StdRepList();
  _Vantrel_StdRepList(_Vantrel_RepresentationList const& parent, Vantrel::Explicit);
  _Vantrel_StdRepList(_Vantrel_StdRepList const& other);

  ~_Vantrel_StdRepList() override;
  _Vantrel_AnyRef create_val(_Vantrel_String const& id) const override;
  virtual TaggedRep const* tagged_rep(Vantrel::ULong index) const = 0;
  virtual Vantrel::ULong length() const = 0;

private:
  _Vantrel_RepresentationList const* pd_parent;
};

#pragma once

#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/typeref.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// The parts of a generic value: an owned array of any references, one per part, each owning
// the value it refers to or null.
namespace Vantrel_GenericParts {

// A new array of `count` null entries; null when it cannot be allocated, also when its size
// does not fit in 32 bits.
_Vantrel_AnyRef* allocate(Vantrel::ULong count);
// Destroys every entry's value, then frees the array (null is allowed).
void release(_Vantrel_AnyRef* parts, Vantrel::ULong count);
// A new array holding a clone of every entry; null when the array cannot be allocated.
_Vantrel_AnyRef* clone(_Vantrel_AnyRef const* parts, Vantrel::ULong count);
// Stores `value` in `slot` when its type code equals `type`: adopted with Vantrel::adopt,
// otherwise a clone. The value replaced is destroyed. 0, with the slot unchanged and the value
// still the caller's, on a type mismatch or when the clone cannot be made.
_Vantrel_Boolean store(_Vantrel_AnyRef& slot, _Vantrel_TypeRef const& type,
                       _Vantrel_AnyConstRef value, Vantrel::Ownership ownership);
// A new value of `type` made by the mapping of `whole`; null when it cannot make one.
_Vantrel_AnyRef make(_Vantrel_Representation const& whole, _Vantrel_TypeRef const& type);

// Counts generic values under construction on this thread. A type code read from a peer may
// name itself as a member; past a fixed depth the parts are left null instead of being made,
// so such a value cannot recurse without end (reading it then fails cleanly).
class Nesting {
public:
  Nesting();
  Nesting(Nesting const&) = delete;
  Nesting& operator=(Nesting const&) = delete;
  ~Nesting();
  bool may_make_parts() const;
};

} // namespace Vantrel_GenericParts

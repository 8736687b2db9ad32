/*
 * Allocates, copies, replaces and frees arrays of owned any references, and makes single values
 * through a representation's mapping. The array does not record its own size, so release() and
 * clone() must be given the count that allocate() got. A thread-local depth counter, moved by the
 * lifetime of Nesting objects, tells constructors when to stop making parts.
 */
#include "vantrel_core/mappings/common/generic_parts.h"

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/wire_bounds.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace Vantrel_GenericParts {

namespace {
thread_local unsigned construction_depth = 0;
} // namespace

_Vantrel_AnyRef* allocate(Vantrel::ULong count) {
  std::uint64_t bytes = static_cast<std::uint64_t>(count) * sizeof(_Vantrel_AnyRef);
  // The product is taken in 64 bits so that it cannot wrap before this test. With 16-byte entries,
  // a count of 0x10000000 would give 0x100000000 and be refused, not cut down to 0.
  if (bytes > 0xFFFFFFFFu) {
    return nullptr;
  }
  void* block = MSD_array_new(static_cast<std::size_t>(bytes));
  if (block == nullptr) {
    return nullptr;
  }
  _Vantrel_AnyRef* parts = static_cast<_Vantrel_AnyRef*>(block);
  for (Vantrel::ULong i = 0; i < count; ++i) {
    // The block is raw memory; an entry has to be constructed before it can be assigned or
    // destroyed.
    new (&parts[i]) _Vantrel_AnyRef();
  }
  return parts;
}

void release(_Vantrel_AnyRef* parts, Vantrel::ULong count) {
  if (parts == nullptr) {
    return;
  }
  for (Vantrel::ULong i = 0; i < count; ++i) {
    parts[i].destroy();
  }
  MSD_array_delete(parts);
}

_Vantrel_AnyRef* clone(_Vantrel_AnyRef const* parts, Vantrel::ULong count) {
  if (parts == nullptr) {
    return nullptr;
  }
  _Vantrel_AnyRef* copy = allocate(count);
  if (copy == nullptr) {
    return nullptr;
  }
  for (Vantrel::ULong i = 0; i < count; ++i) {
    copy[i] = parts[i]._clone();
  }
  return copy;
}

_Vantrel_Boolean store(_Vantrel_AnyRef& slot, _Vantrel_TypeRef const& type,
                       _Vantrel_AnyConstRef value, Vantrel::Ownership ownership) {
  if (value._get_typeref() != type) {
    return 0;
  }
  _Vantrel_AnyRef entry =
      ownership == Vantrel::adopt ? value.cast_away_constness() : value._clone();
  // A null clone of a value that is not null means the clone failed; a null value is itself
  // accepted and empties the slot.
  if (entry.is_null() && !value.is_null()) {
    return 0;
  }
  // Adopting the value already in the slot must not destroy it, or the slot would refer to freed
  // memory.
  if (!slot.eq(entry)) {
    slot.destroy();
  }
  slot = entry;
  return 1;
}

_Vantrel_AnyRef make(_Vantrel_Representation const& whole, _Vantrel_TypeRef const& type) {
  return whole.mapping().create_rep(type, 0, nullptr).create_val();
}

Nesting::Nesting() {
  ++construction_depth;
}

Nesting::~Nesting() {
  --construction_depth;
}

bool Nesting::may_make_parts() const {
  // The asking object has already counted itself, so the outermost value sees 1 and a value
  // exactly at the limit still makes its parts.
  return construction_depth <= Vantrel::WireBounds::max_typecode_depth;
}

} // namespace Vantrel_GenericParts

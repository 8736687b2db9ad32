/*
 * Supplies what a concrete stream inherits when it overrides nothing: no class identity, an
 * unknown number of octets remaining, and a mapping that starts as the core one unless another is
 * given.
 */
#include "vantrel_core/plax/vantrel/transport_stream.h"

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/wire_bounds.h"

#include <cstddef>

_Vantrel_Transport_InStream::_Vantrel_Transport_InStream() : pd_mapping(&Vantrel::core_mapping()) {}

_Vantrel_Transport_InStream::_Vantrel_Transport_InStream(_Vantrel_Mapping const& mapping)
    : pd_mapping(&mapping) {}

_Vantrel_Transport_InStream::~_Vantrel_Transport_InStream() = default;

void const* _Vantrel_Transport_InStream::_safe_cast(void const*) const {
  return nullptr;
}

Vantrel::ULong _Vantrel_Transport_InStream::remaining() const {
  return Vantrel::WireBounds::unknown_remaining;
}

_Vantrel_Mapping const& _Vantrel_Transport_InStream::mapping() const {
  VANTREL_ASSERT(pd_mapping != NULL);
  return *pd_mapping;
}

// Keeps only the address, as the constructors do, so the mapping has to outlive its use by this
// stream.
void _Vantrel_Transport_InStream::mapping(_Vantrel_Mapping const& mapping) {
  pd_mapping = &mapping;
}

_Vantrel_Transport_OutStream::~_Vantrel_Transport_OutStream() = default;

void const* _Vantrel_Transport_OutStream::_safe_cast(void const*) const {
  return nullptr;
}

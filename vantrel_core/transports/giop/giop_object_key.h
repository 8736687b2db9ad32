#pragma once

#include "vantrel_core/plax/iop/octet_seq.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

namespace GIOP {

// The object keys the servers publish: the transport's tag ("IIOP1.0", "USBIOP1.0"), then the
// endpoint id and the object id, each an octet sequence, in one encapsulation.
_IOP_OctetSeq compose_object_key(_Vantrel_String const& tag, _Vantrel_String const& endpoint_id,
                                 _Vantrel_String const& object_id);
// Reads a key made that way under `tag`; false for a key of any other shape.
bool split_object_key(_IOP_OctetSeq const& key, _Vantrel_String const& tag,
                      _IOP_OctetSeq& endpoint_id, _IOP_OctetSeq& object_id);

} // namespace GIOP

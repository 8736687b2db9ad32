/*
 * Writes CDR items into a growing array and reads them back from a bounded one. When the array
 * runs out, write_buffer lets the writer carry on in a larger one, while read_buffer makes the
 * reader fail. The encapsulation forms write or take the byte order octet in their constructors,
 * so it comes before whatever the caller codes.
 */
#include "vantrel_core/plax/iop/sequence_stream.h"

#include "oslayer/msd_alloc.h"

#include <cstdint>
#include <cstring>

using Vantrel::Octet;
using Vantrel::ULong;
using Vantrel::UShort;

// ---- sequence writer ----

_IOP_SequenceOutStream::_IOP_SequenceOutStream(ULong n)
    : CDR::OutStream(n, nullptr), pd_increment(n) {
  pd_buffer = static_cast<Octet*>(MSD_array_new(n));
  if (pd_buffer == nullptr) {
    // Without an array the stream starts empty; the first item tries to grow it.
    pd_size = 0;
  }
}

_IOP_SequenceOutStream::~_IOP_SequenceOutStream() {
  MSD_array_delete(pd_buffer);
}

_Vantrel_Boolean _IOP_SequenceOutStream::write_buffer() {
  // The sum is formed in 64 bits so that leaving the ULong range shows; an increment of 64 gives
  // sizes 64, 128, 192.
  std::uint64_t grown = static_cast<std::uint64_t>(pd_size) + pd_increment;
  if (pd_increment == 0 || grown > 0xFFFFFFFFu) {
    return 0;
  }
  Octet* larger = static_cast<Octet*>(MSD_array_new(static_cast<std::size_t>(grown)));
  if (larger == nullptr) {
    return 0;
  }
  // At position 0 the old array may be null, so memcpy is not called then.
  if (pd_position > 0) {
    std::memcpy(larger, pd_buffer, pd_position);
  }
  MSD_array_delete(pd_buffer);
  pd_buffer = larger;
  pd_size = static_cast<ULong>(grown);
  return 1;
}

_Vantrel_Boolean _IOP_SequenceOutStream::marshal_to(_Vantrel_Transport_OutStream& out) const {
  if (!out.marshal(pd_position)) {
    return 0;
  }
  return out.marshal_octets(pd_buffer, pd_position);
}

Octet& _IOP_SequenceOutStream::operator[](ULong i) {
  // One octet shared by all writers and not reset between calls, so a value stored through it
  // stays.
  static Octet spare = 0;
  return i < pd_position ? pd_buffer[i] : spare;
}

// ---- sequence reader ----

_IOP_SequenceInStream::_IOP_SequenceInStream(ULong length, Octet* octets)
    : CDR::InStream(octets != nullptr ? length : 0, octets) {}

_IOP_SequenceInStream::~_IOP_SequenceInStream() {
  if (pd_release != nullptr) {
    pd_release(&pd_keeper);
  }
}

_Vantrel_Boolean _IOP_SequenceInStream::read_buffer(UShort) {
  return 0;
}

// ---- encapsulations ----

_IOP_EncapsOutStream::_IOP_EncapsOutStream(ULong n) : _IOP_SequenceOutStream(n) {
  marshal(pd_byte_order);
}

_IOP_EncapsOutStream::~_IOP_EncapsOutStream() = default;

_IOP_EncapsInStream::_IOP_EncapsInStream(ULong length, Octet* octets)
    : _IOP_SequenceInStream(length, octets) {
  read_byte_order();
}

_IOP_EncapsInStream::~_IOP_EncapsInStream() = default;

void _IOP_EncapsInStream::read_byte_order() {
  // The octet itself, not a boolean made of it: only 1 means little-endian.
  Octet order = 0;
  // Empty data leaves the byte order as it was before the call.
  if (demarshal(order)) {
    set_byte_order(_Vantrel_Boolean(order == 1));
  }
}

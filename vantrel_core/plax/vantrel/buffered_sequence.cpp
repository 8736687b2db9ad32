/*
 * Implements octet sequences over one contiguous buffer: checked element access, octet-by-octet
 * transport, class casts and the storage behind them. The abstract half reaches the octets through
 * length(), _buffer(), _buffer_nc() and set_length(), so it relies on a subclass keeping these
 * consistent. The standard half supplies them from a pointer, a capacity, a length and a release
 * flag, which decides whether the buffer is freed with MSD_array_delete. Growth goes through
 * _reserve, which replaces a borrowed buffer by an owned one when it is too small.
 */
#include "vantrel_core/plax/vantrel/buffered_sequence.h"

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/wire_bounds.h"

#include <cstring>

using Vantrel::Octet;
using Vantrel::ULong;
typedef _Vantrel_BufferedSequence<Octet> Buffered;
typedef _Vantrel_StdBufferedSequence<Octet> StdBuffered;

// ---- buffered sequence ----

Octet& Buffered::error_element() {
  static Octet error = 0;
  return error;
}

Octet const& Buffered::operator[](ULong index) const {
  Octet const* buffer = _buffer();
  if (buffer == nullptr || index >= length()) {
    return error_element();
  }
  return buffer[index];
}

Octet& Buffered::operator[](ULong index) {
  if (index >= length()) {
    return error_element();
  }
  Octet* buffer = _buffer_nc();
  return buffer != nullptr ? buffer[index] : error_element();
}

_Vantrel_Boolean Buffered::_marshal_contents(_Vantrel_Transport_OutStream& out) const {
  ULong count = length();
  Octet const* buffer = _buffer();
  // A null buffer counts as an empty sequence when the length is 0; with any other length there is
  // nothing to send and the call fails.
  if (buffer == nullptr) {
    return count == 0;
  }
  for (ULong i = 0; i < count; ++i) {
    if (!out.marshal(buffer[i])) {
      return 0;
    }
  }
  return 1;
}

_Vantrel_Boolean Buffered::_demarshal_contents(ULong count, _Vantrel_Transport_InStream& in) {
  // Every octet is one on the wire: a count that cannot arrive allocates nothing.
  if (!Vantrel_wire_count_ok(count, Vantrel::WireBounds::max_octet_sequence_length, 1, in) ||
      !set_length(count)) {
    return 0;
  }
  if (count == 0) {
    return 1;
  }
  Octet* buffer = _buffer_nc();
  if (buffer == nullptr) {
    return 0;
  }
  // A failed read returns with the length already set to `count`, so a caller that gets 0 must not
  // use the contents.
  for (ULong i = 0; i < count; ++i) {
    if (!in.demarshal(buffer[i])) {
      return 0;
    }
  }
  return 1;
}

_Vantrel_AnyConstRef Buffered::_index(ULong index) const {
  return _Vantrel_AnyConstRef((*this)[index]);
}

_Vantrel_AnyRef Buffered::_index_nc(ULong index) {
  if (index >= length()) {
    return _Vantrel_AnyRef();
  }
  Octet* buffer = _buffer_nc();
  return buffer != nullptr ? _Vantrel_AnyRef(buffer[index]) : _Vantrel_AnyRef();
}

_Vantrel_Boolean Buffered::_index(ULong index, _Vantrel_AnyConstRef value,
                                  Vantrel::Ownership ownership) {
  _Vantrel_Boolean converted = _index_nc(index)._convert_from(value);
  // An adopted value is destroyed whether or not the conversion worked, so the caller must not
  // touch it again.
  if (ownership == Vantrel::adopt) {
    value.destroy();
  }
  return converted;
}

void const* Buffered::_class_id() {
  static char id;
  return &id;
}

void const* Buffered::_base_cast(void const* class_id) const {
  if (class_id == _class_id()) {
    // The cast must come before the conversion to void: _down_cast turns the pointer straight back
    // into a Buffered, so it has to be the address of that base.
    return static_cast<Buffered const*>(this);
  }
  return _Vantrel_AddressableSequence::_base_cast(class_id);
}

Buffered* Buffered::_down_cast(_Vantrel_AnyRef any) {
  return static_cast<Buffered*>(const_cast<void*>(any._base_cast(_class_id())));
}

Buffered const* Buffered::_down_cast_const(_Vantrel_AnyConstRef any) {
  return static_cast<Buffered const*>(any._base_cast(_class_id()));
}

// ---- standard buffered sequence ----

StdBuffered::_Vantrel_StdBufferedSequence()
    : pd_buffer(nullptr), pd_maximum(0), pd_length(0), pd_release(0) {}

StdBuffered::_Vantrel_StdBufferedSequence(Octet const* buffer, ULong length,
                                          Vantrel::Ownership ownership, ULong maximum)
    : _Vantrel_StdBufferedSequence() {
  _from_buffer(buffer, length, ownership, maximum);
}

StdBuffered::_Vantrel_StdBufferedSequence(Buffered const& other) : _Vantrel_StdBufferedSequence() {
  _from_buffer(other._buffer(), other.length(), Vantrel::copy, 0);
}

StdBuffered::_Vantrel_StdBufferedSequence(StdBuffered const& other)
    : _Vantrel_TxType(other), _Vantrel_SequenceBase(other), Buffered(other), pd_buffer(nullptr),
      pd_maximum(0), pd_length(0), pd_release(0) {
  // The fields must be empty by now, as _reserve reads the capacity and the release flag. If
  // memory runs out the length stays 0, which _clone notices by comparing lengths.
  _from_buffer(other._buffer(), other.length(), Vantrel::copy, 0);
}

StdBuffered::~_Vantrel_StdBufferedSequence() {
  if (pd_release) {
    MSD_array_delete(pd_buffer);
  }
}

_Vantrel_Representation const& StdBuffered::_rep() {
  static _Vantrel_Representation const rep =
      Vantrel::core_mapping().create_rep(_Vantrel_TypeRef(), 42, &_create);
  return rep;
}

_Vantrel_Representation const& StdBuffered::_get_representation() const {
  return _rep();
}

void const* StdBuffered::_safe_cast(_Vantrel_Representation const& rep) const {
  if (rep == _rep()) {
    return static_cast<StdBuffered const*>(this);
  }
  return nullptr;
}

_Vantrel_AnyRef StdBuffered::_create(_Vantrel_Representation const&) {
  StdBuffered* sequence = new StdBuffered;
  return sequence != nullptr ? _Vantrel_AnyRef(*sequence) : _Vantrel_AnyRef();
}

_Vantrel_AnyRef StdBuffered::_clone() const {
  StdBuffered* copy = new StdBuffered(*this);
  if (copy == nullptr) {
    return _Vantrel_AnyRef();
  }
  if (copy->length() != length()) {
    // The octets could not be copied.
    copy->_release();
    return _Vantrel_AnyRef();
  }
  return _Vantrel_AnyRef(*copy);
}

_Vantrel_Boolean StdBuffered::_reserve(ULong size, _Vantrel_Boolean keep) {
  if (pd_maximum >= size) {
    return 1;
  }
  Octet* fresh = static_cast<Octet*>(MSD_array_new(size));
  if (fresh == nullptr) {
    return 0;
  }
  // The octets in use fit, since the length stays within the old capacity and that is below
  // `size`.
  if (keep && pd_length > 0) {
    std::memcpy(fresh, pd_buffer, pd_length);
  }
  if (pd_release) {
    MSD_array_delete(pd_buffer);
  }
  pd_buffer = fresh;
  pd_maximum = size;
  // The new buffer is owned even if the old one was borrowed. Its capacity is exactly `size`: 4
  // asked to hold 10 becomes 10, with no spare room.
  pd_release = 1;
  return 1;
}

// Shrinking keeps the buffer: with a capacity of 8, a length of 3 changes pd_length alone. Octets
// gained by growing are not initialised.
_Vantrel_Boolean StdBuffered::set_length(ULong length) {
  if (!_reserve(length, 1)) {
    return 0;
  }
  pd_length = length;
  return 1;
}

_Vantrel_Boolean StdBuffered::_from_buffer(Octet const* buffer, ULong length,
                                           Vantrel::Ownership ownership, ULong maximum) {
  ULong capacity = maximum != 0 ? maximum : length;
  if (maximum != 0 && maximum < length) {
    return 0;
  }
  if (ownership == Vantrel::copy) {
    if (buffer == nullptr && length > 0) {
      return 0;
    }
    if (!_reserve(length, 0)) {
      return 0;
    }
    if (length > 0) {
      // The octets may be this sequence's own.
      std::memmove(pd_buffer, buffer, length);
    }
    pd_length = length;
    return 1;
  }
  // Taking this very buffer again must not free it.
  if (pd_release && pd_buffer != buffer) {
    MSD_array_delete(pd_buffer);
  }
  pd_buffer = const_cast<Octet*>(buffer);
  pd_length = length;
  pd_maximum = capacity;
  // An adopted buffer is later freed with MSD_array_delete, so it must come from MSD_array_new; a
  // borrowed one must outlive its use here.
  pd_release = ownership == Vantrel::adopt;
  return 1;
}

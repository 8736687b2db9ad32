/*
 * Writes and reads values in CDR form through one buffer at a time, which a subclass hands on or
 * refills. The position counts within the current buffer and the offset across the whole stream;
 * alignment and back-pointers go by the offset, so every octet consumed must advance both. An item
 * that is aligned and fits is copied at once; otherwise the stream pads, gets room or data, and
 * then copies. Each direction keeps a trail of kind offsets, with which a back-pointer's count
 * becomes a distance on writing and a count again on reading.
 */
#include "vantrel_core/plax/iop/cdr_stream.h"

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/vantrel/txtype.h"

#include <cstdint>

using Vantrel::Long;
using Vantrel::Octet;
using Vantrel::ULong;
using Vantrel::UShort;

// ---- kind trail ----

bool CDR_TypeKind_Trail::add(Long offset) {
  ULong before = pd_offsets.length();
  // A successful append yields the index of the new entry, which is the old length; another result
  // means nothing was added.
  return pd_offsets.append(offset) == before;
}

Long CDR_TypeKind_Trail::byte_offset(ULong back) const {
  VANTREL_ASSERT(back >= 1 && back <= length());
  return pd_offsets[length() - back];
}

Long CDR_TypeKind_Trail::lookup(Long offset) const {
  // Entries only grow, so a binary search finds the one match; a hostile stream full of
  // back-pointers then costs no more than a logarithm each.
  ULong const wanted = static_cast<ULong>(offset);
  ULong low = 0;
  ULong high = length();
  while (low < high) {
    ULong middle = low + (high - low) / 2;
    // Compared unsigned, because an offset of 2^31 or more is stored as a negative Long and would
    // break the ascending order that the search relies on.
    ULong entry = static_cast<ULong>(pd_offsets[middle]);
    if (entry == wanted) {
      // With entries 0, 8 and 20, looking up 8 finds index 1 and returns 3 - 1 = 2, the count for
      // which byte_offset gives 8 again.
      return static_cast<Long>(length() - middle);
    }
    if (entry < wanted) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return -1;
}

namespace CDR {

// ---- writer ----

OutStream::OutStream(ULong size, Octet* buffer)
    : pd_buffer(buffer), pd_size(size), pd_byte_order(host_byte_order) {
  ULong mod4 = size % 4;
  VANTREL_ASSERT(mod4 == 0);
}

OutStream::~OutStream() = default;

_Vantrel_Boolean OutStream::make_room(ULong need) {
  while (pd_size - pd_position < need) {
    ULong before = pd_size - pd_position;
    if (!write_buffer()) {
      return 0;
    }
    // A subclass that made no room would otherwise have the item written past its buffer.
    if (pd_position > pd_size || pd_size - pd_position <= before) {
      return 0;
    }
  }
  return 1;
}

_Vantrel_Boolean OutStream::align(UShort n) {
  ULong remainder = pd_offset % n;
  if (remainder == 0) {
    return 1;
  }
  ULong pad = n - remainder;
  ULong room = pd_size - pd_position;
  // Padding may straddle a hand-over. At offset 5 with n = 8 the pad is 3; if one octet of room is
  // left, one zero fills it and make_room is asked for the other two.
  if (pad > room) {
    std::memset(pd_buffer + pd_position, 0, room);
    pd_position += room;
    pd_offset += room;
    pad -= room;
    if (!make_room(pad)) {
      return 0;
    }
  }
  // Padding carries no stale octets onto the wire.
  std::memset(pd_buffer + pd_position, 0, pad);
  pd_position += pad;
  pd_offset += pad;
  return 1;
}

_Vantrel_Boolean OutStream::put_slow(void const* item, ULong n) {
  // Room is checked after aligning, since the padding may have used up what was left of the
  // buffer.
  if (!align(static_cast<UShort>(n)) || !make_room(n)) {
    return 0;
  }
  std::memcpy(pd_buffer + pd_position, item, n);
  pd_position += n;
  pd_offset += n;
  return 1;
}

_Vantrel_Boolean OutStream::put_octet(Octet value) {
  if (pd_position == pd_size && !make_room(1)) {
    return 0;
  }
  pd_buffer[pd_position++] = value;
  ++pd_offset;
  return 1;
}

_Vantrel_Boolean OutStream::marshal(_Vantrel_Boolean value) {
  return put_octet(value ? 1 : 0);
}

_Vantrel_Boolean OutStream::marshal(Octet value) {
  return put_octet(value);
}

_Vantrel_Boolean OutStream::marshal(char value) {
  return put_octet(static_cast<Octet>(value));
}

_Vantrel_Boolean OutStream::marshal(Vantrel::Short value) {
  return put(&value, 2);
}

_Vantrel_Boolean OutStream::marshal(Vantrel::UShort value) {
  return put(&value, 2);
}

_Vantrel_Boolean OutStream::marshal(Long value) {
  return put(&value, 4);
}

_Vantrel_Boolean OutStream::marshal(ULong value) {
  return put(&value, 4);
}

_Vantrel_Boolean OutStream::marshal(float value) {
  return put(&value, 4);
}

_Vantrel_Boolean OutStream::marshal(double value) {
  if (!align(8)) {
    return 0;
  }
  // Two halves in memory order, each with its own room, so a double may straddle a hand-over.
  Octet octets[8];
  std::memcpy(octets, &value, 8);
  // The offset is a multiple of 8 here, so both halves are already aligned to 4 and no padding can
  // come between them.
  return put(octets, 4) && put(octets + 4, 4);
}

_Vantrel_Boolean OutStream::marshal(_Vantrel_TypeRef::_ENUM_TCKind kind) {
  if (!align(4) || !make_room(4)) {
    return 0;
  }
  ULong value = kind;
  std::memcpy(pd_buffer + pd_position, &value, 4);
  // Recorded before the offset moves, so the trail holds where the kind begins. If the entry is
  // refused, neither position nor offset has advanced, and the kind does not count as written.
  if (!pd_trail.add(static_cast<Long>(pd_offset))) {
    return 0;
  }
  pd_position += 4;
  pd_offset += 4;
  return 1;
}

_Vantrel_Boolean OutStream::marshal_backptr(ULong back) {
  // The Long overload is used on purpose: the one for kinds would add the marker to the trail and
  // shift every later count by one.
  if (!marshal(static_cast<Long>(-1))) {
    return 0;
  }
  if (back == 0 || back > pd_trail.length()) {
    return 0;
  }
  std::int64_t target = pd_trail.byte_offset(back);
  if (!align(4)) {
    return 0;
  }
  // Counted from the end of the offset field.
  std::int64_t field = pd_offset;
  // For a kind at offset 8 and a marker at 20, the field is at 24 and the distance is 8 - 28 =
  // -20.
  Long distance = static_cast<Long>(target - (field + 4));
  return put(&distance, 4);
}

_Vantrel_Boolean OutStream::marshal_string(char const* chars, ULong count) {
  return marshal_octets(reinterpret_cast<Octet const*>(chars), count);
}

_Vantrel_Boolean OutStream::marshal_octets(Octet const* octets, ULong count) {
  // Any room at all is enough to go on, so a run may be larger than the buffer. The buffer is
  // handed over only while octets remain: a run that fills it exactly leaves it full for the next
  // item, and a count of 0 touches nothing.
  while (count > 0) {
    ULong room = pd_size - pd_position;
    ULong part = count < room ? count : room;
    if (part > 0) {
      std::memcpy(pd_buffer + pd_position, octets, part);
      pd_position += part;
      pd_offset += part;
      octets += part;
      count -= part;
      if (count == 0) {
        break;
      }
    }
    if (!write_buffer() || pd_position >= pd_size) {
      return 0;
    }
  }
  return 1;
}

_Vantrel_Boolean OutStream::marshal(_Vantrel_TxType const& value) {
  return value._marshal(*this);
}

// ---- reader ----

InStream::InStream(ULong length, Octet* buffer)
    : pd_buffer(buffer), pd_length(length), pd_swap(0) {}

InStream::~InStream() = default;

void InStream::set_byte_order(_Vantrel_Boolean order) {
  // The order is reduced to 0 or 1 first, so that any nonzero value means little-endian.
  pd_swap = (order ? 1u : 0u) != host_byte_order;
}

_Vantrel_Boolean InStream::fill(ULong need) {
  while (pd_length - pd_position < need) {
    ULong before = pd_length - pd_position;
    // The narrowing loses nothing: a pad is smaller than its UShort alignment, and an item asks
    // for 4 octets at most.
    if (!read_buffer(static_cast<UShort>(need))) {
      return 0;
    }
    // A refill that brought nothing would otherwise have the item read past the data.
    if (pd_position > pd_length || pd_length - pd_position <= before) {
      return 0;
    }
  }
  return 1;
}

_Vantrel_Boolean InStream::align(UShort n) {
  ULong remainder = pd_offset % n;
  if (remainder == 0) {
    return 1;
  }
  ULong pad = n - remainder;
  if (!fill(pad)) {
    return 0;
  }
  // The padding is skipped without a look at its value, so nonzero padding is accepted.
  pd_position += pad;
  pd_offset += pad;
  return 1;
}

_Vantrel_Boolean InStream::get_slow(void* item, ULong n) {
  if (!align(static_cast<UShort>(n)) || !fill(n)) {
    return 0;
  }
  take(item, n);
  return 1;
}

_Vantrel_Boolean InStream::get_octet(Octet& value) {
  if (pd_position == pd_length && !fill(1)) {
    return 0;
  }
  value = pd_buffer[pd_position++];
  ++pd_offset;
  return 1;
}

_Vantrel_Boolean InStream::demarshal(_Vantrel_Boolean& value) {
  Octet octet = 0;
  if (!get_octet(octet)) {
    return 0;
  }
  value = octet;
  return 1;
}

_Vantrel_Boolean InStream::demarshal(Octet& value) {
  return get_octet(value);
}

_Vantrel_Boolean InStream::demarshal(char& value) {
  Octet octet = 0;
  if (!get_octet(octet)) {
    return 0;
  }
  value = static_cast<char>(octet);
  return 1;
}

_Vantrel_Boolean InStream::demarshal(Vantrel::Short& value) {
  return get(&value, 2);
}

_Vantrel_Boolean InStream::demarshal(Vantrel::UShort& value) {
  return get(&value, 2);
}

_Vantrel_Boolean InStream::demarshal(Long& value) {
  return get(&value, 4);
}

_Vantrel_Boolean InStream::demarshal(ULong& value) {
  return get(&value, 4);
}

_Vantrel_Boolean InStream::demarshal(float& value) {
  return get(&value, 4);
}

_Vantrel_Boolean InStream::demarshal(double& value) {
  if (!align(8)) {
    return 0;
  }
  // Each half is reversed as it is read; swapping the halves as well reverses all eight.
  Octet octets[8];
  // When swapping, octets b0 to b7 arrive as two halves: b3 b2 b1 b0 goes to the upper four places
  // and b7 b6 b5 b4 to the lower four, which together read b7 down to b0.
  Octet* first = pd_swap ? octets + 4 : octets;
  Octet* second = pd_swap ? octets : octets + 4;
  if (!get(first, 4) || !get(second, 4)) {
    return 0;
  }
  std::memcpy(&value, octets, 8);
  return 1;
}

_Vantrel_Boolean InStream::demarshal_kind(_Vantrel_Boolean& indirect,
                                          _Vantrel_TypeRef::_ENUM_TCKind& kind, ULong& back) {
  ULong value = 0;
  if (!align(4) || !get(&value, 4)) {
    return 0;
  }
  kind = static_cast<_Vantrel_TypeRef::_ENUM_TCKind>(value);
  // The marker is all ones, so it is recognised whichever byte order the sender uses.
  if (value != backptr_marker) {
    // The offset has already passed the kind, so 4 is taken off to record its start, as the
    // writer's trail does.
    if (!pd_trail.add(static_cast<Long>(pd_offset - 4))) {
      return 0;
    }
    indirect = 0;
    return 1;
  }
  indirect = 1;
  Long distance = 0;
  if (!get(&distance, 4)) {
    return 0;
  }
  std::int64_t field = static_cast<std::int64_t>(pd_offset) - 4;
  // Computed in 64 bits so that no received distance can wrap round to a recorded offset. With the
  // field at 24, a distance of -20 gives 8.
  std::int64_t target = distance + field + 4;
  Long found = -1;
  if (target >= 0 && target <= 0xFFFFFFFFll) {
    found = pd_trail.lookup(static_cast<Long>(static_cast<ULong>(target)));
  }
  if (found < 0) {
    // The offset stays at the distance field; the four octets were read from this buffer.
    pd_position -= 4;
    pd_offset -= 4;
    return 0;
  }
  back = static_cast<ULong>(found);
  return 1;
}

_Vantrel_Boolean InStream::demarshal_string(char* buffer, ULong count) {
  return demarshal_octets(reinterpret_cast<Octet*>(buffer), count);
}

_Vantrel_Boolean InStream::demarshal_octets(Octet* octets, ULong count) {
  while (count > 0) {
    ULong available = pd_length - pd_position;
    ULong part = count < available ? count : available;
    if (part > 0) {
      std::memcpy(octets, pd_buffer + pd_position, part);
      pd_position += part;
      pd_offset += part;
      octets += part;
      count -= part;
      if (count == 0) {
        break;
      }
    }
    // A refill request is a UShort, so a longer run is asked for in parts: for 100000 octets with
    // none buffered the first request is 65535, and if just that arrives the next is 34465.
    UShort request = count < max_read_request ? static_cast<UShort>(count) : max_read_request;
    // A refill that leaves nothing unread ends the run with failure; otherwise the loop could go
    // on without progress.
    if (!read_buffer(request) || pd_position >= pd_length) {
      return 0;
    }
  }
  return 1;
}

_Vantrel_Boolean InStream::demarshal(_Vantrel_TxType& value) {
  return value._demarshal(*this);
}

} // namespace CDR

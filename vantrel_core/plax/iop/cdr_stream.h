#pragma once

#include "oslayer/msd_alloc.h"
#include "vantrel_core/include/ms/seq.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/typeref.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <cstring>

// Stream offsets at which type-code kinds were written or read as real kinds (never those of a
// back-pointer's -1), in stream order, so strictly increasing.
class CDR_TypeKind_Trail {
public:
  // False when no room could be made for the entry.
  bool add(Vantrel::Long offset);
  Vantrel::ULong length() const { return pd_offsets.length(); }
  // The entry `back` places from the newest (1 is the newest); back must be 1..length().
  Vantrel::Long byte_offset(Vantrel::ULong back) const;
  // length() - i for the entry i that equals offset, or -1 when none does.
  Vantrel::Long lookup(Vantrel::Long offset) const;

private:
  MS_Seq<Vantrel::Long> pd_offsets;
};

namespace CDR {

// 1 for little-endian, 0 for big-endian. A constant: streams made by other files' static
// initialisers must already see it.
inline constexpr Vantrel::ULong host_byte_order =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 1u : 0u;

// The value written where a type-code kind would be when a back-pointer follows.
inline constexpr Vantrel::ULong backptr_marker = 0xFFFFFFFFu;
// The largest refill a raw run asks for at once.
inline constexpr Vantrel::UShort max_read_request = 0xFFFFu;

// CDR writer over one buffer at a time. Items are written in host order, aligned on the running
// offset (which counts across buffer hand-overs), with zero padding. When an item does not fit,
// write_buffer() is called; it hands on the first position octets and leaves room (it may
// replace buffer and size, or enlarge the buffer keeping its contents) without touching the
// offset. The stream asks again while the room grows and fails when it does not.
class OutStream : public _Vantrel_Transport_OutStream {
public:
  // size must be a multiple of 4. The buffer is never freed here.
  OutStream(Vantrel::ULong size, Vantrel::Octet* buffer);
  ~OutStream() override;

  _Vantrel_Boolean marshal(_Vantrel_Boolean value) override;
  _Vantrel_Boolean marshal(Vantrel::Octet value) override;
  _Vantrel_Boolean marshal(char value) override;
  _Vantrel_Boolean marshal(Vantrel::Short value) override;
  _Vantrel_Boolean marshal(Vantrel::UShort value) override;
  _Vantrel_Boolean marshal(Vantrel::Long value) override;
  _Vantrel_Boolean marshal(Vantrel::ULong value) override;
  _Vantrel_Boolean marshal(float value) override;
  _Vantrel_Boolean marshal(double value) override;
  // Aligned to 4, recorded in the kind trail.
  _Vantrel_Boolean marshal(_Vantrel_TypeRef::_ENUM_TCKind kind) override;
  // Long -1, then the distance from the end of the offset field to the kind recorded `back`
  // places from the newest (1 is the newest). 0 when back is out of range.
  _Vantrel_Boolean marshal_backptr(Vantrel::ULong back) override;
  // Exactly count octets: no count, no terminator, no alignment.
  _Vantrel_Boolean marshal_string(char const* chars, Vantrel::ULong count) override;
  _Vantrel_Boolean marshal_octets(Vantrel::Octet const* octets, Vantrel::ULong count) override;
  // The value writes itself through this stream.
  _Vantrel_Boolean marshal(_Vantrel_TxType const& value) override;

  // Skips to the next multiple of n (2, 4 or 8) of the offset, writing zeros.
  _Vantrel_Boolean align(Vantrel::UShort n);
  Vantrel::ULong offset() const { return pd_offset; }

protected:
  virtual _Vantrel_Boolean write_buffer() = 0;

  Vantrel::Octet* pd_buffer;
  Vantrel::ULong pd_size;
  Vantrel::ULong pd_position = 0;
  Vantrel::ULong pd_offset = 0;
  _Vantrel_Boolean pd_byte_order;
  CDR_TypeKind_Trail pd_trail;

private:
  // Makes room for `need` octets at the position; 0 when write_buffer fails or stops making room.
  _Vantrel_Boolean make_room(Vantrel::ULong need);
  _Vantrel_Boolean put_slow(void const* item, Vantrel::ULong n);
  // An item of n (2 or 4) octets in host order, aligned to n.
  _Vantrel_Boolean put(void const* item, Vantrel::ULong n) {
    if ((pd_offset & (n - 1)) == 0 && pd_size - pd_position >= n) {
      std::memcpy(pd_buffer + pd_position, item, n);
      pd_position += n;
      pd_offset += n;
      return 1;
    }
    return put_slow(item, n);
  }
  _Vantrel_Boolean put_octet(Vantrel::Octet value);
};

// CDR reader over one buffer at a time. Items are aligned on the running offset and reversed
// when the sender's order differs from the host's. When fewer octets remain than an item needs,
// read_buffer(n) is called: it keeps the unread octets in front of the new data, sets the
// position to the first of them and makes at least n available, without touching the offset.
// For a raw run it may make fewer available; the run goes on with what it gets.
class InStream : public _Vantrel_Transport_InStream {
public:
  // Any length. The buffer is never freed here.
  InStream(Vantrel::ULong length, Vantrel::Octet* buffer);
  ~InStream() override;

  // The octet's value, as a boolean.
  _Vantrel_Boolean demarshal(_Vantrel_Boolean& value) override;
  _Vantrel_Boolean demarshal(Vantrel::Octet& value) override;
  _Vantrel_Boolean demarshal(char& value) override;
  _Vantrel_Boolean demarshal(Vantrel::Short& value) override;
  _Vantrel_Boolean demarshal(Vantrel::UShort& value) override;
  _Vantrel_Boolean demarshal(Vantrel::Long& value) override;
  _Vantrel_Boolean demarshal(Vantrel::ULong& value) override;
  _Vantrel_Boolean demarshal(float& value) override;
  _Vantrel_Boolean demarshal(double& value) override;
  // A real kind (indirect 0, recorded in the trail), or a back-pointer: indirect 1, kind
  // 0xFFFFFFFF and back counting recorded kinds from the newest (1 is the newest). 0 when the
  // back-pointer designates no recorded kind.
  _Vantrel_Boolean demarshal_kind(_Vantrel_Boolean& indirect, _Vantrel_TypeRef::_ENUM_TCKind& kind,
                                  Vantrel::ULong& back) override;
  // Exactly count octets; no terminator is added.
  _Vantrel_Boolean demarshal_string(char* buffer, Vantrel::ULong count) override;
  _Vantrel_Boolean demarshal_octets(Vantrel::Octet* buffer, Vantrel::ULong count) override;
  // The value reads itself through this stream.
  _Vantrel_Boolean demarshal(_Vantrel_TxType& value) override;

  // Swaps exactly when order differs from the host's.
  void set_byte_order(_Vantrel_Boolean order);
  _Vantrel_Boolean align(Vantrel::UShort n);
  Vantrel::ULong offset() const { return pd_offset; }

protected:
  virtual _Vantrel_Boolean read_buffer(Vantrel::UShort n) = 0;

  Vantrel::Octet* pd_buffer;
  Vantrel::ULong pd_length;
  Vantrel::ULong pd_position = 0;
  Vantrel::ULong pd_offset = 0;
  CDR_TypeKind_Trail pd_trail;
  _Vantrel_Boolean pd_swap;

private:
  // Makes at least `need` octets available at the position.
  _Vantrel_Boolean fill(Vantrel::ULong need);
  _Vantrel_Boolean get_slow(void* item, Vantrel::ULong n);
  // An item of n (2 or 4) octets, aligned to n, in host order.
  _Vantrel_Boolean get(void* item, Vantrel::ULong n) {
    if ((pd_offset & (n - 1)) == 0 && pd_length - pd_position >= n) {
      take(item, n);
      return 1;
    }
    return get_slow(item, n);
  }
  // n octets at the position, reversed when swapping; the caller made them available.
  void take(void* item, Vantrel::ULong n) {
    Vantrel::Octet const* from = pd_buffer + pd_position;
    if (pd_swap) {
      Vantrel::Octet* to = static_cast<Vantrel::Octet*>(item);
      for (Vantrel::ULong i = 0; i < n; ++i) {
        to[i] = from[n - 1 - i];
      }
    } else {
      std::memcpy(item, from, n);
    }
    pd_position += n;
    pd_offset += n;
  }
  _Vantrel_Boolean get_octet(Vantrel::Octet& value);
};

} // namespace CDR

#pragma once

#include "vantrel_core/plax/iop/cdr_stream.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

class _IOP_OctetSeq;

// CDR into an array that the stream owns and enlarges by its initial size whenever an item does
// not fit; the octets written are handed out as an octet sequence or written into another stream.
class _IOP_SequenceOutStream : public CDR::OutStream {
public:
  // n must be a multiple of 4.
  explicit _IOP_SequenceOutStream(Vantrel::ULong n);
  ~_IOP_SequenceOutStream() override;

  // A copy of the octets written so far; later writes do not change it. A template only so that
  // this header needs no octet sequence: OctetSeq is made as OctetSeq(count, octets, copy 1).
  template <typename OctetSeq = _IOP_OctetSeq> OctetSeq octet_sequence() const {
    return OctetSeq(pd_position, pd_buffer, _Vantrel_Boolean(1));
  }
  // The unsigned long count of the octets written, then the octets.
  _Vantrel_Boolean marshal_to(_Vantrel_Transport_OutStream& out) const;
  // Sets the running offset, as where a message body starts after its header; the position in
  // the array stays.
  void set_offset(Vantrel::ULong n) { pd_offset = n; }
  // The octet at i when i is below the position; otherwise one spare octet, never the array's.
  Vantrel::Octet& operator[](Vantrel::ULong i);

protected:
  _Vantrel_Boolean write_buffer() override;

private:
  Vantrel::ULong pd_increment;
};

// CDR from octets that the stream does not own. Reading past their end fails.
class _IOP_SequenceInStream : public CDR::InStream {
public:
  // The octets must outlive the reader.
  _IOP_SequenceInStream(Vantrel::ULong length, Vantrel::Octet* octets);
  // Over the octets of an octet sequence (its length() and as_octets()). The reader keeps its
  // own handle on the sequence, so that a temporary one lives as long as the reader.
  template <typename OctetSeq, typename = decltype(std::declval<OctetSeq const&>().as_octets()),
            typename = std::enable_if_t<!std::is_convertible_v<OctetSeq const&, Vantrel::ULong>>>
  explicit _IOP_SequenceInStream(OctetSeq const& seq) : CDR::InStream(0, nullptr) {
    static_assert(sizeof(OctetSeq) <= sizeof(pd_keeper) &&
                      alignof(OctetSeq) <= alignof(std::max_align_t),
                  "an octet sequence handle is one pointer");
    OctetSeq* kept = new (static_cast<void*>(&pd_keeper)) OctetSeq(seq);
    pd_release = [](void* handle) { static_cast<OctetSeq*>(handle)->~OctetSeq(); };
    pd_buffer =
        const_cast<Vantrel::Octet*>(reinterpret_cast<Vantrel::Octet const*>(kept->as_octets()));
    pd_length = pd_buffer != nullptr ? static_cast<Vantrel::ULong>(kept->length()) : 0;
  }
  ~_IOP_SequenceInStream() override;

  // True when every octet has been read.
  bool empty() const { return pd_position == pd_length; }
  void byte_order(_Vantrel_Boolean order) { set_byte_order(order); }
  // The octets left: the bound for counts read from this stream.
  Vantrel::ULong remaining() const override { return pd_length - pd_position; }

protected:
  // Nothing more arrives: always 0.
  _Vantrel_Boolean read_buffer(Vantrel::UShort n) override;

private:
  alignas(std::max_align_t) unsigned char pd_keeper[2 * sizeof(void*)];
  void (*pd_release)(void*) = nullptr;
};

// An encapsulation: the writer's byte order as the first octet, then items aligned on offsets
// counted from that octet.
class _IOP_EncapsOutStream : public _IOP_SequenceOutStream {
public:
  explicit _IOP_EncapsOutStream(Vantrel::ULong n);
  ~_IOP_EncapsOutStream() override;
};

// Reads an encapsulation: the first octet sets the byte order (any value other than 1 means
// big-endian), then the items follow.
class _IOP_EncapsInStream : public _IOP_SequenceInStream {
public:
  _IOP_EncapsInStream(Vantrel::ULong length, Vantrel::Octet* octets);
  template <typename OctetSeq, typename = decltype(std::declval<OctetSeq const&>().as_octets()),
            typename = std::enable_if_t<!std::is_convertible_v<OctetSeq const&, Vantrel::ULong>>>
  explicit _IOP_EncapsInStream(OctetSeq const& seq) : _IOP_SequenceInStream(seq) {
    read_byte_order();
  }
  ~_IOP_EncapsInStream() override;

private:
  void read_byte_order();
};

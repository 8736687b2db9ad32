#pragma once

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/typeref.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

template <typename T> class _ZEL_Sequence;

// sequence<octet>: one contiguous buffer, so that scan data crosses the mapping in one block
// call each way and is read in place through as_octets(). The buffer is owned (freed by the
// sequence) or borrowed. Invariants: the length never exceeds the capacity, the octets that the
// buffer holds; a sequence of nonzero length always has a buffer.
template <> class _ZEL_Sequence<Vantrel::Octet> : public virtual _Vantrel_AddressableSequence {
public:
  _ZEL_Sequence();
  // An empty sequence, then from_buffer with the same arguments.
  _ZEL_Sequence(Vantrel::Octet* buffer, Vantrel::ULong length, Vantrel::Ownership ownership);
  // An owning source is copied into an owned buffer; a borrowing one is shared, still borrowed.
  // When memory is short the copy is empty.
  _ZEL_Sequence(_ZEL_Sequence const& other);
  // As the copy constructor; the new buffer is made before the old one is freed, and when memory
  // is short the target stays as it was.
  _ZEL_Sequence& operator=(_ZEL_Sequence const& other);

  ~_ZEL_Sequence() override;
  _Vantrel_Representation const& _get_representation() const override;
  void const* _safe_cast(_Vantrel_Representation const& rep) const override;
  // Null when memory is short.
  _Vantrel_AnyRef _clone() const override;
  Vantrel::ULong length() const override { return pd_length; }
  // One octet block; nothing for an empty sequence.
  _Vantrel_Boolean _marshal_contents(_Vantrel_Transport_OutStream& out) const override;
  // One octet block into the owned buffer when it is large enough, else into a new owned one
  // that replaces it. When no buffer can be made the sequence is left empty.
  _Vantrel_Boolean _demarshal_contents(Vantrel::ULong length,
                                       _Vantrel_Transport_InStream& in) override;
  // Octet i, or a null reference at or past the length.
  _Vantrel_AnyConstRef _index(Vantrel::ULong index) const override;
  // Not offered for octets: a programming error.
  _Vantrel_Boolean _index(Vantrel::ULong index, _Vantrel_AnyConstRef value,
                          Vantrel::Ownership ownership) override;
  // Growing past the capacity moves the octets to a new owned buffer and zeroes the rest; 0, and
  // nothing changed, when memory is short.
  _Vantrel_Boolean set_length(Vantrel::ULong length) override;
  _Vantrel_AnyRef _index_nc(Vantrel::ULong index) override;
  _Vantrel_TypeRef const& _get_typecode() const { return _tc(); }

  // Only on a sequence without a buffer. 1 adopts the buffer, 2 borrows it, 0 and any other
  // value copy it; 0 when the copy cannot be made, which leaves the sequence empty.
  _Vantrel_Boolean from_buffer(Vantrel::Octet* buffer, Vantrel::ULong length,
                               Vantrel::Ownership ownership);
  // Hands an owned buffer to the caller, who frees it with MSD_array_delete; the sequence keeps
  // using it as borrowed. Null when the sequence owns none.
  Vantrel::Octet* get_buffer();
  // The octets in place; null when there is no buffer.
  Vantrel::Octet const* as_octets() const { return pd_rep; }
  void length(Vantrel::ULong length) { set_length(length); }
  Vantrel::Octet& operator[](Vantrel::ULong index);
  Vantrel::Octet const& operator[](Vantrel::ULong index) const;
  // Octets the buffer holds.
  Vantrel::ULong capacity() const { return pd_capacity; }
  bool owns_buffer() const { return pd_owns; }

  static _Vantrel_TypeRef const& _tc();
  static _Vantrel_Representation const& _rep();
  static _Vantrel_AnyRef _create(_Vantrel_Representation const& rep);
  static _Vantrel_AnyRef _create();
  static _ZEL_Sequence* _down_cast(_Vantrel_AnyRef any);
  static _ZEL_Sequence const* _down_cast_const(_Vantrel_AnyConstRef any);

private:
  // Frees an owned buffer and takes `buffer` in its place.
  void replace_buffer(Vantrel::Octet* buffer, Vantrel::ULong capacity, bool owns);

  Vantrel::Octet* pd_rep;
  Vantrel::ULong pd_length;
  _Vantrel_Boolean pd_owns;
  Vantrel::ULong pd_capacity;
};

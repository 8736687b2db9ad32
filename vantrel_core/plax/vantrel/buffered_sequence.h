#pragma once

#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// Sequences that keep their elements in one contiguous buffer. Only the octet form exists.
template <typename T> class _Vantrel_BufferedSequence;
template <typename T> class _Vantrel_StdBufferedSequence;

// The contiguous-buffer interface and the element access built on it. Element access out of
// range answers one error octet shared by every sequence.
template <> class _Vantrel_BufferedSequence<Vantrel::Octet> : public _Vantrel_AddressableSequence {
public:
  Vantrel::Octet const& operator[](Vantrel::ULong index) const;
  Vantrel::Octet& operator[](Vantrel::ULong index);

  // Octet elements written and read one by one.
  _Vantrel_Boolean _marshal_contents(_Vantrel_Transport_OutStream& out) const override;
  _Vantrel_Boolean _demarshal_contents(Vantrel::ULong length,
                                       _Vantrel_Transport_InStream& in) override;
  // The element, or the error octet past the end.
  _Vantrel_AnyConstRef _index(Vantrel::ULong index) const override;
  // Converts `value` into the element; with Vantrel::adopt `value` is destroyed afterwards.
  _Vantrel_Boolean _index(Vantrel::ULong index, _Vantrel_AnyConstRef value,
                          Vantrel::Ownership ownership) override;
  // The element, or a null reference past the end.
  _Vantrel_AnyRef _index_nc(Vantrel::ULong index) override;
  void const* _base_cast(void const* class_id) const override;

  virtual Vantrel::Octet const* _buffer() const = 0;
  // Adopts (1) or borrows (2) `buffer`, or copies it (0); the capacity is `maximum`, or `length`
  // when `maximum` is 0. 0, with nothing changed, when the copy cannot be made or `maximum` is
  // below `length`.
  virtual _Vantrel_Boolean _from_buffer(Vantrel::Octet const* buffer, Vantrel::ULong length,
                                        Vantrel::Ownership ownership, Vantrel::ULong maximum) = 0;
  virtual Vantrel::Octet* _buffer_nc() = 0;

  static void const* _class_id();
  static _Vantrel_BufferedSequence* _down_cast(_Vantrel_AnyRef any);
  static _Vantrel_BufferedSequence const* _down_cast_const(_Vantrel_AnyConstRef any);

protected:
  _Vantrel_BufferedSequence() = default;
  _Vantrel_BufferedSequence(_Vantrel_BufferedSequence const&) = default;
  _Vantrel_BufferedSequence& operator=(_Vantrel_BufferedSequence const&) = default;
  // The octet shared by all sequences for access out of range.
  static Vantrel::Octet& error_element();
};

// The standard implementation: its own buffer, or one it borrows.
template <>
class _Vantrel_StdBufferedSequence<Vantrel::Octet>
    : public _Vantrel_BufferedSequence<Vantrel::Octet> {
public:
  _Vantrel_StdBufferedSequence();
  _Vantrel_StdBufferedSequence(Vantrel::Octet const* buffer, Vantrel::ULong length,
                               Vantrel::Ownership ownership, Vantrel::ULong maximum);
  // Copies of the other's octets.
  explicit _Vantrel_StdBufferedSequence(_Vantrel_BufferedSequence<Vantrel::Octet> const& other);
  _Vantrel_StdBufferedSequence(_Vantrel_StdBufferedSequence const& other);
  _Vantrel_StdBufferedSequence& operator=(_Vantrel_StdBufferedSequence const&) = delete;
  ~_Vantrel_StdBufferedSequence() override;

  _Vantrel_Representation const& _get_representation() const override;
  void const* _safe_cast(_Vantrel_Representation const& rep) const override;
  // A sequence of this class with its own copy of the octets; null when memory is short.
  _Vantrel_AnyRef _clone() const override;
  Vantrel::ULong length() const override { return pd_length; }
  // The buffer grows as needed; a borrowed buffer that is large enough is used in place.
  _Vantrel_Boolean set_length(Vantrel::ULong length) override;
  Vantrel::Octet const* _buffer() const override { return pd_buffer; }
  _Vantrel_Boolean _from_buffer(Vantrel::Octet const* buffer, Vantrel::ULong length,
                                Vantrel::Ownership ownership, Vantrel::ULong maximum) override;
  Vantrel::Octet* _buffer_nc() override { return pd_buffer; }

  Vantrel::ULong maximum() const { return pd_maximum; }
  _Vantrel_Boolean release() const { return pd_release; }
  // Makes the buffer hold at least `size` octets, keeping those in use when `keep` is set.
  _Vantrel_Boolean _reserve(Vantrel::ULong size, _Vantrel_Boolean keep);

  // {null type reference, core mapping, format 42, _create}.
  static _Vantrel_Representation const& _rep();
  // A new empty sequence, owned by the returned reference; null when memory is short.
  static _Vantrel_AnyRef _create(_Vantrel_Representation const& rep);

protected:
  Vantrel::Octet* pd_buffer;
  Vantrel::ULong pd_maximum;
  Vantrel::ULong pd_length;
  _Vantrel_Boolean pd_release;
};

#pragma once

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/typeref.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _Vantrel_Mapping;
class _Vantrel_TxType;

// Both sides of the stream contract over a list of typed tokens instead of octets: what one
// value writes, another value of the same shape but of another class reads back. No byte order,
// alignment or encoding is involved; object references, type codes and broker strings pass
// whole, and every read checks that the token under the cursor is of the kind it expects. A
// stream serves one conversion: filled completely, read once from the head, then destroyed.
class _Vantrel_ConversionStream : public _Vantrel_Transport_InStream,
                                  public _Vantrel_Transport_OutStream {
public:
  MSD_ALLOCATION_OPERATORS

  struct Node {
    MSD_ALLOCATION_OPERATORS

    enum Kind : Vantrel::ULong {
      scalar = 0,
      type_reference = 1,
      object_reference = 2,
      type_code_kind = 3,
      characters = 4,
      octets = 5,
      string = 6
    };

    Node() = default;
    Node(Node const&) = delete;
    Node& operator=(Node const&) = delete;
    ~Node();

    Vantrel::ULong kind = scalar;
    _Vantrel_Boolean owns;
    // TCKind of a scalar token.
    Vantrel::ULong scalar_kind = 0;
    _Vantrel_TypeRef type;
    _Vantrel_Object object;
    _Vantrel_String text;
    // Octets of a characters or octets token.
    Vantrel::ULong length = 0;
    // A boolean is held as an unsigned long 0 or 1.
    union {
      Vantrel::ULong ulong_value;
      Vantrel::Octet octet_value;
      char char_value;
      Vantrel::Short short_value;
      Vantrel::UShort ushort_value;
      Vantrel::Long long_value;
      float float_value;
      double double_value;
      void const* buffer;
    } value = {};
    Node* next = nullptr;
  };

  // Values made while reading are made by `mapping`.
  explicit _Vantrel_ConversionStream(_Vantrel_Mapping const& mapping);
  ~_Vantrel_ConversionStream() override;

  _Vantrel_Boolean marshal(_Vantrel_Boolean value) override;
  _Vantrel_Boolean marshal(Vantrel::Octet value) override;
  _Vantrel_Boolean marshal(char value) override;
  _Vantrel_Boolean marshal(Vantrel::Short value) override;
  _Vantrel_Boolean marshal(Vantrel::UShort value) override;
  _Vantrel_Boolean marshal(Vantrel::Long value) override;
  _Vantrel_Boolean marshal(Vantrel::ULong value) override;
  _Vantrel_Boolean marshal(float value) override;
  _Vantrel_Boolean marshal(double value) override;
  _Vantrel_Boolean marshal(_Vantrel_TypeRef::_ENUM_TCKind kind) override;
  // A kind token of 0xFFFFFFFF, then the count in a scalar token that only demarshal_kind takes.
  _Vantrel_Boolean marshal_backptr(Vantrel::ULong back) override;
  _Vantrel_Boolean marshal_string(char const* chars, Vantrel::ULong count) override;
  _Vantrel_Boolean marshal_octets(Vantrel::Octet const* octets, Vantrel::ULong count) override;
  // Object references, type references and strings as one token of their own; any other value
  // writes its own tokens.
  _Vantrel_Boolean marshal(_Vantrel_TxType const& value) override;

  _Vantrel_Boolean demarshal(_Vantrel_Boolean& value) override;
  _Vantrel_Boolean demarshal(Vantrel::Octet& value) override;
  _Vantrel_Boolean demarshal(char& value) override;
  _Vantrel_Boolean demarshal(Vantrel::Short& value) override;
  _Vantrel_Boolean demarshal(Vantrel::UShort& value) override;
  _Vantrel_Boolean demarshal(Vantrel::Long& value) override;
  // Also takes a string token: answers its count as the wire counts it (NUL included) and
  // leaves the token in place as the characters that demarshal_string then reads.
  _Vantrel_Boolean demarshal(Vantrel::ULong& value) override;
  _Vantrel_Boolean demarshal(float& value) override;
  _Vantrel_Boolean demarshal(double& value) override;
  _Vantrel_Boolean demarshal_kind(_Vantrel_Boolean& indirect, _Vantrel_TypeRef::_ENUM_TCKind& kind,
                                  Vantrel::ULong& number) override;
  // A characters token of exactly `count` characters; no NUL is added.
  _Vantrel_Boolean demarshal_string(char* buffer, Vantrel::ULong count) override;
  _Vantrel_Boolean demarshal_octets(Vantrel::Octet* buffer, Vantrel::ULong count) override;
  _Vantrel_Boolean demarshal(_Vantrel_TxType& value) override;

  using _Vantrel_Transport_InStream::_safe_cast;

  // Appends a new token; null when it cannot be allocated.
  Node* add_node();

private:
  Node* add_scalar(Vantrel::ULong scalar_kind);
  // The current token when it is a scalar of `scalar_kind`, else null.
  Node* current_scalar(Vantrel::ULong scalar_kind) const;
  _Vantrel_Boolean add_buffer(Node::Kind kind, void const* data, Vantrel::ULong count);
  _Vantrel_Boolean take_buffer(Node::Kind kind, void* buffer, Vantrel::ULong count);
  void advance() { pd_cursor = pd_cursor->next; }

  Node* pd_head;
  Node* pd_cursor;
  Node* pd_tail;
};

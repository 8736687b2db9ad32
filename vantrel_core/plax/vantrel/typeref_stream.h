#pragma once

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/typeref.h"

class _Vantrel_IDL_BaseType;

// The type codes met so far in one top-level type code, newest first. Never owns them.
class _Vantrel_TypeRef_Trail {
public:
  struct Node {
    MSD_ALLOCATION_OPERATORS
    _Vantrel_IDL_BaseType* type;
    Node* next;
    // Set while the type code's own parameters are being written or read.
    bool open;
  };

  _Vantrel_TypeRef_Trail() = default;
  _Vantrel_TypeRef_Trail(_Vantrel_TypeRef_Trail const&) = delete;
  _Vantrel_TypeRef_Trail& operator=(_Vantrel_TypeRef_Trail const&) = delete;
  ~_Vantrel_TypeRef_Trail();

  // The new head, open; null when no node could be allocated.
  Node* add(_Vantrel_IDL_BaseType const& type);
  // Position of the newest node holding that very object (0 for the head), or -1.
  Vantrel::Long find(_Vantrel_IDL_BaseType const& type) const;
  // The node reached after skipping `back` nodes from the head, or null.
  Node* lookup(Vantrel::ULong back) const;

private:
  Node* pd_head = nullptr;
};

// Wraps a stream for one top-level type reference: every item passes through unchanged except
// type references, which are written as their kind and parameters, or as a back-pointer to a
// type code already written in the same top-level type code.
class _Vantrel_TypeRef_OutStream : public _Vantrel_Transport_OutStream {
public:
  explicit _Vantrel_TypeRef_OutStream(_Vantrel_Transport_OutStream& out);
  ~_Vantrel_TypeRef_OutStream() override;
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
  _Vantrel_Boolean marshal_backptr(Vantrel::ULong back) override;
  _Vantrel_Boolean marshal_string(char const* chars, Vantrel::ULong count) override;
  _Vantrel_Boolean marshal_octets(Vantrel::Octet const* octets, Vantrel::ULong count) override;
  _Vantrel_Boolean marshal(_Vantrel_TxType const& value) override;

private:
  _Vantrel_Transport_OutStream& pd_out;
  _Vantrel_TypeRef_Trail pd_trail;
};

// Reads one top-level type reference. Type codes are made with the wrapped stream's mapping;
// nesting is bounded, and a back-pointer to a type code still being read gives an uncounted
// handle, so that a recursive type code is freed with its last outside handle.
class _Vantrel_TypeRef_InStream : public _Vantrel_Transport_InStream {
public:
  explicit _Vantrel_TypeRef_InStream(_Vantrel_Transport_InStream& in);
  ~_Vantrel_TypeRef_InStream() override;
  _Vantrel_Boolean demarshal(_Vantrel_Boolean& value) override;
  _Vantrel_Boolean demarshal(Vantrel::Octet& value) override;
  _Vantrel_Boolean demarshal(char& value) override;
  _Vantrel_Boolean demarshal(Vantrel::Short& value) override;
  _Vantrel_Boolean demarshal(Vantrel::UShort& value) override;
  _Vantrel_Boolean demarshal(Vantrel::Long& value) override;
  _Vantrel_Boolean demarshal(Vantrel::ULong& value) override;
  _Vantrel_Boolean demarshal(float& value) override;
  _Vantrel_Boolean demarshal(double& value) override;
  _Vantrel_Boolean demarshal_kind(_Vantrel_Boolean& indirect, _Vantrel_TypeRef::_ENUM_TCKind& kind,
                                  Vantrel::ULong& number) override;
  _Vantrel_Boolean demarshal_string(char* buffer, Vantrel::ULong count) override;
  _Vantrel_Boolean demarshal_octets(Vantrel::Octet* buffer, Vantrel::ULong count) override;
  _Vantrel_Boolean demarshal(_Vantrel_TxType& value) override;
  Vantrel::ULong remaining() const override;

private:
  _Vantrel_Transport_InStream& pd_in;
  _Vantrel_TypeRef_Trail pd_trail;
  unsigned pd_depth = 0;
};

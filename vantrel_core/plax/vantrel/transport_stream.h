#pragma once

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/typeref.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _Vantrel_Mapping;
class _Vantrel_TxType;

// The unmarshalling side of every wire. It knows no format: the CDR streams, the type-code
// streams and the conversion stream implement it. Every operation answers 1 on success and 0 on
// failure; a failure is final for the value being read.
class _Vantrel_Transport_InStream {
public:
  MSD_ALLOCATION_OPERATORS

  // With the core mapping.
  _Vantrel_Transport_InStream();
  explicit _Vantrel_Transport_InStream(_Vantrel_Mapping const& mapping);
  _Vantrel_Transport_InStream(_Vantrel_Transport_InStream const&) = delete;
  _Vantrel_Transport_InStream& operator=(_Vantrel_Transport_InStream const&) = delete;

  virtual ~_Vantrel_Transport_InStream();
  virtual _Vantrel_Boolean demarshal(_Vantrel_Boolean& value) = 0;
  virtual _Vantrel_Boolean demarshal(Vantrel::Octet& value) = 0;
  virtual _Vantrel_Boolean demarshal(char& value) = 0;
  virtual _Vantrel_Boolean demarshal(Vantrel::Short& value) = 0;
  virtual _Vantrel_Boolean demarshal(Vantrel::UShort& value) = 0;
  virtual _Vantrel_Boolean demarshal(Vantrel::Long& value) = 0;
  virtual _Vantrel_Boolean demarshal(Vantrel::ULong& value) = 0;
  virtual _Vantrel_Boolean demarshal(float& value) = 0;
  virtual _Vantrel_Boolean demarshal(double& value) = 0;
  // A type-code kind, or a back-pointer: indirect 1, kind 0xFFFFFFFF, and the back count.
  virtual _Vantrel_Boolean demarshal_kind(_Vantrel_Boolean& indirect,
                                          _Vantrel_TypeRef::_ENUM_TCKind& kind,
                                          Vantrel::ULong& number) = 0;
  virtual _Vantrel_Boolean demarshal_string(char* buffer, Vantrel::ULong count) = 0;
  virtual _Vantrel_Boolean demarshal_octets(Vantrel::Octet* buffer, Vantrel::ULong count) = 0;
  virtual _Vantrel_Boolean demarshal(_Vantrel_TxType& value) = 0;
  virtual void const* _safe_cast(void const* class_id) const;
  // Octets left in the message being read, or Vantrel::WireBounds::unknown_remaining when the
  // stream does not know; counts read from the wire are checked against it.
  virtual Vantrel::ULong remaining() const;

  // The mapping with which values made while reading are created.
  _Vantrel_Mapping const& mapping() const;
  void mapping(_Vantrel_Mapping const& mapping);

private:
  _Vantrel_Mapping const* pd_mapping;
};

// The marshalling side of every wire. Every operation answers 1 on success and 0 on failure.
class _Vantrel_Transport_OutStream {
public:
  MSD_ALLOCATION_OPERATORS

  _Vantrel_Transport_OutStream() = default;
  _Vantrel_Transport_OutStream(_Vantrel_Transport_OutStream const&) = delete;
  _Vantrel_Transport_OutStream& operator=(_Vantrel_Transport_OutStream const&) = delete;

  virtual ~_Vantrel_Transport_OutStream();
  virtual _Vantrel_Boolean marshal(_Vantrel_Boolean value) = 0;
  virtual _Vantrel_Boolean marshal(Vantrel::Octet value) = 0;
  virtual _Vantrel_Boolean marshal(char value) = 0;
  virtual _Vantrel_Boolean marshal(Vantrel::Short value) = 0;
  virtual _Vantrel_Boolean marshal(Vantrel::UShort value) = 0;
  virtual _Vantrel_Boolean marshal(Vantrel::Long value) = 0;
  virtual _Vantrel_Boolean marshal(Vantrel::ULong value) = 0;
  virtual _Vantrel_Boolean marshal(float value) = 0;
  virtual _Vantrel_Boolean marshal(double value) = 0;
  virtual _Vantrel_Boolean marshal(_Vantrel_TypeRef::_ENUM_TCKind kind) = 0;
  virtual _Vantrel_Boolean marshal_backptr(Vantrel::ULong back) = 0;
  virtual _Vantrel_Boolean marshal_string(char const* chars, Vantrel::ULong count) = 0;
  virtual _Vantrel_Boolean marshal_octets(Vantrel::Octet const* octets, Vantrel::ULong count) = 0;
  virtual _Vantrel_Boolean marshal(_Vantrel_TxType const& value) = 0;
  virtual void const* _safe_cast(void const* class_id) const;
};

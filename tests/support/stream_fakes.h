#pragma once

#include "vantrel_core/plax/vantrel/transport_stream.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vantrel_test {

// One call on the stream contract with its value, as written or as scripted to be read.
struct Call {
  enum Op {
    Boolean,
    Octet,
    Char,
    Short,
    UShort,
    Long,
    ULong,
    Float,
    Double,
    Kind,
    BackPtr,
    String,
    Octets
  };
  Op op = Boolean;
  std::int64_t number = 0; // integers, kinds, back counts
  double real = 0;         // float and double
  std::string bytes;       // characters or octets

  static Call boolean(bool v);
  static Call octet(std::uint8_t v);
  static Call character(char v);
  static Call short_(std::int16_t v);
  static Call ushort(std::uint16_t v);
  static Call long_(std::int32_t v);
  static Call ulong(std::uint32_t v);
  static Call float_(float v);
  static Call double_(double v);
  static Call kind(std::uint32_t v);
  static Call backptr(std::uint32_t back);
  // The characters exactly as handed to marshal_string (for the wire form: NUL included).
  static Call string(std::string chars);
  static Call octets(std::string octets);
  // A string in the wire form: its count (NUL included), then the characters and the NUL.
  static std::vector<Call> wire_string(std::string const& text);

  bool operator==(Call const& other) const;
  bool operator!=(Call const& other) const { return !(*this == other); }
};

std::ostream& operator<<(std::ostream& out, Call const& call);

// Records every call in order. With fail_at = k the k-th recorded call (counting from 1) fails
// and is not recorded. A typed value is handed its own _marshal, as the CDR streams do, and is
// not itself a recorded call.
class RecordingOutStream : public _Vantrel_Transport_OutStream {
public:
  explicit RecordingOutStream(int fail_at = 0) : pd_fail_at(fail_at) {}
  std::vector<Call> const& calls() const { return pd_calls; }
  int call_count() const { return pd_count; }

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
  bool record(Call call);
  int pd_fail_at;
  int pd_count = 0;
  std::vector<Call> pd_calls;
};

// Answers reads from a script. A read fails when the script is exhausted, when the next entry is
// of another operation (or, for characters and octets, another length), or at the k-th scripted
// read with fail_at = k. A typed value reads itself through its own _demarshal.
class ScriptedInStream : public _Vantrel_Transport_InStream {
public:
  explicit ScriptedInStream(std::vector<Call> script, int fail_at = 0)
      : pd_script(std::move(script)), pd_fail_at(fail_at) {}
  ScriptedInStream(std::vector<Call> script, _Vantrel_Mapping const& mapping, int fail_at = 0)
      : _Vantrel_Transport_InStream(mapping), pd_script(std::move(script)), pd_fail_at(fail_at) {}

  // What remaining() answers; unknown unless set.
  void set_remaining(Vantrel::ULong octets) { pd_remaining = octets; }
  std::size_t consumed() const { return pd_next; }
  bool finished() const { return pd_next == pd_script.size(); }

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
  Vantrel::ULong remaining() const override { return pd_remaining; }

private:
  // The next entry when it is of operation `op` and the call may succeed; advances past it.
  Call const* take(Call::Op op);
  std::vector<Call> pd_script;
  std::size_t pd_next = 0;
  int pd_fail_at;
  int pd_count = 0;
  Vantrel::ULong pd_remaining = 0xFFFFFFFFu;
};

} // namespace vantrel_test

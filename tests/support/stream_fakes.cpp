#include "tests/support/stream_fakes.h"

#include "vantrel_core/plax/vantrel/txtype.h"

#include <cstring>

namespace vantrel_test {

namespace {
Call make(Call::Op op, std::int64_t number = 0, double real = 0, std::string bytes = {}) {
  Call call;
  call.op = op;
  call.number = number;
  call.real = real;
  call.bytes = std::move(bytes);
  return call;
}
} // namespace

Call Call::boolean(bool v) {
  return make(Boolean, v ? 1 : 0);
}
Call Call::octet(std::uint8_t v) {
  return make(Octet, v);
}
Call Call::character(char v) {
  return make(Char, v);
}
Call Call::short_(std::int16_t v) {
  return make(Short, v);
}
Call Call::ushort(std::uint16_t v) {
  return make(UShort, v);
}
Call Call::long_(std::int32_t v) {
  return make(Long, v);
}
Call Call::ulong(std::uint32_t v) {
  return make(ULong, v);
}
Call Call::float_(float v) {
  return make(Float, 0, v);
}
Call Call::double_(double v) {
  return make(Double, 0, v);
}
Call Call::kind(std::uint32_t v) {
  return make(Kind, v);
}
Call Call::backptr(std::uint32_t back) {
  return make(BackPtr, back);
}
Call Call::string(std::string chars) {
  return make(String, 0, 0, std::move(chars));
}
Call Call::octets(std::string octets) {
  return make(Octets, 0, 0, std::move(octets));
}

std::vector<Call> Call::wire_string(std::string const& text) {
  std::string chars = text;
  chars.push_back('\0');
  return {ulong(static_cast<std::uint32_t>(chars.size())), string(chars)};
}

bool Call::operator==(Call const& other) const {
  return op == other.op && number == other.number && real == other.real && bytes == other.bytes;
}

std::ostream& operator<<(std::ostream& out, Call const& call) {
  static char const* const names[] = {"boolean", "octet",  "char",  "short",  "ushort",
                                      "long",    "ulong",  "float", "double", "kind",
                                      "backptr", "string", "octets"};
  out << names[call.op] << '(';
  if (call.op == Call::Float || call.op == Call::Double) {
    out << call.real;
  } else if (call.op == Call::String || call.op == Call::Octets) {
    out << '"';
    for (char c : call.bytes) {
      if (c == '\0') {
        out << "\\0";
      } else {
        out << c;
      }
    }
    out << '"';
  } else {
    out << call.number;
  }
  return out << ')';
}

// ---- recording ----

bool RecordingOutStream::record(Call call) {
  ++pd_count;
  if (pd_count == pd_fail_at) {
    return false;
  }
  pd_calls.push_back(std::move(call));
  return true;
}

_Vantrel_Boolean RecordingOutStream::marshal(_Vantrel_Boolean value) {
  return record(Call::boolean(value));
}
_Vantrel_Boolean RecordingOutStream::marshal(Vantrel::Octet value) {
  return record(Call::octet(value));
}
_Vantrel_Boolean RecordingOutStream::marshal(char value) {
  return record(Call::character(value));
}
_Vantrel_Boolean RecordingOutStream::marshal(Vantrel::Short value) {
  return record(Call::short_(value));
}
_Vantrel_Boolean RecordingOutStream::marshal(Vantrel::UShort value) {
  return record(Call::ushort(value));
}
_Vantrel_Boolean RecordingOutStream::marshal(Vantrel::Long value) {
  return record(Call::long_(value));
}
_Vantrel_Boolean RecordingOutStream::marshal(Vantrel::ULong value) {
  return record(Call::ulong(value));
}
_Vantrel_Boolean RecordingOutStream::marshal(float value) {
  return record(Call::float_(value));
}
_Vantrel_Boolean RecordingOutStream::marshal(double value) {
  return record(Call::double_(value));
}
_Vantrel_Boolean RecordingOutStream::marshal(_Vantrel_TypeRef::_ENUM_TCKind kind) {
  return record(Call::kind(kind));
}
_Vantrel_Boolean RecordingOutStream::marshal_backptr(Vantrel::ULong back) {
  return record(Call::backptr(back));
}
_Vantrel_Boolean RecordingOutStream::marshal_string(char const* chars, Vantrel::ULong count) {
  return record(Call::string(std::string(chars, count)));
}
_Vantrel_Boolean RecordingOutStream::marshal_octets(Vantrel::Octet const* octets,
                                                    Vantrel::ULong count) {
  return record(Call::octets(std::string(reinterpret_cast<char const*>(octets), count)));
}
_Vantrel_Boolean RecordingOutStream::marshal(_Vantrel_TxType const& value) {
  return value._marshal(*this);
}

// ---- scripted ----

Call const* ScriptedInStream::take(Call::Op op) {
  ++pd_count;
  if (pd_count == pd_fail_at || pd_next >= pd_script.size() || pd_script[pd_next].op != op) {
    return nullptr;
  }
  return &pd_script[pd_next++];
}

#define VANTREL_SCRIPTED_READ(Type, Op, field)                                                     \
  _Vantrel_Boolean ScriptedInStream::demarshal(Type& value) {                                      \
    Call const* call = take(Call::Op);                                                             \
    if (call == nullptr) {                                                                         \
      return 0;                                                                                    \
    }                                                                                              \
    value = static_cast<Type>(call->field);                                                        \
    return 1;                                                                                      \
  }

VANTREL_SCRIPTED_READ(Vantrel::Octet, Octet, number)
VANTREL_SCRIPTED_READ(char, Char, number)
VANTREL_SCRIPTED_READ(Vantrel::Short, Short, number)
VANTREL_SCRIPTED_READ(Vantrel::UShort, UShort, number)
VANTREL_SCRIPTED_READ(Vantrel::Long, Long, number)
VANTREL_SCRIPTED_READ(Vantrel::ULong, ULong, number)
VANTREL_SCRIPTED_READ(float, Float, real)
VANTREL_SCRIPTED_READ(double, Double, real)

_Vantrel_Boolean ScriptedInStream::demarshal(_Vantrel_Boolean& value) {
  Call const* call = take(Call::Boolean);
  if (call == nullptr) {
    return 0;
  }
  value = _Vantrel_Boolean(call->number);
  return 1;
}

_Vantrel_Boolean ScriptedInStream::demarshal_kind(_Vantrel_Boolean& indirect,
                                                  _Vantrel_TypeRef::_ENUM_TCKind& kind,
                                                  Vantrel::ULong& number) {
  ++pd_count;
  if (pd_count == pd_fail_at || pd_next >= pd_script.size()) {
    return 0;
  }
  Call const& call = pd_script[pd_next];
  if (call.op == Call::Kind) {
    indirect = 0;
    kind = static_cast<_Vantrel_TypeRef::_ENUM_TCKind>(call.number);
  } else if (call.op == Call::BackPtr) {
    indirect = 1;
    kind = static_cast<_Vantrel_TypeRef::_ENUM_TCKind>(0xFFFFFFFFu);
    number = static_cast<Vantrel::ULong>(call.number);
  } else {
    return 0;
  }
  ++pd_next;
  return 1;
}

_Vantrel_Boolean ScriptedInStream::demarshal_string(char* buffer, Vantrel::ULong count) {
  Call const* call = take(Call::String);
  if (call == nullptr || call->bytes.size() != count) {
    return 0;
  }
  std::memcpy(buffer, call->bytes.data(), count);
  return 1;
}

_Vantrel_Boolean ScriptedInStream::demarshal_octets(Vantrel::Octet* buffer, Vantrel::ULong count) {
  Call const* call = take(Call::Octets);
  if (call == nullptr || call->bytes.size() != count) {
    return 0;
  }
  std::memcpy(buffer, call->bytes.data(), count);
  return 1;
}

_Vantrel_Boolean ScriptedInStream::demarshal(_Vantrel_TxType& value) {
  return value._demarshal(*this);
}

} // namespace vantrel_test

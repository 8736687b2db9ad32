#pragma once

#include <cstdint>
#include <type_traits>

// IDL scalar widths. Every wire value, count, id and status word uses these, never the C
// `long` family, whose width differs between platforms.
namespace Vantrel {
using Short = std::int16_t;
using UShort = std::uint16_t;
using Long = std::int32_t;
using ULong = std::uint32_t;
using Octet = std::uint8_t;
using Char = char;
using Float = float;
using Double = double;
} // namespace Vantrel

// The broker's boolean: four bytes in memory, one octet on the wire. A type of its own, so that
// overloads taking it never collide with those taking an unsigned long. It holds its raw value:
// a peer's octet 7 stays 7, so `if (b)` tests non-zero while `b == 1` tells 7 from 1. Only the
// writers reduce it, to the octet 1 for any non-zero value.
class _Vantrel_Boolean {
public:
  constexpr _Vantrel_Boolean() noexcept : pd_value(0) {}
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
  constexpr _Vantrel_Boolean(T value) noexcept : pd_value(raw(value)) {}
  constexpr operator std::uint32_t() const noexcept { return pd_value; }

private:
  // A wider non-zero value whose low 32 bits are zero must not turn false.
  template <typename T> static constexpr std::uint32_t raw(T value) noexcept {
    std::uint32_t const low = static_cast<std::uint32_t>(value);
    return (low == 0 && value != 0) ? 1u : low;
  }

private:
  std::uint32_t pd_value;
};

static_assert(sizeof(_Vantrel_Boolean) == 4, "the broker's boolean is four bytes in memory");
static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE single and double expected");

namespace Vantrel {
// How an operation takes a value or buffer handed to it: 0 copy, 1 adopt (the receiver frees it),
// 2 borrow (the receiver never frees it). Other values may arrive; each operation says how it
// treats them.
enum Ownership : ULong { copy = 0, adopt = 1, borrow = 2 };

// Tag argument that only selects a constructor.
struct Explicit {};
} // namespace Vantrel

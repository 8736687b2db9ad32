// Numbers: every conversion is exact or reported as lossy; equality across representations.
#include "platform/CoreFoundation/CoreFoundation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Creates CFNumbers from typed C values and checks what CFNumberGetValue, CFEqual and CFHash make
// of them. The conversion test runs a table: each row's source is built by make(), read back as a
// target type, and compared both on the returned exactness flag and on the value written. Because
// lossy rows also name an expected value, the table fixes what a failed conversion leaves behind,
// not just that it fails. Objects are released inside each test, since the live object count is
// expected to be zero at the end of the table.
struct Stored {
  CFNumberType type;
  int64_t integer; // for the integer types
  double real;     // for the floating types
};

// CFNumberCreate reads through an untyped pointer, so the value must first sit in a variable of
// exactly the width the type names. Narrower types therefore go through a local, while SInt64 can
// point straight at the struct field. The caller owns the result and must release it.
CFNumberRef make(const Stored& s) {
  switch (s.type) {
  case kCFNumberSInt8Type: {
    SInt8 v = static_cast<SInt8>(s.integer);
    return CFNumberCreate(nullptr, s.type, &v);
  }
  case kCFNumberSInt16Type: {
    SInt16 v = static_cast<SInt16>(s.integer);
    return CFNumberCreate(nullptr, s.type, &v);
  }
  case kCFNumberSInt32Type: {
    SInt32 v = static_cast<SInt32>(s.integer);
    return CFNumberCreate(nullptr, s.type, &v);
  }
  case kCFNumberSInt64Type:
    return CFNumberCreate(nullptr, s.type, &s.integer);
  case kCFNumberFloat32Type: {
    Float32 v = static_cast<Float32>(s.real);
    return CFNumberCreate(nullptr, s.type, &v);
  }
  // Takes the double field as it is, so this branch suits only Float64, the one remaining source
  // type in the table.
  default:
    return CFNumberCreate(nullptr, s.type, &s.real);
  }
}

TEST(CFNumber, ConversionsAreExactOrFalse) {
  constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
  // Out-of-range integers are expected to keep their low bits: 128 is 0x80, which reads as -128 in
  // 8 bits, and -32769 ends in 0x7FFF, which is 32767. Floating sources clamp or truncate instead:
  // 1e20 becomes 2147483647, 2.5 becomes 2, and NaN becomes 0. Floating targets round, so
  // 16777217, which is 2^24+1, becomes 16777216 as a Float32.
  struct Case {
    const char* what;
    Stored from;
    CFNumberType to;
    bool exact;
    double expected; // the value stored, read back as a double
  } cases[] = {
      {"SInt32 to SInt8 in range", {kCFNumberSInt32Type, -128, 0}, kCFNumberSInt8Type, true, -128},
      {"SInt32 to SInt8 too large", {kCFNumberSInt32Type, 128, 0}, kCFNumberSInt8Type, false, -128},
      {"SInt8 negative to SInt32", {kCFNumberSInt8Type, -3, 0}, kCFNumberSInt32Type, true, -3},
      {"SInt32 to SInt16 in range",
       {kCFNumberSInt32Type, 32767, 0},
       kCFNumberSInt16Type,
       true,
       32767},
      {"SInt32 to SInt16 too small",
       {kCFNumberSInt32Type, -32769, 0},
       kCFNumberSInt16Type,
       false,
       32767},
      {"SInt64 to SInt32 too large",
       {kCFNumberSInt64Type, 1LL << 31, 0},
       kCFNumberSInt32Type,
       false,
       -2147483648.0},
      {"SInt64 to SInt32 in range",
       {kCFNumberSInt64Type, -(1LL << 31), 0},
       kCFNumberSInt32Type,
       true,
       -2147483648.0},
      {"SInt32 to Float64",
       {kCFNumberSInt32Type, 123456789, 0},
       kCFNumberFloat64Type,
       true,
       123456789},
      {"SInt32 to Float32 loses digits",
       {kCFNumberSInt32Type, 16777217, 0},
       kCFNumberFloat32Type,
       false,
       16777216},
      {"SInt32 to Float32 exact",
       {kCFNumberSInt32Type, 16777216, 0},
       kCFNumberFloat32Type,
       true,
       16777216},
      {"SInt64 2^53+1 to Float64",
       {kCFNumberSInt64Type, (1LL << 53) + 1, 0},
       kCFNumberFloat64Type,
       false,
       9007199254740992.0},
      {"SInt64 max to Float64",
       {kCFNumberSInt64Type, kMax64, 0},
       kCFNumberFloat64Type,
       false,
       9223372036854775808.0},
      {"SInt64 min to Float64",
       {kCFNumberSInt64Type, kMin64, 0},
       kCFNumberFloat64Type,
       true,
       -9223372036854775808.0},
      {"Float64 integral to SInt32",
       {kCFNumberFloat64Type, 0, -12.0},
       kCFNumberSInt32Type,
       true,
       -12},
      {"Float64 fraction to SInt32", {kCFNumberFloat64Type, 0, 2.5}, kCFNumberSInt32Type, false, 2},
      {"Float64 huge to SInt32",
       {kCFNumberFloat64Type, 0, 1e20},
       kCFNumberSInt32Type,
       false,
       2147483647},
      {"Float64 2^63 to SInt64",
       {kCFNumberFloat64Type, 0, 9223372036854775808.0},
       kCFNumberSInt64Type,
       false,
       9223372036854775807.0},
      {"Float64 -2^63 to SInt64",
       {kCFNumberFloat64Type, 0, -9223372036854775808.0},
       kCFNumberSInt64Type,
       true,
       -9223372036854775808.0},
      {"Float64 NaN to SInt8",
       {kCFNumberFloat64Type, 0, std::nan("")},
       kCFNumberSInt8Type,
       false,
       0},
      {"Float64 0.5 to Float32", {kCFNumberFloat64Type, 0, 0.5}, kCFNumberFloat32Type, true, 0.5},
      {"Float64 0.1 to Float32",
       {kCFNumberFloat64Type, 0, 0.1},
       kCFNumberFloat32Type,
       false,
       static_cast<double>(0.1f)},
      {"Float64 1e300 to Float32",
       {kCFNumberFloat64Type, 0, 1e300},
       kCFNumberFloat32Type,
       false,
       std::numeric_limits<double>::infinity()},
      {"Float32 to Float64", {kCFNumberFloat32Type, 0, 0.25}, kCFNumberFloat64Type, true, 0.25},
  };
  for (const Case& c : cases) {
    CFNumberRef n = make(c.from);
    ASSERT_NE(nullptr, n) << c.what;
    double got = 0;
    bool exact = false;
    // The variable must match the target type, because CFNumberGetValue writes that many bytes
    // through the pointer. Each v starts uninitialised and is read even when the call returns
    // false, so the rows depend on a lossy conversion still storing its result.
    switch (c.to) {
    case kCFNumberSInt8Type: {
      SInt8 v;
      exact = CFNumberGetValue(n, c.to, &v);
      got = v;
      break;
    }
    case kCFNumberSInt16Type: {
      SInt16 v;
      exact = CFNumberGetValue(n, c.to, &v);
      got = v;
      break;
    }
    case kCFNumberSInt32Type: {
      SInt32 v;
      exact = CFNumberGetValue(n, c.to, &v);
      got = v;
      break;
    }
    case kCFNumberSInt64Type: {
      SInt64 v;
      exact = CFNumberGetValue(n, c.to, &v);
      // Rounds above 2^53: the clamped maximum 2^63-1 becomes 2^63 here, and so does the literal
      // in the expected column, so the two compare equal.
      got = static_cast<double>(v);
      break;
    }
    case kCFNumberFloat32Type: {
      Float32 v;
      exact = CFNumberGetValue(n, c.to, &v);
      got = v;
      break;
    }
    default: {
      Float64 v;
      exact = CFNumberGetValue(n, c.to, &v);
      got = v;
      break;
    }
    }
    EXPECT_EQ(c.exact, exact) << c.what;
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.what;
    } else {
      EXPECT_EQ(c.expected, got) << c.what;
    }
    CFRelease(n);
  }
  // Reaches zero only if each number created by the loop has been released.
  EXPECT_EQ(0, QKCFLiveObjectCount(0));
}

// Compares as integers rather than through a double, because 2^63-1 has no exact double and a
// result off by one would look the same after rounding.
TEST(CFNumber, SInt64ExtremesSurviveExactly) {
  for (int64_t v : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
    SInt64 back = 0;
    EXPECT_TRUE(CFNumberGetValue(n, kCFNumberSInt64Type, &back));
    EXPECT_EQ(v, back);
    // The number must also still report the type it was created with.
    EXPECT_EQ(kCFNumberSInt64Type, CFNumberGetType(n));
    CFRelease(n);
  }
}

TEST(CFNumber, EqualityAcrossWidthsAndRepresentations) {
  SInt8 small = -5;
  SInt64 wide = -5;
  double real = -5.0;
  double nan = std::nan("");
  CFNumberRef a = CFNumberCreate(nullptr, kCFNumberSInt8Type, &small);
  CFNumberRef b = CFNumberCreate(nullptr, kCFNumberSInt64Type, &wide);
  CFNumberRef c = CFNumberCreate(nullptr, kCFNumberFloat64Type, &real);
  CFNumberRef d = CFNumberCreate(nullptr, kCFNumberFloat64Type, &nan);
  CFNumberRef e = CFNumberCreate(nullptr, kCFNumberFloat64Type, &nan);
  EXPECT_TRUE(CFEqual(a, b));
  EXPECT_TRUE(CFEqual(a, c));
  // Equal objects must hash alike, or a hashed lookup with -5.0 would miss an entry stored under
  // -5.
  EXPECT_EQ(CFHash(a), CFHash(c));
  // Two NaNs compare unequal with the C++ operator, but here two separate NaN objects must be
  // equal and share a hash.
  EXPECT_TRUE(CFEqual(d, e));
  EXPECT_EQ(CFHash(d), CFHash(e));
  EXPECT_FALSE(CFEqual(a, d));
  for (CFNumberRef n : {a, b, c, d, e}) {
    CFRelease(n);
  }
}

// The boolean constants are shared objects that the test does not own, so nothing is released.
TEST(CFBoolean, ConstantsHoldTheirValues) {
  EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
  EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
  EXPECT_EQ(CFBooleanGetTypeID(), CFGetTypeID(kCFBooleanTrue));
  EXPECT_FALSE(CFEqual(kCFBooleanTrue, kCFBooleanFalse));
}

} // namespace

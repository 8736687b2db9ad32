// Numbers, kept as a 64-bit integer or a double, and the two booleans.
#include "platform/CoreFoundation/cf_object.h"

#include "oslayer/vantrel_assert.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The static_cast is valid only for an object with the number type id, which the assertion
// establishes.
const QKCFNumber* numberOf(CFNumberRef n) {
  const QKCFObject* o = QKCFObjectOf(n);
  VANTREL_ASSERT(o->typeID == kQKCFNumberTypeID);
  return static_cast<const QKCFNumber*>(o);
}

// 2^63 as a double: the first value past the range of int64_t.
constexpr double kTwo63 = 9223372036854775808.0;

// The integer a double holds exactly, if it holds one within int64_t.
bool exactInteger(double d, int64_t* value) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
  // range is tested before the cast because converting a double outside int64_t is undefined.
  if (!(d >= -kTwo63 && d < kTwo63) || std::trunc(d) != d) {
    return false;
  }
  *value = static_cast<int64_t>(d);
  return true;
}

// The value of type T that the caller's pointer, of any alignment, points at.
template <class T> T load(const void* valuePtr) {
  T value;
  std::memcpy(&value, valuePtr, sizeof value);
  return value;
}

// Always writes a value and returns whether it is exact. A double is cut toward zero and held
// within the range of T, while a stored integer keeps its low bits. For int8_t, 300.7 gives 127,
// the integer 300 gives 44 and 2.9 gives 2, all of them inexact.
template <class T> bool storeInteger(const QKCFNumber* n, void* out) {
  T value;
  bool exact;
  if (n->isFloat) {
    double d = n->real;
    if (std::isnan(d)) {
      value = 0;
      exact = false;
    } else if (d <= static_cast<double>(std::numeric_limits<T>::min())) {
      value = std::numeric_limits<T>::min();
      exact = d == static_cast<double>(value);
    } else if (d >= static_cast<double>(std::numeric_limits<T>::max())) {
      value = std::numeric_limits<T>::max();
      // The maximum of int64_t rounds up to 2^63 as a double, which it is not.
      exact = d == static_cast<double>(value) && sizeof(T) < sizeof(int64_t);
    } else {
      value = static_cast<T>(d);
      exact = static_cast<double>(value) == d;
    }
  } else {
    int64_t i = n->integer;
    value = static_cast<T>(i);
    exact = i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max();
  }
  std::memcpy(out, &value, sizeof value);
  return exact;
}

template <class T> bool storeFloat(const QKCFNumber* n, void* out) {
  T value;
  bool exact;
  if (n->isFloat) {
    double d = n->real;
    // A finite value too large for T becomes an infinity of the same sign and is inexact. Stored
    // infinities and NaN take the other branch and count as exact.
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<T>::max()) {
      value = std::copysign(std::numeric_limits<T>::infinity(), static_cast<T>(d));
      exact = false;
    } else {
      value = static_cast<T>(d);
      exact = std::isnan(d) || static_cast<double>(value) == d;
    }
  } else {
    value = static_cast<T>(n->integer);
    int64_t back;
    // Converts back to see whether digits were lost: 16777217 becomes 16777216 as a float, so it
    // is inexact. Using exactInteger also covers the largest int64_t, which rounds up to 2^63 and
    // would not fit on the way back.
    exact = exactInteger(static_cast<double>(value), &back) && back == n->integer;
  }
  std::memcpy(out, &value, sizeof value);
  return exact;
}

} // namespace

bool QKCFNumberEqual(const QKCFNumber* a, const QKCFNumber* b) {
  if (a->isFloat && b->isFloat) {
    // NaN equals NaN here, unlike in plain floating-point comparison, so such a number equals
    // itself and can be found as a key.
    return a->real == b->real || (std::isnan(a->real) && std::isnan(b->real));
  }
  if (!a->isFloat && !b->isFloat) {
    return a->integer == b->integer;
  }
  const QKCFNumber* f = a->isFloat ? a : b;
  const QKCFNumber* i = a->isFloat ? b : a;
  int64_t value;
  // Compares as integers, because turning the integer into a double could hide a difference:
  // 9007199254740993 would round to 9007199254740992.0 and seem equal to it.
  return exactInteger(f->real, &value) && value == i->integer;
}

CFHashCode QKCFNumberHash(const QKCFNumber* n) {
  // Equal numbers hash alike: a double that holds an integer hashes as that integer.
  int64_t value = n->integer;
  if (n->isFloat && !exactInteger(n->real, &value)) {
    if (std::isnan(n->real)) {
      // All NaNs are equal to QKCFNumberEqual whatever their bits, so they must share one hash.
      return 0x7FF8;
    }
    uint64_t bits;
    // Only values without an exact int64_t get here, and equal ones among them have equal bits.
    // Both zeros were already hashed as the integer 0. Folding the bits downward matters because
    // simple fractions such as 0.5 have only zeros in their low half.
    std::memcpy(&bits, &n->real, sizeof bits);
    return static_cast<CFHashCode>(bits ^ (bits >> 29));
  }
  return static_cast<CFHashCode>(value);
}

extern "C" {

CFTypeID CFNumberGetTypeID(void) {
  return kQKCFNumberTypeID;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr) {
  VANTREL_ASSERT(valuePtr != nullptr);
  // Reads the value into a local number first, so the type is checked before memory is allocated.
  // The probe is never passed to QKCFCounted and does not show up in the live counts.
  QKCFNumber probe;
  switch (type) {
  case kCFNumberSInt8Type:
  case kCFNumberCharType:
    probe.integer = load<int8_t>(valuePtr);
    break;
  case kCFNumberSInt16Type:
  case kCFNumberShortType:
    probe.integer = load<int16_t>(valuePtr);
    break;
  case kCFNumberSInt32Type:
  case kCFNumberIntType:
    probe.integer = load<int32_t>(valuePtr);
    break;
  case kCFNumberSInt64Type:
  case kCFNumberLongType:
  case kCFNumberLongLongType:
  case kCFNumberCFIndexType:
    // Reads 8 bytes for long and CFIndex as well, which requires both to be 64 bits wide.
    probe.integer = load<int64_t>(valuePtr);
    break;
  case kCFNumberFloat32Type:
    probe.isFloat = true;
    probe.real = load<float>(valuePtr);
    break;
  case kCFNumberFloat64Type:
    probe.isFloat = true;
    probe.real = load<double>(valuePtr);
    break;
  default:
    VANTREL_ASSERT(!"unknown number type");
  }
  QKCFNumber* n = new (std::nothrow) QKCFNumber;
  if (n == nullptr) {
    return nullptr;
  }
  // The members are copied one by one because the atomic reference count makes the object itself
  // not copyable. The type asked for is remembered for CFNumberGetType, though the value is kept
  // as int64_t or double.
  n->numberType = type;
  n->isFloat = probe.isFloat;
  n->integer = probe.integer;
  n->real = probe.real;
  return QKCFCounted(n);
}

CFNumberType CFNumberGetType(CFNumberRef number) {
  return numberOf(number)->numberType;
}

// False means that the value was changed by the conversion, not that nothing was written: valuePtr
// then holds the nearest or cut value described at storeInteger and storeFloat.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr) {
  const QKCFNumber* n = numberOf(number);
  VANTREL_ASSERT(valuePtr != nullptr);
  switch (type) {
  case kCFNumberSInt8Type:
  case kCFNumberCharType:
    return storeInteger<int8_t>(n, valuePtr);
  case kCFNumberSInt16Type:
  case kCFNumberShortType:
    return storeInteger<int16_t>(n, valuePtr);
  case kCFNumberSInt32Type:
  case kCFNumberIntType:
    return storeInteger<int32_t>(n, valuePtr);
  case kCFNumberSInt64Type:
  case kCFNumberLongType:
  case kCFNumberLongLongType:
  case kCFNumberCFIndexType:
    return storeInteger<int64_t>(n, valuePtr);
  case kCFNumberFloat32Type:
    return storeFloat<float>(n, valuePtr);
  case kCFNumberFloat64Type:
    return storeFloat<double>(n, valuePtr);
  }
  VANTREL_ASSERT(!"unknown number type");
  return false;
}

// ---- Boolean -------------------------------------------------------------------------------

CFTypeID CFBooleanGetTypeID(void) {
  return kQKCFBooleanTypeID;
}

static QKCFBoolean g_true(true);
static QKCFBoolean g_false(false);
// These are addresses of static objects and so constants themselves, usable from other static
// initialisers.
const CFBooleanRef kCFBooleanTrue = &g_true;
const CFBooleanRef kCFBooleanFalse = &g_false;

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
  const QKCFObject* o = QKCFObjectOf(boolean);
  VANTREL_ASSERT(o->typeID == kQKCFBooleanTypeID);
  return static_cast<const QKCFBoolean*>(o)->value;
}

} // extern "C"

// Strings: validity per encoding, C-string and byte conversion, UTF-16 lengths, and formats.
#include "platform/CoreFoundation/CoreFoundation.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Checks how strings are created from bytes, converted back to bytes, copied, and built from
// format strings. Lengths are counted in UTF-16 units while buffers are counted in bytes, and most
// tables here turn on that difference. Formatting goes through format(), which returns an owned
// string or null, and formatted(), which turns that result into a std::string and releases it.
// Null becomes a marker text, so a refused format fails a comparison instead of crashing the test.
std::string textOf(CFStringRef s) {
  return s == nullptr ? "<null>" : CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
}

TEST(CFString, CreationAcceptsOnlyValidText) {
  // The rejected UTF-8 rows have well-placed lead and continuation bytes in some cases but
  // forbidden values: C0 AF would decode to 0x2F, a slash that must be written as one byte, ED A0
  // 80 to the surrogate D800, and F4 90 80 80 to 0x110000, one past the last code point.
  struct Case {
    const char* what;
    const char* bytes;
    CFStringEncoding encoding;
    bool valid;
    CFIndex utf16Length;
  } cases[] = {
      {"ascii as ascii", "plain", kCFStringEncodingASCII, true, 5},
      {"ascii as utf-8", "plain", kCFStringEncodingUTF8, true, 5},
      {"empty", "", kCFStringEncodingUTF8, true, 0},
      {"two-byte form", "caf\xC3\xA9", kCFStringEncodingUTF8, true, 4},
      {"three-byte form", "\xE2\x82\xAC", kCFStringEncodingUTF8, true, 1},
      {"four-byte form is a surrogate pair", "\xF0\x9F\x98\x80", kCFStringEncodingUTF8, true, 2},
      {"non-ascii as ascii", "caf\xC3\xA9", kCFStringEncodingASCII, false, 0},
      {"stray continuation byte",
       "a\x80"
       "b",
       kCFStringEncodingUTF8, false, 0},
      {"truncated sequence", "a\xC3", kCFStringEncodingUTF8, false, 0},
      {"overlong slash", "\xC0\xAF", kCFStringEncodingUTF8, false, 0},
      {"overlong three-byte", "\xE0\x80\xAF", kCFStringEncodingUTF8, false, 0},
      {"encoded surrogate", "\xED\xA0\x80", kCFStringEncodingUTF8, false, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", kCFStringEncodingUTF8, false, 0},
      {"unknown encoding", "plain", 0x0500, false, 0},
  };
  for (const Case& c : cases) {
    CFStringRef s = CFStringCreateWithCString(nullptr, c.bytes, c.encoding);
    EXPECT_EQ(c.valid, s != nullptr) << c.what;
    if (s != nullptr) {
      // The length counts UTF-16 units, not bytes: the five bytes of "caf\xC3\xA9" give 4, and the
      // single four-byte character gives 2.
      EXPECT_EQ(c.utf16Length, CFStringGetLength(s)) << c.what;
      EXPECT_EQ(c.bytes, textOf(s)) << c.what;
      CFRelease(s);
    }
  }
  EXPECT_EQ(0, QKCFLiveObjectCount(0));
}

// The size passed in must cover the encoded bytes plus the NUL. The accented text has 4 characters
// but 5 bytes in UTF-8, so 6 is the smallest size that works.
TEST(CFString, GetCStringFailsWhenTextAndNulDoNotFitOrDoNotEncode) {
  CFStringRef ascii = CFSTR("abcd");
  CFStringRef accented = CFSTR("caf\xC3\xA9");
  struct Case {
    const char* what;
    CFStringRef s;
    CFIndex size;
    CFStringEncoding encoding;
    bool ok;
  } cases[] = {
      {"exact fit", ascii, 5, kCFStringEncodingUTF8, true},
      {"no room for the NUL", ascii, 4, kCFStringEncodingUTF8, false},
      {"empty buffer", ascii, 0, kCFStringEncodingUTF8, false},
      {"utf-8 counts bytes", accented, 6, kCFStringEncodingUTF8, true},
      {"utf-8 one byte short", accented, 5, kCFStringEncodingUTF8, false},
      {"ascii cannot encode", accented, 64, kCFStringEncodingASCII, false},
      {"ascii of ascii", ascii, 64, kCFStringEncodingASCII, true},
  };
  for (const Case& c : cases) {
    char buffer[64];
    // The filler is non-zero, so finding a NUL in the first byte after a failure proves that the
    // call wrote it.
    std::memset(buffer, 'Z', sizeof buffer);
    bool ok = CFStringGetCString(c.s, buffer, c.size, c.encoding);
    EXPECT_EQ(c.ok, ok) << c.what;
    if (ok) {
      EXPECT_EQ(textOf(c.s), std::string(buffer)) << c.what;
    } else if (c.size > 0) {
      EXPECT_EQ('\0', buffer[0]) << c.what;
    }
  }
}

TEST(CFString, GetBytesMeasuresConvertsAndSubstitutesLosses) {
  // "a", "é" (2 bytes), "😀" (4 bytes, two UTF-16 units), "b": UTF-16 length 5.
  CFStringRef s = CFSTR("a\xC3\xA9\xF0\x9F\x98\x80"
                        "b");
  ASSERT_EQ(5, CFStringGetLength(s));
  struct Case {
    const char* what;
    CFRange range;
    CFStringEncoding encoding;
    UInt8 loss;
    bool measure;
    CFIndex bufferSize;
    CFIndex converted;
    std::string bytes; // expected output (or the measured length of it)
  } cases[] = {
      {"utf-8 measure",
       {0, 5},
       kCFStringEncodingUTF8,
       0,
       true,
       0,
       5,
       "a\xC3\xA9\xF0\x9F\x98\x80"
       "b"},
      {"utf-8 convert",
       {0, 5},
       kCFStringEncodingUTF8,
       0,
       false,
       64,
       5,
       "a\xC3\xA9\xF0\x9F\x98\x80"
       "b"},
      {"ascii with loss byte", {0, 5}, kCFStringEncodingASCII, '?', false, 64, 5, "a???b"},
      {"ascii measure with loss", {0, 5}, kCFStringEncodingASCII, '?', true, 0, 5, "a???b"},
      {"ascii stops at first loss", {0, 5}, kCFStringEncodingASCII, 0, false, 64, 1, "a"},
      {"range inside", {1, 3}, kCFStringEncodingUTF8, 0, false, 64, 3, "\xC3\xA9\xF0\x9F\x98\x80"},
      {"half a surrogate pair", {0, 3}, kCFStringEncodingUTF8, '?', false, 64, 3, "a\xC3\xA9?"},
      {"buffer too small keeps characters whole",
       {0, 5},
       kCFStringEncodingUTF8,
       0,
       false,
       4,
       2,
       "a\xC3\xA9"},
  };
  for (const Case& c : cases) {
    UInt8 buffer[64] = {};
    // Starts at -1, a count no row expects, so a call that fails to store the byte count is
    // noticed.
    CFIndex used = -1;
    // A null buffer asks only for the size, so the measuring rows must report the same counts as a
    // real conversion would.
    CFIndex converted = CFStringGetBytes(s, c.range, c.encoding, c.loss, false,
                                         c.measure ? nullptr : buffer, c.bufferSize, &used);
    EXPECT_EQ(c.converted, converted) << c.what;
    EXPECT_EQ(static_cast<CFIndex>(c.bytes.size()), used) << c.what;
    if (!c.measure) {
      EXPECT_EQ(c.bytes, std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(used)))
          << c.what;
    }
  }
  // One UTF-16 unit needs at most 3 bytes in UTF-8, and a surrogate pair needs 4 for its two
  // units, so 5 units need at most 5 * 3 = 15.
  EXPECT_EQ(15, CFStringGetMaximumSizeForEncoding(5, kCFStringEncodingUTF8));
}

TEST(CFString, CopyIsEqualAndCounted) {
  CFStringRef s = CFStringCreateWithCString(nullptr, "copy me", kCFStringEncodingUTF8);
  CFStringRef c = CFStringCreateCopy(nullptr, s);
  EXPECT_TRUE(CFEqual(s, c));
  // The original goes first, so reading the copy afterwards shows that it holds its own claim on
  // the text.
  CFRelease(s);
  EXPECT_EQ("copy me", textOf(c));
  CFRelease(c);
  EXPECT_EQ(0, QKCFLiveObjectCount(0));
}

// Wraps a plain C format at run time and forwards the arguments as a va_list. Nothing checks or
// converts the variadic arguments, so callers must pass the exact type each directive reads, which
// is why null pointers and sizes are cast at the call sites. The caller owns a non-null result.
CFStringRef format(const char* f, ...) {
  va_list args;
  va_start(args, f);
  CFStringRef s =
      CFStringCreateWithFormatAndArguments(nullptr, nullptr, QKCFConstantString(f), args);
  va_end(args);
  return s;
}

// Takes over the caller's reference. The text is copied before the release, because the pointer
// behind textOf() belongs to the string.
std::string formatted(CFStringRef s) {
  std::string text = textOf(s);
  if (s != nullptr) {
    CFRelease(s);
  }
  return text;
}

TEST(CFStringFormat, ConversionsTable) {
  SInt32 n = 42;
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &n);
  CFUUIDRef uuid =
      CFUUIDGetConstantUUIDWithBytes(nullptr, 0x18, 0x5E, 0x20, 0x44, 0xE9, 0x47, 0x11, 0xD9, 0x8F,
                                     0xFD, 0x00, 0x03, 0x93, 0xB9, 0x51, 0x7A);
  int anchor = 0;
  char pointerText[32];
  // The address differs between runs, so the expected text comes from the C library's own %p.
  std::snprintf(pointerText, sizeof pointerText, "%p", static_cast<void*>(&anchor));
  // All the format calls run while the array is being initialised, and each row then owns one
  // string. The short widths drop high bits: 70000 - 65536 = 4464 and 300 - 256 = 44. Invalid
  // bytes arriving through %s become EF BF BD, the replacement character, although creating a
  // string directly from such bytes fails.
  struct Case {
    const char* what;
    CFStringRef result;
    std::string expected;
  } cases[] = {
      {"string object", format("[%@]", CFSTR("text")), "[text]"},
      {"null object", format("[%@]", static_cast<CFTypeRef>(nullptr)), "[(null)]"},
      {"number object", format("%@", number), "42"},
      {"uuid object", format("%@", uuid), "185E2044-E947-11D9-8FFD-000393B9517A"},
      {"object with width", format("[%6@]", CFSTR("ab")), "[    ab]"},
      {"broker address", format("USB://%@/%@/%s", number, number, "SN1"), "USB://42/42/SN1"},
      {"c string", format("%s|%-5s|%5s|%.2s", "x", "ab", "ab", "abc"), "x|ab   |   ab|ab"},
      {"precision keeps characters whole", format("%.2s", "\xC3\xA9\xC3\xA9"), "\xC3\xA9"},
      {"null c string", format("%s", static_cast<const char*>(nullptr)), "(null)"},
      {"signed", format("%d %i %+d % d %05d %-4d|", -7, 8, 9, 10, -42, 3),
       "-7 8 +9  10 -0042 3   |"},
      {"unsigned and hex", format("%u %x %X %#x %08X", 4000000000u, 255u, 255u, 255u, 0xBEEFu),
       "4000000000 ff FF 0xff 0000BEEF"},
      {"long", format("%ld %lu", LONG_MIN, ULONG_MAX), "-9223372036854775808 18446744073709551615"},
      {"long long", format("%lld %llu %llx", -1LL, 1ULL << 63, 0xABCDEFULL),
       "-1 9223372036854775808 abcdef"},
      {"size_t", format("%zu %zx", static_cast<size_t>(123456789012), static_cast<size_t>(255)),
       "123456789012 ff"},
      {"char", format("%c%c", 'o', 'k'), "ok"},
      {"pointer", format("%p", static_cast<void*>(&anchor)), pointerText},
      {"percent", format("100%% %d%%", 5), "100% 5%"},
      {"star width and precision", format("[%*d|%-*d|%.*s]", 4, 1, 3, 2, 1, "xyz"), "[   1|2  |x]"},
      {"short and char widths", format("%hd %hhu", 70000, 300), "4464 44"},
      {"double", format("%.3f %g", 3.14159, 0.5), "3.142 0.5"},
      {"no directives", format("plain"), "plain"},
      {"invalid utf-8 from %s is repaired",
       format("%s", "a\xFF"
                    "b"),
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const Case& c : cases) {
    // Consumes the row's string, so each result may be passed to formatted() only once.
    EXPECT_EQ(c.expected, formatted(c.result)) << c.what;
  }
  CFRelease(number);
  EXPECT_EQ(0, QKCFLiveObjectCount(0));
}

TEST(CFStringFormat, UnknownDirectiveGivesNull) {
  // Stays 0 only if %n is refused without storing through the pointer, which the last check
  // confirms.
  int written = 0;
  EXPECT_EQ(nullptr, format("%n", &written));
  EXPECT_EQ(nullptr, format("%y", 1));
  EXPECT_EQ(nullptr, format("trailing %"));
  EXPECT_EQ(0, written);
}

TEST(CFStringFormat, FieldsPastTheLimitGiveNull) {
  EXPECT_EQ(nullptr, format("%200000d", 1));
  EXPECT_EQ(nullptr, format("%.200000d", 1));
  EXPECT_EQ(nullptr, format("%*d", 200000, 1));
  // A negative star width means left-justify with the absolute value, but negating INT_MIN
  // overflows an int, so it needs its own case.
  EXPECT_EQ(nullptr, format("%*d", INT_MIN, 1));
  EXPECT_EQ(nullptr, format("%.*d", 1 << 30, 1));
  // Small negative values are legal: width -2 left-justifies in 2 columns, and a negative
  // precision counts as none, so all of "xyz" is printed.
  EXPECT_EQ("[1 ]", formatted(format("[%*d]", -2, 1)));
  EXPECT_EQ("[xyz]", formatted(format("[%.*s]", -1, "xyz")));
}

TEST(CFStringFormat, VariadicFormMatchesArgumentsForm) {
  CFStringRef s = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@=%d"), CFSTR("k"), 3);
  EXPECT_EQ("k=3", formatted(s));
  EXPECT_EQ(0, QKCFLiveObjectCount(0));
}

TEST(CFStringFormat, DescriptionsNestInsideFormats) {
  CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(d, CFSTR("Device URI"), CFSTR("usb://x"));
  std::string text = formatted(format("dict %@", d));
  // Searches for the quoted key and value instead of comparing the full text, so the layout of a
  // dictionary description is left open.
  EXPECT_NE(std::string::npos, text.find("\"Device URI\"")) << text;
  EXPECT_NE(std::string::npos, text.find("\"usb://x\"")) << text;
  CFRelease(d);
  EXPECT_EQ(0, QKCFLiveObjectCount(0));
}

} // namespace

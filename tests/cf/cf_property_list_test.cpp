// XML property lists: every value kind, entities and base64, malformed and hostile documents
// (never a crash, always null with a reason), the depth and size limits, mutability, and a round
// trip through CFPropertyListCreateXMLData.
#include "platform/CoreFoundation/CoreFoundation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Feeds XML text to the property list reader through parse(), inspects the resulting object tree,
// and checks the writer by reading its output back. Successful parses return a list the test must
// release, while failed ones return null and may hand back an error string that must be released
// too. Values fetched out of a container are borrowed and go away with the root. The fixture
// checks after each test that no object is left alive, so a missing release on a success or
// failure path shows up as a test failure.
const char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist SYSTEM \"plist.dtd\">\n";

// Wraps the bytes in a CFData by explicit length, so a NUL inside the text does not cut the
// document short. The data is released before returning, so the list has to stay valid without the
// caller holding it. The caller releases the list and, when it passed an error pointer, the string
// stored there on failure.
CFPropertyListRef parse(const std::string& xml, CFStringRef* error = nullptr,
                        CFOptionFlags mutability = kCFPropertyListImmutable) {
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml.data()),
                                static_cast<CFIndex>(xml.size()));
  CFPropertyListRef list = CFPropertyListCreateFromXMLData(nullptr, data, mutability, error);
  CFRelease(data);
  return list;
}

// Null or an object of another type yields a marker text, so a wrong value fails the comparison
// with a readable message. The null test must come first, because CFGetTypeID needs an object.
std::string textOf(CFTypeRef s) {
  if (s == nullptr || CFGetTypeID(s) != CFStringGetTypeID()) {
    return "<not a string>";
  }
  return CFStringGetCStringPtr(static_cast<CFStringRef>(s), kCFStringEncodingUTF8);
}

// Uses EXPECT rather than ASSERT because the fatal macros return from the function without a
// value, which only a void function allows.
SInt64 integerOf(CFTypeRef n) {
  SInt64 v = 0;
  EXPECT_EQ(CFNumberGetTypeID(), CFGetTypeID(n));
  EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberSInt64Type, &v));
  return v;
}

// Repeats the opening text, places the leaf, then repeats the closing text the same number of
// times. With "<array>", 2 levels and an empty leaf it gives "<array><array></array></array>".
std::string nested(const char* open, const char* close, int levels, const char* leaf) {
  std::string s;
  for (int i = 0; i < levels; ++i) {
    s += open;
  }
  s += leaf;
  for (int i = 0; i < levels; ++i) {
    s += close;
  }
  return s;
}

class CFPropertyListTest : public testing::Test {
protected:
  // Also runs when an ASSERT ends the test early. Such a failure can be followed by a second one
  // here, because the releases at the end of the body were skipped.
  void TearDown() override { EXPECT_EQ(0, QKCFLiveObjectCount(0)); }
};

// The document is a raw string, so entities and quotes reach the parser exactly as written. It
// follows the header directly, since an XML declaration is only allowed at the very start.
TEST_F(CFPropertyListTest, ReadsEveryValueKind) {
  std::string xml = std::string(kHeader) + R"(<plist version="1.0">
<!-- a model list, with a comment that holds <dict> markup -->
<dict>
  <key>ModelName</key><string>Scan &amp; Go &lt;2&gt; &quot;A&quot; &apos;B&apos; &#65;&#x42;</string>
  <key>VendorID</key><integer>1208</integer>
  <key>Negative</key><integer>-9223372036854775808</integer>
  <key>Largest</key><integer>9223372036854775807</integer>
  <key>Gamma</key><real>2.25</real>
  <key>HasADF</key><true/>
  <key>HasTMA</key><false/>
  <key>Blob</key><data>AAEC/w==</data>
  <key>Built</key><date>2001-01-02T00:00:00Z</date>
  <key>Accented</key><string>caf&#xE9;</string>
  <key>Modes</key><array><string>Color</string><integer>8</integer><array/></array>
  <key>Inner</key><dict><key>Deep</key><string><![CDATA[raw <text>]]></string></dict>
  <key>Empty</key><string></string>
</dict>
</plist>
)";
  // Starts non-null so that the check after parsing proves success stores null instead of leaving
  // the variable alone.
  CFStringRef error = CFSTR("untouched");
  CFPropertyListRef list = parse(xml, &error);
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(nullptr, error);
  ASSERT_EQ(CFDictionaryGetTypeID(), CFGetTypeID(list));
  CFDictionaryRef d = static_cast<CFDictionaryRef>(list);
  // One entry for each key of the outer dictionary. The <dict> inside the XML comment and the
  // "Deep" key of the inner dictionary must not add to it.
  EXPECT_EQ(13, CFDictionaryGetCount(d));
  // Covers the five named entities, then a decimal and a hexadecimal reference: &#65; is A and
  // &#x42; is B.
  EXPECT_EQ("Scan & Go <2> \"A\" 'B' AB", textOf(CFDictionaryGetValue(d, CFSTR("ModelName"))));
  EXPECT_EQ(1208, integerOf(CFDictionaryGetValue(d, CFSTR("VendorID"))));
  EXPECT_EQ(INT64_MIN, integerOf(CFDictionaryGetValue(d, CFSTR("Negative"))));
  EXPECT_EQ(INT64_MAX, integerOf(CFDictionaryGetValue(d, CFSTR("Largest"))));
  Float64 gamma = 0;
  EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("Gamma"))),
                               kCFNumberFloat64Type, &gamma));
  // 2.25 is a sum of powers of two, so an exact comparison is sound.
  EXPECT_EQ(2.25, gamma);
  // Compares pointers, so the parser has to return the shared boolean constants and not equal
  // objects of its own.
  EXPECT_EQ(kCFBooleanTrue, CFDictionaryGetValue(d, CFSTR("HasADF")));
  EXPECT_EQ(kCFBooleanFalse, CFDictionaryGetValue(d, CFSTR("HasTMA")));
  CFDataRef blob = static_cast<CFDataRef>(CFDictionaryGetValue(d, CFSTR("Blob")));
  ASSERT_EQ(CFDataGetTypeID(), CFGetTypeID(blob));
  const UInt8 expected[] = {0x00, 0x01, 0x02, 0xFF}; // "AAEC/w==" in base64
  // Fatal on purpose: the memcmp below reads four bytes and needs the length to be right.
  ASSERT_EQ(4, CFDataGetLength(blob));
  EXPECT_EQ(0, std::memcmp(expected, CFDataGetBytePtr(blob), 4));
  // textOf() accepts only strings, so this requires a date element to arrive as a CFString holding
  // its text unchanged.
  EXPECT_EQ("2001-01-02T00:00:00Z", textOf(CFDictionaryGetValue(d, CFSTR("Built"))));
  // The reference &#xE9; names one character, which takes the two bytes C3 A9 in UTF-8.
  EXPECT_EQ("caf\xC3\xA9", textOf(CFDictionaryGetValue(d, CFSTR("Accented"))));
  CFArrayRef modes = static_cast<CFArrayRef>(CFDictionaryGetValue(d, CFSTR("Modes")));
  ASSERT_EQ(CFArrayGetTypeID(), CFGetTypeID(modes));
  ASSERT_EQ(3, CFArrayGetCount(modes));
  EXPECT_EQ("Color", textOf(CFArrayGetValueAtIndex(modes, 0)));
  EXPECT_EQ(8, integerOf(CFArrayGetValueAtIndex(modes, 1)));
  EXPECT_EQ(0, CFArrayGetCount(static_cast<CFArrayRef>(CFArrayGetValueAtIndex(modes, 2))));
  CFDictionaryRef inner = static_cast<CFDictionaryRef>(CFDictionaryGetValue(d, CFSTR("Inner")));
  EXPECT_EQ("raw <text>", textOf(CFDictionaryGetValue(inner, CFSTR("Deep"))));
  EXPECT_EQ("", textOf(CFDictionaryGetValue(d, CFSTR("Empty"))));
  CFRelease(list);
}

// The root need not be a dictionary, and the second document shows that the XML declaration and
// DOCTYPE may be left out.
TEST_F(CFPropertyListTest, AnyRootTypeIsReturnedAsItIs) {
  CFPropertyListRef array =
      parse(std::string(kHeader) + "<plist><array><string>a</string></array></plist>");
  ASSERT_NE(nullptr, array);
  EXPECT_EQ(CFArrayGetTypeID(), CFGetTypeID(array));
  CFRelease(array);
  CFPropertyListRef string = parse("<plist><string>only</string></plist>");
  EXPECT_EQ("only", textOf(string));
  CFRelease(string);
}

TEST_F(CFPropertyListTest, MalformedAndHostileDocumentsGiveNullWithAReason) {
  // Both nested documents are well formed, with matching tags and a value for every key, so depth
  // is the only ground for refusing them. A reader that recursed without a limit could run out of
  // stack here.
  std::string deep = "<plist>" + nested("<array>", "</array>", 100000, "") + "</plist>";
  std::string deepDicts =
      "<plist>" + nested("<dict><key>k</key>", "</dict>", 50000, "<true/>") + "</plist>";
  // The text alone fills the whole size cap, and the tags around it add 32 bytes, so the document
  // is just past the limit.
  std::string huge = "<plist><string>" +
                     std::string(static_cast<size_t>(kQKCFPropertyListMaxXMLSize), 'x') +
                     "</string></plist>";
  // The integer rows sit right at the edges: 18446744073709551616 is 2^64, which would wrap to 0
  // in 64 bits, 9223372036854775808 is one above the largest SInt64, and -9223372036854775809 is
  // one below the smallest.
  struct Case {
    const char* what;
    std::string xml;
  } cases[] = {
      {"empty document", ""},
      {"not XML", "just some text"},
      {"unclosed element", "<plist><dict><key>a</key><string>b</string></plist>"},
      {"mismatched end tag", "<plist><dict></array></plist>"},
      {"truncated in a tag", "<plist><dict><key>a</key><str"},
      {"unterminated comment", "<plist><!-- <dict> </plist>"},
      {"unterminated CDATA", "<plist><string><![CDATA[x</string></plist>"},
      {"string not UTF-8", "<plist><string>\xFF\xFE</string></plist>"},
      {"key not UTF-8", "<plist><dict><key>\xC0\xAF</key><true/></dict></plist>"},
      {"integer past 64 bits", "<plist><integer>18446744073709551616</integer></plist>"},
      {"integer past the signed range", "<plist><integer>9223372036854775808</integer></plist>"},
      {"negative integer past the range", "<plist><integer>-9223372036854775809</integer></plist>"},
      // Markup inside an integer would hide its digits from the range check.
      {"comment inside an integer",
       "<plist><integer>1<!-- -->8446744073709551616</integer></plist>"},
      {"CDATA inside an integer",
       "<plist><integer>1<![CDATA[8446744073709551616]]></integer></plist>"},
      {"comment before an integer's digits",
       "<plist><integer><!-- -->18446744073709551616</integer></plist>"},
      {"entity inside an integer", "<plist><integer>&#49;8446744073709551616</integer></plist>"},
      {"internal DTD subset", "<!DOCTYPE plist [ <!ENTITY a \"b\"> ]><plist><true/></plist>"},
      {"markup in an attribute", "<plist version=\"<array>\"><true/></plist>"},
      {"NUL inside", std::string("<plist><string>a\0b</string></plist>", 33)},
      {"binary property list", "bplist00\xD1\x01\x02"},
      {"nesting 100000 arrays", deep},
      {"nesting 50000 dictionaries", deepDicts},
      {"larger than the size cap", huge},
  };
  for (const Case& c : cases) {
    CFStringRef error = nullptr;
    CFPropertyListRef list = parse(c.xml, &error);
    EXPECT_EQ(nullptr, list) << c.what;
    EXPECT_NE(nullptr, error) << c.what;
    // Releases a list that should not exist, so that a wrongly accepted document is reported as
    // that and not also as a leak.
    if (list != nullptr) {
      CFRelease(list);
    }
    if (error != nullptr) {
      EXPECT_GT(CFStringGetLength(error), 0) << c.what;
      CFRelease(error);
    }
    // Checked per row as well as in TearDown, so that objects left over from a half-built tree are
    // tied to the document that caused them.
    EXPECT_EQ(0, QKCFLiveObjectCount(0)) << c.what;
  }
  // Without an error string the result is the same.
  EXPECT_EQ(nullptr, parse("<plist><dict>"));
}

// The plist element uses up one level, which is why limit - 1 arrays are accepted and limit arrays
// are not. If the limit were 4, three nested arrays would parse and four would fail.
TEST_F(CFPropertyListTest, DepthLimitCountsThePlistElement) {
  const int limit = static_cast<int>(kQKCFPropertyListMaxDepth);
  std::string atLimit = "<plist>" + nested("<array>", "</array>", limit - 1, "") + "</plist>";
  std::string pastLimit = "<plist>" + nested("<array>", "</array>", limit, "") + "</plist>";
  CFPropertyListRef list = parse(atLimit);
  ASSERT_NE(nullptr, list);
  CFRelease(list);
  EXPECT_EQ(nullptr, parse(pastLimit));
}

TEST_F(CFPropertyListTest, MutabilityFollowsTheOption) {
  const std::string xml = "<plist><dict><key>a</key><array/></dict></plist>";
  CFPropertyListRef list = parse(xml, nullptr, kCFPropertyListMutableContainers);
  ASSERT_NE(nullptr, list);
  // The reader returns a pointer to const whatever the option, so the cast is needed to call the
  // mutating functions. It is valid here only because mutable containers were requested.
  CFMutableDictionaryRef d = const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(list));
  CFDictionarySetValue(d, CFSTR("b"), kCFBooleanTrue);
  // Changes the nested array too, since the option has to apply to every container and not only
  // the root.
  CFArrayAppendValue(
      const_cast<CFMutableArrayRef>(static_cast<CFArrayRef>(CFDictionaryGetValue(d, CFSTR("a")))),
      kCFBooleanFalse);
  EXPECT_EQ(2, CFDictionaryGetCount(d));
  CFRelease(list);

  CFPropertyListRef fixed = parse(xml);
  ASSERT_NE(nullptr, fixed);
  // The statement runs in a child process that is expected to abort with this message. The
  // parent's dictionary is untouched, so it still has to be released below.
  EXPECT_DEATH(
      CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(fixed)),
                           CFSTR("b"), kCFBooleanTrue),
      "failed assertion `dict->isMutable'");
  CFRelease(fixed);
}

// The values are chosen to be hard to write: the smallest SInt64, a fraction with no exact binary
// form, binary data, and text that needs escaping both as a key and as a value.
TEST_F(CFPropertyListTest, RoundTripThroughXMLData) {
  CFMutableDictionaryRef root = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  SInt64 big = INT64_MIN;
  SInt32 small = -4981;
  // 0.1 is not exact in binary, so the writer must print enough digits for the reader to arrive at
  // the same double.
  Float64 real = 0.1;
  CFNumberRef n1 = CFNumberCreate(nullptr, kCFNumberSInt64Type, &big);
  CFNumberRef n2 = CFNumberCreate(nullptr, kCFNumberSInt32Type, &small);
  CFNumberRef n3 = CFNumberCreate(nullptr, kCFNumberFloat64Type, &real);
  UInt8 bytes[300];
  for (int i = 0; i < 300; ++i) {
    // The cast wraps at 256, so i = 37 gives 259 - 256 = 3. As 7 is odd, the first 256 steps hit
    // every byte value once, and the 300 bytes therefore cover them all.
    bytes[i] = static_cast<UInt8>(i * 7);
  }
  CFDataRef data = CFDataCreate(nullptr, bytes, sizeof bytes);
  const void* items[] = {n2, CFSTR("<&>\"'"), kCFBooleanFalse};
  CFArrayRef array = CFArrayCreate(nullptr, items, 3, &kCFTypeArrayCallBacks);
  CFDictionarySetValue(root, CFSTR("big"), n1);
  CFDictionarySetValue(root, CFSTR("real"), n3);
  CFDictionarySetValue(root, CFSTR("data"), data);
  CFDictionarySetValue(root, CFSTR("list"), array);
  CFDictionarySetValue(root, CFSTR("caf\xC3\xA9 & more"), kCFBooleanTrue);
  // The containers were created with the CFType callbacks and hold their own references, so the
  // test gives up its own here. n2 lives on through the array, the others through root.
  for (CFTypeRef t :
       {static_cast<CFTypeRef>(n1), static_cast<CFTypeRef>(n2), static_cast<CFTypeRef>(n3),
        static_cast<CFTypeRef>(data), static_cast<CFTypeRef>(array)}) {
    CFRelease(t);
  }

  CFDataRef xml = CFPropertyListCreateXMLData(nullptr, root);
  ASSERT_NE(nullptr, xml);
  CFStringRef error = nullptr;
  CFPropertyListRef back =
      CFPropertyListCreateFromXMLData(nullptr, xml, kCFPropertyListImmutable, &error);
  // The message is evaluated only on failure, and textOf() copes with a null error.
  ASSERT_NE(nullptr, back) << textOf(error);
  // Compares whole trees by value, so the original and the parsed copy need not share any objects.
  EXPECT_TRUE(CFEqual(root, back));
  CFRelease(back);
  CFRelease(xml);

  // A value with no property-list form makes no document.
  CFUUIDRef uuid = CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                  13, 14, 15, 16);
  // The UUID comes from a constant getter, so the test does not own it and never releases it.
  CFDictionarySetValue(root, CFSTR("id"), uuid);
  EXPECT_EQ(nullptr, CFPropertyListCreateXMLData(nullptr, root));
  CFRelease(root);
}

TEST_F(CFPropertyListTest, WritingRefusesNestingPastTheLimit) {
  CFArrayRef inner = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
  // Wraps the empty array limit + 1 times, giving limit + 2 nested arrays, which is too deep even
  // before a plist element is counted.
  for (int i = 0; i < static_cast<int>(kQKCFPropertyListMaxDepth) + 1; ++i) {
    const void* items[] = {inner};
    CFArrayRef outer = CFArrayCreate(nullptr, items, 1, &kCFTypeArrayCallBacks);
    // Must come after the outer array is created: by then that array holds a reference, so
    // dropping this one keeps the inner array alive.
    CFRelease(inner);
    inner = outer;
  }
  EXPECT_EQ(nullptr, CFPropertyListCreateXMLData(nullptr, inner));
  // Releasing the outermost array frees the whole chain, since each level is held only by the one
  // around it.
  CFRelease(inner);
}

} // namespace

/*
 * Checks the text form of a reference, "IOR:" followed by hexadecimal octets, against texts
 * written out by hand. unstringify turns a text into an interned _IOP_IOR and stringify turns it
 * back; two golden texts describe one reference in both byte orders, and nil_text is the nil one.
 * The IorText fixture installs the test profile factory, warms up process-wide state and compares
 * heap blocks at the end, so references obtained in its tests must be released before they return.
 */
#include "vantrel_core/plax/iop/default_profile.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/vantrel/typecode.h"

#include "tests/support/alloc_counter.h"
#include "tests/support/test_profile.h"

#include <gtest/gtest.h>

#include <string>

using vantrel_test::LeakCheck;
using vantrel_test::TestProfile;

namespace {

std::string text_of(_Vantrel_String const& s) {
  return s.is_null() ? std::string() : std::string(s.c_str(), s.length());
}

// Lower-case digits after the prefix.
std::string lower(std::string s) {
  // Starts at 4 to leave "IOR:" as it is: digits may be lower case, but a lower-case prefix is
  // refused.
  for (std::size_t i = 4; i < s.size(); ++i) {
    char& c = s[i];
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

// "IDL:Scan2:1.0" with one test profile {1.0, "127.0.0.1", 9500, key "scan"}, written by a
// little-endian writer.
std::string const scan2_little = "IOR:"
                                 "01"                           // byte order: little-endian
                                 "000000"                       // padding to 4
                                 "0E000000"                     // type id: 14 octets with the NUL
                                 "49444C3A5363616E323A312E3000" // "IDL:Scan2:1.0\0"
                                 "0000"                         // padding to 4 (offset 22)
                                 "01000000"                     // one profile
                                 "0000577E"                     // tag 0x7E570000
                                 "1C000000"                     // profile data: 28 octets
                                 "01"                           //   byte order
                                 "01"
                                 "00"                   //   version 1.0
                                 "00"                   //   padding to 4
                                 "0A000000"             //   host: 10 octets with the NUL
                                 "3132372E302E302E3100" //   "127.0.0.1\0"
                                 "1C25"                 //   port 9500
                                 "04000000"             //   key: 4 octets
                                 "7363616E";            //   "scan"

// The same reference from a big-endian writer.
std::string const scan2_big = "IOR:"
                              "00"
                              "000000"
                              "0000000E"
                              "49444C3A5363616E323A312E3000"
                              "0000"
                              "00000001"
                              "7E570000"
                              "0000001C"
                              "00"
                              "01"
                              "00"
                              "00"
                              "0000000A"
                              "3132372E302E302E3100"
                              "251C"
                              "00000004"
                              "7363616E";

// Empty type id (a count of 1 and the NUL) and no profiles.
std::string const nil_text = "IOR:01000000010000000000000000000000";

class IorText : public ::testing::Test {
protected:
  void SetUp() override {
    vantrel_test::TestProfileFactory::install();
    // What lives for the process (the streams' mapping, map buckets) before blocks are counted.
    _IOP_IOR* warm = nullptr;
    // The factory is installed by now, so this read takes the same path as the tests and keeps its
    // lasting allocations out of the count. The IOR itself is released at once.
    _IOP_IOR::unstringify(_Vantrel_String(scan2_little.c_str()), warm);
    if (warm != nullptr) {
      warm->unreference();
    }
    _IOP_Profile(0x1234, _IOP_OctetSeq(_Vantrel_String("warm")));
    leaks = LeakCheck();
  }
  void TearDown() override { EXPECT_EQ(leaks.gained(), 0); }

  LeakCheck leaks;
};

// The profile data carries its own byte-order octet, so a big-endian text has two of them to
// honour. The result must equal scan2_little each time, so a big-endian body is encoded afresh
// from its fields rather than copied, and digits come out in upper case.
TEST_F(IorText, BothByteOrdersReadToTheSameProfileAndWriteBackLittleEndian) {
  for (std::string const& text : {scan2_little, scan2_big, lower(scan2_big)}) {
    SCOPED_TRACE(text);
    _IOP_IOR* ior = nullptr;
    ASSERT_TRUE(_IOP_IOR::unstringify(_Vantrel_String(text.c_str()), ior));
    ASSERT_NE(ior, nullptr);
    EXPECT_EQ(text_of(ior->type_id()), "IDL:Scan2:1.0");
    EXPECT_EQ(text_of(ior->endpoint_id()), "127.0.0.1");
    EXPECT_EQ(text_of(ior->object_key()), "scan");

    _IOP_Profile profile;
    ASSERT_TRUE(ior->profiles(vantrel_test::test_profile_tag).current(profile));
    TestProfile const* body = TestProfile::narrow(profile);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->major(), 1);
    EXPECT_EQ(body->minor(), 0);
    EXPECT_EQ(text_of(body->host()), "127.0.0.1");
    // 1C25 in the little-endian text and 251C in the big-endian one are both 0x251C, which is
    // 9500.
    EXPECT_EQ(body->port(), 9500);
    EXPECT_EQ(text_of(body->key().as_string()), "scan");

    _Vantrel_String written;
    ASSERT_TRUE(_IOP_IOR::stringify(written, ior, _Vantrel_TypeRef()));
    EXPECT_EQ(text_of(written), scan2_little);
    ior->unreference();
  }
}

TEST_F(IorText, ANewReferenceIsWrittenAsTheGoldenText) {
  // The new body passes to _IOP_Profile, so nothing here deletes it; TearDown would count it if it
  // stayed.
  _IOP_Profile profile(
      new TestProfile(1, 0, "127.0.0.1", 9500, _IOP_OctetSeq(_Vantrel_String("scan"))));
  _IOP_ProfileList list;
  list.append(profile);
  _IOP_IOR* ior = _IOP_IOR::generate("IDL:Scan2:1.0", list);
  ASSERT_NE(ior, nullptr);
  _Vantrel_String text;
  ASSERT_TRUE(_IOP_IOR::stringify(text, ior, _Vantrel_TypeRef()));
  EXPECT_EQ(text_of(text), scan2_little);
  ior->unreference();
}

// Nil has a single text, with an empty type id even when an object-reference type is passed.
// Reading it succeeds and yields null, so ior starts at a non-null address to show that null was
// really stored.
TEST_F(IorText, NilIsWrittenAndReadAsNil) {
  _Vantrel_String text("unchanged");
  ASSERT_TRUE(_IOP_IOR::stringify(text, nullptr, _Vantrel_String::_tc()));
  EXPECT_EQ(text_of(text), nil_text);

  _Vantrel_IDL_ObjrefType scan2("IDL:Scan2:1.0", "Scan2", 0);
  ASSERT_TRUE(_IOP_IOR::stringify(text, nullptr, _Vantrel_TypeRef(&scan2)));
  EXPECT_EQ(text_of(text), nil_text);

  for (std::string const& nil : {nil_text, lower(nil_text)}) {
    _IOP_IOR* ior = reinterpret_cast<_IOP_IOR*>(&text);
    EXPECT_TRUE(_IOP_IOR::unstringify(_Vantrel_String(nil.c_str()), ior)) << nil;
    EXPECT_EQ(ior, nullptr) << nil;
  }
}

// The three data octets end the text with no padding after them, so an octet added or lost on the
// way would show in the comparison.
TEST_F(IorText, UnknownProfilesSurviveTheTextFormOctetForOctet) {
  // Type id "" and one profile of tag 0x1234 holding 03 01 02.
  std::string const text = "IOR:01000000010000000000000001000000"
                           "34120000"
                           "03000000"
                           "030102";
  _IOP_IOR* ior = nullptr;
  ASSERT_TRUE(_IOP_IOR::unstringify(_Vantrel_String(text.c_str()), ior));
  ASSERT_NE(ior, nullptr);
  _Vantrel_String again;
  ASSERT_TRUE(_IOP_IOR::stringify(again, ior, _Vantrel_TypeRef()));
  EXPECT_EQ(text_of(again), text);

  // Interned: the same text gives the same reference.
  _IOP_IOR* twice = nullptr;
  ASSERT_TRUE(_IOP_IOR::unstringify(_Vantrel_String(text.c_str()), twice));
  EXPECT_EQ(twice, ior);
  // One count for each successful read, so both pointers have to be released.
  EXPECT_EQ(ior->_refcount(), 2u);
  twice->unreference();
  ior->unreference();
}

// In "one bad digit" the g lands at index 10, inside the padding after the byte order, so padding
// must be hexadecimal too. The huge counts are little-endian: 7FFFFFFF means 0xFFFFFF7F profiles
// and 0000FFFF means 0xFFFF0000 octets. The bad test profile holds just 01 FF, so its data ends
// before a minor version.
TEST_F(IorText, HostileTextFailsCleanlyAndLeavesTheReferenceAlone) {
  // Two digits make one octet, so the key's count of 4 is left with three octets, "sca".
  std::string const truncated = scan2_little.substr(0, scan2_little.size() - 2);
  struct Case {
    char const* what;
    std::string text;
  } const cases[] = {
      {"empty", ""},
      {"too short", "IOR"},
      {"prefix alone", "IOR:"},
      {"prefix and one digit", "IOR:0"},
      {"lower-case prefix", "ior:" + scan2_little.substr(4)},
      {"other prefix", "IOX:" + scan2_little.substr(4)},
      {"not hexadecimal", "IOR:zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"},
      {"one bad digit", nil_text.substr(0, 10) + "g" + nil_text.substr(11)},
      {"a trailing character", scan2_little + "\n"},
      {"nil with an odd digit", nil_text + "7"},
      {"byte order only", "IOR:01"},
      {"truncated by one octet", truncated},
      {"truncated to an odd length", truncated + "7"},
      {"huge type id count", "IOR:01000000FFFFFFFF"},
      {"huge profile count", "IOR:0100000001000000000000007FFFFFFF"},
      {"huge profile data", "IOR:01000000010000000000000001000000341200000000FFFF"},
      {"test profile with bad data", "IOR:0100000001000000000000000100000000"
                                     "00577E0200000001FF"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // A local's address serves as the caller's old pointer. A failed read must store neither null
    // nor a partly built reference there, and TearDown counts any blocks it leaves behind.
    int untouched = 0;
    _IOP_IOR* ior = reinterpret_cast<_IOP_IOR*>(&untouched);
    EXPECT_FALSE(_IOP_IOR::unstringify(_Vantrel_String(c.text.c_str()), ior));
    EXPECT_EQ(ior, reinterpret_cast<_IOP_IOR*>(&untouched));
  }
}

} // namespace

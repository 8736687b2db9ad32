/*
 * Checks the string value type: null against empty text, characters behind an inner NUL, shared
 * bodies and lazy concatenation, ownership modes, and the counted wire form. Wire tests compare
 * lists of typed calls, taken from a recording stream or fed through a scripted one, so no octets
 * are involved. Tests that measure allocations call warm_up before creating a LeakCheck, and most
 * close an inner scope before reading gained(), so that the strings are destroyed by then.
 */
#include "tests/support/alloc_counter.h"
#include "tests/support/stream_fakes.h"

#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

#include <gtest/gtest.h>

#include <cstring>

using vantrel_test::Call;
using vantrel_test::LeakCheck;
using vantrel_test::RecordingOutStream;
using vantrel_test::ScriptedInStream;

namespace {

// Touches the mapping and the string representation ahead of a LeakCheck, so that whatever they
// allocate on first use is not counted as gained.
void warm_up() {
  Vantrel::core_mapping();
  _Vantrel_String::_rep();
}

// Allocates with MSD_array_new because the tests hand the buffer to a string that adopts it.
// memcpy carries characters behind an inner NUL across, and the extra octet holds the terminator.
char* wire_buffer(char const* text, std::size_t length) {
  char* buffer = static_cast<char*>(MSD_array_new(length + 1));
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return buffer;
}

TEST(String, EmptyAndAbsentTextGiveTheNullString) {
  _Vantrel_String const cases[] = {_Vantrel_String(), _Vantrel_String(""), _Vantrel_String(nullptr),
                                   _Vantrel_String("", 5)};
  // Empty text gives the null string even with a length of 5.
  for (_Vantrel_String const& s : cases) {
    EXPECT_TRUE(s.is_null());
    EXPECT_EQ(s.length(), 0u);
    EXPECT_EQ(s.c_str(), nullptr);
    EXPECT_EQ(s, _Vantrel_String());
  }
  // An explicit copy of zero characters is different: it is an empty string with a real "" behind
  // it, and it compares unequal to the null string.
  _Vantrel_String zero("abc", 0, Vantrel::copy);
  EXPECT_FALSE(zero.is_null());
  EXPECT_EQ(zero.length(), 0u);
  EXPECT_STREQ(zero.c_str(), "");
  EXPECT_NE(zero, _Vantrel_String());
}

TEST(String, LengthCountsCharactersBehindAnInnerNul) {
  _Vantrel_String s("a\0b", 3, Vantrel::copy);
  EXPECT_EQ(s.length(), 3u);
  EXPECT_STREQ(s.c_str(), "a");
  EXPECT_EQ(s[0], 'a');
  // Index 3 is the terminator and 100 lies far past the end; both read as NUL.
  EXPECT_EQ(s[3], '\0');
  EXPECT_EQ(s[100], '\0');
  // Copies stop at the NUL and pad, so the padded part compares as NULs.
  EXPECT_EQ(s, _Vantrel_String("a\0c", 3, Vantrel::copy));
  EXPECT_NE(s, _Vantrel_String("ab", 2));
}

TEST(String, AdoptedBuffersDifferingBehindAnInnerNulAreUnequal) {
  // Adopting keeps the buffer as it is, so 'b' and 'c' survive behind the NUL and the comparison
  // has to look at all three characters to find the difference.
  _Vantrel_String a(wire_buffer("a\0b", 3), 3, Vantrel::adopt);
  _Vantrel_String b(wire_buffer("a\0c", 3), 3, Vantrel::adopt);
  EXPECT_NE(a, b);
}

TEST(String, CopiesShareAndConcatenationIsLazy) {
  warm_up();
  LeakCheck leaks;
  {
    _Vantrel_String ab("ab");
    _Vantrel_String copy = ab;
    EXPECT_EQ(copy._rep_of(), ab._rep_of());
    EXPECT_EQ(ab, copy);
    EXPECT_EQ(ab, _Vantrel_String("ab"));

    EXPECT_TRUE((_Vantrel_String() + _Vantrel_String()).is_null());
    // A null operand adds nothing, so the result is the other operand's body and no concatenation
    // node is made.
    EXPECT_EQ((ab + _Vantrel_String())._rep_of(), ab._rep_of());
    EXPECT_EQ((_Vantrel_String() + ab)._rep_of(), ab._rep_of());

    // The length, 2 + 2 + 1 = 5, is known while the pieces are still separate; asking for it must
    // not flatten the chain.
    _Vantrel_String joined = ab + _Vantrel_String("cd") + _Vantrel_String("e");
    EXPECT_EQ(joined.length(), 5u);
    EXPECT_EQ(joined._rep_of()->kind(), _Vantrel_StringRep::concatenation);
    std::int64_t before = vantrel_test::allocation_count();
    EXPECT_STREQ(joined.c_str(), "abcde"); // one allocation flattens the whole chain
    EXPECT_EQ(vantrel_test::allocation_count() - before, 1);
    EXPECT_EQ(joined._rep_of()->kind(), _Vantrel_StringRep::own_buffer);
    EXPECT_STREQ(ab.c_str(), "ab");
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(String, OwnershipCopyAdoptAndAnEmptyAdoptedBuffer) {
  warm_up();
  LeakCheck leaks;
  {
    char text[] = "text";
    _Vantrel_String copied(text, -1, Vantrel::copy);
    // Changing the source afterwards shows that the string has its own characters. With -1 the
    // length comes from the text's terminator.
    text[0] = 'n';
    EXPECT_STREQ(copied.c_str(), "text");
    _Vantrel_String borrowed(text, -1, Vantrel::borrow); // copies as well
    EXPECT_NE(borrowed.c_str(), text);

    char* mine = wire_buffer("mine", 4);
    _Vantrel_String adopted(mine, 4, Vantrel::adopt);
    // The same pointer comes back, so the buffer was taken over and the test must not free it.
    EXPECT_EQ(adopted.c_str(), mine);

    _Vantrel_String nothing(wire_buffer("", 0), 0, Vantrel::adopt); // freed at once
    EXPECT_TRUE(nothing.is_null());
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(String, WritingACharacterUnsharesTheBody) {
  _Vantrel_String a("abc");
  _Vantrel_String b = a;
  // The body is shared at this point, so b has to take its own copy before the write; otherwise a
  // would read "aXc" as well.
  b[1] = 'X';
  EXPECT_STREQ(a.c_str(), "abc");
  EXPECT_STREQ(b.c_str(), "aXc");
  EXPECT_NE(a._rep_of(), b._rep_of());
}

TEST(String, WireFormCountsTheTerminatingNul) {
  RecordingOutStream out;
  // 13 characters and the NUL make 14. The null string still travels as count 1 with a lone NUL.
  ASSERT_TRUE(out.marshal(_Vantrel_String("IDL:Scan2:1.0")));
  ASSERT_TRUE(out.marshal(_Vantrel_String()));
  EXPECT_EQ(out.calls(), (std::vector<Call>{Call::ulong(14), Call::string({"IDL:Scan2:1.0", 14}),
                                            Call::ulong(1), Call::string({"\0", 1})}));
}

TEST(String, ReadingDropsTheNulAndTakesCountZeroAsEmpty) {
  struct Case {
    std::vector<Call> script;
    char const* text; // null: the null string
    Vantrel::ULong length;
  } const cases[] = {
      {{Call::ulong(14), Call::string({"IDL:Scan2:1.0", 14})}, "IDL:Scan2:1.0", 13},
      {{Call::ulong(1), Call::string({"\0", 1})}, nullptr, 0},
      {{Call::ulong(0), Call::string("")}, nullptr, 0},
      // Without a NUL at the end the characters are kept as they are.
      {{Call::ulong(3), Call::string("abc")}, "abc", 3},
  };
  for (Case const& c : cases) {
    // Starting from "old" shows that a read replaces earlier contents, also when the result is
    // null.
    _Vantrel_String s("old");
    ScriptedInStream in(c.script);
    ASSERT_TRUE(in.demarshal(s));
    // Even count 0 has to consume its empty character call.
    EXPECT_TRUE(in.finished());
    EXPECT_EQ(s.length(), c.length);
    if (c.text == nullptr) {
      EXPECT_TRUE(s.is_null());
    } else {
      EXPECT_STREQ(s.c_str(), c.text);
    }
  }
}

TEST(String, HostileCountsFailBeforeAllocatingAndFailedReadsLeakNothing) {
  warm_up();
  LeakCheck leaks;
  struct Case {
    Vantrel::ULong count;
    Vantrel::ULong remaining;
  } const cases[] = {
      {0xFFFFFFFFu, 0xFFFFFFFFu},
      {0x80000000u, 0xFFFFFFFFu},
      {0x7FFFFFFFu, 0xFFFFFFFFu},
      {64u * 1024 * 1024 + 1, 0xFFFFFFFFu},
      {100, 99}, // more than the message holds
  };
  // With 0xFFFFFFFF octets remaining, the first four counts must be refused for their size alone.
  // The last one fails because 100 exceeds 99.
  for (Case const& c : cases) {
    _Vantrel_String s;
    ScriptedInStream in({Call::ulong(c.count)});
    in.set_remaining(c.remaining);
    // The script ends after the count, so a character read would fail too; only the unchanged
    // allocation count shows that the refusal came before a buffer was made.
    std::int64_t before = vantrel_test::allocation_count();
    EXPECT_FALSE(in.demarshal(s)) << c.count;
    EXPECT_EQ(vantrel_test::allocation_count(), before) << c.count;
    EXPECT_TRUE(s.is_null());
  }
  // Called directly, the character reader still refuses 2^31 and more.
  _Vantrel_String direct;
  ScriptedInStream none({});
  EXPECT_FALSE(direct._demarshal_chars(0x80000000u, none));

  // The count arrives, the characters do not: the buffer is freed.
  _Vantrel_String s;
  ScriptedInStream in({Call::ulong(6)});
  EXPECT_FALSE(in.demarshal(s));
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(String, AsAValue) {
  warm_up();
  LeakCheck leaks;
  {
    _Vantrel_String s("value");
    EXPECT_EQ(s._get_typeref().kind(), _Vantrel_TypeRef::tk_string);
    EXPECT_EQ(s.max_length(), 0u);
    EXPECT_EQ(_Vantrel_String::_rep(), _Vantrel_AddressableString::_rep());
    // The clone is a separate string object that shares the body, hence the equal _rep_of. It has
    // to be destroyed by hand, as does the value from _create, before the leak count is read.
    _Vantrel_AnyRef clone = s._clone();
    _Vantrel_String* copy = _Vantrel_String::_down_cast(clone);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->_rep_of(), s._rep_of());
    clone.destroy();
    _Vantrel_AnyRef made = _Vantrel_String::_create(_Vantrel_String::_rep());
    EXPECT_TRUE(_Vantrel_String::_down_cast(made)->is_null());
    made.destroy();
  }
  EXPECT_EQ(leaks.gained(), 0);
}

} // namespace

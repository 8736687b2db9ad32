/*
 * Pins down the behaviour of KRMB_SuperString and its body KRMB_SSRep: growth, sharing between
 * copies, searching, comparing, editing and stream input. Larger tests fill a table whose got
 * column is computed while the table is built, and a loop then compares it with expected and
 * prints the row's label. In edits, copies and comparisons a position equal to the length is legal
 * and means the end, while one beyond it terminates the process. The death tests run each misuse
 * in a child process and match its output against error_line or assertion.
 */
#include "tests/support/alloc_counter.h"
#include "vantrel_core/include/jacl/krmb_super_string.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using Vantrel::ULong;
typedef KRMB_SuperString SS;

namespace {

constexpr ULong NPOS = SS::NPOS;

std::string text(SS const& s) {
  return std::string(s.c_str(), s.length());
}

// Reaches the edit behind every other one.
class Editable : public SS {
public:
  using SS::do_replace;
  using SS::SS;
};

std::string error_line(char const* where, char const* why) {
  return std::string("^KRMB_SuperString ERROR in KRMB_SuperString::") + where + ", reason: " + why +
         "\n";
}

// The pattern skips the rest of the file name and accepts whatever line number follows, so moving
// code within the asserted file does not break the tests. Parentheses in expression must arrive
// already escaped.
std::string assertion(char const* file, char const* expression) {
  return std::string("^vantrel_core/") + file + "[^:]*:[0-9]+: failed assertion `" + expression +
         "'";
}

// The rows follow three growth steps: doubling with a floor of 8 below 64, a half more below 256,
// then a quarter more. So 63 gives 126, 64 gives 64 + 32 = 96, 255 gives 255 + 127 = 382 and 256
// gives 320. In the last row a quarter more would overflow 32 bits, so the size stays as asked.
TEST(KrmbSuperString, ChunkSizes) {
  struct Case {
    ULong n, chunk;
  } const cases[] = {{0, 8},
                     {1, 8},
                     {3, 8},
                     {4, 8},
                     {63, 126},
                     {64, 96},
                     {255, 382},
                     {256, 320},
                     {0x7FFFFFFFu, 0x7FFFFFFFu + 0x1FFFFFFFu},
                     {0xFFFFFFF0u, 0xFFFFFFF0u}};
  for (Case const& c : cases) {
    EXPECT_EQ(KRMB_SSRep::chunk_size(c.n), c.chunk) << c.n;
  }
}

TEST(KrmbSuperString, ConstructionAndCapacity) {
  SS abc("abc");
  EXPECT_EQ(abc.length(), 3u);
  EXPECT_EQ(abc.allocated(), 8u) << "chunk size of 4";
  abc.append("defghi");
  EXPECT_EQ(text(abc), "abcdefghi");
  EXPECT_EQ(abc.allocated(), 18u) << "chunk size of 9";

  SS zeros(3, SS::characters);
  EXPECT_EQ(zeros.length(), 3u);
  EXPECT_EQ(std::string(zeros.c_str(), 3), std::string(3, '\0'));
  EXPECT_EQ(SS(0, SS::characters).allocated(), 8u) << "a body even for no characters";
  SS room(40, SS::room);
  EXPECT_EQ(room.length(), 0u);
  EXPECT_EQ(room.allocated(), 40u);
  EXPECT_EQ(SS(0, SS::room).allocated(), 0u);

  EXPECT_EQ(text(SS("hello", 3)), "hel");
  EXPECT_EQ(SS("hello", 0).allocated(), 0u);
  EXPECT_EQ(text(SS('z', 3)), "zzz");
  EXPECT_EQ(text(SS(static_cast<unsigned char>('y'), 2)), "yy");
  EXPECT_EQ(SS('z', 0).allocated(), 0u);
  EXPECT_EQ(text(SS(SS("abcdef"), 2, 3)), "cde");
  EXPECT_EQ(text(SS("abcdef").substr(4)), "ef");
  EXPECT_EQ(SS("abc").substr(3).allocated(), 0u);

  SS empty;
  EXPECT_STREQ(empty.c_str(), "");
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_NE(abc.data(), nullptr);
}

TEST(KrmbSuperString, CopiesShareUntilOneIsWritten) {
  SS first("abc");
  SS second(first);
  EXPECT_EQ(second.c_str(), first.c_str()) << "the whole string shares the body";
  second.put_at(1, 'X');
  EXPECT_EQ(text(first), "abc");
  EXPECT_EQ(text(second), "aXc");
  SS third(first);
  // The non-const operator[] cannot tell a read from a write, so it has to unshare the body before
  // giving out access.
  third[0] = 'Y';
  EXPECT_EQ(text(first), "abc");
  SS fourth(first);
  fourth.resize(1);
  EXPECT_EQ(text(first), "abc");
  EXPECT_EQ(text(fourth), "a");
  SS fifth(first);
  fifth.append("d");
  EXPECT_EQ(text(first), "abc");
  EXPECT_EQ(text(fifth), "abcd");
}

TEST(KrmbSuperString, Access) {
  SS s("abc");
  SS const& view = s;
  EXPECT_EQ(view[3], '\0') << "the position equal to the length answers NUL";
  EXPECT_EQ(s.get_at(2), 'c');
  char buffer[8] = {};
  EXPECT_EQ(s.copy(buffer, 5, 1), 2u);
  EXPECT_EQ(std::string(buffer, 2), "bc");
  EXPECT_EQ(s.copy(buffer, 5, 3), 0u);
  // need_clone(n) answers whether holding n characters calls for a new body. It does when there is
  // no body, when 8 characters plus NUL exceed the 8 allocated, and, even for 0, when another
  // string shares the body.
  EXPECT_TRUE(SS().need_clone(0));
  EXPECT_FALSE(s.need_clone(7));
  EXPECT_TRUE(s.need_clone(8));
  SS shared(s);
  EXPECT_TRUE(s.need_clone(0));
}

TEST(KrmbSuperString, Searching) {
  // An empty pattern matches below the length but not at it, so find from 6 gives NPOS and rfind
  // from the end gives 5. The start given to rfind is the highest position where a match may
  // begin: from 3, bc is found at 1 because the one at 4 lies beyond. find_last_of does not pull a
  // start of 6 back into range but gives NPOS.
  SS s("abcabc");
  struct Case {
    char const* what;
    ULong got, expected;
  } const cases[] = {
      {"find", s.find("bc"), 1},
      {"find from", s.find("bc", 2), 4},
      {"find longer than the rest", s.find("abc", 4), NPOS},
      {"find empty", s.find(""), 0},
      {"find empty at the length", s.find("", 6), NPOS},
      {"find char", s.find('c'), 2},
      {"find text with count", s.find("cax", 0, 2), 2},
      {"find in empty", SS().find(""), NPOS},
      {"rfind", s.rfind("bc"), 4},
      {"rfind before", s.rfind("bc", 3), 1},
      {"rfind empty with NPOS", s.rfind(""), 5},
      {"rfind empty from 2", s.rfind("", 2), 2},
      {"rfind longer than the string", s.rfind("abcabca"), NPOS},
      {"rfind char", s.rfind('a'), 3},
      {"find_first_of", s.find_first_of("cb"), 1},
      {"find_first_of none", s.find_first_of("xyz"), NPOS},
      {"find_first_of past the end", s.find_first_of("a", 6), NPOS},
      {"find_first_not_of", s.find_first_not_of("ab"), 2},
      {"find_first_not_of all", SS("aaa").find_first_not_of('a'), NPOS},
      {"find_last_of", s.find_last_of('c'), 5},
      {"find_last_of from", s.find_last_of("a", 2), 0},
      {"find_last_of start past the end", s.find_last_of("a", 6), NPOS},
      {"find_last_not_of", s.find_last_not_of("c"), 4},
      {"find_last_not_of empty string", SS().find_last_not_of("c"), NPOS},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(c.got, c.expected) << c.what;
  }
}

TEST(KrmbSuperString, Comparing) {
  // If one side is a prefix of the other, the result is 1 when this string is longer and -1 when
  // it is shorter. Otherwise it is the difference of the first unequal characters, taken as
  // unsigned: 0xF0 - 'a' is 240 - 97 = 143. A count cuts the other string and not this one, so
  // dexx with count 2 is compared as de with def and gives 1.
  SS s("abcdef");
  struct Case {
    char const* what;
    Vantrel::Long got, expected;
  } const cases[] = {
      {"equal part, this longer", s.compare(SS("cd"), 2, NPOS), 1},
      {"equal", s.compare("abcdef"), 0},
      {"other longer", s.compare(SS("abcdefg")), -1},
      {"count cuts the other", s.compare(SS("abcdefgh"), 0, 6), 0},
      {"octet difference", s.compare("abd"), 'c' - 'd'},
      {"unsigned octets", SS("\xF0").compare("a"), 0xF0 - 'a'},
      {"char copies", SS("zz").compare('z', 0, 2), 0},
      {"text count", s.compare("dexx", 3, 2), 1},
      {"from the end", s.compare("", 6), 0},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(c.got, c.expected) << c.what;
  }
}

// Each edit runs on a temporary, and text copies the result before that temporary goes away. A
// count larger than the rest is cut to it, so replace(1, NPOS, '-', 3) turns abc into a---.
TEST(KrmbSuperString, Editing) {
  struct Case {
    char const* what;
    std::string got, expected;
  } const cases[] = {
      {"replace", text(SS("abcdef").replace(1, 2, SS("XYZ"))), "aXYZdef"},
      {"replace part of the other", text(SS("abcdef").replace(0, 1, SS("XYZ"), 1, 1)), "Ybcdef"},
      {"replace with chars", text(SS("abc").replace(1, NPOS, '-', 3)), "a---"},
      {"replace with text", text(SS("abc").replace(3, 0, "de")), "abcde"},
      {"replace by nothing", text(SS("abc").replace(0, 3, "")), ""},
      {"remove", text(SS("abcdef").remove(2, 2)), "abef"},
      {"remove to the end", text(SS("abcdef").remove(4)), "abcd"},
      {"insert", text(SS("abef").insert(2, SS("cd"))), "abcdef"},
      {"insert part", text(SS("ad").insert(1, SS("xbcx"), 1, 2)), "abcd"},
      {"insert chars", text(SS("ac").insert(1, 'b', 2)), "abbc"},
      {"insert text at the end", text(SS("ab").insert(2, "cd", 1)), "abc"},
      {"append part", text(SS("ab").append(SS("xcd"), 1)), "abcd"},
      {"append chars", text(SS("a").append('!', 2)), "a!!"},
      {"assign", text(SS("abc").assign(SS("wxyz"), 1, 2)), "xy"},
      {"assign chars", text(SS("abc").assign('q', 4)), "qqqq"},
      {"assign text", text(SS("abc").assign("hello", 2)), "he"},
      {"assign nothing", text(SS("abc").assign("")), ""},
      {"resize longer", text(SS("ab").resize(5, '.')), "ab..."},
      {"resize shorter", text(SS("abcd").resize(2)), "ab"},
      {"resize empty", text(SS().resize(0)), ""},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(c.got, c.expected) << c.what;
  }
  EXPECT_EQ(SS("ab").resize(5, '.').length(), 5u);
  EXPECT_EQ(SS("abc").remove().allocated(), 0u) << "an empty result keeps no body";
}

TEST(KrmbSuperString, EditsFromTheStringItself) {
  SS s("abc");
  // The source is the string being changed, so its characters must not be overwritten before they
  // are used. From abcabc, replacing the first a by the abc at 3 gives abcbcabc; the bc at 6 put
  // in front gives bcabcbcabc; three characters from 2 give abc.
  s.append(s);
  EXPECT_EQ(text(s), "abcabc") << "a whole string appended to itself doubles it";
  s.replace(0, 1, s, 3, 3);
  EXPECT_EQ(text(s), "abcbcabc");
  s.insert(0, s, 6);
  EXPECT_EQ(text(s), "bcabcbcabc");
  s.assign(s, 2, 3);
  EXPECT_EQ(text(s), "abc");
  SS big("0123456789");
  big.reserve(100);
  // The 15-character result fits the reserved body, so the source pointer lies in the very buffer
  // whose text the insert shifts.
  big.replace(0, 0, big.c_str() + 5, 5);
  EXPECT_EQ(text(big), "567890123456789");
}

TEST(KrmbSuperString, Reserve) {
  SS s("abc");
  // Asking for 20 gives chunk_size(20) = 40. The later request for 1 shrinks the body, but not
  // below the 3 characters plus NUL, hence chunk_size(4) = 8.
  s.reserve(20);
  EXPECT_EQ(s.allocated(), KRMB_SSRep::chunk_size(20));
  EXPECT_EQ(text(s), "abc");
  s.reserve(1);
  EXPECT_EQ(s.allocated(), KRMB_SSRep::chunk_size(4));
  SS empty;
  empty.reserve(0);
  EXPECT_EQ(empty.allocated(), 0u);
  SS shared(s);
  s.reserve(50);
  EXPECT_EQ(text(shared), "abc");
}

TEST(KrmbSuperString, Streams) {
  std::ostringstream out;
  out << SS("ab") << SS() << SS("c");
  EXPECT_EQ(out.str(), "abc");

  std::string long_line(70, 'x');
  std::istringstream lines("first\n\n" + long_line + "\nlast");
  SS s("old");
  ASSERT_TRUE(getline(lines, s));
  EXPECT_EQ(text(s), "first");
  EXPECT_FALSE(getline(lines, s)) << "an empty line sets failbit";
  EXPECT_EQ(s.length(), 0u);
  // Clears the failbit left by the empty line; with it set, the next getline would read nothing.
  lines.clear();
  ASSERT_TRUE(getline(lines, s));
  EXPECT_EQ(text(s), long_line) << "more than one block of 32";
  // The delimiter t is taken out of the stream as well, so the next call finds no character at all
  // and fails with eofbit set.
  ASSERT_TRUE(getline(lines, s, 't'));
  EXPECT_EQ(text(s), "las");
  EXPECT_FALSE(getline(lines, s));
  EXPECT_TRUE(lines.eof());

  std::istringstream words("  alpha beta\tgamma");
  ASSERT_TRUE(words >> s);
  EXPECT_EQ(text(s), "alpha");
  EXPECT_EQ(words.peek(), ' ') << "the white space is left in the stream";
  // The width limits one extraction and is then reset to 0, so beta is read as bet and the a left
  // behind becomes the next word.
  words.width(3);
  ASSERT_TRUE(words >> s);
  EXPECT_EQ(text(s), "bet");
  EXPECT_EQ(words.width(), 0);
  ASSERT_TRUE(words >> s);
  EXPECT_EQ(text(s), "a");
  ASSERT_TRUE(words >> s);
  EXPECT_EQ(text(s), "gamma");
  EXPECT_FALSE(words >> s);
  EXPECT_EQ(s.length(), 0u);
}

// ---- misuse ----

TEST(KrmbSuperStringDeathTest, MisuseNamesTheOperationAndTheReason) {
  SS s("abc");
  SS const& view = s;
  char buffer[4];
  EXPECT_DEATH(s.get_at(3), error_line("get_at", "out of range"));
  EXPECT_DEATH(s.put_at(3, 'x'), error_line("put_at", "out of range"));
  EXPECT_DEATH(s[3], error_line("operator\\[\\]", "out of range"));
  EXPECT_DEATH(static_cast<void>(view[4]), error_line("operator\\[\\]", "out of range"));
  EXPECT_DEATH(s.resize(NPOS), error_line("resize", "length error"));
  EXPECT_DEATH(s.copy(buffer, 1, 4), error_line("copy", "out of range"));
  EXPECT_DEATH(s.copy(nullptr, 1, 0), error_line("copy", "invalid argument"));
  EXPECT_DEATH(s.compare("a", 4), error_line("compare", "out of range"));
  EXPECT_DEATH(s.replace(4, 0, "a"), error_line("replace", "out of range"));
  EXPECT_DEATH(s.replace(0, 0, SS("a"), 2), error_line("replace", "out of range"));
  EXPECT_DEATH(s.remove(4), error_line("remove", "out of range"));
  EXPECT_DEATH(s.insert(4, "a"), error_line("insert", "out of range"));
  EXPECT_DEATH(s.append(SS("a"), 2), error_line("append", "out of range"));
  EXPECT_DEATH(s.assign(SS("a"), 2), error_line("assign", "out of range"));
  EXPECT_DEATH(SS(static_cast<char const*>(nullptr)),
               error_line("KRMB_SuperString", "invalid argument"));
  EXPECT_DEATH(SS(NPOS, SS::characters), error_line("KRMB_SuperString", "length error"));
  EXPECT_DEATH(SS('a', NPOS), error_line("KRMB_SuperString", "length error"));
  EXPECT_DEATH(SS(s, 4, 1), error_line("KRMB_SuperString", "out of range"));
  // The message names the constructor, not append: the run of characters is built as a string
  // first, and the count is refused there.
  EXPECT_DEATH(s.append('a', NPOS), error_line("KRMB_SuperString", "length error"));
}

TEST(KrmbSuperStringDeathTest, EditArgumentsAreChecked) {
  Editable s("abc");
  EXPECT_DEATH(s.do_replace(4, 0, "x", 1),
               assertion("plax/jacl/krmb_super_string", "pos <= thislen"));
  EXPECT_DEATH(s.do_replace(0, 0, nullptr, 0),
               assertion("plax/jacl/krmb_super_string", "cb != NULL"));
  EXPECT_DEATH(s.do_replace(1, 3, "x", 1),
               assertion("plax/jacl/krmb_super_string", "n <= \\(thislen - pos\\)"));
  // The new length would be 3 + NPOS - 1, beyond the largest length. The check has to come before
  // the claimed characters are read, since the source holds just one.
  EXPECT_DEATH(s.do_replace(0, 0, "x", NPOS - 1), error_line("do_replace", "length error"));
}

TEST(KrmbSuperStringDeathTest, BodyInvariants) {
  // A body keeps one place beyond its characters for the NUL, so a length equal to the allocation
  // already fails: 0 in 0 here, 4 in 4 below.
  EXPECT_DEATH(KRMB_SSRep(KRMB_SSRep::AllocSize(0)).c_ptr(),
               assertion("plax/jacl/krmb_string_rep", "Len < alloc\\(\\)"));
  EXPECT_DEATH(KRMB_SSRep(KRMB_SSRep::AllocSize(4)).set_len(4),
               assertion("plax/jacl/krmb_string_rep", "nlen < alloc\\(\\)"));
  EXPECT_DEATH(KRMB_SSRep(NPOS, 0, nullptr), assertion("plax/jacl/krmb_string_rep", "len < NPOS"));
  // An offset of 2 plus NPOS - 2 characters would make NPOS. The assertion subtracts the offset
  // rather than adding it, so a large length cannot wrap around.
  EXPECT_DEATH(KRMB_SSRep(NPOS - 2, nullptr, 2, 0),
               assertion("plax/jacl/krmb_string_rep", "len < NPOS - pos"));
  EXPECT_DEATH(
      {
        vantrel_test::fail_nth_allocation(2); // the body, then its characters
        SS failed("abc");
      },
      assertion("plax/jacl/krmb_string_rep", "Str != NULL"));
}

} // namespace

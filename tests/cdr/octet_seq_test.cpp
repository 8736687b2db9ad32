/*
 * Checks the counted octet sequence, whose handles share one body until one of them is written
 * through and gets a copy of its own. Further tests cover the text forms, equality, growth and
 * marshalling, with scripted streams that supply or refuse items. Where blocks are counted, the
 * handles sit in an inner scope so that they are gone before the count is read. The last test
 * counts references on a shared body from several threads.
 */
#include "vantrel_core/include/jacl/krmb_body_c.h"
#include "vantrel_core/plax/iop/octet_seq.h"

#include "oslayer/msd_alloc.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/stream_fakes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using vantrel_test::Call;
using vantrel_test::LeakCheck;
using vantrel_test::RecordingOutStream;
using vantrel_test::ScriptedInStream;

namespace {

// The last argument, 1, asks for a copy. The const_cast only satisfies the parameter type, and the
// result does not depend on the string that was passed in.
_IOP_OctetSeq seq_of(std::string const& octets) {
  return _IOP_OctetSeq(static_cast<Vantrel::ULong>(octets.size()),
                       reinterpret_cast<Vantrel::Octet*>(const_cast<char*>(octets.data())), 1);
}

// The length is tested first because as_octets can be null for an empty body, and std::string must
// not be built from a null pointer.
std::string octets_of(_IOP_OctetSeq const& seq) {
  return seq.length() == 0
             ? std::string()
             : std::string(reinterpret_cast<char const*>(seq.as_octets()), seq.length());
}

// The stream contract's core mapping is built on first use; build it before counting blocks.
void warm_up_streams() {
  ScriptedInStream warm({});
}

// Turns a null string into an empty one, so tests that care about the difference ask is_null
// themselves.
std::string text_of(_Vantrel_String const& s) {
  return s.is_null() ? std::string() : std::string(s.c_str(), s.length());
}

TEST(OctetSeq, CopiesShareOneBodyUntilOneIsWrittenThrough) {
  LeakCheck leaks;
  {
    _IOP_OctetSeq a = seq_of("\x01\x02\x03");
    _IOP_OctetSeq b(a);
    ASSERT_EQ(a._body(), b._body());
    EXPECT_EQ(a._body()->refcount(), 2u);

    // Writing through the handle splits the shared body first: b moves to a copy, and each body is
    // left with one reference.
    b[0] = 0x7F;
    EXPECT_NE(a._body(), b._body());
    EXPECT_EQ(a._body()->refcount(), 1u);
    EXPECT_EQ(b._body()->refcount(), 1u);
    EXPECT_EQ(octets_of(a), "\x01\x02\x03");
    EXPECT_EQ(octets_of(b), "\x7F\x02\x03");

    // An unshared body is written in place.
    OctetSeqRep const* before = b._body();
    b[2] = 0x55;
    EXPECT_EQ(b._body(), before);
    EXPECT_EQ(octets_of(b), "\x7F\x02\x55");

    // Self-assignment keeps the body alive.
    a = a;
    EXPECT_EQ(octets_of(a), "\x01\x02\x03");
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(OctetSeq, HexIsUpperCaseHighNibbleFirst) {
  EXPECT_EQ(text_of(seq_of("\x01\xAB").as_hex()), "01AB");
  EXPECT_TRUE(_IOP_OctetSeq().as_hex().is_null());
  EXPECT_TRUE(seq_of("").as_hex().is_null());

  // Runs through all 256 octets; 171, for example, gives digits 10 and 11, so AB. Values from 128
  // up would expose a char that was sign-extended.
  std::string all;
  std::string expected;
  char const* digits = "0123456789ABCDEF";
  for (int v = 0; v < 256; ++v) {
    all.push_back(static_cast<char>(v));
    expected.push_back(digits[v / 16]);
    expected.push_back(digits[v % 16]);
  }
  EXPECT_EQ(text_of(seq_of(all).as_hex()), expected);
}

TEST(OctetSeq, StringFormsKeepInnerNulsAndTheStringConstructorDropsTheTerminator) {
  // The explicit length keeps the inner NUL; built from the bare literal, the string would end
  // after the a.
  _Vantrel_String s = seq_of(std::string("a\0b", 3)).as_string();
  EXPECT_EQ(s.length(), 3u);
  EXPECT_EQ(text_of(s), std::string("a\0b", 3));
  EXPECT_EQ(text_of(seq_of("key").as_identifier()), "key");
  EXPECT_TRUE(_IOP_OctetSeq().as_string().is_null());

  _IOP_OctetSeq from_string(_Vantrel_String("IDL:Scan2:1.0"));
  // The text is 13 octets long; a terminator carried over would make 14 and fail here.
  EXPECT_EQ(octets_of(from_string), "IDL:Scan2:1.0");
  EXPECT_EQ(_IOP_OctetSeq(_Vantrel_String()).length(), 0u);
}

TEST(OctetSeq, EqualityComparesOctetsAndTreatsEmptyAlike) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  } const cases[] = {
      {"", "", true},       {"abc", "abc", true}, {"abc", "abd", false},
      {"abc", "ab", false}, {"", "a", false},     {std::string("\0", 1), "", false},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(seq_of(c.a) == seq_of(c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(seq_of(c.a) != seq_of(c.b), !c.equal) << c.a << " / " << c.b;
  }
  // A handle without a body equals one whose body is empty, although only the second has a body to
  // look at.
  EXPECT_TRUE(_IOP_OctetSeq() == seq_of(""));
  _IOP_OctetSeq same = seq_of("x");
  EXPECT_TRUE(same == same);
  // In both checks the hash is the length, so sequences of equal length may collide and a match
  // still needs ==.
  EXPECT_EQ(seq_of("abcd").hash(), 4u);
  EXPECT_EQ(_IOP_OctetSeq().hash(), 0u);
}

TEST(OctetSeq, EmptyHandleAndEmptyBodyMarshalAsACountOfZero) {
  for (_IOP_OctetSeq const& empty : {_IOP_OctetSeq(), seq_of("")}) {
    RecordingOutStream out;
    ASSERT_TRUE(empty.marshal(out));
    // The count is the only call: no empty run of octets follows it.
    EXPECT_EQ(out.calls(), std::vector<Call>{Call::ulong(0)});
  }
  RecordingOutStream out;
  ASSERT_TRUE(seq_of("\x01\x02").marshal(out));
  EXPECT_EQ(out.calls(), (std::vector<Call>{Call::ulong(2), Call::octets("\x01\x02")}));

  // 1 refuses the count and 2 refuses the octets; marshal has to report either.
  for (int fail_at : {1, 2}) {
    RecordingOutStream failing(fail_at);
    EXPECT_FALSE(seq_of("\x01\x02").marshal(failing)) << fail_at;
  }
}

TEST(OctetSeq, DemarshalReplacesTheBody) {
  warm_up_streams();
  LeakCheck leaks;
  {
    _IOP_OctetSeq seq = seq_of("old");
    ScriptedInStream in({Call::ulong(2), Call::octets("\xCA\xFE")});
    ASSERT_TRUE(seq.demarshal(in));
    EXPECT_EQ(octets_of(seq), "\xCA\xFE");

    ScriptedInStream zero({Call::ulong(0)});
    ASSERT_TRUE(seq.demarshal(zero));
    EXPECT_EQ(seq.length(), 0u);
    // A count of zero leaves an empty body, not a handle without one. The script has no octets to
    // give, so none may be asked for.
    EXPECT_NE(seq._body(), nullptr);
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(OctetSeq, FailedDemarshalKeepsTheOldBodyAndLeaksNothing) {
  struct Case {
    char const* what;
    std::vector<Call> script;
    // What the stream says is left to read. The last row offers 2 against a count of 3, so it must
    // be refused even though the script could supply all three. The cap is 67108864, and the row
    // before has one more.
    Vantrel::ULong remaining;
  } const cases[] = {
      {"no count", {}, 0xFFFFFFFFu},
      {"truncated", {Call::ulong(3), Call::octets("ab")}, 0xFFFFFFFFu},
      {"over the cap", {Call::ulong(0xFFFFFFFFu)}, 0xFFFFFFFFu},
      {"just over the cap", {Call::ulong(64u * 1024u * 1024u + 1)}, 0xFFFFFFFFu},
      {"more than is left", {Call::ulong(3), Call::octets("abc")}, 2},
  };
  warm_up_streams();
  for (Case const& c : cases) {
    LeakCheck leaks;
    {
      _IOP_OctetSeq seq = seq_of("keep");
      OctetSeqRep const* before = seq._body();
      ScriptedInStream in(c.script);
      in.set_remaining(c.remaining);
      // Taken once the sequence and stream are set up, so that their own blocks do not count.
      std::int64_t allocations = vantrel_test::allocation_count();
      EXPECT_FALSE(seq.demarshal(in)) << c.what;
      // A script of one item marks the two rows over the cap. The truncated row may allocate
      // before it fails, so it is left out.
      if (c.script.size() == 1) {
        // A refused count allocates nothing.
        EXPECT_EQ(vantrel_test::allocation_count(), allocations) << c.what;
      }
      EXPECT_EQ(seq._body(), before) << c.what;
      EXPECT_EQ(octets_of(seq), "keep") << c.what;
    }
    EXPECT_EQ(leaks.gained(), 0) << c.what;
  }
}

TEST(OctetSeq, AddAlwaysCopiesTheCallersOctets) {
  LeakCheck leaks;
  {
    // Comes from the allocator whose arrays a sequence can adopt, so add has to copy by rule and
    // not because the array is unsuitable.
    Vantrel::Octet* mine = static_cast<Vantrel::Octet*>(MSD_array_new(2));
    mine[0] = 'a';
    mine[1] = 'b';
    _IOP_OctetSeq seq;
    ASSERT_TRUE(seq.add(2, mine));
    EXPECT_NE(seq.as_octets(), mine);
    // The caller still owns its array, whatever state the sequence was in.
    MSD_array_delete(mine);
    EXPECT_EQ(octets_of(seq), "ab");

    Vantrel::Octet const more[] = {'c', 'd'};
    ASSERT_TRUE(seq.add(2, more));
    EXPECT_EQ(octets_of(seq), "abcd");

    _IOP_OctetSeq other(seq);
    Vantrel::Octet const tail[] = {'!'};
    // other shares its body with seq at this point, so add must split first; seq keeps its four
    // octets and is then the sole holder.
    ASSERT_TRUE(other.add(1, tail));
    EXPECT_EQ(octets_of(other), "abcd!");
    EXPECT_EQ(octets_of(seq), "abcd");
    EXPECT_EQ(seq._body()->refcount(), 1u);
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(OctetSeq, ConstructorsCopyOrAdopt) {
  LeakCheck leaks;
  {
    Vantrel::Octet* given = static_cast<Vantrel::Octet*>(MSD_array_new(3));
    std::memcpy(given, "xyz", 3);
    // 0 hands the array over. The test never frees it, so the leak count also shows that the
    // sequence does.
    _IOP_OctetSeq adopted(3, given, 0);
    EXPECT_EQ(adopted.as_octets(), given);

    Vantrel::Octet local[] = {1, 2};
    _IOP_OctetSeq copied(2, local, 1);
    EXPECT_NE(copied.as_octets(), local);
    // Changes the source afterwards, to prove that the copy does not look back at it.
    local[0] = 9;
    EXPECT_EQ(copied[0], 1);
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(OctetSeqRepTest, GrowAndReinitialize) {
  LeakCheck leaks;
  {
    Vantrel::Octet octets[] = {1, 2};
    OctetSeqRep rep(2, octets, 1);
    // The argument is the number of octets to add, not the new length: 2 + 3 = 5. The added octets
    // are not checked, so their values should not be relied on.
    ASSERT_TRUE(rep.grow(3));
    EXPECT_EQ(rep.length(), 5u);
    EXPECT_EQ(rep[0], 1);
    EXPECT_EQ(rep[1], 2);
    rep.reinitialize(0, nullptr, 1);
    EXPECT_EQ(rep.length(), 0u);
    EXPECT_EQ(rep.as_octets(), nullptr);
    EXPECT_EQ(rep.hash(), 0u);
  }
  EXPECT_EQ(leaks.gained(), 0);
}

using OctetSeqDeathTest = ::testing::Test;

TEST_F(OctetSeqDeathTest, IndexOutOfRangeIsAProgrammingError) {
  // The pattern is a regular expression, so the parentheses of the assertion text are escaped.
  EXPECT_DEATH(
      {
        _IOP_OctetSeq seq = seq_of("ab");
        seq[2] = 0;
      },
      "failed assertion `Body && \\(index < Body->length\\(\\)\\)'");
  // A const handle uses the const index operator, which must test for a missing body before asking
  // for its length.
  EXPECT_DEATH(
      {
        _IOP_OctetSeq const empty;
        (void)empty[0];
      },
      "failed assertion `Body && \\(index < Body->length\\(\\)\\)'");
  EXPECT_DEATH(
      {
        OctetSeqRep rep;
        (void)rep[0];
      },
      "failed assertion `index < len'");
}

// Makes the protected count readable and records destruction. refcount takes no lock, so call it
// only while no other thread is counting.
class Counted : public KRMB_BodyC {
public:
  explicit Counted(int& destroyed) : pd_destroyed(destroyed) {}
  ~Counted() override { ++pd_destroyed; }
  Vantrel::ULong refcount() const { return pd_count; }

private:
  int& pd_destroyed;
};

TEST(KRMB_BodyC, CountsUnderItsMutexAcrossThreads) {
  int destroyed = 0;
  Counted* body = new Counted(destroyed);
  // Holds the count at one or more while the threads run, so their pairs can never bring it to
  // zero and destroy the body early.
  body->reference();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([body] {
      for (int i = 0; i < 10000; ++i) {
        body->reference();
        body->unreference();
      }
    });
  }
  // The joins must come before refcount is read. A single lost update among the 40000 pairs would
  // leave a count other than 1 or destroy the body.
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(body->refcount(), 1u);
  EXPECT_EQ(destroyed, 0);
  body->unreference();
  EXPECT_EQ(destroyed, 1);
}

} // namespace

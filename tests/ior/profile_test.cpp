/*
 * Checks how profile handles, default profiles, profile factories and profile lists work together.
 * A handle built from a tag and octets asks the factory registered for that tag or falls back to a
 * default profile, and default profiles with equal tag and octets share one counted body. The tag
 * map and the factory registrations belong to the process, so a test that expects them empty needs
 * a process where no earlier test has left entries.
 */
#include "vantrel_core/plax/iop/default_profile.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/iop/profile_factory.h"

#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vantrel_test::LeakCheck;

namespace {

// Literals reach this through std::string, which stops at the first zero octet: "\x01\x02\x03"
// gives three octets, but a literal with a zero inside would be cut short.
_IOP_OctetSeq seq_of(std::string const& octets) {
  return _IOP_OctetSeq(static_cast<Vantrel::ULong>(octets.size()),
                       reinterpret_cast<Vantrel::Octet*>(const_cast<char*>(octets.data())), 1);
}

Vantrel::Stage stage(Vantrel::ULong value) {
  return static_cast<Vantrel::Stage>(value);
}

// Makes default profiles for the tag and lets them go again, so that the process-wide tag map
// has its bucket for the tag before blocks are counted.
void warm_up_tag(Vantrel::ULong tag) {
  _IOP_Profile(tag, seq_of("warm"));
}

// A factory that records what it was asked and answers with a default profile, or with null.
class RecordingFactory : public _IOP_ProfileFactory {
public:
  explicit RecordingFactory(bool refuse) : pd_refuse(refuse) {}
  // Accepted profiles are default profiles, just like the fallback, so tests tell the two paths
  // apart by the call count, which also rises when the factory refuses.
  _IOP_ProfileBase* generate(Vantrel::ULong tag, _IOP_OctetSeq const& data) override {
    ++calls;
    last_tag = tag;
    return pd_refuse ? nullptr : _IOP_DefaultProfile::generate(tag, data);
  }
  int calls = 0;
  Vantrel::ULong last_tag = 0;

private:
  bool pd_refuse;
};

TEST(DefaultProfile, SameTagAndOctetsShareOneBodyAndOtherTagsDoNot) {
  // Both tags are warmed because both are used below; a bucket first made inside the counted block
  // would show up as a gained block.
  warm_up_tag(0x1234);
  warm_up_tag(0x1235);
  LeakCheck leaks;
  {
    _IOP_Profile a(0x1234, seq_of("\x01\x02\x03"));
    _IOP_Profile b(0x1234, seq_of("\x01\x02\x03"));
    ASSERT_TRUE(a.valid());
    EXPECT_EQ(a, b);
    // One body is held by a and b. The next two profiles differ in the tag or in one octet, so
    // they leave this count at two.
    EXPECT_EQ(a->_refcount(), 2u);

    _IOP_Profile other_tag(0x1235, seq_of("\x01\x02\x03"));
    _IOP_Profile other_octets(0x1234, seq_of("\x01\x02\x04"));
    EXPECT_NE(a, other_tag);
    EXPECT_NE(a, other_octets);
    EXPECT_EQ(a->_refcount(), 2u);

    // Kept exactly as received, sharing the octets.
    EXPECT_EQ(a.tag(), 0x1234u);
    EXPECT_TRUE(a.data() == seq_of("\x01\x02\x03"));
    EXPECT_EQ(a->rpc_client(), nullptr);
    EXPECT_TRUE(a->endpoint_id().is_null());
    EXPECT_TRUE(a->object_id().is_null());
    EXPECT_NE(_IOP_DefaultProfile::narrow(a), nullptr);
    EXPECT_EQ(_IOP_DefaultProfile::narrow(_IOP_Profile()), nullptr);
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(DefaultProfile, TheLastProfileOfATagTakesTheTagOutOfTheMap) {
  _IOP_DefaultProfileTagMap& tags = _IOP_DefaultProfile::_tag_map();
  Vantrel::ULong const tag = 0x77;
  EXPECT_FALSE(tags.contains(tag, nullptr));
  {
    _IOP_Profile a(tag, seq_of("a"));
    _IOP_Profile b(tag, seq_of("b"));
    _IOP_DefaultProfileDataMap* datas = nullptr;
    ASSERT_TRUE(tags.contains(tag, &datas));
    EXPECT_EQ(datas->count(), 2u);
    // Assigning an empty handle drops the last reference to the "b" body, so the count falls from
    // 2 to 1. The remaining profile a keeps the tag in the map, and with it datas.
    b = _IOP_Profile();
    EXPECT_EQ(datas->count(), 1u);
  }
  EXPECT_FALSE(tags.contains(tag, nullptr));
  _IOP_Profile again(tag, seq_of("a"));
  _IOP_DefaultProfileDataMap* fresh = nullptr;
  ASSERT_TRUE(tags.contains(tag, &fresh));
  EXPECT_EQ(fresh->count(), 1u);
}

TEST(ProfileFactory, LookupBeforeAnyRegistrationFindsNothing) {
  EXPECT_EQ(_IOP_ProfileFactory::lookup_factory(0), nullptr);
}

TEST(ProfileFactory, ALaterRegistrationReplacesTheEarlierAndStageOneForgetsThem) {
  RecordingFactory first(false);
  RecordingFactory second(false);
  EXPECT_TRUE(_IOP_ProfileFactory::register_factory(0, &first));
  EXPECT_EQ(_IOP_ProfileFactory::lookup_factory(0), &first);
  EXPECT_TRUE(_IOP_ProfileFactory::register_factory(0, &second));
  EXPECT_EQ(_IOP_ProfileFactory::lookup_factory(0), &second);
  EXPECT_EQ(_IOP_ProfileFactory::lookup_factory(1), nullptr);

  _IOP_Profile made(0, seq_of("x"));
  EXPECT_TRUE(made.valid());
  EXPECT_EQ(first.calls, 0);
  EXPECT_EQ(second.calls, 1);

  _IOP_ProfileFactory::callback(stage(0));
  EXPECT_EQ(_IOP_ProfileFactory::lookup_factory(0), &second);
  _IOP_ProfileFactory::callback(stage(1));
  EXPECT_EQ(_IOP_ProfileFactory::lookup_factory(0), nullptr);
  // Tags without a factory fall back to default profiles.
  _IOP_Profile fallback(0, seq_of("x"));
  EXPECT_NE(_IOP_DefaultProfile::narrow(fallback), nullptr);
  EXPECT_EQ(second.calls, 1);
  EXPECT_TRUE(_IOP_ProfileFactory::register_factory(0, &first));
  EXPECT_EQ(_IOP_ProfileFactory::lookup_factory(0), &first);
}

TEST(ProfileFactory, AFactoryThatCannotReadTheDataGivesAnInvalidProfile) {
  RecordingFactory refusing(true);
  _IOP_ProfileFactory::register_factory(0x1234, &refusing);
  // A null from the factory is final: there is no fallback to a default profile, and the handle is
  // left without a body.
  _IOP_Profile profile(0x1234, seq_of("garbage"));
  EXPECT_FALSE(profile.valid());
  EXPECT_EQ(refusing.calls, 1);
}

TEST(ProfileMutex, ExistsBeforeAndAfterTheStages) {
  MSD_Mutex* before = &_IOP_ProfileBase::_mutex();
  _IOP_ProfileBase::callback(stage(0));
  _IOP_ProfileBase::callback(stage(1));
  _IOP_ProfileBase::callback(stage(2));
  EXPECT_EQ(&_IOP_ProfileBase::_mutex(), before);
  _IOP_Profile still_counted(0x99, seq_of("after shut-down"));
  _IOP_Profile copy(still_counted);
  EXPECT_EQ(copy->_refcount(), 2u);
}

// Tags alternate between 0 and 0xFFFFFFFF and the octets all differ, giving four distinct
// profiles. Each member holds one reference itself, which has to be counted in when a test reads a
// reference count.
class ProfileListTest : public ::testing::Test {
protected:
  _IOP_Profile p0{0, seq_of("p0")};
  _IOP_Profile u1{0xFFFFFFFFu, seq_of("u1")};
  _IOP_Profile p2{0, seq_of("p2")};
  _IOP_Profile u3{0xFFFFFFFFu, seq_of("u3")};
};

TEST_F(ProfileListTest, AProfileIsHeldOnce) {
  _IOP_ProfileList list;
  EXPECT_TRUE(list.append(p0));
  EXPECT_TRUE(list.append(u1));
  // A duplicate is reported as success yet adds neither an entry nor a reference: the fixture and
  // the list account for the 2 below.
  EXPECT_TRUE(list.append(p0));
  EXPECT_TRUE(list.insert(u1));
  EXPECT_EQ(list.count(), 2u);
  EXPECT_EQ(p0->_refcount(), 2u);
  EXPECT_TRUE(list.insert(p2));
  _IOP_Profile head;
  ASSERT_TRUE(list.head(head));
  EXPECT_EQ(head, p2);
}

TEST_F(ProfileListTest, ListsWithTheSameProfilesAreEqualInAnyOrder) {
  _IOP_ProfileList a;
  a.append(p0);
  a.append(u1);
  _IOP_ProfileList b;
  b.append(u1);
  b.append(p0);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == a);
  // Two entries against three is tried both ways, because a plain subset check would pass one way.
  // List c then has the same length as a but a different second profile.
  b.append(p2);
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(b == a);
  _IOP_ProfileList c;
  c.append(p0);
  c.append(p2);
  EXPECT_FALSE(a == c);

  _IOP_ProfileList copy(b);
  EXPECT_EQ(copy.count(), 3u);
  EXPECT_TRUE(copy == b);
}

TEST_F(ProfileListTest, ARestrictedCursorVisitsOnlyItsTag) {
  _IOP_ProfileList list;
  for (_IOP_Profile const& p : {p0, u1, p2, u3}) {
    list.append(p);
  }
  std::vector<_IOP_Profile> seen;
  _IOP_Profile current;
  // A zero second argument restricts the cursor to the tag in the third, and current() returns
  // false once no match is left, which ends the loop.
  for (_IOP_ProfileIter it(list, 0, 0xFFFFFFFFu); it.current(current); it.next()) {
    seen.push_back(current);
  }
  EXPECT_EQ(seen, (std::vector<_IOP_Profile>{u1, u3}));

  // Backwards from the end: prev() from beyond the end goes to the tail.
  _IOP_ProfileIter back(list, 0, 0);
  ASSERT_TRUE(back.current(current));
  EXPECT_EQ(current, p0);
  EXPECT_EQ(back.next(), 1);
  ASSERT_TRUE(back.current(current));
  EXPECT_EQ(current, p2);
  // Stepping past the last match still returns 1; only current() tells that the end is reached.
  // The tail is u3, whose tag does not match, so prev() must pass over it to reach p2.
  EXPECT_EQ(back.next(), 1);
  EXPECT_FALSE(back.current(current));
  EXPECT_EQ(back.prev(), 1);
  ASSERT_TRUE(back.current(current));
  EXPECT_EQ(current, p2);
  back.prev();
  ASSERT_TRUE(back.current(current));
  EXPECT_EQ(current, p0);

  _IOP_ProfileIter none(list, 0, 0x42);
  EXPECT_FALSE(none.current(current));
  int all = 0;
  // With a nonzero second argument the tag is ignored: 0x42 matches no profile, yet all four are
  // visited.
  for (_IOP_ProfileIter it(list, 1, 0x42); it.current(current); it.next()) {
    ++all;
  }
  EXPECT_EQ(all, 4);
}

using ProfileDeathTest = ProfileListTest;

TEST_F(ProfileDeathTest, ProgrammingErrorsStopTheProcess) {
  EXPECT_DEATH((void)_IOP_Profile().tag(), "failed assertion `Body'");
  EXPECT_DEATH((void)_IOP_Profile().data(), "failed assertion `Body'");
  EXPECT_DEATH(
      {
        _IOP_ProfileList list;
        _IOP_ProfileList other;
        list.append(other);
      },
      "failed assertion `0'");
  EXPECT_DEATH(
      {
        _IOP_ProfileList list;
        list.append(_IOP_Profile());
        _IOP_ProfileIter it(list, 0, 0);
      },
      "failed assertion `profile.valid\\(\\)'");
}

} // namespace

// Counted bodies held by handles on several threads at once: every count stays exact, the last
// release frees the body once, and a concatenation flattened by two readers at once reads whole.

#include "tests/support/alloc_counter.h"

#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/iop/octet_seq.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/listening_point.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/plax/vantrel/typecode.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using vantrel_test::LeakCheck;

namespace {

// Divisible by both 2 and 3, so the tests that pick a string by t % 2 or t % 3 spread their
// threads evenly.
constexpr int thread_count = 6;
constexpr int rounds = 2000;

// Runs body(thread index) on thread_count threads that start together.
template <class Body> void on_threads(Body body) {
  // Each thread adds one and then waits until all have arrived. Without this, early threads could
  // finish before the later ones start and the bodies would hardly overlap.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    // t is captured by value because the loop changes it while threads are starting. body and
    // ready are captured by reference, which holds only because the joins below come before this
    // function returns.
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < thread_count) {
        std::this_thread::yield();
      }
      body(t);
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

// Builds what is made on first use and then kept, so it has to run before a LeakCheck starts
// counting.
void warm_up() {
  Vantrel::core_mapping();
  _Vantrel_String::_rep();
}

TEST(SharedBodies, StringsCopiedAssignedAndReleasedOnManyThreadsKeepTheCount) {
  warm_up();
  LeakCheck leaks;
  {
    _Vantrel_String const shared("a body that every thread holds");
    _Vantrel_String other("another body");
    on_threads([&](int t) {
      // Even threads start on shared and odd ones on other, so the first assignment in the loop
      // drops a count on a different body depending on the thread.
      _Vantrel_String mine(t % 2 == 0 ? shared : other);
      for (int i = 0; i < rounds; ++i) {
        _Vantrel_String copy(shared);
        mine = copy;
        mine = other;
        _Vantrel_String assigned;
        assigned = shared;
        ASSERT_EQ(assigned, shared);
        ASSERT_STREQ(copy.c_str(), "a body that every thread holds");
      }
    });
    // The threads' handles went out of scope before the joins, leaving the one declared in this
    // block.
    EXPECT_EQ(shared._rep_of()->refcount(), 1u);
    EXPECT_EQ(other._rep_of()->refcount(), 1u);
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(SharedBodies, TheLastOfManyThreadsFreesAStringOnce) {
  warm_up();
  LeakCheck leaks;
  for (int i = 0; i < 200; ++i) {
    // The temporary is gone at the end of this statement, so the vector's six elements are the
    // only holders. Each thread then clears its own element: the elements are not contended, only
    // the count behind them, which goes from 6 to 0.
    std::vector<_Vantrel_String> copies(thread_count,
                                        _Vantrel_String("released by whoever is last"));
    on_threads([&](int t) { copies[static_cast<std::size_t>(t)] = _Vantrel_String(); });
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(SharedBodies, TwoReadersOfAConcatenationSeeItWhole) {
  warm_up();
  LeakCheck leaks;
  // Fresh strings are made in each pass because a concatenation already flattened by a reader
  // gives no further chance for two readers to meet in the flattening.
  for (int i = 0; i < 300; ++i) {
    _Vantrel_String const left = _Vantrel_String("con") + _Vantrel_String("cat");
    _Vantrel_String const right = _Vantrel_String("ena") + _Vantrel_String("tion");
    // The inner parts are shared with the whole, so readers flatten parts and whole at once.
    _Vantrel_String whole = left + right;
    on_threads([&](int t) {
      // Threads 0 and 3 read left, 1 and 4 read right, 2 and 5 read whole, so each string has two
      // readers.
      _Vantrel_String const& read = t % 3 == 0 ? left : (t % 3 == 1 ? right : whole);
      char const* expected = t % 3 == 0 ? "concat" : (t % 3 == 1 ? "enation" : "concatenation");
      ASSERT_STREQ(read.c_str(), expected);
      ASSERT_EQ(read[1], expected[1]);
      _Vantrel_String copy(whole);
      ASSERT_EQ(copy, _Vantrel_String("concatenation"));
    });
    // Reading has replaced the joined parts with a single buffer held by the string's own body.
    EXPECT_EQ(whole._rep_of()->kind(), _Vantrel_StringRep::own_buffer);
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(SharedBodies, OctetSequencesSharedAndWrittenPrivatelyKeepTheirOctets) {
  LeakCheck leaks;
  {
    Vantrel::Octet octets[] = {1, 2, 3, 4, 5, 6, 7, 8};
    _IOP_OctetSeq const shared(sizeof octets, octets, 1);
    on_threads([&](int t) {
      for (int i = 0; i < rounds; ++i) {
        _IOP_OctetSeq copy(shared);
        _IOP_OctetSeq assigned;
        assigned = copy;
        // A write moves this handle to a body of its own; the shared octets never change.
        assigned[0] = static_cast<Vantrel::Octet>(t + 100);
        // The threads write 100 to 105, never the original 1, so a write that reached the shared
        // body would show up in copy[0] below.
        ASSERT_EQ(assigned[0], t + 100);
        ASSERT_EQ(copy[0], 1);
        ASSERT_EQ(shared.as_octets()[7], 8);
      }
    });
    EXPECT_EQ(shared._body()->refcount(), 1u);
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(SharedBodies, CountedTypeCodesHeldOnManyThreadsKeepTheCount) {
  warm_up();
  LeakCheck leaks;
  {
    _Vantrel_TypeRef const counted(new _Vantrel_IDL_SequenceType(_Vantrel_String::_tc(), 7, 1));
    // The count read at the end means something only for a type that is counted.
    ASSERT_TRUE(counted.is_counted());
    on_threads([&](int) {
      for (int i = 0; i < rounds; ++i) {
        _Vantrel_TypeRef copy(counted);
        _Vantrel_TypeRef assigned;
        assigned = copy;
        ASSERT_EQ(assigned.kind(), _Vantrel_TypeRef::tk_sequence);
      }
    });
    EXPECT_EQ(counted.type()->_refcount(), 1u);
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(SharedBodies, CallExceptionsOnManyThreadsShareTheirClassTag) {
  warm_up();
  // Each call has its own info, so what the threads share is the process-wide data behind it.
  auto one_call = [](int t) {
    _Vantrel_CallInfo info;
    _Vantrel_SystemException raised(static_cast<Vantrel::ULong>(t), _Vantrel_CompletionStatus(),
                                    _Vantrel_SystemException::Marshaling);
    // raised is declared after info and so is destroyed first; the stored exception must be a copy
    // that does not depend on it.
    ASSERT_TRUE(_Vantrel_CallException::exception(info, raised, Vantrel::copy));
    ASSERT_NE(_Vantrel_CallException::exception(info), nullptr);
    _Vantrel_CallDuration::is_oneway(info, 1);
    ASSERT_TRUE(_Vantrel_CallDuration::is_oneway(info));
  };
  // The class tags and type codes that live as long as the process are made here.
  one_call(0);
  LeakCheck leaks;
  on_threads([&](int t) {
    for (int i = 0; i < rounds / 4; ++i) {
      one_call(t);
    }
  });
  EXPECT_EQ(leaks.gained(), 0);
}

// Interned bodies: a release that is not the last takes no lock, and an interning look-up
// never hands out a body that its last release is taking away.
TEST(SharedBodies, InternedProfilesAndReferencesAreFoundAndReleasedOnManyThreads) {
  warm_up();
  constexpr Vantrel::ULong tag = 0x7E57BEEFu;
  Vantrel::Octet data_octets[] = {9, 8, 7, 6};
  _IOP_OctetSeq const data(sizeof data_octets, data_octets, 1);
  _Vantrel_String const type_id("IDL:Test/Shared:1.0");
  // One pass makes a profile, puts it in a list and asks twice for the IOR of the same contents.
  // The second request must find the first body while ior still holds it. Each generate() adds a
  // count, hence the two unreference() calls. With many threads doing this, one may look the body
  // up just as another drops its last count.
  auto one_round = [&] {
    _IOP_Profile profile(tag, data);
    ASSERT_TRUE(profile.valid());
    ASSERT_EQ(profile.data(), data);
    _IOP_ProfileList profiles;
    ASSERT_TRUE(profiles.append(profile));
    _IOP_IOR* ior = _IOP_IOR::generate(type_id, profiles);
    ASSERT_NE(ior, nullptr);
    _IOP_IOR* again = _IOP_IOR::generate(type_id, profiles);
    ASSERT_EQ(again, ior);
    again->unreference();
    ior->unreference();
  };
  // The tag's table of default profiles stays for the process.
  one_round();
  LeakCheck leaks;
  on_threads([&](int) {
    for (int i = 0; i < rounds / 4; ++i) {
      one_round();
    }
  });
  EXPECT_EQ(leaks.gained(), 0);
}

// Counts its own deletions in a counter that lives outside it, so the number can still be read
// once the object is gone. The counter must therefore outlive the point. The stream accessors are
// empty because the test uses only the counting.
class CountedPoint : public _Vantrel_Transport_ListeningPoint {
public:
  explicit CountedPoint(std::atomic<int>& deleted) : pd_deleted(deleted) {}
  ~CountedPoint() override { pd_deleted.fetch_add(1); }
  _Vantrel_Transport_InStream* instream() override { return nullptr; }
  _Vantrel_Transport_OutStream* outstream() override { return nullptr; }
  void instream(_Vantrel_Transport_InStream*) override {}
  void outstream(_Vantrel_Transport_OutStream*) override {}

private:
  std::atomic<int>& pd_deleted;
};

TEST(SharedBodies, AListeningPointHeldOnManyThreadsIsDeletedOnceByItsLastRelease) {
  for (int i = 0; i < 200; ++i) {
    std::atomic<int> deleted{0};
    CountedPoint* point = new CountedPoint(deleted);
    // A new point starts with no holders, so these calls give each thread one share. Each thread
    // then adds one and releases two: 6 + 6 - 12 = 0, and the release that reaches zero deletes
    // the point.
    for (int t = 0; t < thread_count; ++t) {
      point->_add_ref();
    }
    on_threads([&](int) {
      // Adding here is sound because the thread still owns the share given to it above, so the
      // count cannot reach zero first.
      point->_add_ref();
      point->_release();
      point->_release();
    });
    ASSERT_EQ(deleted.load(), 1);
  }
}

} // namespace

// The adapter under calls on many threads: incoming calls while servants are registered,
// looked up and removed on other threads, initial references set and read at once, a new
// servant's reference asked for by several threads, and starts and stops from several threads.

#include "tests/support/iiop_listen_address.h"
#include "tests/support/loopback_transport.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/soa/soa_call.h"
#include "vantrel_core/plax/vantrel/impl_base.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/properties.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/typecode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The IIOP server of this process listens on a loopback address of its own.
[[maybe_unused]] std::string const own_listen_address = vantrel_test::listen_on_own_loopback();

constexpr int caller_count = 4;

std::atomic<int> servants_alive{0};

class CountedServant : public _Vantrel_ImplBase {
public:
  CountedServant() { servants_alive.fetch_add(1); }
  ~CountedServant() override { servants_alive.fetch_sub(1); }
  _Vantrel_Mapping const& _mapping() const override { return Vantrel::core_mapping(); }
  _Vantrel_Boolean _query_interface(_Vantrel_TypeRef const& type) const override {
    _Vantrel_IDL_ObjrefType const* objref = _Vantrel_IDL_ObjrefType::narrow(*type.type());
    if (objref != nullptr && objref->id() == _Vantrel_String("IDL:Test:1.0")) {
      return 1;
    }
    return _Vantrel_ImplBase::_query_interface(type);
  }
};

std::vector<std::uint8_t> string_body(char const* text) {
  _Vantrel_String s(text);
  return vantrel_test::cdr_octets([&](_Vantrel_Transport_OutStream& out) {
    return out.marshal(static_cast<_Vantrel_TxType const&>(s));
  });
}

// The Boolean a results reply carries; 99 when it carries none.
Vantrel::ULong reply_boolean(vantrel_test::LoopbackReply reply) {
  _Vantrel_Boolean value = 0;
  _IOP_SequenceInStream in(static_cast<Vantrel::ULong>(reply.body.size()), reply.body.data());
  if (reply.status != vantrel_test::LoopbackReply::results || !in.demarshal(value)) {
    return 99;
  }
  return static_cast<Vantrel::ULong>(value);
}

// One "_is_a" call for IDL:Test:1.0 on the key, as a transport's reading thread runs it.
vantrel_test::LoopbackServerFrame call_is_a(_Vantrel_String const& key) {
  return vantrel_test::LoopbackServerFrame::serve(key, SOA::endpoint_id(), "_is_a", nullptr,
                                                  string_body("IDL:Test:1.0"));
}

void warm_up() {
  Vantrel::core_mapping();
  _Vantrel_String::_rep();
  SOA::endpoint_id();
}

// Calls on a steady servant and on a key whose servant comes and goes: the steady one always
// answers, the other answers or is an unknown object, and every call ends once, whole.
TEST(ConcurrentAdapter, CallsRaceWithRegistrationLookUpAndRemoval) {
  warm_up();
  CountedServant steady;
  steady._register_impl();
  _Vantrel_String const steady_key = steady._object_key();
  _Vantrel_String const churn_key("churned");
  std::atomic<bool> stop{false};
  std::atomic<int> churn_answers{0};
  std::atomic<int> churn_misses{0};

  std::vector<std::thread> callers;
  for (int t = 0; t < caller_count; ++t) {
    callers.emplace_back([&] {
      while (!stop.load()) {
        vantrel_test::LoopbackServerFrame frame = call_is_a(steady_key);
        ASSERT_EQ(frame.finished_calls, 1);
        ASSERT_EQ(reply_boolean(frame.reply), 1u);
        vantrel_test::LoopbackServerFrame churned = call_is_a(churn_key);
        ASSERT_EQ(churned.finished_calls, 1);
        ASSERT_EQ(churned.outputs + churned.exceptions, 1);
        if (churned.outputs == 1) {
          ASSERT_EQ(reply_boolean(churned.reply), 1u);
          churn_answers.fetch_add(1);
        } else {
          // InvalidObjRef: no servant under the key at that moment.
          ASSERT_EQ(churned.kind, 3u);
          churn_misses.fetch_add(1);
        }
        ASSERT_TRUE(steady._object_key() == steady_key);
        ASSERT_EQ(SOA::lookup_impl(steady_key), &steady);
      }
    });
  }
  std::thread churner([&] {
    for (int i = 0; i < 300 || churn_answers.load() == 0 || churn_misses.load() == 0; ++i) {
      CountedServant* servant = new CountedServant;
      SOA::register_impl(*servant, churn_key);
      _Vantrel_Object self = servant->_self();
      ASSERT_FALSE(self._is_nil());
      ASSERT_EQ(SOA::find_impl_status(churn_key, SOA::endpoint_id()).status, 2u);
      std::this_thread::yield();
      // Unregistering waits for the calls already in the servant; then it can go.
      servant->_unregister_impl();
      delete servant;
      if (i > 20000) {
        break;
      }
    }
    stop.store(true);
  });
  churner.join();
  for (std::thread& caller : callers) {
    caller.join();
  }
  EXPECT_GT(churn_answers.load(), 0);
  EXPECT_GT(churn_misses.load(), 0);
  EXPECT_EQ(servants_alive.load(), 1);
  steady._unregister_impl();
}

// Several threads asking a new servant for its reference at once register it once.
TEST(ConcurrentAdapter, ANewServantAskedForItsReferenceOnManyThreadsRegistersOnce) {
  warm_up();
  for (int round = 0; round < 50; ++round) {
    CountedServant servant;
    std::vector<_IOP_IOR*> seen(caller_count, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < caller_count; ++t) {
      threads.emplace_back([&, t] { seen[static_cast<std::size_t>(t)] = servant._self()._ior(); });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    for (_IOP_IOR* ior : seen) {
      ASSERT_EQ(ior, seen[0]);
    }
    // One identity: removing its key leaves the servant unreachable.
    EXPECT_TRUE(servant._delete_identity(servant._uuid()));
    EXPECT_EQ(SOA::lookup_impl(servant._uuid()), nullptr);
  }
}

// Initial references set, read and resolved to a servant of this process on many threads.
TEST(ConcurrentAdapter, InitialReferencesAreSetAndReadOnManyThreads) {
  warm_up();
  CountedServant servant;
  _Vantrel_Object const target = servant._self();
  _Vantrel_String const shared("shared-reference");
  SOA::initial_reference(shared, target);
  std::atomic<int> rounds_done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < caller_count; ++t) {
    threads.emplace_back([&, t] {
      _Vantrel_String const own(("own-reference-" + std::to_string(t)).c_str());
      for (int i = 0; i < 300; ++i) {
        SOA::initial_reference(own, i % 2 == 0 ? target : _Vantrel_Object());
        SOA::initial_reference(shared, target);
        _Vantrel_Object read = SOA::initial_reference(shared);
        ASSERT_EQ(read._ior(), target._ior());
        _SOA_ImplStatus status = SOA::find_impl_status(shared);
        ASSERT_EQ(status.status, 2u);
        ASSERT_EQ(status.serial, static_cast<Vantrel::ULong>(servant._serial_number()));
        ASSERT_FALSE(SOA::initial_reference_file(own).is_null());
        rounds_done.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(rounds_done.load(), caller_count * 300);
  SOA::initial_reference(shared, _Vantrel_Object());
  EXPECT_EQ(SOA::find_impl_status(shared).status, 1u);
}

std::atomic<int> stage_runs[3];
std::atomic<int> inside_stage{0};
std::atomic<int> overlaps{0};
void watch_stage(Vantrel::Stage stage) {
  if (inside_stage.fetch_add(1) != 0) {
    overlaps.fetch_add(1);
  }
  stage_runs[static_cast<int>(stage)].fetch_add(1);
  inside_stage.fetch_sub(1);
}

// Starts and stops from several threads: a stage never runs under another, every stage 0 is
// matched by a stage 1, and the count ends at 0.
TEST(ConcurrentAdapter, StartsAndStopsFromManyThreadsRunTheStagesInTurn) {
  Vantrel::installCallback(&watch_stage);
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < caller_count; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 5; ++i) {
        int argc = 0;
        SOA::init(argc, nullptr);
        ASSERT_GE(SOA::init_count(), 1u);
        SOA::shutdown();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(SOA::init_count(), 0u);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GE(stage_runs[0].load(), 1);
  EXPECT_EQ(stage_runs[0].load(), stage_runs[1].load());
}

thread_local std::vector<int>* seen_callbacks = nullptr;
template <int N> void numbered_callback(Vantrel::Stage) {
  if (seen_callbacks != nullptr) {
    seen_callbacks->push_back(N);
  }
}
template <int... N>
void install_numbered(_Vantrel_StageTable& table, std::integer_sequence<int, N...>) {
  (table.install(&numbered_callback<N>), ...);
}

// A stage run while callbacks are registered on another thread runs a whole prefix of them,
// in their order.
TEST(ConcurrentAdapter, AStageRunWhileCallbacksAreRegisteredRunsAPrefixInOrder) {
  for (int round = 0; round < 50; ++round) {
    _Vantrel_StageTable table;
    std::thread installer([&] { install_numbered(table, std::make_integer_sequence<int, 40>()); });
    std::vector<int> seen;
    seen_callbacks = &seen;
    do {
      seen.clear();
      table.run(Vantrel::stage_startup);
      for (std::size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(seen[i], static_cast<int>(i));
      }
    } while (seen.size() < 40);
    seen_callbacks = nullptr;
    installer.join();
    EXPECT_EQ(table.count(), 40u);
  }
}

TEST(ConcurrentAdapter, PropertiesAreWrittenAndReadOnManyThreads) {
  warm_up();
  _Vantrel_Properties properties;
  properties.put(_Vantrel_String("steady"), _Vantrel_String("value"));
  std::vector<std::thread> threads;
  for (int t = 0; t < caller_count; ++t) {
    threads.emplace_back([&, t] {
      _Vantrel_String const own(("name-" + std::to_string(t)).c_str());
      for (int i = 0; i < 300; ++i) {
        properties.put(own, _Vantrel_String(std::to_string(i).c_str()));
        ASSERT_STREQ(properties.get(_Vantrel_String("steady")), "value");
        ASSERT_STREQ(properties.get(own), std::to_string(i).c_str());
        ASSERT_EQ(properties.get(_Vantrel_String("missing")), nullptr);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

} // namespace

/*
 * Checks that one MSD_ThreadLocalStorage slot holds a separate value for each thread, and that a
 * slot which could get no pthread key refuses to store and reads as null. In the first test a
 * second thread fills in a Probe, which is read only after the join. The second test uses up the
 * process's keys and deletes them again at the end, so that later code can create its own.
 */
#include "oslayer/msd_thread.h"
#include "oslayer/msd_tls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <pthread.h>
#include <vector>

namespace {

struct Probe {
  MSD_ThreadLocalStorage* slot;
  void* seen_before_set;
  void* seen_after_set;
  int set_result;
};

void* probe_slot(void* arg) {
  Probe* p = static_cast<Probe*>(arg);
  p->seen_before_set = p->slot->get();
  p->set_result = p->slot->set(&p->set_result);
  p->seen_after_set = p->slot->get();
  return nullptr;
}

TEST(MsdThreadLocalStorage, EachThreadHasItsOwnSlot) {
  MSD_ThreadLocalStorage slot;
  EXPECT_EQ(slot.get(), nullptr);
  int mine = 0;
  ASSERT_EQ(slot.set(&mine), 0);

  // Starts with the opposite of what is expected, so the null and the 0 checked below must have
  // been written by the thread.
  Probe probe{&slot, &mine, nullptr, -1};
  MSD_Thread thread(probe_slot, &probe);
  ASSERT_EQ(thread.join(nullptr), 0);
  EXPECT_EQ(probe.seen_before_set, nullptr);
  EXPECT_EQ(probe.set_result, 0);
  EXPECT_EQ(probe.seen_after_set, &probe.set_result);
  EXPECT_EQ(slot.get(), &mine);
}

TEST(MsdThreadLocalStorage, WithoutAKeyItStoresNothingAndTouchesNoOtherKey) {
  // Take every key the process has left, each holding a value of its own.
  std::vector<pthread_key_t> taken;
  pthread_key_t key;
  while (taken.size() < 100000 && pthread_key_create(&key, nullptr) == 0) {
    taken.push_back(key);
    // The added 1 keeps the value for key 0 from being null, which would look the same as an unset
    // key.
    pthread_setspecific(key, reinterpret_cast<void*>(static_cast<std::uintptr_t>(key + 1)));
  }
  {
    MSD_ThreadLocalStorage slot;
    int value = 0;
    EXPECT_NE(slot.set(&value), 0);
    EXPECT_EQ(slot.get(), nullptr);
  }
  for (pthread_key_t k : taken) {
    EXPECT_EQ(pthread_getspecific(k), reinterpret_cast<void*>(static_cast<std::uintptr_t>(k + 1)));
    pthread_key_delete(k);
  }
}

} // namespace

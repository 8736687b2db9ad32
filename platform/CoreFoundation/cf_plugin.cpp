// Instance counts per plug-in factory id, shared by every thread.
#include "platform/CoreFoundation/cf_object.h"

#include "oslayer/vantrel_assert.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>

namespace {

using Key = std::array<UInt8, 16>;

// Counts in the map are above 0 between calls; an id without instances has no entry. Hold lock for
// any access to counts.
struct InstanceTable {
  std::mutex lock;
  std::map<Key, CFIndex> counts;
};

// The table is never deleted, so calls made while static objects are being destroyed still find
// it.
InstanceTable& instances() {
  static InstanceTable* table = new InstanceTable;
  return *table;
}

// Copies the 16 bytes, so an entry does not depend on the lifetime of the UUID object and equal
// UUIDs share one count.
Key keyOf(CFUUIDRef factoryID) {
  Key key;
  std::memcpy(key.data(), &QKCFUUIDOf(factoryID)->bytes, key.size());
  return key;
}

} // namespace

extern "C" {

void CFPlugInAddInstanceForFactory(CFUUIDRef factoryID) {
  Key key = keyOf(factoryID);
  InstanceTable& table = instances();
  std::lock_guard<std::mutex> hold(table.lock);
  // A new id starts at 0 and becomes 1.
  ++table.counts[key];
}

void CFPlugInRemoveInstanceForFactory(CFUUIDRef factoryID) {
  Key key = keyOf(factoryID);
  InstanceTable& table = instances();
  std::lock_guard<std::mutex> hold(table.lock);
  auto found = table.counts.find(key);
  // Removing an instance that was never added is a programming error.
  VANTREL_ASSERT(found != table.counts.end() && found->second > 0);
  // Erasing at 0 makes a further removal fail the assertion above.
  if (--found->second == 0) {
    table.counts.erase(found);
  }
}

CFIndex QKCFPlugInInstanceCount(CFUUIDRef factoryID) {
  Key key = keyOf(factoryID);
  InstanceTable& table = instances();
  std::lock_guard<std::mutex> hold(table.lock);
  auto found = table.counts.find(key);
  return found == table.counts.end() ? 0 : found->second;
}

} // extern "C"

// UUIDs: uniqued immortal constants and counted temporary ones, with their canonical text.
#include "platform/CoreFoundation/cf_object.h"

#include "oslayer/vantrel_assert.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace {

using Key = std::array<UInt8, 16>;

// Turns the struct into a std::array, which brings the ordering that std::map needs for its keys.
Key keyOf(const CFUUIDBytes& bytes) {
  Key key;
  std::memcpy(key.data(), &bytes, sizeof bytes);
  return key;
}

struct ConstantTable {
  std::mutex lock;
  std::map<Key, QKCFUUID*> uuids;
};

ConstantTable& constants() {
  // Never destroyed: constants stay valid through every static destructor.
  static ConstantTable* table = new ConstantTable;
  return *table;
}

} // namespace

// Checks the type tag before the downcast; the accessors below rely on it to reject objects of
// another type.
const QKCFUUID* QKCFUUIDOf(CFUUIDRef uuid) {
  const QKCFObject* o = QKCFObjectOf(uuid);
  VANTREL_ASSERT(o->typeID == kQKCFUUIDTypeID);
  return static_cast<const QKCFUUID*>(o);
}

// Appends to out, keeping what it already holds. The sixteen members are read as one run of octets
// starting at byte0, so their order in the struct is the order in the text.
void QKCFAppendUUIDText(std::string& out, const CFUUIDBytes& bytes) {
  const UInt8* b = &bytes.byte0;
  // 32 hex digits, 4 hyphens and the terminator make 37.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  out += text;
}

extern "C" {

CFTypeID CFUUIDGetTypeID(void) {
  return kQKCFUUIDTypeID;
}

// Equal bytes give the same object on each call, so constants obtained here can be compared by
// pointer.
CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 byte0, UInt8 byte1, UInt8 byte2,
                                         UInt8 byte3, UInt8 byte4, UInt8 byte5, UInt8 byte6,
                                         UInt8 byte7, UInt8 byte8, UInt8 byte9, UInt8 byte10,
                                         UInt8 byte11, UInt8 byte12, UInt8 byte13, UInt8 byte14,
                                         UInt8 byte15) {
  CFUUIDBytes bytes = {byte0, byte1, byte2,  byte3,  byte4,  byte5,  byte6,  byte7,
                       byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15};
  Key key = keyOf(bytes);
  ConstantTable& table = constants();
  // Covers the search and the insertion together; otherwise two threads could each create an
  // object for the same bytes.
  std::lock_guard<std::mutex> hold(table.lock);
  auto found = table.uuids.find(key);
  if (found != table.uuids.end()) {
    return found->second;
  }
  QKCFUUID* uuid = new QKCFUUID(true);
  uuid->bytes = bytes;
  table.uuids.emplace(key, uuid);
  return uuid;
}

// Makes a new object on each call, even for bytes already in the constant table, so its result
// must be compared by bytes and not by pointer.
CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes) {
  QKCFUUID* uuid = new (std::nothrow) QKCFUUID(false);
  if (uuid == nullptr) {
    return nullptr;
  }
  uuid->bytes = bytes;
  return QKCFCounted(uuid);
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) {
  return QKCFUUIDOf(uuid)->bytes;
}

CFStringRef CFUUIDCreateString(CFAllocatorRef, CFUUIDRef uuid) {
  std::string text;
  QKCFAppendUUIDText(text, QKCFUUIDOf(uuid)->bytes);
  // Hex digits and hyphens are ASCII, which meets this function's demand for valid UTF-8. The
  // string takes a copy, so the local text may go away.
  return QKCFStringCreateFromValidUTF8(text.data(), text.size());
}

} // extern "C"

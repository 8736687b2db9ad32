// Byte buffers: immutable copies, and growable ones for building property-list output.
#include "platform/CoreFoundation/cf_object.h"

#include "oslayer/vantrel_assert.h"

namespace {

const QKCFData* dataOf(CFDataRef d) {
  const QKCFObject* o = QKCFObjectOf(d);
  VANTREL_ASSERT(o->typeID == kQKCFDataTypeID);
  return static_cast<const QKCFData*>(o);
}

// What an empty buffer points at, so callers never receive null.
const UInt8 kEmpty[1] = {0};

} // namespace

extern "C" {

CFTypeID CFDataGetTypeID(void) {
  return kQKCFDataTypeID;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  VANTREL_ASSERT(length >= 0);
  VANTREL_ASSERT(bytes != nullptr || length == 0);
  QKCFData* d = new (std::nothrow) QKCFData;
  if (d == nullptr) {
    return nullptr;
  }
  d->bytes.assign(bytes, bytes + length);
  return QKCFCounted(d);
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity) {
  VANTREL_ASSERT(capacity >= 0);
  QKCFData* d = new (std::nothrow) QKCFData;
  if (d == nullptr) {
    return nullptr;
  }
  d->isMutable = true;
  return QKCFCounted(d);
}

void CFDataAppendBytes(CFMutableDataRef data, const UInt8* bytes, CFIndex length) {
  QKCFData* d = const_cast<QKCFData*>(dataOf(data));
  VANTREL_ASSERT(d->isMutable);
  VANTREL_ASSERT(length >= 0);
  VANTREL_ASSERT(bytes != nullptr || length == 0);
  d->bytes.insert(d->bytes.end(), bytes, bytes + length);
}

CFIndex CFDataGetLength(CFDataRef data) {
  return static_cast<CFIndex>(dataOf(data)->bytes.size());
}

const UInt8* CFDataGetBytePtr(CFDataRef data) {
  const QKCFData* d = dataOf(data);
  return d->bytes.empty() ? kEmpty : d->bytes.data();
}

} // extern "C"

// Byte buffers: immutable copies, and growable ones for building property-list output.
#include "platform/CoreFoundation/cf_object.h"

#include "oslayer/vantrel_assert.h"

#include <cstdlib>

namespace {

const QKCFData* dataOf(CFDataRef d) {
  const QKCFObject* o = QKCFObjectOf(d);
  VANTREL_ASSERT(o->typeID == kQKCFDataTypeID);
  return static_cast<const QKCFData*>(o);
}

// What an empty buffer points at, so callers never receive null.
const UInt8 kEmpty[1] = {0};

// One spare data object whose buffer holds from kSpareLeast to kSpareMost octets, kept by
// QKCFDestroyData for the next data of at least kSpareLeast octets. Smaller buffers come cheaply
// from the allocator; larger ones are not held back from it.
constexpr size_t kSpareLeast = 4096;
constexpr size_t kSpareMost = 1024 * 1024;
std::atomic<QKCFData*> g_spare{nullptr};

// A new immutable data object with room for length octets, the spare one when it has the room.
QKCFData* newData(CFIndex length) {
  if (static_cast<size_t>(length) >= kSpareLeast) {
    QKCFData* spare = g_spare.exchange(nullptr, std::memory_order_acquire);
    if (spare != nullptr && spare->bytes.capacity() >= static_cast<size_t>(length)) {
      return spare;
    }
    delete spare;
  }
  return new (std::nothrow) QKCFData;
}

} // namespace

void QKCFDestroyData(QKCFData* d) {
  if (d->external != nullptr) {
    CFAllocatorRef const deallocator = d->deallocator;
    void* const bytes = const_cast<UInt8*>(d->external);
    delete d;
    if (deallocator == kCFAllocatorDefault) {
      std::free(bytes);
    } else if (deallocator != kCFAllocatorNull) {
      if (deallocator->context.deallocate != nullptr) {
        deallocator->context.deallocate(bytes, deallocator->context.info);
      }
      CFRelease(deallocator);
    }
    return;
  }
  size_t const capacity = d->bytes.capacity();
  if (capacity < kSpareLeast || capacity > kSpareMost) {
    delete d;
    return;
  }
  d->bytes.clear();
  d->isMutable = false;
  d->refs.store(1, std::memory_order_relaxed);
  delete g_spare.exchange(d, std::memory_order_acq_rel);
}

extern "C" {

CFTypeID CFDataGetTypeID(void) {
  return kQKCFDataTypeID;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  VANTREL_ASSERT(length >= 0);
  VANTREL_ASSERT(bytes != nullptr || length == 0);
  QKCFData* d = newData(length);
  if (d == nullptr) {
    return nullptr;
  }
  d->bytes.assign(bytes, bytes + length);
  return QKCFCounted(d);
}

CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef, const UInt8* bytes, CFIndex length,
                                      CFAllocatorRef bytesDeallocator) {
  VANTREL_ASSERT(length >= 0);
  VANTREL_ASSERT(bytes != nullptr || length == 0);
  VANTREL_ASSERT(bytesDeallocator == kCFAllocatorDefault ||
                 QKCFObjectOf(bytesDeallocator)->typeID == kQKCFAllocatorTypeID);
  if (bytes == nullptr) {
    // Nothing to hold: an empty data of its own.
    return CFDataCreate(kCFAllocatorDefault, nullptr, 0);
  }
  QKCFData* d = new (std::nothrow) QKCFData;
  if (d == nullptr) {
    return nullptr;
  }
  d->external = bytes;
  d->externalLength = static_cast<size_t>(length);
  d->deallocator = bytesDeallocator;
  if (bytesDeallocator != kCFAllocatorDefault && bytesDeallocator != kCFAllocatorNull) {
    CFRetain(bytesDeallocator);
  }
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
  return static_cast<CFIndex>(QKCFDataLength(dataOf(data)));
}

const UInt8* CFDataGetBytePtr(CFDataRef data) {
  const QKCFData* d = dataOf(data);
  return QKCFDataLength(d) == 0 ? kEmpty : QKCFDataBytes(d);
}

} // extern "C"

// Ordered collections of values, retained through their call-backs.
#include "platform/CoreFoundation/cf_object.h"

#include "oslayer/vantrel_assert.h"

namespace {

const QKCFArray* arrayOf(CFArrayRef a) {
  const QKCFObject* o = QKCFObjectOf(a);
  VANTREL_ASSERT(o->typeID == kQKCFArrayTypeID);
  return static_cast<const QKCFArray*>(o);
}

// The call-back struct is copied, so the caller's need not outlive the call; with null callBacks
// the array keeps the ones QKCFArray starts with. The result is not yet counted: both creators
// pass it on to QKCFCounted.
QKCFArray* makeArray(const CFArrayCallBacks* callBacks, bool isMutable) {
  QKCFArray* a = new (std::nothrow) QKCFArray;
  if (a != nullptr) {
    a->isMutable = isMutable;
    if (callBacks != nullptr) {
      a->callBacks = *callBacks;
    }
  }
  return a;
}

// Stores what retain returns rather than the pointer passed in, because a call-back may hand back
// a different one. That stored pointer is what release gets later.
void append(QKCFArray* a, const void* value) {
  if (a->callBacks.retain != nullptr) {
    value = a->callBacks.retain(nullptr, value);
  }
  a->values.push_back(value);
}

} // namespace

// Reached from destroy() when the last reference goes. A value appended twice is released twice,
// matching its two retains.
void QKCFDestroyArray(QKCFArray* a) {
  if (a->callBacks.release != nullptr) {
    for (const void* v : a->values) {
      a->callBacks.release(nullptr, v);
    }
  }
  delete a;
}

bool QKCFArrayEqual(const QKCFArray* a, const QKCFArray* b) {
  if (a->values.size() != b->values.size()) {
    return false;
  }
  for (size_t i = 0; i < a->values.size(); ++i) {
    const void* x = a->values[i];
    const void* y = b->values[i];
    // Identical pointers are equal without asking the call-back, and with no equal call-back
    // identity is the only test. Only a's call-back is consulted, never b's.
    if (x != y && (a->callBacks.equal == nullptr || !a->callBacks.equal(x, y))) {
      return false;
    }
  }
  return true;
}

extern "C" {

CFTypeID CFArrayGetTypeID(void) {
  return kQKCFArrayTypeID;
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count,
                         const CFArrayCallBacks* callBacks) {
  VANTREL_ASSERT(count >= 0);
  VANTREL_ASSERT(values != nullptr || count == 0);
  QKCFArray* a = makeArray(callBacks, false);
  if (a == nullptr) {
    return nullptr;
  }
  a->values.reserve(static_cast<size_t>(count));
  for (CFIndex i = 0; i < count; ++i) {
    append(a, values[i]);
  }
  return QKCFCounted(a);
}

// The capacity is checked for sign only: it neither reserves room nor limits later appends.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity,
                                       const CFArrayCallBacks* callBacks) {
  VANTREL_ASSERT(capacity >= 0);
  return QKCFCounted(makeArray(callBacks, true));
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
  QKCFArray* a = const_cast<QKCFArray*>(arrayOf(array));
  VANTREL_ASSERT(a->isMutable);
  append(a, value);
}

CFIndex CFArrayGetCount(CFArrayRef array) {
  return static_cast<CFIndex>(arrayOf(array)->values.size());
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
  const QKCFArray* a = arrayOf(array);
  // An index equal to the count is rejected: with 3 values, 0 to 2 pass. The value is returned
  // without a retain.
  VANTREL_ASSERT(index >= 0 && static_cast<size_t>(index) < a->values.size());
  return a->values[static_cast<size_t>(index)];
}

} // extern "C"

// Allocators, made only to take back the bytes of a data created without a copy.
#include "platform/CoreFoundation/cf_object.h"

#include "oslayer/vantrel_assert.h"

namespace {

// Constant initialised, as the booleans are: it exists before any static initialiser runs.
QKCFAllocator g_null(true);

} // namespace

void QKCFDestroyAllocator(QKCFAllocator* a) {
  if (a->context.release != nullptr) {
    a->context.release(a->context.info);
  }
  delete a;
}

extern "C" {

const CFAllocatorRef kCFAllocatorNull = &g_null;

CFTypeID CFAllocatorGetTypeID(void) {
  return kQKCFAllocatorTypeID;
}

CFAllocatorRef CFAllocatorCreate(CFAllocatorRef, CFAllocatorContext* context) {
  VANTREL_ASSERT(context != nullptr);
  QKCFAllocator* a = new (std::nothrow) QKCFAllocator(false);
  if (a == nullptr) {
    return nullptr;
  }
  a->context = *context;
  if (context->retain != nullptr) {
    a->context.info = const_cast<void*>(context->retain(context->info));
  }
  return QKCFCounted(a);
}

} // extern "C"

// Reference counting, type ids, value equality and hashing, descriptions and the live counts.
#include "platform/CoreFoundation/cf_object.h"

#include "oslayer/vantrel_assert.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

// Live counts are kept per thread, so that making and releasing an object costs no locked
// instruction; a count asked for sums every thread's. A thread that ends leaves its counts to
// g_retired (its objects may live on and be released elsewhere).
struct ThreadCounts {
  // One slot per type id. A slot may go below zero: an object made on one thread and released on
  // another leaves +1 in the first and -1 in the second, so just the sum over all threads and
  // g_retired means anything.
  std::atomic<CFIndex> live[kQKCFTypeIDLimit];
  ThreadCounts* next;
};

// Guards the g_threads list and g_retired. The slots themselves are atomic because their owner
// updates them without this lock while live_count reads them.
std::mutex g_counts_lock;
ThreadCounts* g_threads = nullptr;
CFIndex g_retired[kQKCFTypeIDLimit];
// Null until this thread first counts an object, which is when QKCFCountLive has the counts made.
thread_local ThreadCounts* t_counts = nullptr;

// Ends the counts of the thread it belongs to.
struct CountsRetirer {
  // Unlinking and adding to g_retired happen under one hold of the lock, so live_count can neither
  // miss these counts nor add them twice.
  ~CountsRetirer() {
    std::lock_guard<std::mutex> hold(g_counts_lock);
    // Walking the links rather than the nodes lets the head of the list be removed in the same way
    // as a later node.
    for (ThreadCounts** at = &g_threads; *at != nullptr; at = &(*at)->next) {
      if (*at == t_counts) {
        *at = t_counts->next;
        break;
      }
    }
    for (CFTypeID t = 0; t < kQKCFTypeIDLimit; ++t) {
      g_retired[t] += t_counts->live[t].load(std::memory_order_relaxed);
    }
    delete t_counts;
    t_counts = nullptr;
  }
};

ThreadCounts* counts_of_this_thread() {
  // The parentheses matter: they value-initialise the struct, so the counts start at zero.
  ThreadCounts* c = new ThreadCounts();
  {
    std::lock_guard<std::mutex> hold(g_counts_lock);
    c->next = g_threads;
    g_threads = c;
  }
  t_counts = c;
  // Constructed when the thread first passes here, which registers its destructor to run as the
  // thread ends.
  static thread_local CountsRetirer retirer;
  (void)retirer;
  return c;
}

// Retired counts and the list are read under the same lock, but running threads may go on counting
// meanwhile, so the sum is exact only while no other thread makes or releases objects.
CFIndex live_count(CFTypeID type) {
  std::lock_guard<std::mutex> hold(g_counts_lock);
  CFIndex sum = g_retired[type];
  for (ThreadCounts const* c = g_threads; c != nullptr; c = c->next) {
    sum += c->live[type].load(std::memory_order_relaxed);
  }
  return sum;
}

// The type id picks the concrete type, so each object is torn down as what it is. A new type needs
// a case here, or its last release ends in the assertion. Booleans have none.
void destroy(QKCFObject* o) {
  switch (o->typeID) {
  case kQKCFStringTypeID:
    QKCFDestroyString(static_cast<QKCFString*>(o));
    break;
  case kQKCFNumberTypeID:
    delete static_cast<QKCFNumber*>(o);
    break;
  case kQKCFDataTypeID:
    QKCFDestroyData(static_cast<QKCFData*>(o));
    break;
  case kQKCFArrayTypeID:
    QKCFDestroyArray(static_cast<QKCFArray*>(o));
    break;
  case kQKCFDictionaryTypeID:
    QKCFDestroyDictionary(static_cast<QKCFDictionary*>(o));
    break;
  case kQKCFUUIDTypeID:
    delete static_cast<QKCFUUID*>(o);
    break;
  case kQKCFURLTypeID:
    delete static_cast<QKCFURL*>(o);
    break;
  case kQKCFAllocatorTypeID:
    QKCFDestroyAllocator(static_cast<QKCFAllocator*>(o));
    break;
  default:
    VANTREL_ASSERT(!"object of an unknown type");
  }
}

} // namespace

const QKCFObject* QKCFObjectOf(CFTypeRef cf) {
  VANTREL_ASSERT(cf != nullptr);
  const QKCFObject* o = static_cast<const QKCFObject*>(cf);
  // Valid ids run from 1 to kQKCFTypeIDLimit - 1. Nearly every entry point passes through this
  // check before it casts.
  VANTREL_ASSERT(o->typeID > 0 && o->typeID < kQKCFTypeIDLimit);
  return o;
}

void QKCFCountLive(CFTypeID type, int delta) {
  ThreadCounts* c = t_counts;
  if (c == nullptr) {
    c = counts_of_this_thread();
  }
  // Only this thread writes its counts: a plain add, stored for the readers.
  std::atomic<CFIndex>& count = c->live[type];
  count.store(count.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

extern "C" {

CFTypeRef CFRetain(CFTypeRef cf) {
  const QKCFObject* o = QKCFObjectOf(cf);
  if (!o->immortal) {
    // Relaxed order is enough, since the caller already holds a reference and nothing is read on
    // the strength of the new count. The old value must be positive: a count that has reached zero
    // cannot be revived.
    CFIndex before = const_cast<QKCFObject*>(o)->refs.fetch_add(1, std::memory_order_relaxed);
    VANTREL_ASSERT(before > 0);
  }
  return cf;
}

void CFRelease(CFTypeRef cf) {
  QKCFObject* o = const_cast<QKCFObject*>(QKCFObjectOf(cf));
  if (o->immortal) {
    return;
  }
  // Release order publishes this thread's writes to the object, and acquire order lets the thread
  // that drops the last reference see everyone's before it destroys the object.
  CFIndex before = o->refs.fetch_sub(1, std::memory_order_acq_rel);
  VANTREL_ASSERT(before > 0);
  if (before == 1) {
    // Counted before destroy, because typeID cannot be read once the object is gone.
    QKCFCountLive(o->typeID, -1);
    destroy(o);
  }
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
  const QKCFObject* o = QKCFObjectOf(cf);
  if (o->immortal) {
    return std::numeric_limits<CFIndex>::max();
  }
  return o->refs.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
  return QKCFObjectOf(cf)->typeID;
}

// Objects of different types are never equal, so the number 1 does not equal the boolean true. A
// type with no case below, such as the allocator, is equal only to itself.
Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  const QKCFObject* x = QKCFObjectOf(a);
  const QKCFObject* y = QKCFObjectOf(b);
  if (x == y) {
    return true;
  }
  if (x->typeID != y->typeID) {
    return false;
  }
  switch (x->typeID) {
  case kQKCFStringTypeID: {
    auto s = static_cast<const QKCFString*>(x);
    auto t = static_cast<const QKCFString*>(y);
    // Comparing the stored hashes first rejects most unequal strings cheaply; the text still
    // decides, as different strings may share a hash.
    return s->hash == t->hash && s->text == t->text;
  }
  case kQKCFNumberTypeID:
    return QKCFNumberEqual(static_cast<const QKCFNumber*>(x), static_cast<const QKCFNumber*>(y));
  case kQKCFBooleanTypeID:
    return static_cast<const QKCFBoolean*>(x)->value == static_cast<const QKCFBoolean*>(y)->value;
  case kQKCFDataTypeID: {
    auto d = static_cast<const QKCFData*>(x);
    auto e = static_cast<const QKCFData*>(y);
    size_t const n = QKCFDataLength(d);
    return n == QKCFDataLength(e) &&
           (n == 0 || std::memcmp(QKCFDataBytes(d), QKCFDataBytes(e), n) == 0);
  }
  case kQKCFArrayTypeID:
    return QKCFArrayEqual(static_cast<const QKCFArray*>(x), static_cast<const QKCFArray*>(y));
  case kQKCFDictionaryTypeID:
    return QKCFDictionaryEqual(static_cast<const QKCFDictionary*>(x),
                               static_cast<const QKCFDictionary*>(y));
  case kQKCFUUIDTypeID:
    return std::memcmp(&static_cast<const QKCFUUID*>(x)->bytes,
                       &static_cast<const QKCFUUID*>(y)->bytes, sizeof(CFUUIDBytes)) == 0;
  case kQKCFURLTypeID: {
    auto u = static_cast<const QKCFURL*>(x);
    auto v = static_cast<const QKCFURL*>(y);
    return u->isDirectory == v->isDirectory && u->path == v->path;
  }
  }
  return false;
}

// Objects that CFEqual calls equal must hash alike, so a change to one function has to be matched
// in the other. The reverse is not needed: two URLs that differ only in isDirectory share a hash.
CFHashCode CFHash(CFTypeRef cf) {
  const QKCFObject* o = QKCFObjectOf(cf);
  switch (o->typeID) {
  case kQKCFStringTypeID:
    return static_cast<const QKCFString*>(o)->hash;
  case kQKCFNumberTypeID:
    return QKCFNumberHash(static_cast<const QKCFNumber*>(o));
  case kQKCFBooleanTypeID:
    return static_cast<const QKCFBoolean*>(o)->value ? 1 : 0;
  case kQKCFDataTypeID: {
    auto d = static_cast<const QKCFData*>(o);
    // A bounded prefix keeps hashing large buffers cheap; equality still compares everything.
    size_t const length = QKCFDataLength(d);
    size_t const n = length < 64 ? length : 64;
    // Mixing in the length separates buffers that differ only in size past the prefix. Two buffers
    // of 100 octets that agree in their first 64 still collide.
    return QKCFStringHashOf(reinterpret_cast<const char*>(QKCFDataBytes(d)), n) ^ length;
  }
  case kQKCFArrayTypeID:
    // Only the count is used, as array call-backs offer no hash for the elements. All arrays of 3
    // values hash to 3, so they make poor dictionary keys.
    return static_cast<const QKCFArray*>(o)->values.size();
  case kQKCFDictionaryTypeID:
    return static_cast<const QKCFDictionary*>(o)->entries.size();
  case kQKCFUUIDTypeID:
    return QKCFStringHashOf(reinterpret_cast<const char*>(&static_cast<const QKCFUUID*>(o)->bytes),
                            sizeof(CFUUIDBytes));
  case kQKCFURLTypeID: {
    const std::string& p = static_cast<const QKCFURL*>(o)->path;
    return QKCFStringHashOf(p.data(), p.size());
  }
  }
  return 0;
}

// The caller owns the returned string and must release it, as appendMember does.
CFStringRef CFCopyDescription(CFTypeRef cf) {
  QKCFObjectOf(cf);
  std::string text;
  QKCFAppendDescription(text, cf, 0);
  return QKCFStringCreateFromValidUTF8(text.data(), text.size());
}

void CFShow(CFTypeRef cf) {
  std::string text;
  if (cf == nullptr) {
    text = "(null)";
  } else {
    QKCFAppendDescription(text, cf, 0);
  }
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

CFIndex QKCFLiveObjectCount(CFTypeID type) {
  // Zero is no type's id, so it asks for the total. The lock is taken anew for each type, so the
  // total is not a snapshot of one instant.
  if (type == 0) {
    CFIndex sum = 0;
    for (CFTypeID t = 1; t < kQKCFTypeIDLimit; ++t) {
      sum += live_count(t);
    }
    return sum;
  }
  VANTREL_ASSERT(type < kQKCFTypeIDLimit);
  return live_count(type);
}

// ---- Call-backs of collections of CF objects -------------------------------------------------

static const void* retainCallBack(CFAllocatorRef, const void* value) {
  return CFRetain(value);
}
static void releaseCallBack(CFAllocatorRef, const void* value) {
  CFRelease(value);
}

// appendMember recognises CFCopyDescription by its address, so putting a wrapper here would lose
// the nested indentation and quoting.
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {
    0, retainCallBack, releaseCallBack, CFCopyDescription, CFEqual, CFHash};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {
    0, retainCallBack, releaseCallBack, CFCopyDescription, CFEqual};
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, retainCallBack, releaseCallBack,
                                                CFCopyDescription, CFEqual};

} // extern "C"

// Key-value collections: entries in insertion order, found by a linear scan while small and
// through an open-addressing index once they grow.
#include "platform/CoreFoundation/cf_object.h"

#include "oslayer/vantrel_assert.h"

namespace {

// Up to this many entries a scan is cheaper than an index.
constexpr size_t kLinearLimit = 8;

// QKCFObject has no virtual functions, so the type id is the only thing that shows what the object
// is; the static_cast below relies on this check.
const QKCFDictionary* dictionaryOf(CFDictionaryRef d) {
  const QKCFObject* o = QKCFObjectOf(d);
  VANTREL_ASSERT(o->typeID == kQKCFDictionaryTypeID);
  return static_cast<const QKCFDictionary*>(o);
}

// CFDictionarySetValue and CFDictionaryRemoveValue enter through here, so a dictionary whose
// isMutable is false asserts instead of changing. The const_cast undoes only the const that
// dictionaryOf adds.
QKCFDictionary* mutableOf(CFMutableDictionaryRef d) {
  QKCFDictionary* dict = const_cast<QKCFDictionary*>(dictionaryOf(d));
  VANTREL_ASSERT(dict->isMutable);
  return dict;
}

// Without a hash callback the pointer itself is the hash, which agrees with sameKey comparing
// pointers when there is no equal callback. Callbacks that supply equal must give equal keys the
// same hash, or find misses them.
CFHashCode hashKey(const QKCFDictionary* d, const void* key) {
  return d->keyCallBacks.hash != nullptr ? d->keyCallBacks.hash(key)
                                         : reinterpret_cast<CFHashCode>(key);
}

bool sameKey(const QKCFDictionary* d, const void* a, const void* b) {
  return a == b || (d->keyCallBacks.equal != nullptr && d->keyCallBacks.equal(a, b));
}

// Mixes the hash before masking, because pointer hashes differ mainly in their upper bits: 0x1000
// and 0x2000 would both land in slot 0 under mask 63. The shifts bring high bits down to where the
// mask keeps them. The mask must be a power of two minus one.
size_t slotOf(CFHashCode hash, size_t mask) {
  uint64_t h = hash;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<size_t>(h) & mask;
}

// Stores entry + 1, so that 0 can mark a free slot: entry 0 is kept as 1. A taken slot moves the
// search on by one, wrapping at the end. The loop ends only at a free slot, so the index must
// always be longer than the number of entries in it.
void indexEntry(QKCFDictionary* d, size_t entry) {
  size_t mask = d->index.size() - 1;
  size_t slot = slotOf(d->entries[entry].hash, mask);
  while (d->index[slot] != 0) {
    slot = (slot + 1) & mask;
  }
  d->index[slot] = static_cast<uint32_t>(entry + 1);
}

// At 8 entries or fewer the index stays empty, which is what sends find to its linear scan. Above
// that its size is a power of two, as slotOf needs, of at least four times the count: 9 entries
// ask for 36, so 16 grows to 32 and then to 64.
void rebuildIndex(QKCFDictionary* d) {
  d->index.clear();
  if (d->entries.size() <= kLinearLimit) {
    return;
  }
  size_t size = 16;
  while (size < d->entries.size() * 4) {
    size *= 2;
  }
  d->index.assign(size, 0);
  for (size_t i = 0; i < d->entries.size(); ++i) {
    indexEntry(d, i);
  }
}

// The entry of key, or -1.
long find(const QKCFDictionary* d, const void* key, CFHashCode hash) {
  if (d->index.empty()) {
    for (size_t i = 0; i < d->entries.size(); ++i) {
      const QKCFDictionaryEntry& e = d->entries[i];
      // Comparing the stored hash first avoids calling the equal callback for keys whose hashes
      // differ.
      if (e.hash == hash && sameKey(d, e.key, key)) {
        return static_cast<long>(i);
      }
    }
    return -1;
  }
  size_t mask = d->index.size() - 1;
  // The probe follows the same path as indexEntry, so reaching a free slot proves that the key is
  // absent. That holds because single slots are never cleared: a removal rebuilds the whole index.
  for (size_t slot = slotOf(hash, mask); d->index[slot] != 0; slot = (slot + 1) & mask) {
    size_t i = d->index[slot] - 1;
    const QKCFDictionaryEntry& e = d->entries[i];
    if (e.hash == hash && sameKey(d, e.key, key)) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

// Does not look at isMutable, so that CFDictionaryCreate can fill an immutable dictionary. The
// pointers stored are the ones the retain callbacks return. The key is retained only for a new
// entry, since a replacement keeps the key already there.
void setValue(QKCFDictionary* d, const void* key, const void* value) {
  CFHashCode hash = hashKey(d, key);
  if (d->valueCallBacks.retain != nullptr) {
    value = d->valueCallBacks.retain(nullptr, value);
  }
  long at = find(d, key, hash);
  if (at >= 0) {
    // The first key stays; only the value is replaced (retained before the old one goes).
    const void* old = d->entries[static_cast<size_t>(at)].value;
    d->entries[static_cast<size_t>(at)].value = value;
    if (d->valueCallBacks.release != nullptr) {
      d->valueCallBacks.release(nullptr, old);
    }
    return;
  }
  if (d->keyCallBacks.retain != nullptr) {
    key = d->keyCallBacks.retain(nullptr, key);
  }
  d->entries.push_back({key, value, hash});
  if (d->entries.size() > kLinearLimit) {
    // The ninth entry finds an empty index, and 0 < 18 builds it with 64 slots. These serve up to
    // 32 entries; the 33rd asks for 66 and causes a rebuild with 256. At least half of the slots
    // therefore stay free, which lets the probes end.
    if (d->index.size() < d->entries.size() * 2) {
      rebuildIndex(d);
    } else {
      indexEntry(d, d->entries.size() - 1);
    }
  }
}

// Null callback tables leave the zeroed defaults: keys compare by pointer and nothing is retained
// or released. The result is not counted yet; the creating functions pass it to QKCFCounted.
QKCFDictionary* makeDictionary(const CFDictionaryKeyCallBacks* keyCallBacks,
                               const CFDictionaryValueCallBacks* valueCallBacks, bool isMutable) {
  QKCFDictionary* d = new (std::nothrow) QKCFDictionary;
  if (d != nullptr) {
    d->isMutable = isMutable;
    if (keyCallBacks != nullptr) {
      d->keyCallBacks = *keyCallBacks;
    }
    if (valueCallBacks != nullptr) {
      d->valueCallBacks = *valueCallBacks;
    }
  }
  return d;
}

// The stored hashes come along with the entries, so the hash callback is not called again. The
// copy takes its own reference to each key and value, which QKCFDestroyDictionary gives back.
QKCFDictionary* copyOf(const QKCFDictionary* source, bool isMutable) {
  QKCFDictionary* d = makeDictionary(&source->keyCallBacks, &source->valueCallBacks, isMutable);
  if (d == nullptr) {
    return nullptr;
  }
  d->entries = source->entries;
  for (const QKCFDictionaryEntry& e : d->entries) {
    if (d->keyCallBacks.retain != nullptr) {
      d->keyCallBacks.retain(nullptr, e.key);
    }
    if (d->valueCallBacks.retain != nullptr) {
      d->valueCallBacks.retain(nullptr, e.value);
    }
  }
  rebuildIndex(d);
  return QKCFCounted(d);
}

void releaseEntry(const QKCFDictionary* d, const QKCFDictionaryEntry& e) {
  if (d->keyCallBacks.release != nullptr) {
    d->keyCallBacks.release(nullptr, e.key);
  }
  if (d->valueCallBacks.release != nullptr) {
    d->valueCallBacks.release(nullptr, e.value);
  }
}

} // namespace

void QKCFDestroyDictionary(QKCFDictionary* d) {
  for (const QKCFDictionaryEntry& e : d->entries) {
    releaseEntry(d, e);
  }
  delete d;
}

bool QKCFDictionaryEqual(const QKCFDictionary* a, const QKCFDictionary* b) {
  if (a->entries.size() != b->entries.size()) {
    return false;
  }
  // Keys within one dictionary are distinct, so with equal counts and matching key callbacks it is
  // enough to look up the entries of a in b. Insertion order plays no part.
  for (const QKCFDictionaryEntry& e : a->entries) {
    long at = find(b, e.key, hashKey(b, e.key));
    if (at < 0) {
      return false;
    }
    const void* other = b->entries[static_cast<size_t>(at)].value;
    // Identical pointers are equal without a callback; different ones need the equal callback of
    // a, and without it they count as different.
    if (other != e.value &&
        (a->valueCallBacks.equal == nullptr || !a->valueCallBacks.equal(e.value, other))) {
      return false;
    }
  }
  return true;
}

extern "C" {

CFTypeID CFDictionaryGetTypeID(void) {
  return kQKCFDictionaryTypeID;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex count, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
  VANTREL_ASSERT(count >= 0);
  VANTREL_ASSERT((keys != nullptr && values != nullptr) || count == 0);
  QKCFDictionary* d = makeDictionary(keyCallBacks, valueCallBacks, false);
  if (d == nullptr) {
    return nullptr;
  }
  // A repeated key keeps its first position and key but takes the last value: keys A, B, A with
  // values 1, 2, 3 give A = 3, then B = 2.
  for (CFIndex i = 0; i < count; ++i) {
    setValue(d, keys[i], values[i]);
  }
  return QKCFCounted(d);
}

// The capacity is only checked for its sign. It neither reserves room nor limits growth.
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
  VANTREL_ASSERT(capacity >= 0);
  return QKCFCounted(makeDictionary(keyCallBacks, valueCallBacks, true));
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef dict) {
  const QKCFDictionary* source = dictionaryOf(dict);
  if (!source->isMutable) {
    // An immutable dictionary never changes: the copy can be the dictionary itself.
    return static_cast<CFDictionaryRef>(CFRetain(dict));
  }
  return copyOf(source, false);
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex capacity,
                                                     CFDictionaryRef dict) {
  VANTREL_ASSERT(capacity >= 0);
  return copyOf(dictionaryOf(dict), true);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict) {
  return static_cast<CFIndex>(dictionaryOf(dict)->entries.size());
}

// Null can mean an absent key or a stored null value; CFDictionaryGetValueIfPresent tells them
// apart.
const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key) {
  const void* value = nullptr;
  CFDictionaryGetValueIfPresent(dict, key, &value);
  return value;
}

// The value is handed out without a retain, so it stays the dictionary's. When the key is absent
// *value is left untouched, which is why CFDictionaryGetValue starts from null.
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dict, const void* key, const void** value) {
  const QKCFDictionary* d = dictionaryOf(dict);
  long at = find(d, key, hashKey(d, key));
  if (at < 0) {
    return false;
  }
  if (value != nullptr) {
    *value = d->entries[static_cast<size_t>(at)].value;
  }
  return true;
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
  setValue(mutableOf(dict), key, value);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key) {
  QKCFDictionary* d = mutableOf(dict);
  long at = find(d, key, hashKey(d, key));
  if (at < 0) {
    return;
  }
  // The entry is copied out and released last, so the release callbacks run when the entries and
  // the index agree again. Erasing moves the later entries down by one, which makes their index
  // slots wrong and calls for the full rebuild.
  QKCFDictionaryEntry e = d->entries[static_cast<size_t>(at)];
  d->entries.erase(d->entries.begin() + at);
  rebuildIndex(d);
  releaseEntry(d, e);
}

// Either array may be null to skip it; otherwise it needs room for CFDictionaryGetCount elements.
// The same position in both arrays belongs to one entry, and nothing is retained.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values) {
  const QKCFDictionary* d = dictionaryOf(dict);
  for (size_t i = 0; i < d->entries.size(); ++i) {
    if (keys != nullptr) {
      keys[i] = d->entries[i].key;
    }
    if (values != nullptr) {
      values[i] = d->entries[i].value;
    }
  }
}

} // extern "C"

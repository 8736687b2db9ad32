/*
 * Keeps one shared profile body for each pair of tag and octets, in a map from tag to a second map
 * keyed by the octets. generate looks the pair up and either counts the body it finds once more or
 * makes and enters a new one; _unlink takes a body out again. Both maps are shared state under the
 * profile mutex, and an inner map is dropped as soon as it is empty.
 */
#include "vantrel_core/plax/iop/default_profile.h"

#include "oslayer/vantrel_assert.h"

#include <new>

using Vantrel::ULong;

// ---- maps ----

_IOP_DefaultProfileDataMap::_IOP_DefaultProfileDataMap() noexcept
    : KRMB_PtrMapNC<_IOP_OctetSeq const*, _IOP_DefaultProfile*>(101, &_hash, &_compare) {}

unsigned int _IOP_DefaultProfileDataMap::_hash(_IOP_OctetSeq const* const& data) {
  return data->hash();
}

int _IOP_DefaultProfileDataMap::_compare(_IOP_OctetSeq const* const& a,
                                         _IOP_OctetSeq const* const& b) {
  // Tells only equal from unequal; the result gives no order.
  return *a != *b ? 1 : 0;
}

_IOP_DefaultProfileTagMap::_IOP_DefaultProfileTagMap() noexcept
    : KRMB_PtrMapNC<ULong, _IOP_DefaultProfileDataMap*>(101, &_hash, &_compare) {}

unsigned int _IOP_DefaultProfileTagMap::_hash(ULong const& tag) {
  return tag;
}

int _IOP_DefaultProfileTagMap::_compare(ULong const& a, ULong const& b) {
  return a == b ? 0 : 1;
}

// ---- _IOP_DefaultProfile ----

char _IOP_DefaultProfile::_class_id = 0;

_IOP_DefaultProfileTagMap& _IOP_DefaultProfile::_tag_map() {
  // Never destroyed: default profiles may still be released by destructors run at exit.
  alignas(
      _IOP_DefaultProfileTagMap) static unsigned char storage[sizeof(_IOP_DefaultProfileTagMap)];
  static _IOP_DefaultProfileTagMap* const map = new (storage) _IOP_DefaultProfileTagMap();
  return *map;
}

namespace {
// Made while the library loads, before anything can count live blocks.
[[maybe_unused]] _IOP_DefaultProfileTagMap& g_tag_map = _IOP_DefaultProfile::_tag_map();
} // namespace

_IOP_DefaultProfile::_IOP_DefaultProfile(ULong tag, _IOP_OctetSeq const& data)
    : _IOP_ProfileBase(tag), pd_data(data) {}

_IOP_DefaultProfile::~_IOP_DefaultProfile() = default;

_IOP_DefaultProfile* _IOP_DefaultProfile::generate(ULong tag, _IOP_OctetSeq const& data) {
  // Held from the lookup to the insertion, so that two threads asking for the same pair cannot
  // each enter a body.
  MSD_Lock lock(_mutex());
  _IOP_DefaultProfileTagMap& tags = _tag_map();
  _IOP_DefaultProfileDataMap* datas = nullptr;
  if (tags.contains(tag, &datas)) {
    _IOP_DefaultProfile* found = nullptr;
    // The key is a pointer, but hash and comparison look at the octets behind it, so the caller's
    // own sequence finds an equal one.
    if (datas->contains(&data, &found)) {
      // Counted under the profile mutex, which is held already.
      found->reference_locked();
      return found;
    }
  } else {
    datas = new _IOP_DefaultProfileDataMap;
    if (datas == nullptr) {
      return nullptr;
    }
    if (!tags.insert(tag, datas)) {
      delete datas;
      return nullptr;
    }
  }
  _IOP_DefaultProfile* profile = new _IOP_DefaultProfile(tag, data);
  // The data was looked up just now under the same mutex, so only short memory can refuse it.
  if (profile == nullptr || !datas->insert(&profile->pd_data, profile)) {
    delete profile;
    // The map can be empty only if it was made in this call; one found under the tag already holds
    // a profile and stays.
    if (datas->count() == 0) {
      tags.remove(tag, nullptr);
      delete datas;
    }
    return nullptr;
  }
  return profile;
}

// Takes no lock itself, so the profile mutex must be held by the caller. It must also run while
// pd_data is alive, because removal reads the octets through the key.
void _IOP_DefaultProfile::_unlink() {
  _IOP_DefaultProfileTagMap& tags = _tag_map();
  _IOP_DefaultProfileDataMap* datas = nullptr;
  if (!tags.contains(tag(), &datas)) {
    VANTREL_ASSERT(0);
  }
  datas->remove(&pd_data, nullptr);
  if (datas->count() == 0) {
    tags.remove(tag(), nullptr);
    delete datas;
  }
}

void* _IOP_DefaultProfile::safe_cast(char& id) {
  // The address of the id is what identifies the class; the value of the char plays no part.
  return &id == &_class_id ? this : nullptr;
}

void const* _IOP_DefaultProfile::safe_cast(char& id) const {
  return &id == &_class_id ? this : nullptr;
}

_IOP_DefaultProfile* _IOP_DefaultProfile::narrow(_IOP_Profile& profile) {
  if (!profile.valid()) {
    return nullptr;
  }
  return static_cast<_IOP_DefaultProfile*>(profile->safe_cast(_class_id));
}

_IOP_DefaultProfile const* _IOP_DefaultProfile::narrow(_IOP_Profile const& profile) {
  if (!profile.valid()) {
    return nullptr;
  }
  return static_cast<_IOP_DefaultProfile const*>(profile->safe_cast(_class_id));
}

// ---- the default factory ----

_IOP_ProfileBase* _IOP_DefaultProfileFactory::generate(ULong tag, _IOP_OctetSeq const& data) {
  return _IOP_DefaultProfile::generate(tag, data);
}

_IOP_DefaultProfileFactory& default_profile_factory() {
  alignas(
      _IOP_DefaultProfileFactory) static unsigned char storage[sizeof(_IOP_DefaultProfileFactory)];
  static _IOP_DefaultProfileFactory* const factory = new (storage) _IOP_DefaultProfileFactory();
  return *factory;
}

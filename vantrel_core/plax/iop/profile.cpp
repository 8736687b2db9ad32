/*
 * Gives tagged profiles a counted body, a handle that gets its body from the factory for the tag,
 * a list without duplicates and an iterator that can filter by tag. Profiles are compared by the
 * identity of their bodies, not by content, and the list comparison builds on that. The last
 * release of a body runs under one class-wide mutex.
 */
#include "vantrel_core/plax/iop/profile.h"

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/iop/default_profile.h"
#include "vantrel_core/plax/iop/profile_factory.h"

#include <new>

using Vantrel::ULong;

// ---- _IOP_ProfileBase ----

_IOP_ProfileBase::_IOP_ProfileBase(ULong tag) : pd_count(1), pd_tag(tag) {}

_IOP_ProfileBase::~_IOP_ProfileBase() = default;

MSD_Mutex& _IOP_ProfileBase::_mutex() {
  // Never destroyed: profiles may be released by destructors that run at exit.
  alignas(MSD_Mutex) static unsigned char storage[sizeof(MSD_Mutex)];
  static MSD_Mutex* const mutex = new (storage) MSD_Mutex();
  return *mutex;
}

namespace {
// Made while the library loads, before anything can count live blocks.
[[maybe_unused]] MSD_Mutex& g_profile_mutex = _IOP_ProfileBase::_mutex();
} // namespace

void _IOP_ProfileBase::callback(Vantrel::Stage stage) {
  if (static_cast<ULong>(stage) == 0) {
    _mutex();
  }
}

void _IOP_ProfileBase::reference() {
  pd_count.inc();
}

void _IOP_ProfileBase::unreference() {
  // A count above 1 drops without the mutex. At 1 the mutex is taken and the count tested again:
  // if another thread has added a reference meanwhile, dec returns 2 and the profile lives on.
  if (pd_count.dec_above(1)) {
    return;
  }
  bool last = false;
  {
    MSD_Lock lock(_mutex());
    last = pd_count.dec() == 1;
    if (last) {
      // Called with the mutex still held and before the delete, while the object is whole.
      _unlink();
    }
  }
  if (last) {
    delete this;
  }
}

void _IOP_ProfileBase::_unlink() {}

_IOP_Profile _IOP_ProfileBase::create_handle() {
  return _IOP_Profile(this);
}

bool operator==(_IOP_ProfileBase const& a, _IOP_ProfileBase const& b) {
  return &a == &b;
}

// ---- _IOP_Profile ----

_IOP_Profile::_IOP_Profile(ULong tag, _IOP_OctetSeq const& data) {
  _IOP_ProfileFactory* factory = _IOP_ProfileFactory::lookup_factory(tag);
  if (factory == nullptr) {
    factory = &default_profile_factory();
  }
  // The body is stored with no further reference() call. It may be null, so callers such as
  // _IOP_IOR::demarshal test valid() before using the handle.
  Body = factory->generate(tag, data);
}

ULong _IOP_Profile::tag() const {
  VANTREL_ASSERT(Body);
  return Body->tag();
}

_IOP_OctetSeq _IOP_Profile::data() const {
  VANTREL_ASSERT(Body);
  return Body->data();
}

_Vantrel_Transport_RPC_Client* _IOP_Profile::rpc_client() const {
  VANTREL_ASSERT(Body);
  return Body->rpc_client();
}

void _IOP_Profile::unbind() {
  VANTREL_ASSERT(Body);
  Body->unbind();
}

bool operator==(_IOP_Profile const& a, _IOP_Profile const& b) {
  return a._body() == b._body();
}

bool operator!=(_IOP_Profile const& a, _IOP_Profile const& b) {
  return !(a == b);
}

// ---- _IOP_ProfileList ----

int _IOP_ProfileList::insert(_IOP_Profile const& profile) {
  if (contains(profile)) {
    return 1;
  }
  return local_insert(profile);
}

int _IOP_ProfileList::append(_IOP_Profile const& profile) {
  // A duplicate counts as success but adds nothing, so a list can end up shorter than the number
  // of appends: P, Q, P leaves two entries.
  if (contains(profile)) {
    return 1;
  }
  return local_append(profile);
}

int _IOP_ProfileList::insert(KRMB_List<_IOP_Profile> const&) {
  VANTREL_ASSERT(0);
}

int _IOP_ProfileList::append(KRMB_List<_IOP_Profile> const&) {
  VANTREL_ASSERT(0);
}

bool operator==(_IOP_ProfileList const& a, _IOP_ProfileList const& b) {
  if (&a == &b) {
    return true;
  }
  if (a.count() != b.count()) {
    return false;
  }
  // Order does not matter: P, Q equals Q, P. With equal counts, looking one way is enough only
  // because neither list holds duplicates.
  KRMB_ListIter<_IOP_Profile> cursor(a);
  _IOP_Profile* profile = nullptr;
  while (cursor.current(profile)) {
    if (!b.contains(*profile)) {
      return false;
    }
    cursor.next();
  }
  return true;
}

// ---- _IOP_ProfileIter ----

_IOP_ProfileIter::_IOP_ProfileIter(_IOP_ProfileList const& list, _Vantrel_Boolean all, ULong tag)
    : KRMB_ListIter<_IOP_Profile>(list), pd_all(all), pd_tag(tag) {
  while (!stop_here()) {
    KRMB_ListIter<_IOP_Profile>::next();
  }
}

bool _IOP_ProfileIter::stop_here() const {
  // Running off the list also counts as a stop, which ends the skipping loops when no profile has
  // the tag.
  if (pd_all || pd_current == nullptr) {
    return true;
  }
  _IOP_Profile const& profile = pd_current->pd_value;
  VANTREL_ASSERT(profile.valid());
  return profile->tag() == pd_tag;
}

int _IOP_ProfileIter::next() {
  int stepped = 0;
  // Steps at least once, then on to the next match: with tags 0, 1, 0 and a filter of 0, one call
  // goes from the first to the third.
  do {
    stepped = KRMB_ListIter<_IOP_Profile>::next();
  } while (!stop_here());
  return stepped;
}

int _IOP_ProfileIter::prev() {
  int stepped = 0;
  do {
    stepped = KRMB_ListIter<_IOP_Profile>::prev();
  } while (!stop_here());
  return stepped;
}

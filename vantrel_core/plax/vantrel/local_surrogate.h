#pragma once

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <atomic>

class _IOP_IOR;
class _Vantrel_ImplBase;

// The same-process handle on a servant. Callers in this process reach the servant through it
// and count themselves in one of four busy counters while they run in it, so that the servant is
// let go only when no direct call is in progress. Counted by its holders (the servant, grabs,
// IORs and implementation statuses); every count is atomic and no lock is taken.
class _Vantrel_LocalSurrogate {
public:
  MSD_ALLOCATION_OPERATORS

  static constexpr Vantrel::ULong bucket_count = 4;

  explicit _Vantrel_LocalSurrogate(_Vantrel_ImplBase& servant);
  _Vantrel_LocalSurrogate(_Vantrel_LocalSurrogate const&) = delete;
  _Vantrel_LocalSurrogate& operator=(_Vantrel_LocalSurrogate const&) = delete;

  // The counter for a caller that passes the address of one of its own local variables: spreads
  // threads (different stacks) over the counters; always 0 to 3.
  Vantrel::ULong choose_bucket(void* local) const;
  // Detaches the servant, then yields until no direct call runs in it. Does nothing on a
  // surrogate that is marked for deletion or already detached.
  void invalidate();
  void mark_to_delete() { pd_marked.store(1); }
  // With every counter at 0: claims the deletion (once, whichever thread gets there first),
  // detaches the servant and deletes it. Does nothing while a call is busy.
  void delete_object();

  // Ends a pending deferred deletion without deleting: the servant is being unregistered by
  // its owner, possibly from inside its own destructor.
  void disown(_Vantrel_ImplBase& servant);
  // Installs, once for the process and safely under threads, the one complete table through
  // which IORs count transport clients and surrogates and ask the adapter what it serves. Both
  // sides call it before they attach anything to an IOR: a transport client when it is made, a
  // servant when it is given an identity.
  static void install_ior_hooks();

  void _inc_ref_cnt() { pd_refcount.fetch_add(1); }
  // The last reference destroys the surrogate.
  void _dec_ref_cnt();

  // Counts a direct call in; answers the servant it may use, or null (and nothing counted) when
  // the servant is gone or marked for deletion.
  _Vantrel_ImplBase* enter(Vantrel::ULong bucket);
  void leave(Vantrel::ULong bucket) { pd_busy[bucket].fetch_sub(1); }

  _Vantrel_ImplBase* servant() const { return pd_servant.load(); }
  bool marked() const { return pd_marked.load() != 0; }
  Vantrel::ULong busy(Vantrel::ULong bucket) const { return pd_busy[bucket].load(); }
  Vantrel::ULong refcount() const { return pd_refcount.load(); }
  bool idle() const;

private:
  ~_Vantrel_LocalSurrogate();

  std::atomic<_Vantrel_ImplBase*> pd_servant;
  std::atomic<Vantrel::UShort> pd_marked;
  std::atomic<Vantrel::ULong> pd_busy[bucket_count];
  std::atomic<Vantrel::ULong> pd_refcount;
};

// One way the object adapter reaches a servant: an object key and the IOR made for it. Its life
// is exactly its presence in the adapter's servant map.
class _Vantrel_ImplIdentity {
public:
  MSD_ALLOCATION_OPERATORS

  // Takes a reference on the IOR (when not null) and enters the adapter's servant map.
  _Vantrel_ImplIdentity(_Vantrel_LocalSurrogate& surrogate, _Vantrel_String key, _IOP_IOR* ior,
                        _Vantrel_ImplIdentity* next);
  _Vantrel_ImplIdentity(_Vantrel_ImplIdentity const&) = delete;
  _Vantrel_ImplIdentity& operator=(_Vantrel_ImplIdentity const&) = delete;
  // Leaves the servant map and gives the IOR reference back.
  ~_Vantrel_ImplIdentity();

  _Vantrel_LocalSurrogate& surrogate() const { return pd_surrogate; }
  _Vantrel_String key() const { return pd_key; }
  _IOP_IOR* ior() const { return pd_ior; }

  _Vantrel_ImplIdentity* next;

private:
  _Vantrel_LocalSurrogate& pd_surrogate;
  _Vantrel_String pd_key;
  _IOP_IOR* pd_ior;
};

#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/msd_counter.h"
#include "oslayer/msd_mutex.h"
#include "vantrel_core/include/jacl/krmb_handle.h"
#include "vantrel_core/include/jacl/krmb_list.h"
#include "vantrel_core/plax/iop/octet_seq.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _IOP_IOR;
class _IOP_Profile;
class _Vantrel_Transport_RPC_Client;

// Profile tags of the transports.
namespace IOP {
inline constexpr Vantrel::ULong TAG_INTERNET_IIOP = 0;
inline constexpr Vantrel::ULong TAG_INTERNET_USBIOP = 0xFFFFFFFFu;
inline constexpr Vantrel::ULong TAG_INTERNET_BIDI_IIOP = 0x08104804u;
} // namespace IOP

// Shared body of a profile: one tagged way of reaching an object. Counted from 1; the last
// release runs under the class-wide profile mutex. It keeps (without owning them) the object
// references that hold it; that list is guarded by the IOR class mutex.
class _IOP_ProfileBase {
public:
  MSD_ALLOCATION_OPERATORS

  explicit _IOP_ProfileBase(Vantrel::ULong tag);
  _IOP_ProfileBase(_IOP_ProfileBase const&) = delete;
  _IOP_ProfileBase& operator=(_IOP_ProfileBase const&) = delete;

  // The octets sent as the profile's data.
  virtual _IOP_OctetSeq data() const = 0;
  // The transport client the profile is bound to; null when none.
  virtual _Vantrel_Transport_RPC_Client* rpc_client() const = 0;
  virtual void unbind() = 0;
  // This body, adjusted to the class whose identifying char is `id`; null for other classes.
  virtual void* safe_cast(char& id) = 0;
  virtual void const* safe_cast(char& id) const = 0;
  virtual _Vantrel_String endpoint_id() const = 0;
  virtual _Vantrel_String object_id() const = 0;
  virtual ~_IOP_ProfileBase();

  Vantrel::ULong tag() const { return pd_tag; }
  void reference();
  // At 0 the body is taken out of every table that could hand it out again while the mutex is
  // held, and destroyed after the mutex is released, so a destructor may use profiles itself.
  void unreference();
  // A handle that takes over one existing reference.
  _IOP_Profile create_handle();

  // The references that hold this body; guarded by the IOR class mutex.
  KRMB_PtrListNC<_IOP_IOR*>& _iors() { return pd_iors; }
  Vantrel::ULong _refcount() const { return pd_count.val(); }

  // Exists for the whole life of the process.
  static MSD_Mutex& _mutex();
  // Stage 0 makes sure the profile mutex exists; it is never destroyed, so other stages do
  // nothing.
  static void callback(Vantrel::Stage stage);

protected:
  // Called under the profile mutex when the last reference goes, before destruction.
  virtual void _unlink();
  // For interning tables, which count the body while they hold the profile mutex already.
  void reference_locked() { pd_count.inc(); }

private:
  // Changed without the mutex except where it may reach 0 and in the interning tables, so a
  // body in a table never gains a reference after its last.
  MSD_RefCount pd_count;
  Vantrel::ULong pd_tag;
  KRMB_PtrListNC<_IOP_IOR*> pd_iors;
};

// Same body only.
bool operator==(_IOP_ProfileBase const& a, _IOP_ProfileBase const& b);

// Counted handle on a profile body; invalid when it holds none.
class _IOP_Profile : public KRMB_Handle<_IOP_ProfileBase> {
public:
  _IOP_Profile() noexcept = default;
  // Takes over one reference of the body (none is added).
  explicit _IOP_Profile(_IOP_ProfileBase* body) noexcept { Body = body; }
  // A body made by the factory registered for the tag, or a default profile keeping the octets;
  // invalid when the factory cannot read the data.
  _IOP_Profile(Vantrel::ULong tag, _IOP_OctetSeq const& data);
  _IOP_Profile(_IOP_Profile const& other) = default;
  _IOP_Profile& operator=(_IOP_Profile const& other) = default;

  bool valid() const { return Body != nullptr; }
  _IOP_ProfileBase* operator->() { return Body; }
  _IOP_ProfileBase const* operator->() const { return Body; }

  // Each needs a body.
  Vantrel::ULong tag() const;
  _IOP_OctetSeq data() const;
  _Vantrel_Transport_RPC_Client* rpc_client() const;
  void unbind();

  _IOP_ProfileBase* _body() const { return Body; }
};

// Same body (two invalid handles are equal).
bool operator==(_IOP_Profile const& a, _IOP_Profile const& b);
bool operator!=(_IOP_Profile const& a, _IOP_Profile const& b);

// The profiles of one reference, each body at most once, in wire order.
class _IOP_ProfileList : public KRMB_ListNC<_IOP_Profile> {
public:
  _IOP_ProfileList() noexcept = default;
  _IOP_ProfileList(_IOP_ProfileList const& other) = default;

  // Nothing happens (result 1) when the list holds the profile already.
  int insert(_IOP_Profile const& profile) override;
  int append(_IOP_Profile const& profile) override;
  // Not supported.
  int insert(KRMB_List<_IOP_Profile> const& other) override;
  int append(KRMB_List<_IOP_Profile> const& other) override;
};

// Equal counts and every profile of a in b; order does not matter.
bool operator==(_IOP_ProfileList const& a, _IOP_ProfileList const& b);

// Cursor over a profile list, over all profiles or only those of one tag.
class _IOP_ProfileIter : public KRMB_ListIter<_IOP_Profile> {
public:
  _IOP_ProfileIter(_IOP_ProfileList const& list, _Vantrel_Boolean all, Vantrel::ULong tag);

  // One step, and while restricted to a tag further steps in the same direction until a profile
  // of the tag or the end; the result is that of the last single step.
  int prev() override;
  int next() override;

private:
  // True when the cursor stands on no node or on a profile of the tag.
  bool stop_here() const;

  _Vantrel_Boolean pd_all;
  Vantrel::ULong pd_tag;
};

#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/msd_counter.h"
#include "oslayer/msd_mutex.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/typeref.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <atomic>

class _Vantrel_AddressableString;
class _Vantrel_LocalSurrogate;
class _Vantrel_Transport_InStream;
class _Vantrel_Transport_OutStream;
class _Vantrel_Transport_RPC_Client;

// What the invocation layer and the object adapter lend the object references. The IOR keeps
// counted pointers to transport clients and same-process surrogates without seeing their
// classes; these operations count them and answer the questions the IOR asks about them. Every
// entry is set. Until a table is installed no client or surrogate can be attached, and no URL is
// served locally.
struct _IOP_IOR_Hooks {
  void (*client_add_ref)(_Vantrel_Transport_RPC_Client* client);
  void (*client_release)(_Vantrel_Transport_RPC_Client* client);
  void (*surrogate_add_ref)(_Vantrel_LocalSurrogate* surrogate);
  void (*surrogate_dec_ref)(_Vantrel_LocalSurrogate* surrogate);
  // 1 with the type of the servant's most derived interface when the surrogate's servant exists
  // and is not marked for deletion.
  _Vantrel_Boolean (*surrogate_interface)(_Vantrel_LocalSurrogate* surrogate,
                                          _Vantrel_TypeRef& type);
  // 1 with this process's endpoint id when the adapter serves `name` here; whatever the lookup
  // counted is released before it returns.
  _Vantrel_Boolean (*served_here)(_Vantrel_String const& name, _Vantrel_String& endpoint);
};

// Interoperable object reference: the body behind every object reference, holding the type id,
// the tagged profiles and the binding state. References with the same type id and profiles are
// interned and share one body. Counted from 1 under the class-wide IOR mutex.
class _IOP_IOR {
public:
  MSD_ALLOCATION_OPERATORS

  // A reference made from a URL. Loopback http URLs that name an object served in this process
  // get that object's key and this process's endpoint id. It has no profiles and is not interned.
  explicit _IOP_IOR(_Vantrel_String const& url);
  _IOP_IOR(_IOP_IOR const&) = delete;
  _IOP_IOR& operator=(_IOP_IOR const&) = delete;

  void reference();
  // The last reference destroys the IOR.
  void unreference();

  // The interned IOR for the type id and profiles, counted once more for the caller; null for an
  // empty list or when memory is short. Type ids match when equal or when either is empty.
  static _IOP_IOR* generate(_Vantrel_String const& type_id, _IOP_ProfileList const& profiles);
  // The type id (from the IOR, its local servant or `type`), the profile count and each profile's
  // tag and data; ior may be null.
  static _Vantrel_Boolean marshal(_Vantrel_Transport_OutStream& out, _IOP_IOR* ior,
                                  _Vantrel_TypeRef const& type);
  // On success ior is the interned reference, null when the count of profiles is 0; on failure it
  // is untouched.
  static _Vantrel_Boolean demarshal(_Vantrel_Transport_InStream& in, _IOP_IOR*& ior);
  // "IOR:" and the hexadecimal octets of an encapsulation of the wire form; text unchanged on
  // failure.
  static _Vantrel_Boolean stringify(_Vantrel_String& text, _IOP_IOR* ior,
                                    _Vantrel_TypeRef const& type);
  // The reverse of stringify. Hexadecimal digits of either case; a text with any other
  // character after the prefix, or an odd number of digits, is refused.
  static _Vantrel_Boolean unstringify(_Vantrel_AddressableString const& text, _IOP_IOR*& ior);

  _Vantrel_String type_id() const { return pd_type_id; }
  _Vantrel_String url() const { return pd_url; }
  _Vantrel_String endpoint_id() { return pd_endpoint_id; }
  _Vantrel_String object_key() { return pd_object_key; }
  void set_endpoint(_Vantrel_String const& endpoint) { pd_endpoint_id = endpoint; }
  void set_objectkey(_Vantrel_String const& key) { pd_object_key = key; }

  _IOP_ProfileIter profiles() const { return _IOP_ProfileIter(pd_profiles, 1, 0); }
  _IOP_ProfileIter profiles(Vantrel::ULong tag) const {
    return _IOP_ProfileIter(pd_profiles, 0, tag);
  }
  _IOP_ProfileList getProfileList() const { return pd_profiles; }

  _IOP_Profile bound_profile() { return pd_bound_profile; }
  void bound_profile(_IOP_Profile const& profile) { pd_bound_profile = profile; }
  // No reference is added.
  _Vantrel_Transport_RPC_Client* bound_rpc_client() { return pd_bound_client; }
  // The new client is counted before the old one is released.
  void bound_rpc_client(_Vantrel_Transport_RPC_Client* client);
  // The surrogate of the servant this IOR was made for, or null; no reference is added. It lives
  // at least as long as the IOR records it.
  _Vantrel_LocalSurrogate* local_surrogate() const;
  // The same with one reference added for the caller, who gives it back.
  _Vantrel_LocalSurrogate* counted_local_surrogate() const;
  // The new surrogate is counted before the old one is released.
  void local_surrogate(_Vantrel_LocalSurrogate* surrogate);

  Vantrel::ULong _refcount() const { return pd_count.val(); }

  // Exists for the whole life of the process.
  static MSD_Mutex& _mutex();
  // Stage 0 makes sure the IOR mutex exists; it is never destroyed, so other stages do nothing.
  static void callback(Vantrel::Stage stage);
  // The broker installs its one table (_Vantrel_LocalSurrogate::install_ior_hooks) before the
  // first client or surrogate is attached; the table must stay valid for the whole process.
  static void install_hooks(_IOP_IOR_Hooks const* hooks);

private:
  _IOP_IOR(_Vantrel_String const& type_id, _IOP_ProfileList const& profiles);
  ~_IOP_IOR();

  // Enters or removes this IOR in the IOR list of each of its profiles; under the IOR mutex.
  bool link_to_profiles();
  void unlink_from_profiles();

  // Null until installed.
  static _IOP_IOR_Hooks const* hooks();

  static std::atomic<_IOP_IOR_Hooks const*> pd_hooks;

  // Changed without the mutex except where it may reach 0, or where generate hands out an IOR
  // found in a profile's list: an IOR in those lists never gains a reference after its last.
  MSD_RefCount pd_count;
  _Vantrel_String pd_type_id;
  _IOP_ProfileList pd_profiles;
  _IOP_Profile pd_bound_profile;
  _Vantrel_String pd_endpoint_id;
  _Vantrel_String pd_object_key;
  _Vantrel_Transport_RPC_Client* pd_bound_client;
  _Vantrel_LocalSurrogate* pd_local_surrogate;
  _Vantrel_String pd_url;
};

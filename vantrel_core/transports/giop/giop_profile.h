#pragma once

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/iop/octet_seq.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"
#include "vantrel_core/transports/giop/giop_object_key.h"

class _Vantrel_Transport_RPC_Client;

// What a transport's profile of objects served over GIOP holds besides its address: the binding
// record, shared by every profile of the address, with the one client through which they reach
// it; and the object key, either held as received or made of an endpoint id and an object id
// (the composite form the servers publish). `Self` is the transport's profile, `Binding` its
// binding record (counted with release()).
template <class Self, class Binding> class _GIOP_KeyedProfile : public _IOP_ProfileBase {
public:
  _Vantrel_Transport_RPC_Client* rpc_client() const override {
    VANTREL_ASSERT(pd_binding);
    return pd_binding->rpc_client();
  }
  void unbind() override {
    if (pd_binding != nullptr) {
      pd_binding->rpc_client(nullptr);
    }
  }
  void* safe_cast(char& id) override {
    return &id == &_class_id ? static_cast<Self*>(this) : nullptr;
  }
  void const* safe_cast(char& id) const override {
    return &id == &_class_id ? static_cast<Self const*>(this) : nullptr;
  }
  _Vantrel_String endpoint_id() const override {
    return pd_composite ? pd_endpoint_id : _Vantrel_String();
  }
  _Vantrel_String object_id() const override {
    return pd_composite ? pd_object_id : _Vantrel_String();
  }

  // The binding record takes over the caller's reference on the client.
  void rpc_client(_Vantrel_Transport_RPC_Client* client) {
    VANTREL_ASSERT(pd_binding);
    pd_binding->rpc_client(client);
  }
  bool composite_key() const { return pd_composite; }
  Binding* binding() const { return pd_binding; }

  // Null for an empty handle or another kind of profile.
  static Self* narrow(_IOP_Profile& profile) {
    if (!profile.valid()) {
      return nullptr;
    }
    return static_cast<Self*>(profile._body()->safe_cast(_class_id));
  }
  static Self const* narrow(_IOP_Profile const& profile) {
    if (!profile.valid()) {
      return nullptr;
    }
    return static_cast<Self const*>(
        static_cast<_IOP_ProfileBase const*>(profile._body())->safe_cast(_class_id));
  }

  // Calls `visit(profile, body)` for each profile of the tag in the reference that is one of
  // this kind, in order, until a call answers true; true when one did. Profiles that do not
  // narrow are skipped.
  template <class Visit> static bool visit_each(_IOP_IOR& ior, Vantrel::ULong tag, Visit visit) {
    for (_IOP_ProfileIter it = ior.profiles(tag);; it.next()) {
      _IOP_Profile profile;
      if (!it.current(profile)) {
        return false;
      }
      Self* body = narrow(profile);
      if (body != nullptr && visit(profile, *body)) {
        return true;
      }
    }
  }

  inline static char _class_id = 0;

protected:
  _GIOP_KeyedProfile(Vantrel::ULong tag, Binding* binding, _IOP_OctetSeq const& key)
      : _IOP_ProfileBase(tag), pd_binding(binding), pd_composite(0), pd_object_key(key) {}
  _GIOP_KeyedProfile(Vantrel::ULong tag, Binding* binding, _Vantrel_String const& endpoint_id,
                     _Vantrel_String const& object_id)
      : _IOP_ProfileBase(tag), pd_binding(binding), pd_composite(1), pd_endpoint_id(endpoint_id),
        pd_object_id(object_id) {}
  ~_GIOP_KeyedProfile() override {
    if (pd_binding != nullptr) {
      pd_binding->release();
    }
  }

  // The key as received, or for a profile made here from two ids the composite key built anew
  // under the transport's tag; empty when writing it fails. A key that came from a peer goes
  // back exactly as it came: the peer may have written it in its own byte order, and rebuilding
  // it in ours would name another object.
  _IOP_OctetSeq key_under(_Vantrel_String const& tag) const {
    if (!pd_composite || pd_object_key.length() != 0) {
      return pd_object_key;
    }
    return GIOP::compose_object_key(tag, pd_endpoint_id, pd_object_id);
  }

  // A handle on a new body, or an empty one when it or its binding record could not be made.
  static _IOP_Profile handle_of(Self* body) {
    if (body == nullptr) {
      return _IOP_Profile();
    }
    if (body->pd_binding == nullptr) {
      body->unreference();
      return _IOP_Profile();
    }
    return body->create_handle();
  }

  // The body for a key read from a peer: composite when the key splits under the tag (the key
  // kept as it came), else holding the key as it is; null when it could not be made.
  // `composite(endpoint_id, object_id)` and `plain()` make the two kinds.
  template <class Composite, class Plain>
  static Self* from_key(_IOP_OctetSeq const& key, _Vantrel_String const& tag, Composite composite,
                        Plain plain) {
    Self* made = nullptr;
    _IOP_OctetSeq endpoint_id;
    _IOP_OctetSeq object_id;
    if (GIOP::split_object_key(key, tag, endpoint_id, object_id)) {
      made = composite(endpoint_id.as_string(), object_id.as_string());
      if (made != nullptr) {
        made->pd_object_key = key;
      }
    }
    if (made == nullptr) {
      made = plain();
    }
    if (made != nullptr && made->pd_binding == nullptr) {
      made->unreference();
      made = nullptr;
    }
    return made;
  }

  Binding* pd_binding;
  _Vantrel_Boolean pd_composite;
  _Vantrel_String pd_endpoint_id;
  _Vantrel_String pd_object_id;
  _IOP_OctetSeq pd_object_key;
};

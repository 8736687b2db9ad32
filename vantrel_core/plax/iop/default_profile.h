#pragma once

#include "vantrel_core/include/jacl/krmb_hash_table.h"
#include "vantrel_core/plax/iop/octet_seq.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/iop/profile_factory.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _IOP_DefaultProfile;

// Default profiles of one tag, keyed by the address of each profile's own data.
class _IOP_DefaultProfileDataMap
    : public KRMB_PtrMapNC<_IOP_OctetSeq const*, _IOP_DefaultProfile*> {
public:
  _IOP_DefaultProfileDataMap() noexcept;
  // The length of the octets.
  static unsigned int _hash(_IOP_OctetSeq const* const& data);
  // 0 when the octets are equal.
  static int _compare(_IOP_OctetSeq const* const& a, _IOP_OctetSeq const* const& b);
};

class _IOP_DefaultProfileTagMap
    : public KRMB_PtrMapNC<Vantrel::ULong, _IOP_DefaultProfileDataMap*> {
public:
  _IOP_DefaultProfileTagMap() noexcept;
  static unsigned int _hash(Vantrel::ULong const& tag);
  static int _compare(Vantrel::ULong const& a, Vantrel::ULong const& b);
};

// A profile whose tag no factory knows: its octets exactly as received, so that it is sent on
// unchanged. Interned by tag and octets.
class _IOP_DefaultProfile : public _IOP_ProfileBase {
public:
  // The interned body for the tag and octets, counted once more for the caller; null when
  // memory is short.
  static _IOP_DefaultProfile* generate(Vantrel::ULong tag, _IOP_OctetSeq const& data);

  _IOP_OctetSeq data() const override { return pd_data; }
  _Vantrel_Transport_RPC_Client* rpc_client() const override { return nullptr; }
  void unbind() override {}
  void* safe_cast(char& id) override;
  void const* safe_cast(char& id) const override;
  _Vantrel_String endpoint_id() const override { return _Vantrel_String(); }
  _Vantrel_String object_id() const override { return _Vantrel_String(); }
  ~_IOP_DefaultProfile() override;

  // Null for an invalid handle or another kind of profile.
  static _IOP_DefaultProfile* narrow(_IOP_Profile& profile);
  static _IOP_DefaultProfile const* narrow(_IOP_Profile const& profile);
  // Made on first use; lives until the process ends. Guarded by the profile mutex.
  static _IOP_DefaultProfileTagMap& _tag_map();

  static char _class_id;

protected:
  void _unlink() override;

private:
  _IOP_DefaultProfile(Vantrel::ULong tag, _IOP_OctetSeq const& data);

  _IOP_OctetSeq pd_data;
};

class _IOP_DefaultProfileFactory : public _IOP_ProfileFactory {
public:
  _IOP_ProfileBase* generate(Vantrel::ULong tag, _IOP_OctetSeq const& data) override;
};

// The factory used for every tag without a registered one. It lives as long as the process.
_IOP_DefaultProfileFactory& default_profile_factory();

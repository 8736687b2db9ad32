#pragma once

#include "vantrel_core/plax/iop/octet_seq.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/iop/profile_factory.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

namespace vantrel_test {

// A private profile tag that no transport uses.
inline constexpr Vantrel::ULong test_profile_tag = 0x7E570000u;

// An IIOP-style profile body for tests: its data is an encapsulation of the octets major and
// minor version, the host as a string, the port as an unsigned short and the object key as an
// octet sequence. The endpoint id is the host; the object id is the key.
class TestProfile : public _IOP_ProfileBase {
public:
  TestProfile(Vantrel::Octet major, Vantrel::Octet minor, _Vantrel_String const& host,
              Vantrel::UShort port, _IOP_OctetSeq const& key);

  _IOP_OctetSeq data() const override;
  _Vantrel_Transport_RPC_Client* rpc_client() const override { return nullptr; }
  void unbind() override {}
  void* safe_cast(char& id) override;
  void const* safe_cast(char& id) const override;
  _Vantrel_String endpoint_id() const override { return pd_host; }
  _Vantrel_String object_id() const override { return pd_key.as_string(); }

  static TestProfile* narrow(_IOP_Profile const& profile);
  static char _class_id;

  Vantrel::Octet major() const { return pd_major; }
  Vantrel::Octet minor() const { return pd_minor; }
  _Vantrel_String const& host() const { return pd_host; }
  Vantrel::UShort port() const { return pd_port; }
  _IOP_OctetSeq const& key() const { return pd_key; }

private:
  Vantrel::Octet pd_major;
  Vantrel::Octet pd_minor;
  _Vantrel_String pd_host;
  Vantrel::UShort pd_port;
  _IOP_OctetSeq pd_key;
};

// Reads TestProfile data in either byte order; null when the data is not such a profile (short,
// or with octets left over). Every read makes a new body.
class TestProfileFactory : public _IOP_ProfileFactory {
public:
  _IOP_ProfileBase* generate(Vantrel::ULong tag, _IOP_OctetSeq const& data) override;
  // Registers one process-wide factory for test_profile_tag.
  static void install();
};

} // namespace vantrel_test

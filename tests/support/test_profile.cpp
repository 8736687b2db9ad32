#include "tests/support/test_profile.h"

#include "vantrel_core/plax/iop/sequence_stream.h"

namespace vantrel_test {

char TestProfile::_class_id = 0;

TestProfile::TestProfile(Vantrel::Octet major, Vantrel::Octet minor, _Vantrel_String const& host,
                         Vantrel::UShort port, _IOP_OctetSeq const& key)
    : _IOP_ProfileBase(test_profile_tag), pd_major(major), pd_minor(minor), pd_host(host),
      pd_port(port), pd_key(key) {}

_IOP_OctetSeq TestProfile::data() const {
  _IOP_EncapsOutStream out(64);
  if (!out.marshal(pd_major) || !out.marshal(pd_minor) ||
      !out.marshal(static_cast<_Vantrel_TxType const&>(pd_host)) || !out.marshal(pd_port) ||
      !pd_key.marshal(out)) {
    return _IOP_OctetSeq();
  }
  return out.octet_sequence<_IOP_OctetSeq>();
}

void* TestProfile::safe_cast(char& id) {
  return &id == &_class_id ? this : nullptr;
}

void const* TestProfile::safe_cast(char& id) const {
  return &id == &_class_id ? this : nullptr;
}

TestProfile* TestProfile::narrow(_IOP_Profile const& profile) {
  if (!profile.valid()) {
    return nullptr;
  }
  return static_cast<TestProfile*>(profile._body()->safe_cast(_class_id));
}

_IOP_ProfileBase* TestProfileFactory::generate(Vantrel::ULong tag, _IOP_OctetSeq const& data) {
  if (tag != test_profile_tag || data.length() == 0) {
    return nullptr;
  }
  _IOP_EncapsInStream in(data);
  Vantrel::Octet major = 0;
  Vantrel::Octet minor = 0;
  _Vantrel_String host;
  Vantrel::UShort port = 0;
  _IOP_OctetSeq key;
  if (!in.demarshal(major) || !in.demarshal(minor) ||
      !in.demarshal(static_cast<_Vantrel_TxType&>(host)) || !in.demarshal(port) ||
      !key.demarshal(in) || !in.empty()) {
    return nullptr;
  }
  return new TestProfile(major, minor, host, port, key);
}

void TestProfileFactory::install() {
  static TestProfileFactory factory;
  _IOP_ProfileFactory::register_factory(test_profile_tag, &factory);
}

} // namespace vantrel_test

#include "vantrel_core/transports/usbiop/usbiop_profile.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Octets = std::vector<Vantrel::Octet>;

_IOP_OctetSeq seq(Octets const& o) {
  return _IOP_OctetSeq(static_cast<Vantrel::ULong>(o.size()), const_cast<Vantrel::Octet*>(o.data()),
                       1);
}

Octets octets(_IOP_OctetSeq const& s) {
  return Octets(s.as_octets(), s.as_octets() + s.length());
}

_Vantrel_String str(char const* s) {
  return _Vantrel_String(s, -1, Vantrel::copy);
}

// Vendor "3", product "4", serial "X", one interface {7, 1, 2}, opaque key AA BB.
Octets const little_body = {
    0x01,                               // byte order: little-endian
    0x01, 0x00,                         // version 1.0
    0x00,                               // padding
    0x02, 0x00, 0x00, 0x00, 0x33, 0x00, // vendor "3"
    0x00, 0x00,                         // padding
    0x02, 0x00, 0x00, 0x00, 0x34, 0x00, // product "4"
    0x00, 0x00,                         // padding
    0x02, 0x00, 0x00, 0x00, 0x58, 0x00, // serial "X"
    0x00, 0x00,                         // padding
    0x01, 0x00, 0x00, 0x00,             // one interface
    0x07, 0x01, 0x02,                   // class, subclass, protocol
    0x00,                               // padding
    0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB, // object key
};
Octets const big_body = {
    0x00,                               // byte order: big-endian
    0x01, 0x00,                         // version 1.0
    0x00,                               // padding
    0x00, 0x00, 0x00, 0x02, 0x33, 0x00, // vendor "3"
    0x00, 0x00,                         // padding
    0x00, 0x00, 0x00, 0x02, 0x34, 0x00, // product "4"
    0x00, 0x00,                         // padding
    0x00, 0x00, 0x00, 0x02, 0x58, 0x00, // serial "X"
    0x00, 0x00,                         // padding
    0x00, 0x00, 0x00, 0x01,             // one interface
    0x07, 0x01, 0x02,                   // class, subclass, protocol
    0x00,                               // padding
    0x00, 0x00, 0x00, 0x02, 0xAA, 0xBB, // object key
};

TEST(UsbiopProfile, BodyOfEitherOrderReadsAndIsWrittenInTheHostOrder) {
  for (Octets const* body : {&little_body, &big_body}) {
    _IOP_ProfileBase* made = _UsbIOP_Profile::generate(TAG_INTERNET_USBIOP, seq(*body));
    ASSERT_NE(made, nullptr);
    auto* profile = static_cast<_UsbIOP_Profile*>(made);
    EXPECT_EQ(profile->vendor_id(), str("3"));
    EXPECT_EQ(profile->product_id(), str("4"));
    EXPECT_EQ(profile->serial_number(), str("X"));
    ASSERT_EQ(profile->listening_points().length(), 1u);
    EXPECT_EQ(profile->listening_points()[0], UsbIOP::ListeningPoint(7, 1, 2));
    EXPECT_FALSE(profile->composite_key());
    EXPECT_EQ(octets(profile->object_key()), (Octets{0xAA, 0xBB}));
    EXPECT_EQ(octets(profile->data()), little_body);
    made->unreference();
  }
}

TEST(UsbiopProfile, CompositeKeyIsWrittenAndReadBack) {
  MS_Seq<UsbIOP::ListeningPoint> points;
  points.append(UsbIOP::ListeningPoint(255, 1, 1));
  _IOP_Profile made =
      _UsbIOP_Profile::create(str("O1"), str("E1"), str("1234"), str("5678"), str("S"), points);
  _UsbIOP_Profile* profile = _UsbIOP_Profile::narrow(made);
  ASSERT_NE(profile, nullptr);
  Octets const key = {
      0x01,                                                 // byte order
      0x55, 0x53, 0x42, 0x49, 0x4F, 0x50, 0x31, 0x2E, 0x30, // "USBIOP1.0"
      0x00, 0x00,                                           // padding
      0x02, 0x00, 0x00, 0x00, 0x45, 0x31,                   // endpoint id "E1"
      0x00, 0x00,                                           // padding
      0x02, 0x00, 0x00, 0x00, 0x4F, 0x31,                   // object id "O1"
  };
  EXPECT_EQ(octets(profile->object_key()), key);
  _IOP_ProfileBase* back = _UsbIOP_Profile::generate(TAG_INTERNET_USBIOP, profile->data());
  ASSERT_NE(back, nullptr);
  auto* read = static_cast<_UsbIOP_Profile*>(back);
  EXPECT_TRUE(read->composite_key());
  EXPECT_EQ(read->endpoint_id(), str("E1"));
  EXPECT_EQ(read->object_id(), str("O1"));
  // Both profiles of the device share one binding entry.
  EXPECT_EQ(read->binding(), profile->binding());
  back->unreference();
}

TEST(UsbiopProfile, DamagedBodiesReadSoftly) {
  Octets version = little_body;
  version[2] = 0x01; // 1.1
  Octets three = little_body;
  three[28] = 0x03; // three interfaces announced, then the key's octets
  Octets huge = little_body;
  for (int i = 28; i < 32; ++i) {
    huge[i] = 0xFF; // more interfaces announced than the body could hold
  }
  Octets cut(little_body.begin(), little_body.begin() + 41);
  Octets none = {0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  for (Octets const* body : {&version, &three, &huge, &cut}) {
    EXPECT_EQ(_UsbIOP_Profile::generate(TAG_INTERNET_USBIOP, seq(*body)), nullptr);
  }
  // No interfaces and an empty key: a profile without listening points.
  _IOP_ProfileBase* empty = _UsbIOP_Profile::generate(TAG_INTERNET_USBIOP, seq(none));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(static_cast<_UsbIOP_Profile*>(empty)->listening_points().length(), 0u);
  empty->unreference();
  // A key that starts like a composite key and ends before the object id stays opaque.
  Octets body(little_body.begin(), little_body.begin() + 36);
  Octets const short_key = {0x01, 0x55, 0x53, 0x42, 0x49, 0x4F, 0x50, 0x31, 0x2E,
                            0x30, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x45, 0x31};
  body.insert(body.end(), {0x12, 0x00, 0x00, 0x00});
  body.insert(body.end(), short_key.begin(), short_key.end());
  _IOP_ProfileBase* opaque = _UsbIOP_Profile::generate(TAG_INTERNET_USBIOP, seq(body));
  ASSERT_NE(opaque, nullptr);
  EXPECT_FALSE(static_cast<_UsbIOP_Profile*>(opaque)->composite_key());
  EXPECT_EQ(octets(static_cast<_UsbIOP_Profile*>(opaque)->object_key()), short_key);
  opaque->unreference();
}

} // namespace

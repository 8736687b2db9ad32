/*
 * Tests the profile bodies a reference carries: IIOP ones with host, port and object key, and
 * bidirectional ones with a list of listen points. Typically a body is built or spelled out in
 * octets, read by generate, which returns null for one it cannot read, and compared field by
 * field. An object key is opaque or composite, the latter holding an endpoint id and an object id,
 * and either kind must be passed on unchanged. The last tests cover a profile that binding has to
 * skip and a wrong tag, which ends the process.
 */
#include "vantrel_core/transports/iiop/iiop_profile.h"

#include "vantrel_core/plax/iop/default_profile.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/transports/iiop/iiop_binding.h"
#include "vantrel_core/transports/iiop/iiop_info.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

typedef std::vector<std::uint8_t> Octets;

_Vantrel_String str(char const* s) {
  return _Vantrel_String(s, -1, Vantrel::copy);
}

_IOP_OctetSeq seq(Octets const& o) {
  // The sequence constructor takes a non-const pointer, hence the cast.
  return _IOP_OctetSeq(static_cast<Vantrel::ULong>(o.size()), const_cast<std::uint8_t*>(o.data()),
                       1);
}

Octets octets(_IOP_OctetSeq const& s) {
  return Octets(s.as_octets(), s.as_octets() + s.length());
}

// Owns one reference to a profile body and gives it back at the end of the scope, also when an
// ASSERT leaves the test early. Null is allowed, as generate returns it for an unreadable body. Do
// not copy a Body: both copies would give back the same reference.
struct Body {
  _IOP_ProfileBase* body;
  explicit Body(_IOP_ProfileBase* b) : body(b) {}
  ~Body() {
    if (body != nullptr) {
      body->unreference();
    }
  }
};

TEST(IiopProfile, GoldenBodyOfAnOpaqueKey) {
  if (CDR::host_byte_order != 1) {
    GTEST_SKIP();
  }
  _IIOP_Profile* p = new _IIOP_Profile(str("devhost"), 9500, seq({'k', 'e', 'y'}));
  Body hold(p);
  // Offsets count from the byte-order octet. The host length 8 includes the NUL, so the host ends
  // at 16 and the port at 18; two pads bring the key length to 20. Port 9500 is 0x251C, low octet
  // first. The key's length 3 has no NUL to count.
  Octets const golden = {
      0x01,       // little-endian encapsulation
      0x01, 0x00, // version 1.0
      0x00,       // pad
      0x08, 0x00, 0x00, 0x00, 'd', 'e', 'v', 'h', 'o', 's', 't', 0x00, // host with its NUL
      0x1C, 0x25,                                                      // port 9500
      0x00, 0x00,                                                      // pad
      0x03, 0x00, 0x00, 0x00, 'k', 'e', 'y',                           // key
  };
  EXPECT_EQ(octets(p->data()), golden);
  // An opaque key names no endpoint, so the id is the null string.
  EXPECT_EQ(p->endpoint_id(), _Vantrel_String());
  EXPECT_EQ(p->port(), 9500);
}

TEST(IiopProfile, CompositeKeyRoundTrip) {
  // Given an object id and an endpoint id instead of a ready key, create packs both into a
  // composite key, which the profile read back has to take apart again.
  _IOP_Profile made = _IIOP_Profile::create(str("obj-1"), str("endpoint-9"), str("10.1.2.3"), 7777);
  ASSERT_TRUE(made.valid());
  Body back(_IIOP_Profile::generate(IOP::TAG_INTERNET_IIOP, made.data()));
  // A static cast of null stays null, so the check below still catches a failed read.
  _IIOP_Profile* p = static_cast<_IIOP_Profile*>(back.body);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->composite_key());
  EXPECT_EQ(p->host(), str("10.1.2.3"));
  EXPECT_EQ(p->port(), 7777);
  EXPECT_EQ(p->endpoint_id(), str("endpoint-9"));
  EXPECT_EQ(p->object_id(), str("obj-1"));
  EXPECT_EQ(octets(p->object_key()), octets(_IIOP_Profile::narrow(made)->object_key()));
  // Both profiles of one address share one binding record.
  EXPECT_EQ(p->binding(), _IIOP_Profile::narrow(made)->binding());
}

// A device's composite key, written big-endian with its own pad octets, is recognised yet goes
// back octet for octet: rebuilding it in this host's order would name another object.
TEST(IiopProfile, ReceivedCompositeKeyGoesBackAsReceived) {
  // Inside the key, alignment counts from the key's own first octet: order and tag take 8, the
  // endpoint length and "ep" end at 14, two pads lead to 16, and the object id ends at 23. Both
  // ids are counted without a NUL.
  Octets const key = {
      0x00,                                  // big-endian encapsulation
      'I',  'I',  'O',  'P',  '1', '.', '0', // key tag
      0x00, 0x00, 0x00, 0x02, 'e', 'p',      // endpoint id
      0xEE, 0xEE,                            // pad, as the device left it
      0x00, 0x00, 0x00, 0x03, 'o', 'b', 'j', // object id
  };
  // The body is little-endian around a big-endian key. Each encapsulation opens with its own
  // byte-order octet, so the outer order must not be applied inside.
  Octets body = {
      0x01, 0x01, 0x00, 0x00,            // little-endian, version 1.0, pad
      0x02, 0x00, 0x00, 0x00, 'h', 0x00, // host
      0x1C, 0x25,                        // port 9500
      0x17, 0x00, 0x00, 0x00,            // key length 23
  };
  body.insert(body.end(), key.begin(), key.end());
  Body made(_IIOP_Profile::generate(IOP::TAG_INTERNET_IIOP, seq(body)));
  auto* p = static_cast<_IIOP_Profile*>(made.body);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->composite_key());
  EXPECT_EQ(p->endpoint_id(), str("ep"));
  EXPECT_EQ(p->object_id(), str("obj"));
  // The comparison includes the 0xEE pads, which a key rebuilt from its two ids would not
  // reproduce.
  EXPECT_EQ(octets(p->object_key()), key);
  // Passed on in a reference, the key still travels unchanged.
  Body again(_IIOP_Profile::generate(IOP::TAG_INTERNET_IIOP, p->data()));
  ASSERT_NE(again.body, nullptr);
  EXPECT_EQ(octets(static_cast<_IIOP_Profile*>(again.body)->object_key()), key);
}

TEST(IiopProfile, BodiesReadInEitherByteOrderAndOpaqueKeysStayOpaque) {
  struct Case {
    char const* what;
    Octets body;
    bool readable;
  } const cases[] = {
      {"big-endian, 5-octet key",
       {0x00, 1, 0, 0, 0, 0, 0, 2, 'h', 0, 0x25, 0x1C, 0, 0, 0, 5, 'S', 'C', '2', 'X', '!'},
       true},
      {"key with another tag",
       {0x01, 1, 0, 0, 2, 0,   0,   0,   'h', 0,   0x1C, 0x25,
        8,    0, 0, 0, 1, 'U', 'S', 'B', 'I', 'O', 'P',  '1'},
       true},
      {"version 1.1", {0x01, 1, 1, 0, 2, 0, 0, 0, 'h', 0, 0x1C, 0x25, 0, 0, 0, 0}, false},
      {"cut in the key", {0x01, 1, 0, 0, 2, 0, 0, 0, 'h', 0, 0x1C, 0x25, 9, 0, 0, 0, 1}, false},
  };
  for (Case const& c : cases) {
    Body made(_IIOP_Profile::generate(IOP::TAG_INTERNET_IIOP, seq(c.body)));
    // Ends the test on the first mismatch, so the code after the loop can rely on the first body
    // being readable.
    ASSERT_EQ(made.body != nullptr, c.readable) << c.what;
    if (made.body != nullptr) {
      auto* p = static_cast<_IIOP_Profile*>(made.body);
      EXPECT_FALSE(p->composite_key()) << c.what;
      EXPECT_EQ(p->host(), str("h")) << c.what;
      EXPECT_TRUE(p->endpoint_id().is_null()) << c.what;
    }
  }
  Body be(_IIOP_Profile::generate(IOP::TAG_INTERNET_IIOP, seq(cases[0].body)));
  auto* p = static_cast<_IIOP_Profile*>(be.body);
  // The big-endian body holds the port as 25 1C, the reverse of the other rows, and it must still
  // give 9500.
  EXPECT_EQ(p->port(), 9500);
  EXPECT_EQ(octets(p->object_key()), (Octets{'S', 'C', '2', 'X', '!'}));
}

TEST(IiopProfile, BidirectionalBodies) {
  MS_Seq<IIOP::ListenPoint> points;
  points.append(IIOP::ListenPoint(str("127.0.0.5"), 4000));
  points.append(IIOP::ListenPoint(str("127.0.0.6"), 4001));
  _IOP_Profile made = _BiDiIIOP_Profile::create(points);
  Body back(_BiDiIIOP_Profile::generate(IOP::TAG_INTERNET_BIDI_IIOP, made.data()));
  ASSERT_NE(back.body, nullptr);
  auto* bidi = static_cast<_BiDiIIOP_Profile*>(back.body);
  ASSERT_EQ(bidi->listen_points().length(), 2u);
  EXPECT_TRUE(bidi->listen_points()[1] == IIOP::ListenPoint(str("127.0.0.6"), 4001));

  // A byte-order octet, three pads and a count of zero: an empty list is a valid body, not an
  // unreadable one.
  Body empty(
      _BiDiIIOP_Profile::generate(IOP::TAG_INTERNET_BIDI_IIOP, seq({1, 0, 0, 0, 0, 0, 0, 0})));
  ASSERT_NE(empty.body, nullptr);
  EXPECT_EQ(static_cast<_BiDiIIOP_Profile*>(empty.body)->listen_points().length(), 0u);

  // Count 2, one point present.
  Body short_list(_BiDiIIOP_Profile::generate(
      IOP::TAG_INTERNET_BIDI_IIOP, seq({1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 'h', 0, 1, 0})));
  // A list that ends early is refused as a whole; the one complete point is not returned.
  EXPECT_EQ(short_list.body, nullptr);
}

TEST(IiopProfile, AStandardOrbsProfileIsSkippedWhenBinding) {
  static _IIOP_ProfileFactory factory;
  // An IIOP 1.2 profile as standard ORBs publish by default, with one tagged component; the
  // factory does not read it, so a reference keeps it as raw octets and binding passes it by.
  Octets const body = {0x01, 1,   2,   0, 10,   0,    0, 0, '1', '2', '7', '.', '0', '.',
                       '0',  '.', '1', 0, 0x50, 0xC3, 0, 0, 1,   0,   0,   0,   'k', 0,
                       0,    0,   1,   0, 0,    0,    0, 0, 0,   0,   0,   0,   0,   0};
  EXPECT_EQ(factory.generate(IOP::TAG_INTERNET_IIOP, seq(body)), nullptr);
  _IOP_Profile profile(_IOP_DefaultProfile::generate(IOP::TAG_INTERNET_IIOP, seq(body)));
  ASSERT_TRUE(profile.valid());
  // The tag is the IIOP one, but the body is a default profile holding raw octets, so narrow has
  // to return null and not trust the tag.
  EXPECT_EQ(_IIOP_Profile::narrow(profile), nullptr);
  _IOP_ProfileList list;
  list.append(profile);
  _IOP_IOR* ior = _IOP_IOR::generate(str("IDL:Device:1.0"), list);
  ASSERT_NE(ior, nullptr);
  _Vantrel_Object object(ior);
  // The object keeps a reference of its own, so the one that came from generate can be given back
  // before the object is used.
  ior->unreference();
  IIOP_Transport::Info info;
  _Vantrel_CallInfo call_info;
  // The reference has no other profile to fall back on, so the binding comes back invalid.
  EXPECT_FALSE(info.bind(object, call_info).valid());
}

TEST(IiopProfileDeath, WrongTagIsAProgrammingError) {
  // Unlike an unreadable body, which yields null, a wrong tag stops the process. EXPECT_DEATH runs
  // the call in a child process and matches the text against its error output, so rewording the
  // assertion breaks this test.
  EXPECT_DEATH(_IIOP_Profile::generate(5, seq({1})), "failed assertion `tag == TAG_INTERNET_IIOP'");
}

} // namespace

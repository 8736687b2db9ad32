/*
 * Tests how a device's object reference is fetched from its host address, from classifying the
 * address text to the finished object or the exception left in the call info. Answers come from a
 * simulated scanner that plays a named scenario, or from a one-connection listener that sends
 * fixed octets. Calls to fetch_reference_text show the raw text and failure kind, while
 * GetObjectReference goes on to parse that text into an object. The fixture runs the server's
 * startup stage and shortens the bootstrap timeout before each test that opens a connection.
 */
#include "vantrel_core/transports/iiop/iiop_bootstrap.h"

#include "tests/iiop/iiop_test_util.h"
#include "vantrel_core/plax/iop/cdr_stream.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/transports/iiop/iiop_profile.h"
#include "vantrel_core/transports/iiop/iiop_server.h"
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

typedef _Vantrel_SystemException SE;
using iiop_test::Octets;

namespace {

_Vantrel_String str(char const* s) {
  return _Vantrel_String(s, -1, Vantrel::copy);
}

class Bootstrap : public ::testing::Test {
protected:
  void SetUp() override {
    IIOP_Transport::Server::callback(Vantrel::stage_startup);
    // Without the short limit, a device that accepts and stays silent would hold its scenario for
    // the product's full timeout.
    IIOP_Transport::testing::set_bootstrap_timeout_ms(1500);
  }
};

// Callers assert that the result is not null before they read its kind or minor number.
SE const* stored(_Vantrel_CallInfo& info) {
  return SE::_cast(_Vantrel_CallException::exception(info));
}

TEST(BootstrapAddresses, AddressTypeAndBinify) {
  // Four decimal numbers give 0. Three numbers, as in "10.0.7", are classed with host names as 1.
  // Text that looks like an address but is not a usable IPv4 one gives 255: 300 does not fit an
  // octet, and "fe80::1" has colons.
  struct Case {
    char const* text;
    unsigned char type;
  } const cases[] = {{"10.0.0.7", 0}, {"300.1.1.1", 255}, {"fe80::1", 255},
                     {"10.0.7", 1},   {"scanner", 1},     {"127.0.0.1", 0}};
  for (Case const& c : cases) {
    // The copy gives AddressType a writable buffer, which a string literal is not.
    std::string text = c.text;
    EXPECT_EQ(AddressType(&text[0]), c.type) << c.text;
  }
  unsigned char out[2] = {};
  char hex[] = "0aFF";
  // Two hex digits of either case make one octet, so the count of 4 fills both elements of out.
  // Success is reported by returning the output pointer.
  EXPECT_EQ(BinifyA(out, hex, 4), out);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xFF);
  // An odd digit count leaves half an octet, which is refused with null, as is a character that is
  // no hex digit.
  EXPECT_EQ(BinifyA(out, hex, 3), nullptr);
  char bad[] = "0g";
  EXPECT_EQ(BinifyA(out, bad, 2), nullptr);
}

TEST_F(Bootstrap, DeviceReferenceFromTheSimulatedScanner) {
  iiop_test::Devsim device;
  ASSERT_TRUE(device.ready());
  _Vantrel_Object object;
  _Vantrel_CallInfo info;
  _IIOP_Transport::GetObjectReference(str(device.host().c_str()), object, info);
  ASSERT_EQ(_Vantrel_CallException::exception(info), nullptr);
  ASSERT_FALSE(object._is_nil());
  EXPECT_EQ(object._ior()->type_id(), str("IDL:Device:1.0"));
  _IOP_Profile profile;
  // A reference can carry several profiles; this picks the current one under the IIOP tag, and
  // narrow then gives access to its host and port.
  ASSERT_TRUE(object._ior()->profiles(IOP::TAG_INTERNET_IIOP).current(profile));
  _IIOP_Profile* iiop = _IIOP_Profile::narrow(profile);
  ASSERT_NE(iiop, nullptr);
  EXPECT_EQ(iiop->host(), str(device.host().c_str()));
  EXPECT_EQ(iiop->port(), 9500);
}

TEST_F(Bootstrap, ScenariosOfTheSimulatedScanner) {
  struct Case {
    char const* scenario;
    bool ok;
    // Compared only when ok is false; the Unknown in the successful rows is a filler.
    SE::_ENUM_EXCEPTIONKind failure;
  } const cases[] = {
      {"bootstrap-nul", true, SE::Unknown},
      {"bootstrap-split", true, SE::Unknown},
      {"ior-le", true, SE::Unknown},
      {"bootstrap-too-long", false, SE::Marshaling},
      {"bootstrap-empty", false, SE::CommunicationFailure},
      {"bootstrap-huge", false, SE::Marshaling},
      {"bootstrap-silent", false, SE::CommunicationFailure},
      {"bootstrap-close", false, SE::CommunicationFailure},
      {"bootstrap-giop", false, SE::Marshaling},
  };
  for (Case const& c : cases) {
    iiop_test::Devsim device(c.scenario);
    ASSERT_TRUE(device.ready()) << c.scenario;
    std::string const host = device.host();
    _Vantrel_String text;
    SE::_ENUM_EXCEPTIONKind failure = SE::Unknown;
    auto const start = std::chrono::steady_clock::now();
    // Failure is reported here through the return value and the kind, without a call info.
    _Vantrel_Boolean const ok =
        _IIOP_Transport::fetch_reference_text(str(host.c_str()), text, failure);
    // Far below the 120 s of the product, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.scenario;
    EXPECT_EQ(static_cast<bool>(ok), c.ok) << c.scenario;
    if (c.ok) {
      EXPECT_EQ(std::strncmp(text.c_str(), "IOR:", 4), 0) << c.scenario;
      // strlen stops at the first NUL, so equality shows that the length counts neither a
      // terminator nor anything after one.
      EXPECT_EQ(std::strlen(text.c_str()), text.length()) << c.scenario;
      _Vantrel_Object object;
      _Vantrel_CallInfo info;
      // Asks the same device a second time, now through to the parsed object.
      _IIOP_Transport::GetObjectReference(str(host.c_str()), object, info);
      EXPECT_FALSE(object._is_nil()) << c.scenario;
    } else {
      EXPECT_EQ(failure, c.failure) << c.scenario;
    }
  }
}

// A device that reads the request and answers with the given octets.
struct FakeDevice {
  iiop_test::Listener listener;
  Octets request;
  std::thread thread;
  explicit FakeDevice(Octets answer) : listener(9500) {
    // Started in the constructor body, when the members it uses through this are already built.
    // The answer is captured by value because the parameter may be gone before the thread sends
    // it.
    thread = std::thread([this, answer] {
      int fd = listener.accept_one();
      if (fd < 0) {
        return;
      }
      // The whole 12-octet request is read before answering: closing a socket with unread input
      // can reset the connection and lose the answer.
      request = iiop_test::receive_octets(fd, 12);
      iiop_test::send_octets(fd, answer);
      close(fd);
    });
  }
  // A std::thread that is still joinable when destroyed terminates the process, so leaving the
  // scope waits for the exchange to end.
  ~FakeDevice() { thread.join(); }
};

TEST_F(Bootstrap, RequestOctetsAndTextsThatAreNoReference) {
  _Vantrel_Object object;
  {
    // The big-endian length 5 counts the trailing NUL, yet the text comes out as the four
    // characters "plai". Fetching succeeds although this is no reference, since the content is
    // judged later, by GetObjectReference.
    FakeDevice device({0, 0, 0, 5, 'p', 'l', 'a', 'i', 0});
    ASSERT_GE(device.listener.fd, 0);
    _Vantrel_CallInfo info;
    _Vantrel_String text;
    SE::_ENUM_EXCEPTIONKind failure = SE::Unknown;
    ASSERT_TRUE(
        _IIOP_Transport::fetch_reference_text(str(device.listener.host.c_str()), text, failure));
    EXPECT_EQ(text, str("plai"));
  }
  {
    // Length 11 covers "plain words" with no NUL at all. The transfer itself is fine, so the error
    // is InvalidObjRef and not a communication or marshaling failure.
    FakeDevice device({0, 0, 0, 11, 'p', 'l', 'a', 'i', 'n', ' ', 'w', 'o', 'r', 'd', 's'});
    ASSERT_GE(device.listener.fd, 0);
    _Vantrel_CallInfo info;
    _IIOP_Transport::GetObjectReference(str(device.listener.host.c_str()), object, info);
    ASSERT_NE(stored(info), nullptr);
    EXPECT_EQ(stored(info)->exception_kind(), SE::InvalidObjRef);
    EXPECT_EQ(stored(info)->minor_num(), 0u);
    EXPECT_TRUE(object._is_nil());
    // The seventh octet of the request is the sender's byte-order flag, so the expected octets
    // hold for a little-endian host.
    if (CDR::host_byte_order == 1) {
      EXPECT_EQ(device.request,
                (Octets{0x47, 0x49, 0x4F, 0x50, 0x01, 0x00, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00}));
    }
  }
}

TEST_F(Bootstrap, HostsThatReachNobody) {
  // Names under .invalid are reserved and do not resolve, which counts as a bad parameter. The
  // other two are the texts AddressType classes as 255, and they end as communication failures.
  struct Case {
    char const* host;
    SE::_ENUM_EXCEPTIONKind kind;
  } const cases[] = {{"nonexistent.invalid", SE::BadParameter},
                     {"fe80::1", SE::CommunicationFailure},
                     {"300.1.1.1", SE::CommunicationFailure}};
  for (Case const& c : cases) {
    _Vantrel_Object object;
    _Vantrel_CallInfo info;
    _IIOP_Transport::GetObjectReference(str(c.host), object, info);
    ASSERT_NE(stored(info), nullptr) << c.host;
    EXPECT_EQ(stored(info)->exception_kind(), c.kind) << c.host;
  }
  _Vantrel_Object object;
  _Vantrel_CallInfo info;
  // A null host string is reported like a name that does not resolve.
  _IIOP_Transport::GetObjectReference(_Vantrel_String(), object, info);
  ASSERT_NE(stored(info), nullptr);
  EXPECT_EQ(stored(info)->exception_kind(), SE::BadParameter);
}

} // namespace

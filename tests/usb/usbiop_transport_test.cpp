/*
 * Drives the USB transport against a simulated device. A test calls start with a scenario, takes a
 * reference from device(), whose bootstrap fills the socket table, and then usually sends "_is_a"
 * through is_a, which folds the answer, the exception kind and the time into an Outcome. The
 * simulator's log is the second witness: it shows what reached the device, which the caller's
 * result alone cannot. The last test goes below the calls and measures the pipe transfers of a
 * single stream.
 */
#include "tests/support/test_arg.h"
#include "tests/usb/usb_broker_fixture.h"
#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/request.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/transports/usbiop/mac/usb_wrapper.h"
#include "vantrel_core/transports/usbiop/usbiop_bindinginfo.h"
#include "vantrel_core/transports/usbiop/usbiop_client.h"
#include "vantrel_core/transports/usbiop/usbiop_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

typedef _Vantrel_SystemException SE;
using vantrel_test::TestArgList;

namespace {

_Vantrel_String str(char const* s) {
  return _Vantrel_String(s, -1, Vantrel::copy);
}

class UsbTransport : public usb_test::BrokerOverUsb {
protected:
  struct Outcome {
    // Set from the reply only when the returned boolean is exactly 1.
    bool answer = false;
    // Stays -1 when the call raised no system exception, so expected tables can use -1 for a
    // normal reply.
    int kind = -1;
    std::chrono::milliseconds took{0};
  };
  // Makes the call by hand from an argument list instead of a generated stub. The list holds
  // references to repository_id and answer, so both locals must outlive invoke().
  Outcome is_a(_Vantrel_Object const& target) {
    TestArgList<1> args(Vantrel::core_mapping(), Vantrel::Explicit{});
    _Vantrel_String repository_id = str("IDL:Device:1.0");
    _Vantrel_Boolean answer;
    args.arg(0).set(_Vantrel_AnyRef(static_cast<_Vantrel_TxType&>(repository_id)), _Vantrel_Arg::IN,
                    "repository_id");
    args.result_arg().set(_Vantrel_AnyRef(answer), _Vantrel_Arg::OUT);
    _Vantrel_CallInfo info;
    auto const begin = std::chrono::steady_clock::now();
    // The request is a temporary that dies at the end of this statement, so its teardown is
    // counted in the measured time as well.
    _Vantrel_Request(target, str("_is_a"), args, info).invoke();
    Outcome out;
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - begin);
    out.answer = answer == 1;
    if (SE const* e = SE::_cast(_Vantrel_CallException::exception(info))) {
      out.kind = static_cast<int>(e->exception_kind());
    }
    return out;
  }
};

TEST_F(UsbTransport, RegistersIiopThenUsbiop) {
  start("default");
  std::size_t const iiop = registration.find("Registering transport IIOP1.0 Info \n");
  std::size_t const usb = registration.find("Registering transport USBIOP1.0 Info \n");
  // Both lines must be found before they are compared: npos is the largest size_t, so a missing
  // USBIOP line would otherwise pass as coming later.
  ASSERT_NE(iiop, std::string::npos) << registration;
  ASSERT_NE(usb, std::string::npos) << registration;
  EXPECT_LT(iiop, usb);
}

TEST_F(UsbTransport, BootstrapFillsTheSocketTableAndCallsGoOverThePipes) {
  start("default");
  Vantrel::ULong const before = MSD_usb_socket_count();
  {
    // This reference lives in an inner scope, so it is released before the second bootstrap below.
    _Vantrel_Object object = device();
    ASSERT_FALSE(object._is_nil());
    ASSERT_EQ(MSD_usb_socket_count(), before + 1);
    UsbSocket socket;
    // Indices start at zero, so the count taken before the bootstrap is the index of the socket it
    // added.
    ASSERT_TRUE(MSD_usb_socket(static_cast<Vantrel::Long>(before), socket));
    EXPECT_EQ(socket.usb_class, 255);
    EXPECT_EQ(socket.device_path, str("USB://1234/5678/ABC123"));
    // The bootstrap leaves the device closed; it is the calls that open it.
    EXPECT_EQ(socket.device->openCount, 0);
    // Everything up to class 255 is taken from the socket, so the -1 is due to subclass 9 and
    // protocol 9.
    EXPECT_EQ(MSD_usb_open(socket.vendor_id, socket.product_id, socket.serial_number, 255, 9, 9),
              -1);
    Outcome const first = is_a(object);
    EXPECT_TRUE(first.answer);
    EXPECT_EQ(first.kind, -1);
    EXPECT_TRUE(is_a(object).answer);
  }
  // The session again: a second bootstrap adds a socket, and calls go through the older one.
  _Vantrel_Object again = device();
  ASSERT_FALSE(again._is_nil());
  EXPECT_EQ(MSD_usb_socket_count(), before + 2);
  EXPECT_TRUE(is_a(again).answer);
  // Two calls in the inner scope and one through the later reference make three.
  EXPECT_EQ(sim->count("_is_a on"), 3u) << sim->log();
}

struct BootstrapCase {
  char const* scenario;
  int kind;
  bool nil;
};

TEST_F(UsbTransport, BootstrapFailures) {
  start("default");
  // The device brought up by start has to go before each case puts its own on the bus. Clearing
  // the pointer keeps the fixture from holding a deleted object.
  sim->stop();
  delete sim;
  sim = nullptr;
  BootstrapCase const cases[] = {
      {"bootstrap-empty", SE::InvalidObjRef, true},
      {"bootstrap-too-long", SE::Marshaling, true},
      {"usb-hard-error", SE::CommunicationFailure, true},
      {"usb-recover-thrice", SE::CommunicationFailure, true},
      {"bootstrap-silent", SE::CommunicationFailure, true},
      {"usb-recover-once", -1, false},
  };
  // Shortens the wait on a pipe that stays silent, which the silent scenario would otherwise sit
  // out in full.
  QKIOKitSetPipeReadTimeoutMs(300);
  for (BootstrapCase const& c : cases) {
    usb_test::UsbSim bus(c.scenario);
    ASSERT_TRUE(bus.ready());
    Vantrel::ULong const before = MSD_usb_socket_count();
    // Differs from the -1 expected of a successful bootstrap, so a kind that was never written
    // cannot pass for success.
    int kind = -2;
    _Vantrel_Object object = device(&kind);
    EXPECT_EQ(kind, c.kind) << c.scenario;
    EXPECT_EQ(object._is_nil(), c.nil) << c.scenario;
    // The table keeps growing from case to case, so each case compares with its own starting
    // count: a failure adds nothing, a success one socket.
    EXPECT_EQ(MSD_usb_socket_count(), before + (c.nil ? 0u : 1u)) << c.scenario;
  }
  // No device on the bus.
  int kind = -2;
  EXPECT_TRUE(device(&kind)._is_nil());
  EXPECT_EQ(kind, static_cast<int>(SE::CommunicationFailure));
}

struct ReplyCase {
  char const* scenario;
  bool answer;
  int kind;
  // Text looked for in the device's log, expected to occur exactly `times` times.
  char const* seen;
  std::size_t times;
};

// One process per scenario: the bootstrap and the call, then what the device saw.
class UsbReplies : public UsbTransport, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(UsbReplies, CallOutcome) {
  ReplyCase const& c = GetParam();
  start(c.scenario);
  _Vantrel_Object object = device();
  ASSERT_FALSE(object._is_nil());
  Outcome const out = is_a(object);
  EXPECT_EQ(out.answer, c.answer);
  EXPECT_EQ(out.kind, c.kind);
  EXPECT_LT(out.took, std::chrono::milliseconds(12000));
  // The device logs what the worker answered its own request a little later.
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls for up to five seconds and stops as soon as the count is reached. The equality check
  // afterwards also catches a count that has gone past it.
  while (sim->count(c.seen) < c.times && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(sim->count(c.seen), c.times) << sim->log();
}

INSTANTIATE_TEST_SUITE_P(
    Table, UsbReplies,
    ::testing::Values(
        ReplyCase{"wrong-id", true, -1, "_is_a on", 1},
        // The device's own request names no UsbIOP key: it is read past and gets no reply.
        ReplyCase{"device-request", true, -1, "fault device-request", 1},
        ReplyCase{"exception-badparameter", false, SE::BadParameter, "_is_a on", 1},
        ReplyCase{"close-connection", false, SE::CommunicationFailure, "_is_a on", 1},
        ReplyCase{"close-mid", false, SE::CommunicationFailure, "device removed", 1},
        ReplyCase{"silence", false, SE::CommunicationFailure, "_is_a on", 1},
        // A big-endian reply to a little-endian request is read in its own order.
        ReplyCase{"replies-be", true, -1, "_is_a on", 1},
        // A status-0 reply cut in half: the call ends at its deadline, the connection with it.
        ReplyCase{"half-message", false, SE::CommunicationFailure, "_is_a on", 1}),
    [](::testing::TestParamInfo<ReplyCase> const& info) {
      // Test names may not contain a hyphen, so "close-mid" becomes "close_mid".
      std::string name = info.param.scenario;
      for (char& ch : name) {
        if (ch == '-') {
          ch = '_';
        }
      }
      return name;
    });

TEST_F(UsbTransport, LongMessageLeavesInTransfersOfAtMost64KiBThenOneZeroLengthTransfer) {
  start("default");
  ASSERT_FALSE(device()._is_nil());
  UsbSocket socket;
  // The bootstrap just made added the last socket of the table.
  Vantrel::Long const index = static_cast<Vantrel::Long>(MSD_usb_socket_count() - 1);
  ASSERT_TRUE(MSD_usb_socket(index, socket));
  ASSERT_EQ(MSD_usb_open(socket.vendor_id, socket.product_id, socket.serial_number,
                         socket.usb_class, socket.usb_subclass, socket.usb_protocol),
            index);
  // Recording starts once the device is open, so only the stream's own transfers are compared.
  QKIOKitTest::Record(true);
  {
    UsbIOP_Transport::OutStream out(index);
    std::vector<Vantrel::Octet> octets(70000, 0x5A);
    ASSERT_TRUE(out.marshal_octets(octets.data(), static_cast<Vantrel::ULong>(octets.size())));
    ASSERT_TRUE(out.flush());
  }
  int n = 0;
  QKIOKitTest::Call const* calls = QKIOKitTest::Calls(&n);
  std::vector<Vantrel::ULong> sizes;
  for (int i = 0; i < n; ++i) {
    sizes.push_back(calls[i].asked);
  }
  // 70000 octets leave as 65536, then 4464, then the empty transfer. The sizes add up to the
  // payload exactly, so marshal_octets puts no count in front of it.
  EXPECT_EQ(sizes, (std::vector<Vantrel::ULong>{65536, 70000 - 65536, 0}));
  MSD_usb_close(index);
}

} // namespace

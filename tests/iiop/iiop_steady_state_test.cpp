// The client's steady state: two-way calls through the generated stub to a plain GIOP responder
// allocate nothing once the connection stands, and each small reply is read by one receive.

#include "tests/iiop/iiop_test_util.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/ior_directory_init.h"
#include "vantrel_core/interfaces/scan2.h"
#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/plax/iop/cdr_stream.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/transports/iiop/iiop_profile.h"
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

using iiop_test::Octets;

// Every receive of the broker goes through MSD_recv; this test links it wrapped (by its mangled
// name, _Z8MSD_recviPcii) to count them.
extern "C" int __real__Z8MSD_recviPcii(int socket, char* buffer, int length, int flags);

namespace {
std::atomic<int> receives{0};
std::atomic<int> receives_with_octets{0};
} // namespace

extern "C" int __wrap__Z8MSD_recviPcii(int socket, char* buffer, int length, int flags) {
  int const got = __real__Z8MSD_recviPcii(socket, buffer, length, flags);
  ++receives;
  if (got > 0) {
    ++receives_with_octets;
  }
  return got;
}

namespace {

std::uint32_t le32(std::uint8_t const* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Answers each GetStatus on one connection with the device's reply in one send: header (size not
// given), no service contexts, the request's id, status 0, result 0, ScanStatus {2, 7}.
class Responder {
public:
  Responder() : pd_listener(0) {
    pd_thread = std::thread([this] { serve(); });
  }
  ~Responder() {
    pd_stop = true;
    pd_thread.join();
  }
  std::string const& host() const { return pd_listener.host; }
  std::uint16_t port() const { return pd_listener.port; }

private:
  void serve() {
    int fd = pd_listener.accept_one(10000);
    if (fd < 0) {
      return;
    }
    Octets in;
    while (!pd_stop) {
      std::size_t const whole = request_length(in);
      if (whole == 0) {
        Octets more = iiop_test::receive_octets(fd, 1, 200);
        if (more.empty()) {
          continue;
        }
        Octets rest = iiop_test::receive_octets(fd, 4096, 1);
        in.insert(in.end(), more.begin(), more.end());
        in.insert(in.end(), rest.begin(), rest.end());
        continue;
      }
      std::uint32_t const id = le32(in.data() + 16);
      Octets reply = {'G', 'I', 'O', 'P', 1, 0, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF};
      for (std::uint32_t word : {0u, id, 0u, 0u, 2u, 7u}) {
        for (int i = 0; i < 4; ++i) {
          reply.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        }
      }
      if (!iiop_test::send_octets(fd, reply)) {
        break;
      }
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(whole));
    }
    close(fd);
  }

  // The length of the little-endian GetStatus Request at the front, 0 while it is not whole:
  // header, no contexts, id, response expected, then key, operation and principal, each a count
  // and octets, 4-aligned from the message start.
  static std::size_t request_length(Octets const& in) {
    std::size_t at = 12 + 4 + 4 + 1;
    for (int i = 0; i < 3; ++i) {
      at = (at + 3) & ~std::size_t{3};
      if (in.size() < at + 4) {
        return 0;
      }
      at += 4 + le32(in.data() + at);
    }
    return at <= in.size() ? at : 0;
  }

  iiop_test::Listener pd_listener;
  std::atomic<bool> pd_stop{false};
  std::thread pd_thread;
};

// A Scan2 reference at the responder as a peer hands it over: read from its text, so that its
// profile holds the object key as received.
Scan2 scan2_at(std::string const& host, std::uint16_t port) {
  _Vantrel_String text;
  {
    _IOP_ProfileList profiles;
    profiles.append(_IIOP_Profile::create(_Vantrel_String("remote", -1, Vantrel::copy),
                                          _Vantrel_String("peer-endpoint", -1, Vantrel::copy),
                                          _Vantrel_String(host.c_str(), -1, Vantrel::copy), port));
    _IOP_IOR* made = _IOP_IOR::generate(Scan2::_repository_id(), profiles);
    if (made == nullptr || !_IOP_IOR::stringify(text, made, Scan2::_cached_tc())) {
      return Scan2();
    }
    made->unreference(); // gone, so that the text is read into a new reference
  }
  return Scan2(_Vantrel_Object::_from_string(text), Vantrel::Explicit{});
}

class IiopSteadyState : public ::testing::Test {
protected:
  void SetUp() override {
    if (CDR::host_byte_order != 1) {
      GTEST_SKIP() << "the responder writes little-endian octets";
    }
    dir = ior.start("/tmp/vantrel-iiopsteady-XXXXXX", "iiop");
    ASSERT_FALSE(dir.empty());
    IIOP_Transport::testing::set_receive_timeout_ms(5000);
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

  std::string dir;
  vantrel_test::IorDirectoryInit ior;
};

TEST_F(IiopSteadyState, TwoWayCallsAllocateNothingAndReadEachReplyInOneReceive) {
  Responder responder;
  ASSERT_NE(responder.port(), 0);
  Scan2 scan2 = scan2_at(responder.host(), responder.port());
  ASSERT_FALSE(scan2._is_nil());
  _ZEL_Environment env;
  ScanStatus status;
  auto call = [&] {
    status.currentJobId(0);
    Vantrel::ULong const result = scan2.GetStatus(status, env);
    return !env.check_exception() && result == 0 && status.adfState() == 2 &&
           status.currentJobId() == 7;
  };
  // The first calls make the connection and what lasts with it.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(call()) << "call " << i;
  }
  int const calls = 200;
  std::int64_t const allocations = vantrel_test::allocation_count();
  int const received = receives_with_octets.load();
  int const tries = receives.load();
  for (int i = 0; i < calls; ++i) {
    ASSERT_TRUE(call()) << "call " << i;
  }
  EXPECT_EQ(vantrel_test::allocation_count() - allocations, 0);
  // Each reply came in one segment: one receive took all of it; at most one more found nothing
  // yet and waited.
  EXPECT_EQ(receives_with_octets.load() - received, calls);
  EXPECT_LE(receives.load() - tries, 2 * calls);
}

} // namespace

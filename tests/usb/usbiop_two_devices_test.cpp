// Two devices played by the test on one bus, each with a serial number of its own: their requests
// into a Scan2 servant of this process served at the same time, and threads of this process
// calling a device over USB while the other device's call is held in the servant.

#include "tests/support/held_scan2_device.h"
#include "tests/support/iiop_listen_address.h"
#include "tests/support/ior_directory_init.h"
#include "tests/support/threads_and_waits.h"
#include "tests/usb/played_usb_device.h"
#include "tests/usb/usb_test_util.h"
#include "vantrel_core/interfaces/scan2_skel.h"
#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/transports/usbiop/mac/usb_wrapper.h"
#include "vantrel_core/transports/usbiop/usbiop_client.h"
#include "vantrel_core/transports/usbiop/usbiop_info.h"
#include "vantrel_core/transports/usbiop/usbiop_listening_point.h"
#include "vantrel_core/transports/usbiop/usbiop_profile.h"
#include "vantrel_core/transports/usbiop/usbiop_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

typedef Vantrel::ULong UL;
using usb_test::Octets;
using usb_test::operator+;
using usb_test::pad_to;
using usb_test::PlayedDevice;
using usb_test::u32;
using vantrel_test::within;

namespace {

// An IIOP server of this process would listen on a loopback address of its own.
[[maybe_unused]] std::string const own_listen_address = vantrel_test::listen_on_own_loopback();

_Vantrel_String str(char const* s) {
  return _Vantrel_String(s, -1, Vantrel::copy);
}

Octets octet_seq(std::string const& s) {
  return u32(static_cast<std::uint32_t>(s.size())) + Octets(s.begin(), s.end());
}

MS_Seq<UsbIOP::ListeningPoint> first_interface() {
  MS_Seq<UsbIOP::ListeningPoint> points;
  points.append(UsbIOP::ListeningPoint(255, 1, 1));
  return points;
}

// A little-endian GIOP 1.0 two-way Request of unknown size, with one unsigned long argument when
// `argument` is given.
Octets request(std::uint32_t id, Octets const& key, std::string const& op,
               std::int64_t argument = -1) {
  Octets m = Octets{'G', 'I', 'O', 'P', 1, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  m = m + u32(0) + u32(id) + Octets{1};
  m = pad_to(m, 4) + u32(static_cast<std::uint32_t>(key.size())) + key;
  m = pad_to(m, 4) + u32(static_cast<std::uint32_t>(op.size() + 1)) + Octets(op.begin(), op.end()) +
      Octets{0};
  m = pad_to(m, 4) + u32(0);
  return argument >= 0 ? m + u32(static_cast<std::uint32_t>(argument)) : m;
}

// A normal reply of unknown size: no service context, status 0, then the two results.
Octets reply(std::uint32_t id, std::uint32_t first, std::uint32_t second) {
  return Octets{'G', 'I', 'O', 'P', 1, 0, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF} + u32(0) + u32(id) +
         u32(0) + u32(first) + u32(second);
}

// What the servant answers: GetStatus with result 0 and ScanStatus {2, 7}, QueryTMAOrientation
// with 3 and the reservation negated.
Octets get_status_reply(std::uint32_t id) {
  return reply(id, 0, 2) + u32(7);
}
Octets orientation_reply(std::uint32_t id, std::uint32_t reservation) {
  return reply(id, 3, static_cast<std::uint32_t>(-static_cast<std::int32_t>(reservation)));
}

// Removes the bus folder once the devices on it have gone.
struct BusFolder {
  std::string path = usb_test::make_bus_folder();
  ~BusFolder() {
    if (!path.empty()) {
      std::system(("rm -rf " + path).c_str());
    }
  }
};

class TwoUsbDevices : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(bus.path.empty());
    usb_test::isolate(bus.path);
    devices[0].reset(new PlayedDevice(bus.path, 0, "ABC123"));
    devices[1].reset(new PlayedDevice(bus.path, 1, "DEF456"));
    ASSERT_TRUE(devices[0]->ready() && devices[1]->ready());
    ::testing::internal::CaptureStdout();
    dir = ior.start("/tmp/vantrel-usbtwo-XXXXXX", "usbtwo");
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(dir.empty());
    server = UsbIOP_Transport::Info::the_server();
    ASSERT_NE(server, nullptr);
    QKIOKitSetPipeReadTimeoutMs(5000);
    UsbIOP_Transport::testing::set_reply_timeout_ms(8000);
    servant._register_impl();
    // Each device's bootstrap: a reference whose UsbIOP profile names its own serial number.
    for (auto& device : devices) {
      _IOP_ProfileList profiles;
      profiles.append(_UsbIOP_Profile::create(str("obj"), str("ep"), str("1234"), str("5678"),
                                              str(device->serial().c_str()), first_interface()));
      _IOP_IOR* made = _IOP_IOR::generate(str("IDL:Device:1.0"), profiles);
      ASSERT_NE(made, nullptr);
      _Vantrel_String text;
      ASSERT_TRUE(_IOP_IOR::stringify(text, made, _Vantrel_TypeRef()));
      made->unreference();
      device->answer_bootstrap(text.c_str());
      unsigned char answer[4096];
      std::string const path = "USB://1234/5678/" + device->serial();
      ASSERT_EQ(MSD_usb_get_ior(path.c_str(), answer, sizeof answer), 1) << path;
    }
  }
  void TearDown() override {
    servant._unregister_impl();
    if (!dir.empty()) {
      std::system(("rm -rf " + dir).c_str());
    }
  }

  // The device's first interface opened as a listening point of a client of this process.
  UsbIOP_Transport::Client* open_client(PlayedDevice& device) {
    auto* lp = new UsbIOP_Transport::ListeningPoint(str(""), str(""), str(""),
                                                    UsbIOP::ListeningPoint(255, 1, 1));
    lp->_add_ref();
    int const made = device.openings();
    lp->socket(MSD_usb_open(str("1234"), str("5678"), str(device.serial().c_str()), 255, 1, 1));
    EXPECT_GE(lp->socket(), 0);
    EXPECT_TRUE(within(3000, [&] { return device.openings() > made; }));
    auto* client = new UsbIOP_Transport::Client(lp);
    lp->_release();
    return client;
  }

  Octets key() {
    std::string const endpoint = SOA::endpoint_id().c_str();
    std::string const object = servant._object_key().c_str();
    Octets k =
        pad_to(Octets{1, 'U', 'S', 'B', 'I', 'O', 'P', '1', '.', '0'}, 4) + octet_seq(endpoint);
    return pad_to(k, 4) + octet_seq(object);
  }

  BusFolder bus;
  std::unique_ptr<PlayedDevice> devices[2];
  std::string dir;
  vantrel_test::IorDirectoryInit ior;
  vantrel_test::HeldScan2Device servant;
  UsbIOP_Transport::Server* server = nullptr;
};

// Reads `count` messages of the client's connection, each a device request served meanwhile.
std::thread reader(UsbIOP_Transport::Client* client, int count, std::atomic<int>& failed) {
  return std::thread([client, count, &failed] {
    for (int i = 0; i < count; ++i) {
      if (!client->listen_once()) {
        ++failed;
      }
    }
  });
}

// Both devices call the servant through connections of their own: one device's call held in
// the servant leaves the other's answered, and then both calling at full speed get every reply
// whole and in turn, on one worker per connection.
TEST_F(TwoUsbDevices, BothDevicesCallTheServantAtOnceAndEachReplyComesWhole) {
  int const before = vantrel_test::settled_thread_count();
  UsbIOP_Transport::Client* clients[2] = {open_client(*devices[0]), open_client(*devices[1])};
  Octets const k = key();
  std::atomic<int> failed{0};

  servant.hold();
  ASSERT_TRUE(devices[0]->send(request(1, k, "GetStatus")));
  std::thread held = reader(clients[0], 1, failed);
  ASSERT_TRUE(within(5000, [&] { return servant.held.load() == 1; }));
  constexpr int meanwhile = 20;
  std::thread other = reader(clients[1], meanwhile, failed);
  for (int i = 0; i < meanwhile; ++i) {
    ASSERT_TRUE(devices[1]->send(request(100 + i, k, "QueryTMAOrientation", 40 + i)));
    EXPECT_EQ(devices[1]->next_message(), orientation_reply(100 + i, 40 + i)) << i;
  }
  other.join();
  EXPECT_EQ(servant.held.load(), 1);
  EXPECT_EQ(servant.running.load(), 1);
  EXPECT_TRUE(devices[0]->next_message(0).empty());
  servant.let_go();
  held.join();
  EXPECT_EQ(devices[0]->next_message(), get_status_reply(1));

  // Both at once: requests sent back to back from both devices, read by a thread each.
  constexpr int each = 40;
  std::vector<std::thread> threads;
  for (int d = 0; d < 2; ++d) {
    threads.push_back(reader(clients[d], each, failed));
    threads.emplace_back([&, d] {
      for (int i = 0; i < each; ++i) {
        std::uint32_t const id = static_cast<std::uint32_t>(1000 * (d + 1) + i);
        Octets const m = i % 2 == 0 ? request(id, k, "GetStatus")
                                    : request(id, k, "QueryTMAOrientation", id * 3);
        if (!devices[d]->send(m)) {
          ++failed;
        }
      }
    });
  }
  for (int d = 0; d < 2; ++d) {
    for (int i = 0; i < each; ++i) {
      std::uint32_t const id = static_cast<std::uint32_t>(1000 * (d + 1) + i);
      Octets const expected = i % 2 == 0 ? get_status_reply(id) : orientation_reply(id, id * 3);
      EXPECT_EQ(devices[d]->next_message(), expected) << d << " " << i;
    }
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(servant.calls.load(), 1 + meanwhile + 2 * each);
  EXPECT_EQ(server->workers(), 2u);
  for (UsbIOP_Transport::Client* client : clients) {
    delete client;
  }
  EXPECT_TRUE(within(
      5000, [&] { return server->workers() == 0 && vantrel_test::thread_count() == before; }));
}

// Threads of this process call the first device through one reference while the second
// device's call is held in the servant: every call is answered with its own reply, and the
// first device's requests met on the way are served on the calls' connection meanwhile.
TEST_F(TwoUsbDevices, ThreadsCallOverUsbWhileTheOtherDevicesCallIsHeld) {
  Octets const k = key();
  // The first device answers QueryTMAOrientation with 5 and the reservation plus 7; before every
  // fourth answer it calls the servant itself.
  std::atomic<int> asked{0};
  devices[0]->answer_with([&](usb_test::ReadRequest const& r) {
    PlayedDevice::Answer answer;
    if (r.operation != "QueryTMAOrientation") {
      return answer;
    }
    int const n = asked++;
    if (n % 4 == 3) {
      std::uint32_t const id = static_cast<std::uint32_t>(0x7000 + n / 4);
      answer.before.push_back(request(id, k, "QueryTMAOrientation", 500 + n / 4));
    }
    answer.reply = reply(r.id, 5, r.first_argument + 7);
    return answer;
  });

  UsbIOP_Transport::Client* held_client = open_client(*devices[1]);
  std::atomic<int> failed{0};
  servant.hold();
  ASSERT_TRUE(devices[1]->send(request(9, k, "GetStatus")));
  std::thread held = reader(held_client, 1, failed);
  ASSERT_TRUE(within(5000, [&] { return servant.held.load() == 1; }));

  _IOP_ProfileList profiles;
  profiles.append(_IOP_Profile(new _UsbIOP_Profile(str("1234"), str("5678"), str("ABC123"),
                                                   first_interface(), _IOP_OctetSeq(str("DEV")))));
  _IOP_IOR* made = _IOP_IOR::generate(Scan2::_repository_id(), profiles);
  ASSERT_NE(made, nullptr);
  int right = 0;
  {
    _Vantrel_Object object(made);
    made->unreference();
    Scan2 remote(object, Vantrel::Explicit{});
    ASSERT_FALSE(remote._is_nil());
    {
      // Bound once here, so that the threads share one connection.
      _ZEL_Environment env;
      Vantrel::Long orientation = 0;
      ASSERT_EQ(remote.QueryTMAOrientation(1, orientation, env), 5u);
      EXPECT_EQ(orientation, 8);
    }
    constexpr int threads = 6;
    constexpr int each = 20;
    right = vantrel_test::calls_answered_right(remote, threads, each, 5, [](UL reservation) {
      return static_cast<Vantrel::Long>(reservation + 7);
    });
    EXPECT_EQ(right, threads * each);
    EXPECT_EQ(devices[0]->answered(), threads * each + 1);
  }
  // The device's own calls, each answered whole while the other device's call was held.
  int const own = asked.load() / 4;
  EXPECT_GT(own, 0);
  for (int i = 0; i < own; ++i) {
    EXPECT_EQ(devices[0]->next_message(), orientation_reply(static_cast<std::uint32_t>(0x7000 + i),
                                                            static_cast<std::uint32_t>(500 + i)))
        << i;
  }
  EXPECT_EQ(servant.held.load(), 1);
  EXPECT_EQ(servant.running.load(), 1);
  EXPECT_TRUE(devices[1]->next_message(0).empty());
  servant.let_go();
  held.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(devices[1]->next_message(), get_status_reply(9));
  EXPECT_EQ(servant.calls.load(), own + 1);
  delete held_client;
}

} // namespace

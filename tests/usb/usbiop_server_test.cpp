// The USB server against a device played by the test on the simulated bus: the device's requests
// to a Scan2 servant of this process, the server's dispatcher and loop, and the threads they use.

#include "tests/support/held_scan2_device.h"
#include "tests/support/iiop_listen_address.h"
#include "tests/support/ior_directory_init.h"
#include "tests/support/threads_and_waits.h"
#include "tests/usb/usb_test_util.h"
#include "vantrel_core/interfaces/scan2_skel.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/transports/usbiop/mac/usb_wrapper.h"
#include "vantrel_core/transports/usbiop/usbiop_client.h"
#include "vantrel_core/transports/usbiop/usbiop_info.h"
#include "vantrel_core/transports/usbiop/usbiop_listening_point.h"
#include "vantrel_core/transports/usbiop/usbiop_profile.h"
#include "vantrel_core/transports/usbiop/usbiop_server.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef Vantrel::ULong UL;
typedef std::vector<std::uint8_t> Octets;

namespace {

// An IIOP server of this process would listen on a loopback address of its own.
[[maybe_unused]] std::string const own_listen_address = vantrel_test::listen_on_own_loopback();

Octets operator+(Octets a, Octets const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Octets u32(std::uint32_t v, bool little = true) {
  Octets b(4);
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<std::uint8_t>(v >> (little ? 8 * i : 8 * (3 - i)));
  }
  return b;
}

Octets pad_to(Octets a, std::size_t alignment) {
  while (a.size() % alignment != 0) {
    a.push_back(0);
  }
  return a;
}

Octets octet_seq(std::string const& s) {
  return u32(static_cast<std::uint32_t>(s.size())) + Octets(s.begin(), s.end());
}

_Vantrel_String str(char const* s) {
  return _Vantrel_String(s, -1, Vantrel::copy);
}

using vantrel_test::settled_thread_count;
using vantrel_test::thread_count;
using vantrel_test::within;

typedef vantrel_test::HeldScan2Device Scan2Device;

// One device on the bus folder of the test, played here: it answers the bootstrap with the
// reference text it is given, keeps every message the host writes, and sends what the test asks.
// Frames both ways: op, pipe, two zero octets, status, length (little-endian), then the octets.
class FakeDevice {
public:
  FakeDevice() : pd_folder(usb_test::make_bus_folder()) {
    usb_test::isolate(pd_folder);
    pd_listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string const path = pd_folder + "/dev0.sock";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(pd_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(pd_listener, 4) != 0) {
      return;
    }
    std::string text = "device 1234 5678 ABC123\nsocket dev0.sock\n";
    for (char const* interface : {"255 1 1", "255 2 2"}) {
      text += std::string("interface ") + interface +
              "\nendpoint 1 3 8 10\nendpoint 1 2 512 0\nendpoint 0 2 512 0\n";
    }
    std::FILE* out = std::fopen((pd_folder + "/dev0.dev.tmp").c_str(), "w");
    std::fputs(text.c_str(), out);
    std::fclose(out);
    std::rename((pd_folder + "/dev0.dev.tmp").c_str(), (pd_folder + "/dev0.dev").c_str());
    pd_thread = std::thread([this] { serve(); });
  }
  ~FakeDevice() {
    remove();
    std::system(("rm -rf " + pd_folder).c_str());
  }

  void answer_bootstrap(std::string const& text) {
    std::lock_guard<std::mutex> lock(pd_mutex);
    pd_bootstrap = text;
  }

  // One message as an IN transfer and a zero-length transfer.
  bool send(Octets const& message) {
    std::lock_guard<std::mutex> lock(pd_mutex);
    return send_transfer(message) && send_transfer({});
  }

  // The next message the host wrote (its transfers up to a zero-length one); empty if none came.
  Octets next_message(int ms = 5000) {
    std::unique_lock<std::mutex> lock(pd_mutex);
    pd_condition.wait_for(lock, std::chrono::milliseconds(ms),
                          [this] { return !pd_messages.empty(); });
    if (pd_messages.empty()) {
      return {};
    }
    Octets m = pd_messages.front();
    pd_messages.pop_front();
    return m;
  }
  // Connections the host has made so far.
  int accepted() const { return pd_accepted.load(); }
  std::size_t messages() {
    std::lock_guard<std::mutex> lock(pd_mutex);
    return pd_messages.size();
  }

  // Removal from the bus: the connection closes and the device is no longer announced.
  void remove() {
    if (!pd_thread.joinable()) {
      return;
    }
    pd_stop = true;
    pd_thread.join();
    std::lock_guard<std::mutex> lock(pd_mutex);
    if (pd_conn >= 0) {
      close(pd_conn);
      pd_conn = -1;
    }
    close(pd_listener);
    unlink((pd_folder + "/dev0.dev").c_str());
    unlink((pd_folder + "/dev0.sock").c_str());
  }

private:
  bool send_frame(std::uint8_t op, std::uint8_t pipe, Octets const& data) {
    Octets frame =
        Octets{op, pipe, 0, 0} + u32(0) + u32(static_cast<std::uint32_t>(data.size())) + data;
    std::size_t sent = 0;
    while (pd_conn >= 0 && sent < frame.size()) {
      ssize_t const n = ::send(pd_conn, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        return false;
      }
      sent += static_cast<std::size_t>(n);
    }
    return sent == frame.size();
  }
  bool send_transfer(Octets const& data) { return send_frame(3, 2, data); }

  void serve() {
    Octets buffer;
    Octets pending;
    while (!pd_stop) {
      pollfd waits[2] = {{pd_listener, POLLIN, 0}, {-1, POLLIN, 0}};
      {
        std::lock_guard<std::mutex> lock(pd_mutex);
        waits[1].fd = pd_conn;
      }
      if (poll(waits, 2, 20) <= 0) {
        continue;
      }
      if ((waits[0].revents & POLLIN) != 0) {
        // A host that opens the interface anew takes it over.
        int const conn = accept(pd_listener, nullptr, nullptr);
        std::lock_guard<std::mutex> lock(pd_mutex);
        if (pd_conn >= 0) {
          close(pd_conn);
        }
        pd_conn = conn;
        ++pd_accepted;
        buffer.clear();
        pending.clear();
        continue;
      }
      if (waits[1].revents == 0) {
        continue;
      }
      std::uint8_t chunk[65536];
      ssize_t const n = recv(waits[1].fd, chunk, sizeof chunk, 0);
      std::lock_guard<std::mutex> lock(pd_mutex);
      if (n <= 0) {
        if (pd_conn == waits[1].fd) {
          close(pd_conn);
          pd_conn = -1;
        }
        continue;
      }
      buffer.insert(buffer.end(), chunk, chunk + n);
      while (buffer.size() >= 12) {
        std::uint32_t length = 0;
        std::memcpy(&length, &buffer[8], 4);
        if (buffer.size() < 12 + length) {
          break;
        }
        std::uint8_t const op = buffer[0];
        std::uint8_t const pipe = buffer[1];
        Octets const payload(buffer.begin() + 12, buffer.begin() + 12 + length);
        buffer.erase(buffer.begin(), buffer.begin() + 12 + length);
        if (op == 7) {
          send_frame(7, 0, {});
        } else if (op == 3 && pipe == 3 && length > 0) {
          pending = pending + payload;
          // The bootstrap's request (type 7) comes without a zero-length transfer after it.
          if (pending.size() >= 12 && pending[7] == 7) {
            Octets const text(pd_bootstrap.begin(), pd_bootstrap.end());
            send_transfer(u32(static_cast<std::uint32_t>(text.size()), false));
            send_transfer(text);
            send_transfer({});
            pending.clear();
          }
        } else if (op == 3 && pipe == 3) {
          pd_messages.push_back(pending);
          pd_condition.notify_all();
          pending.clear();
        }
      }
    }
  }

  std::string pd_folder;
  int pd_listener = -1;
  int pd_conn = -1;
  std::atomic<bool> pd_stop{false};
  std::atomic<int> pd_accepted{0};
  std::thread pd_thread;
  std::mutex pd_mutex;
  std::condition_variable pd_condition;
  std::deque<Octets> pd_messages;
  std::string pd_bootstrap;
};

class UsbServer : public ::testing::Test {
protected:
  void SetUp() override {
    ::testing::internal::CaptureStdout();
    dir = ior.start("/tmp/vantrel-usbserve-XXXXXX", "usbsrv");
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(dir.empty());
    server = UsbIOP_Transport::Info::the_server();
    ASSERT_NE(server, nullptr);
    QKIOKitSetPipeReadTimeoutMs(3000);
    servant._register_impl();
    // The bootstrap: a reference whose UsbIOP profile names the device's first interface.
    MS_Seq<UsbIOP::ListeningPoint> points;
    points.append(UsbIOP::ListeningPoint(255, 1, 1));
    _IOP_ProfileList profiles;
    profiles.append(_UsbIOP_Profile::create(str("obj"), str("ep"), str("1234"), str("5678"),
                                            str("ABC123"), points));
    _IOP_IOR* ior = _IOP_IOR::generate(str("IDL:Device:1.0"), profiles);
    ASSERT_NE(ior, nullptr);
    _Vantrel_String text;
    ASSERT_TRUE(_IOP_IOR::stringify(text, ior, _Vantrel_TypeRef()));
    ior->unreference();
    device.answer_bootstrap(text.c_str());
    unsigned char answer[4096];
    ASSERT_EQ(MSD_usb_get_ior("USB://1234/5678/ABC123", answer, sizeof answer), 1);
  }
  void TearDown() override {
    servant._unregister_impl();
    std::system(("rm -rf " + dir).c_str());
  }

  // A listening point on the device's first interface, opened.
  UsbIOP_Transport::ListeningPoint* open_point() {
    auto* lp = new UsbIOP_Transport::ListeningPoint(str(""), str(""), str(""),
                                                    UsbIOP::ListeningPoint(255, 1, 1));
    lp->_add_ref();
    int const made = device.accepted();
    lp->socket(MSD_usb_open(str("1234"), str("5678"), str("ABC123"), 255, 1, 1));
    // The device has taken the opening's connection in.
    EXPECT_TRUE(within(3000, [&] { return device.accepted() > made; }));
    return lp;
  }

  Octets key() {
    std::string const endpoint = SOA::endpoint_id().c_str();
    std::string const object = servant._object_key().c_str();
    Octets k =
        pad_to(Octets{1, 'U', 'S', 'B', 'I', 'O', 'P', '1', '.', '0'}, 4) + octet_seq(endpoint);
    return pad_to(k, 4) + octet_seq(object);
  }

  // A little-endian GIOP 1.0 Request of unknown size.
  static Octets request(std::uint32_t id, Octets const& key, std::string const& op,
                        bool response = true) {
    Octets m = Octets{'G', 'I', 'O', 'P', 1, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    m = m + u32(0) + u32(id) + Octets{static_cast<std::uint8_t>(response ? 1 : 0)};
    m = pad_to(m, 4) + u32(static_cast<std::uint32_t>(key.size())) + key;
    m = pad_to(m, 4) + u32(static_cast<std::uint32_t>(op.size() + 1)) +
        Octets(op.begin(), op.end()) + Octets{0};
    return pad_to(m, 4) + u32(0);
  }

  // The whole normal reply to GetStatus: result 0, ScanStatus {2, 7}.
  static Octets get_status_reply(std::uint32_t id) {
    return Octets{'G', 'I', 'O', 'P', 1, 0, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF} + u32(0) + u32(id) +
           u32(0) + u32(0) + u32(2) + u32(7);
  }

  std::string dir;
  vantrel_test::IorDirectoryInit ior;
  Scan2Device servant;
  FakeDevice device;
  UsbIOP_Transport::Server* server = nullptr;
};

// A client waiting for its own reply meets the device's requests: each is answered whole before
// the next is read, all on one worker, which ends when the connection does.
TEST_F(UsbServer, ManyDeviceRequestsInARowShareOneWorker) {
  int const before = settled_thread_count();
  UsbIOP_Transport::ListeningPoint* lp = open_point();
  ASSERT_GE(lp->socket(), 0);
  auto* client = new UsbIOP_Transport::Client(lp);
  Octets const k = key();
  int peak = 0;
  for (std::uint32_t id = 1; id <= 40; ++id) {
    ASSERT_TRUE(device.send(request(id, k, "GetStatus")));
    ASSERT_TRUE(client->listen_once());
    // Each reply comes whole and in turn; the device's own reader may take a moment to see it.
    EXPECT_EQ(device.next_message(), get_status_reply(id)) << id;
    EXPECT_EQ(server->workers(), 1u);
    peak = std::max(peak, thread_count());
  }
  EXPECT_EQ(servant.calls.load(), 40);
  EXPECT_EQ(servant.most_at_once.load(), 1);
  // The device thread of the test and the connection's worker.
  EXPECT_LE(peak, before + 2);
  // A oneway request writes nothing.
  ASSERT_TRUE(device.send(request(41, k, "GetStatus", false)));
  ASSERT_TRUE(client->listen_once());
  EXPECT_EQ(device.messages(), 0u);
  delete client;
  lp->_release();
  EXPECT_TRUE(within(3000, [&] { return server->workers() == 0 && thread_count() == before; }));
}

// The servant is still busy when the device goes: the call ends, its reply is lost, and the
// worker ends with it, joined before the dispatcher returns.
TEST_F(UsbServer, AServantBlockingPastTheDevicesRemovalLeavesNothingRunning) {
  int const before = settled_thread_count();
  UsbIOP_Transport::ListeningPoint* lp = open_point();
  auto* client = new UsbIOP_Transport::Client(lp);
  servant.hold();
  ASSERT_TRUE(device.send(request(7, key(), "GetStatus")));
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    client->listen_once();
    returned = true;
  });
  ASSERT_TRUE(within(3000, [&] { return servant.held.load() == 1; }));
  device.remove();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The dispatcher returns only once the call has ended.
  EXPECT_FALSE(returned.load());
  servant.let_go();
  reader.join();
  EXPECT_EQ(servant.calls.load(), 1);
  // The worker ends once its reply cannot be written; the device's own thread is gone too.
  EXPECT_TRUE(within(5000, [&] { return server->workers() == 0; }));
  EXPECT_TRUE(within(5000, [&] { return thread_count() == before - 1; }));
  delete client;
  lp->_release();
}

// Shutting down while a call runs: the call ends with its reply written, then the worker and the
// loop end and are joined.
TEST_F(UsbServer, AShutdownWhileACallRunsWaitsForItsReplyThenEndsEverything) {
  int const before = settled_thread_count();
  EXPECT_EQ(server->state(), 2);
  std::thread loop([this] { server->run(); });
  ASSERT_TRUE(within(3000, [&] { return server->state() == 0; }));
  UsbIOP_Transport::ListeningPoint* lp = open_point();
  auto* client = new UsbIOP_Transport::Client(lp);
  servant.hold();
  ASSERT_TRUE(device.send(request(9, key(), "GetStatus")));
  std::thread reader([&] { client->listen_once(); });
  ASSERT_TRUE(within(3000, [&] { return servant.held.load() == 1; }));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    server->shutdown();
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(stopped.load());
  servant.let_go();
  stopper.join();
  reader.join();
  loop.join();
  EXPECT_EQ(device.next_message(), get_status_reply(9));
  EXPECT_EQ(server->state(), 2);
  EXPECT_EQ(server->workers(), 0u);
  EXPECT_EQ(thread_count(), before);
  delete client;
  lp->_release();
}

struct DispatchCase {
  char const* name;
  int message; // 0 GetStatus, 1 unknown object, 2 LocateRequest, 3 CloseConnection, 4 stray Reply
  _Vantrel_Boolean result;
  std::size_t replies;
};

// The server's own dispatcher on a connection it owns.
TEST_F(UsbServer, TheDispatcherByMessageType) {
  DispatchCase const cases[] = {
      {"request", 0, 1, 1},          {"unknown object", 1, 0, 1},       {"locate", 2, 1, 0},
      {"close connection", 3, 0, 0}, {"reply without client", 4, 0, 0},
  };
  int const before = settled_thread_count();
  UsbIOP_Transport::ListeningPoint* lp = open_point();
  lp->ownership(1);
  Octets bad_key = key();
  bad_key.back() ^= 0x55;
  for (DispatchCase const& c : cases) {
    Octets m;
    switch (c.message) {
    case 0:
      m = request(3, key(), "GetStatus");
      break;
    case 1:
      m = request(4, bad_key, "GetStatus");
      break;
    case 2:
      m = Octets{'G', 'I', 'O', 'P', 1, 0, 1, 3} + u32(12) + u32(5) + u32(4) + u32(0);
      break;
    case 3:
      m = Octets{'G', 'I', 'O', 'P', 1, 0, 1, 5} + u32(0);
      break;
    default:
      m = get_status_reply(6);
      break;
    }
    ASSERT_TRUE(device.send(m)) << c.name;
    EXPECT_EQ(server->dispatcher(lp), c.result) << c.name;
    Octets reply;
    for (std::size_t i = 0; i < c.replies; ++i) {
      reply = device.next_message();
    }
    if (c.message == 0) {
      EXPECT_EQ(reply, get_status_reply(3));
    } else if (c.message == 1) {
      // An exception reply of its true size: status 2, InvalidObjRef.
      ASSERT_GE(reply.size(), 24u);
      EXPECT_EQ(Octets(reply.begin() + 8, reply.begin() + 12),
                u32(static_cast<std::uint32_t>(reply.size() - 12)));
      EXPECT_EQ(Octets(reply.begin() + 16, reply.begin() + 24), u32(4) + u32(2));
      std::string const text(reply.begin(), reply.end());
      EXPECT_NE(text.find("IDL:CORBA/InvalidObjRef:1.0"), std::string::npos);
    }
    EXPECT_TRUE(within(200, [&] { return device.messages() == 0; })) << c.name;
  }
  // Closed as the loop closes a connection it owns: its worker ends.
  MSD_usb_close(lp->socket());
  lp->socket(-1);
  lp->_release();
  EXPECT_TRUE(within(3000, [&] { return server->workers() == 0 && thread_count() == before; }));
}

// The broker's end joins the worker a connection still has.
TEST_F(UsbServer, TheDescriptionsTeardownJoinsTheWorkers) {
  int const before = settled_thread_count();
  UsbIOP_Transport::ListeningPoint* lp = open_point();
  auto* client = new UsbIOP_Transport::Client(lp);
  ASSERT_TRUE(device.send(request(2, key(), "GetStatus")));
  ASSERT_TRUE(client->listen_once());
  EXPECT_EQ(device.next_message(), get_status_reply(2));
  EXPECT_EQ(server->workers(), 1u);
  delete client;
  lp->_release();
  servant._unregister_impl();
  UsbIOP_Transport::Info::startup(Vantrel::stage_shutdown);
  EXPECT_EQ(UsbIOP_Transport::Info::the_server(), nullptr);
  EXPECT_EQ(thread_count(), before);
  servant._register_impl();
}

} // namespace

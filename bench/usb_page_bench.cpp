// A page over the simulated USB bus: the host's loop of service 3003 with 64 KiB requests
// through the loaded bundle, reading a 2550 x 3300 x 3 page of 64 KiB frames. The device is the
// simulated scanner, reached through a device written here that sits on a bus folder of its own
// and relays the scanner's transfers, except the page's: it records the first page's transfers
// (bus frames and all) and then pushes each later page from memory as soon as the scanner
// starts it, dropping the scanner's own. Beside it the same recorded octets pushed from memory
// over a plain Unix stream socket and read with recv into a 64 KiB buffer. Each side is timed
// from its first push; the pages of the two sides alternate, and each figure is the fastest page
// of its side (thirty each, --pages=N). Ends with
//   usb page: A MB/s through the plug-in, B MB/s raw, ratio R
//
//   usb_page_bench [--pages=N] [--cpus=READER,PUSHER] [--min-ratio=R]
//                                    exits 1 when the ratio is below R

#include "bench/plugin_bench_support.h"
#include "host/plugin_host.h"
#include "plugin/host_blocks.h"
#include "plugin/plugin_entry.h"
#include "tests/support/devsim_process.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t request = 64 * 1024;
constexpr uint64_t page_octets = vantrel_bench::letter_octets;
constexpr std::size_t bus_header = 12;
constexpr uint32_t max_transfer = 64u * 1024u * 1024u;
// Longest wait of the relay and of the raw reader for their next octets.
constexpr int wait_ms = 10000;
char const kUri[] = "usb://QK/Sim%20Scanner?serial=ABC123";

// ---- sockets ----

bool send_all(int fd, char const* data, std::size_t count) {
  std::size_t sent = 0;
  while (sent < count) {
    ssize_t const n = send(fd, data + sent, count - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool receive_all(int fd, char* into, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) != 1) {
      return false;
    }
    ssize_t const n = recv(fd, into + got, count - got, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

int connect_unix(std::string const& path) {
  int const fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  if (fd >= 0) {
    close(fd);
  }
  return -1;
}

// The two CPUs of the run: the reader of each side on the first, the pusher of each on the
// second, so that both sides meet the same placement (-1: left to the scheduler).
int reader_cpu = -1;
int pusher_cpu = -1;

void pin_to(int cpu) {
  if (cpu < 0) {
    return;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

uint32_t get32(char const* at) {
  auto const* u = reinterpret_cast<unsigned char const*>(at);
  return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

// ---- the pusher ----

// One thread that sends a page from memory for either side, so that both pages leave from the
// same thread and the same place in the machine. A push is started, then waited for.
class Pusher {
public:
  Pusher() : pu_thread([this] { run(); }) {}

  ~Pusher() {
    {
      std::lock_guard<std::mutex> lock(pu_mutex);
      pu_stop = true;
    }
    pu_changed.notify_all();
    pu_thread.join();
  }

  void start(int fd, std::string const& octets) {
    std::lock_guard<std::mutex> lock(pu_mutex);
    pu_fd = fd;
    pu_octets = &octets;
    pu_busy = true;
    pu_changed.notify_all();
  }

  // Whether the push ended with every octet sent; *started is when its first send began.
  bool wait(std::chrono::steady_clock::time_point* started) {
    std::unique_lock<std::mutex> lock(pu_mutex);
    if (!pu_changed.wait_for(lock, std::chrono::milliseconds(wait_ms),
                             [this] { return !pu_busy; })) {
      return false;
    }
    *started = pu_started;
    return pu_sent;
  }

private:
  void run() {
    pin_to(pusher_cpu);
    std::unique_lock<std::mutex> lock(pu_mutex);
    for (;;) {
      // Idle between pages; the wait is bounded like every other and simply taken again.
      if (!pu_changed.wait_for(lock, std::chrono::milliseconds(wait_ms),
                               [this] { return pu_stop || pu_busy; })) {
        continue;
      }
      if (pu_stop) {
        return;
      }
      int const fd = pu_fd;
      std::string const* octets = pu_octets;
      lock.unlock();
      auto const started = std::chrono::steady_clock::now();
      bool const sent = send_all(fd, octets->data(), octets->size());
      lock.lock();
      pu_started = started;
      pu_sent = sent;
      pu_busy = false;
      pu_changed.notify_all();
    }
  }

  std::mutex pu_mutex;
  std::condition_variable pu_changed;
  int pu_fd = -1;
  std::string const* pu_octets = nullptr;
  bool pu_busy = false;
  bool pu_stop = false;
  bool pu_sent = false;
  std::chrono::steady_clock::time_point pu_started;
  std::thread pu_thread;
};

Pusher* pusher = nullptr;

// ---- the relaying device ----

class PageRelay {
public:
  // Serves a bus folder of its own in front of the scanner's bus folder.
  bool start(std::string const& scanner_folder) {
    pd_scanner_socket = scanner_folder + "/dev0.sock";
    char pattern[] = "/tmp/vantrel-usb-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      return false;
    }
    pd_folder = pattern;
    std::ifstream in(scanner_folder + "/dev0.dev");
    std::ostringstream descriptor;
    for (std::string line; std::getline(in, line);) {
      descriptor << (line.rfind("socket ", 0) == 0 ? "socket relay.sock" : line) << "\n";
    }
    pd_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/relay.sock", pd_folder.c_str());
    if (pd_listener < 0 ||
        bind(pd_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(pd_listener, 4) != 0) {
      return false;
    }
    std::ofstream(pd_folder + "/dev0.dev") << descriptor.str();
    pd_acceptor = std::thread([this] { accept_loop(); });
    return true;
  }

  ~PageRelay() {
    pd_stop = true;
    if (pd_acceptor.joinable()) {
      pd_acceptor.join();
    }
    for (std::thread& t : pd_pumps) {
      t.join();
    }
    if (pd_listener >= 0) {
      close(pd_listener);
    }
    if (!pd_folder.empty()) {
      std::remove((pd_folder + "/dev0.dev").c_str());
      std::remove((pd_folder + "/relay.sock").c_str());
      rmdir(pd_folder.c_str());
    }
  }

  std::string const& folder() const { return pd_folder; }

  // Waits until the scanner's own transfers of the pages pushed so far have all been dropped,
  // so that the scanner is not still writing one page while the next is read.
  bool wait_drained() {
    std::unique_lock<std::mutex> lock(pd_mutex);
    return pd_drained.wait_for(lock, std::chrono::milliseconds(wait_ms),
                               [this] { return pd_to_drop == 0; });
  }

  // When the last page pushed from memory began.
  std::chrono::steady_clock::time_point push_started() {
    std::lock_guard<std::mutex> lock(pd_mutex);
    return pd_push_started;
  }

  // The first page's octets as the bus carried them, once it has passed.
  std::string recorded() {
    std::lock_guard<std::mutex> lock(pd_mutex);
    return pd_recorded_whole ? pd_recorded : std::string();
  }

private:
  void accept_loop() {
    while (!pd_stop) {
      pollfd p{pd_listener, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) {
        continue;
      }
      int const host = accept(pd_listener, nullptr, nullptr);
      if (host < 0) {
        continue;
      }
      int const scanner = connect_unix(pd_scanner_socket);
      if (scanner < 0) {
        close(host);
        continue;
      }
      pd_pumps.emplace_back([this, host, scanner] { pump_up(host, scanner); });
      pd_pumps.emplace_back([this, host, scanner] {
        pump_down(scanner, host);
        shutdown(host, SHUT_RDWR);
        shutdown(scanner, SHUT_RDWR);
      });
    }
  }

  // What the host sends goes to the scanner as it is.
  void pump_up(int host, int scanner) {
    std::vector<char> buffer(65536);
    for (;;) {
      pollfd p{host, POLLIN, 0};
      if (pd_stop || poll(&p, 1, 100) < 0) {
        break;
      }
      if (p.revents == 0) {
        continue;
      }
      ssize_t const n = recv(host, buffer.data(), buffer.size(), 0);
      if (n <= 0 || !send_all(scanner, buffer.data(), static_cast<std::size_t>(n))) {
        break;
      }
    }
    shutdown(scanner, SHUT_RDWR);
    shutdown(host, SHUT_RDWR);
  }

  // What the scanner sends, frame by frame: a page's transfers begin with the frame mark "PK"
  // (a message of the protocol with "GIOP", the bootstrap's answer with its length), each
  // followed by a zero-length transfer. The scanner answers requests between the writes of a
  // page, so a page is told by its count of transfers: the first page's, recorded whole.
  void pump_down(int scanner, int host) {
    std::string frame;
    bool recording = false;
    bool after_page_transfer = false;
    for (;;) {
      frame.resize(bus_header);
      if (pd_stop || !wait_readable(scanner) || !receive_all(scanner, &frame[0], bus_header)) {
        break;
      }
      uint32_t const length = get32(&frame[8]);
      if (length > max_transfer) {
        break;
      }
      frame.resize(bus_header + length);
      if (length > 0 && !receive_all(scanner, &frame[bus_header], length)) {
        break;
      }
      bool const page_transfer =
          frame[0] == 3 && length >= 2 && frame[bus_header] == 'P' && frame[bus_header + 1] == 'K';
      bool const empty = frame[0] == 3 && length == 0 && get32(&frame[4]) == 0;
      bool const follows_page = empty && after_page_transfer;
      after_page_transfer = page_transfer;
      std::lock_guard<std::mutex> lock(pd_mutex);
      if (page_transfer && pd_to_drop == 0 && !recording) {
        if (pd_recorded_whole) {
          // A new page: pushed whole from memory; the scanner's own transfers of it are dropped.
          pusher->start(host, pd_recorded);
          if (!pusher->wait(&pd_push_started)) {
            break;
          }
          pd_to_drop = pd_page_transfers;
        } else {
          recording = true;
        }
      }
      if ((page_transfer || follows_page) && pd_to_drop > 0) {
        pd_to_drop -= page_transfer ? 1 : 0;
        if (pd_to_drop == 0) {
          pd_drained.notify_all();
        }
        continue;
      }
      if (recording) {
        if (page_transfer || follows_page) {
          pd_recorded += frame;
          pd_page_transfers += page_transfer ? 1 : 0;
        } else {
          recording = false;
          pd_recorded_whole = true;
        }
      }
      if (!send_all(host, frame.data(), frame.size())) {
        break;
      }
    }
  }

  bool wait_readable(int fd) {
    for (int waited = 0; waited < 600000 && !pd_stop; waited += 100) {
      pollfd p{fd, POLLIN, 0};
      int const n = poll(&p, 1, 100);
      if (n != 0) {
        return n > 0;
      }
    }
    return false;
  }

  std::string pd_scanner_socket;
  std::string pd_folder;
  int pd_listener = -1;
  std::atomic<bool> pd_stop{false};
  std::thread pd_acceptor;
  std::vector<std::thread> pd_pumps;
  std::mutex pd_mutex;
  std::string pd_recorded;
  std::size_t pd_page_transfers = 0;
  std::size_t pd_to_drop = 0;
  std::condition_variable pd_drained;
  std::chrono::steady_clock::time_point pd_push_started;
  bool pd_recorded_whole = false;
};

PageRelay* relay = nullptr;

// ---- the plug-in side ----

using vantrel_bench::dictionary;
using vantrel_bench::send_service;

// One page through the plug-in; its seconds, or a negative number when it did not come whole.
// The scanner writes every page of its own and answers calls between its writes, so a page
// starts only once the relay has dropped the scanner's copy of the page before.
double plugin_page(void* instance) {
  if (!relay->wait_drained()) {
    return -1;
  }
  // The host keeps its request for the life of the run.
  static CFDictionaryRef const read = [] {
    int32_t size = request;
    return dictionary("ScanByteSize", CFNumberCreate(nullptr, kCFNumberSInt32Type, &size));
  }();
  if (!vantrel_bench::start_letter_page(instance)) {
    return -1;
  }
  uint64_t got = 0;
  auto const start = std::chrono::steady_clock::now();
  kKvXError const code = vantrel_bench::read_page(
      instance, read, [&](CFDataRef data) { got += static_cast<uint64_t>(CFDataGetLength(data)); });
  // Timed from when the relay began pushing, as the raw side is from its first send: the
  // scanner's own delay in starting a page is not the plug-in's.
  auto const end = std::chrono::steady_clock::now();
  double const seconds =
      std::chrono::duration<double>(end - std::max(start, relay->push_started())).count();
  send_service(instance, kKvXServiceStopScan, nullptr);
  return code == kKvXErrorEndOfPage && got == page_octets ? seconds : -1;
}

void* session() {
  static PluginHost host;
  static void* instance = nullptr;
  static bool tried = false;
  if (!tried) {
    tried = true;
    void* itf = nullptr;
    if (!host.Load(VANTREL_SCAN_PLUGIN_PATH) || (instance = host.CreateScanInstance()) == nullptr ||
        PluginHost::QueryInterface(instance, kKvXScanInterfaceBytes, &itf) != 0) {
      instance = nullptr;
      return nullptr;
    }
    CFStringRef text = CFStringCreateWithCString(nullptr, kUri, kCFStringEncodingUTF8);
    if (send_service(instance, kKvXServiceOpenScanSession, dictionary("Device URI", text)) != 0) {
      instance = nullptr;
      return nullptr;
    }
    // The first page passes through from the scanner and is recorded.
    if (plugin_page(instance) < 0) {
      instance = nullptr;
    }
  }
  return instance;
}

// The recorded octets over a plain Unix stream socket, pushed from memory as the relay pushes
// them and read into a buffer of the plug-in's request size; its seconds from the first send, or
// a negative number when they did not come whole.
double raw_page(std::string const& octets) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return -1;
  }
  // The receive is bounded by the socket's time-out, as the bus reader's is: no poll.
  timeval limit{wait_ms / 1000, 0};
  setsockopt(ends[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  static std::vector<char> buffer(request);
  pusher->start(ends[0], octets);
  std::size_t got = 0;
  while (got < octets.size()) {
    ssize_t const n = recv(ends[1], buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  auto const end = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point start;
  // A reader that stopped early leaves the pusher blocked: closing its end releases it.
  if (got != octets.size()) {
    shutdown(ends[1], SHUT_RDWR);
  }
  bool const sent = pusher->wait(&start);
  close(ends[0]);
  close(ends[1]);
  return sent && got == octets.size() ? std::chrono::duration<double>(end - start).count() : -1;
}

} // namespace

int main(int argc, char** argv) {
  vantrel_bench::PageArgs const args = vantrel_bench::page_args(argc, argv, 30);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--cpus=", 7) == 0) {
      std::sscanf(argv[i] + 7, "%d,%d", &reader_cpu, &pusher_cpu);
    }
  }
  // No log file under this home.
  setenv("HOME", "/nonexistent", 1);
  Pusher page_pusher;
  pusher = &page_pusher;
  vantrel_test::DevsimUsbProcess sim("/tmp/vantrel-usb-bench-sim-XXXXXX", "frames-large", 600);
  if (!sim.ready()) {
    std::fprintf(stderr, "usb_page_bench: the simulated scanner did not start\n");
    return 2;
  }
  PageRelay page_relay;
  if (!page_relay.start(sim.folder())) {
    std::fprintf(stderr, "usb_page_bench: the relaying device did not start\n");
    return 2;
  }
  relay = &page_relay;
  pin_to(reader_cpu);
  // The bundle's bus layer finds the bus through the environment.
  setenv("VANTREL_USB_BUS", page_relay.folder().c_str(), 1);
  // The recording is whole once the scanner has sent what follows the first page, the answer
  // to the next submission: the second page, the first pushed from memory, settles it.
  void* instance = session();
  bool const warm = instance != nullptr && plugin_page(instance) > 0;
  std::string const octets = page_relay.recorded();
  if (!warm || octets.empty()) {
    std::printf("usb page: not measured (no session, or the first page did not pass)\n");
    return 1;
  }
  // Pages of the two sides alternate, so that a change of load meets both; each figure is the
  // fastest page of its side, since the machine's other load only ever slows a page down.
  using vantrel_bench::keep_fastest;
  double best_plugin = 0, best_raw = 0;
  bool whole = true;
  for (int k = 0; whole && k < args.pages; ++k) {
    whole = keep_fastest(best_raw, raw_page(octets)) &&
            keep_fastest(best_plugin, plugin_page(instance));
  }
  if (!whole) {
    std::printf("usb page: not measured (a page was lost)\n");
    return 1;
  }
  double const a = vantrel_bench::letter_mb_s(best_plugin),
               b = vantrel_bench::letter_mb_s(best_raw);
  double const ratio = a / b;
  std::printf("usb page: %.1f MB/s through the plug-in, %.1f MB/s raw, ratio %.2f\n", a, b, ratio);
  return ratio < args.min_ratio ? 1 : 0;
}

// A page through the plug-in, against the floor of the same octets read with plain recv, in one
// run. The device is written here: it answers the bootstrap and the calls a scan session makes
// (opening, the job's submission) with canned octets, and on StartPage pushes a 2550 x 3300 x 3
// page from memory over loopback TCP as frames encoded before the run. The loaded bundle reads
// the page through the host's loop of service 3003 with 64 KiB requests, once in 4 KiB frames
// and once in 64 KiB frames; a plain client reads the same frames' octets with recv into a
// 64 KiB buffer. Pages of each kind alternate, so that a change of load meets all of them; each
// figure is the fastest page of its kind. Ends with
//   plug-in page: 4 KiB frames A MB/s, 64 KiB frames B MB/s, raw C MB/s, ratio R
// where R is the smaller of A/C and B/C.
//
//   plugin_page_bench [--pages=N] [--min-ratio=R]   exits 1 when R is below the ratio

#include "bench/plugin_bench_support.h"
#include "host/plugin_host.h"
#include "plugin/host_blocks.h"
#include "plugin/plugin_entry.h"
#include "tests/support/devsim_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef std::vector<std::uint8_t> Octets;

constexpr std::int32_t request = 64 * 1024;
constexpr std::int32_t page_width_units = vantrel_bench::letter_width_units;
constexpr std::int32_t page_height_units = vantrel_bench::letter_height_units;
constexpr std::size_t page_octets = vantrel_bench::letter_octets;
constexpr std::size_t small_frame = 4 * 1024;
constexpr std::size_t large_frame = 64 * 1024;
constexpr int wait_ms = 10000; // no wait of the benchmark lasts longer
constexpr std::size_t push_write = 1024 * 1024;

// ---- octets on the wire

// A little-endian CDR encoding, aligned from its own start.
struct Cdr {
  Octets b;
  void align(std::size_t n) {
    while (b.size() % n != 0) {
      b.push_back(0);
    }
  }
  void u8(std::uint8_t v) { b.push_back(v); }
  void u16(std::uint16_t v) {
    align(2);
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    align(4);
    for (int i = 0; i < 4; ++i) {
      b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
  }
  void str(char const* s) {
    std::size_t const n = std::strlen(s) + 1; // counts the NUL
    u32(static_cast<std::uint32_t>(n));
    b.insert(b.end(), s, s + n);
  }
  void octets(std::uint8_t const* o, std::size_t n) {
    u32(static_cast<std::uint32_t>(n));
    b.insert(b.end(), o, o + n);
  }
  void raw(Octets const& o) { b.insert(b.end(), o.begin(), o.end()); }
};

// The IIOP 1.0 profile body of host:port and key, an encapsulation.
Octets profile_body(std::string const& host, std::uint16_t port, char const* key) {
  Cdr e;
  e.u8(1); // little-endian
  e.u8(1); // IIOP 1.0
  e.u8(0);
  e.str(host.c_str());
  e.u16(port);
  e.octets(reinterpret_cast<std::uint8_t const*>(key), std::strlen(key));
  return e.b;
}

// An object reference inline: type id, one IIOP profile (tag 0).
void put_reference(Cdr& c, char const* type, std::string const& host, std::uint16_t port,
                   char const* key) {
  c.str(type);
  c.u32(1);
  c.u32(0);
  Octets const body = profile_body(host, port, key);
  c.octets(body.data(), body.size());
}

// The nil reference: empty type id, no profiles.
void put_nil(Cdr& c) {
  c.str("");
  c.u32(0);
}

std::string stringified_reference(std::string const& host, std::uint16_t port) {
  Cdr e;
  e.u8(1);
  put_reference(e, "IDL:Device:1.0", host, port, "device");
  std::string text = "IOR:";
  static char const hex[] = "0123456789abcdef";
  for (std::uint8_t o : e.b) {
    text += hex[o >> 4];
    text += hex[o & 15];
  }
  return text;
}

// The job's settings as the device hands them back: those the benchmark submits.
void put_settings(Cdr& c) {
  for (std::uint32_t v : {300u, 300u, 0u, 10200u, 0u, 13200u, 1u, 0u, 1u, 3u, 0u, 24u}) {
    c.u32(v); // resolutions, area, compression, its factor, colour mode, source, grey, depth
  }
  c.u8(0);   // bwDither
  c.u8(0);   // preview
  c.u32(0);  // coordinates
  c.u32(0);  // no gamma table
  c.u32(2);  // transport: IP
  c.u32(0);  // reservation
  c.u16(0);  // port
  c.str(""); // host name
  c.u8(0);
  c.u8(0);
  c.u8(0);
}

Octets capabilities_body() {
  Cdr c;
  c.u32(0); // result
  c.str("Bench Scanner");
  c.u32(1); // one source: the platen
  c.u32(0);
  c.u32(static_cast<std::uint32_t>(page_width_units));
  c.u32(0);
  c.u32(static_cast<std::uint32_t>(page_height_units));
  c.u8(1);  // online
  c.u32(3); // Platen
  c.u32(1); // one colour mode: 24-bit sRGB, 75 to 1200 dpi, uncompressed
  c.u32(1);
  c.u8(1);
  c.u8(1);
  c.u32(0); // no grey channels
  c.u8(0);
  for (std::uint32_t v : {24u, 75u, 1200u, 75u, 1200u}) {
    c.u32(v);
  }
  c.u32(1);
  c.u32(1); // compression None
  c.u32(0);
  c.u32(100);
  c.u8(0); // adfReverseOrder, detectEndOfPage, scrollFed
  c.u8(0);
  c.u8(0);
  c.u32(0);    // no duplex orientations
  c.u32(1200); // coordinates
  c.u32(0);
  c.u32(0);
  return c.b;
}

// The page's frames: four octets, the byte order, then the ScanPacket aligned from the frame's
// start; the last frame ends the page and the job.
Octets page_stream(Octets const& page, std::size_t frame) {
  Octets stream;
  std::size_t const frames = (page.size() + frame - 1) / frame;
  stream.reserve(page.size() + frames * 40);
  for (std::size_t k = 0; k < frames; ++k) {
    std::size_t const at = k * frame;
    std::size_t const n = page.size() - at < frame ? page.size() - at : frame;
    bool const last = k + 1 == frames;
    Cdr c;
    c.raw({0x50, 0x4B, static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k)});
    c.u8(1);
    c.octets(page.data() + at, n);
    c.u32(1); // orientations
    c.u32(1);
    c.u8(last ? 1 : 0); // endOfPage
    c.u8(0);            // jobCancelled
    c.u8(last ? 1 : 0); // endOfJob
    c.u32(3300);        // totalLines
    stream.insert(stream.end(), c.b.begin(), c.b.end());
  }
  return stream;
}

// ---- sockets

bool wait_for(int fd, short events, int ms = wait_ms) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, ms) > 0;
}

bool send_all(int fd, std::uint8_t const* octets, std::size_t count) {
  while (count > 0) {
    ssize_t const n = send(fd, octets, count < push_write ? count : push_write, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    octets += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

void bounded(int fd) {
  timeval tv{wait_ms / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The device queues a good part of a page ahead of the reader, as a device's firmware does.
  int queue = 4 * 1024 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &queue, sizeof queue);
}

int listener(std::string const& host, std::uint16_t port) {
  int const fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    if (fd >= 0) {
      close(fd);
    }
    return -1;
  }
  return fd;
}

std::uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

int accept_one(int fd, std::atomic<bool> const& stop) {
  while (!stop) {
    if (wait_for(fd, POLLIN, 100)) {
      int const c = accept(fd, nullptr, nullptr);
      if (c >= 0) {
        bounded(c);
      }
      return c;
    }
  }
  return -1;
}

// The octets of one connection, read as they are needed.
class Reader {
public:
  explicit Reader(int fd) : pd_fd(fd) {}
  bool need(std::size_t n) {
    while (pd_buf.size() - pd_at < n) {
      std::uint8_t chunk[4096];
      ssize_t const got = recv(pd_fd, chunk, sizeof chunk, 0);
      if (got <= 0) {
        return false;
      }
      pd_buf.insert(pd_buf.end(), chunk, chunk + got);
    }
    return true;
  }
  void align(std::size_t n) { pd_at = (pd_at + n - 1) / n * n; }
  bool skip(std::size_t n) {
    if (!need(n)) {
      return false;
    }
    pd_at += n;
    return true;
  }
  bool u32(std::uint32_t& v, bool little) {
    align(4);
    if (!need(4)) {
      return false;
    }
    v = 0;
    for (int i = 0; i < 4; ++i) {
      v |= static_cast<std::uint32_t>(pd_buf[pd_at + i]) << (little ? 8 * i : 8 * (3 - i));
    }
    pd_at += 4;
    return true;
  }
  bool text(std::string& s, bool little) {
    std::uint32_t n = 0;
    if (!u32(n, little) || n > 4096 || !need(n)) {
      return false;
    }
    s.assign(reinterpret_cast<char const*>(pd_buf.data() + pd_at), n > 0 ? n - 1 : 0);
    pd_at += n;
    return true;
  }
  // The message read is done with: alignment restarts at the next one.
  void next_message() {
    pd_buf.erase(pd_buf.begin(), pd_buf.begin() + static_cast<std::ptrdiff_t>(pd_at));
    pd_at = 0;
  }
  std::uint8_t at(std::size_t i) const { return pd_buf[pd_at + i]; }

private:
  int pd_fd;
  Octets pd_buf;
  std::size_t pd_at = 0;
};

// ---- the device

class Device {
public:
  Device(std::string host, Octets const& small, Octets const& large)
      : pd_host(std::move(host)), pd_small(small), pd_large(large) {}
  ~Device() {
    pd_stop = true;
    for (std::thread* t : {&pd_calls, &pd_raw}) {
      if (t->joinable()) {
        t->join();
      }
    }
    for (int fd : {pd_bootstrap, pd_objects, pd_raw_listener}) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }

  bool start() {
    pd_bootstrap = listener(pd_host, 9500);
    pd_objects = listener(pd_host, 0);
    pd_raw_listener = listener(pd_host, 0);
    if (pd_bootstrap < 0 || pd_objects < 0 || pd_raw_listener < 0) {
      return false;
    }
    pd_calls = std::thread([this] { serve_calls(); });
    pd_raw = std::thread([this] { serve_raw(); });
    return true;
  }
  std::uint16_t raw_port() const { return port_of(pd_raw_listener); }
  // Which frames the next StartPage pushes.
  void use_large_frames(bool large) { pd_large_next = large; }
  std::string const& failure() const { return pd_failure; }

private:
  void fail(std::string what) {
    if (pd_failure.empty()) {
      pd_failure = std::move(what);
    }
  }

  void serve_calls() {
    int const b = accept_one(pd_bootstrap, pd_stop);
    if (b < 0) {
      return fail("no bootstrap");
    }
    // The object-reference request: a GIOP header of type 7 and its four octets.
    Reader boot(b);
    if (!boot.need(12)) {
      close(b);
      return fail("bootstrap unreadable");
    }
    std::string const text = stringified_reference(pd_host, port_of(pd_objects));
    Octets answer = {
        static_cast<std::uint8_t>(text.size() >> 24), static_cast<std::uint8_t>(text.size() >> 16),
        static_cast<std::uint8_t>(text.size() >> 8), static_cast<std::uint8_t>(text.size())};
    answer.insert(answer.end(), text.begin(), text.end());
    send_all(b, answer.data(), answer.size());
    close(b);
    int const c = accept_one(pd_objects, pd_stop);
    if (c < 0) {
      return fail("no connection for the calls");
    }
    Reader in(c);
    while (!pd_stop && serve_one(c, in)) {
    }
    close(c);
  }

  // Reads one request and answers it; false when the connection ends or the request is not
  // one the benchmark knows.
  bool serve_one(int c, Reader& in) {
    while (!pd_stop && !wait_for(c, POLLIN, 100)) {
    }
    if (pd_stop || !in.need(12) || in.at(0) != 'G' || in.at(7) != 0) {
      return false;
    }
    bool const little = (in.at(6) & 1) != 0;
    std::uint32_t contexts = 0, id = 0, key = 0, principal = 0;
    std::string operation;
    in.skip(12);
    if (!in.u32(contexts, little)) {
      return false;
    }
    for (std::uint32_t i = 0; i < contexts; ++i) {
      std::uint32_t tag = 0, length = 0;
      if (!in.u32(tag, little) || !in.u32(length, little) || !in.skip(length)) {
        return false;
      }
    }
    if (!in.u32(id, little) || !in.skip(1) || !in.u32(key, little) || !in.skip(key) ||
        !in.text(operation, little) || !in.u32(principal, little) || !in.skip(principal)) {
      return false;
    }
    Cdr body;
    if (operation == "QueryInterface") {
      std::string wanted;
      if (!in.text(wanted, little)) {
        return false;
      }
      if (wanted == "IDL:Scan2:1.0") {
        put_reference(body, "IDL:Scan2:1.0", pd_host, port_of(pd_objects), "scan2");
      } else {
        put_nil(body);
      }
    } else if (operation == "_is_a") {
      std::string type;
      if (!in.text(type, little)) {
        return false;
      }
      body.u8(type == "IDL:Device:1.0" || type == "IDL:Scan2:1.0" ? 1 : 0);
    } else if (operation == "GetCapabilities") {
      body.raw(capabilities_body());
    } else if (operation == "GetStatus") {
      body.u32(0);
      body.u32(1); // AdfStateEmpty
      body.u32(0);
    } else if (operation == "SubmitJob" || operation == "GetBufferInfo") {
      if (!skip_settings(in, little)) {
        return false;
      }
      body.u32(0);
      put_settings(body);
      if (operation == "SubmitJob") {
        body.u32(1); // job id
      } else {
        body.u32(2550);
        body.u32(3300);
        body.u32(7650);
      }
    } else if (operation == "StartPage" || operation == "CancelJob") {
      std::uint32_t job = 0;
      if (!in.u32(job, little)) {
        return false;
      }
      in.next_message();
      if (operation == "CancelJob") {
        return true;
      }
      Octets const& stream = pd_large_next ? pd_large : pd_small;
      return send_all(c, stream.data(), stream.size());
    } else {
      fail("unexpected call " + operation);
      return false;
    }
    in.next_message();
    // The Reply: header (size patched in), no service contexts, the id, NO_EXCEPTION, the body.
    Cdr reply;
    reply.raw({'G', 'I', 'O', 'P', 1, 0, 1, 1});
    reply.u32(0);
    reply.u32(0);
    reply.u32(id);
    reply.u32(0);
    reply.raw(body.b);
    std::uint32_t const size = static_cast<std::uint32_t>(reply.b.size() - 12);
    std::memcpy(reply.b.data() + 8, &size, 4);
    return send_all(c, reply.b.data(), reply.b.size());
  }

  // ScanSettings2 in a request: its members up to the host name's end.
  static bool skip_settings(Reader& in, bool little) {
    std::uint32_t v = 0;
    for (int i = 0; i < 12; ++i) {
      if (!in.u32(v, little)) {
        return false;
      }
    }
    std::string host;
    return in.skip(2) && in.u32(v, little) && in.u32(v, little) && in.skip(v) &&
           in.u32(v, little) && in.u32(v, little) && (in.align(2), in.skip(2)) &&
           in.text(host, little) && in.skip(3);
  }

  // The floor's device: for each octet a client sends ('s' or 'l') the stream of small or large
  // frames.
  void serve_raw() {
    int const c = accept_one(pd_raw_listener, pd_stop);
    if (c < 0) {
      return;
    }
    while (!pd_stop) {
      if (!wait_for(c, POLLIN, 100)) {
        continue;
      }
      char which = 0;
      if (recv(c, &which, 1, 0) != 1) {
        break;
      }
      Octets const& stream = which == 'l' ? pd_large : pd_small;
      if (!send_all(c, stream.data(), stream.size())) {
        break;
      }
    }
    close(c);
  }

  std::string pd_host;
  Octets const& pd_small;
  Octets const& pd_large;
  int pd_bootstrap = -1;
  int pd_objects = -1;
  int pd_raw_listener = -1;
  std::atomic<bool> pd_stop{false};
  std::atomic<bool> pd_large_next{false};
  std::thread pd_calls;
  std::thread pd_raw;
  std::string pd_failure;
};

// ---- the two readers

using vantrel_bench::dictionary;
using vantrel_bench::send_service;

class PluginReader {
public:
  bool open(std::string const& host) {
    void* itf = nullptr;
    if (!pd_host.Load(VANTREL_SCAN_PLUGIN_PATH) ||
        (pd_instance = pd_host.CreateScanInstance()) == nullptr ||
        PluginHost::QueryInterface(pd_instance, kKvXScanInterfaceBytes, &itf) != 0) {
      return false;
    }
    std::string const uri = "socket://" + host;
    CFStringRef text = CFStringCreateWithCString(nullptr, uri.c_str(), kCFStringEncodingUTF8);
    if (send_service(pd_instance, kKvXServiceOpenScanSession, dictionary("Device URI", text)) !=
        0) {
      return false;
    }
    std::int32_t size = request;
    // The host keeps its request and hands the plug-in a reference of it for each read.
    pd_read = dictionary("ScanByteSize", CFNumberCreate(nullptr, kCFNumberSInt32Type, &size));
    return true;
  }

  // One page; its seconds, 0 when it did not come whole (or, with check, not as sent).
  double page(Octets const* check) {
    if (!vantrel_bench::start_letter_page(pd_instance)) {
      return 0;
    }
    std::size_t got = 0;
    bool same = true;
    auto const start = std::chrono::steady_clock::now();
    kKvXError const code = vantrel_bench::read_page(pd_instance, pd_read, [&](CFDataRef data) {
      std::size_t const n = static_cast<std::size_t>(CFDataGetLength(data));
      if (check != nullptr) {
        same = same && got + n <= check->size() &&
               std::memcmp(CFDataGetBytePtr(data), check->data() + got, n) == 0;
      }
      got += n;
    });
    double const seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    send_service(pd_instance, kKvXServiceStopScan, nullptr);
    return code == kKvXErrorEndOfPage && got == page_octets && same ? seconds : 0;
  }

  void close() {
    if (pd_read != nullptr) {
      CFRelease(pd_read);
    }
    if (pd_instance != nullptr) {
      send_service(pd_instance, kKvXServiceCloseScan, nullptr);
      PluginHost::Table(pd_instance)->Release(pd_instance);
    }
  }

private:
  PluginHost pd_host;
  void* pd_instance = nullptr;
  CFDictionaryRef pd_read = nullptr;
};

class RawReader {
public:
  bool open(std::string const& host, std::uint16_t port) {
    pd_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (pd_fd < 0 || connect(pd_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      return false;
    }
    bounded(pd_fd);
    pd_buffer.resize(request);
    return true;
  }
  // One page of the stream; its seconds, 0 when the stream did not come whole.
  double page(char which, std::size_t octets) {
    if (send(pd_fd, &which, 1, MSG_NOSIGNAL) != 1) {
      return 0;
    }
    std::size_t got = 0;
    auto const start = std::chrono::steady_clock::now();
    while (got < octets) {
      std::size_t const left = octets - got;
      ssize_t const n =
          recv(pd_fd, pd_buffer.data(), left < pd_buffer.size() ? left : pd_buffer.size(), 0);
      if (n <= 0) {
        return 0;
      }
      got += static_cast<std::size_t>(n);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ~RawReader() {
    if (pd_fd >= 0) {
      ::close(pd_fd);
    }
  }

private:
  int pd_fd = -1;
  Octets pd_buffer;
};

} // namespace

int main(int argc, char** argv) {
  vantrel_bench::PageArgs const args = vantrel_bench::page_args(argc, argv, 10);
  // No log file under this home.
  setenv("HOME", "/nonexistent", 1);
  Octets page(page_octets);
  std::mt19937 rng(2550);
  for (std::uint8_t& v : page) {
    v = static_cast<std::uint8_t>(rng());
  }
  Octets const small = page_stream(page, small_frame);
  Octets const large = page_stream(page, large_frame);
  std::string const host = vantrel_test::process_loopback(241);
  Device device(host, small, large);
  PluginReader plugin;
  RawReader raw;
  if (!device.start() || !plugin.open(host) || !raw.open(host, device.raw_port())) {
    std::fprintf(stderr, "plugin_page_bench: no session with the benchmark's device on %s (%s)\n",
                 host.c_str(), device.failure().c_str());
    plugin.close();
    return 2;
  }
  // One page of each kind checked octet by octet, then the timed pages.
  device.use_large_frames(false);
  bool const small_ok = plugin.page(&page) > 0;
  device.use_large_frames(true);
  bool const large_ok = plugin.page(&page) > 0;
  double best_small = 0, best_large = 0, best_raw = 0;
  using vantrel_bench::keep_fastest;
  bool whole = small_ok && large_ok;
  for (int k = 0; whole && k < args.pages; ++k) {
    device.use_large_frames(false);
    whole = keep_fastest(best_raw, raw.page('s', small.size())) &&
            keep_fastest(best_small, plugin.page(nullptr));
    device.use_large_frames(true);
    whole = whole && keep_fastest(best_raw, raw.page('l', large.size())) &&
            keep_fastest(best_large, plugin.page(nullptr));
  }
  plugin.close();
  if (!whole) {
    std::printf("plug-in page: not measured (%s)\n",
                !small_ok || !large_ok ? "the page did not come as sent" : "a page was lost");
    return 1;
  }
  using vantrel_bench::letter_mb_s;
  double const a = letter_mb_s(best_small), b = letter_mb_s(best_large), c = letter_mb_s(best_raw);
  double const ratio = (a < b ? a : b) / c;
  std::printf("plug-in page: 4 KiB frames %.1f MB/s, 64 KiB frames %.1f MB/s, raw %.1f MB/s, "
              "ratio %.2f\n",
              a, b, c, ratio);
  return ratio < args.min_ratio ? 1 : 0;
}

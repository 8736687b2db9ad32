// The data road of a scan: a writer thread pushes frames of 64 KiB ScanPackets over loopback
// TCP; the broker reads them through an IIOP listening point's in-stream into a ScanPacket, as
// the plug-in reads a page. The same octets are also read with plain recv into a buffer, and
// the run ends with the ratio of the two rates.
//
//   page_stream_bench [benchmark flags] [--min-ratio=R]   exits 1 when the ratio is below R

#include "oslayer/msd_alloc.h"
#include "oslayer/qk_net.h"
#include "vantrel_core/interfaces/scan2_delivery.h"
#include "vantrel_core/transports/iiop/iiop_listening_point.h"
#include "vantrel_core/transports/iiop/iiop_stream.h"
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t packet_octets = 64 * 1024;
constexpr int frames_per_page = 64; // one benchmark iteration: a page of 4 MiB of image
// Longest wait of any send, receive or accept here: the benchmark fails rather than hangs.
constexpr int wait_limit_s = 10;

void limit_waits(int fd) {
  timeval limit{wait_limit_s, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}

// One little-endian frame: "PK", its number, the byte-order octet, then the ScanPacket
// aligned from the frame start. 4-aligned in all, so frames follow each other unchanged.
std::vector<std::uint8_t> encode_frame(std::uint16_t number) {
  std::vector<std::uint8_t> f = {
      'P', 'K', static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number), 1, 0,
      0,   0};
  put_u32(f, packet_octets);
  for (std::uint32_t i = 0; i < packet_octets; ++i) {
    f.push_back(static_cast<std::uint8_t>(i * 7 + number));
  }
  put_u32(f, 1); // imageOrientation
  put_u32(f, 1); // stitchOrientation
  f.insert(f.end(), {0, 0, 0, 0});
  put_u32(f, number); // totalLines
  return f;
}

// A loopback connection whose far end a thread fills with the same frames over and over until
// the reading end closes. Closing it, not shutting it down, is what ends the writer: a socket
// shut down for reading still takes data in, so a writer blocked on a full connection would
// wait for ever.
class FrameSource {
public:
  FrameSource() {
    for (std::uint16_t n = 0; n < 4; ++n) {
      std::vector<std::uint8_t> const f = encode_frame(n);
      pd_octets.insert(pd_octets.end(), f.begin(), f.end());
    }
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len)) {
      std::fprintf(stderr, "page_stream_bench: no loopback listener\n");
      std::exit(2);
    }
    pd_writer_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(pd_writer_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      std::fprintf(stderr, "page_stream_bench: no loopback connection\n");
      std::exit(2);
    }
    pollfd incoming{listener, POLLIN, 0};
    if (poll(&incoming, 1, wait_limit_s * 1000) != 1 ||
        (pd_reader_fd = accept(listener, nullptr, nullptr)) < 0) {
      std::fprintf(stderr, "page_stream_bench: no accepted connection\n");
      std::exit(2);
    }
    close(listener);
    limit_waits(pd_writer_fd);
    limit_waits(pd_reader_fd);
    pd_writer = std::thread([this] {
      std::size_t at = 0;
      while (!pd_stop.load(std::memory_order_relaxed)) {
        ssize_t const n =
            send(pd_writer_fd, pd_octets.data() + at, pd_octets.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
          break;
        }
        at = (at + static_cast<std::size_t>(n)) % pd_octets.size();
      }
    });
  }
  ~FrameSource() {
    pd_stop.store(true);
    if (pd_reader_fd >= 0) {
      close(pd_reader_fd);
    }
    pd_writer.join();
    close(pd_writer_fd);
  }
  // The reading end; the caller takes it over (-1 stays here).
  int take_reader() {
    int fd = pd_reader_fd;
    pd_reader_fd = -1;
    return fd;
  }
  int reader() const { return pd_reader_fd; }
  static std::size_t frame_octets() { return 8 + 4 + packet_octets + 16; }

private:
  std::vector<std::uint8_t> pd_octets;
  int pd_writer_fd = -1;
  int pd_reader_fd = -1;
  std::atomic<bool> pd_stop{false};
  std::thread pd_writer;
};

void ThroughTheBroker(benchmark::State& state) {
  IIOP_Transport::testing::set_receive_timeout_ms(wait_limit_s * 1000);
  FrameSource source;
  int const fd = source.reader();
  auto* lp = new IIOP_Transport::ListeningPoint;
  lp->_add_ref();
  auto* record = static_cast<win32_resource_t*>(MSD_new(sizeof(win32_resource_t)));
  std::memset(record, 0, sizeof *record);
  record->socket = fd;
  record->state = 1;
  lp->socket(record);
  source.take_reader(); // the listening point closes it
  ScanPacket packet;
  for (auto _ : state) {
    // A page: one stream for its frames, as the plug-in reads it.
    _Vantrel_Transport_InStream* in = lp->instream();
    for (int f = 0; f < frames_per_page; ++f) {
      Vantrel::Octet ignored[4];
      _Vantrel_Boolean order;
      if (!in->demarshal_octets(ignored, 4) || !in->demarshal(order)) {
        state.SkipWithError("frame header not read");
        break;
      }
      static_cast<IIOP_Transport::InStream*>(in)->byte_order(order);
      if (!packet._demarshal(*in) || packet.buffer().length() != packet_octets) {
        state.SkipWithError("packet not read");
        break;
      }
    }
    lp->instream(in);
    benchmark::DoNotOptimize(packet.totalLines());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frames_per_page *
                          static_cast<int64_t>(FrameSource::frame_octets()));
  lp->close();
  lp->_release();
}
BENCHMARK(ThroughTheBroker)->Unit(benchmark::kMillisecond)->UseRealTime();

void RawRecv(benchmark::State& state) {
  FrameSource source;
  int const fd = source.reader();
  std::vector<char> buffer(packet_octets);
  std::size_t const page = frames_per_page * FrameSource::frame_octets();
  for (auto _ : state) {
    std::size_t got = 0;
    while (got < page) {
      std::size_t const want = page - got < buffer.size() ? page - got : buffer.size();
      ssize_t const n = recv(fd, buffer.data(), want, 0);
      if (n <= 0) {
        state.SkipWithError("recv failed");
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page));
}
BENCHMARK(RawRecv)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  return vantrel_bench::run_and_compare(argc, argv, "page stream", "ThroughTheBroker/real_time",
                                        "through the broker", "RawRecv/real_time", "raw");
}

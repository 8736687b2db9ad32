// Calls of many connections at once against our IIOP server with a Scan2 servant, and the same
// clients against a plain GIOP responder written here that gives each connection a thread of its
// own and answers with canned octets. 32 connections and then one, each on a thread of a plain
// client that sends canned GetStatus requests and reads each reply whole. The whole run is kept
// on the CPUs given (--cpus N, default 4); prints the calls per second of each and the ratio of
// ours to the plain one with 32 clients.

#include "bench/giop_bench_peers.h"
#include "tests/support/iiop_listen_address.h"
#include "vantrel_core/interfaces/scan2_skel.h"
#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/transports/iiop/iiop_info.h"
#include "vantrel_core/transports/iiop/iiop_server.h"
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each side is measured in runs of a fixed time that alternate with runs of the other, so that a
// change of load on the machine meets both alike; the best run of each counts.
constexpr int rounds = 3;
constexpr int run_ms = 1000;
using namespace giop_bench;

// The calls per second that `clients` connections, each on a thread of its own, make together
// against host and port in one run; 0 when a call failed.
double calls_per_second(std::string const& host, std::uint16_t port, Octets const& request,
                        int clients) {
  std::vector<std::unique_ptr<PlainClient>> connections;
  for (int i = 0; i < clients; ++i) {
    connections.push_back(std::make_unique<PlainClient>(host.c_str(), port, request));
  }
  std::atomic<bool> go{false};
  std::atomic<bool> failed{false};
  std::atomic<long> calls{0};
  auto const until_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  std::atomic<long long> end_ms{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) {
        std::this_thread::yield();
      }
      long made = 0;
      while (until_ms() < end_ms.load()) {
        if (!connections[static_cast<std::size_t>(i)]->call()) {
          failed = true;
          break;
        }
        ++made;
      }
      calls += made;
    });
  }
  auto const start = std::chrono::steady_clock::now();
  end_ms = until_ms() + run_ms;
  go = true;
  for (std::thread& t : threads) {
    t.join();
  }
  double const seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return failed ? 0.0 : static_cast<double>(calls.load()) / seconds;
}

// Keeps the process on the first `count` CPUs it may use; false when it cannot.
bool use_cpus(int count) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return false;
  }
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      ++taken;
    }
  }
  return taken == count && sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

int fail(char const* what) {
  std::fprintf(stderr, "iiop_concurrency_bench: %s\n", what);
  return 1;
}

} // namespace

// --cpus N: the CPUs the whole run is kept on, servers and clients alike (default 4).
int main(int argc_in, char** argv_in) {
  int cpus = 4;
  for (int i = 1; i + 1 < argc_in; ++i) {
    if (std::strcmp(argv_in[i], "--cpus") == 0) {
      cpus = std::atoi(argv_in[i + 1]);
    }
  }
  if (cpus < 1 || !use_cpus(cpus)) {
    return fail("cannot keep the run on the CPUs asked for");
  }
  std::string const pattern = giop_bench::start_broker("/tmp/vantrel-ccbench-XXXXXX");
  if (pattern.empty()) {
    return fail("no folder for the broker's references");
  }
  std::string const host = vantrel_test::listen_on_own_loopback();

  int status = 0;
  {
    PlainResponder responder(host.c_str());
    if (responder.port() == 0) {
      return fail("the plain responder cannot listen");
    }
    Scan2Servant servant;
    servant._register_impl();
    for (auto node = _Vantrel_Transport_Info::instance_list().head(); node; node = node->next) {
      if (node->info->tag() == IIOP_Transport::Info::key_tag()) {
        node->info->server();
      }
    }
    IIOP_Transport::Server* server = IIOP_Transport::Info::the_server();
    if (server == nullptr) {
      return fail("no IIOP server");
    }
    server->add_name(_Vantrel_String("here:0", -1, Vantrel::copy));
    std::thread loop([server] { server->run(); });
    Octets const ours_request = get_status_request(key_of(servant));
    Octets const plain_request = get_status_request(Octets{'k', 'e', 'y'});
    std::string const server_host = server->host().c_str();
    double best[2][2] = {{0, 0}, {0, 0}}; // [32 clients, 1 client][ours, plain]
    int const counts[2] = {32, 1};
    for (int round = 0; round < rounds && status == 0; ++round) {
      for (int k = 0; k < 2 && status == 0; ++k) {
        double const ours = calls_per_second(server_host, server->port(), ours_request, counts[k]);
        double const plain = calls_per_second(host, responder.port(), plain_request, counts[k]);
        if (ours == 0.0 || plain == 0.0) {
          status = fail(ours == 0.0 ? "a call against our server failed"
                                    : "a call against the plain responder failed");
        }
        best[k][0] = std::max(best[k][0], ours);
        best[k][1] = std::max(best[k][1], plain);
      }
    }
    server->shutdown();
    loop.join();
    servant._unregister_impl();
    if (status == 0) {
      std::printf("concurrency: 32 clients: ours %.0f calls/s, plain %.0f calls/s, ratio %.2f; "
                  "1 client: ours %.0f calls/s, plain %.0f calls/s\n",
                  best[0][0], best[0][1], best[0][0] / best[0][1], best[1][0], best[1][1]);
    }
  }
  std::system((std::string("rm -rf ") + pattern).c_str());
  return status;
}

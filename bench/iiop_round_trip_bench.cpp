// The round trip of Scan2::GetStatus over loopback TCP, three ways in one run: our client (the
// generated stub and the IIOP client) against a plain GIOP responder written here that answers
// with canned reply octets; a plain client sending canned request octets to our IIOP server and
// its Scan2 servant; and the plain client against the plain responder, the floor. Prints the
// medians and the two ratios to the floor. Run it with both ends on one CPU: taskset -c N.

#include "bench/giop_bench_peers.h"
#include "tests/support/iiop_listen_address.h"
#include "vantrel_core/interfaces/scan2.h"
#include "vantrel_core/interfaces/scan2_skel.h"
#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/transports/iiop/iiop_info.h"
#include "vantrel_core/transports/iiop/iiop_profile.h"
#include "vantrel_core/transports/iiop/iiop_server.h"
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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
#include <string>
#include <thread>
#include <vector>

namespace {

// Each kind is measured in short runs that alternate with runs of the floor, so that a change of
// load on the machine meets all of them alike.
constexpr int calls_per_round = 200;
constexpr int rounds = 50;
constexpr int warm_up_calls = 300;
using namespace giop_bench;

// A Scan2 reference to an object of another endpoint at host and port, read from its text as a
// device hands it over.
Scan2 remote_scan2(std::string const& host, std::uint16_t port) {
  _Vantrel_String text;
  {
    _IOP_ProfileList profiles;
    profiles.append(_IIOP_Profile::create(_Vantrel_String("bench-object", -1, Vantrel::copy),
                                          _Vantrel_String("bench-endpoint", -1, Vantrel::copy),
                                          _Vantrel_String(host.c_str(), -1, Vantrel::copy), port));
    _IOP_IOR* made = _IOP_IOR::generate(Scan2::_repository_id(), profiles);
    if (made == nullptr || !_IOP_IOR::stringify(text, made, Scan2::_cached_tc())) {
      return Scan2();
    }
    made->unreference();
  }
  return Scan2(_Vantrel_Object::_from_string(text), Vantrel::Explicit{});
}

template <class Call> bool measure(std::vector<double>& into, int count, Call&& call) {
  for (int i = 0; i < count; ++i) {
    auto const start = std::chrono::steady_clock::now();
    bool const ok = call();
    auto const end = std::chrono::steady_clock::now();
    if (!ok) {
      return false;
    }
    into.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  return true;
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

int fail(char const* what) {
  std::fprintf(stderr, "iiop_round_trip_bench: %s\n", what);
  return 1;
}

} // namespace

int main() {
  std::string const pattern = giop_bench::start_broker("/tmp/vantrel-rtbench-XXXXXX");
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
    _ZEL_Environment env;
    Scan2 remote = remote_scan2(host, responder.port());
    ScanStatus scan_status;
    auto our_client = [&] {
      UL const result = remote.GetStatus(scan_status, env);
      bool const good = !env.check_exception() && result == 0 && scan_status.currentJobId() == 7;
      if (!good) {
        std::fprintf(stderr,
                     "iiop_round_trip_bench: our client's call: exception %d, result %u, job %u\n",
                     static_cast<int>(env.check_exception()), result, scan_status.currentJobId());
      }
      return good;
    };
    PlainClient plain_to_plain(host.c_str(), responder.port(),
                               get_status_request(Octets{'k', 'e', 'y'}));
    auto plain = [&] { return plain_to_plain.call(); };

    std::vector<double> client_us;
    std::vector<double> plain_us;
    std::vector<double> server_us;
    std::vector<double> ignored;
    bool ok = measure(ignored, warm_up_calls, our_client) && measure(ignored, warm_up_calls, plain);
    // Our client is measured before our server starts, as it always was; the floor is measured
    // in both phases.
    for (int round = 0; ok && round < rounds; ++round) {
      ok = measure(client_us, calls_per_round, our_client) &&
           measure(plain_us, calls_per_round, plain);
    }
    if (!ok) {
      return fail("a call against the plain responder failed");
    }

    Scan2Servant servant;
    servant._register_impl();
    IIOP_Transport::Server* server = nullptr;
    for (auto node = _Vantrel_Transport_Info::instance_list().head(); node; node = node->next) {
      if (node->info->tag() == IIOP_Transport::Info::key_tag()) {
        node->info->server();
      }
    }
    server = IIOP_Transport::Info::the_server();
    if (server == nullptr) {
      return fail("no IIOP server");
    }
    server->add_name(_Vantrel_String("here:0", -1, Vantrel::copy));
    std::thread loop([server] { server->run(); });
    {
      PlainClient plain_to_server(server->host().c_str(), server->port(),
                                  get_status_request(key_of(servant)));
      auto served = [&] { return plain_to_server.call(); };
      ok = measure(ignored, warm_up_calls, served);
      for (int round = 0; ok && round < rounds; ++round) {
        ok = measure(server_us, calls_per_round, served) &&
             measure(plain_us, calls_per_round, plain);
      }
    }
    server->shutdown();
    loop.join();
    servant._unregister_impl();
    if (!ok) {
      status = fail("a call against our server failed");
    } else {
      double const a = median(client_us);
      double const b = median(server_us);
      double const c = median(plain_us);
      std::printf("round trip: client %.1f us, server %.1f us, plain %.1f us, client ratio %.2f, "
                  "server ratio %.2f\n",
                  a, b, c, a / c, b / c);
    }
  }
  std::system((std::string("rm -rf ") + pattern).c_str());
  return status;
}

// Every reply status and every fault the simulated scanner can play, each ending in its outcome
// within its deadline, with nothing leaked and the next call made on a fresh connection.

#include "tests/e2e/e2e_session.h"
#include "tests/iiop/iiop_test_util.h"
#include "tests/support/alloc_counter.h"

#include "vantrel_core/plax/vantrel/request.h"
#include "vantrel_core/transports/iiop/iiop_info.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

using namespace e2e;
using std::chrono::milliseconds;

namespace {

// Test cases of this file take addresses 127.100.x.y to 127.199.x.y.
std::string address(unsigned index) {
  return vantrel_test::process_loopback(100 + index);
}

// Receive time-out of these tests (BrokerTest) and what a call that ends on it may take beyond
// it: room for the sanitizer build on a loaded machine. Only outcomes that come from that
// deadline are timed; nothing else bounds how long a call takes.
milliseconds const receive_timeout(1500);
milliseconds const slack(10000);

// One operation of the device as the plug-in calls it; the status word it returned.
typedef std::function<Vantrel::ULong(Scanner&, _ZEL_Environment&)> Operation;

Vantrel::ULong get_status(Scanner& s, _ZEL_Environment& env) {
  ScanStatus status;
  return s.scan2.GetStatus(status, env);
}
Vantrel::ULong get_spf_file(Scanner& s, _ZEL_Environment& env) {
  _Vantrel_String spf;
  Vantrel::ULong encryption = 0;
  return s.scan2.GetSpfFile(spf, encryption, env);
}
Vantrel::ULong get_capabilities(Scanner& s, _ZEL_Environment& env) {
  ScanCapabilities2 caps;
  return s.scan2.GetCapabilities(caps, env);
}

int open_descriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) {
      ++n;
    }
    closedir(d);
  }
  return n;
}

struct Outcome {
  int kind = -1;
  Vantrel::ULong minor = 0;
  milliseconds took{0};
};

Outcome call(Operation const& op, Scanner& s) {
  _ZEL_Environment env;
  auto const start = std::chrono::steady_clock::now();
  op(s, env);
  Outcome out;
  out.took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  out.kind = held_kind(env);
  if (SE const* e = SE::_cast(env.exception_value())) {
    out.minor = e->minor_num();
  }
  return out;
}

class Faults : public BrokerTest {
protected:
  // One session against a default device first, so that what the broker builds once (type
  // codes, representations, the binding table) is not counted as a leak of the first case.
  // With `page`, a job and its page as well.
  void warm_up(unsigned index, bool page = false) {
    std::string const host = address(index);
    vantrel_test::DevsimProcess sim(host, "exception-unknown@GetSpfFile");
    ASSERT_TRUE(sim.ready());
    Scanner s;
    _ZEL_Environment env;
    ASSERT_TRUE(open(host, s, env));
    get_capabilities(s, env);
    get_status(s, env);
    get_spf_file(s, env);
    if (page) {
      IIOP_Transport::ListeningPoint* lp = connection_of(s.scan2);
      ScanSettings2 settings = job_settings(*lp);
      Vantrel::ULong job = 0;
      ASSERT_EQ(s.scan2.SubmitJob(settings, job, env), 0u);
      s.scan2.StartPage(job, env);
      _Vantrel_Transport_InStream* in = lp->instream();
      ScanPacket packet;
      while (read_frame(*in, packet) && packet.endOfPage() != 1) {
      }
      lp->instream(in);
    }
    s = Scanner();
  }

  // Nothing of a finished session is left: no block, no descriptor.
  struct Residue {
    vantrel_test::LeakCheck leaks;
    int descriptors = open_descriptors();
    void check() {
      EXPECT_EQ(leaks.gained(), 0);
      EXPECT_EQ(open_descriptors(), descriptors);
    }
  };

  struct Case {
    char const* scenario;
    Operation op;
    int kind;             // expected exception kind, -1 for none
    Vantrel::ULong minor; // expected minor code when there is an exception
    bool timed = false;   // the outcome comes from the receive deadline
  };

  // Opens a session on the scenario's device, makes the faulted call, then a call that the
  // fault does not hit, which must succeed on a fresh connection when the first broke it.
  void run(Case const& c, unsigned index) {
    SCOPED_TRACE(c.scenario);
    std::string const host = address(index);
    Residue residue;
    {
      vantrel_test::DevsimProcess sim(host, c.scenario);
      ASSERT_TRUE(sim.ready());
      Scanner s;
      _ZEL_Environment env;
      ASSERT_TRUE(open(host, s, env)) << held_kind(env);
      Outcome const out = call(c.op, s);
      EXPECT_EQ(out.kind, c.kind);
      if (c.kind >= 0) {
        EXPECT_EQ(out.minor, c.minor);
      }
      if (c.timed) {
        EXPECT_LT(out.took, receive_timeout + slack);
      }
      EXPECT_EQ(call(get_capabilities, s).kind, -1) << "after the fault";
    }
    residue.check();
  }
};

// Reply statuses 0 to 3 in their forms: results in every byte order and header shape, the
// system exceptions by id (minor and kind from the wire), a user exception, a forward.
TEST_F(Faults, EveryReplyStatusReachesTheCaller) {
  warm_up(0);
  std::vector<Case> const cases = {
      {"replies-be", get_status, -1, 0},
      {"replies-le", get_status, -1, 0},
      {"replies-alternate", get_status, -1, 0},
      {"replies-true-size", get_status, -1, 0},
      {"replies-contexts", get_status, -1, 0},
      {"device-request@GetStatus", get_status, -1, 0},
      {"location-forward@GetStatus", get_status, -1, 0},
      {"forward-loop@GetStatus", get_status, SE::Transient, 0},
      {"exception-unknown@GetStatus", get_status, SE::Unknown, 7},
      {"exception-badparameter@GetStatus", get_status, SE::BadParameter, 7},
      {"exception-communicationfailure@GetStatus", get_status, SE::CommunicationFailure, 7},
      {"exception-invalidobjref@GetStatus", get_status, SE::InvalidObjRef, 7},
      {"exception-nonexistentobject@GetStatus", get_status, SE::NonexistentObject, 7},
      {"exception-internal@GetStatus", get_status, SE::Internal, 7},
      {"exception-marshaling@GetStatus", get_status, SE::Marshaling, 7},
      {"exception-badoperation@GetStatus", get_status, SE::BadOperation, 7},
      {"exception-noresponse@GetStatus", get_status, SE::NoResponse, 7},
      {"exception-transient@GetStatus", get_status, SE::Transient, 7},
      {"exception-memoryallocation@GetStatus", get_status, SE::MemoryAllocation, 7},
      {"exception-nopermission@GetStatus", get_status, SE::NoPermission, 7},
      {"foreign-exception@GetStatus", get_status, SE::Unknown, 0},
      {"user-exception@GetStatus", get_status, SE::Unknown, 0},
  };
  unsigned n = 1;
  for (Case const& c : cases) {
    run(c, n++);
  }
}

// A device that forwards every call to itself: the call ends in Transient after at most ten
// requests in all, forwards and the one retry counted together.
TEST_F(Faults, ASelfForwardingDeviceEndsTheCallAfterAFewRequests) {
  std::string const host = address(90);
  vantrel_test::DevsimProcess sim(host, "forward-loop@GetStatus");
  ASSERT_TRUE(sim.ready());
  Scanner s;
  _ZEL_Environment env;
  ASSERT_TRUE(open(host, s, env));
  EXPECT_EQ(call(get_status, s).kind, SE::Transient);
  std::string const log = sim.log();
  std::string const mark = "fault forward-loop in the reply to";
  unsigned requests = 0;
  for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    ++requests;
  }
  EXPECT_GT(requests, _Vantrel_OutboundCall::max_forward_depth);
  EXPECT_LE(requests, 10u);
}

// Broken and missing replies fail the call with CommunicationFailure within the receive
// time-out; the connection is dropped and the next call binds a fresh one.
TEST_F(Faults, BrokenRepliesFailTheCallWithinTheDeadline) {
  warm_up(30);
  int const cf = SE::CommunicationFailure;
  std::vector<Case> const cases = {
      {"silence@GetStatus", get_status, cf, 0, true},
      {"half-message@GetStatus", get_status, cf, 0, true},
      {"close-mid@GetStatus", get_status, cf, 0},
      {"wrong-id-only@GetStatus", get_status, cf, 0, true},
      {"close-connection@GetStatus", get_status, cf, 0},
      {"message-error@GetStatus", get_status, cf, 0},
      {"bad-magic@GetStatus", get_status, cf, 0},
      {"bad-version@GetStatus", get_status, cf, 0},
      {"slow-reply@GetStatus", get_status, cf, 0, true},
      // A count past what any message may carry is refused before anything is allocated.
      {"huge-length@GetSpfFile", get_spf_file, SE::Marshaling, 0},
      // No message can be that large: the read fails at once.
      {"huge-size@GetStatus", get_status, SE::CommunicationFailure, 0},
      {"wrong-id@GetStatus", get_status, -1, 0},
  };
  unsigned n = 31;
  for (Case const& c : cases) {
    run(c, n++);
  }
}

// A page that breaks off ends the read within the deadline instead of blocking the reader.
TEST_F(Faults, APageThatBreaksOffEndsTheRead) {
  warm_up(50, true);
  unsigned n = 51;
  for (char const* scenario : {"page-cut", "page-stall"}) {
    SCOPED_TRACE(scenario);
    std::string const host = address(n++);
    Residue residue;
    {
      vantrel_test::DevsimProcess sim(host, scenario);
      ASSERT_TRUE(sim.ready());
      Scanner s;
      _ZEL_Environment env;
      ASSERT_TRUE(open(host, s, env));
      get_capabilities(s, env);
      IIOP_Transport::ListeningPoint* lp = connection_of(s.scan2);
      ScanSettings2 settings = job_settings(*lp);
      Vantrel::ULong job = 0;
      ASSERT_EQ(s.scan2.SubmitJob(settings, job, env), 0u);
      s.scan2.StartPage(job, env);
      _Vantrel_Transport_InStream* in = lp->instream();
      auto const start = std::chrono::steady_clock::now();
      ScanPacket packet;
      unsigned frames = 0;
      while (read_frame(*in, packet) && packet.endOfPage() != 1) {
        ASSERT_LT(++frames, 100u);
      }
      EXPECT_NE(packet.endOfPage(), 1);
      EXPECT_TRUE(static_cast<IIOP_Transport::InStream*>(in)->broken());
      EXPECT_LT(std::chrono::steady_clock::now() - start, receive_timeout + slack);
      lp->instream(in);
    }
    residue.check();
  }
}

// The bootstrap in the plug-in's form: what each answer of the device, or its absence, leaves
// in the environment and in the object.
TEST_F(Faults, BootstrapOutcomes) {
  struct Case {
    char const* scenario;
    int kind;
  } const cases[] = {
      {"default", -1},
      {"bootstrap-nul", -1},
      {"bootstrap-split", -1},
      {"bootstrap-empty", SE::CommunicationFailure},
      {"bootstrap-silent", SE::CommunicationFailure},
      {"bootstrap-close", SE::CommunicationFailure},
      // Lengths past the longest answer, a GIOP message read as one among them.
      {"bootstrap-too-long", SE::Marshaling},
      {"bootstrap-huge", SE::Marshaling},
      {"bootstrap-giop", SE::Marshaling},
  };
  unsigned n = 60;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.scenario);
    std::string const host = address(n++);
    vantrel_test::DevsimProcess sim(host, c.scenario);
    ASSERT_TRUE(sim.ready());
    _ZEL_Environment env;
    _Vantrel_Object object;
    auto const start = std::chrono::steady_clock::now();
    _IIOP_Transport::GetObjectReference(str(host.c_str()), object, env);
    EXPECT_LT(std::chrono::steady_clock::now() - start, receive_timeout + slack);
    EXPECT_EQ(held_kind(env), c.kind);
    EXPECT_EQ(object._is_nil(), c.kind != -1);
    if (c.kind != -1) {
      SE const* e = SE::_cast(env.exception_value());
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->minor_num(), 0u);
      EXPECT_EQ(e->completed(), Vantrel::MAYBE);
    }
  }
}

TEST_F(Faults, BootstrapWithoutADevice) {
  // A failure leaves the object as it was.
  std::string const host = address(70);
  _Vantrel_Object before;
  {
    vantrel_test::DevsimProcess sim(host);
    ASSERT_TRUE(sim.ready());
    _ZEL_Environment env;
    _IIOP_Transport::GetObjectReference(str(host.c_str()), before, env);
    ASSERT_FALSE(before._is_nil());
  }
  struct Case {
    char const* host;
    int kind;
  } const cases[] = {
      {host.c_str(), SE::CommunicationFailure}, // nobody listens any more
      {"nonexistent.invalid", SE::BadParameter},
      {"fe80::1", SE::CommunicationFailure},
      {"300.1.1.1", SE::CommunicationFailure},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.host);
    _Vantrel_Object object = before;
    _ZEL_Environment env;
    _IIOP_Transport::GetObjectReference(str(c.host), object, env);
    EXPECT_EQ(held_kind(env), c.kind);
    EXPECT_FALSE(object._is_nil());
  }
  _Vantrel_Object object = before;
  _ZEL_Environment env;
  _IIOP_Transport::GetObjectReference(_Vantrel_String(), object, env);
  EXPECT_EQ(held_kind(env), SE::BadParameter);
}

// Text that arrives whole but names no reference: InvalidObjRef, and the object becomes nil.
TEST_F(Faults, BootstrapTextThatIsNoReference) {
  struct Case {
    iiop_test::Octets answer;
  } const cases[] = {
      {{0, 0, 0, 11, 'p', 'l', 'a', 'i', 'n', ' ', 'w', 'o', 'r', 'd', 's'}},
      {{0, 0, 0, 1, 0}}, // empty text: only its NUL
      {{0, 0, 0, 8, 'I', 'O', 'R', ':', '0', '0', 'z', 'z'}},
  };
  // Each conversion replaces a good reference.
  vantrel_test::DevsimProcess any_device(address(80));
  ASSERT_TRUE(any_device.ready());
  unsigned n = 71;
  for (Case const& c : cases) {
    std::string const host = address(n++);
    iiop_test::Listener device(host.c_str(), 9500);
    ASSERT_GE(device.fd, 0);
    std::thread peer([&] {
      int fd = device.accept_one();
      if (fd >= 0) {
        iiop_test::receive_octets(fd, 12);
        iiop_test::send_octets(fd, c.answer);
        close(fd);
      }
    });
    _Vantrel_Object object;
    _ZEL_Environment first;
    _IIOP_Transport::GetObjectReference(str(address(80).c_str()), object, first);
    ASSERT_FALSE(object._is_nil());
    _ZEL_Environment env;
    _IIOP_Transport::GetObjectReference(str(host.c_str()), object, env);
    peer.join();
    EXPECT_EQ(held_kind(env), SE::InvalidObjRef);
    EXPECT_TRUE(object._is_nil());
  }
}

} // namespace

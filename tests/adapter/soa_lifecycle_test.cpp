/*
 * Drives SOA through start, service and stop: options taken out of argv by init, stages run by the
 * first init and the last shutdown, transports, contexts, names and server threads. init and
 * shutdown are counted, and only the change from 0 to 1 and back does the real work. Several tests
 * end without a shutdown while others expect the count to start at 0, so they rely on a process in
 * which no earlier test has called init. Tests of output, signals or exit run their statement in a
 * child process through EXPECT_EXIT and read its status and error stream.
 */
#include "oslayer/msd_mutex.h"
#include "tests/support/iiop_listen_address.h"
#include "vantrel_core/plax/iop/profile_factory.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/vantrel/arg_list.h"
#include "vantrel_core/plax/vantrel/properties.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/transport_info.h"
#include "vantrel_core/plax/vantrel/transport_server.h"
#include "vantrel_core/transports/iiop/iiop_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The IIOP server of this process listens on a loopback address of its own.
[[maybe_unused]] std::string const own_listen_address = vantrel_test::listen_on_own_loopback();

// Writable argument strings, as init splits them in place.
struct Args {
  // The pointers lead into storage, so it is filled completely before the loop and must not change
  // afterwards. A copied Args would still point into the strings of the first one.
  explicit Args(std::vector<std::string> const& words) : storage(words) {
    for (auto& word : storage) {
      pointers.push_back(word.data());
    }
    // argv ends with a null pointer, as main's does; argc does not count it.
    pointers.push_back(nullptr);
    argc = static_cast<int>(words.size());
  }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
  // Handed to init by reference, which lowers it by the words it consumes.
  int argc;
  char** argv() { return pointers.data(); }
};

// One digit for each stage in the order of arrival: a start followed by its stop gives "01".
std::string stage_log;
void record_stage(Vantrel::Stage stage) {
  stage_log += static_cast<char>('0' + stage);
}

// Tells an unset property, for which get returns null, from one set to an empty text. After -Dflag
// the result is "", for an unknown name "<missing>".
std::string property(char const* name) {
  char const* value = SOA::getProperties().get(_Vantrel_String(name));
  return value == nullptr ? "<missing>" : value;
}

TEST(SoaOptions, DefinesAreConsumedAndTheRestKeepsItsOrder) {
  Args args({"prog", "-Dfoo=bar", "x", "-Dflag", "y"});
  SOA::init(args.argc, args.argv());
  // Five words less the two defines leave three: x moves from index 2 to 1 and y from 4 to 2.
  ASSERT_EQ(args.argc, 3);
  EXPECT_STREQ(args.argv()[0], "prog");
  EXPECT_STREQ(args.argv()[1], "x");
  EXPECT_STREQ(args.argv()[2], "y");
  EXPECT_EQ(property("foo"), "bar");
  EXPECT_EQ(property("flag"), "");
}

TEST(SoaOptions, DoubleDashEndsParsing) {
  Args args({"prog", "a", "--", "-Dk=v", "b"});
  SOA::init(args.argc, args.argv());
  // The double dash itself stays in argv as well, so the count is still 5, and -Dk=v after it is
  // an ordinary word.
  ASSERT_EQ(args.argc, 5);
  EXPECT_STREQ(args.argv()[2], "--");
  EXPECT_STREQ(args.argv()[3], "-Dk=v");
  EXPECT_EQ(property("k"), "<missing>");
}

TEST(SoaOptions, CountZeroBecomesOne) {
  int argc = 0;
  // With a count of 0 argv may be null; init still raises the count to 1.
  SOA::init(argc, nullptr);
  EXPECT_EQ(argc, 1);
  EXPECT_EQ(SOA::init_count(), 1u);
}

TEST(SoaOptions, LaterInitLeavesItsArgumentsAlone) {
  int argc = 0;
  SOA::init(argc, nullptr);
  Args args({"prog", "-Dlate=1"});
  // Options are parsed only by the init that raises the count from 0. This one makes it 2 and does
  // nothing else, so -Dlate=1 stays in argv and sets no property.
  SOA::init(args.argc, args.argv());
  EXPECT_EQ(args.argc, 2);
  EXPECT_EQ(property("late"), "<missing>");
  EXPECT_EQ(SOA::init_count(), 2u);
}

// A malformed or missing value is reported with the text as data, never as a format, and the
// option is consumed without setting anything.
TEST(SoaOptions, ImproperInitialReferenceArguments) {
  struct Case {
    std::vector<std::string> words;
    char const* expected;
    int argc_after;
  };
  // In the first case the option and its bad value both go, so 3 words become 1. In the second the
  // option is the last word and has no value, so only it goes and 2 words remain.
  Case const cases[] = {
      {{"prog", "-initialIOR", "no-equals%n%s%s"},
       "ASSERT ERROR - Module SOA, SubID 0, Invalid Parameter: Improper -initialIOR arg: "
       "'no-equals%n%s%s'",
       1},
      {{"prog", "a", "-initialIORFile"},
       "ASSERT ERROR - Module SOA, SubID 0, Invalid Parameter: Improper -initialIORFile arg: ''",
       2},
  };
  for (Case const& c : cases) {
    // The child keeps init's effects away from the next case. EXPECT_EXIT matches standard error
    // only, so dup2 sends standard output there, and the explicit flush is needed because _Exit
    // does not write out stdio buffers. Status 3 reports a wrong count of remaining words.
    EXPECT_EXIT(
        {
          dup2(2, 1);
          Args args(c.words);
          SOA::init(args.argc, args.argv());
          std::fflush(stdout);
          std::_Exit(args.argc == c.argc_after ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), c.expected);
  }
}

TEST(SoaOptions, UsageIsPrintedAndTheProcessExits) {
  // The statement contains no exit of its own: init has to end the process with status 0, and a
  // return from it would fail the test. The expected text is a regular expression, hence the
  // escaped question mark.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        Args args({"prog", "-?"});
        SOA::init(args.argc, args.argv());
      },
      ::testing::ExitedWithCode(0),
      "\n  K-Vel Core options\n    -\\?            to display this usage information\n"
      "    -DIOR_DIRECTORY=<shared directory>\n"
      "                  to specify the shared directory for storing IORs\n\n");
}

// Calls _exit because exit is not allowed in a signal handler; status 7 tells the test that this
// handler ran.
extern "C" void programs_own_interrupt_handler(int) {
  _exit(7);
}

// The adapter's handler ends an interrupted process with 128 + SIGINT, and only where the
// program left SIGINT at its default; a handler or an ignore of the program's own stays.
TEST(SoaLifeCycle, InterruptIsTheAdaptersOnlyWhereTheProgramLeftTheDefault) {
  struct Case {
    char const* name;
    void (*disposition)(int);
    int status;
  };
  // SIGINT is 2, so the adapter's handler gives 128 + 2 = 130. Status 5 comes from the line after
  // raise, which is reached only when the signal is ignored.
  Case const cases[] = {
      {"default", SIG_DFL, 130},
      {"own handler", &programs_own_interrupt_handler, 7},
      {"ignored", SIG_IGN, 5},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // The disposition is set in the child and before init, since init decides by what it finds
    // there.
    EXPECT_EXIT(
        {
          struct sigaction before {};
          before.sa_handler = c.disposition;
          sigemptyset(&before.sa_mask);
          sigaction(SIGINT, &before, nullptr);
          int argc = 0;
          SOA::init(argc, nullptr);
          // A second start finds its own handler there and changes nothing.
          SOA::init(argc, nullptr);
          struct sigaction after {};
          sigaction(SIGINT, nullptr, &after);
          if (c.disposition != SIG_DFL && after.sa_handler != c.disposition) {
            // Status 9 means that init replaced the program's own choice. The default case skips
            // this check, as a new handler is expected there.
            std::_Exit(9);
          }
          std::raise(SIGINT);
          std::_Exit(5);
        },
        ::testing::ExitedWithCode(c.status), "");
  }
}

// Every start that runs stage 0 is ended by a stop that runs stage 1, also after the first stop
// of the process: a stop that skipped stage 1 would leave what the start made (transport
// descriptions with their devices and sockets, profile factories, the context key) behind for
// the rest of the process, and the next start would keep using it, a replaced device included.
TEST(SoaLifeCycle, EveryStartIsEndedByItsOwnStop) {
  // Installed before the first init, or the stage 0 of that start would be missing from the log.
  Vantrel::installCallback(&record_stage);
  int argc = 0;
  SOA::init(argc, nullptr);
  SOA::init(argc, nullptr);
  // Two inits bring the count to 2 but run stage 0 once, so the first of the two shutdowns only
  // lowers the count and logs nothing.
  EXPECT_EQ(stage_log, "0");
  SOA::shutdown();
  EXPECT_EQ(stage_log, "0");
  SOA::shutdown();
  EXPECT_EQ(stage_log, "01");
  EXPECT_EQ(SOA::running(), -1);
  SOA::init(argc, nullptr);
  SOA::shutdown();
  EXPECT_EQ(stage_log, "0101");
  EXPECT_EQ(SOA::running(), -1);
  // Without a matching init nothing happens, and the next init starts again.
  SOA::shutdown();
  // The surplus shutdown leaves the count at 0. It is unsigned, so going below would wrap, and the
  // next init would not be taken for a first one.
  EXPECT_EQ(SOA::init_count(), 0u);
  EXPECT_EQ(stage_log, "0101");
  SOA::init(argc, nullptr);
  EXPECT_EQ(SOA::init_count(), 1u);
  EXPECT_EQ(stage_log, "01010");
}

// Holds the list's mutex during the walk and copies the tags, so the result stays usable after
// shutdown has destroyed the descriptions.
std::vector<std::string> registered_tags() {
  std::vector<std::string> tags;
  MSD_Lock lock(_Vantrel_Transport_InfoList::mutex());
  for (auto node = _Vantrel_Transport_Info::instance_list().head(); node; node = node->next) {
    tags.push_back(node->info->tag().c_str());
  }
  return tags;
}

// Three starts and stops of the broker with its real transports: each start makes one set of
// descriptions, factories and context key, and its stop destroys them again.
TEST(SoaLifeCycle, RepeatedStartsMakeAndDestroyOneSetEachTime) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The capture spans a whole cycle, so a second set of transports made in the same round would
    // appear as extra lines.
    testing::internal::CaptureStdout();
    int argc = 0;
    SOA::init(argc, nullptr);
    // The newest registration heads the list: the output below shows IIOP registered first, yet
    // USBIOP comes first here.
    EXPECT_EQ(registered_tags(), (std::vector<std::string>{"USBIOP1.0", "IIOP1.0"}));
    EXPECT_NE(_IOP_ProfileFactory::lookup_factory(0), nullptr);           // IIOP
    EXPECT_NE(_IOP_ProfileFactory::lookup_factory(0xFFFFFFFFu), nullptr); // UsbIOP
    EXPECT_NE(SOA::get_default_context(), nullptr);
    SOA::shutdown();
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Registering transport IIOP1.0 Info \n"
                   "Registering transport USBIOP1.0 Info \n"
                   "table = 0\n");
    // The list, both factories and the context must be gone in every round, or the next start
    // would find remains of this one.
    EXPECT_TRUE(registered_tags().empty());
    EXPECT_EQ(_IOP_ProfileFactory::lookup_factory(0), nullptr);
    EXPECT_EQ(_IOP_ProfileFactory::lookup_factory(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(SOA::get_default_context(), nullptr);
  }
}

TEST(SoaLifeCycle, ManyCyclesKeepLoggingUnderTheModuleName) {
  // Only the init after the 600 cycles has something to report: "x" has no equals sign. Its
  // message must still carry the name SOA after so many starts and stops.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        for (int i = 0; i < 600; ++i) {
          int argc = 0;
          SOA::init(argc, nullptr);
          SOA::shutdown();
        }
        Args args({"prog", "-initialIOR", "x"});
        SOA::init(args.argc, args.argv());
        std::fflush(stdout);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "Module SOA, SubID 0, Invalid Parameter: Improper");
}

TEST(SoaNames, EndpointAndDomain) {
  _Vantrel_String const first = SOA::endpoint_id();
  ASSERT_EQ(first.length(), 36u);
  std::string text = first.c_str();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // 32 hex digits in groups of 8, 4, 4, 4 and 12 with four dashes between them make the 36
    // characters and put the dashes at 8, 13, 18 and 23.
    bool const dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The character tests of the C library are defined for unsigned char values, not for a
    // negative char.
    unsigned char const c = static_cast<unsigned char>(text[i]);
    EXPECT_TRUE(dash ? c == '-' : std::isxdigit(c) && !std::isupper(c)) << text;
  }
  // The id is made once and kept: a second call gives the same text.
  EXPECT_TRUE(SOA::endpoint_id() == first);
  SOA::add_name(_Vantrel_String("here"));
  EXPECT_STREQ(SOA::endpoint().c_str(), "here");
}

TEST(SoaNames, DomainFromProperty) {
  Args args({"prog", "-DVP_DOMAIN=lab"});
  SOA::init(args.argc, args.argv());
  // The define becomes the property VP_DOMAIN in init, and default_domain takes its answer from
  // there.
  EXPECT_STREQ(SOA::default_domain().c_str(), "lab");
}

TEST(SoaContexts, OnePerThreadBetweenTheStages) {
  EXPECT_EQ(SOA::get_default_context(), nullptr);
  int argc = 0;
  SOA::init(argc, nullptr);
  _Vantrel_Context* mine = SOA::get_default_context();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(SOA::get_default_context(), mine);
  _Vantrel_Context* other = nullptr;
  // The join comes before other is read, so the thread's write is complete. Afterwards the pointer
  // is only compared, as that thread's context may have ended with it.
  std::thread([&] { other = SOA::get_default_context(); }).join();
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, mine);
  SOA::shutdown();
  EXPECT_EQ(SOA::get_default_context(), nullptr);
}

// ---- services ----

class FakeServer : public _Vantrel_Transport_RPC_Server {
public:
  // The flag decides both what blocking() answers and whether run() stays until it is stopped.
  explicit FakeServer(bool blocks) : pd_blocks(blocks) {}
  Vantrel::Long state() const override { return 0; }
  // A blocking server polls every millisecond until shutdown() sets stop. The limit of 20 seconds
  // keeps a stop that does not come from hanging the test. A direct server counts the run and
  // returns at once.
  void run() override {
    runs.fetch_add(1);
    ran_on_caller = std::this_thread::get_id() == caller;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pd_blocks && !stop.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void pause() override {}
  void resume() override {}
  void shutdown() override { stop.store(true); }
  _Vantrel_Boolean blocking() override { return pd_blocks; }
  void add_name(_Vantrel_String const&) override {}
  void register_impl(_Vantrel_ImplBase&, _Vantrel_String const&, _Vantrel_String const&,
                     _IOP_ProfileList&) override {}
  void unregister_impl(_Vantrel_String const&, _Vantrel_String const&) override {}

  std::atomic<int> runs{0};
  // Set by the thread that stops the services and read by the one that serves, hence atomic.
  std::atomic<bool> stop{false};
  // Taken at construction, so ran_on_caller has a meaning only if the server is made on the thread
  // that calls start_services.
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> ran_on_caller{false};

private:
  bool pd_blocks;
};

// Ties a tag to a server so that start_services finds the fake among the registered transports. It
// does not delete the server, which has to outlive the description.
class FakeInfo : public _Vantrel_Transport_Info {
public:
  FakeInfo(char const* tag, FakeServer* server) : pd_tag(tag), pd_server(server) {}
  _IOP_Profile bind(_Vantrel_Object const&, _Vantrel_CallInfo&) const override {
    return _IOP_Profile();
  }
  _Vantrel_String const& tag() const override { return pd_tag; }
  _Vantrel_Transport_RPC_Server* server() const override { return pd_server; }
  void refresh(_Vantrel_Object const&) override {}

private:
  _Vantrel_String pd_tag;
  FakeServer* pd_server;
};

// The IIOP server, registered at start-up, serves with the fake ones. Named with port 0 it takes a
// free port rather than 9500, which other tests running at the same time may need.
void name_iiop_server() {
  for (auto node = _Vantrel_Transport_Info::instance_list().head(); node; node = node->next) {
    // A description may have no server, so the pointer is tested before it is used.
    if (node->info->tag() == IIOP_Transport::Info::key_tag() && node->info->server() != nullptr) {
      node->info->server()->add_name(_Vantrel_String("soa-test:0", -1, Vantrel::copy));
    }
  }
}

TEST(SoaServices, BlockingServersGetThreadsAndShutdownJoinsThem) {
  int argc = 0;
  SOA::init(argc, nullptr);
  name_iiop_server();
  // Both servers are declared before the registrations that point to them, so they are destroyed
  // after them.
  FakeServer blocking(true);
  FakeServer direct(false);
  _Vantrel_Transport_Info::Registration a(new FakeInfo("FAKE-A", &blocking));
  _Vantrel_Transport_Info::Registration b(new FakeInfo("FAKE-B", &direct));
  SOA::start_services();
  EXPECT_EQ(SOA::running(), 1);
  // The direct server has already run when start_services returns, because it ran on this thread.
  // The blocking one may not have begun yet, so its count is checked only after shutdown has
  // joined its thread.
  EXPECT_EQ(direct.runs.load(), 1);
  EXPECT_TRUE(direct.ran_on_caller.load());
  SOA::start_services(); // already running: nothing more starts
  EXPECT_EQ(direct.runs.load(), 1);
  SOA::shutdown();
  EXPECT_TRUE(blocking.stop.load());
  EXPECT_EQ(blocking.runs.load(), 1);
  EXPECT_FALSE(blocking.ran_on_caller.load());
  // The stop drops the id and a null remains, although a call before any init does give one.
  EXPECT_TRUE(SOA::endpoint_id().is_null());
}

TEST(SoaServices, ExitWhileServingComplains) {
  // The shutdown is left out. std::exit, unlike _Exit, runs exit handlers and static destructors,
  // so the library still gets to complain. The status stays 0, and the parentheses are escaped
  // because the text is a regular expression.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        int argc = 0;
        SOA::init(argc, nullptr);
        name_iiop_server();
        static FakeServer direct(false);
        new _Vantrel_Transport_Info::Registration(new FakeInfo("FAKE-C", &direct));
        SOA::start_services();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "ERROR - Module SOA, SubID 0, Generic Error: _ZEL_ORB::shutdown\\(\\) must be called "
      "before exiting\n");
}

} // namespace

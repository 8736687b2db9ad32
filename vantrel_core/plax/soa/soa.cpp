#include "vantrel_core/plax/soa/soa.h"

#include "oslayer/ms_uuid.h"
#include "oslayer/msd_mutex.h"
#include "oslayer/msd_thread.h"
#include "oslayer/msd_tls.h"
#include "oslayer/qk_log.h"
#include "oslayer/qk_memory.h"
#include "vantrel_core/plax/soa/init_ref.h"
#include "vantrel_core/plax/vantrel/arg_list.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/properties.h"
#include "vantrel_core/plax/vantrel/transport_info.h"
#include "vantrel_core/plax/vantrel/transport_server.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {
constexpr int cause_generic = 0;
constexpr int cause_invalid_parameter = 9;
constexpr Vantrel::ULong max_threads = 20;

// Changed under life_mutex; read by any thread.
std::atomic<Vantrel::ULong> init_count{0};
std::atomic<Vantrel::Short> psd_running{0};
_Vantrel_String psd_endpoint;
_Vantrel_Boolean psd_endpoint_set = 0;
_Vantrel_String psd_domain;
_Vantrel_Boolean psd_domain_set = 0;
MSD_Thread* threads[max_threads] = {};
Vantrel::ULong num_threads = 0;
MSD_Thread* SOA_thread_id = nullptr;
// Made at stage 0 and destroyed at stage 1; read by every thread that asks for its context.
std::atomic<MSD_ThreadLocalStorage*> context{nullptr};
_Vantrel_Context* contextList = nullptr;

// Process-wide mutexes, never destroyed: service threads and exit-time code may still reach
// them.
MSD_Mutex& endpoint_mutex() {
  static MSD_Mutex* mutex = new MSD_Mutex;
  return *mutex;
}
MSD_Mutex& domain_mutex() {
  static MSD_Mutex* mutex = new MSD_Mutex;
  return *mutex;
}
MSD_Mutex& start_mutex() {
  static MSD_Mutex* mutex = new MSD_Mutex;
  return *mutex;
}
// Serialises starts and stops: two threads that start the broker at once run stage 0 once, and a
// stop never runs stage 1 under a start that is still running stage 0.
MSD_Mutex& life_mutex() {
  static MSD_Mutex* mutex = new MSD_Mutex;
  return *mutex;
}
[[maybe_unused]] MSD_Mutex& g_life_mutex = life_mutex();
// Guards the default-context chain, which threads extend on their first use.
MSD_Mutex& context_mutex() {
  static MSD_Mutex* mutex = new MSD_Mutex;
  return *mutex;
}

// The status of a process ended by SIGINT, as a shell reports it: an interrupted process never
// reports success. Only async-signal-safe work in the handler.
constexpr int interrupted_status = 128 + SIGINT;
extern "C" void sigHandler(int) {
  _exit(interrupted_status);
}

// The SIGINT handler and the exit check are installed once per process, however often the
// adapter is started again, and only where the process left SIGINT at its default: a handler
// or an ignore set by the program stays its own. The disposition that was there before comes
// back when the library goes.
struct SignalInstallation {
  bool installed = false;
  struct sigaction previous {};

  void install() {
    if (installed) {
      return;
    }
    struct sigaction current {};
    if (sigaction(SIGINT, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
        current.sa_handler != SIG_DFL) {
      return;
    }
    struct sigaction action {};
    action.sa_handler = sigHandler;
    sigemptyset(&action.sa_mask);
    installed = sigaction(SIGINT, &action, &previous) == 0;
  }
  ~SignalInstallation() {
    if (installed) {
      sigaction(SIGINT, &previous, nullptr);
    }
  }
};
SignalInstallation signal_installation;

void quick_shutdown_at_exit() {
  SOA::quick_shutdown();
}

void install_exit_check() {
  static bool const installed = std::atexit(quick_shutdown_at_exit) == 0;
  (void)installed;
}

// "name=value" split in place at the first '='; false (and nothing changed) without one.
bool split_at_equals(char* text, char*& value) {
  char* equals = std::strchr(text, '=');
  if (equals == nullptr) {
    return false;
  }
  *equals = '\0';
  value = equals + 1;
  return true;
}

void improper_argument(char const* option, char const* value) {
  qkLogErrorAssert(0, SOA::module_id(), 0, cause_invalid_parameter, "Improper %s arg: '%s'", option,
                   value);
}

char const* const usage_lines[] = {
    "",
    "  K-Vel Core options",
    "    -?            to display this usage information",
    "    -DIOR_DIRECTORY=<shared directory>",
    "                  to specify the shared directory for storing IORs",
    "",
};
} // namespace

std::uint32_t SOA::module_id() {
  static std::uint32_t const id = [] {
    std::uint32_t registered = QK_LOG_NO_MODULE;
    qkLogModuleRegister(&registered, "SOA", 0);
    return registered;
  }();
  return id;
}

Vantrel::ULong SOA::init_count() {
  return ::init_count.load();
}

Vantrel::Short SOA::running() {
  return psd_running.load();
}

void SOA::init(int& argc, char** argv, _Vantrel_String const& name, _Vantrel_CallInfo&) {
  MSD_Lock lock(life_mutex());
  if (++::init_count != 1) {
    return;
  }
  module_id();
  qkSandStart();
  signal_installation.install();
  parse_options(argc, argv);
  if (!name.is_null()) {
    add_name(name);
  }
  Vantrel::runCallbacks(Vantrel::stage_startup);
  install_exit_check();
}

void SOA::init(int& argc, char** argv, _Vantrel_String const& name) {
  _Vantrel_CallInfo info;
  init(argc, argv, name, info);
}

void SOA::init(int& argc, char** argv, _Vantrel_CallInfo& info) {
  init(argc, argv, _Vantrel_String(), info);
}

void SOA::init(int& argc, char** argv) {
  _Vantrel_CallInfo info;
  init(argc, argv, _Vantrel_String(), info);
}

void SOA::parse_options(int& argc, char** argv) {
  int const incoming = argc;
  argc = 1;
  for (int i = 1; i < incoming; ++i) {
    char* argument = argv[i];
    if (std::strcmp(argument, "--") == 0) {
      for (int j = i; j < incoming; ++j) {
        argv[argc++] = argv[j];
      }
      return;
    }
    bool const is_ior = std::strcmp(argument, "-initialIOR") == 0;
    if (is_ior || std::strcmp(argument, "-initialIORFile") == 0) {
      // The option is consumed with its value; a missing or malformed value sets nothing.
      if (i + 1 >= incoming) {
        improper_argument(argument, "");
        continue;
      }
      char* pair = argv[++i];
      char* value = nullptr;
      if (!split_at_equals(pair, value)) {
        improper_argument(argument, pair);
        continue;
      }
      _Vantrel_Object object;
      if (is_ior) {
        object = _Vantrel_Object::_from_string(_Vantrel_String(value));
      }
      MSD_Lock lock(_SOA_InitRefTable::mutex());
      _SOA_InitRef& entry = _SOA_InitRefTable::find_or_create(_Vantrel_String(pair));
      if (is_ior) {
        entry.object = object;
      } else {
        entry.file = _Vantrel_String(value);
      }
      continue;
    }
    if (std::strcmp(argument, "-?") == 0) {
      Vantrel::runCallbacks(Vantrel::stage_usage);
      std::exit(0);
    }
    if (std::strncmp(argument, "-D", 2) == 0) {
      char* key = argument + 2;
      char* value = nullptr;
      if (!split_at_equals(key, value)) {
        value = key + std::strlen(key);
      }
      getProperties().put(_Vantrel_String(key), _Vantrel_String(value));
      continue;
    }
    argv[argc++] = argument;
  }
}

void SOA::shutdown() {
  MSD_Lock lock(life_mutex());
  if (::init_count.load() == 0) {
    return;
  }
  --::init_count;
  // The stop that ends a start runs stage 1 also when an earlier start of the process was
  // stopped already: each stage 0 is matched by a stage 1, so what a start made (transport
  // descriptions with their devices, profile factories, the context key) is gone before the next
  // start makes it again, and that start finds the device that is there then.
  if (::init_count.load() != 0) {
    return;
  }
  if (psd_running > 0) {
    stop_services();
  }
  psd_running = -1;
  {
    MSD_Lock lock(context_mutex());
    while (contextList != nullptr) {
      _Vantrel_Context* next = contextList->link;
      delete contextList;
      contextList = next;
    }
  }
  delete SOA_thread_id;
  SOA_thread_id = nullptr;
  Vantrel::runCallbacks(Vantrel::stage_shutdown);
  qkSandEnd();
}

void SOA::stop_services() {
  psd_running = -1;
  _Vantrel_Transport_InfoList& registry = _Vantrel_Transport_Info::instance_list();
  registry.Reset();
  while (_Vantrel_Transport_Info* info = registry.getnextnodevalue()) {
    if (_Vantrel_Transport_RPC_Server* server = info->server()) {
      server->shutdown();
    }
  }
  while (num_threads > 0) {
    --num_threads;
    threads[num_threads]->join(nullptr);
    delete threads[num_threads];
    threads[num_threads] = nullptr;
  }
  MSD_Lock lock(endpoint_mutex());
  psd_endpoint = _Vantrel_String();
}

_Vantrel_String SOA::endpoint_id() {
  MSD_Lock lock(endpoint_mutex());
  if (!psd_endpoint_set) {
    psd_endpoint = MS_Uuid::generate().as_identifier();
    psd_endpoint_set = !psd_endpoint.is_null();
  }
  return psd_endpoint;
}

_Vantrel_Boolean SOA::set_endpoint_id(_Vantrel_String const& id) {
  MSD_Lock lock(endpoint_mutex());
  psd_endpoint = id;
  if (!id.is_null()) {
    psd_endpoint_set = 1;
  }
  return psd_endpoint_set;
}

_Vantrel_String SOA::default_domain() {
  MSD_Lock lock(domain_mutex());
  if (!psd_domain_set) {
    char const* property = getProperties().get(_Vantrel_String("VP_DOMAIN"));
    psd_domain =
        property != nullptr ? _Vantrel_String(property) : MS_Uuid::generate().as_identifier();
    psd_domain_set = !psd_domain.is_null();
  }
  return psd_domain;
}

_Vantrel_Boolean SOA::default_domain(_Vantrel_String const& value) {
  MSD_Lock lock(domain_mutex());
  psd_domain = value;
  if (!value.is_null()) {
    psd_domain_set = 1;
  }
  return psd_domain_set;
}

_Vantrel_Boolean SOA::add_name(_Vantrel_String const& endpoint, _Vantrel_String const& domain) {
  set_endpoint_id(endpoint);
  return default_domain(domain);
}

_Vantrel_Boolean SOA::add_name(_Vantrel_String const& endpoint) {
  return add_name(endpoint, default_domain());
}

void SOA::start_services() {
  endpoint_id();
  {
    MSD_Lock lock(start_mutex());
    // Started already: the servers run, and waiting for the starting thread to end could wait
    // for ever.
    if (psd_running > 0) {
      return;
    }
    delete SOA_thread_id;
    SOA_thread_id = new MSD_Thread(MSD_Thread::self());
    psd_running = 1;
  }
  _Vantrel_Transport_InfoList& registry = _Vantrel_Transport_Info::instance_list();
  registry.Reset();
  while (_Vantrel_Transport_Info* info = registry.getnextnodevalue()) {
    _Vantrel_Transport_RPC_Server* server = info->server();
    if (server != nullptr && !server->blocking()) {
      server->run();
    }
  }
  registry.Reset();
  while (_Vantrel_Transport_Info* info = registry.getnextnodevalue()) {
    _Vantrel_Transport_RPC_Server* server = info->server();
    if (server == nullptr || !server->blocking()) {
      continue;
    }
    if (!MSD_Thread::have_multiple_threads()) {
      server->run();
      return;
    }
    if (num_threads >= max_threads) {
      qkLogError(module_id(), 0, cause_generic, "%s", "no service thread left for a server\n");
      continue;
    }
    threads[num_threads++] = new MSD_Thread(&SOA::_do_run, server);
  }
}

void* SOA::_do_run(void* server) {
  static_cast<_Vantrel_Transport_RPC_Server*>(server)->run();
  return nullptr;
}

void SOA::quick_shutdown() {
  if (psd_running > 0) {
    qkLogError(module_id(), 0, cause_generic, "%s",
               "_ZEL_ORB::shutdown() must be called before exiting\n");
  }
}

_Vantrel_Properties& SOA::getProperties() {
  static _Vantrel_Properties properties;
  return properties;
}

_Vantrel_Context* SOA::get_default_context() {
  MSD_ThreadLocalStorage* key = context.load();
  if (key == nullptr) {
    return nullptr;
  }
  _Vantrel_Context* current = static_cast<_Vantrel_Context*>(key->get());
  if (current != nullptr) {
    return current;
  }
  current = new _Vantrel_Context;
  if (current == nullptr) {
    return nullptr;
  }
  key->set(current);
  MSD_Lock lock(context_mutex());
  current->link = contextList;
  contextList = current;
  return current;
}

void SOA::callback(Vantrel::Stage stage) {
  switch (stage) {
  case Vantrel::stage_startup:
    module_id();
    if (context.load() == nullptr) {
      context.store(new MSD_ThreadLocalStorage);
    }
    break;
  case Vantrel::stage_shutdown:
    delete context.exchange(nullptr);
    break;
  case Vantrel::stage_usage:
    for (char const* line : usage_lines) {
      std::printf("%s\n", line);
    }
    break;
  }
}

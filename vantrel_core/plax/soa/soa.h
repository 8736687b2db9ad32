#pragma once

#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <cstdint>

class MSD_Mutex;
class TI_Locater;
class _SOA_ImplStatus;
class _Vantrel_CallInfo;
class _Vantrel_Context;
class _Vantrel_ImplBase;
class _Vantrel_ImplIdentity;
class _Vantrel_Object;
class _Vantrel_Properties;
class _Vantrel_Transport_RPC_Server;

// The object adapter: starts and stops the broker, names this process (endpoint id and default
// domain), keeps the initial references and the servant registry, and runs the transport
// servers when a program serves objects. Static members only; starts and stops on different
// threads are serialised, and the tables are safe under calls on many threads.
class SOA {
public:
  SOA() = delete;

  // Counts the call. The first call (and the first after the count fell back to 0) parses the
  // options out of argv, names the process after `name` when it is not null and runs stage 0.
  static void init(int& argc, char** argv, _Vantrel_String const& name, _Vantrel_CallInfo& info);
  static void init(int& argc, char** argv, _Vantrel_String const& name);
  static void init(int& argc, char** argv, _Vantrel_CallInfo& info);
  static void init(int& argc, char** argv);
  // Uncounts one init; the one that brings the count to 0 stops the services and runs stage 1,
  // every time. Without a matching init it does nothing.
  static void shutdown();

  // This process's endpoint id, generated from a new UUID the first time none is set.
  static _Vantrel_String endpoint_id();
  static _Vantrel_String endpoint() { return endpoint_id(); }
  // The set flag, which a null id leaves as it was.
  static _Vantrel_Boolean set_endpoint_id(_Vantrel_String const& id);
  // The default domain: "VP_DOMAIN" or a new UUID the first time none is set.
  static _Vantrel_String default_domain();
  static _Vantrel_String domain() { return default_domain(); }
  static _Vantrel_Boolean default_domain(_Vantrel_String const& domain);
  static _Vantrel_Boolean domain(_Vantrel_String const& value) { return default_domain(value); }
  static _Vantrel_Boolean add_name(_Vantrel_String const& endpoint, _Vantrel_String const& domain);
  static _Vantrel_Boolean add_name(_Vantrel_String const& endpoint);

  // Runs every non-blocking transport server on this thread and gives every blocking one a
  // service thread of its own.
  static void start_services();
  static void run() { start_services(); }
  // A service thread's body: the server's run().
  static void* _do_run(void* server);
  // Installed at process exit: complains when services still run.
  static void quick_shutdown();

  static _Vantrel_Properties& getProperties();
  // The calling thread's default context, made on first use; null before stage 0 or after
  // stage 1.
  static _Vantrel_Context* get_default_context();
  static void register_ti_locater(TI_Locater const&) {}
  static void begin_call() {}
  static void end_call() {}
  // Stage 0 makes the context key, stage 1 destroys it, stage 2 prints the core options.
  static void callback(Vantrel::Stage stage);

  // ---- initial references ----
  static void initial_reference(_Vantrel_String const& name, _Vantrel_Object const& object);
  static _Vantrel_Object initial_reference(_Vantrel_String const& name);
  static _Vantrel_String initial_reference_file(_Vantrel_String const& name);
  // 1 when the whole "IOR:" text reached the file.
  static _Vantrel_Boolean publish_reference(_Vantrel_String const& name,
                                            _Vantrel_Object const& object,
                                            _Vantrel_String const& path);
  static _Vantrel_Boolean publish_reference(_Vantrel_String const& name,
                                            _Vantrel_Object const& object);
  static _Vantrel_Object createObjectRef(_Vantrel_String const& url);

  // ---- servant registry ----
  static void register_impl(_Vantrel_ImplBase& impl, _Vantrel_String const& name);
  static void register_impl(_Vantrel_ImplBase& impl, _Vantrel_String const& name,
                            _Vantrel_String const& endpoint);
  static void unregister_impl(_Vantrel_ImplBase* impl);
  static _Vantrel_Boolean add_to_table(_Vantrel_ImplIdentity const& identity);
  static _Vantrel_Boolean remove_from_table(_Vantrel_ImplIdentity const& identity);
  static _Vantrel_ImplBase* lookup_impl(_Vantrel_String const& key);
  static _SOA_ImplStatus find_impl_status(_Vantrel_String const& key,
                                          _Vantrel_String const& endpoint);
  static _SOA_ImplStatus find_impl_status(_Vantrel_String const& name);

  // The error-log module "SOA", registered once per process on first need.
  static std::uint32_t module_id();
  // Observers of the life cycle.
  static Vantrel::ULong init_count();
  static Vantrel::Short running();

private:
  static void parse_options(int& argc, char** argv);
  static void stop_services();
};

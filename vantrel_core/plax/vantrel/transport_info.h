#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/msd_mutex.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _IOP_IOR;
class _Vantrel_CallInfo;
class _Vantrel_Object;
class _Vantrel_Transport_InfoList;
class _Vantrel_Transport_RPC_Server;

// A transport as the broker core sees it. Each transport registers one description while the
// broker starts; binding asks every registered description in turn.
class _Vantrel_Transport_Info {
public:
  MSD_ALLOCATION_OPERATORS

  // Registers a description for as long as it lives, and owns it.
  class Registration {
  public:
    MSD_ALLOCATION_OPERATORS

    // Registers (the result is not looked at: a refused registration still owns the
    // description).
    explicit Registration(_Vantrel_Transport_Info* info);
    Registration(Registration const&) = delete;
    Registration& operator=(Registration const&) = delete;
    // Unregisters, then deletes the description.
    ~Registration();

    _Vantrel_Transport_Info* info() const { return pd_info; }

  private:
    _Vantrel_Transport_Info* pd_info;
    _Vantrel_String pd_tag;
  };

  _Vantrel_Transport_Info() = default;
  _Vantrel_Transport_Info(_Vantrel_Transport_Info const&) = delete;
  _Vantrel_Transport_Info& operator=(_Vantrel_Transport_Info const&) = delete;

  virtual ~_Vantrel_Transport_Info();
  // A valid profile of one of the reference's profiles that this transport can reach, with a
  // client attached (the profile's rpc_client()), or an invalid profile. Fails in no other way.
  virtual _IOP_Profile bind(_Vantrel_Object const& object, _Vantrel_CallInfo& info) const = 0;
  // The transport's tag ("IIOP1.0", "USBIOP1.0"), valid while the description lives.
  virtual _Vantrel_String const& tag() const = 0;
  // The transport's server, or null.
  virtual _Vantrel_Transport_RPC_Server* server() const = 0;
  virtual void const* _safe_cast(void const* class_id) const;
  // Forgets what the transport cached about the reference, so the next bind starts afresh.
  virtual void refresh(_Vantrel_Object const& object) = 0;

  static _Vantrel_Transport_InfoList& instance_list();
  static MSD_Mutex& instance_list_mutex();
  // Prints "Registering transport <tag> Info " and puts the description first; 0 (after the
  // line) for a tag already registered, 0 (silently) when the registry does not exist.
  static _Vantrel_Boolean register_instance(_Vantrel_Transport_Info* info);
  // Takes the description out of the registry; 0 when the registry does not exist or the
  // description is null, else 1. The tag is not used.
  static _Vantrel_Boolean unregister_instance(_Vantrel_String& tag, _Vantrel_Transport_Info* info);
  // The reference's IOR without a reference taken; null for nil.
  static _IOP_IOR* object_ior(_Vantrel_Object const& object);
};

// The registry of descriptions, newest first. Insertion and removal run under its mutex; walks
// do not lock, so only one thread may walk it at a time (binding, and the adapter's start, stop
// and servant registration, all run on one thread at a time).
class _Vantrel_Transport_InfoList {
public:
  struct Node {
    MSD_ALLOCATION_OPERATORS

    _Vantrel_Transport_Info* info;
    Node* next;
  };

  _Vantrel_Transport_InfoList();
  _Vantrel_Transport_InfoList(_Vantrel_Transport_InfoList const&) = delete;
  _Vantrel_Transport_InfoList& operator=(_Vantrel_Transport_InfoList const&) = delete;
  // Frees the nodes (not the descriptions) and marks the registry gone.
  ~_Vantrel_Transport_InfoList();

  // 0 for a null description, a tag already registered, or short memory; else first in the list.
  _Vantrel_Boolean insert(_Vantrel_Transport_Info* info);
  // Unlinks the node of this very description (a refused duplicate has none).
  void remove(_Vantrel_Transport_Info* info);

  // The list's one shared cursor.
  void Reset() { pd_cursor = pd_head; }
  // The description under the cursor, which then advances; null at the end.
  _Vantrel_Transport_Info* getnextnodevalue();
  // For walks of one's own, independent of the shared cursor.
  Node const* head() const { return pd_head; }

  // Whether the registry exists (from its first use until process exit).
  static _Vantrel_Boolean is_valid() { return psd_valid; }
  // Lives as long as the process, so registrations are safe at any time.
  static MSD_Mutex& mutex();

private:
  Node* pd_head;
  Node* pd_cursor;
  static _Vantrel_Boolean psd_valid;
};

// The process-wide registry, built on first use.
class _Vantrel_InfoListSingleton {
public:
  _Vantrel_Transport_InfoList list;
};

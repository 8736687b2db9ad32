#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/msd_mutex.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _Vantrel_Transport_RPC_Client;

// The key of the binding table: one peer address.
class _IIOP_BindingBucket {
public:
  _IIOP_BindingBucket(_Vantrel_String const& host, Vantrel::UShort port)
      : pd_host(host), pd_port(port) {}
  _IIOP_BindingBucket(_IIOP_BindingBucket const& other) = default;

  Vantrel::ULong hash() const { return pd_port; }
  _Vantrel_String const& host() const { return pd_host; }
  Vantrel::UShort port() const { return pd_port; }

private:
  _Vantrel_String pd_host;
  Vantrel::UShort pd_port;
};

bool operator==(_IIOP_BindingBucket const& a, _IIOP_BindingBucket const& b);
bool operator!=(_IIOP_BindingBucket const& a, _IIOP_BindingBucket const& b);

class _IIOP_BindingInfoMap;

// One record per peer address, shared by every IIOP profile of that address, holding the one
// transport client through which they reach it.
class _IIOP_BindingInfo {
public:
  MSD_ALLOCATION_OPERATORS

  // The record of the bucket, counted once more for the caller; made (count 1, no client) when
  // the table holds none. Null when memory is short.
  static _IIOP_BindingInfo* generate(_IIOP_BindingBucket const& bucket);

  void add_ref();
  // The release that reaches 0 destroys the record: its client is invalidated and released.
  void release();
  void del_ref() { release(); }

  // Takes over the caller's reference on `client`; a client held before is released.
  void rpc_client(_Vantrel_Transport_RPC_Client* client);
  _Vantrel_Transport_RPC_Client* rpc_client() const;
  // The client when it can still carry calls: an invalidated one counts as none, so that the
  // next binding connects afresh.
  _Vantrel_Transport_RPC_Client* live_client() const;

  _Vantrel_String const& host() const { return pd_bucket.host(); }
  Vantrel::UShort port() const { return pd_bucket.port(); }
  _IIOP_BindingBucket const& bucket() const { return pd_bucket; }
  Vantrel::Long _refcount() const;

  // Stage 1 deletes the table and prints "table = 0".
  static void callback(Vantrel::Stage stage);
  static _IIOP_BindingInfoMap* my_table();
  // Guards the table, every record's count and client. Lives as long as the process.
  static MSD_Mutex& mutex();

private:
  explicit _IIOP_BindingInfo(_IIOP_BindingBucket const& bucket);
  ~_IIOP_BindingInfo();

  Vantrel::Long pd_ref_cnt;
  _Vantrel_Transport_RPC_Client* pd_client;
  _IIOP_BindingBucket pd_bucket;
};

// Records by bucket, newest first.
class _IIOP_BindingInfoMap {
public:
  MSD_ALLOCATION_OPERATORS

  _IIOP_BindingInfoMap();
  _IIOP_BindingInfoMap(_IIOP_BindingInfoMap const&) = delete;
  _IIOP_BindingInfoMap& operator=(_IIOP_BindingInfoMap const&) = delete;
  // Frees the nodes (not the records) and clears the valid flag.
  ~_IIOP_BindingInfoMap();

  // 0 when memory is short.
  _Vantrel_Boolean Bind(_IIOP_BindingBucket const& bucket, _IIOP_BindingInfo* record);
  void Unbind(_IIOP_BindingBucket const& bucket);
  // Only the node of this very record: a record that outlived an earlier table must not take
  // a newer record of its address out of the current one.
  void Unbind(_IIOP_BindingBucket const& bucket, _IIOP_BindingInfo const* record);
  _IIOP_BindingInfo** ValueOf(_IIOP_BindingBucket const& bucket);
  Vantrel::ULong length() const;

  static Vantrel::ULong hash_function(_IIOP_BindingBucket const& bucket) { return bucket.hash(); }
  static _Vantrel_Boolean is_valid() { return psd_valid; }

private:
  struct Node {
    MSD_ALLOCATION_OPERATORS

    Node(_IIOP_BindingBucket const& b, _IIOP_BindingInfo* r, Node* n)
        : bucket(b), record(r), next(n) {}
    _IIOP_BindingBucket bucket;
    _IIOP_BindingInfo* record;
    Node* next;
  };
  Node* pd_head;
  static _Vantrel_Boolean psd_valid;
};

#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/msd_mutex.h"
#include "vantrel_core/include/ms/seq.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"
#include "vantrel_core/transports/usbiop/usbiop_profile.h"

class _Vantrel_Transport_RPC_Client;

// The key of the binding table: one device. Its interfaces take no part in equality.
class _UsbIOP_BindingBucket {
public:
  MSD_ALLOCATION_OPERATORS

  _UsbIOP_BindingBucket(_Vantrel_String const& vendor, _Vantrel_String const& product,
                        _Vantrel_String const& serial, MS_Seq<UsbIOP::ListeningPoint> const& points)
      : pd_vendor(vendor), pd_product(product), pd_serial(serial), pd_points(points) {}
  _UsbIOP_BindingBucket(_UsbIOP_BindingBucket const& other) = default;

  Vantrel::ULong hash() const { return 0; }
  _Vantrel_String const& vendor_id() const { return pd_vendor; }
  _Vantrel_String const& product_id() const { return pd_product; }
  _Vantrel_String const& serial_number() const { return pd_serial; }
  MS_Seq<UsbIOP::ListeningPoint> const& listening_points() const { return pd_points; }

private:
  _Vantrel_String pd_vendor;
  _Vantrel_String pd_product;
  _Vantrel_String pd_serial;
  MS_Seq<UsbIOP::ListeningPoint> pd_points;
};

bool operator==(_UsbIOP_BindingBucket const& a, _UsbIOP_BindingBucket const& b);

class _UsbIOP_BindingInfoMap;

// One entry per device, shared by every UsbIOP profile of it, holding the one transport client
// through which they reach it.
class _UsbIOP_BindingInfo {
public:
  MSD_ALLOCATION_OPERATORS

  // The entry of the bucket's device, counted once more for the caller; made (count 1, no
  // client) when the table holds none; the table itself is made when there is none. Null when
  // memory is short.
  static _UsbIOP_BindingInfo* generate(_UsbIOP_BindingBucket const& bucket);

  void add_ref();
  // The release that reaches 0 destroys the entry and releases its client.
  void del_ref();
  void release() { del_ref(); }

  // Takes over the caller's reference; a different client held before is released, and a
  // second reference on the one already held is dropped.
  void rpc_client(_Vantrel_Transport_RPC_Client* client);
  _Vantrel_Transport_RPC_Client* rpc_client() const;
  // The client when it can still carry calls; an invalidated one counts as none.
  _Vantrel_Transport_RPC_Client* live_client() const;

  _Vantrel_String vendor_id() const { return pd_bucket.vendor_id(); }
  _Vantrel_String product_id() const { return pd_bucket.product_id(); }
  _Vantrel_String serial_number() const { return pd_bucket.serial_number(); }
  MS_Seq<UsbIOP::ListeningPoint> listening_points() const { return pd_bucket.listening_points(); }
  Vantrel::Long _refcount() const;

  static _UsbIOP_BindingInfoMap* my_table();
  // Stage 0 makes the empty table, stage 1 frees it.
  static void startup(Vantrel::Stage stage);
  // Guards the table, the counts and the clients; lives as long as the process.
  static MSD_Mutex& mutex();

private:
  explicit _UsbIOP_BindingInfo(_UsbIOP_BindingBucket const& bucket);
  ~_UsbIOP_BindingInfo();

  Vantrel::Long pd_ref_cnt;
  _Vantrel_Transport_RPC_Client* pd_client;
  _UsbIOP_BindingBucket pd_bucket;
};

// Entries by bucket, newest first; one chain.
class _UsbIOP_BindingInfoMap {
public:
  MSD_ALLOCATION_OPERATORS

  _UsbIOP_BindingInfoMap();
  _UsbIOP_BindingInfoMap(_UsbIOP_BindingInfoMap const&) = delete;
  _UsbIOP_BindingInfoMap& operator=(_UsbIOP_BindingInfoMap const&) = delete;
  ~_UsbIOP_BindingInfoMap();

  _Vantrel_Boolean Bind(_UsbIOP_BindingBucket const& bucket, _UsbIOP_BindingInfo* entry);
  void Unbind(_UsbIOP_BindingBucket const& bucket);
  // Only the node of this very entry.
  void Unbind(_UsbIOP_BindingBucket const& bucket, _UsbIOP_BindingInfo const* entry);
  _UsbIOP_BindingInfo** ValueOf(_UsbIOP_BindingBucket const& bucket);
  Vantrel::ULong length() const;

  static Vantrel::ULong hash_function(_UsbIOP_BindingBucket const&) { return 0; }
  static _Vantrel_Boolean is_valid() { return psd_is_valid; }

  static _Vantrel_Boolean psd_is_valid;

private:
  struct Node {
    MSD_ALLOCATION_OPERATORS

    Node(_UsbIOP_BindingBucket const& b, _UsbIOP_BindingInfo* e, Node* n)
        : bucket(b), entry(e), next(n) {}
    _UsbIOP_BindingBucket bucket;
    _UsbIOP_BindingInfo* entry;
    Node* next;
  };
  // Takes out the newest node of the bucket (of that entry unless `any_entry`).
  void unlink(_UsbIOP_BindingBucket const& bucket, bool any_entry,
              _UsbIOP_BindingInfo const* entry);

  Node* pd_head;
};

#pragma once

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _IOP_ProfileList;
class _SOA_Call;
class _Vantrel_ArgList;
class _Vantrel_ExceptionBase;
class _Vantrel_ImplBase;

// A transport's server side, started and stopped by the object adapter.
class _Vantrel_Transport_RPC_Server {
public:
  MSD_ALLOCATION_OPERATORS

  _Vantrel_Transport_RPC_Server() = default;
  _Vantrel_Transport_RPC_Server(_Vantrel_Transport_RPC_Server const&) = delete;
  _Vantrel_Transport_RPC_Server& operator=(_Vantrel_Transport_RPC_Server const&) = delete;

  virtual ~_Vantrel_Transport_RPC_Server();
  virtual Vantrel::Long state() const = 0;
  // Serves requests; when blocking() is true it keeps the calling thread until shutdown().
  virtual void run() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  // Makes a running run() return; safe from another thread.
  virtual void shutdown() = 0;
  virtual _Vantrel_Boolean blocking() = 0;
  // Makes the server answer for requests addressed to the endpoint id.
  virtual void add_name(_Vantrel_String const& endpoint) = 0;
  // Appends the profiles through which this server reaches the servant.
  virtual void register_impl(_Vantrel_ImplBase& impl, _Vantrel_String const& name,
                             _Vantrel_String const& endpoint, _IOP_ProfileList& profiles) = 0;
  virtual void unregister_impl(_Vantrel_String const& name, _Vantrel_String const& endpoint) = 0;
  virtual void const* _safe_cast(void const* class_id) const;
};

// The transport's side of one incoming call, used by the adapter's call object.
class _Vantrel_Transport_ServerFrame {
public:
  // Reads the request's in and inout arguments into `args` (args._demarshal_in).
  virtual _Vantrel_Boolean get_inputs(_SOA_Call& call, _Vantrel_ArgList& args) = 0;
  // Writes a reply with the result and the out and inout arguments (args._marshal_out).
  virtual _Vantrel_Boolean send_outputs(_SOA_Call& call, _Vantrel_ArgList& args) = 0;
  virtual _Vantrel_Boolean send_exception(_SOA_Call& call,
                                          _Vantrel_ExceptionBase const& exception) = 0;
  // When the call object goes; nothing here.
  virtual void finished(_SOA_Call& call);

  // The process-wide frame whose operations do nothing and succeed.
  static _Vantrel_Transport_ServerFrame& null();

protected:
  _Vantrel_Transport_ServerFrame() = default;
  _Vantrel_Transport_ServerFrame(_Vantrel_Transport_ServerFrame const&) = default;
  _Vantrel_Transport_ServerFrame& operator=(_Vantrel_Transport_ServerFrame const&) = default;
  // Frames are made and destroyed as their own class, never through this base.
  ~_Vantrel_Transport_ServerFrame() = default;
};

class _Vantrel_NullServerFrame : public _Vantrel_Transport_ServerFrame {
public:
  _Vantrel_Boolean get_inputs(_SOA_Call& call, _Vantrel_ArgList& args) override;
  _Vantrel_Boolean send_outputs(_SOA_Call& call, _Vantrel_ArgList& args) override;
  _Vantrel_Boolean send_exception(_SOA_Call& call,
                                  _Vantrel_ExceptionBase const& exception) override;
};

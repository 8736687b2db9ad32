/*
 * Implements object references as thin handles on a shared, counted IOR, and answers whether the
 * target supports an interface. Copying, reading from text or a stream, and destruction keep one
 * count per non-nil handle. The type and representation are function-local statics tied to the
 * core mapping, whose creator comes back here to make nil references. An interface query first
 * finds out where the target lives: a servant of this process is held and asked directly,
 * otherwise an "_is_a" request is built, invoked and its Boolean result read. Failures of a query
 * are reported through the caller's call info.
 */
#include "vantrel_core/plax/vantrel/object.h"

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/soa/soa_call.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/impl_arg_list.h"
#include "vantrel_core/plax/vantrel/impl_base.h"
#include "vantrel_core/plax/vantrel/listening_point.h"
#include "vantrel_core/plax/vantrel/local_surrogate.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/request.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/plax/vantrel/transport_client.h"
#include "vantrel_core/plax/vantrel/typecode.h"

_Vantrel_Object::_Vantrel_Object(_IOP_IOR* ior) : pd_ior(ior) {
  if (pd_ior != nullptr) {
    pd_ior->reference();
  }
}

_Vantrel_Object::_Vantrel_Object(_Vantrel_Object const& other)
    : _Vantrel_TxType(other), pd_ior(other.pd_ior) {
  if (pd_ior != nullptr) {
    pd_ior->reference();
  }
}

_Vantrel_Object& _Vantrel_Object::operator=(_Vantrel_Object const& other) {
  if (this == &other) {
    return *this;
  }
  // The new pointer is copied out and counted before the old IOR is let go, so nothing that this
  // release destroys can take the new IOR with it.
  _IOP_IOR* ior = other.pd_ior;
  if (ior != nullptr) {
    ior->reference();
  }
  if (pd_ior != nullptr) {
    pd_ior->unreference();
  }
  pd_ior = ior;
  return *this;
}

_Vantrel_Object::~_Vantrel_Object() {
  if (pd_ior != nullptr) {
    pd_ior->unreference();
  }
}

_Vantrel_String _Vantrel_Object::_to_string() const {
  _Vantrel_String text;
  _Vantrel_Boolean res = _IOP_IOR::stringify(text, pd_ior, _get_typeref());
  VANTREL_ASSERT(res);
  return text;
}

_Vantrel_Object _Vantrel_Object::_from_string(_Vantrel_AddressableString const& text) {
  _IOP_IOR* ior = nullptr;
  if (!_IOP_IOR::unstringify(text, ior)) {
    return _Vantrel_Object();
  }
  _Vantrel_Object object(ior);
  // unstringify leaves one count with this function and the constructor above took another.
  // Dropping the first leaves the handle with exactly one: 1, then 2, then 1. Text that names no
  // target can succeed with a null ior, hence the test.
  if (ior != nullptr) {
    ior->unreference();
  }
  return object;
}

_Vantrel_Boolean _Vantrel_Object::_marshal(_Vantrel_Transport_OutStream& out) const {
  return _IOP_IOR::marshal(out, pd_ior, _get_typeref());
}

_Vantrel_Boolean _Vantrel_Object::_demarshal(_Vantrel_Transport_InStream& in) {
  if (pd_ior != nullptr) {
    pd_ior->unreference();
    // Cleared at once, because after a failed read the destructor would otherwise release the same
    // count a second time.
    pd_ior = nullptr;
  }
  _IOP_IOR* ior = nullptr;
  _Vantrel_Boolean ok = _IOP_IOR::demarshal(in, ior);
  if (ok) {
    pd_ior = ior; // already counted for us
  }
  return ok;
}

_Vantrel_Representation const& _Vantrel_Object::_get_representation() const {
  return _rep();
}

void const* _Vantrel_Object::_safe_cast(_Vantrel_Representation const&) const {
  return nullptr;
}

_Vantrel_AnyRef _Vantrel_Object::_clone() const {
  _Vantrel_Object* copy = new _Vantrel_Object(*this);
  return copy != nullptr ? _Vantrel_AnyRef(*copy) : _Vantrel_AnyRef();
}

// The address of the static serves as the class's identity; its content is not used.
void const* _Vantrel_Object::_class_id() {
  static char id;
  return &id;
}

void const* _Vantrel_Object::_base_cast(void const* class_id) const {
  return class_id == _class_id() ? this : nullptr;
}

_Vantrel_Object* _Vantrel_Object::_down_cast(_Vantrel_AnyRef any) {
  // _TxType is a virtual base, so static_cast cannot go down from it. _base_cast returns the
  // address of the _Vantrel_Object itself, which makes the cast back from void valid; another
  // class id gives null.
  return static_cast<_Vantrel_Object*>(const_cast<void*>(any._base_cast(_class_id())));
}

_Vantrel_Object const* _Vantrel_Object::_down_cast_const(_Vantrel_AnyConstRef any) {
  return static_cast<_Vantrel_Object const*>(any._base_cast(_class_id()));
}

namespace {
_Vantrel_Transport_RPC_Client* bound_client(_IOP_IOR* ior) {
  return ior != nullptr ? ior->bound_rpc_client() : nullptr;
}
} // namespace

_Vantrel_Transport_ListeningPoint* _Vantrel_Object::bound_listen_point() const {
  _Vantrel_Transport_RPC_Client* client = bound_client(pd_ior);
  return client != nullptr ? client->listening_point() : nullptr;
}

void _Vantrel_Object::run() const {
  _Vantrel_Transport_RPC_Client* client = bound_client(pd_ior);
  if (client != nullptr) {
    client->run();
  }
}

void _Vantrel_Object::shutdown() const {
  _Vantrel_Transport_RPC_Client* client = bound_client(pd_ior);
  if (client != nullptr) {
    client->shutdown();
  }
}

_Vantrel_TypeRef const& _Vantrel_Object::_tc() {
  // Declared before ref, so it is destroyed after the reference that points to it. The last
  // argument is 0 here, where create_type passes 1 for its heap objects.
  static _Vantrel_IDL_ObjrefType type_code(_Vantrel_String("IDL:CORBA/Object:1.0"),
                                           _Vantrel_String("Object"), 0);
  static _Vantrel_TypeRef const ref(&type_code);
  return ref;
}

// The null creator is replaced by the core mapping's own, so create_val on this representation
// goes through _Vantrel_CoreMapping::creator, case tk_objref, to _create and yields a nil
// reference.
_Vantrel_Representation const& _Vantrel_Object::_rep() {
  // Built once: rebuilding a shared static on every call would race between threads.
  static _Vantrel_Representation const rep = Vantrel::core_mapping().create_rep(_tc(), 0, nullptr);
  return rep;
}

_Vantrel_AnyRef _Vantrel_Object::_create(_Vantrel_Representation const&) {
  _Vantrel_Object* object = new _Vantrel_Object;
  return object != nullptr ? _Vantrel_AnyRef(*object) : _Vantrel_AnyRef();
}

// ---- local or remote ----

namespace {
typedef _Vantrel_SystemException SE;

void store(_Vantrel_CallInfo& info, SE::_ENUM_EXCEPTIONKind kind,
           Vantrel::_ENUM_CompletionStatus completion) {
  // The exception is a temporary that ends with this statement, so the call info is told to copy
  // it.
  _Vantrel_CallException::exception(info, SE(0, completion, kind), Vantrel::copy);
}

// The signature of "_is_a" as a reference sends it: a Boolean result and the repository id in.
struct IsAQuestion {
  _Vantrel_Arg::Mode directions[1] = {_Vantrel_Arg::IN};
  _Vantrel_Representation const* reps[1] = {&_Vantrel_String::_rep()};
  _Vantrel_String names[1] = {_Vantrel_String("repository_id")};
  _Vantrel_String operation{"_is_a"};
};

IsAQuestion const& is_a_question() {
  static IsAQuestion const question;
  return question;
}
} // namespace

_SOA_ImplStatus _Vantrel_Object::_impl_status() const {
  if (pd_ior == nullptr) {
    return _SOA_ImplStatus(_SOA_ImplStatus::not_here, 0, nullptr);
  }
  // An IOR made in this process for a servant knows its surrogate; it counts it, so the
  // surrogate outlives this look even while the servant is being unregistered.
  _Vantrel_LocalSurrogate* surrogate = pd_ior->local_surrogate();
  if (surrogate != nullptr) {
    // A marked surrogate is treated as having no servant, whatever servant() would return.
    _Vantrel_ImplBase* servant = surrogate->marked() ? nullptr : surrogate->servant();
    if (servant == nullptr) {
      return _SOA_ImplStatus(_SOA_ImplStatus::not_here, 0, nullptr);
    }
    return _SOA_ImplStatus(_SOA_ImplStatus::in_process, servant->_serial_number(), surrogate);
  }
  return SOA::find_impl_status(pd_ior->object_key(), pd_ior->endpoint_id());
}

_Vantrel_Boolean _Vantrel_Object::_query_interface(_Vantrel_TypeRef type,
                                                   _Vantrel_CallInfo& info) const {
  _SOA_ImplStatus const status = _impl_status();
  if (status.status == _SOA_ImplStatus::in_process) {
    // The servant can go away between the status lookup and this point. The grab is therefore
    // tested again, and stays in scope until the servant has answered.
    _SOA_GrabbedImpl grab(status.surrogate());
    if (grab.impl() == nullptr) {
      store(info, SE::InvalidObjRef, Vantrel::MAYBE);
      return 0;
    }
    // Removes an exception left by an earlier call, so that a 0 from the servant reads as a plain
    // no and not as a failure.
    _Vantrel_CallException::clear_exception(info);
    return grab.impl()->_query_interface(type);
  }

  // The remote question carries a repository id, which only an object-reference type has.
  _Vantrel_IDL_ObjrefType const* objref =
      type.type() != nullptr ? _Vantrel_IDL_ObjrefType::narrow(*type.type()) : nullptr;
  // Refused before a request exists, hence completion NO.
  if (objref == nullptr) {
    store(info, SE::BadParameter, Vantrel::NO);
    return 0;
  }
  IsAQuestion const& question = is_a_question();
  _Vantrel_Impl_ArgList* args =
      new _Vantrel_Impl_ArgList(_Vantrel_Primitive1::_prim_rep(_Vantrel_TypeRef::tk_boolean), 1,
                                question.directions, question.reps, question.names);
  // The slot's value is fetched as a string so the repository id can be written into it. A missing
  // list and a missing string end in the same error below.
  _Vantrel_String* id = args != nullptr ? _Vantrel_String::_down_cast((*args)[0].value()) : nullptr;
  if (id == nullptr) {
    if (args != nullptr) {
      args->release();
    }
    store(info, SE::MemoryAllocation, Vantrel::NO);
    return 0;
  }
  *id = objref->id();
  _Vantrel_Boolean answer = 0;
  {
    // Scoped to this block so that the request, which was given *args, is gone before args is
    // released.
    _Vantrel_Request request(*this, question.operation, *args, info);
    // A reply that carries an exception holds no answer either.
    if (request.invoke() && _Vantrel_CallException::exception(info) == nullptr) {
      void* res = _Vantrel_Primitive1::_down_cast_prim(args->result().value(),
                                                       _Vantrel_TypeRef::tk_boolean);
      VANTREL_ASSERT(res != NULL);
      answer = *static_cast<_Vantrel_Boolean*>(res);
    }
  }
  // The answer was copied out above, since res points into the list released here.
  args->release();
  return answer;
}

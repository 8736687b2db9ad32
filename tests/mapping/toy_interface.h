/*
 * Carries a call from a client reference to a servant, either directly or as a request. Toy's
 * methods look at the implementation's status: for a servant in this process that allows bypass
 * they call the skeleton's virtual method, and otherwise they pack the arguments into a list and
 * send a _ZEL_Request. On the receiving side _query_operation matches the operation name and
 * returns a static dispatch function, which checks and unpacks the arguments before calling the
 * same virtual method. Errors travel in the environment on both routes. servant_skeleton is
 * defined after _BOA_Toy because it needs the complete class.
 */
#pragma once

// A toy IDL interface written by hand in the shape of generated code:
//
//   interface Toy {
//     unsigned long Bump(in unsigned long step, inout long total);
//     oneway void Poke(in unsigned long value);
//   };
//
// Toy is the client stub, _BOA_Toy the skeleton a servant derives from.

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/mappings/zel_orb/zel_arglist.h"
#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/mappings/zel_orb/zel_impl_base.h"
#include "vantrel_core/mappings/zel_orb/zel_mapping.h"
#include "vantrel_core/mappings/zel_orb/zel_object.h"
#include "vantrel_core/mappings/zel_orb/zel_representation_list.h"
#include "vantrel_core/mappings/zel_orb/zel_request.h"
#include "vantrel_core/plax/soa/soa_call.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/local_surrogate.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/skel_arg.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/plax/vantrel/typecode.h"

namespace toy {

typedef _Vantrel_SystemException SE;
typedef _Vantrel_TypeRef TR;

inline void invalid_reference(_ZEL_Environment& env) {
  // The exception is a temporary of this function, so it is passed with copy rather than lent.
  env.set_exception(SE(SE::InvalidObjRef), Vantrel::copy);
}

// Declared early because servant_skeleton names the type before the class is defined.
class _BOA_Toy;

// The servant's skeleton for a direct call, or null with InvalidObjRef in env when the servant
// is gone, going or not a Toy in this mapping.
inline _BOA_Toy* servant_skeleton(_SOA_GrabbedImpl const& grab, _ZEL_Environment& env);

// A call ending with an exception reports a system exception; anything else becomes Unknown.
inline void exception_end(_ZEL_Environment& env) {
  // A null value means the call raised nothing, and the environment is left alone. A user
  // exception fails SE::_cast and is replaced by Unknown, since neither operation declares an
  // exception of its own.
  _Vantrel_ExceptionBase* held = env.exception_value();
  if (held != nullptr && SE::_cast(held) == nullptr) {
    env.set_exception(SE(SE::Unknown), Vantrel::copy);
  }
}

// Client-side reference. It adds no data: the reference state lives in the virtual bases, which
// the most derived class has to initialize itself, so the constructors below name them directly.
class Toy : public virtual _ZEL_Object {
public:
  Toy() = default;
  // Does no type check, so the caller must know that the object is a Toy. The second argument
  // keeps a plain object from turning into a Toy implicitly.
  Toy(_Vantrel_Object const& object, Vantrel::Explicit)
      : _Vantrel_TxType(object), _Vantrel_Object(object) {}
  // A base left out of this list would be default-constructed, and the copy would lose that part
  // of the reference.
  Toy(Toy const& other) : _Vantrel_TxType(other), _Vantrel_Object(other), _ZEL_Object(other) {}
  Toy& operator=(Toy const& other) {
    _ZEL_Object::operator=(other);
    return *this;
  }
  ~Toy() override = default;

  static _Vantrel_String const& _repository_id() {
    static _Vantrel_String const id("IDL:Toy:1.0");
    return id;
  }
  // The statics are built in order, each from those before it. Every caller gets the same pointer,
  // which lets is_toy succeed on its quick pointer comparison.
  static _Vantrel_TypeRef const* _init_tc() {
    static _Vantrel_String const intf_id;
    static _Vantrel_String const rep_id(_repository_id());
    static _Vantrel_IDL_ObjrefType t(rep_id, intf_id, 0);
    static _Vantrel_TypeRef const tc(&t);
    return &tc;
  }
  static _Vantrel_Representation const& _rep() {
    static _Vantrel_Representation const rep = ZEL::mapping().create_rep(*_init_tc(), 1, &_create);
    return rep;
  }
  static _Vantrel_AnyRef _create(_Vantrel_Representation const&) {
    Toy* made = new Toy;
    return made != nullptr ? _Vantrel_AnyRef(*made) : _Vantrel_AnyRef();
  }
  static Toy const* _down_cast_const(_Vantrel_AnyConstRef any) {
    // The cast from void is right because _safe_cast, asked for this class's representation,
    // returns the address of the Toy itself. A null result stays null.
    return static_cast<Toy const*>(any._safe_cast(_rep()));
  }

  _Vantrel_Representation const& _get_representation() const override { return _rep(); }
  // The result is an untyped pointer, and with virtual bases a base can lie at another address
  // than the whole object. So each class answers only for its own representation and passes the
  // rest to its base.
  void const* _safe_cast(_Vantrel_Representation const& rep) const override {
    if (rep == _rep()) {
      return this;
    }
    return _ZEL_Object::_safe_cast(rep);
  }
  _Vantrel_AnyRef _clone() const override {
    // The copy is a new heap object that the receiver has to destroy.
    Toy* copy = new Toy(*this);
    return copy != nullptr ? _Vantrel_AnyRef(*copy) : _Vantrel_AnyRef();
  }

  // total is both read and written, so on return it holds what the servant left in it. The
  // function result comes back separately.
  Vantrel::ULong Bump(Vantrel::ULong step, Vantrel::Long& total, _ZEL_Environment& env) const;
  void Poke(Vantrel::ULong value, _ZEL_Environment& env) const;
};

// Server-side base: a servant implements the two pure virtual methods, and the rest turns a
// generic call into one of them.
class _BOA_Toy : public virtual _ZEL_ImplBase {
public:
  _BOA_Toy() = default;
  ~_BOA_Toy() override = default;

  _Vantrel_TypeRef _most_derived_interface() const override { return *Toy::_init_tc(); }
  // Callers cast the result to _BOA_Toy*, so type and mapping both have to match. A Toy asked for
  // in another mapping gives null at once, without trying the base; any other type is left to
  // _ZEL_ImplBase.
  void* _downcast_impl(_Vantrel_TypeRef const& type,
                       _Vantrel_Mapping const& mapping) const override {
    if (is_toy(type)) {
      return &mapping == &ZEL::mapping() ? const_cast<_BOA_Toy*>(this) : nullptr;
    }
    return _ZEL_ImplBase::_downcast_impl(type, mapping);
  }
  // Answers whether the servant supports the type at all, so unlike _downcast_impl it takes no
  // account of the mapping.
  _Vantrel_Boolean _query_interface(_Vantrel_TypeRef const& type) const override {
    return is_toy(type) || _Vantrel_ImplBase::_query_interface(type);
  }
  _Vantrel_DispatchFn _query_operation(_SOA_Call& call, _SOA_GrabbedImpl*& grab) const override {
    static _Vantrel_String const* const my_iface = &Toy::_repository_id();
    static _Vantrel_String const local_short_op_Bump("Bump");
    static _Vantrel_String const local_short_op_Poke("Poke");
    _Vantrel_String const interface_id = call.intf_id();
    // A null interface id leaves the choice to the operation name alone. Any other id must equal
    // IDL:Toy:1.0, or the lookup goes to the base.
    if (interface_id.is_null() || interface_id == *my_iface) {
      _Vantrel_String const operation = call.oper();
      if (operation == local_short_op_Bump) {
        // A list already on the call is kept as it is, which is why the dispatch function checks
        // the argument count and types again.
        if (call.get_args() == nullptr) {
          call.set_args(_create_args_Bump());
        }
        return &_dispatch_fn_Bump;
      }
      if (operation == local_short_op_Poke) {
        if (call.get_args() == nullptr) {
          call.set_args(_create_args_Poke());
        }
        return &_dispatch_fn_Poke;
      }
    }
    // Reached for other interfaces and for names that are not Toy's, so that the base can answer
    // for its own operations.
    return _ZEL_ImplBase::_query_operation(call, grab);
  }

  // Reached by the stub's direct call and by _dispatch_fn_Bump. In the first case env is the
  // client's own, in the second one built from the call info.
  virtual Vantrel::ULong Bump(Vantrel::ULong step, Vantrel::Long& total, _ZEL_Environment& env) = 0;
  virtual void Poke(Vantrel::ULong value, _ZEL_Environment& env) = 0;

  // Describes the slots without filling them: each gets a representation and a direction but no
  // value. The order is the one in which _dispatch_fn_Bump indexes args, and the result has its
  // own slot, so the length is 2, not 3.
  virtual _Vantrel_ArgList* _create_args_Bump() const {
    _ZEL_FixedArgList<2>* args = new _ZEL_FixedArgList<2>;
    if (args == nullptr) {
      return nullptr;
    }
    args->result_arg().set(_Vantrel_Primitive1::_rep(TR::tk_ulong), _Vantrel_Arg::OUT);
    args->arg(0).set(_Vantrel_String("step"), _Vantrel_Primitive1::_rep(TR::tk_ulong),
                     _Vantrel_Arg::IN);
    args->arg(1).set(_Vantrel_String("total"), _Vantrel_Primitive1::_rep(TR::tk_long),
                     _Vantrel_Arg::INOUT);
    return args;
  }
  // Poke returns nothing, so no result slot is set.
  virtual _Vantrel_ArgList* _create_args_Poke() const {
    _ZEL_FixedArgList<1>* args = new _ZEL_FixedArgList<1>;
    if (args == nullptr) {
      return nullptr;
    }
    args->arg(0).set(_Vantrel_String("value"), _Vantrel_Primitive1::_rep(TR::tk_ulong),
                     _Vantrel_Arg::IN);
    return args;
  }

  static void _dispatch_fn_Bump(_Vantrel_ImplBase* impl, _Vantrel_CallInfo& info,
                                _Vantrel_ArgList& args) {
    // impl is only known as a virtual base, and C++ does not allow a static_cast down from one.
    // _downcast_impl gives the skeleton's address instead.
    _BOA_Toy* self = static_cast<_BOA_Toy*>(impl->_downcast_impl(*Toy::_init_tc(), ZEL::mapping()));
    VANTREL_ASSERT(self != NULL);
    // Comes before args[0] and args[1] are touched. The environment made here from info carries
    // BadParameter back to the caller.
    if (args.length() != 2) {
      _ZEL_Environment env(info);
      env.set_exception(SE(SE::BadParameter), Vantrel::copy);
      return;
    }
    // Views rather than casts: a value of another mapping with an equal type code is seen
    // through a converted copy, written back after the call.
    _Vantrel_PrimSkelArg result(args.result(), info, TR::tk_ulong);
    _Vantrel_PrimSkelArg step(args[0], info, TR::tk_ulong);
    _Vantrel_PrimSkelArg total(args[1], info, TR::tk_long);
    // Locals are destroyed in reverse order, so this environment goes first, then total, step and
    // result.
    _ZEL_Environment env(info);
    // All three views are checked before any value() is dereferenced, so the servant is not called
    // with only part of its arguments.
    if (!result.valid() || !step.valid() || !total.valid()) {
      env.set_exception(SE(SE::BadParameter), Vantrel::copy);
      return;
    }
    *static_cast<Vantrel::ULong*>(result.value()) =
        self->Bump(*static_cast<Vantrel::ULong*>(step.value()),
                   *static_cast<Vantrel::Long*>(total.value()), env);
  }
  // The same steps as for Bump with one argument and no result view, as there is nothing to hand
  // back.
  static void _dispatch_fn_Poke(_Vantrel_ImplBase* impl, _Vantrel_CallInfo& info,
                                _Vantrel_ArgList& args) {
    _BOA_Toy* self = static_cast<_BOA_Toy*>(impl->_downcast_impl(*Toy::_init_tc(), ZEL::mapping()));
    VANTREL_ASSERT(self != NULL);
    if (args.length() != 1) {
      _ZEL_Environment env(info);
      env.set_exception(SE(SE::BadParameter), Vantrel::copy);
      return;
    }
    _Vantrel_PrimSkelArg value(args[0], info, TR::tk_ulong);
    _ZEL_Environment env(info);
    if (!value.valid()) {
      env.set_exception(SE(SE::BadParameter), Vantrel::copy);
      return;
    }
    self->Poke(*static_cast<Vantrel::ULong*>(value.value()), env);
  }

private:
  // The pointer comparison settles the usual case. A type code built elsewhere with the same
  // content is a different object, so it needs the full comparison.
  static bool is_toy(_Vantrel_TypeRef const& type) {
    _Vantrel_TypeRef const& mine = *Toy::_init_tc();
    return type.type() == mine.type() || type.is_equal(mine, &_Vantrel_TypeRef::full_comparison);
  }
};

inline _BOA_Toy* servant_skeleton(_SOA_GrabbedImpl const& grab, _ZEL_Environment& env) {
  _Vantrel_ImplBase* servant = grab.impl();
  _BOA_Toy* skeleton = nullptr;
  // A marked surrogate is turned away even though impl() still gives a servant. The skeleton then
  // stays null and takes the same error path as a servant of the wrong type.
  if (servant != nullptr && !grab.surrogate()->marked()) {
    skeleton = static_cast<_BOA_Toy*>(servant->_downcast_impl(*Toy::_init_tc(), ZEL::mapping()));
  }
  if (skeleton == nullptr) {
    invalid_reference(env);
  }
  return skeleton;
}

inline Vantrel::ULong Toy::Bump(Vantrel::ULong step, Vantrel::Long& total,
                                _ZEL_Environment& env) const {
  static _Vantrel_String const _op_name("Bump");
  static _Vantrel_String const _arg_name[] = {_Vantrel_String("step"), _Vantrel_String("total")};

  // in_process tries the direct call but may still fall through to the request; other_endpoint
  // goes straight to the request; any other status ends with InvalidObjRef and a result of 0.
  _SOA_ImplStatus status = _impl_status();
  if (status.status == _SOA_ImplStatus::in_process) {
    // The grab stays in scope during the direct call. If bypass is refused, it is released at the
    // end of this block, before the request is built.
    _SOA_GrabbedImpl grab(status.surrogate());
    _BOA_Toy* skeleton = servant_skeleton(grab, env);
    if (skeleton == nullptr) {
      return 0;
    }
    if (skeleton->_allow_bypass()) {
      // Drops what an earlier call may have left, so that exception_end judges only this call.
      env.clear_exception();
      Vantrel::ULong result = skeleton->Bump(step, total, env);
      exception_end(env);
      return result;
    }
  } else if (status.status != _SOA_ImplStatus::other_endpoint) {
    invalid_reference(env);
    return 0;
  }
  // Bump declares no exceptions of its own, so the expected list is built from the mapping's
  // standard ones.
  _ZEL_RepresentationList expected(_ZEL_Mapping::std_exceptions(), 0);
  env.expected_exception_reps(expected);
  // Stays 0 when no reply writes it, so a failed call returns 0 and env tells why.
  Vantrel::ULong result = 0;
  {
    // The slots borrow step, total and result, so the reply is written straight into them and they
    // must outlive the list. The inner block ends the request and the arguments before the
    // expected exceptions are withdrawn.
    _ZEL_FixedArgList<2> args;
    args.arg(0).set(_arg_name[0], _Vantrel_Arg::IN, step, Vantrel::borrow);
    args.arg(1).set(_arg_name[1], _Vantrel_Arg::INOUT, total, Vantrel::borrow);
    args.result_arg().set(_Vantrel_Arg::OUT, result, Vantrel::borrow);
    _ZEL_Request request(*this, _op_name, args, env);
    request.invoke();
  }
  // The list lives on this stack: the caller's environment must not keep pointing at it.
  env.withdraw_expected_exceptions(expected);
  exception_end(env);
  return result;
}

// Follows the same three routes as Bump, without a result to return.
inline void Toy::Poke(Vantrel::ULong value, _ZEL_Environment& env) const {
  static _Vantrel_String const _op_name("Poke");
  static _Vantrel_String const _arg_name[] = {_Vantrel_String("value")};

  _SOA_ImplStatus status = _impl_status();
  if (status.status == _SOA_ImplStatus::in_process) {
    _SOA_GrabbedImpl grab(status.surrogate());
    _BOA_Toy* skeleton = servant_skeleton(grab, env);
    if (skeleton == nullptr) {
      return;
    }
    if (skeleton->_allow_bypass()) {
      env.clear_exception();
      // In process the oneway call is an ordinary function call: Poke returns only after the
      // servant has finished, and env can hold its exception.
      skeleton->Poke(value, env);
      exception_end(env);
      return;
    }
  } else if (status.status != _SOA_ImplStatus::other_endpoint) {
    invalid_reference(env);
    return;
  }
  _ZEL_RepresentationList expected(_ZEL_Mapping::std_exceptions(), 0);
  env.expected_exception_reps(expected);
  {
    _ZEL_FixedArgList<1> args;
    args.arg(0).set(_arg_name[0], _Vantrel_Arg::IN, value, Vantrel::borrow);
    _ZEL_Request request(*this, _op_name, args, env);
    // A oneway request has no reply to wait for, so there is no result slot to lend and nothing is
    // written back.
    request.send_oneway();
  }
  // Has to come before the function returns, because expected is a local that env still refers to.
  env.withdraw_expected_exceptions(expected);
  exception_end(env);
}

} // namespace toy

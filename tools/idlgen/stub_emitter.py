"""Emits the client stub class of an IDL interface: an object reference whose
operations call a same-process servant directly when it allows that and
otherwise send a request through the language mapping.
"""

import cpp_types as ct

_MODES = {"in": "_Vantrel_Arg::IN", "out": "_Vantrel_Arg::OUT", "inout": "_Vantrel_Arg::INOUT"}


def _member_name(op):
    """Attribute accessors bear the attribute's name; operations their own."""
    return op.source.name if op.kind in ("getter", "setter") else op.wire_name


def _signature(op, qualified=None):
    params = [f"{ct.param_type(p)} {p.name}" for p in op.parameters] + ["_ZEL_Environment& env"]
    result = ct.result_type(op.result, op.source.location)
    name = f"{qualified}::{_member_name(op)}" if qualified else _member_name(op)
    return f"{result} {name}({', '.join(params)})"


def emit_stub_declaration(interface):
    name = interface.name
    lines = [
        f"class _BOA_{name};",
        "",
        f"class {name} : public virtual _ZEL_Object {{",
        "public:",
        f"  {name}();",
        "  // Shares the object's IOR without any check.",
        f"  {name}(_Vantrel_Object const& obj, Vantrel::Explicit);",
        f"  {name}({name} const& other);",
        f"  {name}& operator=({name} const& other);",
        f"  ~{name}() override;",
        "",
        f'  // "{interface.repository_id}", the same string object on every call.',
        "  static _Vantrel_String const& _repository_id();",
        "  static _Vantrel_TypeRef const* _init_tc();",
        "  static _Vantrel_Representation const& _rep();",
        f"  static {name} const* _down_cast_const(_Vantrel_AnyConstRef any);",
        f"  static {name}* _down_cast(_Vantrel_AnyRef any);",
        "  // A new nil reference, owned by the returned reference.",
        "  static _Vantrel_AnyRef _create(_Vantrel_Representation const& rep);",
        "  // Asks the target unless obj already is one; nil, with any failure left in env, when",
        "  // it does not support the interface.",
        f"  static {name} _narrow(_Vantrel_Object const& obj, _ZEL_Environment& env);",
        "  // Unchecked without `check`; with it a failure of the query stops the process.",
        f"  static {name} _narrow(_Vantrel_Object const& obj, _Vantrel_Boolean check);",
        f"  static {name} _narrow(_Vantrel_Object const& obj, _Vantrel_Boolean check,",
        "                        _ZEL_Environment& env);",
        "",
        "  _Vantrel_TypeRef const& _get_typecode() const;",
        "  _Vantrel_Representation const& _get_representation() const override;",
        "  void const* _safe_cast(_Vantrel_Representation const& rep) const override;",
        "  _Vantrel_AnyRef _clone() const override;",
        "",
        "  // The status result and out values mean nothing while env holds an exception.",
    ]
    lines += [f"  virtual {_signature(op)} const;" for op in interface.stub_operations()]
    lines += [
        "",
        "  // Filled from _init_tc() by whoever first needs the type reference.",
        "  static std::atomic<_Vantrel_TypeRef const*> _psd_tc_cache;",
        "  // The type reference through the cache.",
        "  static _Vantrel_TypeRef const& _cached_tc();",
        "};",
        "",
    ]
    return "\n".join(lines) + "\n"


def _operation(interface, op, has_skeleton):
    name = interface.name
    result = ct.result_type(op.result, op.source.location)
    has_result = result != "void"
    params = op.parameters
    lines = [f"{_signature(op, name)} const {{"]
    lines.append(f'  static _Vantrel_String const _op_name("{op.wire_name}");')
    if params:
        names = ", ".join(f'"{p.name}"' for p in params)
        lines.append(f"  static _Vantrel_String const _arg_name[] = {{{names}}};")
    if has_result:
        lines.append(f"  {result} _result = 0;")
    ret = "return _result;" if has_result else "return;"
    call_args = ", ".join([p.name for p in params] + ["env"])
    lines += [
        "  _SOA_ImplStatus status = _impl_status();",
        "  if (status.status == _SOA_ImplStatus::in_process) {",
    ]
    if has_skeleton:
        lines += [
            "    _SOA_GrabbedImpl grab(status.surrogate());",
            f"    _BOA_{name}* skeleton = static_cast<_BOA_{name}*>(idl_servant_skeleton(grab, "
            "_cached_tc(), env));",
            "    if (skeleton == nullptr) {",
            f"      {ret}",
            "    }",
            "    if (skeleton->_allow_bypass()) {",
            "      env.clear_exception();",
            (f"      _result = skeleton->{_member_name(op)}({call_args});" if has_result
             else f"      skeleton->{_member_name(op)}({call_args});"),
            "      idl_exception_end(env);",
            f"      {ret}",
            "    }",
        ]
    else:
        lines += [
            "    // No skeleton of this interface is built, so no servant here can serve it.",
            "    idl_invalid_objref(env);",
            f"    {ret}",
        ]
    lines += [
        "  } else if (status.status != _SOA_ImplStatus::other_endpoint) {",
        "    idl_invalid_objref(env);",
        f"    {ret}",
        "  }",
        "  env.expected_exception_reps(idl_expected_exceptions());",
    ]
    if params:
        lines.append(f"  _ZEL_FixedArgList<{len(params)}> args;")
        for i, p in enumerate(params):
            lines.append(f"  args.arg({i}).set(_arg_name[{i}], {_MODES[p.mode]}, "
                         f"{p.name}, Vantrel::borrow);")
    else:
        lines.append("  _ZEL_EmptyArgList args;")
    if has_result:
        lines.append("  args.result_arg().set(_Vantrel_Arg::OUT, _result, Vantrel::borrow);")
    lines.append("  _ZEL_Request request(*this, _op_name, args, env);")
    lines.append("  request.send_oneway();" if op.oneway else "  request.invoke();")
    lines.append("  idl_exception_end(env);")
    if has_result:
        lines.append("  return _result;")
    lines += ["}", ""]
    return lines


def emit_stub_definition(interface, has_skeleton):
    name = interface.name
    lines = [
        f"std::atomic<_Vantrel_TypeRef const*> {name}::_psd_tc_cache{{nullptr}};",
        "",
        f"{name}::{name}() {{}}",
        "",
        f"{name}::{name}(_Vantrel_Object const& obj, Vantrel::Explicit) : _Vantrel_Object(obj) {{}}",
        "",
        f"{name}::{name}({name} const& other)",
        "    : _Vantrel_TxType(other), _Vantrel_Object(other), _ZEL_Object(other) {}",
        "",
        f"{name}& {name}::operator=({name} const& other) {{",
        "  _ZEL_Object::operator=(other);",
        "  return *this;",
        "}",
        "",
        f"{name}::~{name}() {{}}",
        "",
        f"_Vantrel_String const& {name}::_repository_id() {{",
        f'  static _Vantrel_String const id("{interface.repository_id}");',
        "  return id;",
        "}",
        "",
        f"_Vantrel_TypeRef const* {name}::_init_tc() {{",
        "  static _Vantrel_String const intf_id;",
        "  static _Vantrel_String const _rep_id(_repository_id());",
        "  static _Vantrel_IDL_ObjrefType t(_rep_id, intf_id, 0);",
        "  static _Vantrel_TypeRef const tc(&t);",
        "  return &tc;",
        "}",
        "",
        f"_Vantrel_TypeRef const& {name}::_cached_tc() {{",
        "  _Vantrel_TypeRef const* tc = _psd_tc_cache.load(std::memory_order_acquire);",
        "  if (tc == nullptr) {",
        "    tc = _init_tc();",
        "    _psd_tc_cache.store(tc, std::memory_order_release);",
        "  }",
        "  return *tc;",
        "}",
        "",
        f"_Vantrel_Representation const& {name}::_rep() {{",
        "  static _Vantrel_Representation const _my_rep ="
        " ZEL::mapping().create_rep(_cached_tc(), 1, &_create);",
        "  return _my_rep;",
        "}",
        "",
        f"{name} const* {name}::_down_cast_const(_Vantrel_AnyConstRef any) {{",
        f"  return static_cast<{name} const*>(any._safe_cast(_rep()));",
        "}",
        "",
        f"{name}* {name}::_down_cast(_Vantrel_AnyRef any) {{",
        f"  return static_cast<{name}*>(const_cast<void*>(any._safe_cast(_rep())));",
        "}",
        "",
        f"_Vantrel_AnyRef {name}::_create(_Vantrel_Representation const&) {{",
        f"  {name}* value = new {name};",
        "  return value != nullptr ? _Vantrel_AnyRef(*value) : _Vantrel_AnyRef();",
        "}",
        "",
        f"{name} {name}::_narrow(_Vantrel_Object const& obj, _ZEL_Environment& env) {{",
        "  if (obj._safe_cast(_rep()) == nullptr &&",
        "      !obj._query_interface(_cached_tc(), *env._cinfo())) {",
        f"    return {name}();",
        "  }",
        f"  return {name}(obj, Vantrel::Explicit());",
        "}",
        "",
        f"{name} {name}::_narrow(_Vantrel_Object const& obj, _Vantrel_Boolean check) {{",
        "  if (!check) {",
        f"    return {name}(obj, Vantrel::Explicit());",
        "  }",
        "  _ZEL_Environment env;",
        f"  {name} result = _narrow(obj, env);",
        "  if (env.check_exception()) {",
        "    env.exception_value()->_raise();",
        "  }",
        "  return result;",
        "}",
        "",
        f"{name} {name}::_narrow(_Vantrel_Object const& obj, _Vantrel_Boolean check,",
        f"                    _ZEL_Environment& env) {{",
        "  return check ? _narrow(obj, env) : _narrow(obj, _Vantrel_Boolean(0));",
        "}",
        "",
        f"_Vantrel_TypeRef const& {name}::_get_typecode() const {{",
        "  return _cached_tc();",
        "}",
        "",
        f"_Vantrel_Representation const& {name}::_get_representation() const {{",
        "  return _rep();",
        "}",
        "",
        f"void const* {name}::_safe_cast(_Vantrel_Representation const& rep) const {{",
        "  if (rep == _rep()) {",
        f"    return static_cast<{name} const*>(this);",
        "  }",
        "  return _ZEL_Object::_safe_cast(rep);",
        "}",
        "",
        f"_Vantrel_AnyRef {name}::_clone() const {{",
        f"  {name}* copy = new {name}(*this);",
        "  return copy != nullptr ? _Vantrel_AnyRef(*copy) : _Vantrel_AnyRef();",
        "}",
        "",
    ]
    for op in interface.stub_operations():
        lines += _operation(interface, op, has_skeleton)
    return "\n".join(lines) + "\n"


# Helpers every source with stubs uses; in an anonymous namespace.
STUB_HELPERS = """\
[[maybe_unused]] void idl_invalid_objref(_ZEL_Environment& env) {
  env.set_exception(_Vantrel_SystemException(_Vantrel_SystemException::InvalidObjRef),
                    Vantrel::copy);
}

// The servant's skeleton of the interface for a direct call, or null with InvalidObjRef in env
// when the servant is gone, going or not of the interface in this mapping.
[[maybe_unused]] void* idl_servant_skeleton(_SOA_GrabbedImpl const& grab, _Vantrel_TypeRef const& type,
                           _ZEL_Environment& env) {
  _Vantrel_ImplBase* impl = grab.impl();
  void* skeleton = nullptr;
  if (impl != nullptr && !grab.surrogate()->marked()) {
    skeleton = impl->_downcast_impl(type, ZEL::mapping());
  }
  if (skeleton == nullptr) {
    idl_invalid_objref(env);
  }
  return skeleton;
}

// No operation here declares a user exception: one that arrives anyway becomes Unknown.
[[maybe_unused]] void idl_exception_end(_ZEL_Environment& env) {
  _Vantrel_ExceptionBase* exception = env.exception_value();
  if (exception != nullptr && exception->_kind() != _Vantrel_ExceptionBase::SYSTEM_EXCEPTION) {
    env.set_exception(_Vantrel_SystemException(_Vantrel_SystemException::Unknown),
                      Vantrel::copy);
  }
}

// The expected exceptions of every call: the standard ones only. It lives until exit, so an
// environment never refers to a list that is gone.
[[maybe_unused]] _ZEL_RepresentationList const& idl_expected_exceptions() {
  static _ZEL_RepresentationList const list(_ZEL_Mapping::std_exceptions(), 0);
  return list;
}
"""

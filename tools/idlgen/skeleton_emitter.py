"""Emits the skeleton of an IDL interface: the abstract servant base that finds
an incoming operation by name, makes its argument list and runs the servant's
operation on the wrapped arguments.
"""

import cpp_types as ct
from stub_emitter import _MODES, _member_name


def _servant_signature(op):
    params = [f"{ct.param_type(p)} {p.name}" for p in op.parameters] + ["_ZEL_Environment& env"]
    result = ct.result_type(op.result, op.source.location)
    return f"{result} {_member_name(op)}({', '.join(params)})"


def _c_name(op):
    return op.wire_name


def emit_skeleton_declaration(interface):
    name = interface.name
    skel = f"_BOA_{name}"
    ops = interface.skeleton_operations()
    lines = [
        f"class {skel} : public virtual _ZEL_ImplBase {{",
        "public:",
        f"  {skel}();",
        f"  ~{skel}() override;",
        "",
        "  // The servant's own reference; a failure to narrow it stops the process.",
        f"  {name} _self() const;",
        "  _Vantrel_TypeRef _most_derived_interface() const override;",
        "  void* _downcast_impl(_Vantrel_TypeRef const& type,"
        " _Vantrel_Mapping const& mapping) const override;",
        "  _Vantrel_DispatchFn _query_operation(_SOA_Call& call,"
        " _SOA_GrabbedImpl*& grab) const override;",
        "",
    ]
    lines += [f"  virtual {_servant_signature(op)} = 0;" for op in ops]
    lines += [
        "",
        "  _Vantrel_Boolean _query_interface(_Vantrel_TypeRef const& type) const override;",
        "",
        "  // New argument lists, owned by the call that takes them; null when memory is short. A",
        "  // list the call ends with is kept for the next call of the operation on the same thread.",
    ]
    lines += [f"  virtual _Vantrel_ArgList* _create_args_{_c_name(op)}() const;" for op in ops]
    lines.append("")
    lines += [f"  static void _dispatch_fn_{_c_name(op)}(_Vantrel_ImplBase* impl, "
              "_Vantrel_CallInfo& info, _Vantrel_ArgList& args);" for op in ops]
    lines += ["};", ""]
    return "\n".join(lines) + "\n"


def _list_class(skel, op):
    return f"{skel}_args_{_c_name(op)}"


def _served_list(skel, op):
    """The argument list of the operation with its values in place, kept per thread."""
    n = len(op.parameters)
    cls = _list_class(skel, op)
    base = f"_ZEL_FixedArgList<{n}>" if n else "_ZEL_EmptyArgList"
    lines = [
        f"class {cls} final : public _ZEL_ServedArgList<{cls}, {base}> {{",
        "public:",
        f"  {cls}() {{",
    ]
    if n:
        names = ", ".join(f'"{p.name}"' for p in op.parameters)
        lines.append(f"    static _Vantrel_String const _arg_name[] = {{{names}}};")
    if not ct.is_void(op.result):
        lines.append("    result_arg().set(_Vantrel_Arg::OUT, _result, Vantrel::borrow);")
    for i, p in enumerate(op.parameters):
        lines.append(f"    arg({i}).set(_arg_name[{i}], {_MODES[p.mode]}, _value{i}, "
                     "Vantrel::borrow);")
    lines += ["  }", ""]
    members = []
    if not ct.is_void(op.result):
        members.append(f"  {ct.cpp_type(op.result, op.source.location)} _result{{}};")
    for i, p in enumerate(op.parameters):
        init = "{}" if ct.is_basic(p.type) else ""
        members.append(f"  {ct.cpp_type(p.type, p.location)} _value{i}{init};")
    if members:
        lines += ["private:"] + members
    lines += ["};", ""]
    return lines


def _maker(skel, op):
    return [
        f"_Vantrel_ArgList* {skel}::_create_args_{_c_name(op)}() const {{",
        f"  return {_list_class(skel, op)}::make();",
        "}",
        "",
    ]


def _dispatcher(interface, op):
    name = interface.name
    skel = f"_BOA_{name}"
    params = op.parameters
    has_result = not ct.is_void(op.result)
    lines = [
        f"void {skel}::_dispatch_fn_{_c_name(op)}(_Vantrel_ImplBase* impl, "
        "_Vantrel_CallInfo& info,",
        "                                  _Vantrel_ArgList& args) {",
        f"  {skel}* _impl = static_cast<{skel}*>("
        f"impl->_downcast_impl({name}::_cached_tc(), ZEL::mapping()));",
        "  VANTREL_ASSERT(_impl != NULL);",
        f"  if (args.length() != {len(params)}) {{",
        "    idl_bad_parameter(info);",
        "    return;",
        "  }",
    ]
    wrappers, values = [], []
    if has_result:
        lines.append(f"  _Vantrel_PrimSkelArg _result(args.result(), info, {ct.tckind(op.result)});")
        wrappers.append("_result")
    for i, p in enumerate(params):
        w = f"_arg{i}"
        if ct.is_basic(p.type):
            lines.append(f"  _Vantrel_PrimSkelArg {w}(args[{i}], info, {ct.tckind(p.type)});")
            values.append(f"*static_cast<{ct.cpp_type(p.type, p.location)}*>({w}.value())")
        else:
            cpp = ct.cpp_type(p.type, p.location)
            lines.append(f"  _Vantrel_SkelArg<{cpp}> {w}(args[{i}], info, 1);")
            values.append(f"*{w}.value()")
        wrappers.append(w)
    call = f"_impl->{_member_name(op)}({', '.join(values + ['env'])})"
    lines.append("  _ZEL_Environment env(info);")
    if has_result:
        cpp = ct.cpp_type(op.result, op.source.location)
        call = f"*static_cast<{cpp}*>(_result.value()) = {call}"
    if not wrappers:
        return lines + [f"  {call};", "}", ""]
    lines += [
        "  if (" + " && ".join(f"{w}.valid()" for w in wrappers) + ") {",
        f"    {call};",
        "  } else {",
        "    idl_bad_parameter(env);",
        "  }",
    ]
    lines += ["}", ""]
    return lines


def emit_skeleton_definition(interface):
    name = interface.name
    skel = f"_BOA_{name}"
    ops = interface.skeleton_operations()
    lines = ["namespace {", ""]
    for op in ops:
        lines += _served_list(skel, op)
    lines += [
        "} // namespace",
        "",
        f"{skel}::{skel}() {{}}",
        "",
        f"{skel}::~{skel}() {{}}",
        "",
        f"{name} {skel}::_self() const {{",
        f"  return {name}::_narrow(const_cast<{skel}*>(this)->_Vantrel_ImplBase::_self(),"
        " _Vantrel_Boolean(1));",
        "}",
        "",
        f"_Vantrel_TypeRef {skel}::_most_derived_interface() const {{",
        f"  return {name}::_cached_tc();",
        "}",
        "",
        f"void* {skel}::_downcast_impl(_Vantrel_TypeRef const& type,"
        " _Vantrel_Mapping const& mapping) const {",
        f"  if (idl_same_type(type, {name}::_cached_tc())) {{",
        f"    return &mapping == &ZEL::mapping() ? const_cast<{skel}*>(this) : nullptr;",
        "  }",
        "  return _ZEL_ImplBase::_downcast_impl(type, mapping);",
        "}",
        "",
        f"_Vantrel_Boolean {skel}::_query_interface(_Vantrel_TypeRef const& type) const {{",
        f"  if (idl_same_type(type, {name}::_cached_tc())) {{",
        "    return 1;",
        "  }",
        "  return _Vantrel_ImplBase::_query_interface(type);",
        "}",
        "",
        f"_Vantrel_DispatchFn {skel}::_query_operation(_SOA_Call& call,"
        " _SOA_GrabbedImpl*& grab) const {",
        f"  static _Vantrel_String const* const _my_iface = &{name}::_repository_id();",
    ]
    lines += [f'  static _Vantrel_String const _local_short_op_{_c_name(op)}("{op.wire_name}");'
              for op in ops]
    lines += [
        "  _Vantrel_String iface = call.intf_id();",
        "  if (iface.is_null() || iface == *_my_iface) {",
        "    _Vantrel_String oper = call.oper();",
    ]
    for op in ops:
        c = _c_name(op)
        lines += [
            f"    if (oper == _local_short_op_{c}) {{",
            "      if (call.get_args() == nullptr) {",
            f"        call.set_args(_create_args_{c}());",
            "      }",
            f"      return &_dispatch_fn_{c};",
            "    }",
        ]
    lines += [
        "  }",
        "  return idl_unknown_unless_found(call, _ZEL_ImplBase::_query_operation(call, grab));",
        "}",
        "",
    ]
    for op in ops:
        lines += _maker(skel, op)
    for op in ops:
        lines += _dispatcher(interface, op)
    return "\n".join(lines) + "\n"


# Helpers every source with skeletons uses; in an anonymous namespace.
SKELETON_HELPERS = """\
[[maybe_unused]] bool idl_same_type(_Vantrel_TypeRef const& type, _Vantrel_TypeRef const& interface_type) {
  return &type == &interface_type ||
         type.is_equal(interface_type, &_Vantrel_TypeRef::full_comparison);
}

[[maybe_unused]] void idl_bad_parameter(_ZEL_Environment& env) {
  env.set_exception(_Vantrel_SystemException(_Vantrel_SystemException::BadParameter),
                    Vantrel::copy);
}

// An operation that neither the interface nor the servant base knows ends the call with Unknown
// before any input is read, whatever the adapter would answer for a call without a function.
[[maybe_unused]] _Vantrel_DispatchFn idl_unknown_unless_found(_SOA_Call& call,
                                                              _Vantrel_DispatchFn found) {
  if (found == nullptr) {
    _ZEL_Environment env(call.info());
    env.set_exception(_Vantrel_SystemException(_Vantrel_SystemException::Unknown), Vantrel::copy);
  }
  return found;
}

[[maybe_unused]] void idl_bad_parameter(_Vantrel_CallInfo& info) {
  _ZEL_Environment env(info);
  idl_bad_parameter(env);
}
"""

"""Emits the class of an IDL struct: one field per member (scalars inline,
compound members as owned heap objects that are never null), three accessors
per member, the index view the generic marshalling walks, and the type code
and representation built once in function-local statics.
"""

import cpp_types as ct


def _members(struct):
    """(member, C++ type, compound) in declaration order."""
    return [(m, ct.member_cpp_type(m.type, m.location), ct.is_compound(m.type))
            for m in struct.members]


def _field(m):
    return "pd_" + m.name


def emit_struct_declaration(struct):
    name = struct.name
    lines = [
        f"class {name} : public _Vantrel_AddressableStruct {{",
        "public:",
        f"  {name}();",
        f"  {name}({name} const& other);",
        f"  ~{name}() override;",
        f"  {name}& operator=({name} const& other);",
        "",
    ]
    for m, cpp, compound in _members(struct):
        f = _field(m)
        if compound:
            lines += [
                f"  {cpp} {m.name}() const {{ return *{f}; }}",
                f"  {cpp}& {m.name}() {{ return *{f}; }}",
                f"  void {m.name}({cpp} const& value);",
            ]
        else:
            lines += [
                f"  {cpp} {m.name}() const {{ return {f}; }}",
                f"  {cpp}& {m.name}() {{ return {f}; }}",
                f"  void {m.name}({cpp} value) {{ {f} = value; }}",
            ]
    lines += [
        "",
        "  static _Vantrel_TypeRef const& _tc();",
        "  static _Vantrel_Representation const& _rep();",
        "  // A new default value, owned by the returned reference.",
        "  static _Vantrel_AnyRef _create(_Vantrel_Representation const& rep);",
        f"  static {name}* _down_cast(_Vantrel_AnyRef any);",
        f"  static {name} const* _down_cast_const(_Vantrel_AnyConstRef any);",
        "  _Vantrel_TypeRef const& _get_typecode() const { return _tc(); }",
        "",
        "  _Vantrel_Representation const& _get_representation() const override;",
        "  void const* _safe_cast(_Vantrel_Representation const& rep) const override;",
        "  _Vantrel_AnyRef _clone() const override;",
        "  _Vantrel_AnyConstRef _member_value(Vantrel::ULong index) const override;",
        "  _Vantrel_Boolean _member_value(Vantrel::ULong index, _Vantrel_AnyConstRef value,",
        "                                 Vantrel::Ownership ownership) override;",
        "  _Vantrel_AnyRef _member_value_nc(Vantrel::ULong index) override;",
        "",
        "private:",
    ]
    for m, cpp, compound in _members(struct):
        lines.append(f"  {cpp}{'*' if compound else ''} {_field(m)};")
    lines += ["};", ""]
    return "\n".join(lines) + "\n"


def _ctor_inits(members, source):
    inits = []
    for m, cpp, compound in members:
        f = _field(m)
        if source is None:
            inits.append(f"{f}(idl_new<{cpp}>())" if compound else f"{f}()")
        else:
            inits.append(f"{f}(idl_copy(*{source}.{f}))" if compound else f"{f}({source}.{f})")
    return inits


def _init_list(bases, inits):
    entries = bases + inits
    if not entries:
        return ""
    return "\n    : " + ",\n      ".join(entries)


def _type_code(struct):
    name = struct.name
    members = struct.members
    lines = [f"_Vantrel_TypeRef const& {name}::_tc() {{"]
    for m in members:
        lines += [
            f'  static _Vantrel_String const _local_string_{m.name}("{m.name}");',
            f"  static _Vantrel_TypeRef const _local_tc_{m.name}("
            f"{ct.type_ref(m.type, m.location)});",
        ]
    if members:
        names = ", ".join(f"_local_string_{m.name}" for m in members)
        tcs = ", ".join(f"&_local_tc_{m.name}" for m in members)
        lines += [
            f"  static _Vantrel_String const _mem_names[] = {{{names}}};",
            f"  static _Vantrel_TypeRef const* _mem_tcs[] = {{{tcs}}};",
        ]
        names_arg, tcs_arg = "_mem_names", "_mem_tcs"
    else:
        names_arg, tcs_arg = "nullptr", "static_cast<_Vantrel_TypeRef const**>(nullptr)"
    lines += [
        f'  static _Vantrel_String const _local_name("{name}");',
        f'  static _Vantrel_String const _rep_id("{struct.repository_id}");',
        f"  static _Vantrel_IDL_StructType t(_rep_id, _local_name, {len(members)}, {names_arg},"
        f" {tcs_arg}, 0, 0);",
        "  static _Vantrel_TypeRef const _tc_var(&t);",
        "  return _tc_var;",
        "}",
    ]
    return lines


def emit_struct_definition(struct):
    name = struct.name
    members = _members(struct)
    bases = ["_Vantrel_TxType(other)", "_Vantrel_StructBase(other)",
             "_Vantrel_AddressableStruct(other)"]
    lines = [
        f"{name}::{name}(){_init_list([], _ctor_inits(members, None))} {{}}",
        "",
        f"{name}::{name}({name} const& other){_init_list(bases, _ctor_inits(members, 'other'))}"
        " {}",
        "",
        f"{name}::~{name}() {{",
    ]
    lines += [f"  delete {_field(m)};" for m, _, compound in members if compound]
    lines += [
        "}",
        "",
        f"{name}& {name}::operator=({name} const& other) {{",
        "  if (this != &other) {",
    ]
    for m, _, compound in members:
        f = _field(m)
        lines.append(f"    idl_replace({f}, *other.{f});" if compound else f"    {f} = other.{f};")
    lines += ["  }", "  return *this;", "}", ""]
    for m, cpp, compound in members:
        if compound:
            lines += [
                f"void {name}::{m.name}({cpp} const& value) {{",
                f"  idl_replace({_field(m)}, value);",
                "}",
                "",
            ]
    lines += _type_code(struct)
    lines += [
        "",
        f"_Vantrel_Representation const& {name}::_rep() {{",
        "  static _Vantrel_Representation const _my_rep ="
        " ZEL::mapping().create_rep(_tc(), 1, &_create);",
        "  return _my_rep;",
        "}",
        "",
        f"_Vantrel_AnyRef {name}::_create(_Vantrel_Representation const&) {{",
        f"  {name}* value = new {name};",
        "  return value != nullptr ? _Vantrel_AnyRef(*value) : _Vantrel_AnyRef();",
        "}",
        "",
        f"{name}* {name}::_down_cast(_Vantrel_AnyRef any) {{",
        f"  return static_cast<{name}*>(const_cast<void*>(any._safe_cast(_rep())));",
        "}",
        "",
        f"{name} const* {name}::_down_cast_const(_Vantrel_AnyConstRef any) {{",
        f"  return static_cast<{name} const*>(any._safe_cast(_rep()));",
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
        "  return _Vantrel_AddressableStruct::_safe_cast(rep);",
        "}",
        "",
        f"_Vantrel_AnyRef {name}::_clone() const {{",
        f"  {name}* copy = new {name}(*this);",
        "  return copy != nullptr ? _Vantrel_AnyRef(*copy) : _Vantrel_AnyRef();",
        "}",
        "",
        f"_Vantrel_AnyConstRef {name}::_member_value(Vantrel::ULong index) const {{",
        f"  return const_cast<{name}*>(this)->_member_value_nc(index);",
        "}",
        "",
    ]
    if members:
        lines += [
            f"_Vantrel_Boolean {name}::_member_value(Vantrel::ULong index,"
            " _Vantrel_AnyConstRef value,",
            "                                 Vantrel::Ownership ownership) {",
            "  switch (index) {",
        ]
        for i, (m, _, compound) in enumerate(members):
            f = _field(m)
            if compound:
                lines.append(f"  case {i}:\n    return idl_set_compound({f}, value, ownership);")
            else:
                lines.append(f"  case {i}:\n    return idl_set_scalar({f}, value, ownership, "
                             f"{ct.tckind(m.type)});")
        lines += ["  default:", "    return 0;", "  }", "}", ""]
        lines += [
            f"_Vantrel_AnyRef {name}::_member_value_nc(Vantrel::ULong index) {{",
            "  switch (index) {",
        ]
        for i, (m, _, compound) in enumerate(members):
            ref = f"*{_field(m)}" if compound else _field(m)
            lines.append(f"  case {i}:\n    return _Vantrel_AnyRef({ref});")
        lines += ["  default:", "    return _Vantrel_AnyRef();", "  }", "}", ""]
    else:
        lines += [
            f"_Vantrel_Boolean {name}::_member_value(Vantrel::ULong, _Vantrel_AnyConstRef,",
            "                                 Vantrel::Ownership) {",
            "  return 0;",
            "}",
            "",
            f"_Vantrel_AnyRef {name}::_member_value_nc(Vantrel::ULong) {{",
            "  return _Vantrel_AnyRef();",
            "}",
            "",
        ]
    return "\n".join(lines) + "\n"


# Helpers every source with struct definitions uses; in an anonymous namespace.
STRUCT_HELPERS = """\
// Compound members are never null: running out of memory for one stops the process.
template <typename T> T* idl_new() {
  T* value = new T;
  VANTREL_ASSERT(value != nullptr);
  return value;
}

template <typename T> T* idl_copy(T const& source) {
  T* value = new T(source);
  VANTREL_ASSERT(value != nullptr);
  return value;
}

// The copy is made before the held object goes, so a value may be replaced by itself.
template <typename T> void idl_replace(T*& held, T const& source) {
  T* value = idl_copy(source);
  delete held;
  held = value;
}

template <typename T>
_Vantrel_Boolean idl_set_scalar(T& field, _Vantrel_AnyConstRef value,
                                Vantrel::Ownership ownership,
                                _Vantrel_TypeRef::_ENUM_TCKind kind) {
  T const* given = static_cast<T const*>(_Vantrel_Primitive1::_down_cast_const_prim(value, kind));
  if (given == nullptr) {
    return 0;
  }
  field = *given;
  if (ownership == Vantrel::adopt) {
    value.destroy();
  }
  return 1;
}

template <typename T>
_Vantrel_Boolean idl_set_compound(T*& held, _Vantrel_AnyConstRef value,
                                  Vantrel::Ownership ownership) {
  T const* given = T::_down_cast_const(value);
  if (given == nullptr) {
    return 0;
  }
  if (ownership != Vantrel::adopt) {
    idl_replace(held, *given);
  } else if (given != held) {
    delete held;
    held = const_cast<T*>(given);
  }
  return 1;
}
"""

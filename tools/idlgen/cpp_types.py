"""How IDL types appear in the generated C++: storage, type references,
argument passing and the broker classes behind them.

Only the shapes the generated patterns cover are mapped; anything else is an
IdlError naming the construct, so a new IDL construct fails at generation
time rather than as a compile error in generated code.
"""

from idl_model import (
    ArrayType, BasicType, IdlError, InterfaceDecl, ObjectType, SequenceType, StringType,
    StructDecl, VoidType, resolve, type_name)

# IDL name: (C++ type, TCKind enumerator, ZEL type reference)
_BASIC = {
    "short": ("Vantrel::Short", "tk_short", "ZEL::_tc_Short"),
    "long": ("Vantrel::Long", "tk_long", "ZEL::_tc_Long"),
    "unsigned short": ("Vantrel::UShort", "tk_ushort", "ZEL::_tc_UShort"),
    "unsigned long": ("Vantrel::ULong", "tk_ulong", "ZEL::_tc_ULong"),
    "boolean": ("_Vantrel_Boolean", "tk_boolean", "ZEL::_tc_Boolean"),
    "char": ("char", "tk_char", "ZEL::_tc_Char"),
    "octet": ("Vantrel::Octet", "tk_octet", "ZEL::_tc_Octet"),
}

# Element types the mapping's templates are instantiated over (_ZEL_Type).
_SEQUENCE_BASIC = ("char", "octet", "unsigned short", "unsigned long")
_ARRAY_BASIC = ("char", "octet", "unsigned short", "unsigned long")


def _fail(location, message):
    raise IdlError(location, message)


def is_basic(t):
    return isinstance(resolve(t), BasicType)


def is_compound(t):
    """A member held through an owning pointer to a heap object."""
    return isinstance(resolve(t), (StringType, SequenceType, ArrayType, StructDecl))


def is_objref(t):
    return isinstance(resolve(t), (ObjectType, InterfaceDecl))


def is_void(t):
    return isinstance(resolve(t), VoidType)


def tckind(t):
    """TCKind enumerator of a basic type, e.g. "tk_ulong"."""
    return "_Vantrel_TypeRef::" + _BASIC[resolve(t).name][1]


def cpp_type(t, location):
    """The C++ class or scalar of a value of IDL type t."""
    t = resolve(t)
    if isinstance(t, BasicType):
        return _BASIC[t.name][0]
    if isinstance(t, StringType):
        return "_Vantrel_String"
    if isinstance(t, StructDecl):
        return t.name
    if isinstance(t, SequenceType):
        e = resolve(t.element)
        if isinstance(e, BasicType) and e.name in _SEQUENCE_BASIC:
            return f"_ZEL_Sequence<{_BASIC[e.name][0]}>"
        if isinstance(e, (StructDecl, StringType)):
            return f"_ZEL_Sequence<{cpp_type(e, location)}>"
        _fail(location, f"sequences of {type_name(e)} are not supported")
    if isinstance(t, ArrayType):
        e = resolve(t.element)
        if isinstance(e, BasicType) and e.name in _ARRAY_BASIC:
            return f"_ZEL_Array<{t.length}ul, {_BASIC[e.name][0]}>"
        _fail(location, f"arrays of {type_name(e)} are not supported")
    if isinstance(t, ObjectType):
        return "_ZEL_Object"
    if isinstance(t, InterfaceDecl):
        return t.name
    _fail(location, f"type {type_name(t)} is not supported here")


def member_cpp_type(t, location):
    """Like cpp_type, for a struct member: object references are refused."""
    if is_objref(t):
        _fail(location, "object references are not supported as struct members")
    return cpp_type(t, location)


def type_ref(t, location):
    """Expression of the _Vantrel_TypeRef of IDL type t."""
    t = resolve(t)
    if isinstance(t, BasicType):
        return _BASIC[t.name][2]
    if isinstance(t, InterfaceDecl):
        return f"*{t.name}::_init_tc()"
    return f"{cpp_type(t, location)}::_tc()"


def representation(t, location):
    """Expression of the representation that makes a value of IDL type t."""
    t = resolve(t)
    if isinstance(t, BasicType):
        return f"_Vantrel_Primitive1::_rep({tckind(t)})"
    return f"{cpp_type(t, location)}::_rep()"


def in_param(t, location):
    """C++ type of an in parameter: basic types by value, others by const reference."""
    if is_basic(t):
        return cpp_type(t, location)
    return f"{cpp_type(t, location)} const&"


def param_type(p):
    if p.mode == "in":
        return in_param(p.type, p.location)
    return f"{cpp_type(p.type, p.location)}&"


def result_type(t, location):
    """C++ result of an operation: void or a basic type."""
    if is_void(t):
        return "void"
    if not is_basic(t):
        _fail(location, f"results of type {type_name(resolve(t))} are not supported")
    return cpp_type(t, location)


def required_structs(t):
    """Structs whose full definition code using t needs."""
    t = resolve(t)
    if isinstance(t, StructDecl):
        return [t]
    if isinstance(t, (SequenceType, ArrayType)):
        return required_structs(t.element)
    return []

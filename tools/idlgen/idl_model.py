"""In-memory model of parsed IDL, the input of every emitter.

Everything keeps declaration order. Types are values (BasicType, StringType,
ObjectType, SequenceType, ArrayType, VOID) or declarations used as types
(StructDecl, TypedefDecl, InterfaceDecl); resolve() looks through typedefs.
"""

from dataclasses import dataclass, field
from typing import List, Optional, Union


@dataclass(frozen=True)
class Location:
    file: str
    line: int = 0

    def __str__(self):
        return f"{self.file}:{self.line}" if self.line else self.file


class IdlError(Exception):
    """A fault in the input, reported as "file:line: error: message"."""

    def __init__(self, location: Optional[Location], message: str):
        super().__init__(message)
        self.location = location
        self.message = message

    def __str__(self):
        if self.location is None:
            return f"idlgen: error: {self.message}"
        return f"{self.location}: error: {self.message}"


# ---------------------------------------------------------------- types


class Type:
    """Base of the type values; declarations used as types are Types too."""

    tckind = None


# name: (TCKind, bits, signed)
_BASIC = {
    "short": (2, 16, True),
    "long": (3, 32, True),
    "unsigned short": (4, 16, False),
    "unsigned long": (5, 32, False),
    "boolean": (8, 8, False),
    "char": (9, 8, True),
    "octet": (10, 8, False),
}


@dataclass(frozen=True)
class BasicType(Type):
    """An IDL basic type, named as in IDL ("unsigned long")."""

    name: str

    @property
    def tckind(self):
        return _BASIC[self.name][0]

    @property
    def bits(self):
        return _BASIC[self.name][1]

    @property
    def signed(self):
        return _BASIC[self.name][2]

    @property
    def is_integer(self):
        return self.name not in ("boolean", "char")

    def value_range(self):
        """Inclusive (low, high) of an integer type."""
        if self.signed:
            return -(1 << (self.bits - 1)), (1 << (self.bits - 1)) - 1
        return 0, (1 << self.bits) - 1

    def __str__(self):
        return self.name


SHORT = BasicType("short")
LONG = BasicType("long")
USHORT = BasicType("unsigned short")
ULONG = BasicType("unsigned long")
BOOLEAN = BasicType("boolean")
CHAR = BasicType("char")
OCTET = BasicType("octet")


@dataclass(frozen=True)
class StringType(Type):
    """An unbounded string."""

    tckind = 18

    def __str__(self):
        return "string"


@dataclass(frozen=True)
class ObjectType(Type):
    """The IDL Object: any object reference."""

    tckind = 14
    repository_id = "IDL:CORBA/Object:1.0"

    def __str__(self):
        return "Object"


@dataclass(frozen=True)
class VoidType(Type):
    """The result of an operation that returns nothing."""

    def __str__(self):
        return "void"


STRING = StringType()
OBJECT = ObjectType()
VOID = VoidType()


@dataclass(frozen=True)
class SequenceType(Type):
    """An unbounded sequence of element."""

    element: Type
    tckind = 19

    def __str__(self):
        return f"sequence<{type_name(self.element)}>"


@dataclass(frozen=True)
class ArrayType(Type):
    """A fixed array of length elements; element may itself be an array."""

    element: Type
    length: int
    tckind = 20

    def __str__(self):
        return f"{type_name(self.element)}[{self.length}]"


def type_name(t: Type) -> str:
    """IDL spelling of a type: a declaration by its name, a value by str()."""
    return t.name if isinstance(t, Declaration) else str(t)


def resolve(t: Type) -> Type:
    """The type behind any chain of typedefs."""
    while isinstance(t, TypedefDecl):
        t = t.type
    return t


# --------------------------------------------------------- declarations


@dataclass(eq=False)
class Declaration:
    """A named top-level declaration of a unit."""

    name: str
    location: Location
    unit: "Unit" = field(default=None, repr=False)

    @property
    def repository_id(self):
        return f"IDL:{self.name}:1.0"


@dataclass(eq=False)
class ConstDecl(Declaration):
    """An integer constant; value is a Python int within type's range."""

    type: BasicType = None
    value: int = 0

    @property
    def signed(self):
        return self.type.signed


@dataclass(eq=False)
class TypedefDecl(Declaration, Type):
    """An alias; type is what it names (possibly another typedef)."""

    type: Type = None

    @property
    def tckind(self):
        return resolve(self).tckind


@dataclass(eq=False)
class Member:
    name: str
    type: Type
    location: Location


@dataclass(eq=False)
class StructDecl(Declaration, Type):
    members: List[Member] = field(default_factory=list)
    tckind = 15


IN, OUT, INOUT = "in", "out", "inout"
_MODE_CODES = {IN: 0, OUT: 1, INOUT: 2}


@dataclass(eq=False)
class Parameter:
    name: str
    mode: str  # IN, OUT or INOUT
    type: Type
    location: Location

    @property
    def mode_code(self):
        """The broker's argument mode: in 0, out 1, inout 2."""
        return _MODE_CODES[self.mode]


@dataclass(eq=False)
class OperationDecl:
    name: str
    result: Type  # VOID when the operation returns nothing
    parameters: List[Parameter]
    oneway: bool
    location: Location
    interface: "InterfaceDecl" = field(default=None, repr=False)


@dataclass(eq=False)
class AttributeDecl:
    name: str
    type: Type
    readonly: bool
    location: Location
    interface: "InterfaceDecl" = field(default=None, repr=False)

    def getter(self) -> "WireOperation":
        return WireOperation("_get_" + self.name, self.type, [], False, self, "getter")

    def setter(self) -> Optional["WireOperation"]:
        if self.readonly:
            return None
        arg = Parameter("arg", IN, self.type, self.location)
        return WireOperation("_set_" + self.name, VOID, [arg], False, self, "setter")


@dataclass(eq=False)
class WireOperation:
    """One operation as it travels: an IDL operation or an attribute accessor."""

    wire_name: str
    result: Type
    parameters: List[Parameter]
    oneway: bool
    source: Union[OperationDecl, AttributeDecl] = field(repr=False)
    kind: str  # "operation", "getter" or "setter"

    @staticmethod
    def of(op: OperationDecl) -> "WireOperation":
        return WireOperation(op.name, op.result, op.parameters, op.oneway, op, "operation")


@dataclass(eq=False)
class InterfaceDecl(Declaration, Type):
    bases: List["InterfaceDecl"] = field(default_factory=list)
    body: List[Union[AttributeDecl, OperationDecl]] = field(default_factory=list)
    tckind = 14

    @property
    def operations(self) -> List[OperationDecl]:
        return [e for e in self.body if isinstance(e, OperationDecl)]

    @property
    def attributes(self) -> List[AttributeDecl]:
        return [e for e in self.body if isinstance(e, AttributeDecl)]

    def stub_operations(self) -> List[WireOperation]:
        """Own wire operations in declaration order (an attribute gives its
        getter, then its setter): the order of the stub's members."""
        result = []
        for e in self.body:
            if isinstance(e, AttributeDecl):
                result += [op for op in (e.getter(), e.setter()) if op is not None]
            else:
                result.append(WireOperation.of(e))
        return result

    def skeleton_operations(self) -> List[WireOperation]:
        """Own wire operations with the operations first and the attribute
        accessors last: the skeleton's slot and lookup order."""
        result = [WireOperation.of(op) for op in self.operations]
        for a in self.attributes:
            result += [op for op in (a.getter(), a.setter()) if op is not None]
        return result


# ---------------------------------------------------------------- units


@dataclass(eq=False)
class Unit:
    """One IDL file: its includes and its own declarations, in order."""

    path: str  # as opened: the name used in messages
    name: str  # file name without ".idl": the stem of generated files
    includes: List["Unit"] = field(default_factory=list)
    declarations: List[Declaration] = field(default_factory=list)
    main: bool = False  # named on the command line, not only included

    def visible_units(self):
        """This unit and every unit it includes, directly or not."""
        seen, todo = [], [self]
        while todo:
            u = todo.pop()
            if u not in seen:
                seen.append(u)
                todo.extend(u.includes)
        return seen

    def of_kind(self, kind):
        return [d for d in self.declarations if isinstance(d, kind)]

    @property
    def constants(self) -> List[ConstDecl]:
        return self.of_kind(ConstDecl)

    @property
    def structs(self) -> List[StructDecl]:
        return self.of_kind(StructDecl)

    @property
    def interfaces(self) -> List[InterfaceDecl]:
        return self.of_kind(InterfaceDecl)


@dataclass(eq=False)
class IdlProgram:
    """Every unit read, each once, in the order their parsing finished (an
    included unit before its includer), the units named on the command line
    in that order, and the global symbol table."""

    units: List[Unit] = field(default_factory=list)
    main_units: List[Unit] = field(default_factory=list)  # command-line order
    symbols: dict = field(default_factory=dict)

    def lookup(self, name) -> Optional[Declaration]:
        return self.symbols.get(name)

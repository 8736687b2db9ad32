"""Parser of the IDL subset: #include, const, typedef, struct, sequence<>,
fixed arrays, and interfaces with inheritance, attributes and operations.

Repository ids carry no module prefix, so modules are refused; so is every
construct the scan interfaces do not use (enum, union, exception, raises,
bounded types, floating point, any), each with a message naming it.
"""

import os

import idl_lexer
from idl_model import (
    BOOLEAN, CHAR, IN, INOUT, LONG, OBJECT, OCTET, OUT, SHORT, STRING, ULONG, USHORT, VOID,
    ArrayType, AttributeDecl, ConstDecl, IdlError, InterfaceDecl, Location, Member, OperationDecl,
    Parameter, SequenceType, IdlProgram, StructDecl, TypedefDecl, Unit)

MAX_NESTING = 64  # expressions and type specs; deeper input is refused, not recursed into
MAX_INCLUDE_DEPTH = 32
MAX_FILE_SIZE = 16 * 1024 * 1024
MAX_MAGNITUDE = 1 << 64  # intermediate constant values beyond this are refused

_REFUSED = {
    "module": "modules are not supported: repository ids carry no module prefix",
    "enum": "enum is not supported",
    "union": "union is not supported",
    "exception": "exception declarations are not supported",
    "raises": "raises clauses are not supported",
    "context": "context clauses are not supported",
    "valuetype": "valuetypes are not supported",
    "native": "native types are not supported",
    "abstract": "abstract interfaces are not supported",
    "local": "local interfaces are not supported",
    "custom": "valuetypes are not supported",
    "any": "type any is not supported",
    "float": "floating-point types are not supported",
    "double": "floating-point types are not supported",
    "fixed": "fixed-point types are not supported",
    "wchar": "wide characters are not supported",
    "wstring": "wide strings are not supported",
}


def parse_files(paths, include_dirs=()):
    """Parse every file named, each with its includes, into one IdlProgram.

    A file reached twice (named again, or included from several files) is
    read once. Raises IdlError for the first fault found.
    """
    program = IdlProgram()
    state = _State(program, list(include_dirs))
    for path in paths:
        unit = state.load(path, None, 0)
        unit.main = True
        if unit not in program.main_units:
            program.main_units.append(unit)
    return program


class _State:
    def __init__(self, program, include_dirs):
        self.program = program
        self.include_dirs = include_dirs
        self.by_realpath = {}  # realpath -> Unit, or None while being parsed

    def load(self, path, where, depth):
        key = os.path.realpath(path)
        if key in self.by_realpath:
            unit = self.by_realpath[key]
            if unit is None:
                raise IdlError(where, f"circular #include of {path}")
            return unit
        if depth > MAX_INCLUDE_DEPTH:
            raise IdlError(where, "#include nested too deeply")
        try:
            with open(path, "rb") as f:
                data = f.read(MAX_FILE_SIZE + 1)
        except OSError as e:
            raise IdlError(where or Location(path), f"cannot read {path}: {e.strerror}") from None
        if len(data) > MAX_FILE_SIZE:
            raise IdlError(Location(path), "file is too large")
        self.by_realpath[key] = None
        name = os.path.basename(path)
        unit = Unit(path=path, name=name[:-4] if name.endswith(".idl") else name)
        _Parser(self, unit, idl_lexer.tokenize(data, path), depth).parse()
        self.by_realpath[key] = unit
        self.program.units.append(unit)
        return unit

    def find_include(self, name, angled, including, where):
        candidates = []
        if not angled:
            candidates.append(os.path.join(os.path.dirname(including), name))
        candidates += [os.path.join(d, name) for d in self.include_dirs]
        for c in candidates:
            if os.path.isfile(c):
                return os.path.normpath(c)
        raise IdlError(where, f"cannot find included file {name}")


class _Parser:
    def __init__(self, state, unit, tokens, depth):
        self.state = state
        self.program = state.program
        self.unit = unit
        self.tokens = tokens
        self.pos = 0
        self.depth = depth
        self.nesting = 0
        self.visible = [unit]

    # ------------------------------------------------------------ tokens

    @property
    def tok(self):
        return self.tokens[self.pos]

    def advance(self):
        t = self.tokens[self.pos]
        if t.kind != "eof":
            self.pos += 1
        return t

    def at(self, value):
        t = self.tok
        return t.kind in ("punct", "keyword") and t.value == value

    def accept(self, value):
        if self.at(value):
            return self.advance()
        return None

    def expect(self, value, what=None):
        if self.at(value):
            return self.advance()
        raise self.error(f"expected '{value}'" + (f" {what}" if what else ""))

    def error(self, message, token=None):
        token = token or self.tok
        return IdlError(token.location, f"{message}, found {token.describe()}")

    def refuse_reserved(self):
        t = self.tok
        if t.kind == "keyword" and t.value in _REFUSED:
            raise IdlError(t.location, _REFUSED[t.value])

    def identifier(self, what):
        t = self.tok
        if t.kind == "ident":
            return self.advance()
        self.refuse_reserved()
        if t.kind == "keyword":
            raise IdlError(t.location, f"'{t.value}' is a keyword and cannot name {what}")
        if self.at("::"):
            raise IdlError(t.location, "scoped names are not supported")
        raise self.error(f"expected {what}")

    def nest(self):
        self.nesting += 1
        if self.nesting > MAX_NESTING:
            raise IdlError(self.tok.location, "nested too deeply")

    def unnest(self):
        self.nesting -= 1

    # ------------------------------------------------------- definitions

    def parse(self):
        while self.tok.kind != "eof":
            if self.tok.kind == "include":
                self.include()
                continue
            self.definition()
        return self.unit

    def include(self):
        t = self.advance()
        path, angled = t.value
        found = self.state.find_include(path, angled, self.unit.path, t.location)
        included = self.state.load(found, t.location, self.depth + 1)
        if included is self.unit:
            raise IdlError(t.location, f"{path} includes itself")
        if included not in self.unit.includes:
            self.unit.includes.append(included)
        self.visible = self.unit.visible_units()

    def definition(self):
        self.refuse_reserved()
        if self.at("const"):
            self.const_decl()
        elif self.at("typedef"):
            self.typedef_decl()
        elif self.at("struct"):
            self.struct_decl()
        elif self.at("interface"):
            self.interface_decl()
        elif self.at(";"):
            raise self.error("expected a definition")
        else:
            raise self.error("expected a definition (const, typedef, struct or interface)")
        self.expect(";", "after the definition")

    def declare(self, decl):
        previous = self.program.symbols.get(decl.name)
        if previous is not None:
            raise IdlError(decl.location,
                           f"'{decl.name}' is already declared at {previous.location}")
        decl.unit = self.unit
        self.program.symbols[decl.name] = decl
        self.unit.declarations.append(decl)

    def lookup(self, token, what):
        name = token.value
        decl = self.program.symbols.get(name)
        if decl is None:
            raise IdlError(token.location, f"unknown {what} '{name}'")
        if decl.unit not in self.visible:
            raise IdlError(token.location,
                           f"'{name}' is declared in {decl.unit.path}, which this file does not "
                           f"include")
        return decl

    def const_decl(self):
        self.advance()
        ctype = self.const_type()
        name = self.identifier("the constant")
        self.expect("=")
        value_token = self.tok
        value = self.const_expr()
        low, high = ctype.value_range()
        if not low <= value <= high:
            raise IdlError(value_token.location,
                           f"value {value} of '{name.value}' is out of range for {ctype}")
        self.declare(ConstDecl(name.value, name.location, type=ctype, value=value))

    def const_type(self):
        t = self.tok
        base = self.try_basic_type()
        if base is None:
            if self.at("string"):
                raise IdlError(t.location, "string constants are not supported")
            self.refuse_reserved()
            if t.kind == "ident":
                raise IdlError(t.location, "constants of a named type are not supported")
            raise self.error("expected a constant type")
        if not base.is_integer:
            raise IdlError(t.location, f"{base} constants are not supported")
        return base

    def typedef_decl(self):
        self.advance()
        base = self.type_spec(allow_struct=False)
        for name, full in self.declarators(base):
            self.declare(TypedefDecl(name.value, name.location, type=full))

    def struct_decl(self):
        self.advance()
        name = self.identifier("the struct")
        self.expect("{")
        members = []
        seen = {}
        while not self.at("}"):
            if self.tok.kind == "eof":
                raise self.error(f"expected '}}' to close struct '{name.value}'")
            base = self.type_spec(allow_struct=False)
            for mname, full in self.declarators(base):
                if mname.value in seen:
                    raise IdlError(mname.location,
                                   f"member '{mname.value}' is already declared at "
                                   f"{seen[mname.value]}")
                seen[mname.value] = mname.location
                members.append(Member(mname.value, full, mname.location))
            self.expect(";", "after the member")
        if not members:
            raise IdlError(name.location, f"struct '{name.value}' has no members")
        self.advance()
        self.declare(StructDecl(name.value, name.location, members=members))

    def declarators(self, base):
        """name [N]... {, name [N]...}: (name token, type) pairs."""
        result = [self.declarator(base)]
        while self.accept(","):
            result.append(self.declarator(base))
        return result

    def declarator(self, base):
        name = self.identifier("a declarator")
        dims = []
        while self.at("["):
            self.advance()
            size_token = self.tok
            size = self.const_expr()
            if not 1 <= size <= 0xFFFFFFFF:
                raise IdlError(size_token.location, f"array size {size} is out of range")
            dims.append(size)
            self.expect("]")
        full = base
        for size in reversed(dims):
            full = ArrayType(full, size)
        return name, full

    # -------------------------------------------------------------- types

    def try_basic_type(self):
        if self.accept("long"):
            if self.at("long"):
                raise IdlError(self.tok.location, "long long is not supported")
            if self.at("double"):
                raise IdlError(self.tok.location, "floating-point types are not supported")
            return LONG
        if self.accept("short"):
            return SHORT
        if self.at("unsigned"):
            self.advance()
            if self.accept("short"):
                return USHORT
            if self.accept("long"):
                if self.at("long"):
                    raise IdlError(self.tok.location, "long long is not supported")
                return ULONG
            raise self.error("expected 'short' or 'long' after 'unsigned'")
        if self.accept("octet"):
            return OCTET
        if self.accept("char"):
            return CHAR
        if self.accept("boolean"):
            return BOOLEAN
        return None

    def type_spec(self, allow_struct):
        """A type for a member, typedef, parameter, attribute or element."""
        self.nest()
        try:
            base = self.try_basic_type()
            if base is not None:
                return base
            t = self.tok
            if self.accept("string"):
                if self.at("<"):
                    raise IdlError(self.tok.location, "bounded strings are not supported")
                return STRING
            if self.accept("Object"):
                return OBJECT
            if self.accept("sequence"):
                self.expect("<", "after 'sequence'")
                element = self.type_spec(allow_struct=False)
                if self.at(","):
                    raise IdlError(self.tok.location, "bounded sequences are not supported")
                self.close_angle()
                return SequenceType(element)
            if self.at("struct") and not allow_struct:
                raise IdlError(t.location, "a struct cannot be defined inside another declaration")
            if self.at("void"):
                raise IdlError(t.location, "void is only an operation result")
            if self.at("::"):
                raise IdlError(t.location, "scoped names are not supported")
            self.refuse_reserved()
            if t.kind != "ident":
                raise self.error("expected a type")
            self.advance()
            if self.at("::"):
                raise IdlError(self.tok.location, "scoped names are not supported")
            decl = self.lookup(t, "type")
            if isinstance(decl, ConstDecl):
                raise IdlError(t.location, f"'{t.value}' is a constant, not a type")
            return decl
        finally:
            self.unnest()

    def close_angle(self):
        """'>' closing a sequence; splits '>>' as closing two at once."""
        t = self.tok
        if t.kind == "punct" and t.value == ">>":
            self.tokens[self.pos] = idl_lexer.Token("punct", ">", t.location)
            self.tokens.insert(self.pos, idl_lexer.Token("punct", ">", t.location))
        self.expect(">", "to close 'sequence<'")

    # -------------------------------------------------------- interfaces

    def interface_decl(self):
        self.advance()
        name = self.identifier("the interface")
        if self.at(";"):
            raise IdlError(name.location, "forward declarations are not supported")
        iface = InterfaceDecl(name.value, name.location)
        if self.accept(":"):
            while True:
                base_token = self.identifier("a base interface")
                base = self.lookup(base_token, "interface")
                if not isinstance(base, InterfaceDecl):
                    raise IdlError(base_token.location,
                                   f"'{base_token.value}' is not an interface")
                if base in iface.bases:
                    raise IdlError(base_token.location,
                                   f"'{base_token.value}' is named twice as a base")
                iface.bases.append(base)
                if not self.accept(","):
                    break
        self.expect("{", "to open the interface")
        # Declared before its body, so that its operations may name it.
        self.declare(iface)
        inherited = {}
        for base in self.all_bases(iface):
            for op in base.stub_operations():
                inherited.setdefault(op.source.name, op.source)
        names = dict(inherited)
        while not self.at("}"):
            if self.tok.kind == "eof":
                raise self.error(f"expected '}}' to close interface '{name.value}'")
            for export in self.export():
                previous = names.get(export.name)
                if previous is not None:
                    where = "inherited" if export.name in inherited else "already declared"
                    raise IdlError(export.location,
                                   f"'{export.name}' is {where} at {previous.location}")
                names[export.name] = export
                export.interface = iface
                iface.body.append(export)
            self.expect(";", "after the declaration")
        self.advance()

    @staticmethod
    def all_bases(iface):
        result, todo = [], list(iface.bases)
        while todo:
            b = todo.pop(0)
            if b not in result:
                result.append(b)
                todo.extend(b.bases)
        return result

    def export(self):
        self.refuse_reserved()
        t = self.tok
        if self.at("const") or self.at("typedef") or self.at("struct") or self.at("interface"):
            raise IdlError(t.location, "declarations inside an interface are not supported")
        if self.at("readonly") or self.at("attribute"):
            return self.attribute()
        return [self.operation()]

    def attribute(self):
        readonly = bool(self.accept("readonly"))
        self.expect("attribute")
        atype = self.type_spec(allow_struct=False)
        result = []
        while True:
            name = self.identifier("the attribute")
            result.append(AttributeDecl(name.value, atype, readonly, name.location))
            if not self.accept(","):
                return result

    def operation(self):
        oneway = bool(self.accept("oneway"))
        if self.accept("void"):
            result = VOID
        else:
            result = self.type_spec(allow_struct=False)
        name = self.identifier("the operation")
        self.expect("(", "to open the parameter list")
        params = []
        if not self.at(")"):
            while True:
                params.append(self.parameter(params))
                if not self.accept(","):
                    break
        self.expect(")", "to close the parameter list")
        self.refuse_reserved()
        op = OperationDecl(name.value, result, params, oneway, name.location)
        if oneway:
            if result is not VOID:
                raise IdlError(name.location, f"oneway operation '{name.value}' must return void")
            for p in params:
                if p.mode != IN:
                    raise IdlError(p.location,
                                   f"parameter '{p.name}' of oneway operation '{name.value}' "
                                   f"must be in")
        return op

    def parameter(self, previous):
        if self.accept("in"):
            mode = IN
        elif self.accept("out"):
            mode = OUT
        elif self.accept("inout"):
            mode = INOUT
        else:
            raise self.error("expected 'in', 'out' or 'inout'")
        ptype = self.type_spec(allow_struct=False)
        name = self.identifier("the parameter")
        for p in previous:
            if p.name == name.value:
                raise IdlError(name.location,
                               f"parameter '{name.value}' is already declared at {p.location}")
        return Parameter(name.value, mode, ptype, name.location)

    # ---------------------------------------------- constant expressions

    _BINARY = [["|"], ["^"], ["&"], ["<<", ">>"], ["+", "-"], ["*", "/", "%"]]

    def const_expr(self, level=0):
        if level == len(self._BINARY):
            return self.unary()
        self.nest()
        try:
            left = self.const_expr(level + 1)
            while self.tok.kind == "punct" and self.tok.value in self._BINARY[level]:
                op = self.advance()
                right = self.const_expr(level + 1)
                left = self.apply(op, left, right)
            return left
        finally:
            self.unnest()

    def apply(self, op, a, b):
        o = op.value
        if o in ("/", "%") and b == 0:
            raise IdlError(op.location, "division by zero in a constant expression")
        if o in ("<<", ">>") and not 0 <= b < 64:
            raise IdlError(op.location, f"shift count {b} is out of range")
        if o == "|":
            r = a | b
        elif o == "^":
            r = a ^ b
        elif o == "&":
            r = a & b
        elif o == "<<":
            r = a << b
        elif o == ">>":
            r = a >> b
        elif o == "+":
            r = a + b
        elif o == "-":
            r = a - b
        elif o == "*":
            r = a * b
        else:
            # Truncating towards zero, as the generated C++ would.
            q = abs(a) // abs(b)
            q = q if (a < 0) == (b < 0) else -q
            r = q if o == "/" else a - q * b
        return self.checked(r, op)

    def checked(self, value, token):
        if abs(value) > MAX_MAGNITUDE:
            raise IdlError(token.location, "constant expression overflows")
        return value

    def unary(self):
        t = self.tok
        if t.kind == "punct" and t.value in ("-", "+", "~"):
            self.nest()
            try:
                self.advance()
                v = self.unary()
            finally:
                self.unnest()
            return self.checked(-v if t.value == "-" else ~v if t.value == "~" else v, t)
        if self.accept("("):
            self.nest()
            try:
                v = self.const_expr()
            finally:
                self.unnest()
            self.expect(")", "to close the expression")
            return v
        if t.kind == "int":
            self.advance()
            return self.checked(t.value, t)
        if t.kind == "ident":
            self.advance()
            decl = self.lookup(t, "constant")
            if not isinstance(decl, ConstDecl):
                raise IdlError(t.location, f"'{t.value}' is not a constant")
            return decl.value
        self.refuse_reserved()
        raise self.error("expected an integer constant expression")


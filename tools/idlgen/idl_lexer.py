"""Tokens of the IDL subset, with their file and line."""

from dataclasses import dataclass

from idl_model import IdlError, Location

KEYWORDS = {
    # Understood.
    "attribute", "boolean", "char", "const", "in", "inout", "interface", "long", "Object",
    "octet", "oneway", "out", "readonly", "sequence", "short", "string", "struct", "typedef",
    "unsigned", "void",
    # Reserved, refused with a message where they matter.
    "abstract", "any", "case", "context", "custom", "default", "double", "enum", "exception",
    "factory", "FALSE", "fixed", "float", "local", "module", "native", "private", "public",
    "raises", "switch", "TRUE", "truncatable", "union", "valuetype", "wchar", "wstring",
}

# Longest first, so that "::" wins over ":" and "<<" over "<".
PUNCTUATION = ["::", "<<", ">>", "{", "}", "(", ")", "<", ">", "[", "]", ";", ",", ":", "=",
               "+", "-", "*", "/", "%", "~", "|", "&", "^"]


@dataclass(frozen=True)
class Token:
    kind: str  # "ident", "keyword", "int", "punct", "include" or "eof"
    value: object  # text; int for "int"; (path, angled) for "include"
    location: Location

    def describe(self):
        if self.kind == "eof":
            return "end of file"
        if self.kind == "include":
            return "#include"
        return f"'{self.value}'"


def _is_ident_start(c):
    return c.isascii() and (c.isalpha() or c == "_")


def _is_ident_char(c):
    return c.isascii() and (c.isalnum() or c == "_")


def tokenize(data: bytes, path: str):
    """The tokens of one file, ending with an "eof" token."""
    lines = data.split(b"\n")
    for number, raw in enumerate(lines, 1):
        for b in raw:
            if b >= 0x80 or (b < 0x20 and b not in (0x09, 0x0C, 0x0D)):
                raise IdlError(Location(path, number),
                               f"character 0x{b:02x} is not allowed in IDL source")
    text = data.decode("ascii")
    tokens = []
    i, line, n = 0, 1, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
            at_line_start = True
            continue
        if c in " \t\r\f":
            i += 1
            continue
        here = Location(path, line)
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            if end < 0:
                raise IdlError(here, "comment is not closed")
            line += text.count("\n", i, end)
            i = end + 2
            continue
        if c == "#":
            if not at_line_start:
                raise IdlError(here, "'#' must begin a line")
            end = text.find("\n", i)
            end = n if end < 0 else end
            tokens.append(_directive(text[i + 1:end], here))
            i = end
            continue
        at_line_start = False
        if _is_ident_start(c):
            j = i + 1
            while j < n and _is_ident_char(text[j]):
                j += 1
            word = text[i:j]
            tokens.append(Token("keyword" if word in KEYWORDS else "ident", word, here))
            i = j
            continue
        if c.isdigit():
            j = i
            while j < n and _is_ident_char(text[j]):
                j += 1
            tokens.append(Token("int", _integer(text[i:j], here), here))
            i = j
            continue
        for p in PUNCTUATION:
            if text.startswith(p, i):
                tokens.append(Token("punct", p, here))
                i += len(p)
                break
        else:
            shown = c if c.isprintable() else f"0x{ord(c):02x}"
            raise IdlError(here, f"unexpected character '{shown}'")
    tokens.append(Token("eof", None, Location(path, line)))
    return tokens


def _integer(word, here):
    """Decimal, octal (leading 0) or hexadecimal (0x) literal, no suffix."""
    try:
        if word[:2] in ("0x", "0X") and len(word) > 2:
            return int(word[2:], 16)
        if word.startswith("0"):
            return int(word, 8)
        return int(word, 10)
    except ValueError:
        raise IdlError(here, f"malformed integer literal '{word}'") from None


def _directive(body, here):
    """A preprocessor line; only #include is understood."""
    comment = body.find("//")
    if comment >= 0:
        body = body[:comment]
    body = body.strip()
    name = body.split(None, 1)[0] if body else ""
    if name != "include":
        shown = ("#" + name) if name else "'#'"
        raise IdlError(here, f"preprocessor directive {shown} is not supported")
    arg = body[len("include"):].strip()
    if len(arg) >= 2 and arg[0] == '"' and arg[-1] == '"':
        path, angled = arg[1:-1], False
    elif len(arg) >= 2 and arg[0] == "<" and arg[-1] == ">":
        path, angled = arg[1:-1], True
    else:
        raise IdlError(here, '#include expects "file" or <file>')
    if not path or '"' in path or "<" in path or ">" in path:
        raise IdlError(here, "#include names no file")
    return Token("include", (path, angled), here)

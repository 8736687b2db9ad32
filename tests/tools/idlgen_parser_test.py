"""The IDL parser: each construct into its model, and faults as file:line errors."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "idlgen")
sys.path.insert(0, TOOLS)

import idl_model as m  # noqa: E402
from idl_parser import parse_files  # noqa: E402

IDLGEN = os.path.join(TOOLS, "idlgen.py")

BASE_IDL = """\
// Shared declarations.
const unsigned long Count = 0x10;
const long Negative = -Count + 1;   /* -15 */
const unsigned short Octal = 017;
const octet Masked = (1 << 7) | 3;
typedef sequence<unsigned long> Numbers;
struct Point {
  long x, y;
};
"""

MAIN_IDL = """\
#include "base.idl"

struct Shape {
  Point corners[2][3];
  Numbers ids;
  sequence<sequence<Point>> rings;
  string label;
  char magic[4];
  boolean closed;
  unsigned short weight;
};

interface Base {
  readonly attribute long version;
  void Ping();
};

interface Derived : Base {
  attribute unsigned long mode;
  unsigned long Store(in Shape s, out long id, inout string note);
  oneway void Notify(in unsigned long code);
  Derived Self(out Object any_object);
  attribute Point where;
};
"""


def write(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "wb") as f:
        f.write(text if isinstance(text, bytes) else text.encode("ascii"))
    return path


class ConstructsParseIntoTheModel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        write(cls.tmp.name, "base.idl", BASE_IDL)
        cls.program = parse_files([write(cls.tmp.name, "main.idl", MAIN_IDL)])
        cls.base, cls.main = cls.program.units

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_units_keep_includes_and_declaration_order(self):
        self.assertEqual([u.name for u in self.program.main_units], ["main"])
        self.assertFalse(self.base.main)
        self.assertEqual(self.main.includes, [self.base])
        self.assertEqual([d.name for d in self.base.declarations],
                         ["Count", "Negative", "Octal", "Masked", "Numbers", "Point"])
        self.assertEqual([d.name for d in self.main.declarations], ["Shape", "Base", "Derived"])
        self.assertIs(self.program.lookup("Point").unit, self.base)
        self.assertEqual(self.program.lookup("Point").location.line, 7)

    def test_constants_carry_type_value_and_signedness(self):
        got = [(c.name, c.type, c.value, c.signed) for c in self.base.constants]
        self.assertEqual(got, [("Count", m.ULONG, 16, False), ("Negative", m.LONG, -15, True),
                               ("Octal", m.USHORT, 15, False), ("Masked", m.OCTET, 131, False)])

    def test_struct_members_keep_order_and_element_types(self):
        shape = self.program.lookup("Shape")
        point = self.program.lookup("Point")
        numbers = self.program.lookup("Numbers")
        self.assertEqual(shape.repository_id, "IDL:Shape:1.0")
        self.assertEqual(shape.tckind, 15)
        types = {mem.name: mem.type for mem in shape.members}
        self.assertEqual([mem.name for mem in shape.members],
                         ["corners", "ids", "rings", "label", "magic", "closed", "weight"])
        self.assertEqual(types["corners"], m.ArrayType(m.ArrayType(point, 3), 2))
        self.assertIs(types["ids"], numbers)
        self.assertEqual(m.resolve(types["ids"]), m.SequenceType(m.ULONG))
        self.assertEqual(types["rings"], m.SequenceType(m.SequenceType(point)))
        self.assertEqual(types["label"], m.STRING)
        self.assertEqual(types["magic"], m.ArrayType(m.CHAR, 4))
        self.assertEqual((types["closed"], types["weight"]), (m.BOOLEAN, m.USHORT))
        self.assertEqual([mem.name for mem in point.members], ["x", "y"])

    def test_interface_operations_attributes_and_inheritance(self):
        base = self.program.lookup("Base")
        derived = self.program.lookup("Derived")
        self.assertEqual(derived.bases, [base])
        self.assertEqual(derived.repository_id, "IDL:Derived:1.0")
        version = base.attributes[0]
        self.assertTrue(version.readonly)
        self.assertIsNone(version.setter())

        store = derived.operations[0]
        self.assertEqual(store.result, m.ULONG)
        self.assertFalse(store.oneway)
        self.assertEqual([(p.name, p.mode, p.mode_code) for p in store.parameters],
                         [("s", "in", 0), ("id", "out", 1), ("note", "inout", 2)])
        self.assertIs(store.parameters[0].type, self.program.lookup("Shape"))
        self.assertIs(store.interface, derived)

        notify = derived.operations[1]
        self.assertTrue(notify.oneway)
        self.assertIs(notify.result, m.VOID)
        this = derived.operations[2]
        self.assertIs(this.result, derived)
        self.assertEqual(this.parameters[0].type, m.OBJECT)

    def test_stub_order_expands_attributes_in_place_and_skeleton_order_puts_them_last(self):
        derived = self.program.lookup("Derived")
        self.assertEqual([w.wire_name for w in derived.stub_operations()],
                         ["_get_mode", "_set_mode", "Store", "Notify", "Self", "_get_where",
                          "_set_where"])
        self.assertEqual([w.wire_name for w in derived.skeleton_operations()],
                         ["Store", "Notify", "Self", "_get_mode", "_set_mode", "_get_where",
                          "_set_where"])
        getter, setter = derived.stub_operations()[:2]
        self.assertEqual((getter.kind, getter.result, getter.parameters), ("getter", m.ULONG, []))
        self.assertEqual((setter.kind, setter.result), ("setter", m.VOID))
        self.assertEqual([(p.name, p.mode, p.type) for p in setter.parameters],
                         [("arg", "in", m.ULONG)])
        self.assertEqual([w.wire_name for w in self.program.lookup("Base").stub_operations()],
                         ["_get_version", "Ping"])

    def test_a_file_named_twice_is_read_once(self):
        path = os.path.join(self.tmp.name, "main.idl")
        program = parse_files([path, os.path.join(self.tmp.name, "base.idl"), path])
        self.assertEqual([u.name for u in program.units], ["base", "main"])
        self.assertEqual([u.name for u in program.main_units], ["main", "base"])


# (file text, line of the fault, words of the message)
MALFORMED = [
    ("struct S { long a; }\nconst long X = 1;\n", 2, "expected ';' after the definition"),
    ("struct S {\n  Missing m;\n};\n", 2, "unknown type 'Missing'"),
    ("const long A = 1;\n\nconst long A = 2;\n", 3, "'A' is already declared at"),
    ("struct S {\n long a;\n long a;\n};\n", 3, "member 'a' is already declared"),
    ("const unsigned long U = -1;\n", 1, "out of range for unsigned long"),
    ("const long L = 0x80000000;\n", 1, "out of range for long"),
    ("const long D = 1 / (2 - 2);\n", 1, "division by zero"),
    ("const long S = 1 << 100000;\n", 1, "shift count 100000 is out of range"),
    ("const long O = 08;\n", 1, "malformed integer literal '08'"),
    ("interface I {\n  oneway void F(out long x);\n};\n", 2, "must be in"),
    ("interface I {\n  oneway long F();\n};\n", 2, "must return void"),
    ("interface I {\n  void F(in long a, in long a);\n};\n", 2, "parameter 'a' is already"),
    ("interface I {\n  void F();\n  void F();\n};\n", 3, "'F' is already declared"),
    ("interface I {\n  void F();\n", 3, "expected '}' to close interface 'I'"),
    ("/* open\n\ncomment\n", 1, "comment is not closed"),
    ("module M {\n};\n", 1, "modules are not supported"),
    ("enum E { A };\n", 1, "enum is not supported"),
    ("interface I {\n void F() raises (X);\n};\n", 2, "raises clauses are not supported"),
    ("struct S { sequence<long, 4> s; };\n", 1, "bounded sequences are not supported"),
    ("const long X = 1;\nstruct S { X x; };\n", 2, "'X' is a constant, not a type"),
    ("\n#define X 1\n", 2, "#define is not supported"),
    ('#include "absent.idl"\n', 1, "cannot find included file absent.idl"),
    ("struct S { long a; };\n\x01\n", 2, "character 0x01 is not allowed"),
    (b"// caf\xc3\xa9\nconst long X = 1;\n", 1, "character 0xc3 is not allowed"),
    ("const long X = 1.5;\n", 1, "unexpected character '.'"),
    ("const long X = " + "(" * 5000 + "1" + ")" * 5000 + ";\n", 1, "nested too deeply"),
    ("struct S { " + "sequence<" * 5000 + "long" + ">" * 5000 + " s; };\n", 1,
     "nested too deeply"),
    ("const long X = -" * 1 + "-" * 5000 + "1;\n", 1, "nested too deeply"),
    ("", 0, None),  # an empty file is a valid, empty unit
]


class MalformedInputGivesFileLineErrors(unittest.TestCase):
    def run_idlgen(self, *args):
        return subprocess.run([sys.executable, IDLGEN, *args], capture_output=True, text=True,
                              timeout=30)

    def test_table_of_faults(self):
        with tempfile.TemporaryDirectory() as tmp:
            for text, line, words in MALFORMED:
                with self.subTest(text=text[:40]):
                    path = write(tmp, "bad.idl", text)
                    r = self.run_idlgen(path)
                    self.assertNotIn("Traceback", r.stderr)
                    if words is None:
                        self.assertEqual((r.returncode, r.stderr), (0, ""))
                        continue
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertTrue(r.stderr.startswith(f"{path}:{line}: error: "), r.stderr)
                    self.assertIn(words, r.stderr)
                    self.assertEqual(r.stderr.count("\n"), 1, r.stderr)

    def test_faults_across_files_name_the_file_at_fault(self):
        with tempfile.TemporaryDirectory() as tmp:
            a = write(tmp, "a.idl", '#include "b.idl"\n')
            b = write(tmp, "b.idl", '\n#include "a.idl"\n')
            r = self.run_idlgen(a)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stderr, f"{b}:2: error: circular #include of {a}\n")

            write(tmp, "types.idl", "struct T { long v; };\n")
            c = write(tmp, "c.idl", "struct U {\n  T t;\n};\n")
            r = self.run_idlgen(os.path.join(tmp, "types.idl"), c)
            self.assertEqual(r.returncode, 1)
            self.assertTrue(r.stderr.startswith(f"{c}:2: error: 'T' is declared in"), r.stderr)
            self.assertIn("which this file does not include", r.stderr)

            r = self.run_idlgen(os.path.join(tmp, "missing.idl"))
            self.assertEqual(r.returncode, 1)
            self.assertIn("missing.idl: error: cannot read", r.stderr)
            self.assertNotIn("Traceback", r.stderr)

    def test_constants_are_emitted_with_their_types_in_declaration_order(self):
        with tempfile.TemporaryDirectory() as tmp:
            src = write(tmp, "k.idl", textwrap.dedent("""\
                const unsigned long Big = 0xFFFFFFFF;
                const long Low = -2147483647 - 1;
                const long Minus = -3;
                struct Ignored { long a; };
                """))
            r = self.run_idlgen("--out", tmp, "--constants", "k_constants", src)
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            with open(os.path.join(tmp, "k_constants.cpp")) as f:
                source = f.read()
            with open(os.path.join(tmp, "k_constants.h")) as f:
                header = f.read()
            self.assertIn('#include "k_constants.h"', source)
            self.assertIn("extern const uint32_t Big = 4294967295u;\n"
                          "extern const int32_t Low = (-2147483647 - 1);\n"
                          "extern const int32_t Minus = -3;\n", source)
            self.assertIn('extern "C" {', header)
            self.assertIn('extern const int32_t Minus __attribute__((visibility("default")));',
                          header)
            self.assertNotIn("Ignored", header + source)


if __name__ == "__main__":
    unittest.main()

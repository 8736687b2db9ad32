"""The code emitters: shapes they cannot map are refused with a file:line error
instead of becoming C++ that does not compile, and skeletons are written only
for the interfaces asked for."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "idlgen")
IDLGEN = os.path.join(TOOLS, "idlgen.py")


def run_idlgen(source, *options):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "unit.idl")
        with open(path, "w") as f:
            f.write(textwrap.dedent(source))
        out = os.path.join(d, "out")
        done = subprocess.run([sys.executable, IDLGEN, "--out", out, "--code", *options, path],
                              capture_output=True, text=True, timeout=30)
        files = {}
        if os.path.isdir(out):
            for name in os.listdir(out):
                with open(os.path.join(out, name)) as f:
                    files[name] = f.read()
        return done.returncode, done.stderr, files


class Refusals(unittest.TestCase):
    CASES = [
        ("struct S { Object target; };", 1, "object references are not supported"),
        ("struct P { long x; };\nstruct S {\n  P grid[2];\n};", 3, "arrays of P"),
        ("struct S { sequence<sequence<octet>> rows; };", 1, "sequences of sequence<octet>"),
        ("struct S { sequence<long> values; };", 1, "sequences of long"),
        ("struct R { long x; };\ninterface I {\n  R get();\n};", 3, "results of type R"),
        ("interface A { void f(); };\ninterface B : A { void g(); };", 2,
         "interface inheritance"),
    ]

    def test_unmappable_shapes_are_errors_at_their_line(self):
        for source, line, message in self.CASES:
            with self.subTest(source=source):
                status, stderr, files = run_idlgen(source)
                self.assertEqual(1, status)
                self.assertIn(f"unit.idl:{line}: error: ", stderr)
                self.assertIn(message, stderr)
                self.assertEqual({}, files)


class Skeletons(unittest.TestCase):
    SOURCE = """\
        interface Served { oneway void ping(in unsigned long n); };
        interface Client { unsigned long count(); };
        """

    def test_only_the_listed_interfaces_get_a_skeleton(self):
        status, stderr, files = run_idlgen(self.SOURCE, "--skeletons", "Served,Elsewhere")
        self.assertEqual(0, status, stderr)
        self.assertEqual({"unit.h", "unit.cpp", "unit_skel.h", "unit_skel.cpp"}, set(files))
        self.assertIn("class _BOA_Served ", files["unit_skel.h"])
        self.assertNotIn("_BOA_Client ", files["unit_skel.h"])
        # The stub without a skeleton never names one.
        stub = files["unit.cpp"]
        self.assertIn("static_cast<_BOA_Served*>", stub)
        self.assertNotIn("_BOA_Client*", stub)

    def test_a_unit_without_skeletons_has_empty_skeleton_files(self):
        status, _, files = run_idlgen(self.SOURCE)
        self.assertEqual(0, status)
        self.assertNotIn("class", files["unit_skel.h"])
        self.assertNotIn("::", files["unit_skel.cpp"])


if __name__ == "__main__":
    unittest.main()

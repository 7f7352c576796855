#!/usr/bin/env python3
"""Lists the units a Python test file can be run in, one a line, read from its source (nothing of
it is imported or run): a TestCase class that sets up something shared (setUpClass) is one unit,
"Class"; the tests of any other class are a unit each, "Class.test_name". With --each every test
is a unit of its own, shared set-up or not (for classes whose set-up costs little)."""
import ast
import sys


def units(path, each):
    with open(path) as f:
        tree = ast.parse(f.read(), path)
    # Per class of the file: its test methods and whether it sets up something shared, its own
    # or those of the classes of this file it derives from (unittest runs inherited tests too).
    known = {}
    for node in tree.body:
        if not isinstance(node, ast.ClassDef):
            continue
        bases = [b.attr if isinstance(b, ast.Attribute) else getattr(b, "id", None) for b in node.bases]
        if not any(b == "TestCase" or b in known for b in bases):
            continue
        methods = [n.name for n in node.body if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef))]
        tests, shared = [], "setUpClass" in methods
        for b in (b for b in bases if b in known):
            tests += [t for t in known[b][0] if t not in tests]
            shared = shared or known[b][1]
        tests += [m for m in methods if m.startswith("test") and m not in tests]
        known[node.name] = (tests, shared)
        if not tests:
            continue
        if shared and not each:
            yield node.name
        else:
            yield from ("%s.%s" % (node.name, t) for t in tests)


if __name__ == "__main__":
    args = sys.argv[1:]
    each = "--each" in args
    for path in (a for a in args if a != "--each"):
        for u in units(path, each):
            print(u)

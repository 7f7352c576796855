#!/usr/bin/env python3
"""Lists the units a Python test file can be run in, one a line, read from its source (nothing of
it is imported or run): a TestCase class that sets up something shared (setUpClass) is one unit,
"Class"; the tests of any other class are a unit each, "Class.test_name". With --each every test
is a unit of its own, shared set-up or not (for classes whose set-up costs little)."""
import ast
import sys


def is_test_case(node):
    return any(isinstance(b, ast.Attribute) and b.attr == "TestCase" or isinstance(b, ast.Name) and b.id == "TestCase"
               for b in node.bases)


def units(path, each):
    with open(path) as f:
        tree = ast.parse(f.read(), path)
    for node in tree.body:
        if not isinstance(node, ast.ClassDef) or not is_test_case(node):
            continue
        methods = [n.name for n in node.body if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef))]
        tests = [m for m in methods if m.startswith("test")]
        if not tests:
            continue
        if "setUpClass" in methods and not each:
            yield node.name
        else:
            yield from ("%s.%s" % (node.name, t) for t in tests)


if __name__ == "__main__":
    args = sys.argv[1:]
    each = "--each" in args
    for path in (a for a in args if a != "--each"):
        for u in units(path, each):
            print(u)

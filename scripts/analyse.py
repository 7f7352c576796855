#!/usr/bin/env python3
"""Runs the static analysers over the program's own code (not the tests) and fails on any finding:
cppcheck over all of it, then clang-tidy with the checks of .clang-tidy over the code that reads
what comes from outside (the servers and the system helpers), each source parsed once for all of
its checks. docs/testing.md ("The analysers") says which checks run, which were left out and why,
and what each costs.

  scripts/analyse.py                  both tools: the test command's stage
  scripts/analyse.py --tool cppcheck  one tool alone (cppcheck or clang-tidy)
  scripts/analyse.py --full           clang-tidy's heavier pass: the checks of .clang-tidy-full over
                                      all of the program's own code (before submitting a change)
  scripts/analyse.py FILE...          only these sources (with --full: any of the program's own)

It reads the test tree's compile commands (build/compile_commands.json; scripts/build.sh makes
them) and, for the compiler cache's sake, the headers each object was last built from (Ninja's
record): a source whose command, checks, tool and every file it includes are unchanged since it
was last found clean is not analysed again. The record of clean sources is kept beside the
compiler cache's, shared by the clones of the machine (VR_ANALYSE_CACHE, else
~/.cache/vr_analyse); VR_ANALYSE_CACHE=off analyses everything.

A false positive is marked where it stands, with the reason in a word or two:
  clang-tidy:  // NOLINT(check-name): reason          (or NOLINTNEXTLINE on the line before)
  cppcheck:    // cppcheck-suppress checkId ; reason   (on the line before)
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
OUT = os.path.join(BUILD, "analyse")

# The program's own code: the system, the display tools, the module SDK and our LVGL. cppcheck
# takes the host layers (the vendor platform's stand-ins and the simulators) too. clang-tidy, in
# the test command, the code that reads requests, headers, peers' replies, card files, settings
# and attributes: what fits its time (docs/testing.md); --full all of the program's own.
OWN = ("src/", "tools/", "zuvivedo/", "dudizodiv/", "ruzuzaradavu/", "doduravadu/", "lvgl/")
HOST = ("host/",)
FROM_OUTSIDE = ("src/onvif/", "src/rtsp/", "src/socket/", "src/tool/")
# GCC's own options, which clang does not know; and what clang needs that GCC does not (the
# pixel-format library's compile-time proof takes more evaluation steps than clang's default).
GCC_ONLY = re.compile(r"^-fvect-cost-model=|^-Wno-psabi$|^-fno-tree-|^-Wno-restrict$")
CLANG_EXTRA = ["-fconstexpr-steps=16777216", "-Wno-unknown-warning-option"]
CPPCHECK_CHECKS = "warning,performance,portability"


def log(msg):
    print("analyse: " + msg, flush=True)


def own_entries(prefixes):
    path = os.path.join(BUILD, "compile_commands.json")
    if not os.path.exists(path):
        sys.exit("analyse: no build/compile_commands.json: run scripts/build.sh first")
    with open(path) as f:
        entries = json.load(f)
    keep, seen = [], set()
    for e in entries:
        rel = os.path.relpath(e["file"], ROOT)
        # A source several programs compile is analysed once, as the first of them builds it.
        if rel.startswith(prefixes) and rel not in seen:
            seen.add(rel)
            args = e.get("arguments") or e["command"].split()
            e = dict(e, rel=rel, arguments=[a for a in args if not GCC_ONLY.search(a)])
            e.pop("command", None)
            keep.append(e)
    return keep


def write_db(entries, folder):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "compile_commands.json"), "w") as f:
        json.dump([{k: e[k] for k in ("directory", "file", "arguments")} for e in entries], f, indent=1)
    return folder


def ninja_deps():
    """Object path (relative to build/) -> the files it was built from, from Ninja's record."""
    try:
        text = subprocess.run(["ninja", "-C", BUILD, "-t", "deps"], capture_output=True, text=True,
                              check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    deps, current = {}, None
    for line in text.splitlines():
        if line and not line[0].isspace():
            target, _, rest = line.partition(": #deps")
            current = target if "(VALID)" in rest else None
            if current:
                deps[current] = []
        elif line.strip() and current:
            deps[current].append(line.strip())
    return deps


class Cache:
    """Stamps of sources found clean, named by a hash of everything the analysis read."""

    def __init__(self, salt):
        where = os.environ.get("VR_ANALYSE_CACHE", "")
        if where == "off":
            self.dir = None
            return
        self.dir = where or os.path.join(os.path.expanduser("~"), ".cache", "vr_analyse")
        try:
            os.makedirs(self.dir, exist_ok=True)
        except OSError as e:
            log("no record of clean sources (%s): every source is analysed" % e)
            self.dir = None
            return
        self.salt = salt
        self.deps = ninja_deps()
        self.hashes = {}

    def file_hash(self, path):
        h = self.hashes.get(path)
        if h is None:
            try:
                with open(path, "rb") as f:
                    h = hashlib.sha256(f.read()).hexdigest()
            except OSError:
                h = "missing"
            self.hashes[path] = h
        return h

    def key(self, e):
        if not self.dir:
            return None
        args = e["arguments"]
        obj = args[args.index("-o") + 1] if "-o" in args else None
        files = self.deps.get(obj)
        if not files:
            return None  # never built, or built from other files since: analysed
        # A source edited since its object was built may include other files now: analysed.
        try:
            if os.path.getmtime(e["file"]) > os.path.getmtime(os.path.join(e["directory"], obj)):
                return None
        except OSError:
            return None
        h = hashlib.sha256(self.salt.encode())
        # Paths relative to the clone, so that another clone's stamps serve this one.
        h.update(" ".join(a.replace(ROOT, ".") for a in args).encode())
        for p in [e["file"]] + files:
            full = p if os.path.isabs(p) else os.path.join(BUILD, p)
            h.update(os.path.relpath(full, ROOT).encode() if full.startswith(ROOT) else full.encode())
            h.update(self.file_hash(os.path.normpath(full)).encode())
        return h.hexdigest()

    def clean(self, key):
        return bool(key) and os.path.exists(os.path.join(self.dir, key))

    def mark_clean(self, key):
        if key:
            try:
                with open(os.path.join(self.dir, key), "w"):
                    pass
            except OSError:
                pass  # not recorded: analysed again next time


def tool_version(cmd):
    try:
        return subprocess.run(cmd + ["--version"], capture_output=True, text=True).stdout.strip()
    except OSError:
        sys.exit("analyse: %s is not installed (scripts/setup.sh installs it)" % cmd[0])


def run_cppcheck(entries, jobs):
    folder = write_db(entries, os.path.join(OUT, "cppcheck-db"))
    work = os.path.join(OUT, "cppcheck-build")  # cppcheck's own record: unchanged files are skipped
    os.makedirs(work, exist_ok=True)
    cmd = ["cppcheck", "--project=" + os.path.join(folder, "compile_commands.json"),
           "--enable=" + CPPCHECK_CHECKS, "--inline-suppr", "--quiet", "-j", str(jobs),
           "--cppcheck-build-dir=" + work, "--error-exitcode=1",
           "--template={file}:{line}: {severity}: {message} [{id}]"]
    t = time.time()
    r = subprocess.run(cmd, capture_output=True, text=True)
    findings = [l for l in r.stderr.splitlines() if re.search(r":\d+: \w+: ", l)]
    for l in findings:
        print(os.path.relpath(l, ROOT) if l.startswith(ROOT) else l)
    log("cppcheck: %d sources, %d findings, %.0f s" % (len(entries), len(findings), time.time() - t))
    if r.returncode and not findings:
        print(r.stderr, file=sys.stderr)
    return not findings and r.returncode == 0


def run_clang_tidy(entries, jobs, config):
    folder = write_db(entries, os.path.join(OUT, "clang-tidy-db"))
    with open(os.path.join(ROOT, config)) as f:
        config_text = f.read()
    cache = Cache(tool_version(["clang-tidy"]) + config_text + " ".join(CLANG_EXTRA))
    base = ["clang-tidy", "--quiet", "-p", folder, "--config-file=" + os.path.join(ROOT, config)]
    base += ["--extra-arg=" + a for a in CLANG_EXTRA]
    todo, skipped = [], 0
    for e in entries:
        k = cache.key(e)
        if cache.dir and cache.clean(k):
            skipped += 1
        else:
            todo.append((e, k))

    def one(item):
        e, k = item
        t = time.time()
        r = subprocess.run(base + [e["file"]], capture_output=True, text=True)
        out = r.stdout + r.stderr
        found = re.findall(r"^\S+:\d+:\d+: (?:warning|error): .*$", out, re.M)
        if r.returncode == 0 and not found:
            if cache.dir:
                cache.mark_clean(k)
            out = ""
        elif not found:
            found = ["%s: clang-tidy ended with status %d" % (e["rel"], r.returncode)]
        return e["rel"], time.time() - t, out, found

    t = time.time()
    total, times = 0, []
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for rel, took, out, found in pool.map(one, todo):
            times.append((took, rel))
            if found:
                total += len(found)
                print(out.replace(ROOT + "/", ""), end="" if out.endswith("\n") else "\n")
    log("clang-tidy (%s): %d sources, %d analysed (%d unchanged since found clean), %d findings, %.0f s"
        % (config, len(entries), len(todo), skipped, total, time.time() - t))
    # Each source's time, longest first, for the record of what the analysis costs.
    with open(os.path.join(OUT, "clang-tidy-times.txt"), "w") as f:
        for took, rel in sorted(times, reverse=True):
            f.write("%7.1f %s\n" % (took, rel))
    return total == 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tool", choices=("cppcheck", "clang-tidy"))
    ap.add_argument("--full", action="store_true", help="clang-tidy's heavier pass (.clang-tidy-full)")
    ap.add_argument("--jobs", type=int, default=int(os.environ.get("VR_JOBS", os.cpu_count() or 2)))
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    checked = own_entries(OWN + HOST)
    tidied = [e for e in checked if e["rel"].startswith(OWN if a.full or a.files else FROM_OUTSIDE)]
    if a.files:
        want = {os.path.relpath(os.path.abspath(f), ROOT) for f in a.files}
        checked = [e for e in checked if e["rel"] in want]
        tidied = [e for e in tidied if e["rel"] in want]
    ok = True
    if a.tool in (None, "cppcheck") and not a.full:
        ok &= run_cppcheck(checked, a.jobs)
    if a.tool in (None, "clang-tidy"):
        ok &= run_clang_tidy(tidied, a.jobs, ".clang-tidy-full" if a.full else ".clang-tidy")
    if not ok:
        log("FAILED: mend each finding, or mark a false positive where it stands (see the top of this script)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

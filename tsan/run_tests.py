#!/usr/bin/env python3
"""Runs every case of the given test programs in a process of its own, as the test tree's CTest
does, several at a time; prints each failing case's output and exits 1 when any failed.
PROGRAM::A.B:C.D runs only the cases named; PROGRAM::-A.B:C.D every case but those; PROGRAM::*
the whole program in one process. An entry may begin with NAME=VALUE words, separated by
spaces, that its processes get in their environment."""
import concurrent.futures
import os
import subprocess
import sys
import time


def cases(program):
    out = subprocess.run([program, "--gtest_list_tests"], check=True, capture_output=True, text=True).stdout
    suite = None
    for line in out.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.split("#")[0].strip()
        else:
            name = line.split("#")[0].strip()
            if not name.startswith("DISABLED_") and not suite.startswith("DISABLED_"):
                yield f"{suite}{name}"


def run(program, case, env, log_dir):
    start = time.monotonic()
    try:
        p = subprocess.run([program, f"--gtest_filter={case}"], capture_output=True, timeout=600,
                           env=dict(os.environ, **env) if env else None)
        rc, out = p.returncode, p.stdout + p.stderr
    except subprocess.TimeoutExpired as e:
        rc, out = -1, (e.stdout or b"") + (e.stderr or b"") + b"\n(time-out)\n"
    seconds = time.monotonic() - start
    if rc != 0:
        path = os.path.join(log_dir, f"{os.path.basename(program)}.{'all' if case == '*' else case}.log")
        with open(path, "wb") as f:
            f.write(out)
        return program, case, rc, path, seconds
    return program, case, 0, None, seconds


def main():
    started = time.monotonic()
    jobs = int(sys.argv[1])
    log_dir = sys.argv[2]
    programs = sys.argv[3:]
    os.makedirs(log_dir, exist_ok=True)
    work = []
    for entry in programs:
        words = entry.split(" ")
        env = dict(w.split("=", 1) for w in words[:-1])
        p, _, named = words[-1].partition("::")
        if not named:
            work += [(p, c, env) for c in cases(p)]
        elif named == "*":
            work.append((p, "*", env))
        elif named.startswith("-"):
            left_out = set(named[1:].split(":"))
            work += [(p, c, env) for c in cases(p) if c not in left_out]
        else:
            work += [(p, c, env) for c in named.split(":")]
    failed = []
    # How long each case took, slowest first, for choosing what the test command runs.
    times = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for program, case, rc, path, seconds in pool.map(lambda w: run(*w, log_dir), work):
            times.append((seconds, f"{os.path.basename(program)} {case}"))
            if rc != 0:
                failed.append((program, case, rc, path))
    with open(os.path.join(log_dir, "times.txt"), "w") as f:
        for seconds, name in sorted(times, reverse=True):
            f.write(f"{seconds:7.1f} s  {name}\n")
    for program, case, rc, path in failed:
        print(f"tsan: {os.path.basename(program)} {case} FAILED (exit {rc}); log {path}", file=sys.stderr)
        with open(path, "rb") as f:
            text = f.read().decode(errors="replace")
        at = text.find("WARNING: ThreadSanitizer")
        print(text[at:at + 3000] if at >= 0 else text[-1500:], file=sys.stderr)
    print(f"tsan: {len(work) - len(failed)} of {len(work)} runs passed in {len(programs)} entries "
          f"({time.monotonic() - started:.0f} s, {jobs} at a time)")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs the commands that README.md and docs/ show, as they are written, on the trees the test
command has built (build/, build-armhf/, build-fuzz/): it builds nothing new.

docs/commands.txt lists every line of the documents' ```sh blocks, once, each after a word that
says what the check does with it:

    run   CMD   runs it; it must end with status 0 (within 10 min: a guard against a hang)
    app   CMD   starts it in a process group of its own and waits for the screen file of its root;
                then runs the "with" lines below it, stops it with SIGINT (Ctrl-C) and wants
                status 0 within 120 s
    with  CMD   runs while the "app" line above it runs; status 0
    not   CMD   not run here: it takes over a minute, or would change what the test command built
                (the reason follows, after "  # ")

A comment after a command (two spaces or more, then "# ") is not part of it, in the documents
and in the list.

The check fails when a command fails, when a ```sh line of the documents is not in the list, or
when a listed line is no longer in the documents. The commands run from the clone's top folder
with TMPDIR set to a folder of the check's own, removed afterwards; the app and the keys pressed
while it runs get ROOT and VR_ROOT=<that folder>/root and VR_RUN_TREE=build (the test tree), so
that scripts/run.sh builds nothing and leaves run-root/ alone.
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
LIST = os.path.join(TOP, "docs", "commands.txt")
KINDS = ("run", "app", "with", "not")


def strip_comment(line):
    """The command without a comment after it (two spaces or more, then "# ")."""
    return re.split(r"\s{2,}# ", line, maxsplit=1)[0].rstrip()


def doc_commands():
    """Every command line of the documents' ```sh blocks (continued lines joined), by document."""
    found = {}
    for path in [os.path.join(TOP, "README.md")] + sorted(glob.glob(os.path.join(TOP, "docs", "*.md"))):
        inside, pending = False, ""
        with open(path, encoding="utf-8") as f:
            for line in f:
                text = line.strip()
                if text.startswith("```"):
                    inside = text == "```sh"
                    pending = ""
                    continue
                if not inside or not text:
                    continue
                if text.endswith("\\"):
                    pending += text[:-1].rstrip() + " "
                    continue
                found.setdefault(strip_comment(pending + text), os.path.relpath(path, TOP))
                pending = ""
    return found


def listed():
    entries = []
    with open(LIST, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            m = re.match(r"(\w+)\s+(.*)$", line.rstrip("\n"))
            if not m or m.group(1) not in KINDS:
                sys.exit(f"commands.txt:{n}: want one of {', '.join(KINDS)}, then the command")
            kind, cmd = m.groups()
            entries.append((kind, strip_comment(cmd.strip()), n))
    return entries


def say(text):
    print(f"commands: {text}", flush=True)


def tail(path, lines=40):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


class Check:
    def __init__(self, scratch):
        self.failed = 0
        self.env = dict(os.environ, TMPDIR=scratch)
        # For the program and the keys pressed while it runs: a root of the check's own, and the
        # test tree instead of a tree of run.sh's own.
        root = os.path.join(scratch, "root")
        self.app_env = dict(self.env, ROOT=root, VR_ROOT=root, VR_RUN_TREE="build")
        self.out = os.path.join(scratch, "out")
        os.makedirs(self.out)
        self.count = 0

    def log(self):
        self.count += 1
        return os.path.join(self.out, f"{self.count}.log")

    def fail(self, cmd, why, log):
        self.failed += 1
        say(f"FAILED {cmd}: {why}")
        sys.stdout.write(tail(log))

    def run(self, cmd, timeout=600, env=None):
        log = self.log()
        start = time.monotonic()
        with open(log, "w") as out:
            p = subprocess.Popen(["bash", "-c", cmd], cwd=TOP, env=env or self.env, stdout=out, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, start_new_session=True)
            try:
                rc = p.wait(timeout)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
                return self.fail(cmd, f"still running after {timeout} s", log)
        if rc != 0:
            return self.fail(cmd, f"status {rc}", log)
        say(f"ok {cmd} ({time.monotonic() - start:.0f} s)")

    def app(self, cmd, during):
        log = self.log()
        screen = os.path.join(self.app_env["ROOT"], "sim", "screen.png")
        start = time.monotonic()
        with open(log, "w") as out:
            p = subprocess.Popen(["bash", "-c", cmd], cwd=TOP, env=self.app_env, stdout=out, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, start_new_session=True)
            try:
                deadline = time.monotonic() + 180
                while not os.path.exists(screen) and p.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.2)
                if not os.path.exists(screen):
                    why = "ended" if p.poll() is not None else "no screen file after 180 s"
                    return self.fail(cmd, f"{why} before showing a screen", log)
                say(f"started {cmd} ({time.monotonic() - start:.0f} s)")
                for w in during:
                    self.run(w, env=self.app_env)
                # Ctrl-C: the terminal sends SIGINT to the whole foreground group.
                os.killpg(p.pid, signal.SIGINT)
                try:
                    rc = p.wait(120)
                except subprocess.TimeoutExpired:
                    return self.fail(cmd, "still running 120 s after SIGINT", log)
                if rc != 0:
                    return self.fail(cmd, f"status {rc} after SIGINT", log)
                say(f"ok {cmd}, stopped by SIGINT ({time.monotonic() - start:.0f} s)")
            finally:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()


def main():
    shown = doc_commands()
    entries = listed()
    names = [cmd for _, cmd, _ in entries]
    problems = [f"{doc} shows a command docs/commands.txt does not list: {cmd}"
                for cmd, doc in shown.items() if cmd not in names]
    problems += [f"commands.txt:{n}: no document shows it any more: {cmd}"
                 for _, cmd, n in entries if cmd not in shown]
    problems += [f"commands.txt:{n}: listed twice: {cmd}" for i, (_, cmd, n) in enumerate(entries)
                 if cmd in names[:i]]
    problems += [f"commands.txt:{n}: a with line belongs under an app line" for i, (kind, _, n) in enumerate(entries)
                 if kind == "with" and (i == 0 or entries[i - 1][0] not in ("app", "with"))]
    for p in problems:
        say(p)

    scratch = tempfile.mkdtemp(prefix="vr_commands.")
    try:
        check = Check(scratch)
        for i, (kind, cmd, _) in enumerate(entries):
            if kind == "run":
                check.run(cmd)
            elif kind == "app":
                during = []
                for k, c, _ in entries[i + 1:]:
                    if k != "with":
                        break
                    during.append(c)
                check.app(cmd, during)
        failed = check.failed + len(problems)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    skipped = sum(1 for kind, _, _ in entries if kind == "not")
    say(f"{len(entries) - skipped} commands run, {skipped} not run here, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

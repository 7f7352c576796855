#!/usr/bin/env python3
"""Runs the commands that README.md and docs/ show, as they are written. The one tree it may build
is the test tree build/, through the documents' own first command, scripts/build.sh (quick when
the tree is there, as after the test command); the other commands run on the trees that are
there. A command that needs a tree only a stage of the test command makes (build-armhf/) runs
when that tree is there and is skipped, saying why, when it is not.

docs/commands.txt lists every command of the documents' ```sh blocks, and of their ```console
blocks (the lines after a "$ " prompt), once, each after a word that says what the check does
with it:

    run   CMD   runs it; it must end with status 0 (within 10 min: a guard against a hang)
    needs PATH CMD
                runs CMD as "run" does when PATH (a file of a tree an earlier step makes, relative
                to the clone) is there; otherwise skips it, saying why: the step that makes PATH
                follows, after "  # ". Skipped lines are counted apart from failures
    app   CMD   starts it in a process group of its own and waits until its root shows a screen and
                the main screen takes keys (the log's "keys on");
                then runs the "with" lines below it, stops it with SIGINT (Ctrl-C) and wants
                status 0 within 120 s. A CMD that starts with VR_NET_SERVICES=1 (the services
                bind the device's fixed ports) runs in a network namespace of its own, loopback
                only, and its "with" lines in the same one
    with  CMD   runs while the "app" line above it runs; status 0
    shows TEXT  the effect of the "with" line above it: within 60 s the program's screen lists TEXT
                (its root's sim/ui-tree.txt holds it, as written: quotes are part of it)
    not   CMD   not run here: it takes over a minute, or would change what the test command built
                (the reason follows, after "  # ")

A comment after a command (two spaces or more, then "# ") is not part of it, in the documents
and in the list.

The check fails when a command fails or does not show its effect, when a command of the
documents' ```sh or ```console blocks is not in the list, when a listed line is no longer in the
documents, or when a document shows a command anywhere but in a ```sh block or after a ```console
prompt (another fence, an indented block, inline code) that no such block shows: every command a
user is meant to type is one the check runs. A command is a
program of the tree (scripts/..., build/bin/...) or a tool (ctest, curl, echo, ...) with at least
one argument and no place to fill in (DIR, N, [options], ...). The commands run from the clone's top folder
with TMPDIR set to a folder of the check's own, removed afterwards; the app and the keys pressed
while it runs get ROOT and VR_ROOT=<that folder>/root and VR_RUN_TREE=build (the test tree), so
that scripts/run.sh builds nothing and leaves run-root/ alone. It prints a line for each
command and ends with the counts: run, not run here, skipped for want of an earlier step's tree,
failed.
"""
import collections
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
KINDS = ("run", "needs", "app", "with", "shows", "not")
# One line of the list: needs is the file a "needs" line waits for, why the text after "  # ".
Entry = collections.namedtuple("Entry", "kind cmd line needs why")


def strip_comment(line):
    """The command without a comment after it (two spaces or more, then "# ")."""
    return re.split(r"\s{2,}# ", line, maxsplit=1)[0].rstrip()


# A word that starts a command a user types: a program of the tree, or a tool the documents use.
TREE_PROGRAM = re.compile(r"^(\./)?(scripts|build[\w-]*/bin|tools)/\S+$")
TOOLS = {"ctest", "cmake", "ninja", "curl", "ffplay", "ffprobe", "ffmpeg", "gst-launch-1.0", "npm", "npx", "node",
         "qemu-arm", "echo", "rm", "mkdir", "export", "cd", "apt-get", "sudo", "git", "dpkg", "python3", "bash", "sh",
         "xdotool", "cat", "kill"}
# Words in capitals that are values, not places to fill in: the keys, the card's faults.
VALUES = {"UP", "DOWN", "LEFT", "RIGHT", "MENU", "POWER", "ENOSPC", "EIO"}
SHELL_FENCES = {"", "bash", "shell", "console", "zsh", "sh-session", "shell-session"}
# Fences whose commands follow a "$ " prompt, the other lines being what they print.
PROMPT_FENCES = {"console", "sh-session", "shell-session"}


def is_placeholder(word):
    """A place to fill in (DIR, N, [options], ...): the text shows a pattern, not a command."""
    word = word.strip("'\",;:()")
    return ("..." in word or word.startswith("[") or word.endswith("]") or
            (re.fullmatch(r"[A-Z][A-Z0-9_]*/?", word) is not None and word.rstrip("/") not in VALUES))


def looks_like_command(text):
    """Whether text is a command a user would type: a program or tool, then at least one argument,
    with no place left to fill in."""
    words = text.split()
    while words and re.fullmatch(r"[A-Z_][A-Z0-9_]*=\S*", words[0]):
        words = words[1:]  # NAME=value before the program
    if len(words) < 2 or not (TREE_PROGRAM.match(words[0]) or words[0] in TOOLS):
        return False
    return not any(is_placeholder(w) for w in words[1:])


def documents(top):
    return [os.path.join(top, "README.md")] + sorted(glob.glob(os.path.join(top, "docs", "*.md")))


def doc_commands(top=TOP):
    """Every command line of the documents' ```sh blocks and every "$ " line of their ```console
    blocks (continued lines joined), by document; and every command shown anywhere else (another
    fence, an indented block, inline code) that no such block shows, as (document, line,
    command): a command the check would not run."""
    found, elsewhere = {}, []
    for path in documents(top):
        doc = os.path.relpath(path, top)
        fence, pending, blank_before, indented, carry = None, "", True, False, ""
        with open(path, encoding="utf-8") as f:
            for n, line in enumerate(f, 1):
                text = line.strip()
                if text.startswith("```"):
                    fence = None if fence is not None else text[3:].strip()
                    pending = ""
                    continue
                prompted = fence in PROMPT_FENCES and (text.startswith("$ ") or pending)
                if fence == "sh" or prompted:
                    if not text:
                        continue
                    if fence != "sh" and not pending:
                        text = text[2:].lstrip()
                    if text.endswith("\\"):
                        pending += text[:-1].rstrip() + " "
                        continue
                    found.setdefault(strip_comment(pending + text), doc)
                    pending = ""
                elif fence is not None:
                    if fence in SHELL_FENCES and looks_like_command(strip_comment(text)):
                        elsewhere.append((doc, n, strip_comment(text)))
                elif re.match(r"( {4}|\t)", line) and (blank_before or indented):
                    indented = True  # an indented code block, as Markdown shows it
                    if looks_like_command(strip_comment(text)):
                        elsewhere.append((doc, n, strip_comment(text)))
                else:
                    indented = False
                    # Inline code may run on to the next line of its paragraph.
                    prose = carry + " " + text if carry else text
                    spans = re.findall(r"`([^`]+)`", prose)
                    carry = prose[prose.rfind("`"):] if prose.count("`") % 2 and text else ""
                    for span in spans:
                        if looks_like_command(" ".join(span.split())):
                            elsewhere.append((doc, n, " ".join(span.split())))
                blank_before = not text
                indented = indented and bool(text)
    return found, [(doc, n, cmd) for doc, n, cmd in elsewhere if cmd not in found]


def listed(path=LIST):
    entries = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            m = re.match(r"(\w+)\s+(.*)$", line.rstrip("\n"))
            if not m or m.group(1) not in KINDS:
                sys.exit(f"commands.txt:{n}: want one of {', '.join(KINDS)}, then the command")
            kind, rest = m.groups()
            parts = re.split(r"\s{2,}# ", rest.strip(), maxsplit=1)
            cmd, why = parts[0].rstrip(), parts[1] if len(parts) > 1 else ""
            needs = None
            if kind == "needs":
                words = cmd.split(None, 1)
                if len(words) < 2 or not why:
                    sys.exit(f"commands.txt:{n}: want needs PATH COMMAND  # the step that makes PATH")
                needs, cmd = words
            entries.append(Entry(kind, cmd, n, needs, why))
    return entries


def namespace_of(pid):
    """The command prefix that runs a command in the network namespace of process pid (and in its
    user namespace, where one was made for want of the privilege)."""
    prefix = ["nsenter", "-t", str(pid), "-n"]
    if os.readlink(f"/proc/{pid}/ns/user") != os.readlink("/proc/self/ns/user"):
        prefix += ["-U", "--preserve-credentials"]
    return prefix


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
        sys.stdout.write(tail(log) or "(it printed nothing)\n")

    def run(self, cmd, timeout=600, env=None, inside=()):
        log = self.log()
        start = time.monotonic()
        with open(log, "w") as out:
            p = subprocess.Popen(list(inside) + ["bash", "-c", cmd], cwd=TOP, env=env or self.env, stdout=out, stderr=subprocess.STDOUT,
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
        return True

    def shows(self, cmd, text):
        """The effect of the command just run: the program's screen lists text (within 60 s)."""
        tree = os.path.join(self.app_env["ROOT"], "sim", "ui-tree.txt")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                with open(tree, errors="replace") as f:
                    if text in f.read():
                        say(f"ok {cmd}: the screen shows {text}")
                        return
            except OSError:
                pass
            time.sleep(0.2)
        self.fail(cmd, f"the screen does not show {text} (sim/ui-tree.txt) after 60 s", tree)

    def app(self, cmd, during):
        log = self.log()
        screen = os.path.join(self.app_env["ROOT"], "sim", "screen.png")
        start = time.monotonic()
        # What an earlier start left in the root must not pass for this one's screen and keys.
        app_log = os.path.join(self.app_env["ROOT"], "var", "log", "vr_app.log")
        for old in (screen, app_log):
            if os.path.exists(old):
                os.remove(old)
        # The network services bind the device's fixed ports: the program and the lines that talk
        # to it share a network namespace of their own (loopback only), as the tests do.
        private_net = cmd.startswith("VR_NET_SERVICES=1 ")
        outer = [os.path.join(TOP, "tests", "support", "in_private_ns.sh"), "net"] if private_net else []
        with open(log, "w") as out:
            p = subprocess.Popen(outer + ["bash", "-c", cmd], cwd=TOP, env=self.app_env, stdout=out, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, start_new_session=True)
            try:
                deadline = time.monotonic() + 180
                while not os.path.exists(screen) and p.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.2)
                if not os.path.exists(screen):
                    why = "ended" if p.poll() is not None else "no screen file after 180 s"
                    return self.fail(cmd, f"{why} before showing a screen", log)
                # Keys count once the main screen takes them, as on the device: the boot screen
                # before it ignores them.
                while "keys on" not in tail(app_log, 100000) and p.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.2)
                if "keys on" not in tail(app_log, 100000):
                    return self.fail(cmd, "the main screen took no keys within 180 s", log)
                say(f"started {cmd} ({time.monotonic() - start:.0f} s)")
                inside = namespace_of(p.pid) if private_net else ()
                for w, effects in during:
                    if self.run(w, env=self.app_env, inside=inside):
                        for text in effects:
                            self.shows(w, text)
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
    shown, elsewhere = doc_commands()
    entries = listed()
    # The commands the list runs, "shows" lines being what a command puts out.
    cmds = [(e.cmd, e.line) for e in entries if e.kind != "shows"]
    names = [cmd for cmd, _ in cmds]
    problems = [f"{doc}:{n}: a command outside a ```sh block (the check would not run it): {cmd}"
                for doc, n, cmd in elsewhere]
    problems += [f"{doc} shows a command docs/commands.txt does not list: {cmd}"
                 for cmd, doc in shown.items() if cmd not in names]
    problems += [f"commands.txt:{n}: no document shows it any more: {cmd}"
                 for cmd, n in cmds if cmd not in shown]
    seen = set()
    for cmd, n in cmds:
        if cmd in seen:
            problems.append(f"commands.txt:{n}: listed twice: {cmd}")
        seen.add(cmd)
    problems += [f"commands.txt:{e.line}: a with line belongs under an app line" for i, e in enumerate(entries)
                 if e.kind == "with" and (i == 0 or entries[i - 1].kind not in ("app", "with", "shows"))]
    problems += [f"commands.txt:{e.line}: a shows line belongs under a with line" for i, e in enumerate(entries)
                 if e.kind == "shows" and (i == 0 or entries[i - 1].kind not in ("with", "shows"))]
    for p in problems:
        say(p)

    start = time.monotonic()
    scratch = tempfile.mkdtemp(prefix="vr_commands.")
    waiting = 0
    try:
        check = Check(scratch)
        for i, e in enumerate(entries):
            if e.kind == "run":
                check.run(e.cmd)
            elif e.kind == "needs" and os.path.exists(os.path.join(TOP, e.needs)):
                check.run(e.cmd)
            elif e.kind == "needs":
                waiting += 1
                say(f"skipped {e.cmd}: it needs {e.needs}, not made yet ({e.why})")
            elif e.kind == "app":
                during = []
                for later in entries[i + 1:]:
                    if later.kind == "with":
                        during.append((later.cmd, []))
                    elif later.kind == "shows":
                        during[-1][1].append(later.cmd)
                    else:
                        break
                check.app(e.cmd, during)
        failed = check.failed + len(problems)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    skipped = sum(1 for e in entries if e.kind == "not")
    run = sum(1 for e in entries if e.kind in ("run", "needs", "app", "with")) - waiting
    say(f"{run} commands run, {skipped} not run here, {waiting} skipped for want of an earlier step's tree, "
        f"{failed} failed ({time.monotonic() - start:.0f} s)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

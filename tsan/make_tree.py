#!/usr/bin/env python3
"""Writes build-tsan/build.ninja: the given programs of the test tree (build/: test programs,
vr_app, the simulators) built again with ThreadSanitizer, from only the sources their links use. Each source is compiled with its own
command from build/compile_commands.json, the sanitizer swapped; which library members a test
needs is read from a link map of its program in build/ (linked again to a scratch file)."""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ASAN = os.path.join(TOP, "build")
OUT = os.path.join(TOP, "build-tsan")

SAN_FROM = ["-fsanitize=address,undefined", "-fno-sanitize-recover=undefined"]
SAN_TO = "-fsanitize=thread"


def tsan_flags(args):
    out = []
    for a in args:
        if a == SAN_FROM[0]:
            out.append(SAN_TO)
        elif a in SAN_FROM[1:] or a == "-no-pie":
            # The checker's programs stay position independent, as its runtime expects.
            continue
        elif a in ("-g", "-g1"):
            out += ["-O1", "-g1"]
        else:
            out.append(a)
    # A test program's own code, which the test tree compiles without its sanitizers, is checked
    # here too: the checker sees the test's threads and what they share with the system's.
    if "-c" in out and SAN_TO not in out:
        out.insert(out.index("-c"), SAN_TO)
    return out


def link_command(test):
    cmds = subprocess.run(["ninja", "-C", ASAN, "-t", "commands", f"bin/{test}"], check=True,
                          capture_output=True, text=True).stdout.strip().splitlines()
    line = cmds[-1]
    line = line[len(": && "):] if line.startswith(": && ") else line
    # The link itself, without what CMake chains behind it ("&& cd ...", "&& :").
    return shlex.split(line.split(" && ")[0])


def pulled_members(test, link):
    """Archive members (archive path, member name) the linker takes for the test."""
    with tempfile.TemporaryDirectory(prefix="vr_tsan_map.") as tmp:
        args = list(link)
        i = args.index("-o")
        args[i + 1] = os.path.join(tmp, "prog")
        args += ["-fuse-ld=lld", f"-Wl,-Map={tmp}/map"]
        subprocess.run(args, cwd=ASAN, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        members = set()
        # lld map lines name "archive.a(member.o):(.text...)".
        with open(f"{tmp}/map") as f:
            for m in re.finditer(r"(\S+\.a)\(([^)]+\.o)\)", f.read()):
                members.add((m.group(1), m.group(2)))
    return members


def main():
    tests = sys.argv[1:]
    cc = json.load(open(os.path.join(ASAN, "compile_commands.json")))
    by_output = {}
    for e in cc:
        args = shlex.split(e["command"])
        out = args[args.index("-o") + 1]
        by_output[os.path.normpath(out)] = (e["file"], args)

    # Archive path (relative to build/) -> its objects by member name.
    def objects_of(archive):
        name = re.sub(r"\.(a|so)$", "", os.path.basename(archive))[3:]  # libX.a, libX.so -> X
        found = {}
        for out in by_output:
            if f"/CMakeFiles/{name}.dir/" in "/" + out:
                found.setdefault(os.path.basename(out), out)
        return found

    compiles = {}
    links = []
    archive_cache = {}
    for test in tests:
        link = link_command(test)
        members = pulled_members(test, link)
        objs = []
        new_link = []
        for a in link:
            if a.endswith(".o") and os.path.normpath(a) in by_output:
                objs.append(os.path.normpath(a))
                new_link.append("tsan/" + os.path.normpath(a))
            elif a.endswith(".a") and not a.startswith("/"):
                if a not in archive_cache:
                    archive_cache[a] = objects_of(a)
                for arch, member in sorted(members):
                    if os.path.normpath(arch) == os.path.normpath(a):
                        o = archive_cache[a].get(member)
                        if o and o not in objs:
                            objs.append(o)
                            new_link.append("tsan/" + o)
            elif a.endswith(".so") and not a.startswith("/"):
                # A shared library of the test tree (the image-algorithm stand-in) carries its
                # sanitizer: its objects are built again and linked into the program itself.
                for o in sorted(objects_of(a).values()):
                    if o not in objs:
                        objs.append(o)
                        new_link.append("tsan/" + o)
            else:
                new_link.append(a)
        new_link = tsan_flags(new_link)
        i = new_link.index("-o")
        new_link[i + 1] = f"bin/{test}"
        for o in objs:
            compiles[o] = by_output[o]
        links.append((test, ["tsan/" + o for o in objs], new_link))

    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "build.ninja"), "w") as f:
        f.write("# Made by tsan/make_tree.py from build/; do not edit.\n")
        f.write("rule cc\n  command = $cmd\n  deps = gcc\n  depfile = $out.d\n  description = TSan $src\n")
        f.write("rule link\n  command = $cmd\n  description = TSan link $out\n")
        for o, (src, args) in sorted(compiles.items()):
            args = tsan_flags(args)
            i = args.index("-o")
            args[i + 1] = "tsan/" + o
            # Dependency files of our own, beside the objects.
            args = [a for a in args if not (a in ("-MD", "-MT", "-MF") or a.endswith(".o.d"))]
            cleaned = []
            skip = False
            for a in args:
                if skip:
                    skip = False
                    continue
                if a in ("-MT", "-MF"):
                    skip = True
                    continue
                cleaned.append(a)
            # Through ccache when there is one (its settings come from the environment).
            if shutil.which("ccache") and os.path.basename(cleaned[0]) != "ccache":
                cleaned = ["ccache"] + cleaned
            cmd = " ".join(shlex.quote(a) for a in cleaned) + f" -MD -MF tsan/{o}.d"
            f.write(f"build tsan/{o}: cc {src}\n  src = {os.path.relpath(src, TOP)}\n  cmd = {cmd}\n")
        for test, objs, cmd in links:
            f.write(f"build bin/{test}: link {' '.join(objs)}\n  cmd = {' '.join(shlex.quote(a) for a in cmd)}\n")
        f.write(f"default {' '.join('bin/' + t for t, _, _ in links)}\n")
    print(f"tsan: {len(compiles)} sources for {len(links)} test programs")


if __name__ == "__main__":
    main()

"""Checks the 32-bit ARM programs for interfaces that carry a time in 32 bits.

The tree is built with a 64-bit time_t; the C library then gives each time call a 64-bit entry
point (clock_gettime -> __clock_gettime64), and an import of the old name means a file was built
without it. The other libraries of the sysroot (Debian 12) are built with a 32-bit time_t: a
function of theirs that takes or gives a time_t, a struct timeval or timespec, or a struct that
holds one, would read the program's 64-bit values wrongly, so none may be imported.

The test programs are left out: they link Debian's static Google Test, built with a 32-bit time_t
for its own timing and report stamps.

Usage: time64_imports.py SYSROOT PROGRAM... ; prints what it checked, exits 1 on a finding."""
import os
import re
import subprocess
import sys

TIME_TYPES = re.compile(r"\b(time_t|suseconds_t|struct\s+timeval|struct\s+timespec|struct\s+itimerspec|struct\s+stat\b)")
# Headers of the C library itself: its own calls are checked by their entry points instead.
LIBC_DIRS = ("linux", "asm", "asm-generic", "sys", "bits", "gnu", "net", "netinet", "arpa", "rpc", "scsi", "fpu_control.h")
# Imports looked at and found safe, with the reason.
SAFE = {
    "uvc_allocate_frame": "libuvc makes and frees the frame; the program reads only data and data_bytes, "
                          "which lie ahead of the frame's time fields",
    "uvc_free_frame": "as uvc_allocate_frame",
}
# libstdc++ (32-bit time as well) reads the wall clock inside this function of its own.
LIBSTDCXX_WALL_CLOCK = {"_ZNSt6chrono3_V212system_clock3nowEv": "std::chrono::system_clock::now"}


def dynamic_symbols(path, undefined):
    args = ["arm-linux-gnueabihf-nm", "-D", "--undefined-only" if undefined else "--defined-only", path]
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    return {line.split()[-1].split("@")[0] for line in out.splitlines() if line.split()}


def libc_time64_names(sysroot):
    names = set()
    for lib in ("libc.so.6", "libm.so.6"):
        path = os.path.join(sysroot, "lib/arm-linux-gnueabihf", lib)
        if os.path.exists(path):
            names |= {s for s in dynamic_symbols(path, False) if "64" in s}
    return names


def old_time_entry(symbol, time64):
    """The C library's 64-bit time entry point that stands for symbol, or None."""
    candidates = ["__%s64" % symbol, "__%s_time64" % symbol]
    if symbol.endswith("_r"):
        candidates.append("__%s64_r" % symbol[:-2])
    if symbol.endswith("64"):
        candidates.append("__%s_time64" % symbol[:-2])
    return next((c for c in candidates if c in time64), None)


def header_files(sysroot):
    inc = os.path.join(sysroot, "usr/include")
    for top, dirs, files in os.walk(inc):
        parts = os.path.relpath(top, inc).split(os.sep)
        if parts[0] == "arm-linux-gnueabihf":
            parts = parts[1:]  # the multiarch folder holds FFmpeg's headers beside the C library's
        if parts and parts[0] in LIBC_DIRS:
            continue
        for f in files:
            if f.endswith((".h", ".hpp")) or "." not in f:
                yield os.path.join(top, f)


def time_interfaces(sysroot):
    """Function names whose declaration in a library header carries a time type, directly or
    through a struct (one level) that holds one: name -> header."""
    texts = {}
    for path in header_files(sysroot):
        try:
            with open(path, errors="replace") as f:
                text = re.sub(r"/\*.*?\*/|//[^\n]*", " ", f.read(), flags=re.S)
        except OSError:
            continue
        texts[path] = text
    holders = set()
    for text in texts.values():
        for m in re.finditer(r"(?:typedef\s+)?struct\s+(\w*)\s*\{([^{}]*)\}\s*(\w*)", text):
            if TIME_TYPES.search(m.group(2)):
                holders |= {n for n in (m.group(1), m.group(3)) if n}
    holder = re.compile(r"\b(%s)\b" % "|".join(map(re.escape, sorted(holders)))) if holders else None
    found = {}
    skip = {"__attribute__", "__declspec", "sizeof", "typeof", "__typeof__", "defined"}
    for path, text in texts.items():
        # Declarations and definitions as statements; a function's name is the first name that
        # is followed by its parameters.
        for stmt in re.split(r"[;{}]", text):
            if "(" not in stmt or not (TIME_TYPES.search(stmt) or (holder and holder.search(stmt))):
                continue
            if stmt.lstrip().startswith("#"):
                continue
            # libpng declares through a macro: PNG_EXPORT(ordinal, type, name, (parameters)).
            exported = re.search(r"PNG_EXPORTA?\s*\(\s*\d+\s*,[^,]*,\s*(\w+)\s*,", stmt)
            if exported:
                found.setdefault(exported.group(1), os.path.relpath(path, sysroot))
                continue
            for m in re.finditer(r"\b(\w+)\s*\(", stmt):
                if m.group(1) not in skip and not m.group(1).isupper():
                    found.setdefault(m.group(1), os.path.relpath(path, sysroot))
                    break
    return found


def main():
    sysroot, programs = sys.argv[1], sys.argv[2:]
    time64 = libc_time64_names(sysroot)
    interfaces = time_interfaces(sysroot)
    findings = []
    imported = set()
    for prog in programs:
        for sym in sorted(dynamic_symbols(prog, True)):
            imported.add(sym)
            entry = old_time_entry(sym, time64)
            if entry:
                findings.append("%s: imports %s, not %s (built without a 64-bit time_t)" % (prog, sym, entry))
            elif sym in LIBSTDCXX_WALL_CLOCK:
                findings.append("%s: imports %s, which reads a 32-bit clock" % (prog, LIBSTDCXX_WALL_CLOCK[sym]))
            elif sym in interfaces and not sym.startswith("__") and sym not in SAFE:
                findings.append("%s: imports %s, whose interface in %s carries a time" % (prog, sym, interfaces[sym]))
    print("time64: %d programs, %d imported names, %d library functions with a time in their interface"
          % (len(programs), len(imported), len(interfaces)))
    for sym in sorted(imported & set(SAFE)):
        print("time64: imports %s: %s" % (sym, SAFE[sym]))
    for f in findings:
        print("time64: " + f)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Presses keys of vr_app running on this host, as the device's key drivers would: each press and
release is written to the key device FIFO under the root as the kernel's input records
(struct input_event: time, type, code, value), followed by a report end.

    scripts/key.py [--root DIR] [--hold SECONDS] KEY...

KEY is UP, DOWN, LEFT, RIGHT, MENU or POWER. The root is --root, else $VR_ROOT, else run-root/
(the root scripts/run.sh prepares). Without --hold a key stays down 0.1 s (a short press); a
press counts as held after 1.6 s (DOWN on the main screen after 6.1 s)."""
import argparse
import os
import struct
import sys
import time

EV_SYN, EV_KEY = 0, 1
NAV = "/dev/input/by-path/platform-adc-keys-event"
POWER = "/dev/input/by-path/platform-gpio-keys-event"
# Linux key codes, and the device each key is wired to.
KEYS = {"UP": (103, NAV), "DOWN": (108, NAV), "LEFT": (105, NAV), "RIGHT": (106, NAV),
        "MENU": (139, NAV), "POWER": (116, POWER)}


def record(type_, code, value):
    # Stamped on the monotonic clock, as the program asks the kernel to stamp its key events: a
    # date set while a key is down adds nothing to its hold.
    now = time.clock_gettime(time.CLOCK_MONOTONIC)
    # struct input_event on this machine: struct timeval (two longs), __u16 type, __u16 code, __s32 value.
    return struct.pack("@llHHi", int(now), int(now % 1 * 1e6), type_, code, value)


def write(path, code, value):
    try:
        fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
    except OSError as e:
        sys.exit(f"key.py: {path}: {e.strerror} (is vr_app running on this root?)")
    try:
        os.write(fd, record(EV_KEY, code, value) + record(EV_SYN, 0, 0))
    finally:
        os.close(fd)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--root", metavar="DIR", help="the device root (default $VR_ROOT, else run-root/)",
                    default=os.environ.get("VR_ROOT") or
                    os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "run-root")))
    ap.add_argument("--hold", type=float, default=0.1, metavar="SECONDS", help="how long each key stays down")
    ap.add_argument("keys", nargs="+", metavar="KEY", type=str.upper, choices=sorted(KEYS),
                    help="UP, DOWN, LEFT, RIGHT, MENU or POWER, pressed one after the other")
    args = ap.parse_args()
    for i, name in enumerate(args.keys):
        code, device = KEYS[name]
        path = os.path.join(args.root, device.lstrip("/"))
        if i:
            time.sleep(0.3)  # the screen takes each key in turn
        write(path, code, 1)
        time.sleep(args.hold)
        write(path, code, 0)


if __name__ == "__main__":
    main()

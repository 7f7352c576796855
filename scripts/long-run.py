#!/usr/bin/env python3
"""Runs vr_app for a given time as a user and its clients would, and reports how its resident
memory, descriptors and threads went.

    scripts/long-run.py [--minutes N] [--warm-up N] [--seed N] [--replay KEYS.log] [--tree DIR] [--out DIR]

The program runs with the core and the inertial-sensor simulators on a fresh root, its network
services on (VR_NET_SERVICES=1), in a network namespace of its own (loopback only, so that the
device's fixed ports do not meet another program's). Meanwhile:

- random keys, seeded (--seed, else one picked and printed): short presses of every key, held
  LEFT (recordings start and stop), RIGHT, UP and MENU, short LEFT (photos), POWER short twice
  (standby and back) and POWER held (the power-off question, closed again by POWER held). Each
  key is written to OUT/keys.log as it is pressed (seconds since the start, key, seconds held,
  seconds before the next); --replay KEYS.log presses a logged run's keys again, at its times,
  with its seed for the clients;
- an RTSP player (ffmpeg) opens and closes stream sessions of 5 to 40 s, TCP and UDP;
- an ONVIF client asks for the time, the device, the profiles, the stream address and the
  snapshot address, and fetches the snapshot;
- a phone app sends echo and palette commands over the control protocol;
- the card keeps its newest recordings and photos only, as a user clearing it would.

Every 5 s it samples the program's resident memory (VmRSS), descriptors and threads; the report
(OUT/report.txt, also printed) gives per minute the floor of the resident memory (its lowest
sample), the descriptors and threads (lowest and highest) and the processor time used, then the
floor's slope after the warm-up (--warm-up minutes, 10 unless given; least squares, MB/h), the
whole run's beside it, and what every client did: an RTSP session whose player stopped answering
(killed 60 s after its end was due) counts as failed and is said at once, as is a client that an
error ended. The
status is 1 when vr_app ended before the time was up. --tree is the build tree (build-run/, the
shipping build, unless given); OUT is the tree's long-run/ unless given. Processes run at nice 10.
"""
import argparse
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "socket"))
sys.path.insert(0, os.path.join(TOP, "tests", "onvif"))
from phone_client import Client  # noqa: E402
from onvif_harness import envelope, read_to_end, request  # noqa: E402

EV_SYN, EV_KEY = 0, 1
NAV = "/dev/input/by-path/platform-adc-keys-event"
POWER_DEV = "/dev/input/by-path/platform-gpio-keys-event"
KEYS = {"UP": (103, NAV), "DOWN": (108, NAV), "LEFT": (105, NAV), "RIGHT": (106, NAV),
        "MENU": (139, NAV), "POWER": (116, POWER_DEV)}
STREAM = "rtsp://127.0.0.1:8554/stream/av1_0"
SAMPLE_S = 5
HOLD_S = 2.0  # past the 1.6 s of a long press


def say(*a):
    print(time.strftime("%H:%M:%S"), *a, flush=True)


def in_own_netns():
    """Starts this script again inside a network namespace of its own with loopback up."""
    if os.environ.get("VR_LONG_RUN_NETNS") == "1":
        return
    os.environ["VR_LONG_RUN_NETNS"] = "1"
    ns = os.path.join(TOP, "tests", "support", "in_private_ns.sh")
    os.execv(ns, [ns, "net", sys.executable] + sys.argv)


class App:
    """vr_app and its simulators on a fresh root."""

    def __init__(self, tree, root):
        self.root = root
        bin_dir = os.path.join(tree, "bin")
        subprocess.run([os.path.join(bin_dir, "vr_mkroot"), root], check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ, VR_ROOT=root)
        env.pop("VR_WINDOW", None)
        nice = ["nice", "-n", "10"]
        self.sims = [subprocess.Popen(nice + [os.path.join(bin_dir, name)], env=env,
                                      stdout=open(os.path.join(root, "sim", name + ".out"), "wb"),
                                      stderr=subprocess.STDOUT) for name in ("ircore_sim", "imu_sim")]
        deadline = time.time() + 30
        while not os.path.exists(os.path.join(root, "dev", "ttyS1")) and time.time() < deadline:
            time.sleep(0.1)
        self.proc = subprocess.Popen(nice + [os.path.join(bin_dir, "vr_app"), "nousb"],
                                     env=dict(env, VR_NET_SERVICES="1"),
                                     stdout=open(os.path.join(root, "vr_app.out"), "wb"),
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def log(self):
        try:
            with open(os.path.join(self.root, "var", "log", "vr_app.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def running(self):
        return self.proc.poll() is None

    def wait_log(self, text, timeout, since=0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.log()[since:]:
                return True
            if not self.running():
                return False
            time.sleep(0.2)
        return False

    def stop(self):
        status = self.proc.poll()
        if status is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                status = self.proc.wait(60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                status = self.proc.wait()
        for s in self.sims:
            s.terminate()
            s.wait()
        return status


class Keys:
    """Random keys (or a logged run's keys again), each logged as it is pressed."""

    def __init__(self, app, seed, replay, log_path, t0):
        self.app, self.t0 = app, t0
        self.rng = random.Random(seed)
        self.replay = self.read_log(replay) if replay else None
        self.log = open(log_path, "w")
        self.log.write("# seed %s\n" % seed)
        self.counts = {}

    @staticmethod
    def read_log(path):
        steps = []
        with open(path) as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    continue
                at, key, held, gap = line.split()
                steps.append((float(at), key, float(held), float(gap)))
        return steps

    def write(self, key, value):
        code, dev = KEYS[key]
        now = time.clock_gettime(time.CLOCK_MONOTONIC)  # the key events' clock
        rec = struct.pack("@llHHi", int(now), int(now % 1 * 1e6), EV_KEY, code, value)
        rec += struct.pack("@llHHi", int(now), int(now % 1 * 1e6), EV_SYN, 0, 0)
        fd = os.open(os.path.join(self.app.root, dev.lstrip("/")), os.O_WRONLY | os.O_NONBLOCK)
        try:
            os.write(fd, rec)
        finally:
            os.close(fd)

    def press(self, key, held, gap):
        self.log.write("%.3f %s %.3f %.3f\n" % (time.time() - self.t0, key, held, gap))
        self.log.flush()
        name = key + (" held" if held >= 1.6 else "")
        self.counts[name] = self.counts.get(name, 0) + 1
        self.write(key, 1)
        time.sleep(held)
        self.write(key, 0)

    def power_question(self):
        """POWER held: the power-off question, closed again by POWER held."""
        mark = len(self.app.log())
        self.press("POWER", HOLD_S, 1.0)
        if self.app.wait_log("shutdown_dialog_build Clicked", 10, mark):
            time.sleep(1.0)
            mark = len(self.app.log())
            self.press("POWER", HOLD_S, 1.0)
            self.app.wait_log("shutdown dialog closed", 10, mark)
        else:
            self.counts["POWER held not asked"] = self.counts.get("POWER held not asked", 0) + 1

    def random_step(self):
        r = self.rng.random()
        gap = self.rng.uniform(0.3, 3.0)
        if r < 0.45:
            key, held = self.rng.choice(["UP", "DOWN", "RIGHT", "MENU", "LEFT"]), self.rng.uniform(0.05, 0.4)
        elif r < 0.65:
            key, held = self.rng.choice(["LEFT", "RIGHT", "UP", "MENU"]), self.rng.uniform(1.8, 2.6)
        elif r < 0.8:
            key, held = "POWER", self.rng.uniform(0.05, 0.4)
        else:
            key, held = "POWER", HOLD_S
        return key, held, gap

    def run(self, stop):
        steps = iter(self.replay) if self.replay is not None else None
        while not stop.is_set() and self.app.running():
            if steps is not None:
                step = next(steps, None)
                if step is None:
                    return
                at, key, held, gap = step
                delay = self.t0 + at - time.time()
                if delay > 0 and stop.wait(delay):
                    return
                # Each logged key once, as it was pressed: the pairs below are logged key by key.
                self.press(key, held, gap)
                continue
            key, held, gap = self.random_step()
            if key == "POWER" and held >= 1.6:
                self.power_question()
            elif key == "POWER":
                # Standby and back: a dark display takes no other key.
                self.press("POWER", held, 0.5)
                time.sleep(0.5)
                self.press("POWER", held, gap)
            elif key == "MENU" and held >= 1.6:
                # The settings: opened and left again, never walked at random (a factory reset or
                # a format of the card would end the run's story).
                self.press("MENU", held, 2.0)
                time.sleep(2.0)
                self.press("MENU", held, gap)
            else:
                self.press(key, held, gap)
            stop.wait(gap)


def rtsp_client(stop, rng, stats):
    while not stop.is_set():
        transport = rng.choice(["tcp", "udp"])
        seconds = rng.uniform(5, 40)
        try:
            p = subprocess.run(["nice", "-n", "10", "ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", transport,
                                "-i", STREAM, "-t", "%.1f" % seconds, "-c", "copy", "-f", "null", "-"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=seconds + 60)
            stats["rtsp sessions" if p.returncode == 0 else "rtsp sessions failed"] += 1
        except subprocess.TimeoutExpired:
            # The player got no end of its session from the server: a failed session (run()
            # has killed the player), said at once, and the next one starts.
            stats["rtsp sessions failed"] += 1
            stats["rtsp sessions hung"] += 1
            say("rtsp: a %s session of %.1f s stopped answering (player killed after %.0f s)" %
                (transport, seconds, seconds + 60))
        stop.wait(rng.uniform(1, 10))


def guarded(name, fn, stats):
    """A client's thread body that says so, and counts it, when the client fails outright."""
    def body(*args):
        try:
            fn(*args)
        except Exception as e:  # noqa: BLE001 - any end of a client is reported
            stats["clients ended by an error"] += 1
            say("%s: ended by %s: %s" % (name, type(e).__name__, e))
    return body


def http(raw):
    with socket.create_connection(("127.0.0.1", 8081), timeout=20) as s:
        s.sendall(raw)
        return read_to_end(s)


def soap(body):
    return http(request(envelope(body)))


def onvif_client(stop, rng, stats):
    tds = 'xmlns:tds="http://www.onvif.org/ver10/device/wsdl"'
    trt = 'xmlns:trt="http://www.onvif.org/ver10/media/wsdl"'
    asks = ["<tds:GetSystemDateAndTime %s/>" % tds, "<tds:GetDeviceInformation %s/>" % tds,
            "<trt:GetProfiles %s/>" % trt,
            "<trt:GetStreamUri %s><trt:ProfileToken>{token}</trt:ProfileToken></trt:GetStreamUri>" % trt,
            "<trt:GetSnapshotUri %s><trt:ProfileToken>{token}</trt:ProfileToken></trt:GetSnapshotUri>" % trt]
    token = ""
    while not stop.is_set():
        try:
            for body in asks:
                reply = soap(body.replace("{token}", token))
                if not token and b'token="' in reply and b"GetProfilesResponse" in reply:
                    token = reply.split(b'token="')[1].split(b'"')[0].decode()
                stats["onvif answers" if reply.startswith(b"HTTP/1.1 ") else "onvif unanswered"] += 1
                if b"GetSnapshotUriResponse" in reply and b"<tt:Uri>" in reply:
                    uri = reply.split(b"<tt:Uri>")[1].split(b"</tt:Uri>")[0].decode()
                    path = "/" + uri.split("://", 1)[-1].split("/", 1)[-1]
                    got = http(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode())
                    stats["onvif snapshots served" if got.startswith(b"HTTP/1.1 200") else "onvif snapshots not served"] += 1
            stats["onvif cycles"] += 1
        except OSError:
            stats["onvif errors"] += 1
        stop.wait(rng.uniform(0.5, 3))


def phone_client(stop, rng, stats):
    while not stop.is_set():
        try:
            with Client(timeout=20) as c:
                for _ in range(rng.randint(1, 20)):
                    if rng.random() < 0.5:
                        c.call("1", bytes([rng.randint(0, 255)]))
                    else:
                        c.call("4", bytes([2, rng.randint(0, 8)]))
                    stats["phone commands"] += 1
                    if stop.wait(rng.uniform(0.2, 2)):
                        break
        except OSError:
            stats["phone errors"] += 1
        stop.wait(rng.uniform(1, 5))


def card_keeper(stop, root, stats):
    """Keeps the newest three recordings and twenty photos on the card."""
    while not stop.wait(30):
        for folder, keep in (("Video", 3), ("Photo", 20)):
            d = os.path.join(root, "mnt", "ums", folder)
            try:
                names = sorted(n for n in os.listdir(d) if n[:4] in ("VID_", "IMG_"))
            except OSError:
                continue
            for n in names[:-keep] if len(names) > keep else []:
                try:
                    os.unlink(os.path.join(d, n))
                    stats["files cleared"] += 1
                except OSError:
                    pass


def sample(pid):
    rss = threads = None
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) / 1024.0
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    fds = len(os.listdir("/proc/%d/fd" % pid))
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return rss, fds, threads, cpu


def slope_mb_per_h(points):
    """Least-squares slope of (minute, MB) points, in MB per hour."""
    n = len(points)
    if n < 2:
        return 0.0
    mx = sum(p[0] for p in points) / n
    my = sum(p[1] for p in points) / n
    sxx = sum((p[0] - mx) ** 2 for p in points)
    sxy = sum((p[0] - mx) * (p[1] - my) for p in points)
    return sxy / sxx * 60 if sxx else 0.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--minutes", type=float, default=60)
    ap.add_argument("--seed", type=int)
    ap.add_argument("--replay")
    ap.add_argument("--tree", default=os.path.join(TOP, "build-run"))
    ap.add_argument("--out")
    ap.add_argument("--warm-up", type=float, default=10,
                    help="minutes left out of the headline slope (default 10)")
    args = ap.parse_args()
    args.out = args.out or os.path.join(args.tree, "long-run")
    if not os.path.exists(os.path.join(args.tree, "bin", "vr_app")):
        sys.exit("long-run.py: no vr_app in %s/bin (scripts/run.sh builds build-run/)" % args.tree)
    in_own_netns()
    if args.seed is None and args.replay:
        # The replayed run's seed, from its log's first line: its clients come again too.
        with open(args.replay) as f:
            first = f.readline().split()
        args.seed = int(first[2]) if first[:2] == ["#", "seed"] else None
    seed = args.seed if args.seed is not None else random.randrange(1 << 31)
    os.makedirs(args.out, exist_ok=True)
    root = tempfile.mkdtemp(prefix="vr_long_run_")
    say("long run: %.0f min, seed %d, root %s, report %s/report.txt" % (args.minutes, seed, root, args.out))
    app = App(os.path.abspath(args.tree), root)
    if not app.wait_log("keys on", 180):
        app.stop()
        sys.exit("long-run.py: vr_app did not come up (%s)" % root)
    t0 = time.time()
    stop = threading.Event()
    stats = {k: 0 for k in ("rtsp sessions", "rtsp sessions failed", "rtsp sessions hung", "onvif cycles",
                            "onvif answers",
                            "onvif unanswered", "onvif snapshots served", "onvif snapshots not served", "onvif errors",
                            "phone commands", "phone errors", "files cleared", "clients ended by an error")}
    keys = Keys(app, seed, args.replay, os.path.join(args.out, "keys.log"), t0)
    rng = random.Random(seed + 1)
    workers = [threading.Thread(target=guarded("keys", keys.run, stats), args=(stop,), daemon=True)]
    for fn in (rtsp_client, onvif_client, phone_client):
        workers.append(threading.Thread(target=guarded(fn.__name__, fn, stats),
                                        args=(stop, random.Random(rng.random()), stats), daemon=True))
    workers.append(threading.Thread(target=guarded("card_keeper", card_keeper, stats), args=(stop, root, stats),
                                    daemon=True))
    for w in workers:
        w.start()

    minutes = []  # per minute: [rss samples], [fds], [threads], cpu at the end
    ended_early = False
    while time.time() - t0 < args.minutes * 60:
        if not app.running():
            ended_early = True
            break
        m = int((time.time() - t0) // 60)
        while len(minutes) <= m:
            minutes.append(([], [], [], None))
        try:
            rss, fds, threads, cpu = sample(app.proc.pid)
        except (OSError, IndexError, ValueError):
            continue
        rows = minutes[m]
        rows[0].append(rss)
        rows[1].append(fds)
        rows[2].append(threads)
        minutes[m] = (rows[0], rows[1], rows[2], cpu)
        if len(rows[0]) == 1 and m % 5 == 0:
            say("minute %d: resident %.0f MB, %d descriptors, %d threads" % (m, rss, fds, threads))
        time.sleep(SAMPLE_S)
    stop.set()
    for w in workers:
        w.join(90)
    status = app.stop()

    lines = ["long run of vr_app (%s): %.0f min planned, seed %d%s" %
             (os.path.relpath(os.path.abspath(args.tree), TOP), args.minutes, seed,
              ", replaying %s" % args.replay if args.replay else ""),
             "minute  rss_floor_MB  fds_min-max  threads_min-max  cpu_s"]
    floors = []
    last_cpu = 0.0
    for m, (rss, fds, thr, cpu) in enumerate(minutes):
        if not rss:
            continue
        floors.append((m, min(rss)))
        used = (cpu - last_cpu) if cpu is not None else 0.0
        last_cpu = cpu if cpu is not None else last_cpu
        lines.append("%6d  %12.1f  %5d-%-5d  %7d-%-7d  %5.1f" % (m, min(rss), min(fds), max(fds), min(thr), max(thr),
                                                                 used))
    full = [p for p in floors if p[0] < int(args.minutes)]
    after = [p for p in full if p[0] >= args.warm_up]
    if len(after) >= 2:
        lines.append("floor after the %g-minute warm-up (minutes %d to %d): %.1f to %.1f MB, slope %+.1f MB/h" %
                     (args.warm_up, after[0][0], after[-1][0], after[0][1], after[-1][1], slope_mb_per_h(after)))
    else:
        lines.append("floor after the %g-minute warm-up: too few minutes for a slope" % args.warm_up)
    if len(full) >= 2:
        lines.append("floor over the whole run, warm-up included (minutes %d to %d): slope %+.1f MB/h" %
                     (full[0][0], full[-1][0], slope_mb_per_h(full)))
    lines.append("keys: " + ", ".join("%s %d" % kv for kv in sorted(keys.counts.items())))
    lines.append("clients: " + ", ".join("%s %d" % kv for kv in stats.items()))
    if stats["rtsp sessions failed"] or stats["clients ended by an error"]:
        lines.append("clients that failed: %d RTSP sessions (%d stopped answering), %d clients ended by an error" %
                     (stats["rtsp sessions failed"], stats["rtsp sessions hung"], stats["clients ended by an error"]))
    lines.append("vr_app %s, exit status %s" % ("ended before the time was up" if ended_early else "ran the whole time",
                                                status))
    report = "\n".join(lines) + "\n"
    with open(os.path.join(args.out, "report.txt"), "w") as f:
        f.write(report)
    print(report, end="")
    if os.environ.get("VR_KEEP_ROOT") != "1":
        shutil.rmtree(root, ignore_errors=True)
    return 1 if ended_early else 0


if __name__ == "__main__":
    sys.exit(main())

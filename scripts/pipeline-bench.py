#!/usr/bin/env python3
"""Follows the live picture's frames through vr_app's video pipeline, at rest and under a user's
everyday load, and reports per stage how late the frames got there, in frames.

    scripts/pipeline-bench.py [--seconds N] [--tree DIR] [--out DIR] [--cpus LIST]

vr_app (the shipping build, build-run/, unless --tree is given) runs with the simulated core on a
fresh root, its network services on, in a network namespace of its own, with
VR_PIPELINE_STAMPS=1: the host's media layer numbers every frame of the video input and notes,
on the monotonic clock, when each stage had its picture of that frame (the video input, RGA0, the
screen's video plane VO0, the blend stage's enlargement and its NV12 picture, the recorder's and
the stream's encoders), with the processor time of the thread that did the stage's work. Two
phases of --seconds each (60 unless given), after a few seconds of settling:

- at rest: the main screen, nobody watching the stream, nothing recorded;
- under load: a recording running (LEFT held), two RTSP players decoding the stream (ffmpeg,
  one over TCP, one over UDP) and the settings menu open (MENU).

For each phase and stage: the frames that reached it, their rate, how late (the median, 95th
percentile and maximum, in frame periods after the video input made the frame), the frames the
screen never showed and those it showed twice; the processor time per frame of the thread that
did each stage's work and of the whole program; the media buffers mapped and picture blocks taken
afresh during the phase. Then, as a same-work reference, ffmpeg doing the stream's and the
recording's work alone (a 640x480 picture at 50 frames a second enlarged to each size and coded
by libx264 with the host encoder's settings), its processor time per frame. The report goes to
OUT/pipeline.md (OUT is the tree's pipeline-bench/ unless given) and is printed; --cpus pins
everything to those processors (taskset). The analogue output cannot be switched on on the host
(there is no USB display adapter), so the load leaves it out.
"""
import argparse
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STREAM = "rtsp://127.0.0.1:8554/stream/av1_0"
NAV = "/dev/input/by-path/platform-adc-keys-event"
KEYS = {"LEFT": 105, "MENU": 139}
SETTLE_S = 8
PERIOD_US = 20000  # the core's 50 frames a second

# Stage stamps: (stage, channel) -> name, in the order a frame meets them.
STAGES = [((0, 0), "video input"), ((1, 0), "RGA0 (pull thread's input)"), ((2, 0), "VO0 (screen)"),
          ((1, 1), "blend: enlarged to 1440x1080"), ((1, 2), "blend: NV12"), ((1, 4), "stream: scaled to 1024x768"),
          ((3, 1), "recorder's encoder"), ((3, 5), "stream's encoder")]


def say(*a):
    print(time.strftime("%H:%M:%S"), *a, flush=True)


def in_own_netns():
    if os.environ.get("VR_PIPELINE_BENCH_NETNS") == "1":
        return
    os.environ["VR_PIPELINE_BENCH_NETNS"] = "1"
    ns = os.path.join(TOP, "tests", "support", "in_private_ns.sh")
    os.execv(ns, [ns, "net", sys.executable] + sys.argv)


def press(root, key, held):
    def rec(value):
        now = time.time()
        return (struct.pack("@llHHi", int(now), int(now % 1 * 1e6), 1, KEYS[key], value) +
                struct.pack("@llHHi", int(now), int(now % 1 * 1e6), 0, 0, 0))
    path = os.path.join(root, NAV.lstrip("/"))
    for value, wait in ((1, held), (0, 0.3)):
        fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        try:
            os.write(fd, rec(value))
        finally:
            os.close(fd)
        time.sleep(wait)


def read_log(root):
    try:
        with open(os.path.join(root, "var", "log", "vr_app.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def wait_log(root, proc, text, timeout, since=0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if text in read_log(root)[since:]:
            return True
        if proc.poll() is not None:
            return False
        time.sleep(0.2)
    return False


def thread_cpu(pid):
    """Processor seconds of every thread of a process, by thread id: (name, seconds)."""
    tick = os.sysconf("SC_CLK_TCK")
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        out[int(tid)] = (name, (int(fields[11]) + int(fields[12])) / tick)
    return out


def read_stamps(path):
    stamps, fresh = [], []
    with open(path) as f:
        for line in f:
            if line.startswith("# fresh"):
                _, _, mb, pool, at = line.split()
                fresh.append((int(at), int(mb), int(pool)))
                continue
            p = line.split()
            if len(p) == 6:
                stamps.append(tuple(int(x) for x in p))
    return stamps, fresh


def pct(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, int(q * (len(v) - 1) + 0.5))] if v else float("nan")


def analyse(stamps, fresh, t0, t1):
    """The phase's figures from the stamps of the frames the input made between t0 and t1 (µs)."""
    made = {s[2]: s[3] for s in stamps if s[0] == 0 and t0 <= s[3] < t1}
    first, last = (min(made), max(made)) if made else (0, -1)
    rows = []
    shown = {}
    repeated = 0
    for (stage, chn), name in STAGES:
        at, cpu = {}, {}
        for s in stamps:
            if s[0] != stage or s[1] != chn or not first <= s[2] <= last:
                continue
            if stage == 2 and chn == 0 and s[2] in at:
                repeated += 1
            at.setdefault(s[2], s[3])
            cpu.setdefault(s[4], []).append(s[5])
        if not at:
            continue
        late = [(at[q] - made[q]) / PERIOD_US for q in at if q in made]
        span_s = (t1 - t0) / 1e6
        # The thread that did most of the stage's work, and its processor time per frame.
        tid, times = max(cpu.items(), key=lambda kv: len(kv[1]))
        per_frame = (max(times) - min(times)) / max(1, len(times) - 1) / 1000.0
        rows.append((name, len(at), len(at) / span_s, statistics.median(late), pct(late, 0.95), max(late), per_frame))
        if stage == 2 and chn == 0:
            shown = at
    dropped = sum(1 for q in made if q not in shown)
    inside = [f for f in fresh if t0 <= f[0] <= t1]
    fresh_mb = inside[-1][1] - inside[0][1] if len(inside) >= 2 else None
    fresh_pool = inside[-1][2] - inside[0][2] if len(inside) >= 2 else None
    return {"rows": rows, "made": len(made), "dropped": dropped, "repeated": repeated,
            "fresh_mb": fresh_mb, "fresh_pool": fresh_pool}


def reference(cpus, seconds):
    """ffmpeg doing the same work alone: processor seconds per frame for each size."""
    out = []
    frames = 50 * seconds
    for w, h, what in ((1024, 768, "the stream's"), (1440, 1080, "the recording's")):
        cmd = ["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=50",
               "-frames:v", str(frames), "-vf", "scale=%d:%d:flags=bilinear,format=nv12" % (w, h),
               "-c:v", "libx264", "-preset", "superfast", "-tune", "zerolatency", "-f", "null", "-"]
        if cpus:
            cmd = ["taskset", "-c", cpus] + cmd
        before = os.times()
        t = time.monotonic()
        subprocess.run(cmd, check=True)
        wall = time.monotonic() - t
        after = os.times()
        cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
        out.append((what, w, h, cpu / frames * 1000, frames / wall))
    return out


def fmt(v):
    return "%.2f" % v


def report(phases, refs, args, machine):
    lines = ["## The live picture through the pipeline", "",
             "%d s a phase, on %s/%s; %s." %
             (args.seconds, os.path.relpath(args.tree, TOP),
              ", pinned to processors " + args.cpus if args.cpus else ", not pinned", machine), ""]
    for title, r, cpu in phases:
        lines += ["### " + title, "",
                  "%d frames made; %d never reached the screen, %d shown twice; the whole program %.2f ms of "
                  "processor time per frame; media buffers mapped afresh: %s, picture blocks taken afresh: %s." %
                  (r["made"], r["dropped"], r["repeated"], cpu, r["fresh_mb"], r["fresh_pool"]), "",
                  "| stage | frames | per second | late, median / 95th percentile / max (frames) | "
                  "its thread's processor time per frame |",
                  "|---|---|---|---|---|"]
        for name, n, rate, med, p95, mx, per in r["rows"]:
            lines.append("| %s | %d | %.1f | %s / %s / %s | %.2f ms |" % (name, n, rate, fmt(med), fmt(p95), fmt(mx), per))
        lines.append("")
    lines += ["### Same work, ffmpeg alone", "",
              "| work | processor time per frame | frames per second |", "|---|---|---|"]
    for what, w, h, per, fps in refs:
        lines.append("| %s: 640x480 enlarged to %dx%d, NV12, libx264 superfast | %.2f ms | %.0f |" % (what, w, h, per, fps))
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--tree", default=os.path.join(TOP, "build-run"))
    ap.add_argument("--out")
    ap.add_argument("--cpus", default="")
    args = ap.parse_args()
    args.tree = os.path.abspath(args.tree)
    args.out = args.out or os.path.join(args.tree, "pipeline-bench")
    bin_dir = os.path.join(args.tree, "bin")
    if not os.path.exists(os.path.join(bin_dir, "vr_app")):
        sys.exit("pipeline-bench.py: no vr_app in %s (scripts/run.sh builds build-run/)" % bin_dir)
    in_own_netns()
    os.makedirs(args.out, exist_ok=True)
    root = tempfile.mkdtemp(prefix="vr_pipeline_bench_")
    pin = ["taskset", "-c", args.cpus] if args.cpus else []
    subprocess.run([os.path.join(bin_dir, "vr_mkroot"), root], check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, VR_ROOT=root)
    env.pop("VR_WINDOW", None)
    sim = subprocess.Popen(pin + [os.path.join(bin_dir, "ircore_sim")], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.STDOUT)
    deadline = time.time() + 30
    while not os.path.exists(os.path.join(root, "dev", "ttyS1")) and time.time() < deadline:
        time.sleep(0.1)
    app = subprocess.Popen(pin + [os.path.join(bin_dir, "vr_app"), "nousb"],
                           env=dict(env, VR_NET_SERVICES="1", VR_PIPELINE_STAMPS="1"),
                           stdout=open(os.path.join(args.out, "vr_app.out"), "wb"), stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL)
    players = []
    phases = []
    try:
        if not wait_log(root, app, "keys on", 180):
            sys.exit("pipeline-bench.py: vr_app did not come up (%s)" % root)

        def phase(title):
            time.sleep(SETTLE_S)
            before = thread_cpu(app.pid)
            t0 = int(time.monotonic() * 1e6)
            say("%s: %d s" % (title, args.seconds))
            time.sleep(args.seconds)
            t1 = int(time.monotonic() * 1e6)
            after = thread_cpu(app.pid)
            cpu = sum(s for _, s in after.values()) - sum(s for _, s in before.values())
            return title, t0, t1, cpu

        windows = [phase("at rest")]
        mark = len(read_log(root))
        press(root, "LEFT", 2.2)  # a recording starts
        if not wait_log(root, app, "Start muxer stream", 20, mark):
            say("the recording did not start")
        for transport in ("tcp", "udp"):
            players.append(subprocess.Popen(pin + ["ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", transport,
                                                   "-i", STREAM, "-f", "null", "-"],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        press(root, "MENU", 0.1)  # the settings menu opens
        windows.append(phase("under load: recording, two RTSP players (TCP, UDP), the settings menu open"))
        press(root, "MENU", 2.2)
        press(root, "LEFT", 2.2)  # the recording stops
        time.sleep(1.5)  # the last stamps are written
        stamps, fresh = read_stamps(os.path.join(root, "sim", "pipeline-stamps.txt"))
        for title, t0, t1, cpu in windows:
            r = analyse(stamps, fresh, t0, t1)
            phases.append((title, r, cpu * 1000.0 / max(1, r["made"])))
    finally:
        for p in players:
            p.terminate()
            p.wait()
        if app.poll() is None:
            app.send_signal(signal.SIGINT)
            try:
                app.wait(60)
            except subprocess.TimeoutExpired:
                app.kill()
                app.wait()
        sim.terminate()
        sim.wait()
        if os.environ.get("VR_KEEP_ROOT") != "1":
            shutil.rmtree(root, ignore_errors=True)
    refs = reference(args.cpus, min(args.seconds, 20))
    with open("/proc/loadavg") as f:
        machine = "%d processors seen, load average %s at the end" % (os.cpu_count(), f.read().split()[0])
    text = report(phases, refs, args, machine)
    with open(os.path.join(args.out, "pipeline.md"), "w") as f:
        f.write(text)
    print(text, end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())

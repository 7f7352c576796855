#!/usr/bin/env python3
"""Follows the live picture's frames through vr_app's video pipeline, at rest and under a user's
everyday load, and reports per stage how late the frames got there, in frames.

    scripts/pipeline-bench.py [--seconds N] [--tree DIR] [--out DIR] [--cpus LIST]

vr_app (the shipping build, build-run/, unless --tree is given) runs with the simulated core on a
fresh root, its network services on, in a network namespace of its own, its screen in a window on
a virtual display (Xvfb, VR_WINDOW=1) and the USB video adapter plugged in (VR_CVBS_ADAPTER=1),
with VR_PIPELINE_STAMPS=1: the host's media layer numbers every frame of the video input and
notes, on the monotonic clock, when each stage had its picture of that frame (the video input,
RGA0, the screen's video plane VO0, the window, the blend stage's enlargement and its NV12
picture, the stream's and the analogue output's pictures, the recorder's and the stream's
encoders), with the processor time of the thread that did the stage's work. Two phases of
--seconds each (60 unless given), after a few seconds of settling:

- at rest: the main screen in its window, nobody watching the stream, nothing recorded;
- under load: a recording running (LEFT held on the main screen), two RTSP players decoding the
  stream (this script's own player over TCP, ffmpeg over UDP), then the settings menu opened (MENU
  held) and, in it, the analogue output switched on (its entry, MENU, UP, then MENU held to close
  the switch's box, which leaves the menu open). The interface tree (sim/ui-tree.txt) is checked
  to show the menu when the phase begins and when it ends, the log to show the analogue output
  running and the recording not stopped.

The script's own player reads the stream's RTP packets, hands each access unit to an ffmpeg
decoder as it is complete and notes when each decoded picture comes out; the packets' RTP times
(the frames' capture times at 90 kHz on a random base) tie each picture to the stream encoder's
frame numbers, so that the decoded-stream row gives how late after the video input made the
frame a player had it decoded (left out, with a line saying why, when the decoder did not give
exactly one picture for each unit handed to it). The window row is when the host window put up a picture with the
frame.

For each phase and stage: the frames that reached it, their rate, how late (the median, 95th
percentile and maximum, in frame periods after the video input made the frame), the frames the
screen never showed and those it showed twice; the processor time per frame of the thread that
did each stage's work and of the whole program; the media buffers mapped and picture blocks taken
afresh during the phase; the recording's file as ffprobe reads it (its frames and its length as
counted, beside the rate it declares: r_frame_rate and its SPS's timing), and the live stream as the
player took it (its pictures and their rate by their RTP times, beside the SDP's a=framerate and its
SPS's timing). Then, as a same-work reference, ffmpeg doing the stream's and the
recording's work alone (a 640x480 picture at 50 frames a second enlarged to each size and coded
by libx264 with the host encoder's settings), its processor time per frame. The report goes to
OUT/pipeline.md (OUT is the tree's pipeline-bench/ unless given) and is printed; --cpus pins
everything to those processors (taskset), and the report gives the load average and the rest of
the machine's work (from /proc/stat) over each phase.
"""
import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STREAM = "rtsp://127.0.0.1:8554/stream/av1_0"
NAV = "/dev/input/by-path/platform-adc-keys-event"
KEYS = {"UP": 103, "DOWN": 108, "LEFT": 105, "RIGHT": 106, "MENU": 139}
SETTLE_S = 8
PERIOD_US = 20000  # the core's 50 frames a second
DECODED = (9, 0)   # the decoded-stream row's key: not a stage of the media layer

# Stage stamps: (stage, channel) -> name, in the order a frame meets them.
STAGES = [((0, 0), "video input"), ((1, 0), "RGA0 (pull thread's input)"), ((2, 0), "VO0 (screen's video plane)"),
          ((4, 0), "window"),
          ((1, 1), "blend: enlarged to 1440x1080"), ((1, 2), "blend: NV12"), ((1, 4), "stream: scaled to 1024x768"),
          ((1, 6), "analogue output: 720x576 UYVY"),
          ((3, 1), "recorder's encoder"), ((3, 5), "stream's encoder"), (DECODED, "stream decoded by a player")]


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


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def read_log(root):
    return read_text(os.path.join(root, "var", "log", "vr_app.log"))


def wait_for(cond, timeout, proc=None):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if cond():
            return True
        if proc is not None and proc.poll() is not None:
            return False
        time.sleep(0.2)
    return cond()


def wait_log(root, proc, text, timeout, since=0):
    return wait_for(lambda: text in read_log(root)[since:], timeout, proc)


def focused_icon(root):
    """The picture of the settings menu's focused entry, from the interface tree; "" when no menu shows."""
    lines = read_text(os.path.join(root, "sim", "ui-tree.txt")).splitlines()
    for i in range(len(lines) - 1):
        if "imgbtn" in lines[i] and 'set_boxbg_02.png"' in lines[i]:
            m = re.search(r'/([^/"]+)"', lines[i + 1])
            return m.group(1) if m else ""
    return ""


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


def machine_busy():
    """Busy and total processor seconds of the whole machine so far (/proc/stat)."""
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:]]
    tick = os.sysconf("SC_CLK_TCK")
    idle = v[3] + v[4]
    return (sum(v[:8]) - idle) / tick, sum(v[:8]) / tick


def loadavg():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def read_stamps(path):
    stamps, fresh = [], []
    with open(path) as f:
        for line in f:
            if line.startswith("# fresh"):
                _, _, mb, pool, at = line.split()
                fresh.append((int(at), int(mb), int(pool)))
                continue
            p = line.split()
            if len(p) == 7:
                stamps.append(tuple(int(x) for x in p))
    return stamps, fresh


def pct(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, int(q * (len(v) - 1) + 0.5))] if v else float("nan")


class Player:
    """An RTSP player over TCP: its RTP packets made into access units, each handed to an ffmpeg
    decoder as soon as it is whole; notes, on the monotonic clock, when each decoded picture came
    out, and the RTP time of each access unit handed over."""

    W, H = 1024, 768

    def __init__(self, pin):
        self.pin = pin
        self.sent = []      # RTP time of each access unit given to the decoder, in order
        self.decoded = []   # monotonic µs of each picture the decoder gave, in order
        self.sdp = None         # the stream's description
        self.first_unit = None  # the first access unit given to the decoder (with the parameter sets)
        self.error = None
        self.quit = False
        self.buf = b""
        self.cseq = 0

    def start(self):
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def stop(self):
        self.quit = True
        self.thread.join(30)

    def request(self, method, url, extra=""):
        self.cseq += 1
        self.sock.sendall(("%s %s RTSP/1.0\r\nCSeq: %d\r\nUser-Agent: pipeline-bench\r\n%s\r\n" %
                           (method, url, self.cseq, extra)).encode())
        while True:
            head_end = self.buf.find(b"\r\n\r\n")
            if head_end < 0 or self.buf.startswith(b"$"):
                if self.buf.startswith(b"$") and len(self.buf) >= 4 and len(self.buf) >= 4 + (self.buf[2] << 8 | self.buf[3]):
                    self.buf = self.buf[4 + (self.buf[2] << 8 | self.buf[3]):]
                    continue
                self.fill()
                continue
            head = self.buf[:head_end].decode("latin-1")
            m = re.search(r"(?im)^content-length:\s*(\d+)", head)
            n = int(m.group(1)) if m else 0
            while len(self.buf) < head_end + 4 + n:
                self.fill()
            body = self.buf[head_end + 4:head_end + 4 + n].decode("latin-1")
            self.buf = self.buf[head_end + 4 + n:]
            if not head.startswith("RTSP/1.0 200"):
                raise RuntimeError("%s: %s" % (method, head.splitlines()[0]))
            return head, body

    def fill(self):
        data = self.sock.recv(262144)
        if not data:
            raise RuntimeError("the server closed the connection")
        self.buf += data

    def read_pictures(self):
        size = self.W * self.H
        out = self.decoder.stdout
        while True:
            got = 0
            while got < size:
                chunk = out.read1(size - got) if hasattr(out, "read1") else out.read(size - got)
                if not chunk:
                    return
                got += len(chunk)
            self.decoded.append(int(time.monotonic() * 1e6))

    def run(self):
        try:
            self.play()
        except Exception as e:
            self.error = str(e)

    def play(self):
        self.decoder = subprocess.Popen(
            self.pin + ["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-flags", "low_delay",
                        "-probesize", "32", "-analyzeduration", "0", "-f", "h264", "-i", "pipe:0",
                        "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-flush_packets", "1", "pipe:1"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
        reader = threading.Thread(target=self.read_pictures, daemon=True)
        reader.start()
        self.sock = socket.create_connection(("127.0.0.1", 8554), 10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        _, sdp = self.request("DESCRIBE", STREAM, "Accept: application/sdp\r\n")
        self.sdp = sdp
        controls = re.findall(r"(?m)^a=control:(\S+)", sdp)
        control = controls[-1] if controls else "track0"
        url = control if control.startswith("rtsp://") else STREAM + "/" + control
        head, _ = self.request("SETUP", url, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
        m = re.search(r"(?im)^session:\s*([^;\r\n]+)", head)
        session = "Session: %s\r\n" % m.group(1).strip() if m else ""
        self.request("PLAY", STREAM, session + "Range: npt=0.000-\r\n")
        au, au_ts, started = [], None, False
        aud = b"\x00\x00\x00\x01\x09\xf0"  # tells the decoder's parser the picture is whole
        self.sock.settimeout(1)
        while not self.quit:
            while len(self.buf) >= 4 and self.buf[0:1] == b"$":
                n = (self.buf[2] << 8) | self.buf[3]
                if len(self.buf) < 4 + n:
                    break
                channel, pkt = self.buf[1], self.buf[4:4 + n]
                self.buf = self.buf[4 + n:]
                if channel != 0 or len(pkt) < 13:
                    continue
                ts = struct.unpack(">I", pkt[4:8])[0]
                if au_ts is not None and ts != au_ts:
                    au = []  # a lost marker: the unit was not whole
                au_ts = ts
                cc = pkt[0] & 0x0F
                payload = pkt[12 + 4 * cc:]
                t = payload[0] & 0x1F
                if t == 28 and len(payload) >= 2:  # FU-A
                    if payload[1] & 0x80:
                        au.append(b"\x00\x00\x00\x01" + bytes([(payload[0] & 0xE0) | (payload[1] & 0x1F)]))
                    au.append(payload[2:])
                elif t == 24:  # STAP-A
                    i = 1
                    while i + 2 <= len(payload):
                        k = (payload[i] << 8) | payload[i + 1]
                        au.append(b"\x00\x00\x00\x01" + payload[i + 2:i + 2 + k])
                        i += 2 + k
                else:
                    au.append(b"\x00\x00\x00\x01" + payload)
                if pkt[1] & 0x80:  # the access unit is whole
                    unit = b"".join(au)
                    if not started and b"\x00\x00\x00\x01\x65" not in unit and b"\x00\x00\x01\x65" not in unit:
                        au, au_ts = [], None
                        continue  # decoding starts at an IDR picture
                    started = True
                    if self.first_unit is None:
                        self.first_unit = unit
                    self.sent.append(ts)
                    self.decoder.stdin.write(unit + aud)
                    au, au_ts = [], None
            if self.buf and self.buf[0:1] != b"$":
                i = self.buf.find(b"$")
                self.buf = self.buf[i:] if i >= 0 else b""
                continue
            try:
                self.fill()
            except socket.timeout:
                pass
        try:
            self.request("TEARDOWN", STREAM, session)
        except Exception:
            pass
        self.sock.close()
        self.decoder.stdin.close()
        reader.join(10)
        self.decoder.wait(10)

    def frames(self, stamps):
        """(frame number, monotonic µs decoded) for each picture tied to the stream encoder's frames
        by its RTP time; the pictures the decoder gave are the units handed to it, in order."""
        coded = [(s[2], s[6]) for s in stamps if (s[0], s[1]) == (3, 5)]
        n = len(self.sent)
        # A picture per unit, in order, or the pictures cannot be told apart: a unit the decoder
        # refused (or a picture it made twice) would shift every later one onto another frame.
        if not coded or n < 2 or len(self.decoded) != n:
            return []
        by_tick = {}
        for seq, cap in coded:
            by_tick.setdefault(cap * 9 // 100 & 0xFFFFFFFF, seq)
        # The session's random base: the one that ties most of the first units to coded frames.
        best, base = 0, None
        for seq, cap in coded:
            b = (self.sent[0] - (cap * 9 // 100)) & 0xFFFFFFFF
            hits = sum(1 for ts in self.sent[:50] if ((ts - b) & 0xFFFFFFFF) in by_tick)
            if hits > best:
                best, base = hits, b
        if base is None:
            return []
        out = []
        for ts, at in zip(self.sent, self.decoded):
            seq = by_tick.get((ts - base) & 0xFFFFFFFF)
            if seq is not None:
                out.append((seq, at))
        return out


def analyse(stamps, fresh, t0, t1, decoded=()):
    """The phase's figures from the stamps of the frames the input made between t0 and t1 (µs)."""
    made = {s[2]: s[3] for s in stamps if s[0] == 0 and t0 <= s[3] < t1}
    first, last = (min(made), max(made)) if made else (0, -1)
    rows = []
    shown = {}
    repeated = 0
    extra = [(DECODED[0], DECODED[1], seq, at, 0, 0, 0) for seq, at in decoded]
    for (stage, chn), name in STAGES:
        at, cpu = {}, {}
        for s in (extra if (stage, chn) == DECODED else stamps):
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
        per_frame = None
        if (stage, chn) != DECODED:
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


def rate_of(text):
    """A rate written "N/D" or "N" as a number; nan when it is none."""
    a, _, b = text.partition("/")
    try:
        return float(a) / float(b or 1) if float(b or 1) else float("nan")
    except ValueError:
        return float("nan")


def sps_timing(path, fmt=None):
    """What the first sequence parameter set of an H.264 file or stream states of its timing:
    "no timing", or "N a second, fixed" / "at most N a second" (time_scale / 2 num_units_in_tick,
    and whether fixed_frame_rate_flag claims every picture keeps that rate)."""
    cmd = ["ffmpeg", "-nostdin", "-v", "info"] + (["-f", fmt] if fmt else []) + \
        ["-i", path, "-map", "0:v:0", "-frames:v", "1", "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"]
    out = subprocess.run(cmd, capture_output=True, text=True).stderr

    def field(name):
        m = re.search(r"\b%s\s+\S+ = (\d+)" % name, out)
        return int(m.group(1)) if m else None
    if field("timing_info_present_flag") != 1 or not field("num_units_in_tick"):
        return "no timing"
    rate = field("time_scale") / 2.0 / field("num_units_in_tick")
    return ("%.1f a second, fixed" if field("fixed_frame_rate_flag") == 1 else "at most %.1f a second") % rate


def recording_file(root):
    """The recording's file as ffprobe reads it: (name, frames, seconds, r_frame_rate, what its SPS
    states), or None. The frames and seconds are counted; the others are what the file declares."""
    d = os.path.join(root, "mnt", "ums", "Video")
    names = sorted(n for n in os.listdir(d) if n.endswith(".mp4")) if os.path.isdir(d) else []
    if not names:
        return None
    path = os.path.join(d, names[-1])
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                          "stream=r_frame_rate,nb_read_packets,duration", "-of",
                          "default=noprint_wrappers=1", path], capture_output=True, text=True).stdout
    v = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return (names[-1], int(v.get("nb_read_packets", "0")), float(v.get("duration", "nan")),
            rate_of(v.get("r_frame_rate", "0/0")), sps_timing(path))


def stream_declared(player, out_dir):
    """What the live stream declares of its rate, beside what the player counted: (the SDP's
    a=framerate, what its SPS states, units counted, their rate by their RTP times), or None."""
    if not player.sent or player.first_unit is None:
        return None
    m = re.search(r"(?m)^a=framerate:\s*(\S+)", player.sdp or "")
    unit = os.path.join(out_dir, "stream-first-unit.h264")
    with open(unit, "wb") as f:
        f.write(player.first_unit)
    sps = sps_timing(unit, "h264")
    os.remove(unit)
    span = ((player.sent[-1] - player.sent[0]) & 0xFFFFFFFF) / 90000.0
    counted = (len(player.sent) - 1) / span if span > 0 else float("nan")
    return (m.group(1) if m else "none", sps, len(player.sent), counted)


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


def report(phases, refs, args, notes):
    lines = ["## The live picture through the pipeline", "",
             "%d s a phase, on %s/%s; %d processors seen." %
             (args.seconds, os.path.relpath(args.tree, TOP),
              ", pinned to processors " + args.cpus if args.cpus else ", not pinned", os.cpu_count()), ""]
    for title, r, cpu, machine, extra in phases:
        lines += ["### " + title, "",
                  "%d frames made; %d never reached the screen, %d shown twice; the whole program %.2f ms of "
                  "processor time per frame; media buffers mapped afresh: %s, picture blocks taken afresh: %s. "
                  "The machine meanwhile: %s." %
                  (r["made"], r["dropped"], r["repeated"], cpu, r["fresh_mb"], r["fresh_pool"], machine), ""]
        lines += [e for e in extra] + ([""] if extra else [])
        lines += ["| stage | frames | per second | late, median / 95th percentile / max (frames) | "
                  "its thread's processor time per frame |",
                  "|---|---|---|---|---|"]
        for name, n, rate, med, p95, mx, per in r["rows"]:
            lines.append("| %s | %d | %.1f | %s / %s / %s | %s |" %
                         (name, n, rate, fmt(med), fmt(p95), fmt(mx), "%.2f ms" % per if per is not None else "—"))
        lines.append("")
    lines += ["### Same work, ffmpeg alone", "",
              "| work | processor time per frame | frames per second |", "|---|---|---|"]
    for what, w, h, per, fps in refs:
        lines.append("| %s: 640x480 enlarged to %dx%d, NV12, libx264 superfast | %.2f ms | %.0f |" % (what, w, h, per, fps))
    if notes:
        lines += [""] + notes
    return "\n".join(lines) + "\n"


def start_display(pin, out_dir):
    """Xvfb on a free display number; (process, ":N") or (None, None) when there is none."""
    if not shutil.which("Xvfb"):
        return None, None
    r, w = os.pipe()
    proc = subprocess.Popen(pin + ["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0", "1600x1200x24"],
                            pass_fds=(w,), stdout=open(os.path.join(out_dir, "xvfb.out"), "wb"),
                            stderr=subprocess.STDOUT)
    os.close(w)
    number = b""
    deadline = time.time() + 30
    while not number.endswith(b"\n") and time.time() < deadline:
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    if not number.endswith(b"\n"):
        proc.kill()
        proc.wait()
        return None, None
    return proc, ":" + number.decode().strip()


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
    xvfb, display = start_display(pin, args.out)
    notes = []
    if display:
        env.update(DISPLAY=display, VR_WINDOW="1", SDL_VIDEODRIVER="x11")
        env.pop("WAYLAND_DISPLAY", None)
    else:
        notes.append("No virtual display (Xvfb) could be started: the program ran without its window, and the "
                     "window row is missing.")
    sim = subprocess.Popen(pin + [os.path.join(bin_dir, "ircore_sim")], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.STDOUT)
    wait_for(lambda: os.path.exists(os.path.join(root, "dev", "ttyS1")), 30)
    app = subprocess.Popen(pin + [os.path.join(bin_dir, "vr_app"), "nousb"],
                           env=dict(env, VR_NET_SERVICES="1", VR_PIPELINE_STAMPS="1", VR_CVBS_ADAPTER="1"),
                           stdout=open(os.path.join(args.out, "vr_app.out"), "wb"), stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL)
    udp_player = None
    player = Player(pin)
    phases, windows = [], []
    rec = streamed = None
    try:
        if not wait_log(root, app, "keys on", 180):
            sys.exit("pipeline-bench.py: vr_app did not come up (%s)" % root)

        def phase(title, check=None):
            time.sleep(SETTLE_S)
            before = thread_cpu(app.pid)
            busy0, total0 = machine_busy()
            load0 = loadavg()
            t0 = int(time.monotonic() * 1e6)
            say("%s: %d s" % (title, args.seconds))
            time.sleep(args.seconds)
            t1 = int(time.monotonic() * 1e6)
            after = thread_cpu(app.pid)
            busy1, total1 = machine_busy()
            cpu = sum(s for _, s in after.values()) - sum(s for _, s in before.values())
            cores = os.cpu_count()
            others = max(0.0, (busy1 - busy0) - cpu) / max(1e-9, (total1 - total0) / cores)
            machine = "%.1f of %d processors busy with other work than vr_app, load average %s at the start and %s " \
                      "at the end" % (others, cores, load0, loadavg())
            return title, t0, t1, cpu, machine, (check() if check else [])

        windows.append(phase("at rest"))

        # The load: a recording, two players, then the settings menu with the analogue output on.
        mark = len(read_log(root))
        press(root, "LEFT", 2.2)  # a recording starts
        if not wait_log(root, app, "Start muxer stream", 20, mark):
            notes.append("The recording did not start.")
        player.start()
        udp_player = subprocess.Popen(pin + ["ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "udp",
                                             "-i", STREAM, "-f", "null", "-"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        press(root, "MENU", 2.2)  # held: the settings menu opens
        if not wait_for(lambda: focused_icon(root) != "", 30, app):
            notes.append("The settings menu did not open.")
        for _ in range(25):
            if focused_icon(root) == "set_icon_cvbs.png":
                break
            before = focused_icon(root)
            press(root, "UP", 0.1)
            wait_for(lambda: focused_icon(root) != before, 10, app)
        mark = len(read_log(root))
        press(root, "MENU", 0.1)  # the analogue output's switch
        press(root, "UP", 0.1)    # on
        if not wait_log(root, app, "cvbs_init ok", 60, mark):
            notes.append("The analogue output did not start.")
        wait_for(lambda: "spinner " not in read_text(os.path.join(root, "sim", "ui-tree.txt")), 60, app)
        press(root, "MENU", 2.2)  # held: the switch's box closes, the menu stays

        def load_check():
            log = read_log(root)
            return ["The settings menu %s (focus on %s), the analogue output %s, the recording %s." % (
                "open" if focused_icon(root) else "NOT open", focused_icon(root) or "nothing",
                "running" if "cvbs_init ok" in log and "cvbs_venc_uninit complete" not in log else "NOT running",
                "running" if "Stop muxer stream" not in log[mark:] else "STOPPED")]

        title = ("under load: recording, two RTSP players (TCP: this script's decoding player; UDP: ffmpeg), the "
                 "settings menu open, the analogue output on")
        at_start = load_check()
        t = phase(title, load_check)
        windows.append(t[:5] + (["At the phase's start: " + at_start[0][0].lower() + at_start[0][1:],
                                 "At its end: " + t[5][0][0].lower() + t[5][0][1:]],))
        press(root, "MENU", 2.2)  # the menu closes
        press(root, "LEFT", 2.2)  # the recording stops
        time.sleep(1.5)  # the last stamps are written
        player.stop()
        if player.error:
            notes.append("The decoding player stopped: %s." % player.error)
        stamps, fresh = read_stamps(os.path.join(root, "sim", "pipeline-stamps.txt"))
        decoded = player.frames(stamps)
        if not decoded:
            notes.append("The decoding player's pictures could not be tied to the stream's frames (%d units handed "
                         "to the decoder, %d pictures decoded)." % (len(player.sent), len(player.decoded)))
        for i, (title, t0, t1, cpu, machine, extra) in enumerate(windows):
            r = analyse(stamps, fresh, t0, t1, decoded if i == 1 else ())
            phases.append((title, r, cpu * 1000.0 / max(1, r["made"]), machine, extra))
        rec = recording_file(root)
        streamed = stream_declared(player, args.out)
    finally:
        if udp_player:
            udp_player.terminate()
            udp_player.wait()
        if app.poll() is None:
            app.send_signal(signal.SIGINT)
            try:
                app.wait(60)
            except subprocess.TimeoutExpired:
                app.kill()
                app.wait()
        sim.terminate()
        sim.wait()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        if os.environ.get("VR_KEEP_ROOT") != "1":
            shutil.rmtree(root, ignore_errors=True)
    if rec:
        name, frames, seconds, r_rate, sps = rec
        phases[1][4].append("The recording's file (%s, begun with the load, ended after it): %d frames counted over "
                            "%.1f s, %.1f a second; it declares r_frame_rate %.1f, its SPS %s." %
                            (name, frames, seconds, frames / seconds if seconds else float("nan"), r_rate, sps))
    if streamed:
        framerate, sps, units, counted = streamed
        phases[1][4].append("The live stream as the decoding player took it: %d pictures counted, %.1f a second by "
                            "their RTP times; it declares a=framerate:%s in its SDP, its SPS %s." %
                            (units, counted, framerate, sps))
    refs = reference(args.cpus, min(args.seconds, 20))
    text = report(phases, refs, args, notes)
    with open(os.path.join(args.out, "pipeline.md"), "w") as f:
        f.write(text)
    print(text, end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())

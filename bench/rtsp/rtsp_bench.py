#!/usr/bin/python3
"""RTSP servers under 1 and 8 clients, in one run: the live stream of the video pipeline
(rtsp_live_server, with the simulated infrared core), rtsp_file_server serving a clip, and the
GStreamer RTSP server serving the same clip. For each server and client count it reports

  - first picture: seconds from connect to the first complete IDR access unit, measured by a
    raw client of this script (RTSP over TCP, RTP depacketised here), mean and max;
  - first frame (ffprobe): seconds until ffprobe has decoded a frame (its probing included);
  - frames per client: complete access units each raw client received in the load time;
  - server CPU: the server's CPU time while the raw clients streamed, per second and per
    client-second (clients times seconds); the live stream's includes its video pipeline and
    encoder, which run whether clients watch or not.

The run fails (exit status 1) when a client received no frame. Run by hand:

    bench/rtsp/rtsp_bench.py [--bin BUILD/bin] [--seconds 8]

Needs ffmpeg/ffprobe, python3-gi and gir1.2-gst-rtsp-server-1.0 (scripts/setup.sh installs
them). Traffic stays on 127.0.0.1."""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

GST_SERVER = r'''
import sys, gi
gi.require_version("Gst", "1.0"); gi.require_version("GstRtspServer", "1.0")
from gi.repository import Gst, GstRtspServer, GLib
Gst.init(None)
clip, port = sys.argv[1], sys.argv[2]
server = GstRtspServer.RTSPServer(); server.set_address("127.0.0.1"); server.set_service(port)
factory = GstRtspServer.RTSPMediaFactory()
# One pipeline per client from the start of the clip: the file's timestamps do not survive a loop.
factory.set_launch("( filesrc location=%s ! h264parse ! video/x-h264,framerate=25/1 "
                   "! rtph264pay name=pay0 pt=96 config-interval=1 )" % clip)
server.get_mount_points().add_factory("/stream/av1_0", factory)
server.attach(None)
print("ready", flush=True)
GLib.MainLoop().run()
'''

PATH = "/stream/av1_0"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / tick  # utime + stime


def wait_port(port, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


class RawClient:
    """One RTSP client over TCP: DESCRIBE, SETUP (interleaved), PLAY, then RTP depacketised
    into access units until the time is up; TEARDOWN at the end."""

    def __init__(self, port, seconds):
        self.port, self.seconds = port, seconds
        self.first_picture = None  # seconds from connect to the first complete IDR access unit
        self.frames = 0            # complete access units received from that IDR on
        self.error = None
        self.buf = b""
        self.cseq = 0

    def request(self, method, url, extra=""):
        self.cseq += 1
        self.sock.sendall(("%s %s RTSP/1.0\r\nCSeq: %d\r\nUser-Agent: rtsp_bench\r\n%s\r\n" %
                           (method, url, self.cseq, extra)).encode())
        while True:
            if self.buf.startswith(b"$"):
                if not self.skip_packet():
                    self.fill()
                continue
            head_end = self.buf.find(b"\r\n\r\n")
            if head_end < 0:
                self.fill()
                continue
            head = self.buf[:head_end].decode("latin-1")
            m = re.search(r"(?im)^content-length:\s*(\d+)", head)
            body_len = int(m.group(1)) if m else 0
            while len(self.buf) < head_end + 4 + body_len:
                self.fill()
            body = self.buf[head_end + 4:head_end + 4 + body_len].decode("latin-1")
            self.buf = self.buf[head_end + 4 + body_len:]
            if not head.startswith("RTSP/1.0 200"):
                raise RuntimeError("%s: %s" % (method, head.splitlines()[0]))
            return head, body

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise RuntimeError("server closed the connection")
        self.buf += data

    def skip_packet(self):
        if len(self.buf) < 4:
            return False
        n = (self.buf[2] << 8) | self.buf[3]
        if len(self.buf) < 4 + n:
            return False
        self.buf = self.buf[4 + n:]
        return True

    def packets(self, end):
        """Yields (channel, packet) until the time is up."""
        while time.time() < end:
            while len(self.buf) >= 4 and self.buf[0:1] == b"$":
                n = (self.buf[2] << 8) | self.buf[3]
                if len(self.buf) < 4 + n:
                    break
                yield self.buf[1], self.buf[4:4 + n]
                self.buf = self.buf[4 + n:]
            if self.buf and self.buf[0:1] != b"$":
                i = self.buf.find(b"$")  # a reply or other text between packets
                self.buf = self.buf[i:] if i >= 0 else b""
                continue
            self.sock.settimeout(max(0.01, end - time.time()))
            try:
                self.fill()
            except socket.timeout:
                return

    def run(self):
        try:
            self.stream()
        except Exception as e:  # reported per client, counted as a failure
            self.error = str(e)

    def stream(self):
        base = "rtsp://127.0.0.1:%d%s" % (self.port, PATH)
        t0 = time.time()
        self.sock = socket.create_connection(("127.0.0.1", self.port), 10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        _, sdp = self.request("DESCRIBE", base, "Accept: application/sdp\r\n")
        controls = re.findall(r"(?m)^a=control:(\S+)", sdp)
        control = controls[-1] if controls else "track0"
        url = control if control.startswith("rtsp://") else base + "/" + control
        head, _ = self.request("SETUP", url, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
        m = re.search(r"(?im)^session:\s*([^;\r\n]+)", head)
        session = "Session: %s\r\n" % m.group(1).strip() if m else ""
        self.request("PLAY", base, session + "Range: npt=0.000-\r\n")

        end = time.time() + self.seconds
        au_types, au_ts, fu = set(), None, None
        for channel, pkt in self.packets(end):
            if channel != 0 or len(pkt) < 13:
                continue
            ts = pkt[4:8]
            if au_ts is not None and ts != au_ts:
                au_types = set()  # a lost marker: a new access unit begins
            au_ts = ts
            t = pkt[12] & 0x1F
            if t == 28 and len(pkt) >= 14:  # FU-A: the unit counts once it is whole
                if pkt[13] & 0x80:
                    fu = pkt[13] & 0x1F
                if pkt[13] & 0x40 and fu is not None:
                    au_types.add(fu)
                    fu = None
            elif t == 24:  # STAP-A
                i = 13
                while i + 2 < len(pkt):
                    n = (pkt[i] << 8) | pkt[i + 1]
                    if i + 2 < len(pkt):
                        au_types.add(pkt[i + 2] & 0x1F)
                    i += 2 + n
            else:
                au_types.add(t)
            if pkt[1] & 0x80:  # marker: the access unit is complete
                if self.first_picture is None and 5 in au_types:
                    self.first_picture = time.time() - t0
                if self.first_picture is not None:
                    self.frames += 1
                au_types, au_ts = set(), None
        try:
            self.sock.settimeout(2)
            self.request("TEARDOWN", base, session)
        except Exception:
            pass
        self.sock.close()


def open_connections(port):
    """The server's connections on its port that are still open (established, or closed by the
    client and not yet by the server), from /proc/net/tcp and tcp6."""
    count = 0
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(name) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[3] in ("01", "08"):
                        count += 1
        except OSError:
            pass
    return count


def wait_idle(port, timeout=30):
    """Until the last phase's clients are gone from the server (a killed ffprobe's session holds
    its streaming slot until the server has seen it go), so that every phase starts from an idle
    server."""
    deadline = time.time() + timeout
    while open_connections(port) and time.time() < deadline:
        time.sleep(0.1)
    time.sleep(0.5)


def raw_phase(port, n, seconds, server_pid):
    clients = [RawClient(port, seconds) for _ in range(n)]
    threads = [threading.Thread(target=c.run) for c in clients]
    c0 = cpu_seconds(server_pid)
    for t in threads:
        t.start()
    for t in threads:
        t.join(seconds + 60)
    cpu = cpu_seconds(server_pid) - c0
    return clients, cpu


def ffprobe_phase(url, n):
    """Starts n ffprobe clients at once; seconds until each has printed its first decoded frame
    (frames before the first IDR picture cannot be decoded; ffprobe goes on until one can)."""
    cmd = ["ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v",
           "-show_entries", "frame=pts", "-read_intervals", "%+#250", "-of", "csv", url]
    t0 = time.time()
    procs = [subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) for _ in range(n)]
    times = [float("nan")] * n

    def first_line(i, p):
        if p.stdout.readline():
            times[i] = time.time() - t0
        p.kill()
        p.wait()

    threads = [threading.Thread(target=first_line, args=(i, p)) for i, p in enumerate(procs)]
    for t in threads:
        t.start()
    for i, t in enumerate(threads):
        t.join(60)
        if t.is_alive():
            procs[i].kill()
            t.join()
    return times


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def measure(name, proc, port, seconds, rows):
    ok = True
    try:
        if not wait_port(port):
            print("%s did not start" % name, file=sys.stderr)
            return False
        time.sleep(1.5)  # the source is running
        for n in (1, 8):
            wait_idle(port)
            clients, cpu = raw_phase(port, n, seconds, proc.pid)
            firsts = [c.first_picture for c in clients if c.first_picture is not None]
            frames = [c.frames for c in clients]
            for c in clients:
                if c.error:
                    print("%s, %d clients: %s" % (name, n, c.error), file=sys.stderr)
            if min(frames) == 0:
                ok = False
            wait_idle(port)
            probe = ffprobe_phase("rtsp://127.0.0.1:%d%s" % (port, PATH), n)
            rows.append(dict(server=name, clients=n,
                             first_mean=sum(firsts) / len(firsts) if firsts else float("nan"),
                             first_max=max(firsts) if firsts else float("nan"),
                             probe_mean=sum(probe) / len(probe), probe_max=max(probe),
                             frames_min=min(frames), frames_mean=sum(frames) / n,
                             cpu_per_s=cpu / seconds, cpu_per_client_s=cpu / (n * seconds)))
            print_row(rows[-1], sys.stderr)
    finally:
        stop(proc)
    return ok


def print_row(r, out):
    print("| %s | %d | %.3f s / %.3f s | %.2f s / %.2f s | %d / %.1f | %.3f s | %.3f s |" % (
        r["server"], r["clients"], r["first_mean"], r["first_max"], r["probe_mean"], r["probe_max"],
        r["frames_min"], r["frames_mean"], r["cpu_per_s"], r["cpu_per_client_s"]), file=out, flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "../../build/bin"))
    ap.add_argument("--seconds", type=int, default=8)
    args = ap.parse_args()
    tools = {t: os.path.join(args.bin, t) for t in ("rtsp_file_server", "rtsp_live_server", "vr_mkroot",
                                                     "ircore_sim")}
    for t, p in tools.items():
        if not os.access(p, os.X_OK):
            sys.exit("no %s: build it first (a tree with the benchmarks on)" % p)

    tmp = tempfile.mkdtemp(prefix="rtsp_bench_")
    rows = []
    ok = True
    try:
        # The clip has the live stream's size and rate, with an IDR picture every second.
        clip = os.path.join(tmp, "clip.h264")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1024x768:rate=25",
                        "-t", "10", "-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", "25",
                        "-pix_fmt", "yuv420p", clip], check=True)
        root = os.path.join(tmp, "root")
        os.mkdir(root)
        subprocess.run([tools["vr_mkroot"], root], check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ, VR_ROOT=root)
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        core = subprocess.Popen([tools["ircore_sim"]], env=env, **quiet)
        tty = os.path.join(root, "dev/ttyS1")
        for _ in range(100):
            if os.path.exists(tty):
                break
            time.sleep(0.1)
        try:
            port = free_port()
            live = subprocess.Popen([tools["rtsp_live_server"]],
                                    env=dict(env, VR_RTSP_PORT=str(port), VR_RTSP_TUNNEL_PORT=str(free_port())),
                                    **quiet)
            ok &= measure("vr_app live stream", live, port, args.seconds, rows)
        finally:
            stop(core)

        port = free_port()
        ours = subprocess.Popen([tools["rtsp_file_server"], "-q", clip, str(port), str(free_port())], **quiet)
        ok &= measure("rtsp_file_server", ours, port, args.seconds, rows)

        port = free_port()
        gst = subprocess.Popen(["/usr/bin/python3", "-c", GST_SERVER, clip, str(port)], **quiet)
        ok &= measure("gst-rtsp-server", gst, port, args.seconds, rows)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    print("1024x768, H.264 over RTSP/TCP, %d s per client: the live stream at the simulated core's 50 frames a second, "
          "the clip at 25" % args.seconds)
    print("| server | clients | first picture, raw client (connect to IDR), mean / max "
          "| first frame, ffprobe, mean / max | frames per client, min / mean | server CPU per second "
          "| server CPU per client-second |")
    print("|---|---|---|---|---|---|---|")
    for r in rows:
        print_row(r, sys.stdout)
    if not ok:
        print("FAILED: a client received no frame", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Serves one 1080p H.264 clip to 1 and 8 clients from rtsp_file_server and from the GStreamer
RTSP server beside it; reports time to first frame and the server's CPU time. Run by hand:

    bench/rtsp/rtsp_bench.py [--bin BUILD/bin] [--seconds 8] [--transport tcp]

Needs ffmpeg/ffprobe, python3-gi and gir1.2-gst-rtsp-server-1.0 (scripts/setup.sh installs
them). Traffic stays on 127.0.0.1."""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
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


def wait_port(port, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


def time_to_first_frame(url, transport, n):
    """Starts n ffprobe clients at once; seconds until each has decoded its first frame."""
    cmd = ["ffprobe", "-v", "error", "-rtsp_transport", transport, "-select_streams", "v",
           "-show_entries", "frame=pts", "-read_intervals", "%+#1", "-of", "csv", url]
    t0 = time.time()
    procs = [subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) for _ in range(n)]
    times = []
    for p in procs:
        try:
            p.communicate(timeout=60)
            times.append(time.time() - t0)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            times.append(float("nan"))
    return times


def load(url, transport, n, seconds, server_pid):
    """n clients decode for `seconds`; returns the server's CPU seconds and the frames received."""
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", transport, "-i", url,
           "-t", str(seconds), "-f", "null", "-", "-progress", "pipe:1"]
    c0 = cpu_seconds(server_pid)
    w0 = time.time()
    procs = [subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True) for _ in range(n)]
    frames = []
    for p in procs:
        try:
            out, _ = p.communicate(timeout=seconds * 4 + 30)
        except subprocess.TimeoutExpired:
            p.kill()
            out, _ = p.communicate()
        got = [int(l.split("=")[1]) for l in out.splitlines() if l.startswith("frame=")]
        frames.append(got[-1] if got else 0)
    return cpu_seconds(server_pid) - c0, time.time() - w0, frames


def run_server(name, start, url, transport, seconds):
    proc, port = start()
    rows = []
    try:
        if not wait_port(port):
            print("%s did not start" % name, file=sys.stderr)
            return rows
        time.sleep(1)
        for n in (1, 8):
            ttff = time_to_first_frame(url(port), transport, n)
            cpu, wall, frames = load(url(port), transport, n, seconds, proc.pid)
            rows.append((name, n, sum(ttff) / n, max(ttff), cpu, wall, sum(frames) / n))
            print("%-18s %7d %12.2f %12.2f %12.2f %10.1f %14.1f" % rows[-1], file=sys.stderr, flush=True)
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "../../build/bin"))
    ap.add_argument("--seconds", type=int, default=8)
    ap.add_argument("--transport", default="tcp", choices=["tcp", "udp"])
    args = ap.parse_args()
    harness = os.path.join(args.bin, "rtsp_file_server")
    if not os.access(harness, os.X_OK):
        sys.exit("no %s: build it first" % harness)

    tmp = tempfile.mkdtemp(prefix="rtsp_bench_")
    try:
        clip = os.path.join(tmp, "clip1080.h264")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25",
                        "-t", "10", "-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", "25",
                        "-pix_fmt", "yuv420p", clip], check=True)
        url = lambda port: "rtsp://127.0.0.1:%d/stream/av1_0" % port

        def ours():
            port = free_port()
            p = subprocess.Popen([harness, "-q", clip, str(port), str(free_port())],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return p, port

        def gst():
            port = free_port()
            p = subprocess.Popen(["/usr/bin/python3", "-c", GST_SERVER, clip, str(port)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return p, port

        rows = run_server("rtsp_file_server", ours, url, args.transport, args.seconds)
        rows += run_server("gst-rtsp-server", gst, url, args.transport, args.seconds)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    print("1080p25 H.264, %s, %d s of decoding per client" % (args.transport, args.seconds))
    print("%-18s %7s %12s %12s %12s %10s %14s" % ("server", "clients", "ttff mean s", "ttff max s",
                                                 "server cpu s", "wall s", "frames/client"))
    for r in rows:
        print("%-18s %7d %12.2f %12.2f %12.2f %10.1f %14.1f" % r)


if __name__ == "__main__":
    main()

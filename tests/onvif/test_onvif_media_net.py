"""Device and media services over the network: the stream address really plays, the snapshot
and firmware-upload paths, and the addresses that follow an interface of the namespace's own.
Runs inside its own network namespace (netns_run.sh)."""
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from onvif_harness import BIN_DIR, PORT, make_root, Reply, Server, envelope, exchange, request, soap

HERE = os.path.dirname(os.path.abspath(__file__))
JPEG = bytes([0xFF, 0xD8, 0xFF, 0xE0]) + bytes(range(256)) * 8 + bytes([0xFF, 0xD9])


def curl(*args):
    return subprocess.run(["curl", "-s", "-i"] + list(args), capture_output=True, timeout=60).stdout


def stream_uri(token="PROFILE_000", host="127.0.0.1"):
    raw = request(envelope("<trt:GetStreamUri><trt:ProfileToken>%s</trt:ProfileToken></trt:GetStreamUri>" % token))
    s = socket.create_connection((host, PORT), timeout=10)
    s.sendall(raw)
    out = b""
    while True:
        d = s.recv(65536)
        if not d:
            break
        out += d
    s.close()
    return Reply(out).texts("Uri")[0]


class StreamPlays(unittest.TestCase):
    def test_the_advertised_address_plays_h264(self):
        work = tempfile.mkdtemp(prefix="vr_onvif_clip_")
        clip = os.path.join(work, "clip.h264")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "2",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "h264", clip], check=True, timeout=120)
        rtsp = subprocess.Popen([os.path.join(BIN_DIR, "rtsp_file_server"), clip, "8554"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            with Server():
                uri = stream_uri()
                self.assertEqual(uri, "rtsp://127.0.0.1:8554/stream/av1_0")
                deadline = time.time() + 30
                out = ""
                while time.time() < deadline and "codec_name=h264" not in out:
                    out = subprocess.run(["ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                                          "stream=codec_name", "-of", "default=noprint_wrappers=1", uri],
                                         capture_output=True, text=True, timeout=60).stdout
                    if "codec_name=h264" not in out:
                        time.sleep(0.2)
                self.assertIn("codec_name=h264", out)
        finally:
            rtsp.terminate()
            rtsp.wait(timeout=20)
            shutil.rmtree(work, ignore_errors=True)


class SnapshotAndUpload(unittest.TestCase):
    CONFIG = """<config><server_ip>127.0.0.1</server_ip>
<profile><video_source><width>1280</width><height>720</height></video_source></profile>
<profile><video_encoder><width>320</width><height>240</height></video_encoder></profile></config>"""

    def test_snapshot_address_serves_the_picture(self):
        with Server(self.CONFIG, snapshot=JPEG) as srv:
            r = Reply(exchange(request(envelope(
                "<trt:GetSnapshotUri><trt:ProfileToken>PROFILE_000</trt:ProfileToken></trt:GetSnapshotUri>"))))
            uri = r.texts("Uri")[0]
            self.assertEqual(uri, "http://127.0.0.1:8081/snapshot/PROFILE_000")
            got = Reply(curl(uri))
            self.assertEqual(got.status, 200)
            self.assertEqual(got.header("Content-Type"), "image/jpeg")
            self.assertEqual(got.body, JPEG)

            cases = {
                "unknown token": (b"GET /snapshot/NOPE HTTP/1.1\r\nHost: x\r\n\r\n", 500),
                "no video source configuration": (b"GET /snapshot/PROFILE_001 HTTP/1.1\r\nHost: x\r\n\r\n", 500),
                "no name": (b"GET /snapshot HTTP/1.1\r\nHost: x\r\n\r\n", 500),
                "text/plain": (b"GET /snapshot/PROFILE_000 HTTP/1.1\r\nContent-Type: text/plain\r\n\r\n", None),
            }
            for name, (raw, status) in cases.items():
                with self.subTest(name):
                    out = exchange(raw)
                    if status is None:
                        self.assertEqual(out, b"")
                    else:
                        rr = Reply(out)
                        self.assertEqual(rr.status_line, "HTTP/1.1 500 Internal Server Error")
                        self.assertEqual(rr.body, b"")
                        self.assertIsNone(rr.header("Content-Type"), "the request named none")

            for name, content in (("missing", None), ("too large", b"\xff" * 204801), ("empty", b"")):
                with self.subTest(name):
                    path = os.path.join(srv.root, "snapshot.jpg")
                    if content is None:
                        os.remove(path)
                    else:
                        with open(path, "wb") as f:
                            f.write(content)
                    self.assertEqual(Reply(curl(uri)).status, 500)

    def test_firmware_upload_paths(self):
        with Server(self.CONFIG) as srv:
            work = os.path.join(srv.root, "fw.bin")
            with open(work, "wb") as f:
                f.write(os.urandom(100000))
            r = Reply(curl("-H", "Content-Type: application/octet-stream", "--data-binary", "@" + work,
                           "http://127.0.0.1:8081/FirmwareUpgrade"))
            self.assertEqual(r.status_line, "HTTP/1.1 200 OK")
            self.assertEqual(r.header("Content-Length"), "0")
            self.assertEqual(r.header("Content-Type"), "application/octet-stream")
            self.assertEqual(r.body, b"")
            self.assertEqual(exchange(request(b"", path="/FirmwareUpgrade", ctype="application/octet-stream")).split(
                b"\r\n")[0], b"HTTP/1.1 200 OK", "an upload without a body is answered too")
            self.assertEqual(exchange(request(b"abc", path="/elsewhere", ctype="application/octet-stream")), b"")
            self.assertEqual(exchange(request(envelope("<tds:UpgradeSystemFirmware/>"))), b"")


class OwnInterface(unittest.TestCase):
    """An interface with an address and MAC of its own (a veth pair) and a config without server_ip."""

    @classmethod
    def setUpClass(cls):
        cmds = ["ip link add vrtest0 type veth peer name vrtest1",
                "ip link set vrtest0 address 02:11:22:33:44:55",
                "ip addr add 10.77.0.5/20 dev vrtest0",
                "ip link set vrtest0 mtu 1400",
                "ip link set vrtest0 up", "ip link set vrtest1 up"]
        for c in cmds:
            subprocess.run(c.split(), check=True)

    @classmethod
    def tearDownClass(cls):
        subprocess.run("ip link del vrtest0".split())

    def start(self, route):
        # The harness waits on 127.0.0.1; this server binds the interface's address instead.
        root = tempfile.mkdtemp(prefix="vr_onvif_if_")
        make_root(BIN_DIR, root)
        with open(os.path.join(root, "oem/config.xml"), "w") as f:
            f.write("<config><profile><video_source><width>1280</width><height>720</height></video_source>"
                    "</profile></config>")
        with open(os.path.join(root, "proc/net/route"), "w") as f:
            f.write(route)
        proc = subprocess.Popen([os.path.join(BIN_DIR, "onvif_server")], cwd=root, env=dict(os.environ, VR_ROOT=root),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                socket.create_connection(("10.77.0.5", PORT), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        return root, proc

    def ask(self, body):
        s = socket.create_connection(("10.77.0.5", PORT), timeout=10)
        s.sendall(request(envelope(body)))
        out = b""
        while True:
            d = s.recv(65536)
            if not d:
                break
            out += d
        s.close()
        return Reply(out)

    def run_case(self, route, gateway):
        root, proc = self.start(route)
        try:
            caps = self.ask("<tds:GetCapabilities/>")
            self.assertIn("http://10.77.0.5:8081/media_service", caps.texts("XAddr"))
            nif = self.ask("<tds:GetNetworkInterfaces/>")
            self.assertEqual(nif.texts("HwAddress"), ["02:11:22:33:44:55"])
            self.assertEqual(nif.texts("Address"), ["10.77.0.5"])
            self.assertEqual(nif.texts("PrefixLength"), ["20"])
            self.assertEqual(nif.texts("MTU"), ["1400"])
            self.assertEqual(nif.texts("Name"), ["vrtest0"])
            self.assertEqual(self.ask("<tds:GetNetworkDefaultGateway/>").texts("IPv4Address"), [gateway])
            self.assertEqual(stream_uri(host="10.77.0.5"), "rtsp://10.77.0.5:8554/stream/av1_0")
        finally:
            proc.terminate()
            proc.wait(timeout=20)
            shutil.rmtree(root, ignore_errors=True)

    def test_addresses_follow_the_interface_and_route_table(self):
        with_default = ("Iface\tDestination\tGateway\tFlags\n"
                        "vrtest0\t00004D0A\t00000000\t0001\n"
                        "vrtest0\t00000000\t01004D0A\t0003\n")
        self.run_case(with_default, "10.77.0.1")
        without = "Iface\tDestination\tGateway\tFlags\nvrtest0\t00004D0A\t00000000\t0001\n"
        self.run_case(without, "192.168.31.1")


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""vr_app's live stream as players meet it: they start decoding with the parameter sets of the
description (DESCRIBE), so those must be the stream's own. A client of the test's own compares
the description with the stream's first access units and decodes the stream with the
description's sets alone; ffplay, ffmpeg and GStreamer play it with no decoder error from the
first picture. VR_NET_SERVICES=1 with ircore_sim on a fresh root, inside a network namespace of
the test's own (in_private_ns.sh), since the ports are fixed."""

import base64
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "socket"))
from phone_client import NetApp, wait_port  # noqa: E402

BIN = os.environ.get("VR_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/bin"))
RTSP_PORT = 8554
URL = "rtsp://127.0.0.1:%d/stream/av1_0" % RTSP_PORT
SCALE = float(os.environ.get("VR_TEST_TIME_SCALE", "1") or 1)
# What the live stream is: H.264 High profile, 1024 x 768 at the host camera's 25 pictures a
# second, as the description and ONVIF's profile say.
WIDTH, HEIGHT, RATE, HIGH = 1024, 768, 50, 100
UNITS = 100  # access units taken from the stream: two picture groups


class RtspClient:
    """Plays the stream over interleaved TCP and gathers its access units (lists of NAL units)."""

    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", RTSP_PORT), timeout=30 * SCALE)
        self.rest = b""
        self.cseq = 0

    def request(self, line, headers=""):
        self.cseq += 1
        self.sock.sendall(("%s RTSP/1.0\r\nCSeq: %d\r\n%s\r\n" % (line, self.cseq, headers)).encode())
        while b"\r\n\r\n" not in self.rest:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError("the server closed the connection: %r" % self.rest)
            self.rest += chunk
        head, self.rest = self.rest.split(b"\r\n\r\n", 1)
        head = head.decode("latin-1")
        if not head.startswith("RTSP/1.0 200"):
            raise AssertionError("%s: %s" % (line, head))
        m = re.search(r"(?im)^content-length:\s*(\d+)", head)
        body = self.take(int(m.group(1))) if m else b""
        return head, body.decode("latin-1")

    def take(self, n):
        while len(self.rest) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the server closed the connection")
            self.rest += chunk
        out, self.rest = self.rest[:n], self.rest[n:]
        return out

    def describe(self):
        return self.request("DESCRIBE %s" % URL, "Accept: application/sdp\r\n")[1]

    def play(self):
        self.request("SETUP %s/track0" % URL, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
        self.request("PLAY %s" % URL)

    def access_units(self, count):
        """The first count access units of the stream, each a list of NAL units; their RTP
        timestamps in self.stamps."""
        units, nals, fu, ts = [], [], None, None
        self.stamps = []
        while len(units) < count:
            hdr = self.take(4)
            if hdr[:1] != b"$":
                raise AssertionError("not an interleaved frame: %r" % hdr)
            packet = self.take(struct.unpack(">H", hdr[2:4])[0])
            if hdr[1] != 0 or len(packet) < 13:
                continue  # RTCP
            cc = packet[0] & 0x0F
            payload = packet[12 + 4 * cc:]
            stamp = struct.unpack(">I", packet[4:8])[0]
            if ts is not None and stamp != ts and nals:
                units.append(nals)
                self.stamps.append(ts)
                nals = []
            ts = stamp
            kind = payload[0] & 0x1F
            if kind == 24:  # STAP-A
                at = 1
                while at + 2 <= len(payload):
                    size = struct.unpack(">H", payload[at:at + 2])[0]
                    nals.append(payload[at + 2:at + 2 + size])
                    at += 2 + size
            elif kind == 28:  # FU-A
                if payload[1] & 0x80:
                    fu = bytearray([(payload[0] & 0xE0) | (payload[1] & 0x1F)])
                if fu is not None:
                    fu += payload[2:]
                    if payload[1] & 0x40:
                        nals.append(bytes(fu))
                        fu = None
            else:
                nals.append(payload)
            if packet[1] & 0x80 and nals:  # marker: the access unit is whole
                units.append(nals)
                self.stamps.append(stamp)
                nals = []
                ts = None
        return units

    def close(self):
        self.sock.close()


def sdp_sets(sdp):
    m = re.search(r"sprop-parameter-sets=([A-Za-z0-9+/=]+),([A-Za-z0-9+/=]+)", sdp)
    if not m:
        raise AssertionError("no parameter sets in\n" + sdp)
    return base64.b64decode(m.group(1)), base64.b64decode(m.group(2))


def annex_b(nals):
    return b"".join(b"\x00\x00\x00\x01" + n for n in nals)


def run(cmd, timeout=120):
    t0 = time.monotonic()
    r = subprocess.run(cmd, shell=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=timeout * SCALE, stdin=subprocess.DEVNULL)
    return r.returncode, r.stdout.decode("utf-8", "replace"), time.monotonic() - t0


class LivePlayers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = NetApp(BIN, "vr_live_players.")
        cls.tmp = tempfile.mkdtemp(prefix="vr_live_players.")
        if not wait_port(RTSP_PORT, timeout=90 * SCALE):
            cls.tearDownClass()
            raise RuntimeError("nothing listens on %d" % RTSP_PORT)

    @classmethod
    def tearDownClass(cls):
        cls.net.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.started = time.monotonic()
        self.assertIsNone(self.net.app.poll(), "vr_app is running")

    def tearDown(self):
        sys.stderr.write("case took %.1f s\n" % (time.monotonic() - self.started))

    def test_description_gives_the_sets_the_stream_is_decoded_with(self):
        client = RtspClient()
        try:
            sdp = client.describe()
            client.play()
            units = client.access_units(UNITS)
            stamps = client.stamps
        finally:
            client.close()
        # Each picture's stamp (90 kHz) later than the one before: never a stamp repeated or
        # taken back, which a player reads as time going back. (Not a whole frame later: a
        # capture stamped late on a busy machine, then one on time, lie closer.)
        steps = [(b - a + (1 << 31)) % (1 << 32) - (1 << 31) for a, b in zip(stamps, stamps[1:])]
        self.assertEqual([st for st in steps if st <= 0], [], steps)
        sps, pps = sdp_sets(sdp)
        first = units[0]
        kinds = [n[0] & 0x1F for n in first]
        self.assertIn(5, kinds, "the stream starts at an IDR picture: %s" % kinds)
        stream_sps = next(n for n in first if n[0] & 0x1F == 7)
        stream_pps = next(n for n in first if n[0] & 0x1F == 8)
        self.assertEqual(stream_sps.hex(), sps.hex(), sdp)
        self.assertEqual(stream_pps.hex(), pps.hex(), sdp)
        self.assertIn("profile-level-id=%s;" % sps[1:4].hex().upper(), sdp)
        self.assertEqual(sps[1], HIGH, sdp)
        self.assertIn("a=framerate:%d\r\n" % RATE, sdp)

        # Decoded with the description's sets alone (the stream's own taken out): every picture,
        # no error, the live picture's size.
        clip = os.path.join(self.tmp, "from_description.h264")
        with open(clip, "wb") as f:
            f.write(annex_b([sps, pps]))
            for unit in units:
                f.write(annex_b([n for n in unit if n[0] & 0x1F not in (7, 8)]))
        rc, out, _ = run("ffmpeg -nostdin -hide_banner -v error -i '%s' -f null - -progress pipe:1" % clip)
        self.assertEqual(rc, 0, out)
        self.assertEqual([l for l in out.splitlines() if "=" not in l], [], out)
        self.assertEqual(re.findall(r"frame=(\d+)", out)[-1], str(UNITS), out)
        rc, out, _ = run("ffprobe -v error -show_entries stream=profile,width,height -of default=noprint_wrappers=1 '%s'"
                         % clip)
        self.assertEqual(rc, 0, out)
        self.assertEqual(sorted(out.split()), sorted(["profile=High", "width=%d" % WIDTH, "height=%d" % HEIGHT]), out)

    def test_onvif_profile_describes_the_stream_as_the_description_does(self):
        client = RtspClient()
        try:
            sdp = client.describe()
        finally:
            client.close()
        sps, _ = sdp_sets(sdp)
        self.assertTrue(wait_port(8081, timeout=60 * SCALE), "nothing listens on 8081")
        body = ('<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body>'
                '<GetProfiles xmlns="http://www.onvif.org/ver10/media/wsdl"/></s:Body></s:Envelope>')
        rc, out, _ = run("curl -s -f -H 'Content-Type: application/soap+xml' -d '%s' "
                         "http://127.0.0.1:8081/onvif/device_service" % body)
        self.assertEqual(rc, 0, out)
        encoder = out[out.index("<tt:VideoEncoderConfiguration"):out.index("</tt:VideoEncoderConfiguration>")]
        field = lambda name: re.search(r"<tt:%s>([^<]*)</tt:%s>" % (name, name), encoder).group(1)  # noqa: E731
        profiles = {66: "Baseline", 77: "Main", 100: "High"}
        self.assertEqual(field("H264Profile"), profiles.get(sps[1]), encoder)
        self.assertIn("a=framerate:%s\r\n" % field("FrameRateLimit"), sdp)
        self.assertEqual((field("Width"), field("Height")), (str(WIDTH), str(HEIGHT)), encoder)

    def test_ffplay_plays_with_no_decoder_error(self):
        # ffplay has no picture count of its own: every picture it shows passes the showinfo
        # filter, which names it, and the hundredth ends it as Ctrl-C would.
        cmd = ["ffplay", "-hide_banner", "-loglevel", "level+info", "-rtsp_transport", "tcp", "-an", "-vf", "showinfo",
               URL]
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        lines, shown = [], 0
        deadline = threading.Timer(60 * SCALE, proc.kill)
        deadline.start()
        try:
            for raw in proc.stdout:
                line = raw.decode("utf-8", "replace").rstrip("\r\n")
                lines.append(line)
                if "showinfo" in line and " n:" in line:
                    shown += 1
                    if shown == UNITS:
                        proc.send_signal(signal.SIGINT)
        finally:
            deadline.cancel()
            proc.wait()
            proc.stdout.close()
        out = "\n".join(lines[-80:])
        self.assertGreaterEqual(shown, UNITS, out)
        # The dummy display has no accelerated renderer: ffplay says so and draws in software.
        faults = [l for l in lines if re.match(r"\[(error|warning|fatal|panic)\]", l) and "renderer" not in l]
        self.assertEqual(faults, [], out)

    def test_ffmpeg_plays_a_hundred_pictures_with_no_decoder_error(self):
        # The pictures keep the stream's own 90 kHz stamps on their way to the null output
        # (-enc_time_base -1). By default ffmpeg moves them to a clock of the announced rate
        # (1/50 s), where two pictures of a live stream stamped less than a frame apart (a capture
        # stamped late on a busy machine, then one on time) can fall on one tick, and its muxer
        # reports a decoding time that does not rise: a fault of that reading, not of the stream
        # (the recordings' checks meet the same). At 90 kHz it reports only a stamp the stream
        # repeats or takes back.
        rc, out, _ = run("timeout %d ffmpeg -nostdin -hide_banner -v error -rtsp_transport tcp -i %s -frames:v %d "
                         "-enc_time_base:v -1 -f null - -progress pipe:1" % (60 * SCALE, URL, UNITS))
        self.assertEqual(rc, 0, out)
        self.assertEqual([l for l in out.splitlines() if "=" not in l], [], out)
        self.assertEqual(re.findall(r"frame=(\d+)", out)[-1], str(UNITS), out)

    def test_gstreamer_plays_a_hundred_pictures_with_no_decoder_error(self):
        rc, out, _ = run("LC_ALL=C timeout %d gst-launch-1.0 rtspsrc location=%s protocols=tcp ! rtph264depay ! "
                         "h264parse ! avdec_h264 ! fakesink num-buffers=%d" % (60 * SCALE, URL, UNITS))
        eos = 'Got EOS from element "pipeline0".'
        self.assertIn(eos, out)
        before = out[:out.index(eos)]
        self.assertNotIn("ERROR", before, out)
        self.assertNotIn("WARNING", before, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)

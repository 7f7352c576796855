"""The phone app against vr_app: VR_NET_SERVICES=1 with ircore_sim on a fresh root, reached on
127.0.0.1:8080. Runs inside a network namespace of its own (in_private_ns.sh), since port 8080
is fixed."""

import os
import re
import socket
import struct
import sys
import time
import unittest
import json

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from phone_client import Client, NetApp, frame, wait_for, wait_port, DONE, REFUSED, UNKNOWN  # noqa: E402

BIN = os.environ.get("VR_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/bin"))
DEADLINE = 30.0
CLIENT_BOUND = 8


class PhoneApp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = NetApp(BIN, "vr_phone_app.")
        cls.root = cls.net.root
        if not wait_port(8080, timeout=90):
            cls.tearDownClass()
            raise RuntimeError("nothing listens on 8080")

    @classmethod
    def tearDownClass(cls):
        cls.net.stop()

    @property
    def app(self):
        """The vr_app process now running (a test may have restarted it)."""
        return self.net.app

    def log(self):
        with open(os.path.join(self.root, "var", "log", "vr_app.log"), errors="replace") as f:
            return f.read()

    def setting(self, key):
        with open(os.path.join(self.root, "cfg", "ini", "config.ini")) as f:
            m = re.search(r"^\s*%s\s*=\s*(-?\d+)" % key, f.read(), re.M | re.I)
        return int(m.group(1)) if m else None

    def core_state(self, key):
        try:
            with open(os.path.join(self.root, "sim", "ircore.state")) as f:
                m = re.search(r"^%s=(.*)$" % key, f.read(), re.M)
        except FileNotFoundError:
            return None
        return m.group(1) if m else None

    def setUp(self):
        # The tests share one program: the connections of the one before (up to the client bound)
        # may take a moment to be given back.
        self.assertTrue(wait_for(self.served, DEADLINE, 0.2), "the server takes a new client")

    def assertServed(self, msg=""):
        """A new connection gets its heart beat answered: the server is unharmed."""
        with Client() as c:
            c.request("1", b"\x55")
            self.assertEqual(c.reply().key(), ("1", DONE, b"\x55"), msg)
            self.assertEqual(c.reply().key(), ("3", DONE, b"\x04\x00"), msg)

    # ------------------------------------------------------------------ heart beat

    def test_heart_beat_byte_for_byte(self):
        report = frame("3", b"\x04\x00")
        cases = [
            (b"\x55", frame("1", b"\x55") + report),
            (b"\x33", frame("1", b"\x03") + report),
            (b"", frame("1", b"", status=REFUSED)),
            (b"\x01\x02", frame("1", b"\x01\x02", status=REFUSED)),
        ]
        with Client() as c:
            for payload, want in cases:
                with self.subTest(payload=payload):
                    c.send(frame("1", payload))
                    self.assertEqual(c._take(len(want), DEADLINE), want)
                    self.assertTrue(c.silent(0.3), "nothing follows")

    # ------------------------------------------------------------------ get parameter

    def test_device_information_json(self):
        with Client() as c:
            r = c.call("3", b"\x03")
        self.assertEqual((r.cmd, r.status), ("3", DONE))
        self.assertEqual(r.payload[:1], b"\x03")
        text = r.payload[1:].decode()
        self.assertNotIn(" ", text, "compact JSON")
        pairs = json.loads(text, object_pairs_hook=lambda p: p)
        self.assertEqual(pairs, [
            ("dev_type", "VR-Q12"),  # no range module is fitted in this root
            ("dev_resolution", "1024x768"),
            ("dev_versioncode", "123456789"),
            ("dev_versionname", "V1.0.0.1"),
            ("infrared_type", "JL384"),
            ("infrared_versioncode", "123456789"),
            ("infrared_versionname", "V1.0.0.1"),
            ("dev_mac", ""),  # the access-point settings screen has not been opened
        ])

    def test_get_parameters_from_the_settings(self):
        zoom = {1: 0, 2: 1, 4: 2, 8: 3}
        z = self.setting("INI_ZOOM")
        cases = [
            (b"\x00", bytes([0, zoom.get(z, z)])),
            (b"\x01", bytes([1, (self.setting("INI_SCENE_MODE") - 1) & 0xFF])),
            (b"\x02", bytes([2, (self.setting("INI_PALETTE") - 1) & 0xFF])),
            (b"\x07", bytes([7, self.setting("INI_IMAGE_DDE_MODE") & 0xFF, self.setting("INI_IMAGE_DDE_VAL") & 0xFF,
                             self.setting("INI_IMAGE_DENOISING") & 0xFF])),
        ]
        with Client() as c:
            for req, want in cases:
                with self.subTest(id=req[0]):
                    self.assertEqual(c.call("3", req).key(), ("3", DONE, want))
            for req in (b"\x09", b"", b"\x00\x00"):
                with self.subTest(refused=req):
                    self.assertEqual(c.call("3", req).key(), ("3", REFUSED, req))

    # ------------------------------------------------------------------ framing

    def test_framing_one_connection_each(self):
        good = frame("1", b"\x55")
        stray = b"\x00" + good
        # After the stray byte the reader has dropped five 5-byte heads and holds 2 bytes; 3 more
        # complete a sixth head, and the next frame starts aligned.
        self.assertNotEqual(stray[25], 0xFB)
        cases = [
            # name, bytes sent, then: "reply" (a frame and the connection open), "silent" (no
            # reply, then a good frame is answered), "closed"
            ("empty payload", frame("1", b""), ("reply", ("1", REFUSED, b""))),
            ("CRC over the head byte", frame("1", b"\x55", crc_over_head=True), ("silent", b"")),
            ("stray byte before a frame", stray, ("silent", b"\x00\x00\x00")),
            ("L = 0", frame("1", b"", length=0), ("closed",)),
            ("L = 1", frame("1", b"", length=1), ("closed",)),
            ("L = 0xFFFFFFFF", frame("1", b"", length=0xFFFFFFFF), ("closed",)),
            ("L just above 65536", frame("1", b"", length=65537), ("closed",)),
            ("command 0xFD", frame(0xFD, b"\x01"), ("reply", (0xFD, UNKNOWN, b""))),
            ("command '9'", frame("9", b""), ("reply", ("9", UNKNOWN, b""))),
            ("command 0x00", frame(0x00, b"\x01"), ("reply", (0x00, UNKNOWN, b""))),
            ("command '6'", frame("6", b"\x01"), ("silent", b"")),
            ("command '7'", frame("7", b"\x01"), ("silent", b"")),
            ("command '8'", frame("8", b"\x01"), ("silent", b"")),
        ]
        for name, data, want in cases:
            with self.subTest(name), Client() as c:
                c.send(data)
                if want[0] == "closed":
                    self.assertTrue(c.closed_by_server(), "connection closed")
                else:
                    if want[0] == "reply":
                        self.assertEqual(c.reply().key(), want[1])
                    else:
                        self.assertTrue(c.silent(0.5), "no reply")
                        c.send(want[1])
                    c.send(good)
                    self.assertEqual(c.reply().key(), ("1", DONE, b"\x55"), "the next good frame is answered")
                    self.assertEqual(c.reply().key(), ("3", DONE, b"\x04\x00"))
            self.assertServed(name)

    def test_two_clients_and_one_vanishing_mid_reply(self):
        with Client() as a, Client() as b:
            for c in (a, b):
                c.request("1", b"\x55")
            for c in (a, b):
                self.assertEqual(c.reply().key(), ("1", DONE, b"\x55"))
                self.assertEqual(c.reply().key(), ("3", DONE, b"\x04\x00"))
            # A asks for far more than it reads and leaves with a reset while the replies go out.
            a.send(frame("3", b"\x03") * 400)
            a.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            a.close()
            for i in range(3):
                self.assertEqual(b.call("1", b"\x55").key(), ("1", DONE, b"\x55"), i)
                self.assertEqual(b.reply().key(), ("3", DONE, b"\x04\x00"))
        self.assertServed()
        self.assertIsNone(self.app.poll(), "vr_app still runs")

    # ------------------------------------------------------------------ set time

    def test_set_time_refused_without_a_clock(self):
        # The root's "/dev/rtc0" is a plain file: the clock request fails, the request is refused.
        cases = [b"20240229T235959", b"20240229T23595", b"2024022XT235959"]
        with Client() as c:
            for t in cases:
                with self.subTest(t):
                    self.assertEqual(c.call("2", t).key(), ("2", REFUSED, t))

    # ------------------------------------------------------------------ through the main thread

    def test_shutter_request_reaches_the_core(self):
        before = int(self.core_state("shutter_corrections") or 0)
        lines = self.log().count("jl_set_shutter_state: 1")
        with Client() as c:
            self.assertEqual(c.call("5", b"\x00\x00").key(), ("5", DONE, b"\x00\x00"))
        self.assertTrue(wait_for(lambda: self.log().count("jl_set_shutter_state: 1") > lines),
                        "the core confirmed the shutter")
        self.assertTrue(wait_for(lambda: int(self.core_state("shutter_corrections") or 0) > before),
                        "the core ran a correction")

    def test_of_two_sets_within_one_period_only_the_later_applies(self):
        def writes(v):
            return self.log().count("ini_file_write key:INI_VIDEO_UI[%d]" % v)

        ones, zeros = writes(1), writes(0)
        with Client() as c:
            self.assertEqual(c.call("4", b"\x08\x01").key(), ("4", DONE, b"\x08"))
            self.assertTrue(wait_for(lambda: writes(1) > ones), "the first set was applied")
            # The mailbox has just run: the next two arrive within its 500 ms period.
            c.send(frame("4", b"\x08\x00") + frame("4", b"\x08\x01"))
            self.assertEqual(c.reply().key(), ("4", DONE, b"\x08"))
            self.assertEqual(c.reply().key(), ("4", DONE, b"\x08"))
        self.assertTrue(wait_for(lambda: writes(1) > ones + 1), "the later set was applied")
        self.assertEqual(writes(0), zeros, "the earlier one was replaced before it ran")
        self.assertEqual(self.setting("INI_VIDEO_UI"), 1)

    def test_palette_and_zoom_reach_the_configuration(self):
        palette = 4 if self.setting("INI_PALETTE") != 4 else 5
        zoom = 4 if self.setting("INI_ZOOM") != 4 else 2
        core_before = self.core_state("palette")
        with Client() as c:
            self.assertEqual(c.call("4", bytes([2, palette - 1])).key(), ("4", DONE, b"\x02"))
            self.assertTrue(wait_for(lambda: "socket_cmdFun:cmd:2,val:%d" % palette in self.log()), "queued")
            if wait_for(lambda: re.search(r"\[pending\.cpp\]\[wifi_set_palette", self.log()), 2):
                self.skipTest("the remote setters are not built yet")
            # Within a second of the reply; more is allowed for a loaded test machine.
            self.assertTrue(wait_for(lambda: self.setting("INI_PALETTE") == palette, 6), "palette in config.ini")
            self.assertTrue(wait_for(lambda: self.core_state("palette") != core_before), "the core got the palette")
            self.assertEqual(c.call("4", bytes([0, {2: 1, 4: 2}[zoom]])).key(), ("4", DONE, b"\x00"))
            self.assertTrue(wait_for(lambda: self.setting("INI_ZOOM") == zoom, 6), "zoom in config.ini")

    def test_palettes_eight_and_nine_reach_the_configuration(self):
        with Client() as c:
            for sent, palette in ((7, 8), (8, 9), (0, 1)):
                with self.subTest(palette=palette):
                    self.assertEqual(c.call("4", bytes([2, sent])).key(), ("4", DONE, b"\x02"))
                    self.assertTrue(wait_for(lambda: self.setting("INI_PALETTE") == palette, 20),
                                    "palette %d in config.ini" % palette)
            self.assertEqual(c.call("4", bytes([2, 9])).key(), ("4", REFUSED, bytes([2, 9])), "no tenth palette")

    def test_palettes_eight_and_nine_are_kept_across_a_restart(self):
        for sent, palette in ((7, 8), (8, 9)):
            with self.subTest(palette=palette):
                with Client() as c:
                    self.assertEqual(c.call("4", bytes([2, sent])).key(), ("4", DONE, b"\x02"))
                self.assertTrue(wait_for(lambda: self.setting("INI_PALETTE") == palette, 20),
                                "palette %d in config.ini" % palette)
                log_from = len(self.log())
                self.assertTrue(self.net.restart_app(), "vr_app stopped with status 0")
                self.assertTrue(wait_for(lambda: "config INI_PALETTE:[%d]" % palette in self.log()[log_from:], 90),
                                "the start read palette %d" % palette)
                self.assertNotIn("INI_PALETTE:[%d] out of range" % palette, self.log()[log_from:])
                self.assertTrue(wait_port(8080, timeout=90), "served again")
                self.assertTrue(wait_for(self.served, DEADLINE, 0.2), "the server takes a new client")
                with Client() as c:
                    self.assertEqual(c.call("3", b"\x02").key(), ("3", DONE, bytes([2, palette - 1])))
                self.assertEqual(self.setting("INI_PALETTE"), palette, "and its stop stored it again")

    # ------------------------------------------------------------------ bounds

    def process_status(self, key):
        with open("/proc/%d/status" % self.app.pid) as f:
            return int(re.search(r"^%s:\s+(\d+)" % key, f.read(), re.M).group(1))

    def served(self):
        """True when a new client gets its heart beat answered."""
        try:
            with Client() as c:
                c.request("1", b"\x55")
                return c.reply().key() == ("1", DONE, b"\x55")
        except (OSError, AssertionError, ValueError):
            return False

    def fill_to_the_bound(self):
        """Eight clients, each served; clients of earlier tests may take a moment to go."""
        end = time.monotonic() + DEADLINE
        while True:
            clients = []
            try:
                for _ in range(CLIENT_BOUND):
                    c = Client()
                    clients.append(c)
                    c.request("1", b"\x55")
                    c.reply()
                    c.reply()
                return clients
            except (OSError, AssertionError, ValueError):
                for c in clients:
                    c.close()
                if time.monotonic() > end:
                    raise
                time.sleep(0.2)

    def test_the_client_past_the_bound_takes_the_place_of_the_one_idle_longest(self):
        clients = self.fill_to_the_bound()
        try:
            # Each beats once more a little later (its beat), then idles past twice its beat: the
            # first has been idle longest and gives way.
            time.sleep(0.2)
            for c in clients:
                c.request("1", b"\x55")
                c.reply()
                c.reply()
            time.sleep(5.0)  # twice the beat (stretched by a loaded machine) and the second of slack
            with Client() as extra:
                self.assertEqual(extra.call("1", b"\x55").key(), ("1", DONE, b"\x55"), "the ninth is served")
            self.assertTrue(clients[0].closed_by_server(), "the client idle longest gave way")
            self.assertTrue(wait_for(lambda: "8 clients connected already" in self.log(), 10), "and logged")
            for i, c in enumerate(clients[1:], 1):
                self.assertEqual(c.call("1", bytes([i])).key(), ("1", DONE, bytes([i])), i)
                self.assertEqual(c.reply().key(), ("3", DONE, b"\x04\x00"))
        finally:
            for c in clients:
                c.close()

    def test_a_frame_cut_short_is_closed_by_the_timeout(self):
        with Client() as cut, Client() as idle:
            cut.send(frame("1", b"\x55")[:5])  # head and L = 23, then nothing
            idle.request("1", b"\x55")
            self.assertEqual(idle.reply().key(), ("1", DONE, b"\x55"))
            self.assertEqual(idle.reply().key(), ("3", DONE, b"\x04\x00"))
            # Ten seconds for the frame; generous for a loaded machine.
            self.assertTrue(cut.closed_by_server(60), "the cut frame's connection was closed")
            self.assertTrue(wait_for(lambda: "frame not completed within" in self.log(), 10), "and logged")
            # The client that finished its frame and idles meanwhile is still served.
            self.assertEqual(idle.call("1", b"\x56").key(), ("1", DONE, b"\x56"))

    def churn(self, attempts=1000, batch=50):
        """Connection attempts in batches held open together, then closed; the program's own resident
        memory (the media buffers' shared memory apart) once its thread count is back where it was."""
        threads = self.process_status("Threads")
        for _ in range(attempts // batch):
            held = []
            for _ in range(batch):
                s = socket.socket()
                s.settimeout(10)
                try:
                    s.connect(("127.0.0.1", 8080))
                except OSError:
                    pass
                held.append(s)
            for s in held:
                s.close()
        # Connections still waiting to be accepted come in after the close; once a new client is
        # served again they are through.
        self.assertTrue(wait_for(self.served, 60, 0.2), "served again after the batches")
        self.assertTrue(wait_for(lambda: self.process_status("Threads") <= threads, 60),
                        "threads %d, at the start %d" % (self.process_status("Threads"), threads))
        return self.process_status("RssAnon")

    def settled_threads(self):
        """The thread count once it has held still for three seconds (the app may still start)."""
        seen = []

        def still():
            seen.append(self.process_status("Threads"))
            return len(seen) > 30 and len(set(seen[-30:])) == 1
        self.assertTrue(wait_for(still, 90, 0.1), "the thread count does not settle")
        return seen[-1]

    def test_a_thousand_connections_leave_threads_and_memory_as_they_were(self):
        self.settled_threads()
        # The first thousands fill what the C library and the sanitizer keep for reuse (the stacks
        # of ended threads, the quarantine of freed memory); from then on a thousand more leave the
        # memory where it was.
        warm = [self.churn(), self.churn()]
        later = [self.churn(), self.churn()]
        sys.stderr.write("resident after each thousand: %s kB\n" % (warm + later))
        self.assertLess(max(later) - warm[-1], 16 * 1024, "resident memory grew: %s kB" % (warm + later))
        self.assertServed()


if __name__ == "__main__":
    unittest.main(verbosity=2)

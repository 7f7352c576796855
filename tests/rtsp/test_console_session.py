"""What vr_app prints on its console in a stream session with many clients: every line is one the
README's table of console lines explains. VR_NET_SERVICES=1 with ircore_sim on a fresh root,
inside a network namespace of the test's own (in_private_ns.sh), since the ports are fixed.

VR_CONSOLE_CLIENTS (20 unless given) clients come one after another, two or three at a time,
over about a minute: players over TCP and UDP, probes, a client that only asks for the
description, ONVIF's GetProfiles and the phone app's device information. The session ends with
Ctrl-C (SIGINT), whose lines count too."""

import collections
import os
import re
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "socket"))
from phone_client import Client, NetApp, wait_port  # noqa: E402

BIN = os.environ.get("VR_BIN_DIR", os.path.join(HERE, "../../build/bin"))
README = os.path.join(HERE, "..", "..", "README.md")
SCALE = float(os.environ.get("VR_TEST_TIME_SCALE", "1") or 1)
CLIENTS = int(os.environ.get("VR_CONSOLE_CLIENTS", "20"))
URL = "rtsp://127.0.0.1:8554/stream/av1_0"
GET_PROFILES = ('<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body>'
                '<GetProfiles xmlns="http://www.onvif.org/ver10/media/wsdl"/></s:Body></s:Envelope>')


def console_patterns(readme=README):
    """The lines of the README's console table, as patterns of a line's beginning: "..." stands
    for any text."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    table = text.split("### Console lines", 1)[1].split("\n#", 1)[0]
    patterns = []
    for row in table.splitlines():
        if not row.startswith("| ") or row.startswith("| line "):
            continue
        for span in re.findall(r"`([^`]+)`", row.split(" | ")[0]):
            patterns.append(re.compile(re.escape(span.strip()).replace(re.escape("..."), ".*")))
    return patterns


def run(cmd, timeout):
    return subprocess.run(cmd, shell=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          stdin=subprocess.DEVNULL, timeout=timeout * SCALE).returncode


def describe_only():
    import socket
    with socket.create_connection(("127.0.0.1", 8554), timeout=30 * SCALE) as s:
        s.sendall(("DESCRIBE %s RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n" % URL).encode())
        reply = b""
        while b"m=video" not in reply:
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
    return 0 if reply.startswith(b"RTSP/1.0 200") else 1


def phone_info():
    with Client() as c:
        c.request("3", bytes.fromhex("03"))
        c.reply()
    return 0


# What the clients do, in turn; each returns its status.
KINDS = [
    ("ffmpeg over TCP", lambda: run("ffmpeg -nostdin -v error -rtsp_transport tcp -i %s -frames:v 50 -f null -" % URL, 90)),
    ("ffprobe", lambda: run("ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name %s" % URL, 90)),
    ("description only", describe_only),
    ("ffmpeg over UDP", lambda: run("ffmpeg -nostdin -v error -rtsp_transport udp -i %s -frames:v 25 -f null -" % URL, 90)),
    ("ONVIF GetProfiles", lambda: run("curl -s -f -H 'Content-Type: application/soap+xml' -d '%s' "
                                      "http://127.0.0.1:8081/onvif/device_service" % GET_PROFILES, 60)),
    ("phone app", phone_info),
]


class ConsoleSession(unittest.TestCase):
    maxDiff = 0  # the message lists the lines, once each

    def test_every_console_line_of_a_stream_session_is_in_the_readme(self):
        patterns = console_patterns()
        self.assertGreater(len(patterns), 10, "the README's console table was not found")
        net = NetApp(BIN, "vr_console.", stderr_apart=True)
        results = []
        try:
            self.assertTrue(wait_port(8554, timeout=90 * SCALE), "nothing listens on 8554")
            self.assertTrue(wait_port(8081, timeout=90 * SCALE), "nothing listens on 8081")
            threads = []

            def client(i):
                name, act = KINDS[i % len(KINDS)]
                try:
                    results.append((i, name, act()))
                except Exception as e:  # noqa: BLE001 - reported with the client's name
                    results.append((i, name, repr(e)))

            for i in range(CLIENTS):
                t = threading.Thread(target=client, args=(i,))
                t.start()
                threads.append(t)
                time.sleep(2.5)  # the pace of the session, not a wait for an event
            for t in threads:
                t.join(120 * SCALE)
            self.assertIsNone(net.app.poll(), "vr_app ended during the session")
        finally:
            # Read after the stop (its lines count too), though the stop removes the root.
            with open(os.path.join(net.root, "vr_app.out"), "rb") as out, \
                    open(os.path.join(net.root, "vr_app.err"), "rb") as err:
                net.stop()
                lines = (out.read() + b"\n" + err.read()).decode("utf-8", "replace").splitlines()
        self.assertEqual(sorted(r for r in results if r[2] != 0), [], "clients that failed")
        self.assertEqual(net.app.returncode, 0, "\n".join(lines[-40:]))
        unexplained = [l for l in lines if l.strip() and not any(p.match(l.strip()) for p in patterns)]
        sys.stderr.write("%d console lines, %d not in the README's table\n" % (len(lines), len(unexplained)))
        counts = collections.Counter(l.strip() for l in unexplained)
        self.assertEqual(unexplained, [], "console lines the README's table does not explain:\n" +
                         "\n".join("%4d  %s" % (n, l) for l, n in sorted(counts.items())))


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""WS-Discovery as clients meet it: a Probe on the group gets a unicast ProbeMatch and one copy on
the group. Runs inside its own network namespace (netns_run.sh: multicast routed on lo)."""
import json
import os
import socket
import struct
import subprocess
import time
import unittest
import uuid
import xml.dom.minidom
import xml.sax.saxutils

from onvif_harness import PORT, Server, envelope, exchange, request

HERE = os.path.dirname(os.path.abspath(__file__))
GROUP = ("239.255.255.250", 3702)
KEY = 0x5A  # the XAddrs key the README names


def unscramble(hexaddr):
    out = bytearray()
    for i in range(0, len(hexaddr), 2):
        c = int(hexaddr[i:i + 2], 16)
        c = ((c << 3) | (c >> 5)) & 0xFF
        out.append(c ^ KEY)
    return out.decode()


def probe_xml(msg_id="uuid:" + str(uuid.uuid4()), types="dn:NetworkVideoTransmitter", header=True):
    h = ("<s:Header><a:MessageID>%s</a:MessageID><a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
         "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action></s:Header>" % msg_id) if header else ""
    return ('<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing">%s<s:Body>'
            '<Probe xmlns="http://schemas.xmlsoap.org/ws/2005/04/discovery"><Types>%s</Types></Probe>'
            '</s:Body></s:Envelope>' % (h, types)).encode()


class Listener:
    """A socket that sends the probe and also listens on the group."""

    def __init__(self):
        self.group = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.group.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.group.bind(("", 3702))
        mreq = struct.pack("4s4s", socket.inet_aton(GROUP[0]), socket.inet_aton("0.0.0.0"))
        self.group.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
        self.uni = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.uni.bind(("127.0.0.1", 0))

    def probe(self, data):
        self.uni.sendto(data, GROUP)

    def recv(self, sock, timeout):
        sock.settimeout(timeout)
        try:
            return sock.recvfrom(65536)[0]
        except socket.timeout:
            return None

    def group_matches(self, timeout):
        """ProbeMatches that arrive on the group within timeout (probes, ours included, are skipped)."""
        got = []
        end = time.time() + timeout
        while time.time() < end:
            d = self.recv(self.group, max(0.01, end - time.time()))
            if d and b"ProbeMatches" in d:
                got.append(d)
        return got

    def close(self):
        self.group.close()
        self.uni.close()

    def probe_until_answered(self, types="dn:NetworkVideoTransmitter", header=True, msg_id=None):
        """Probes until the server answers: it joins the group only after its HTTP port opens.
        Each probe carries msg_id as written, or a fresh uuid when it is None.
        Returns the message id, the reply and how long that probe took."""
        for _ in range(20):
            mid = msg_id if msg_id is not None else "uuid:" + str(uuid.uuid4())
            start = time.time()
            self.probe(probe_xml(mid, types, header))
            reply = self.recv(self.uni, 1.0)
            if reply:
                return mid, reply, time.time() - start
        return None, None, None


def texts(doc, local):
    d = xml.dom.minidom.parseString(doc)
    return ["".join(c.data for c in n.childNodes if c.nodeType == c.TEXT_NODE).strip()
            for n in d.getElementsByTagName("*") if n.localName == local]


class Discovery(unittest.TestCase):
    def setUp(self):
        self.l = Listener()

    def tearDown(self):
        self.l.close()

    def test_probe_gets_a_unicast_match_and_one_group_copy(self):
        with Server(args=["--rtsp-port", "8554", "--rtsp-path", "/stream/av1_0"]):
            msg_id, reply, elapsed = self.l.probe_until_answered()
            self.assertIsNotNone(reply)
            self.assertLess(elapsed, 0.2 * 5, "well within the polling period even on a loaded machine")
            self.assertEqual(texts(reply, "RelatesTo"), [msg_id])
            self.assertEqual(texts(reply, "Types"), ["kq:IrDevice"])
            self.assertEqual(texts(reply, "MetadataVersion"), ["1"])
            self.assertTrue(texts(reply, "Address")[0].startswith("urn:uuid:"))
            scopes = texts(reply, "Scopes")[0].split()
            self.assertEqual(scopes, ["onvif://www.onvif.org/type/NetworkVideoTransmitter",
                                      "onvif://www.onvif.org/name/Corvane",
                                      "onvif://www.onvif.org/location/Country/China"])
            self.assertEqual(unscramble(texts(reply, "XAddrs")[0]), "rtsp://127.0.0.1:8554/stream/av1_0")
            copies = [c for c in self.l.group_matches(1.0) if texts(c, "RelatesTo") == [msg_id]]
            self.assertEqual(len(copies), 1)
            self.assertEqual(copies[0], reply)

    def test_any_type_is_answered_and_a_probe_without_header_is_not(self):
        with Server():
            self.assertIsNotNone(self.l.probe_until_answered(types="printer:Printer")[1])
            # No MessageID to relate a match to, and no action: not a Probe to answer.
            self.l.probe(probe_xml(header=False))
            self.assertIsNone(self.l.recv(self.l.uni, 1.0))
            # The prober's MessageID comes back as a value, whatever it holds.
            for msg_id in ('uuid:a&b"c]]>d', "<e/>", "'", '" xmlns:a="urn:evil', "</a:RelatesTo><a:Injected/>",
                           "uuid:\u00e9t\u00e9", "uuid:\x7f\x85\U0001F600\U0001FFFF\U0010FFFF\ufffd"):
                with self.subTest(msg_id=msg_id):
                    wire = xml.sax.saxutils.escape(msg_id, {'"': "&quot;", "'": "&apos;"})
                    _, r, _ = self.l.probe_until_answered(msg_id=wire)  # within the sender's probe credit
                    self.assertIsNotNone(r)
                    self.assertEqual(texts(r, "RelatesTo"), [msg_id])
                    self.assertEqual(texts(r, "Injected"), [])
            # One that is no XML text cannot come back whole: it gets no answer, and the next is answered.
            for bad in ("uuid:a\x01b", "uuid:a\ufffeb", "uuid:a\uffffb"):
                with self.subTest(msg_id=bad):
                    self.l.probe(probe_xml(bad))
                    self.assertIsNone(self.l.recv(self.l.uni, 1.0))
                    self.assertIsNotNone(self.l.probe_until_answered()[1])

    def test_non_discoverable_is_silent(self):
        with Server():
            self.assertIsNotNone(self.l.probe_until_answered()[1], "discovery is up")
            self.l.group_matches(0.5)
            body = ("<tds:SetDiscoveryMode><tds:DiscoveryMode>NonDiscoverable</tds:DiscoveryMode>"
                    "</tds:SetDiscoveryMode>")
            self.assertIn(b"200 OK", exchange(request(envelope(body))))
            self.l.probe(probe_xml())
            self.assertIsNone(self.l.recv(self.l.uni, 1.0))
            self.assertEqual(self.l.group_matches(0.3), [])

    def test_a_path_too_long_for_the_field_leaves_xaddrs_empty(self):
        with Server(args=["--rtsp-path", "/" + "p" * 120]):
            _, r, _ = self.l.probe_until_answered()
            self.assertIsNotNone(r)
            self.assertEqual(texts(r, "XAddrs"), [""])

    def test_npm_client_discovery_sees_the_device(self):
        with Server():
            self.assertIsNotNone(self.l.probe_until_answered()[1], "discovery is up")
            p = subprocess.run(["node", os.path.join(HERE, "onvif_discover.js")], cwd=HERE, capture_output=True,
                               text=True, timeout=60)
            self.assertEqual(p.returncode, 0, p.stderr)
            found = json.loads(p.stdout.strip().splitlines()[-1])
            self.assertEqual(len(found), 1, found)
            self.assertEqual(unscramble(found[0]), "rtsp://127.0.0.1:8554/stream/av1_0")


if __name__ == "__main__":
    unittest.main(verbosity=2)

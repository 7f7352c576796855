"""The ONVIF server over loopback: the SOAP front door, its framing, its refusals and its
authentication, as clients meet them. Runs inside its own network namespace (netns_run.sh)."""
import base64
import calendar
import hashlib
import http.client
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request

from onvif_harness import (FACTORY_DEVICE_INFO, PORT, Reply, Server, envelope, exchange, read_to_end, request, soap,
                           now_text, username_token)

GET_INFO = "<tds:GetDeviceInformation xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"/>"
GET_TIME = "<tds:GetSystemDateAndTime xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"/>"
ENVELOPE_START = '<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV='

MAX_BODY = 128 * 1024  # HTTP_MAX_BODY
MAX_UPLOAD = 32 * 1024 * 1024  # HTTP_MAX_UPLOAD

AUTH_CONFIG = """<config><server_ip>127.0.0.1</server_ip><need_auth>1</need_auth>
<information><Manufacturer>M</Manufacturer></information>
<user><username>admin</username><password>secret</password></user></config>"""


def sized_request(env, total):
    """A request of exactly total bytes: blanks inside the Body make up the rest."""
    pad = 0
    while True:
        e = env.replace("<s:Body>", "<s:Body>" + " " * pad)
        raw = request(e)
        if len(raw) == total:
            return raw
        pad += total - len(raw)
        if pad < 0:
            raise ValueError("too small")


def head_only(raw, timeout=20.0):
    """Sends a request's header, ends the sending side and reads until the peer closes: a refusal
    comes at once, a body waited for ends with the connection."""
    s = socket.create_connection(("127.0.0.1", PORT), timeout=timeout)
    try:
        s.sendall(raw)
        s.shutdown(socket.SHUT_WR)
        return read_to_end(s)
    finally:
        s.close()


class FrontDoor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def check_frame(self, r, ctype="application/soap+xml"):
        self.assertEqual(r.status_line, "HTTP/1.1 200 OK")
        self.assertEqual(r.header("Server"), "qsoap/2.8")
        self.assertEqual(r.header("Content-Type"), ctype)
        self.assertEqual(r.header("Connection"), "close")
        self.assertEqual(int(r.header("Content-Length")), len(r.body))
        text = r.body.decode()
        self.assertTrue(text.startswith(ENVELOPE_START), text[:80])
        self.assertIn(' xmlns:ter="http://www.onvif.org/ver10/error" ><SOAP-ENV:Body>', text)
        self.assertNotIn("SOAP-ENV:Header", text)
        self.assertTrue(text.endswith("</SOAP-ENV:Body></SOAP-ENV:Envelope>"))
        r.dom()  # well-formed

    def test_content_type_with_a_line_break_gives_no_header_line_of_the_callers(self):
        for ctype in ("application/soap+xml\nX-Injected: yes", "application/soap+xml\rX-Injected: yes",
                      "text/xml;\r\x0bX-Injected: yes"):
            with self.subTest(ctype=ctype):
                out = exchange(request(envelope(GET_INFO), ctype=ctype))
                head = out.partition(b"\r\n\r\n")[0]
                # However a client splits the lines, none of them is the caller's.
                for line in head.replace(b"\r", b"\n").split(b"\n"):
                    self.assertFalse(line.lower().startswith(b"x-injected"), head)
                if out:
                    r = Reply(out)
                    self.assertNotIn("X-Injected", r.header("Content-Type") or "")

    def test_both_actions_with_any_prefix_and_case(self):
        names = {"GetDeviceInformation": "GetDeviceInformationResponse",
                 "getsystemdateandtime": "GetSystemDateAndTimeResponse"}
        for prefix in ("soap", "SOAP-ENV", ""):
            for action, response in names.items():
                for variant in (action, action.upper()):
                    with self.subTest(prefix=prefix, action=variant):
                        body = "<tds:%s/>" % variant
                        raw = request(envelope(body, prefix=prefix))
                        r = Reply(exchange(raw))
                        self.check_frame(r)
                        self.assertEqual([n.localName for n in r.dom().getElementsByTagName("*")][2], response)

    def test_device_information_and_clock(self):
        r = soap(GET_INFO, ctype="application/soap+xml; charset=utf-8")
        self.check_frame(r, "application/soap+xml; charset=utf-8")
        got = tuple(r.texts(n)[0] for n in ("Manufacturer", "Model", "FirmwareVersion", "SerialNumber", "HardwareId"))
        self.assertEqual(got, FACTORY_DEVICE_INFO)

        before = time.time()
        r = soap(GET_TIME)
        self.check_frame(r)
        after = time.time()
        y, mo, d, h, mi, s = (int(r.texts(n)[0]) for n in ("Year", "Month", "Day", "Hour", "Minute", "Second"))
        t = calendar.timegm((y, mo, d, h, mi, s))
        self.assertTrue(before - 2 <= t <= after + 1, (before, t, after))
        self.assertEqual(r.texts("DateTimeType"), ["NTP"])

    def test_python_http_client_and_curl(self):
        conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
        conn.request("POST", "/onvif/device_service", envelope(GET_INFO), {"Content-Type": "application/soap+xml"})
        resp = conn.getresponse()
        body = resp.read()
        self.assertEqual(resp.status, 200)
        self.assertEqual(int(resp.getheader("Content-Length")), len(body))
        self.assertIn(b"<tds:Model>VR-Sight</tds:Model>", body)
        conn.close()

        out = subprocess.run(["curl", "-s", "-i", "-H", "Content-Type: application/soap+xml", "--data",
                              envelope(GET_TIME), "http://127.0.0.1:%d/onvif/device_service" % PORT],
                             capture_output=True, timeout=30).stdout
        self.check_frame(Reply(out))

    def test_unknown_action_and_empty_body_get_the_default_fault(self):
        for body in ("<tds:NoSuchAction/>", "<tds:UpgradeFirmwareLater/>", ""):
            with self.subTest(body=body):
                r = soap(body)
                self.assertEqual(r.status_line, "HTTP/1.1 400 Bad Request")
                self.assertEqual(r.texts("Text"), ["Action Not Implemented"])
                self.assertEqual(r.texts("Value"), ["s:Receiver", "ter:ActionNotSupported"])

    def test_requests_without_a_reply_are_closed_with_nothing(self):
        cases = {
            "not xml": request("this is not xml"),
            "root other than Envelope": request("<s:Envelop %s><s:Body>%s</s:Body></s:Envelop>" % (
                'xmlns:s="x"', GET_INFO)),
            "no Body": request('<s:Envelope xmlns:s="x"><s:Header/></s:Envelope>'),
            "no body at all": request(""),
            "text/plain": request(envelope(GET_INFO), ctype="text/plain"),
            "octet-stream elsewhere": request(b"\x00\x01", path="/upload", ctype="application/octet-stream"),
            "not http": b"HELLO THERE, THIS IS NOT HTTP\r\n\r\n",
            "negative length": b"POST / HTTP/1.1\r\nContent-Type: application/soap+xml\r\nContent-Length: -1\r\n\r\n",
        }
        for name, raw in cases.items():
            with self.subTest(name):
                self.assertEqual(exchange(raw), b"")

    def test_bodies_over_their_bound_are_refused_before_they_are_read(self):
        soap_type, image_type = "application/soap+xml", "application/octet-stream"
        cases = [  # path, content type, announced length
            ("/onvif/device_service", soap_type, MAX_BODY + 1),
            ("/onvif/device_service", soap_type, 4294967296),
            ("/anything", "text/plain", MAX_BODY + 1),
            ("/FirmwareUpgrade", soap_type, MAX_BODY + 1),
            ("/FirmwareUpgrade", image_type, MAX_UPLOAD + 1),
            ("/FirmwareUpgrade", image_type, 99999999999999999999),
        ]
        # Every route the server hands out times every content type it tells apart (and one it
        # does not, and none): only a binary body to the upgrade address may pass the SOAP bound.
        routes = ["/onvif/device_service", "/device_service", "/media_service", "/ptz_service",
                  "/event_service", "/event_service/1", "/image_service", "/snapshot/profile_1",
                  "/FirmwareUpgrade", "/anything", "/"]
        ctypes = ["application/soap+xml", "application/octet-stream", "application/sdp", "text/plain",
                  "text/html", "APPLICATION/OCTET-STREAM", "image/jpeg", None]
        for path in routes:
            for ctype in ctypes:
                upload = "FirmwareUpgrade" in path and ctype is not None and ctype.lower() == image_type
                with self.subTest(path=path, ctype=ctype):
                    head = b"POST %s HTTP/1.1\r\n" % path.encode()
                    if ctype is not None:
                        head += b"Content-Type: %s\r\n" % ctype.encode()
                    r = Reply(head_only(head + b"Content-Length: %d\r\n\r\n" % (MAX_BODY + 1)))
                    if upload:
                        self.assertNotEqual(r.status, 413, "an image may pass the SOAP bound")
                    else:
                        self.assertEqual(r.status_line, "HTTP/1.1 413 Request Entity Too Large")
                        self.assertEqual(r.header("Connection"), "close")
        for path, ctype, length in cases:
            with self.subTest(path=path, ctype=ctype, length=length):
                # The header alone: the answer comes without a byte of the body.
                raw = b"POST %s HTTP/1.1\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" % (
                    path.encode(), ctype.encode(), length)
                r = Reply(exchange(raw))
                self.assertEqual(r.status_line, "HTTP/1.1 413 Request Entity Too Large")
                self.assertEqual(r.header("Content-Type"), ctype)
                self.assertEqual(r.header("Connection"), "close")
        # A client that sends its body without waiting (as curl does) gets the refusal, not a
        # reset: what it still sends is read and dropped until it closes.
        out = exchange(b"POST /onvif/device_service HTTP/1.1\r\nContent-Type: application/soap+xml\r\n"
                       b"Content-Length: %d\r\n\r\n" % (4 * MAX_BODY) + b" " * (4 * MAX_BODY))
        self.assertEqual(Reply(out).status, 413)
        # At the bound a body is read and served.
        env = envelope(GET_INFO)
        env = env.replace("<s:Body>", "<s:Body>" + " " * (MAX_BODY - len(env)))
        self.assertEqual(len(env), MAX_BODY)
        self.assertIn(b"GetDeviceInformationResponse", exchange(request(env)))

    def test_pipelined_second_request_is_not_answered(self):
        raw = request(envelope(GET_INFO)) + request(envelope(GET_TIME))
        out = exchange(raw)
        self.assertEqual(out.count(b"HTTP/1.1 "), 1)
        self.assertIn(b"GetDeviceInformationResponse", out)

    def test_split_and_large_requests_are_assembled(self):
        raw = request(envelope(GET_INFO))
        for cut in ([10, 5], [16], [len(raw) - 3]):
            with self.subTest(cut=cut):
                chunks, pos = [], 0
                for c in cut:
                    chunks.append(raw[pos:pos + c])
                    pos += c
                chunks.append(raw[pos:])
                self.assertIn(b"GetDeviceInformationResponse", exchange(raw, chunks))
        for total in (2047, 2048, 5000, 100000):
            with self.subTest(total=total):
                raw = sized_request(envelope(GET_INFO), total)
                self.assertEqual(len(raw), total)
                self.assertIn(b"GetDeviceInformationResponse", exchange(raw, [raw[:700], raw[700:]]))

    def test_with_every_unit_taken_the_connection_idle_longest_gives_way(self):
        held = []
        try:
            for _ in range(16):
                held.append(socket.create_connection(("127.0.0.1", PORT), timeout=10))
                time.sleep(0.02)  # each one idle a little less long than the one before
            # The oldest trickles the start of a request: a few bytes make no peer busy.
            held[0].sendall(b"POST")
            time.sleep(0.3)  # all sixteen accepted, the bytes read
            # A seventeenth is served, in place of the oldest. Then, with all sixteen taken again by
            # a newcomer, the next oldest goes for the next.
            for gone in (0, 1):
                with self.subTest(gone=gone):
                    self.assertIn(b"GetDeviceInformationResponse", exchange(request(envelope(GET_INFO))))
                    held[gone].settimeout(10)
                    self.assertEqual(held[gone].recv(10), b"")
                    held.append(socket.create_connection(("127.0.0.1", PORT), timeout=10))
                    time.sleep(0.3)
            # The others still work.
            for i in (2, 15):
                held[i].sendall(request(envelope(GET_INFO)))
                held[i].settimeout(10)
                got = b""
                while True:
                    d = held[i].recv(65536)
                    if not d:
                        break
                    got += d
                self.assertIn(b"200 OK", got, i)
        finally:
            for s in held:
                s.close()
        self.assertEqual(soap(GET_INFO).status, 200, "service goes on")


class IdleConnections(unittest.TestCase):
    def test_idle_connections_are_closed_and_free_their_units(self):
        with Server() as srv:
            start = time.time()
            held = [socket.create_connection(("127.0.0.1", PORT), timeout=30) for _ in range(16)]
            try:
                held[0].settimeout(30)
                self.assertEqual(held[0].recv(10), b"")
                # HTTP_REQUEST_MS from its accept: not before, and not much after.
                self.assertGreater(time.time() - start, 4.9)
                self.assertLess(time.time() - start, 9)
                deadline = time.time() + 10
                ok = False
                while time.time() < deadline and not ok:
                    try:
                        ok = soap(GET_INFO).status == 200
                    except OSError:
                        time.sleep(0.2)
                self.assertTrue(ok)
            finally:
                for s in held:
                    s.close()

    def test_stop_closes_open_connections_and_exits_zero(self):
        srv = Server()
        try:
            s = socket.create_connection(("127.0.0.1", PORT), timeout=20)
            s.sendall(b"POST / HTTP/1.1\r\n")
            time.sleep(0.3)
            self.assertEqual(srv.stop(), 0)
            s.settimeout(20)
            self.assertEqual(s.recv(10), b"")
            s.close()
        finally:
            srv.cleanup()


class Authentication(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(AUTH_CONFIG)

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def test_no_credentials_get_a_digest_challenge(self):
        r = soap(GET_INFO)
        self.assertEqual(r.status_line, "HTTP/1.1 401 Not Authorized")
        ch = r.header("WWW-Authenticate")
        self.assertRegex(ch, r'^Digest realm="quillmartenco", qop="auth", nonce="[0-9A-F]{16}"$')
        self.assertEqual(r.texts("Value"), ["s:Sender", "ter:NotAuthorized"])
        r2 = soap(GET_INFO)
        self.assertNotEqual(r2.header("WWW-Authenticate"), ch, "every error reply has a fresh nonce")

    def test_username_token_served_and_refusals(self):
        cases = [
            ("valid digest", username_token("admin", "secret"), 200),
            ("another nonce, a time with an offset", username_token("admin", "secret", b"xyz", now_text(60, "+01:00")),
             200),
            ("wrong password", username_token("admin", "wrong"), 400),
            ("user name case", username_token("Admin", "secret"), 400),
            ("plain text password", username_token("admin", "secret", plain=True), 400),
            ("no Type attribute", username_token("admin", "secret", ptype=False), 400),
            ("nonce too long for its buffer", username_token("admin", "secret", nonce=b"n" * 300), 400),
        ]
        for name, header, status in cases:
            with self.subTest(name):
                r = Reply(exchange(request(envelope(GET_INFO, header=header))))
                self.assertEqual(r.status, status, r.raw[:200])
                if status == 200:
                    self.assertEqual(r.texts("Manufacturer"), ["M"])

    def test_http_digest_with_python(self):
        mgr = urllib.request.HTTPPasswordMgrWithDefaultRealm()
        mgr.add_password(None, "http://127.0.0.1:%d/" % PORT, "admin", "secret")
        opener = urllib.request.build_opener(urllib.request.HTTPDigestAuthHandler(mgr))
        req = urllib.request.Request("http://127.0.0.1:%d/onvif/device_service" % PORT,
                                     data=envelope(GET_INFO).encode(),
                                     headers={"Content-Type": "application/soap+xml"}, method="POST")
        with opener.open(req, timeout=20) as resp:
            self.assertEqual(resp.status, 200)
            self.assertIn(b"<tds:Manufacturer>M</tds:Manufacturer>", resp.read())

        mgr2 = urllib.request.HTTPPasswordMgrWithDefaultRealm()
        mgr2.add_password(None, "http://127.0.0.1:%d/" % PORT, "admin", "wrong")
        opener2 = urllib.request.build_opener(urllib.request.HTTPDigestAuthHandler(mgr2))
        req.headers.pop("Authorization", None)
        with self.assertRaises(urllib.error.HTTPError) as e:
            opener2.open(urllib.request.Request(req.full_url, data=req.data, headers={
                "Content-Type": "application/soap+xml"}, method="POST"), timeout=20)
        self.assertEqual(e.exception.code, 401)


class Harness(unittest.TestCase):
    def test_refuses_to_start_without_a_root(self):
        from onvif_harness import BIN_DIR
        for root in (None, "", "/", "/nonexistent/dir"):
            with self.subTest(root=root):
                env = dict(os.environ)
                env.pop("VR_ROOT", None)
                if root is not None:
                    env["VR_ROOT"] = root
                p = subprocess.run([os.path.join(BIN_DIR, "onvif_server")], env=env, capture_output=True, timeout=20)
                self.assertEqual(p.returncode, 2)

    def test_log_switch_makes_the_stack_log_at_the_top_of_the_root(self):
        with Server("<c><server_ip>127.0.0.1</server_ip><log_enable>1</log_enable></c>") as srv:
            soap(GET_INFO)
            self.assertTrue(os.path.exists(os.path.join(srv.root, "lumox.txt")))
            with open(os.path.join(srv.root, "lumox.txt")) as f:
                self.assertIn("TX >> HTTP/1.1 200 OK", f.read())
            self.assertEqual(os.listdir(srv.cwd), [], "nothing in the working directory")
        with Server() as srv:
            self.assertFalse(os.path.exists(os.path.join(srv.root, "lumox.txt")))

    def test_the_stack_log_is_never_a_fifo_or_a_second_name(self):
        # What stands at the log's path cannot block the server nor carry its lines elsewhere.
        outside = tempfile.mkdtemp(prefix="vr_onvif_outside_")
        try:
            target = os.path.join(outside, "target")
            for kind in ("fifo", "hard link", "symlink"):
                with self.subTest(kind):
                    with open(target, "w") as f:
                        f.write("outside\n")

                    def plant(root):
                        path = os.path.join(root, "lumox.txt")
                        if kind == "fifo":
                            os.mkfifo(path)
                        elif kind == "hard link":
                            os.link(target, path)
                        else:
                            os.symlink(target, path)

                    with Server("<c><server_ip>127.0.0.1</server_ip><log_enable>1</log_enable></c>",
                                prepare=plant) as srv:
                        self.assertEqual(soap(GET_INFO).status, 200)
                    with open(target) as f:
                        self.assertEqual(f.read(), "outside\n")
                    self.assertEqual(os.listdir(outside), ["target"])
        finally:
            shutil.rmtree(outside)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The onvif_server program in a root of its own, for tests that run inside a network
namespace (netns_run.sh): start it with a config.xml, talk to it over loopback, stop it."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import xml.dom.minidom
import base64
import hashlib
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from mkroot import make_root  # noqa: E402

BIN_DIR = os.environ.get("VR_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/bin"))
PORT = 8081

SOAP_NS = 'xmlns:s="http://www.w3.org/2003/05/soap-envelope"'

FACTORY_DEVICE_INFO = ("Quillmarten", "VR-Sight", "1.0.0", "VR0000000001", "VR-HW-1")


def envelope(body, header="", prefix="s"):
    ns = 'xmlns:%s="http://www.w3.org/2003/05/soap-envelope"' % prefix if prefix else ""
    p = prefix + ":" if prefix else ""
    h = "<%sHeader>%s</%sHeader>" % (p, header, p) if header else ""
    return '<?xml version="1.0"?><%sEnvelope %s>%s<%sBody>%s</%sBody></%sEnvelope>' % (p, ns, h, p, body, p, p)


def request(body, path="/onvif/device_service", ctype="application/soap+xml", extra=""):
    data = body.encode() if isinstance(body, str) else body
    head = "POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % path
    if ctype is not None:
        head += "Content-Type: %s\r\n" % ctype
    head += "Content-Length: %d\r\n%s\r\n" % (len(data), extra)
    return head.encode() + data


def read_to_end(s):
    """What the peer sends until it closes."""
    out = b""
    while True:
        d = s.recv(65536)
        if not d:
            return out
        out += d


def exchange(raw, chunks=None, timeout=10.0, source=None):
    """Sends raw (optionally split into chunks with short gaps) and reads until the peer closes;
    from the loopback address source when given (127.0.0.2 and on are requesters of their own)."""
    s = socket.create_connection(("127.0.0.1", PORT), timeout=timeout,
                                 source_address=(source, 0) if source else None)
    try:
        parts = chunks or [raw]
        for i, p in enumerate(parts):
            s.sendall(p)
            if i + 1 < len(parts):
                time.sleep(0.05)
        return read_to_end(s)
    finally:
        s.close()


class Reply:
    def __init__(self, raw):
        self.raw = raw
        head, _, self.body = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        self.status_line = lines[0] if lines else ""
        self.status = int(self.status_line.split()[1]) if len(self.status_line.split()) > 1 else 0
        self.headers = []
        for l in lines[1:]:
            k, _, v = l.partition(":")
            self.headers.append((k.strip(), v.strip()))

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def dom(self):
        return xml.dom.minidom.parseString(self.body)

    def texts(self, local_name):
        d = self.dom()
        out = []
        for n in d.getElementsByTagName("*"):
            if n.localName == local_name:
                out.append("".join(c.data for c in n.childNodes if c.nodeType == c.TEXT_NODE))
        return out


def now_text(shift=0, zone="Z"):
    """The time now (plus shift seconds) as a Created text; zone "+hh:mm" writes local time there."""
    t = time.time() + shift
    if zone != "Z":
        sign = -1 if zone[0] == "-" else 1
        t += sign * (int(zone[1:3]) * 3600 + int(zone[4:6]) * 60)
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t)) + zone


def username_token(user, password, nonce=None, created=None, ptype=True, plain=False):
    """A WS-Security header; by default with a nonce of its own and the time now."""
    nonce = os.urandom(16) if nonce is None else nonce
    created = now_text() if created is None else created
    digest = base64.b64encode(hashlib.sha1(nonce + created.encode() + password.encode()).digest()).decode()
    pw = password if plain else digest
    t = ' Type="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#%s"' % (
        "PasswordText" if plain else "PasswordDigest") if ptype else ""
    return ('<wsse:Security xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd">'
            "<wsse:UsernameToken><wsse:Username>%s</wsse:Username><wsse:Password%s>%s</wsse:Password>"
            "<wsse:Nonce>%s</wsse:Nonce><wsse:Created>%s</wsse:Created></wsse:UsernameToken></wsse:Security>"
            % (user, t, pw, base64.b64encode(nonce).decode(), created))


def soap(body, **kw):
    return Reply(exchange(request(envelope(body), **kw)))


class Server:
    """One onvif_server in a fresh root, started in a folder of the root's own (cwd) that must stay
    empty: the stack's working-directory files (snapshot.jpg, lumox.txt) are at the top of the root."""

    def __init__(self, config_xml=None, args=(), snapshot=None, users=None, prepare=None, pass_fds=()):
        """users: (name, password, level) rows added to the factory configuration, with
        authentication switched on. pass_fds: descriptors the server inherits."""
        self.root = tempfile.mkdtemp(prefix="vr_onvif_")
        make_root(BIN_DIR, self.root)
        if users is not None:
            with open(os.path.join(self.root, "oem/config.xml")) as f:
                factory = f.read()
            rows = "".join("<user><username>%s</username><password>%s</password><userlevel>%s</userlevel></user>"
                           % u for u in users)
            config_xml = factory.replace("<need_auth>0</need_auth>", "<need_auth>1</need_auth>").replace(
                "</config>", rows + "</config>")
        if config_xml is not None:
            with open(os.path.join(self.root, "oem/config.xml"), "w") as f:
                f.write(config_xml)
        if prepare is not None:
            prepare(self.root)
        self.cwd = os.path.join(self.root, "run")
        os.makedirs(self.cwd)
        if snapshot is not None:
            with open(os.path.join(self.root, "snapshot.jpg"), "wb") as f:
                f.write(snapshot)
        env = dict(os.environ, VR_ROOT=self.root)
        self.log = open(os.path.join(self.root, "server.log"), "w")
        self.proc = subprocess.Popen([os.path.join(BIN_DIR, "onvif_server")] + list(args), cwd=self.cwd, env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT, pass_fds=pass_fds)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
                return
            except OSError:
                if self.proc.poll() is not None:
                    break
                time.sleep(0.02)
        self.stop()
        raise RuntimeError("onvif_server did not come up")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        rc = self.proc.returncode if self.proc else None
        self.proc = None
        self.log.close()
        return rc

    def output(self):
        with open(os.path.join(self.root, "server.log")) as f:
            return f.read()

    def cleanup(self):
        if self.proc:
            self.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *a):
        self.cleanup()

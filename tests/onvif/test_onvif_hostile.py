"""Hostile peers against the ONVIF server and its discovery, each bounded in count and time, while a
real client keeps asking: slow and silent connections, a reader that takes its snapshot a byte at a
time, huge bodies, a body of millions of elements, Probe floods and Probes in a forged sender's
name. Each case shows the real client served within SERVED_S during and after the attack, and the
server's resident size within its bound and back near where it began. Runs inside its own network
namespace (netns_run.sh: multicast routed on lo)."""
import json
import select
import shutil
import signal
import multiprocessing
import os
import resource
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import run_queue  # noqa: E402
from onvif_harness import PORT, Reply, Server, make_root, envelope, exchange, read_to_end, request
from test_onvif_access import ADMIN, GET_INFO, USERS, VIEWER, challenge, digest_header
from test_onvif_discovery import GROUP, probe_xml

# A small sanitizer quarantine that is handed back soon, so that freed memory leaves the resident
# size within the figures' time.
os.environ["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=4",
                                                    "allocator_release_to_os_interval_ms=200"]))
HERE = os.path.dirname(os.path.abspath(__file__))
DEVICE = "http://127.0.0.1:%d/onvif/device_service" % PORT
SNAPSHOT_PATH = "/snapshot/PROFILE_000"
GET_TIME = '<tds:GetSystemDateAndTime xmlns:tds="http://www.onvif.org/ver10/device/wsdl"/>'

ATTACK_S = 6.0  # each attack runs this long
SERVED_S = 2.0  # a real client's request is through within this, during and after an attack


def served_s():
    """SERVED_S on an idle machine. On a busy one every wait stretches with the processors' run
    queue, so the bound does too: the faults it guards against starve a client for tens of seconds."""
    return SERVED_S * run_queue.stretch()

# What an attack may add to the server's resident size, and how near to where it began the size
# is once the attack is over.
COST_MIB = 16
UPLOAD_COST_MIB = 48  # one firmware image of up to 32 MiB held at a time
RETURN_MIB = 12  # the sanitizer build keeps a 4 MiB quarantine and its allocator's caches
# Inside vr_app the picture pipeline's own buffers vary by more than the server's few MiB when the
# machine is busy; the bounds there hold that too (the fault they guard against took 980 MiB).
APP_COST_MIB, APP_RETURN_MIB = 32, 24
# The server's own bounds, as the README names them.
REQUEST_S = 5.0  # HTTP_REQUEST_MS
REPLY_S = 5.0  # HTTP_REPLY_MS
MAX_BODY = 128 * 1024  # HTTP_MAX_BODY
MAX_UPLOAD = 32 * 1024 * 1024  # HTTP_MAX_UPLOAD
PROBE_SOURCE_BURST, PROBE_SOURCE_INTERVAL_S = 4, 0.25
PROBE_EVERY_S = 0.4  # the real prober's pace, within its own answer rate
JPEG = b"\xff\xd8\xff\xe0" + bytes(range(256)) * 780 + b"\xff\xd9"  # about 200 kB, under the 204,800 cap


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def report(case, **figures):
    """The figures a case measured, for the record (the test's output)."""
    sys.stderr.write("%s: %s\n" % (case, ", ".join("%s=%s" % kv for kv in sorted(figures.items()))))


def steady_rss(pid, timeout=60.0):
    """The resident size once it has held within half a MiB for three seconds (a program that has
    just started still grows), or the last one read."""
    end = time.monotonic() + timeout
    prev, steady = rss_kib(pid), 0
    while steady < 3 and time.monotonic() < end:
        time.sleep(1.0)
        now = rss_kib(pid)
        steady = steady + 1 if abs(now - prev) < 512 else 0
        prev = now
    return prev


class Watch:
    """Runs a real client's request again and again on a thread of its own and samples the server's
    resident size at every turn. ask() returns True when served."""

    def __init__(self, ask, pid, pause=0.2):
        self.ask, self.pid, self.pause = ask, pid, pause
        self.calls = []  # (start, seconds, served)
        self.peak = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.stop.is_set():
            self.sample()
            start = time.monotonic()
            try:
                ok = bool(self.ask())
            except (OSError, ValueError, subprocess.SubprocessError):
                ok = False
            self.calls.append((start, time.monotonic() - start, ok))
            self.stop.wait(self.pause)

    def sample(self):
        self.peak = max(self.peak, rss_kib(self.pid))

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *a):
        self.stop.set()
        self.thread.join(60)

    def worst(self):
        """The longest a request took (an unserved one counts from its start to the next served
        one's end) and the number of requests."""
        worst = 0.0
        pending = None
        for start, took, ok in self.calls:
            if ok:
                worst = max(worst, took, (start + took - pending) if pending is not None else 0.0)
                pending = None
            elif pending is None:
                pending = start
        if pending is not None:
            worst = float("inf")
        return worst, len(self.calls)


def raw_soap(body=GET_TIME, timeout=None):
    """A python client: one SOAP request on a connection of its own; the reply."""
    return Reply(exchange(request(envelope(body)), timeout=timeout or served_s()))


def curl_digest(user, url=DEVICE, body=GET_INFO):
    """curl answering the Digest challenge as user; the status it ends with."""
    args = ["curl", "-s", "-i", "--max-time", "%.1f" % served_s(), "--digest", "-u", "%s:%s" % user]
    if url == DEVICE:
        args += ["-H", "Content-Type: application/soap+xml", "--data-binary", envelope(body)]
    raw = subprocess.run(args + [url], capture_output=True, timeout=30).stdout
    return Reply(raw[raw.rfind(b"HTTP/1.1 "):]).status if raw else 0


def connect(timeout=5.0, rcvbuf=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(timeout)
    s.connect(("127.0.0.1", PORT))
    return s


def send_huge(body):
    """Announces body whole and sends its first MiB, as fast as the server takes it; the status of
    the answer (the server refuses before reading: the rest is never sent)."""
    s = connect(timeout=10)
    try:
        s.sendall(b"POST /onvif/device_service HTTP/1.1\r\nContent-Type: application/soap+xml\r\n"
                  b"Content-Length: %d\r\n\r\n" % len(body))
        try:
            s.sendall(body[:1 << 20])
        except OSError:
            pass
        return Reply(s.recv(4096)).status
    finally:
        s.close()


def peer_gone(s):
    """True once the server has closed or reset the connection. Read from the connection's TCP
    state, not its data: a slow reader still has bytes to read after the server let it go."""
    state = s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0]
    return state != 1  # TCP_ESTABLISHED


class Crowd:
    """count attacking connections kept open for seconds: each is opened by start(), driven by
    tick(sock, turn) every period (returning False to give it up), and opened again when the
    server closes it. Bounded: at most max_opens connections in all."""

    def __init__(self, count, seconds, period, start, tick=None, rcvbuf=None, max_opens=5000):
        self.count, self.seconds, self.period, self.rcvbuf = count, seconds, period, rcvbuf
        self.start_fn, self.tick_fn, self.max_opens = start, tick, max_opens
        self.opens = 0
        self.closed_by_server = []  # seconds each connection lived before the server closed it

    def open(self):
        self.opens += 1
        s = connect(rcvbuf=self.rcvbuf)
        self.start_fn(s)
        return [s, time.monotonic(), 0]

    def run(self):
        end = time.monotonic() + self.seconds
        socks = [self.open() for _ in range(self.count)]
        while time.monotonic() < end:
            for entry in socks:
                s, born, turn = entry
                gone = peer_gone(s)
                if not gone and self.tick_fn:
                    try:
                        gone = not self.tick_fn(s, turn)
                    except OSError:
                        gone = True
                entry[2] = turn + 1
                if gone:
                    self.closed_by_server.append(time.monotonic() - born)
                    s.close()
                    if self.opens < self.max_opens:
                        entry[:] = self.open()
            time.sleep(self.period)
        for s, _, _ in socks:
            s.close()


class HttpAttacks(unittest.TestCase):
    """One server with authentication on (three users) and a snapshot picture."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(users=USERS, snapshot=JPEG)
        cls.pid = cls.server.proc.pid

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def settle(self):
        """The resident size once the server is quiet: a few requests first, so every pool is built."""
        for _ in range(3):
            raw_soap(timeout=10)
        time.sleep(0.3)
        return rss_kib(self.pid)

    def assert_served_and_bounded(self, case, watch, base, cost_mib=COST_MIB, after=None):
        worst, n = watch.worst()
        back = self.back_near(base)
        report(case, worst_wait_s="%.2f" % worst, requests=n, base_mib="%.1f" % (base / 1024),
               peak_mib="%.1f" % (watch.peak / 1024), after_mib="%.1f" % (back / 1024))
        self.assertGreater(n, 3, "the real client kept asking")
        self.assertLessEqual(worst, served_s(), "%s: the real client waited %.2f s" % (case, worst))
        self.assertLessEqual(watch.peak - base, cost_mib * 1024, "%s: resident size" % case)
        self.assertLessEqual(back - base, RETURN_MIB * 1024, "%s: resident size after" % case)
        # And after the attack, the real client at once.
        start = time.monotonic()
        self.assertTrue(after() if after else raw_soap().status == 200)
        self.assertLessEqual(time.monotonic() - start, served_s())

    def back_near(self, base, timeout=10.0):
        """The resident size once it is back within RETURN_MIB of base, or the last one read."""
        end = time.monotonic() + timeout
        while True:
            now = rss_kib(self.pid)
            if now - base <= RETURN_MIB * 1024 or time.monotonic() > end:
                return now
            time.sleep(0.2)

    def test_slowloris_of_many_connections(self):
        # 48 connections, three times the server's units, each sending its header a byte a second.
        head = b"POST /onvif/device_service HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 200
        crowd = Crowd(48, ATTACK_S, 1.0, start=lambda s: s.sendall(head[:1]),
                      tick=lambda s, turn: s.sendall(head[turn + 1:turn + 2]) or True)
        base = self.settle()
        with Watch(lambda: curl_digest(VIEWER) == 200, self.pid) as w:
            crowd.run()
        self.assert_served_and_bounded("slowloris", w, base)
        self.assertGreater(crowd.opens, 48, "the server let slow connections go")
        # None outlived its request time by much.
        self.assertLessEqual(max(crowd.closed_by_server, default=0), REQUEST_S + 2.0)

    def test_sixteen_silent_connections(self):
        crowd = Crowd(16, ATTACK_S, 0.1, start=lambda s: None)
        base = self.settle()
        with Watch(lambda: raw_soap().status == 200, self.pid) as w:
            crowd.run()
        self.assert_served_and_bounded("silent connections", w, base)

    def test_a_snapshot_taken_a_byte_at_a_time(self):
        get = "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % SNAPSHOT_PATH

        def start(s):
            # Signed in as a viewer, so what the reader takes slowly is the picture itself.
            realm, nonce, _ = challenge(Reply(exchange((get + "\r\n").encode())))
            s.sendall((get + digest_header(VIEWER, realm, nonce, 1, method="GET", uri=SNAPSHOT_PATH) + "\r\n").encode())

        # Four readers with a small receive window, each taking one byte every 50 ms.
        crowd = Crowd(4, ATTACK_S + REPLY_S, 0.05, start=start, tick=lambda s, turn: s.recv(1) != b"", rcvbuf=1024)
        base = self.settle()

        def snapshot_served():
            # The picture itself, as a viewer reads it: answered 401, then whole with Digest.
            return curl_digest(VIEWER, url="http://127.0.0.1:%d%s" % (PORT, SNAPSHOT_PATH)) == 200

        with Watch(lambda: snapshot_served() and raw_soap().status == 200, self.pid) as w:
            crowd.run()
        self.assert_served_and_bounded("slow snapshot reader", w, base)
        self.assertTrue(crowd.closed_by_server, "the slow readers were let go")
        self.assertLessEqual(max(crowd.closed_by_server), REPLY_S + 3.0)

    def test_sixteen_bodies_of_32_mib(self):
        base = self.settle()

        def soap_body_refused():
            # Announced whole, sent as fast as the server takes it: refused before it is read.
            s = connect(timeout=10)
            try:
                s.sendall(b"POST /onvif/device_service HTTP/1.1\r\nContent-Type: application/soap+xml\r\n"
                          b"Content-Length: %d\r\n\r\n" % MAX_UPLOAD + b"<" * 65536)
                out = b""
                while b"\r\n\r\n" not in out:
                    d = s.recv(4096)
                    if not d:
                        break
                    out += d
                return Reply(out).status
            finally:
                s.close()

        def upload():
            # A firmware image of the largest size taken, anonymous: refused from its header, before
            # its body is read (None: the refusal was lost in a reset).
            s = connect(timeout=90)
            try:
                s.sendall(b"POST /FirmwareUpgrade HTTP/1.1\r\nContent-Type: application/octet-stream\r\n"
                          b"Content-Length: %d\r\n\r\n" % MAX_UPLOAD)
                chunk = b"\0" * (1 << 20)
                for _ in range(MAX_UPLOAD // len(chunk)):
                    s.sendall(chunk)
                return Reply(read_to_end(s)).status
            except OSError:
                return None
            finally:
                s.close()

        env = dict(os.environ, VR_ONVIF_USER=ADMIN[0], VR_ONVIF_PASSWORD=ADMIN[1], VR_WATCH_SECONDS="8")
        npm = subprocess.Popen(["node", os.path.join(HERE, "onvif_watch.js")], cwd=HERE, env=env,
                               stdout=subprocess.PIPE, text=True)
        with Watch(lambda: True, self.pid, pause=0.05) as w:
            results = {}
            threads = [threading.Thread(target=lambda i=i: results.__setitem__(i, soap_body_refused()))
                       for i in range(16)]
            threads += [threading.Thread(target=lambda i=i: results.__setitem__(16 + i, upload()))
                        for i in range(16)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(120)
        calls = json.loads(npm.communicate(timeout=120)[0].strip().splitlines()[-1])
        self.assertEqual([results.get(i) for i in range(16)], [413] * 16, "SOAP bodies over the bound")
        uploads = [results.get(16 + i, "none") for i in range(16)]
        self.assertTrue(set(uploads) <= {401, None}, uploads)
        self.assertIn(401, uploads, "anonymous uploads are refused")
        worst = max(c[1] for c in calls) / 1000.0
        back = self.back_near(base)
        report("sixteen 32 MiB bodies", npm_worst_s="%.2f" % worst, npm_requests=len(calls),
               uploads_refused=uploads.count(401),
               base_mib="%.1f" % (base / 1024), peak_mib="%.1f" % (w.peak / 1024), after_mib="%.1f" % (back / 1024))
        self.assertEqual([c[2] for c in calls if c[2]], [], "the npm client was always served")
        self.assertGreater(len(calls), 3)
        self.assertLessEqual(worst, served_s())
        self.assertLessEqual(w.peak - base, UPLOAD_COST_MIB * 1024, "one image held at a time")
        self.assertLessEqual(back - base, RETURN_MIB * 1024)

    def test_a_body_of_eight_million_elements_sent_before_sign_in(self):
        huge = envelope("<a/>" * 8000000).encode()
        # Within the body bound but with more elements than a tree may have.
        dense = envelope("<a/>" * ((MAX_BODY - 200) // 4)).encode()
        self.assertLessEqual(len(dense), MAX_BODY)
        outcome = {}

        def attack():
            end = time.monotonic() + ATTACK_S
            outcome["huge"] = send_huge(huge)
            statuses = []
            while time.monotonic() < end and len(statuses) < 200:
                statuses.append(exchange(request(dense), timeout=10))
            outcome["dense"] = statuses

        base = self.settle()
        with Watch(lambda: curl_digest(VIEWER) == 200, self.pid) as w:
            attack()
        self.assert_served_and_bounded("eight million elements", w, base)
        # What the requests took is given back: a second round costs nothing more.
        after = rss_kib(self.pid)
        for _ in range(50):
            self.assertEqual(exchange(request(dense), timeout=10), b"")
        time.sleep(0.3)
        report("eight million elements, second round", grew_kib=rss_kib(self.pid) - after)
        self.assertLessEqual(rss_kib(self.pid) - after, 2048)
        self.assertEqual(outcome["huge"], 413, "refused before it is read")
        self.assertTrue(outcome["dense"])
        self.assertEqual(set(outcome["dense"]), {b""}, "a document over the node bound is closed unanswered")


def trickle_upload(seconds, outcome):
    """An anonymous firmware upload announced at the largest size taken and sent at 4 KiB/s for
    seconds, or until the server answers; the status it got (None: closed without one)."""
    s = connect(timeout=seconds + 10)
    try:
        s.sendall(b"POST /FirmwareUpgrade HTTP/1.1\r\nContent-Type: application/octet-stream\r\n"
                  b"Content-Length: %d\r\n\r\n" % MAX_UPLOAD)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            s.sendall(b"\0" * 1024)
            r, _, _ = select.select([s], [], [], 0.25)
            if r:
                break
        outcome["status"] = Reply(s.recv(4096)).status or None
    except OSError:
        outcome["status"] = None
    finally:
        s.close()


def curl_upload(root, *auth):
    """A firmware image of 1 MiB as a real client sends it (curl); the status and the seconds it took."""
    work = os.path.join(root, "fw.bin")
    with open(work, "wb") as f:
        f.write(os.urandom(1 << 20))
    start = time.monotonic()
    raw = subprocess.run(["curl", "-s", "-i", "--max-time", "30", *auth, "-H", "Content-Type: application/octet-stream",
                          "--data-binary", "@" + work, "http://127.0.0.1:%d/FirmwareUpgrade" % PORT],
                         capture_output=True, timeout=60).stdout
    return (Reply(raw[raw.rfind(b"HTTP/1.1 "):]).status if raw else 0), time.monotonic() - start


class LargeBodyPlace(unittest.TestCase):
    """The one place for a large body against an anonymous upload that trickles in."""

    def trickled_then_upload(self, users, auth):
        with Server(users=users) as srv:
            outcome = {}
            attacker = threading.Thread(target=trickle_upload, args=(3 * ATTACK_S, outcome))
            attacker.start()
            time.sleep(1.0)  # the trickle has begun, and holds the place if it may
            status, took = curl_upload(srv.root, *auth)
            attacker.join(60)
            report("trickled upload" + (", users" if users else ""), upload_s="%.2f" % took,
                   attacker=outcome.get("status"))
            self.assertEqual(status, 200)
            self.assertLessEqual(took, 2.0 + 2 * served_s(), "the upload waited for the trickle")
            return outcome.get("status")

    def test_with_users_an_anonymous_upload_is_refused_from_its_header(self):
        self.assertEqual(self.trickled_then_upload(USERS, ("--digest", "-u", "%s:%s" % ADMIN)), 401)

    def test_without_users_a_slow_upload_gives_way(self):
        # Open access: the trickle takes the place, and gives it up to the upload that waits.
        self.assertIsNone(self.trickled_then_upload(None, ()))


def flood(senders, seconds, most, counter):
    """Probes on the group from senders addresses of their own (127.0.0.2 on), as fast as they go,
    for seconds or most Probes; runs in a process of its own, so the prober's timing is its own."""
    socks = []
    for i in range(senders):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.%d" % (2 + i), 0))
        s.setblocking(False)
        socks.append(s)
    data = probe_xml("uuid:" + str(uuid.uuid4()))
    sent = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end and sent < most:
        for s in socks:
            try:
                s.sendto(data, GROUP)
                sent += 1
            except BlockingIOError:
                pass
            try:  # the few answers the flood earns, read and dropped
                s.recv(65536)
            except BlockingIOError:
                pass
    counter.value = sent
    for s in socks:
        s.close()


class HighDescriptors(unittest.TestCase):
    def test_a_server_holding_many_descriptors_serves_and_discovers(self):
        # The server starts with 1,100 descriptors taken (as another service of the same program
        # may hold), so its sockets and every connection lie past the 1,024 of a select set.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < 2048:
            self.skipTest("descriptor limit %d" % hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, 2048), hard))
        null = os.open(os.devnull, os.O_RDONLY)
        taken = [os.dup(null) for _ in range(1100)]
        try:
            with Server(pass_fds=taken) as srv:
                fds = os.listdir("/proc/%d/fd" % srv.proc.pid)
                self.assertGreater(len(fds), 1100)
                for _ in range(3):
                    self.assertEqual(raw_soap().status, 200)
                uni = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                uni.bind(("127.0.0.1", 0))
                uni.settimeout(served_s())
                uni.sendto(probe_xml("uuid:" + str(uuid.uuid4())), GROUP)
                self.assertIn(b"ProbeMatches", uni.recv(65536))
                uni.close()
        finally:
            for fd in taken + [null]:
                os.close(fd)
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


class DiscoveryAttacks(unittest.TestCase):
    """Discovery under a flood of Probes and under Probes in another sender's name, while a real
    prober on 127.0.0.1 keeps probing."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        cls.pid = cls.server.proc.pid

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def prober(self):
        """A real prober: probes every PROBE_EVERY_S, returns the seconds each ProbeMatch took
        counted from the first probe since the last match (a lost probe counts against the device)."""
        uni = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        uni.bind(("127.0.0.1", 0))
        waits, pending, sent = [], None, {}
        stop = threading.Event()

        def run():
            nonlocal pending
            while not stop.is_set():
                msg_id = "uuid:" + str(uuid.uuid4())
                now = time.monotonic()
                sent[msg_id] = now
                if pending is None:
                    pending = now
                uni.sendto(probe_xml(msg_id), GROUP)
                end = now + PROBE_EVERY_S
                while time.monotonic() < end:
                    uni.settimeout(max(0.01, end - time.monotonic()))
                    try:
                        d = uni.recv(65536)
                    except socket.timeout:
                        break
                    if b"ProbeMatches" in d and pending is not None:
                        for mid in sent:
                            if mid.encode() in d:
                                waits.append(time.monotonic() - pending)
                                pending = None
                                break

        t = threading.Thread(target=run, daemon=True)
        t.start()

        def finish():
            stop.set()
            t.join(10)
            uni.close()
            return waits, pending
        return finish

    def wait_answered(self):
        finish = self.prober()
        time.sleep(1.0)
        waits, _ = finish()
        self.assertTrue(waits, "discovery answers")

    def check_prober(self, case, waits, pending, base, peak, slack_s=0.0):
        worst = max(waits) if waits else float("inf")
        report(case, worst_match_s="%.2f" % worst, matches=len(waits), base_mib="%.1f" % (base / 1024),
               peak_mib="%.1f" % (peak / 1024))
        self.assertGreater(len(waits), 3)
        self.assertLessEqual(worst, served_s() + slack_s, "%s: the real prober waited %.2f s" % (case, worst))
        self.assertLessEqual(peak - base, COST_MIB * 1024)

    def test_a_flood_of_probes(self):
        self.wait_answered()
        base = rss_kib(self.pid)
        counter = multiprocessing.Value("l", 0)
        flooder = multiprocessing.Process(target=flood, args=(8, ATTACK_S, 400000, counter))
        finish = self.prober()
        flooder.start()
        peak = base
        while flooder.is_alive():
            peak = max(peak, rss_kib(self.pid))
            flooder.join(0.1)
        time.sleep(1.0)  # the real prober after the flood
        waits, pending = finish()
        report("probe flood", probes_sent=counter.value)
        self.assertGreater(counter.value, 1000)
        self.check_prober("probe flood", waits, pending, base, max(peak, rss_kib(self.pid)))

    def test_probes_in_a_forged_senders_name(self):
        self.wait_answered()
        base = rss_kib(self.pid)
        # The victim's address: whatever is sent there in its name comes back to this socket.
        victim = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        victim.bind(("127.0.0.77", 0))
        group = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        group.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        group.bind(("", GROUP[1]))
        group.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                         struct.pack("4s4s", socket.inet_aton(GROUP[0]), socket.inet_aton("0.0.0.0")))
        for s in (victim, group):
            s.setblocking(False)
        tag = "uuid:forged-" + "x" * 100  # a long MessageID: the largest reply a Probe can ask for
        probe = probe_xml(tag + "-0")
        finish = self.prober()
        replies, reply_bytes, group_copies, sent_bytes, sent = [], 0, 0, 0, 0
        seconds = ATTACK_S / 2
        end = time.monotonic() + seconds

        def collect():
            """The matches to the forged Probes that have come, to the victim and on the group."""
            nonlocal reply_bytes, group_copies
            for s in (victim, group):
                try:
                    while True:
                        d = s.recv(65536)
                        if b"ProbeMatches" in d and tag.encode() in d:
                            if s is victim:
                                replies.append(len(d))
                                reply_bytes += len(d)
                            else:
                                group_copies += 1
                except BlockingIOError:
                    pass

        while time.monotonic() < end and sent < 3000:
            victim.sendto(probe, GROUP)
            sent += 1
            sent_bytes += len(probe)
            time.sleep(0.001)
            collect()
        time.sleep(1.0)
        collect()
        waits, pending = finish()
        victim.close()
        group.close()
        allowed = PROBE_SOURCE_BURST + int((seconds + 1.0) / PROBE_SOURCE_INTERVAL_S) + 1
        report("forged sender", probes=sent, probe_bytes=sent_bytes, replies=len(replies), reply_bytes=reply_bytes,
               group_copies=group_copies, largest_reply=max(replies, default=0))
        self.assertGreater(len(replies), 0, "the forged sender's first Probes are answered as any")
        self.assertLessEqual(len(replies), allowed, "answers to one sender at its rate, however many it sends")
        self.assertLessEqual(group_copies, allowed, "and as many copies on the group")
        self.assertLess(reply_bytes, sent_bytes / 4, "the device sends the victim far less than it was sent")
        self.check_prober("forged sender", waits, pending, base, rss_kib(self.pid))

    def test_malformed_probes_draw_no_reply_and_a_flood_of_them_leaves_the_prober_answered(self):
        self.wait_answered()
        victim = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        victim.bind(("127.0.0.77", 0))
        victim.settimeout(1.0)
        tag = "uuid:" + str(uuid.uuid4())
        for d in malformed_probes(tag):
            victim.sendto(d, GROUP)
        self.assertEqual(len(malformed_probes(tag)[0]), 28)
        got = []
        try:
            while True:
                got.append(victim.recv(65536))
        except socket.timeout:
            pass
        self.assertEqual(got, [], "no reply to any of them")
        victim.sendto(probe_xml(tag), GROUP)
        self.assertIn(tag.encode(), victim.recv(65536), "a whole Probe from the same sender is answered")
        victim.close()

        base = rss_kib(self.pid)
        counter = multiprocessing.Value("l", 0)
        flooder = multiprocessing.Process(target=junk_flood, args=(ATTACK_S / 2, 4000000, counter))
        finish = self.prober()
        flooder.start()
        flooder.join(ATTACK_S + 30)
        time.sleep(1.0)  # the real prober after the flood
        waits, pending = finish()
        report("junk flood", datagrams_sent=counter.value)
        self.assertGreater(counter.value, 1000)
        # Every datagram of the flood is read and dropped in turn on the one discovery socket, and
        # while its queue is full the kernel drops the prober's Probe too: one Probe lost so is
        # sent again a period later, on top of the served bound of every other attack.
        self.check_prober("junk flood", waits, pending, base, rss_kib(self.pid), slack_s=PROBE_EVERY_S)


def malformed_probes(msg_id):
    """Datagrams that are no Probe to answer, each about as small as such a datagram gets."""
    good = probe_xml(msg_id).decode()
    no_id = good.replace("<a:MessageID>%s</a:MessageID>" % msg_id, "")
    return [
        b"<Probe><MessageID/></Probe> ",  # 28 bytes, the smallest taken as a Probe before
        probe_xml(msg_id, header=False),
        no_id.encode(),
        good.replace("/discovery/Probe</a:Action>", "/discovery/Resolve</a:Action>").encode(),
        good.replace("<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>", "").encode(),
        good.replace("s:Envelope", "s:Envelop").encode(),
        good[:len(good) // 2].encode(),  # cut short: not XML
    ]


def junk_flood(seconds, most, counter):
    """Malformed Probes from the real prober's own address (127.0.0.1, ports of their own), as fast as
    they go, for seconds or most datagrams."""
    socks = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(4)]
    for s in socks:
        s.bind(("127.0.0.1", 0))
        s.setblocking(False)
    junk = malformed_probes("uuid:" + str(uuid.uuid4()))
    sent = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end and sent < most:
        for s in socks:
            try:
                s.sendto(junk[sent % len(junk)], GROUP)
                sent += 1
            except BlockingIOError:
                pass
    counter.value = sent
    for s in socks:
        s.close()


class InApp(unittest.TestCase):
    """The ONVIF server inside vr_app (VR_NET_SERVICES=1, ircore_sim on a fresh root): the body of
    eight million elements, then slow snapshot readers, while a python client keeps asking."""

    BIN = os.environ.get("VR_BIN_DIR", os.path.join(HERE, "../../build/bin"))

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vr_onvif_app.")
        make_root(cls.BIN, cls.root)
        with open(os.path.join(cls.root, "snapshot.jpg"), "wb") as f:
            f.write(JPEG)
        env = dict(os.environ, VR_ROOT=cls.root)
        env.pop("VR_WINDOW", None)
        cls.sim_out = open(os.path.join(cls.root, "ircore_sim.out"), "wb")
        cls.sim = subprocess.Popen([os.path.join(cls.BIN, "ircore_sim")], env=env, stdout=cls.sim_out,
                                   stderr=subprocess.STDOUT)
        cls.app_out = open(os.path.join(cls.root, "vr_app.out"), "wb")
        cls.app = None
        end = time.monotonic() + 20
        while not os.path.exists(os.path.join(cls.root, "dev", "ttyS1")) and time.monotonic() < end:
            time.sleep(0.05)
        cls.app = subprocess.Popen([os.path.join(cls.BIN, "vr_app"), "nousb"], env=dict(env, VR_NET_SERVICES="1"),
                                   stdout=cls.app_out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        end = time.monotonic() + 90
        while time.monotonic() < end:
            try:
                if raw_soap(timeout=2).status == 200:
                    return
            except OSError:
                time.sleep(0.1)
        cls.tearDownClass()
        raise RuntimeError("vr_app's ONVIF server did not come up")

    @classmethod
    def tearDownClass(cls):
        for proc, sig in ((cls.app, signal.SIGINT), (cls.sim, signal.SIGTERM)):
            if proc and proc.poll() is None:
                proc.send_signal(sig)
                try:
                    proc.wait(30)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        cls.app_out.close()
        cls.sim_out.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_eight_million_elements_then_slow_snapshot_readers(self):
        pid = self.app.pid
        for _ in range(3):
            raw_soap(timeout=10)
        base = steady_rss(pid)
        huge = envelope("<a/>" * 8000000).encode()
        dense = envelope("<a/>" * ((MAX_BODY - 200) // 4)).encode()
        got = {}
        get = b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % SNAPSHOT_PATH.encode()
        crowd = Crowd(4, ATTACK_S, 0.05, start=lambda s: s.sendall(get), tick=lambda s, turn: s.recv(1) != b"",
                      rcvbuf=1024)
        with Watch(lambda: raw_soap().status == 200, pid) as w:
            got["huge"] = send_huge(huge)
            got["dense"] = {exchange(request(dense), timeout=10) for _ in range(20)}
            crowd.run()
        worst, n = w.worst()
        end = time.monotonic() + 10
        while rss_kib(pid) - base > APP_RETURN_MIB * 1024 and time.monotonic() < end:
            time.sleep(0.2)
        back = rss_kib(pid)
        report("in vr_app", worst_wait_s="%.2f" % worst, requests=n, base_mib="%.1f" % (base / 1024),
               peak_mib="%.1f" % (w.peak / 1024), after_mib="%.1f" % (back / 1024))
        self.assertEqual(got["huge"], 413)
        self.assertEqual(got["dense"], {b""})
        self.assertTrue(crowd.closed_by_server, "the slow readers were let go")
        self.assertLessEqual(max(crowd.closed_by_server), REPLY_S + 3.0)
        self.assertGreater(n, 3)
        self.assertLessEqual(worst, served_s())
        self.assertLessEqual(w.peak - base, APP_COST_MIB * 1024)
        self.assertLessEqual(back - base, APP_RETURN_MIB * 1024)
        self.assertEqual(raw_soap().status, 200)


if __name__ == "__main__":
    unittest.main(verbosity=2)

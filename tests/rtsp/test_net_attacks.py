"""vr_app's stream server (RTSP and its HTTP tunnel) and phone-app server under peers that stay
silent, leave tunnel legs behind, send one frame and go quiet, or send bytes that are no frames.
Each attack is bounded in count and time; meanwhile real clients (a new RTSP client, the ONVIF
server's clock request, a phone heart beat, ffprobe) must be served, a playing stream must keep
playing, and the program's descriptors and resident memory must stay within their bounds and
come back after. VR_NET_SERVICES=1 with ircore_sim on a fresh root, inside a network namespace
of the test's own (in_private_ns.sh), since the ports are fixed."""

import os
import random
import resource
import select
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "socket"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import run_queue  # noqa: E402
from phone_client import Client, DONE, NetApp, frame, wait_for, wait_port  # noqa: E402

BIN = os.environ.get("VR_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/bin"))
RTSP_PORT, TUNNEL_PORT, ONVIF_PORT, PHONE_PORT = 8554, 8089, 8081, 8080
URL = "rtsp://127.0.0.1:%d/stream/av1_0" % RTSP_PORT

# The waits hold on an idle machine; on a busy one they stretch with run_queue.stretch().
SERVED_WITHIN = 2.0         # seconds a real client may wait for its answer during and after an attack
STREAM_GAP = 2.0            # seconds a playing client may go without a packet
RTSP_CONNS = 32             # the stream server's bound on the connections it holds (as many more may be closing)
FD_SLACK = 24               # descriptors of the watchers, the player and the other servers' work
RSS_GROWTH_KB = 48 * 1024   # resident growth allowed during an attack (sanitizer build)
RSS_HELD = 2.0              # seconds a resident size is held to count: see held_peak
RSS_KEPT_KB = 16 * 1024     # and what may stay once it is over
LOG_GROWTH = 64 * 1024      # bytes the phone-app server's lines may grow by for a mebibyte of malformed bytes
SERVER_LOG = ("[f_socket.cpp]", "[client.cpp]")  # its lines in the log name its files


GET_TIME = ('<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope">'
            '<s:Body><tds:GetSystemDateAndTime xmlns:tds="http://www.onvif.org/ver10/device/wsdl"/></s:Body>'
            '</s:Envelope>')


def recv_head(sock, timeout):
    """Bytes up to and including the empty line, within the time; None otherwise."""
    end = time.monotonic() + timeout
    data = b""
    while b"\r\n\r\n" not in data:
        left = end - time.monotonic()
        if left <= 0:
            return None
        sock.settimeout(left)
        try:
            chunk = sock.recv(4096)
        except OSError:
            return None
        if not chunk:
            return None
        data += chunk
    return data


def rtsp_options(timeout):
    """A new client that sends its request as it connects, as a client process does: the request
    goes with the handshake (fast open), so the attack's thread, which holds the interpreter most
    of the time, cannot hold it back between the two."""
    with socket.socket() as s:
        # Blocking, so that the connect waits for the handshake, but only as long as the probe may.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, struct.pack("ll", int(timeout), 0))
        s.sendto(("OPTIONS %s RTSP/1.0\r\nCSeq: 1\r\n\r\n" % URL).encode(), socket.MSG_FASTOPEN,
                 ("127.0.0.1", RTSP_PORT))
        head = recv_head(s, timeout)
        return head is not None and head.startswith(b"RTSP/1.0 200 OK")


def onvif_clock(timeout):
    body = GET_TIME.encode()
    req = (b"POST /onvif/device_service HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml\r\n"
           b"Content-Length: %d\r\n\r\n" % len(body)) + body
    end = time.monotonic() + timeout
    with socket.create_connection(("127.0.0.1", ONVIF_PORT), timeout=timeout) as s:
        s.sendall(req)
        data = b""
        while b"GetSystemDateAndTimeResponse" not in data:
            left = end - time.monotonic()
            if left <= 0:
                return False
            s.settimeout(left)
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        return data.startswith(b"HTTP/1.1 200") and b"GetSystemDateAndTimeResponse" in data


def phone_heart_beat(timeout):
    with Client(timeout=timeout) as c:
        c.request("1", b"\x55")
        return c.reply(timeout).key() == ("1", DONE, b"\x55")


def probe_ok(fn):
    t0 = time.monotonic()
    try:
        ok = fn(10.0)
    except (OSError, AssertionError, ValueError):
        ok = False
    return time.monotonic() - t0 if ok else None


class Watch:
    """Asks each service in turn, all along, on a thread of its own; keeps the longest wait of
    each (a request left unanswered counts as the whole time up to now) and samples the
    program's resident memory and descriptors."""

    def __init__(self, pid, services):
        self.pid, self.services = pid, services
        self.worst = {name: 0.0 for name in services}
        self.fails = {name: 0 for name in services}
        self.rss_kb, self.fds = [], []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.stop.is_set():
            for name, fn in self.services.items():
                took = probe_ok(fn)
                if took is None:
                    self.fails[name] += 1
                    took = 10.0
                self.worst[name] = max(self.worst[name], took)
                self.sample()
            self.stop.wait(0.1)

    def sample(self):
        self.rss_kb.append((time.monotonic(), resident(self.pid)))
        try:
            self.fds.append(len(os.listdir("/proc/%d/fd" % self.pid)))
        except OSError:
            pass

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(60)


def held_peak(samples, held=RSS_HELD):
    """The highest resident size (kB) the program held for `held` seconds, from (time, kB) samples:
    the floor (lowest sample) of every stretch from a sample to the first one `held` seconds or
    more after it, the highest of those floors. Memory an attack makes the program keep (a buffer per
    connection, a growing queue) holds and counts whole; a moment's peak on a loaded machine (the
    frames of a thread that ran late, queued until it caught up) is memory in use and does not. A
    run shorter than one stretch gives its floor."""
    floors = []
    for i, (t0, _) in enumerate(samples):
        stretch = []
        for t, kb in samples[i:]:
            stretch.append(kb)
            if t >= t0 + held:
                floors.append(min(stretch))
                break
    return max(floors) if floors else min(kb for _, kb in samples)


def resident(pid):
    """The program's resident memory (kB) without its media buffers (shared memory: the pictures
    on their way from the core to the screen, the recording and the stream's encoder). Those are
    the pipeline's, which no peer of the servers reaches; their pools keep what a loaded machine
    had in flight at once (tens of MB on two cores beside busy loops), whatever the attack. The
    servers' connections, requests and frames are in the rest: the heap and the files."""
    return process_status(pid, "VmRSS") - process_status(pid, "RssShmem")


def process_status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


class Player:
    """A client that plays the stream over interleaved TCP and notes the longest time between
    two packets."""

    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", RTSP_PORT), timeout=20 * run_queue.stretch())
        try:
            self.play()
        except BaseException:
            self.sock.close()
            raise
        self.packets = 0
        self.last = time.monotonic()
        self.gap = 0.0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def play(self):
        cseq = 0
        for req in ("DESCRIBE %s RTSP/1.0\r\nAccept: application/sdp\r\n" % URL,
                    "SETUP %s/track0 RTSP/1.0\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n" % URL,
                    "PLAY %s RTSP/1.0\r\n" % URL):
            cseq += 1
            self.sock.sendall(("%sCSeq: %d\r\n\r\n" % (req, cseq)).encode())
            head = recv_head(self.sock, 20 * run_queue.stretch())
            if head is None or not head.startswith(b"RTSP/1.0 200"):
                raise RuntimeError("the player was not served: %r" % head)
            length = [int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")]
            self.rest = head[head.index(b"\r\n\r\n") + 4:]
            if length:
                self.take(length[0])

    @classmethod
    def served(cls):
        """A player, or None when the server did not serve it."""
        try:
            return cls()
        except (OSError, RuntimeError, EOFError):
            return None

    def take(self, n):
        while len(self.rest) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.rest += chunk
        out, self.rest = self.rest[:n], self.rest[n:]
        return out

    def run(self):
        self.sock.settimeout(1.0)
        while not self.stop.is_set():
            try:
                hdr = self.take(4)
                if hdr[:1] != b"$":
                    raise RuntimeError("not interleaved")
                self.take(struct.unpack(">H", hdr[2:4])[0])
            except socket.timeout:
                self.gap = max(self.gap, time.monotonic() - self.last)
                continue
            except (OSError, EOFError, RuntimeError):
                break
            now = time.monotonic()
            self.gap = max(self.gap, now - self.last)
            self.last = now
            self.packets += 1
        self.gap = max(self.gap, time.monotonic() - self.last)

    def reset_gap(self):
        self.last = time.monotonic()
        self.gap = 0.0

    def close(self):
        self.stop.set()
        self.thread.join(10)
        self.sock.close()


def ffprobe_ok():
    r = subprocess.run(["ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries", "stream=codec_name",
                        "-of", "csv=p=0", URL], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    return r.returncode == 0 and b"h264" in r.stdout


class NetAttacks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
        cls.net = NetApp(BIN, "vr_net_attacks.")
        cls.root, cls.app = cls.net.root, cls.net.app
        for port in (PHONE_PORT, RTSP_PORT, ONVIF_PORT):
            if not wait_port(port, timeout=90):
                cls.tearDownClass()
                raise RuntimeError("nothing listens on %d" % port)
        # The stream's buffers and the servers' first clients raise the resident size once; the
        # attacks are measured from where it settles after that. The stream's coder starts at its
        # first client's demand, and a description waits five seconds for the stream's first
        # picture: on a loaded machine the first clients may be refused until it runs.
        try:
            if not wait_for(ffprobe_ok, 120 * run_queue.stretch(), 1):
                raise RuntimeError("the stream does not play")
            player = wait_for(Player.served, 120 * run_queue.stretch(), 1)
            if not player:
                raise RuntimeError("the player was not served")
        except Exception:
            cls.tearDownClass()
            raise
        time.sleep(2)
        player.close()
        ffprobe_ok()

    def player(self):
        """A player of the stream, waited for while the stream's coder starts again."""
        player = wait_for(Player.served, 60 * run_queue.stretch(), 1)
        self.assertIsNotNone(player, "the player was not served")
        return player

    def settle(self):
        """Waits until the resident size holds within 2 MiB for two seconds; its floor then (the
        lowest of those samples), as attacks are measured by the floors the program holds."""
        seen = []

        def still():
            seen.append(self.rss())
            return len(seen) > 8 and max(seen[-8:]) - min(seen[-8:]) < 2048
        wait_for(still, 10, 0.25)
        return min(seen[-8:])

    @classmethod
    def tearDownClass(cls):
        cls.net.stop()

    def server_log_since(self, offset):
        """Bytes of the phone-app server's own lines the log gained after offset (a loaded machine
        has other parts of the program say more meanwhile: frames late, pictures dropped)."""
        with open(self.log_path(), "rb") as f:
            f.seek(offset)
            return sum(len(line) for line in f if any(m.encode() in line for m in SERVER_LOG))

    def log_path(self):
        return os.path.join(self.root, "var", "log", "vr_app.log")

    def log_size(self):
        return os.path.getsize(self.log_path())

    def rss(self):
        return resident(self.app.pid)

    def fds(self):
        return len(os.listdir("/proc/%d/fd" % self.app.pid))

    def fd_targets(self):
        """What each of the program's descriptors stands for (a file, socket:[inode], ...)."""
        out = set()
        for fd in os.listdir("/proc/%d/fd" % self.app.pid):
            try:
                out.add("%s -> %s" % (fd, os.readlink("/proc/%d/fd/%s" % (self.app.pid, fd))))
            except OSError:
                pass  # closed meanwhile
        return out

    def check_fds_given_back(self):
        """Once an attack is over, its peers and the player gone, the program holds at most two
        descriptors more than before it, within 30 s. A failure names those it holds and did not
        hold before, and the server's last lines."""
        if wait_for(lambda: self.fds() <= self.fds_before + 2, 30, 0.2):
            return
        with open(self.log_path(), "rb") as f:
            last = f.read().decode(errors="replace").splitlines()[-40:]
        self.fail("descriptors %d, before %d; held now and not before: %s\nthe log's last lines:\n%s"
                  % (self.fds(), self.fds_before, sorted(self.fd_targets() - self.fd_targets_before),
                     "\n".join(last)))

    def tearDown(self):
        sys.stderr.write("case took %.1f s\n" % (time.monotonic() - self.started))

    def setUp(self):
        self.started = time.monotonic()
        self.assertIsNone(self.app.poll(), "vr_app is running")
        # Connections of the case before may take a moment to be given back.
        self.assertTrue(wait_for(lambda: probe_ok(rtsp_options) is not None and probe_ok(phone_heart_beat) is not None,
                                 60, 0.2))
        self.rss_before, self.fds_before = self.settle(), self.fds()
        self.fd_targets_before = self.fd_targets()

    def check_watch(self, name, watch, services_after=True):
        """The figures of one attack while it lasts: every service answered within its time,
        memory and descriptors within their bounds."""
        held = held_peak(watch.rss_kb)
        sys.stderr.write("%s: longest waits %s, failures %s; resident %d kB before, %d kB held at most for %.0f s "
                         "(%d kB at a moment; bound %d kB over before, %d kB to spare); descriptors %d before, %d at "
                         "most; media buffers %d kB now\n"
                         % (name, {k: round(v, 2) for k, v in watch.worst.items()}, watch.fails, self.rss_before,
                            held, RSS_HELD, max(kb for _, kb in watch.rss_kb), RSS_GROWTH_KB,
                            RSS_GROWTH_KB - (held - self.rss_before), self.fds_before, max(watch.fds),
                            process_status(self.app.pid, "RssShmem")))
        for service, worst in watch.worst.items():
            self.assertEqual(watch.fails[service], 0, service)
            self.assertLess(worst, SERVED_WITHIN * run_queue.stretch(), service)
        self.assertLess(held - self.rss_before, RSS_GROWTH_KB)

    def check_kept(self):
        """Once an attack is over, its peers and the player gone, the resident memory comes back
        within its bound. (While they are there, the connections the server still holds and the
        frames queued for the player are memory in use, not memory kept.)"""
        self.assertTrue(wait_for(lambda: self.rss() - self.rss_before < RSS_KEPT_KB, 30, 0.5),
                        "resident %d kB, before %d kB (media buffers now %d kB)"
                        % (self.rss(), self.rss_before, process_status(self.app.pid, "RssShmem")))

    def test_silent_rtsp_connections_with_onvif_watched(self):
        player = self.player()
        silent = []
        try:
            with Watch(self.app.pid, {"rtsp": rtsp_options, "onvif": onvif_clock}) as watch:
                # In bursts of connections that the kernel completes while the server accepts
                # (about 70 a second on a loaded machine with the sanitizer build).
                end = time.monotonic() + 30
                while len(silent) < 1300 and time.monotonic() < end:
                    burst = []
                    for _ in range(min(20, 1300 - len(silent))):
                        s = socket.socket()
                        s.setblocking(False)
                        s.connect_ex(("127.0.0.1", RTSP_PORT))
                        burst.append(s)
                    waiting = select.poll()
                    for s in burst:
                        waiting.register(s, select.POLLOUT)
                    left = len(burst)
                    while left and time.monotonic() < end:
                        for fd, _ in waiting.poll(1000):
                            waiting.unregister(fd)
                            left -= 1
                    silent += burst
                self.assertTrue(ffprobe_ok(), "ffprobe during the attack")
                time.sleep(1)
            sys.stderr.write("%d silent connections\n" % len(silent))
            self.assertEqual(len(silent), 1300)
            sys.stderr.write("player: longest gap %.2f s, %d packets\n" % (player.gap, player.packets))
            self.assertLess(player.gap, STREAM_GAP * run_queue.stretch())
            self.check_watch("1300 silent RTSP connections", watch)
            self.assertLess(max(watch.fds) - self.fds_before, 2 * RTSP_CONNS + FD_SLACK)
        finally:
            for s in silent:
                s.close()
            player.close()
        self.assertTrue(ffprobe_ok(), "ffprobe after the attack")
        self.check_fds_given_back()
        self.check_kept()

    def test_tunnel_get_legs_opened_and_closed_with_onvif_watched(self):
        player = self.player()
        legs = 0
        try:
            with Watch(self.app.pid, {"rtsp": rtsp_options, "onvif": onvif_clock}) as watch:
                end = time.monotonic() + 10
                while legs < 3000 and time.monotonic() < end:
                    with socket.create_connection(("127.0.0.1", TUNNEL_PORT), timeout=5) as s:
                        s.sendall(b"GET /stream/av1_0 HTTP/1.0\r\nx-sessioncookie: leg%d\r\n"
                                  b"Accept: application/x-rtsp-tunnelled\r\n\r\n" % legs)
                        head = recv_head(s, 5)
                        self.assertTrue(head and head.startswith(b"HTTP/1.0 200 OK"), head)
                    legs += 1
                self.assertTrue(ffprobe_ok(), "ffprobe during the attack")
            sys.stderr.write("%d tunnel GET legs; player: longest gap %.2f s, %d packets\n"
                             % (legs, player.gap, player.packets))
            self.assertLess(player.gap, STREAM_GAP * run_queue.stretch())
            self.check_watch("tunnel GET legs opened and closed", watch)
            self.assertLess(max(watch.fds) - self.fds_before, 2 * RTSP_CONNS + FD_SLACK)
        finally:
            player.close()
        self.assertTrue(ffprobe_ok(), "ffprobe after the attack")
        self.check_fds_given_back()
        self.check_kept()

    def test_eight_phone_clients_that_send_one_frame_then_stay_silent(self):
        silent = []
        try:
            for _ in range(8):
                c = Client()
                silent.append(c)
                self.assertEqual(c.call("1", b"\x55").key(), ("1", DONE, b"\x55"))
                c.reply()
            # Each new client is served at once: the one idle longest gives way to it.
            with Watch(self.app.pid, {"phone": phone_heart_beat}) as watch:
                time.sleep(3)
            self.check_watch("eight one-frame-then-silent phone clients", watch)
            self.assertTrue(silent[0].closed_by_server(10), "the client idle longest gave way")
        finally:
            for c in silent:
                c.close()
        self.check_kept()

    def test_a_mebibyte_of_malformed_bytes_to_the_phone_app(self):
        log_before = self.log_size()
        junk = bytes(random.Random(66).choice(range(0x00, 0xFB)) for _ in range(1 << 20))
        with Watch(self.app.pid, {"phone": phone_heart_beat}) as watch:
            with socket.create_connection(("127.0.0.1", PHONE_PORT), timeout=30) as s:
                t0 = time.monotonic()
                s.sendall(junk)
                # Behind the junk (1 MiB, 1 byte past whole 5-byte heads: 4 more bytes align the
                # reader again) a whole frame: answered once the junk is through, unless the
                # connection has been closed for sending no frame in time before that.
                s.sendall(b"\x00" * 4 + frame("1", b"\x55"))
                s.settimeout(60)
                try:
                    reply = s.recv(1)
                except ConnectionResetError:
                    reply = b""
                took = time.monotonic() - t0
            time.sleep(1)
        server_lines = self.server_log_since(log_before)
        sys.stderr.write("1 MiB of malformed bytes taken in %.2f s (%s); log grew %d bytes, %d of them the server's\n"
                         % (took, "answered" if reply else "closed", self.log_size() - log_before, server_lines))
        self.assertIn(reply, (b"", b"\xfb"))
        self.assertLess(took, 30 * run_queue.stretch())
        self.assertLess(server_lines, LOG_GROWTH)
        self.check_watch("1 MiB of malformed bytes to the phone app", watch)
        self.check_kept()


if __name__ == "__main__":
    unittest.main(verbosity=2)

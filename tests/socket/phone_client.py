"""A phone app's side of the control protocol on TCP port 8080, written from the frame layout
alone (CRC-16/XMODEM through binascii), so that it checks the server rather than sharing its
code. Standard library only.

Frame: 0xFB, L (u32 LE: 22 + payload size), command, status, 16 reserved bytes, payload, CRC of
bytes 1..L (u16 LE)."""

import binascii
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from mkroot import make_root  # noqa: E402

HEAD = 0xFB
DONE, REFUSED, UNKNOWN = 0x00, 0x33, 0xFD


def crc(body):
    return binascii.crc_hqx(body, 0)


def frame(cmd, payload=b"", status=0, length=None, crc_over_head=False):
    """A request frame; length and crc_over_head make broken ones."""
    cmd = cmd.encode() if isinstance(cmd, str) else bytes([cmd])
    body_len = 22 + len(payload) if length is None else length
    body = struct.pack("<I", body_len) + cmd + bytes([status]) + bytes(16) + bytes(payload)
    c = crc(bytes([HEAD]) + body) if crc_over_head else crc(body)
    return bytes([HEAD]) + body + struct.pack("<H", c)


class Reply:
    def __init__(self, cmd, status, payload):
        self.cmd, self.status, self.payload = cmd, status, payload

    def __repr__(self):
        return "Reply(cmd=%r, status=0x%02X, payload=%r)" % (self.cmd, self.status, self.payload)

    def key(self):
        return (self.cmd, self.status, self.payload)


class Client:
    def __init__(self, host="127.0.0.1", port=8080, timeout=10.0, source=None):
        """source: the local address to connect from (any of 127.0.0.0/8 is a requester of its own)."""
        self.sock = socket.create_connection((host, port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        self.buf = b""

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send(self, data):
        self.sock.sendall(data)

    def request(self, cmd, payload=b""):
        self.send(frame(cmd, payload))

    def _take(self, n, timeout):
        end = time.monotonic() + timeout
        while len(self.buf) < n:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("waited %.1f s for %d bytes, have %d" % (timeout, n, len(self.buf)))
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                raise ConnectionError("closed by the server")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def reply(self, timeout=10.0):
        """The next frame from the server, its layout and CRC checked."""
        head = self._take(5, timeout)
        if head[0] != HEAD:
            raise ValueError("bad head 0x%02X" % head[0])
        (length,) = struct.unpack("<I", head[1:5])
        if length < 22 or length > 1 << 20:
            raise ValueError("bad length %d" % length)
        rest = self._take(length - 4 + 2, timeout)
        body = head[1:] + rest[:-2]
        (got,) = struct.unpack("<H", rest[-2:])
        if got != crc(body):
            raise ValueError("bad CRC 0x%04X, computed 0x%04X" % (got, crc(body)))
        if any(body[6:22]):
            raise ValueError("reserved bytes not zero")
        return Reply(chr(body[4]) if 0x20 <= body[4] < 0x7F else body[4], body[5], body[22:])

    def silent(self, wait=0.5):
        """True when nothing arrives within wait seconds (the connection still open)."""
        if self.buf:
            return False
        self.sock.settimeout(wait)
        try:
            self.sock.recv(1, socket.MSG_PEEK)
        except socket.timeout:
            return True
        return False  # a byte arrived, or the connection was closed

    def closed_by_server(self, timeout=10.0):
        """True once the server has closed the connection (any bytes before are dropped)."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.sock.settimeout(max(0.05, end - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except ConnectionResetError:
                return True
            if not chunk:
                return True
        return False

    def call(self, cmd, payload=b""):
        self.request(cmd, payload)
        return self.reply()


def wait_for(cond, timeout=30.0, step=0.02):
    """Polls cond until it gives a true value or the time is up; its last value."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = cond()
        if v:
            return v
        time.sleep(step)
    return cond()


def wait_port(port=8080, host="127.0.0.1", timeout=60.0):
    """Connects until the server accepts (generous: the server under test may start slowly)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            socket.create_connection((host, port), timeout=1.0).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class NetApp:
    """vr_app with VR_NET_SERVICES=1 and ircore_sim on a fresh root made by vr_mkroot (bin_dir
    holds the programs); stop() ends both and removes the root unless VR_KEEP_ROOT=1. The
    program's output goes to vr_app.out in the root; with stderr_apart its standard error goes to
    vr_app.err, so that lines of the two do not run into each other."""

    def __init__(self, bin_dir, prefix, stderr_apart=False):
        import os
        import subprocess
        import tempfile
        self.root = tempfile.mkdtemp(prefix=prefix)
        make_root(bin_dir, self.root)
        env = dict(os.environ, VR_ROOT=self.root)
        env.pop("VR_WINDOW", None)
        self.sim_out = open(os.path.join(self.root, "sim", "ircore_sim.out"), "wb")
        self.sim = subprocess.Popen([os.path.join(bin_dir, "ircore_sim")], env=env, stdout=self.sim_out,
                                    stderr=subprocess.STDOUT)
        self.app = None
        self.app_out = open(os.path.join(self.root, "vr_app.out"), "wb")
        self.app_err = open(os.path.join(self.root, "vr_app.err"), "wb") if stderr_apart else None
        tty = os.path.join(self.root, "dev", "ttyS1")
        if not wait_for(lambda: os.path.exists(tty), 20):
            self.stop()
            raise RuntimeError("ircore_sim did not come up")
        # A small sanitizer quarantine, so that freed memory shows in the resident size soon
        # enough for the tests that watch it.
        asan = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=2"]))
        self.app_cmd = [os.path.join(bin_dir, "vr_app"), "nousb"]
        self.app_env = dict(env, VR_NET_SERVICES="1", ASAN_OPTIONS=asan)
        self.start_app()

    def start_app(self):
        import subprocess
        self.app = subprocess.Popen(self.app_cmd, env=self.app_env, stdout=self.app_out,
                                    stderr=self.app_err or subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def restart_app(self, timeout=60):
        """Stops vr_app as the power key's stop does (SIGINT) and starts it again on the same root;
        True once it has ended with status 0 and been started again."""
        import signal
        import subprocess
        self.app.send_signal(signal.SIGINT)
        try:
            status = self.app.wait(timeout)
        except subprocess.TimeoutExpired:
            return False
        self.start_app()
        return status == 0

    def stop(self):
        import os
        import shutil
        import signal
        import subprocess
        for proc, sig in ((self.app, signal.SIGINT), (self.sim, signal.SIGTERM)):
            if proc is not None and proc.poll() is None:
                proc.send_signal(sig)
                try:
                    proc.wait(30)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.app_out.close()
        if self.app_err:
            self.app_err.close()
        self.sim_out.close()
        if os.environ.get("VR_KEEP_ROOT") != "1":
            shutil.rmtree(self.root, ignore_errors=True)


if __name__ == "__main__":
    import argparse

    p = argparse.ArgumentParser(description="Sends one request to the control server and prints the replies.")
    p.add_argument("cmd", help="command character: 1 heart beat, 2 set time, 3 get, 4 set, 5 function")
    p.add_argument("payload", nargs="?", default="", help="payload as hex bytes, e.g. 0203")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=8080)
    p.add_argument("--replies", type=int, default=1)
    a = p.parse_args()
    with Client(a.host, a.port) as c:
        c.request(a.cmd, bytes.fromhex(a.payload))
        for _ in range(a.replies):
            print(c.reply())

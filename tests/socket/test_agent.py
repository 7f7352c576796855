"""A local agent of our own against agent_link: the Unix-domain socket client and the shared-memory
mailbox, seen through the stream setters' log lines. The shared-memory cases run in an IPC
namespace of their own (in_private_ns.sh ipc), so key 1234 meets no other program."""

import ctypes
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from phone_client import wait_for  # noqa: E402

BIN = os.environ.get("VR_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/bin"))
DEADLINE = 30.0
MSG = struct.Struct("<5i256s")  # type, data, three arguments, rest: 276 bytes
SHM = struct.Struct("<6i1024s")  # flag, type, data, three arguments, text: 1048 bytes


def msg(type_, data=0, a1=0, a2=0, a3=0):
    return MSG.pack(type_, data, a1, a2, a3, b"")


class Link:
    """agent_link on a root of its own; its log lines and console output."""

    def __init__(self, test, *args, root=None):
        self.root = root or tempfile.mkdtemp(prefix="vr_agent.")
        test.addCleanup(shutil.rmtree, self.root, True)
        os.makedirs(os.path.join(self.root, "tmp"), exist_ok=True)
        os.makedirs(os.path.join(self.root, "var", "log"), exist_ok=True)
        self.out_path = os.path.join(self.root, "agent_link.out")
        self.out = open(self.out_path, "wb")
        self.proc = subprocess.Popen([os.path.join(BIN, "agent_link")] + list(args),
                                     env=dict(os.environ, VR_ROOT=self.root), stdout=self.out,
                                     stderr=subprocess.STDOUT)
        test.addCleanup(self.stop)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.out.close()

    def console(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def setter_lines(self):
        """(time in s, function, values) of each stream-setter log line."""
        try:
            with open(os.path.join(self.root, "var", "log", "vr_app.log"), errors="replace") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        out = []
        for m in re.finditer(r"^(\d\d):(\d\d):(\d\d)\.(\d{3}) <\d> \[m_rtsp\.cpp\]\[(set_rtsp_\w+):\d+\]::(.*)$",
                             text, re.M):
            h, mi, s, ms = (int(x) for x in m.group(1, 2, 3, 4))
            out.append((h * 3600 + mi * 60 + s + ms / 1000.0, m.group(5), m.group(6).strip()))
        return out


class Agent:
    """The agent's end of the socket: listens on $VR_ROOT/tmp/vr_agent."""

    def __init__(self, test, root):
        self.path = os.path.join(root, "tmp", "vr_agent")
        self.srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.srv.bind(self.path)
        self.srv.listen(4)
        self.srv.settimeout(DEADLINE)
        self.conn = None
        test.addCleanup(self.close)

    def accept(self):
        self.conn, _ = self.srv.accept()
        self.conn.settimeout(DEADLINE)
        return self.conn

    def receive(self):
        data = b""
        while len(data) < MSG.size:
            chunk = self.conn.recv(MSG.size - len(data))
            if not chunk:
                raise ConnectionError("closed after %d bytes" % len(data))
            data += chunk
        return MSG.unpack(data)

    def close(self):
        if self.conn:
            self.conn.close()
        self.srv.close()


class AgentClient(unittest.TestCase):
    def expect_start(self, link, before, args, data):
        """The two setter calls of a type 180, the second one second after the first."""
        want = [("set_rtsp_rga_chn", "%d %d %d" % args), ("set_rtsp_stop_state", "%d" % data)]
        got = wait_for(lambda: [x for x in link.setter_lines()[before:]][:2]
                       if len(link.setter_lines()) >= before + 2 else None)
        self.assertIsNotNone(got, "both setters called")
        self.assertEqual([(f, v) for _, f, v in got], want)
        gap = got[1][0] - got[0][0]
        self.assertGreaterEqual(gap, 0.99, "a second between the two")
        self.assertLess(gap, 10.0)

    def test_messages_both_ways_and_reconnect(self):
        link = Link(self, "--client")
        # No agent yet: the client keeps trying and says so every 201 failures.
        self.assertTrue(wait_for(lambda: "VR-Client : cannot connect to the server" in link.console()),
                        link.console())
        agent = Agent(self, link.root)
        agent.accept()
        first = agent.receive()
        self.assertEqual(first[0], 179)
        self.assertEqual(first[5], bytes(256), "the rest is zero")

        agent.conn.sendall(msg(180, 0, 1, 2, 3))
        self.expect_start(link, 0, (1, 2, 3), 0)

        # The agent closes: the client comes back and announces itself with type 121.
        agent.conn.close()
        agent.accept()
        self.assertEqual(agent.receive()[0], 121)
        self.assertIn("VR-Client : callback msgtype:120", link.console(), "the loss was handed over first")

        # A message in two pieces, cut inside its first argument, is handed over once and whole.
        whole = msg(180, 1, 0x10004, 5, 6)
        agent.conn.sendall(whole[:10])
        time.sleep(0.3)  # lets the first piece arrive on its own
        agent.conn.sendall(whole[10:])
        self.expect_start(link, 2, (0x10004, 5, 6), 1)
        self.assertTrue(wait_for(lambda: "callback msgtype:180" in link.console()))
        time.sleep(0.5)  # a second hand-over would have logged by now
        self.assertEqual(len(link.setter_lines()), 4, "acted once")

        # Closing with the client's message unread makes its receive fail (connection reset):
        # a lost connection as well, followed by a reconnect.
        agent.conn.close()
        agent.accept()
        agent.conn.recv(1, socket.MSG_PEEK)
        agent.conn.close()
        agent.accept()
        self.assertEqual(agent.receive()[0], 121)
        self.assertIn("VR-Client : fail to receivel!", link.console())

        # The stop message goes out on SIGINT.
        link.proc.send_signal(signal.SIGINT)
        self.assertEqual(agent.receive()[0], 131)
        self.assertEqual(link.proc.wait(DEADLINE), 0)

    def test_socket_path_too_long_is_refused(self):
        base = tempfile.mkdtemp(prefix="vr_agent.")
        self.addCleanup(shutil.rmtree, base, True)
        root = os.path.join(base, "r" * 100)
        link = Link(self, "--client", root=root)
        self.assertTrue(wait_for(lambda: "socket path too long" in link.console()), link.console())
        self.assertNotIn("connect_to_vrserver!", link.console())


def libc_shm():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
    libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    libc.shmat.restype = ctypes.c_void_p
    libc.shmdt.argtypes = [ctypes.c_void_p]
    libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
    return libc


IPC_CREAT, IPC_RMID = 0o1000, 0


class AgentSharedMemory(unittest.TestCase):
    def test_a_segment_that_cannot_be_had_ends_only_its_thread(self):
        # A smaller segment under the key: getting one of 1048 bytes fails.
        libc = libc_shm()
        shm_id = libc.shmget(1234, 16, 0o666 | IPC_CREAT)
        self.assertGreaterEqual(shm_id, 0)
        self.addCleanup(libc.shmctl, shm_id, IPC_RMID, None)
        link = Link(self, "--shm", "--client")
        self.assertTrue(wait_for(lambda: "shmat failed" in link.console()), link.console())
        # The program goes on: its client still meets an agent, and it stops as usual.
        agent = Agent(self, link.root)
        agent.accept()
        self.assertEqual(agent.receive()[0], 179)
        self.assertIsNone(link.proc.poll())
        link.proc.send_signal(signal.SIGINT)
        self.assertEqual(agent.receive()[0], 131)
        self.assertEqual(link.proc.wait(DEADLINE), 0)

    def test_start_message_through_shared_memory(self):
        libc = libc_shm()
        ipc_creat, ipc_rmid = IPC_CREAT, IPC_RMID

        link = Link(self, "--shm")
        self.assertTrue(wait_for(lambda: "Memory attached at" in link.console()), link.console())
        shm_id = libc.shmget(1234, SHM.size, 0o666 | ipc_creat)
        self.assertGreaterEqual(shm_id, 0)
        addr = libc.shmat(shm_id, None, 0)
        self.assertNotIn(addr, (None, ctypes.c_void_p(-1).value))
        self.addCleanup(libc.shmctl, shm_id, ipc_rmid, None)
        self.addCleanup(libc.shmdt, addr)
        flag = ctypes.c_int32.from_address(addr)
        self.assertTrue(wait_for(lambda: flag.value == 0), "the server empties the block")

        # The agent writes the message first and raises the flag last.
        ctypes.memmove(addr + 4, struct.pack("<5i", 180, 0, 7, 8, 9), 20)
        flag.value = 1
        got = wait_for(lambda: link.setter_lines() if len(link.setter_lines()) >= 2 else None)
        self.assertIsNotNone(got)
        self.assertEqual([(f, v) for _, f, v in got], [("set_rtsp_rga_chn", "7 8 9"), ("set_rtsp_stop_state", "0")])
        self.assertGreaterEqual(got[1][0] - got[0][0], 0.99)
        self.assertTrue(wait_for(lambda: flag.value == 0), "the flag returns to 0")
        self.assertIn("vr-app : MSG_START_SERVER!", link.console())

        # Type 187 is taken and ignored; another type is named on the console.
        for type_, line in ((187, None), (42, "Server : default!")):
            ctypes.memmove(addr + 4, struct.pack("<i", type_), 4)
            flag.value = 1
            self.assertTrue(wait_for(lambda: flag.value == 0), type_)
            if line:
                self.assertTrue(wait_for(lambda: line in link.console()))
        self.assertEqual(len(link.setter_lines()), 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)

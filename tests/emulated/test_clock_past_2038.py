"""The 32-bit ARM build under qemu-arm with its wall clock at 2040-03-01 (moved by the preloaded
clock_shift library, never the machine's clock): the main screen's clock shows that date, a photo
is named after it, and the ONVIF server reports it. Run by scripts/cross-test.sh inside a network
namespace of its own (tests/onvif/netns_run.sh).

Environment: VR_BIN_DIR (the host build's helper programs), VR_ARMHF_BIN (the ARM programs),
VR_ARMHF_SYSROOT, VR_CLOCK_SHIFT_LIB (the ARM build of clock_shift)."""
import calendar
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../onvif"))
from onvif_harness import PORT, Reply, envelope, exchange, request  # noqa: E402

BIN_DIR = os.environ["VR_BIN_DIR"]
ARM_BIN = os.environ["VR_ARMHF_BIN"]
SYSROOT = os.environ["VR_ARMHF_SYSROOT"]
SHIFT_LIB = os.environ["VR_CLOCK_SHIFT_LIB"]

# Past 2038-01-19 by two years; early in the day, so the date holds for the whole run.
TARGET = calendar.timegm((2040, 3, 1, 9, 0, 0))
SHIFT = TARGET - int(time.time())
# Deadlines only bound a failing run: the emulated program on a loaded machine is slow.
BOOT_S = 600
STEP_S = 120
KEY_LEFT = 105
EV_KEY, EV_SYN = 1, 0
NAV = "/dev/input/by-path/platform-adc-keys-event"
GET_TIME = '<tds:GetSystemDateAndTime xmlns:tds="http://www.onvif.org/ver10/device/wsdl"/>'


def wait_for(cond, timeout, every=0.2):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        r = cond()
        if r:
            return r
        time.sleep(every)
    return cond()


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def emulated(program, args, root, out, cwd=None):
    """The ARM program under qemu-arm with the moved clock, its output to out."""
    cmd = ["qemu-arm", "-L", SYSROOT, "-E", "LD_PRELOAD=" + SHIFT_LIB, "-E", "VR_CLOCK_SHIFT=%d" % SHIFT,
           os.path.join(ARM_BIN, program)] + args
    env = dict(os.environ, VR_ROOT=root)
    env.pop("VR_WINDOW", None)
    return subprocess.Popen(cmd, cwd=cwd or root, env=env, stdout=out, stderr=subprocess.STDOUT)


def stop(proc, sig=signal.SIGINT):
    if proc and proc.poll() is None:
        proc.send_signal(sig)
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class ClockPast2038(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vr_armhf_2040_")
        subprocess.run([os.path.join(BIN_DIR, "vr_mkroot"), cls.root], check=True, stdout=subprocess.DEVNULL)
        os.makedirs(os.path.join(cls.root, "run"))
        cls.outs = [open(os.path.join(cls.root, n), "w") for n in ("sim.out", "app.out", "onvif.out")]
        cls.sim = subprocess.Popen([os.path.join(BIN_DIR, "ircore_sim"), "--root", cls.root],
                                   env=dict(os.environ, VR_ROOT=cls.root), stdout=cls.outs[0],
                                   stderr=subprocess.STDOUT)
        tty = os.path.join(cls.root, "dev/ttyS1")
        ok = wait_for(lambda: os.path.exists(tty), 30)
        cls.app = emulated("vr_app", ["nousb"], cls.root, cls.outs[1]) if ok else None
        # Both emulated programs start together: the server is a program of its own, in a folder
        # of the root that stays empty (its working-directory files go to the top of the root).
        cls.onvif = emulated("onvif_server", [], cls.root, cls.outs[2], cwd=os.path.join(cls.root, "run"))

    @classmethod
    def tearDownClass(cls):
        stop(cls.onvif, signal.SIGTERM)
        stop(cls.app)
        stop(cls.sim, signal.SIGTERM)
        for f in cls.outs:
            f.close()
        if os.environ.get("VR_KEEP_ROOT"):
            print("root kept: " + cls.root, file=sys.stderr)
        else:
            shutil.rmtree(cls.root, ignore_errors=True)

    def file(self, device_path):
        return read(self.root + device_path)

    def log(self):
        return self.file("/var/log/vr_app.log")

    def tails(self):
        return "\n---- vr_app log\n%s\n---- vr_app output\n%s\n---- onvif_server output\n%s" % (
            self.log()[-3000:], read(os.path.join(self.root, "app.out"))[-3000:],
            read(os.path.join(self.root, "onvif.out"))[-2000:])

    def ready(self):
        """The main screen takes keys and the storage is mounted."""
        return wait_for(lambda: "g_close_app_logo_flag" in self.log() and "keys on" in self.log()
                        and "/mnt/ums" in self.file("/proc/mounts"), BOOT_S, 0.5)

    def press(self, code):
        """A short press as the 32-bit kernel's key records (32-bit seconds and microseconds), on
        the monotonic clock the program has its key events stamped on (the moved wall clock is
        not theirs)."""
        now = time.clock_gettime(time.CLOCK_MONOTONIC)
        sec, usec = int(now), int((now % 1) * 1e6)
        data = b""
        for value in (1, 0):
            data += struct.pack("<IIHHi", sec, usec, EV_KEY, code, value)
            data += struct.pack("<IIHHi", sec, usec, EV_SYN, 0, 0)
        fd = os.open(self.root + NAV, os.O_WRONLY | os.O_NONBLOCK)
        try:
            self.assertEqual(os.write(fd, data), len(data))
        finally:
            os.close(fd)

    def test_1_main_screen_clock_shows_2040(self):
        self.assertIsNotNone(self.app)
        self.assertTrue(self.ready(), self.tails())
        date = re.compile(r'text="(2040/03/01|01/03/2040|03/01/2040)')
        self.assertTrue(wait_for(lambda: date.search(self.file("/sim/ui-tree.txt")), STEP_S, 0.5),
                        self.file("/sim/ui-tree.txt")[-3000:] + self.tails())

    def test_2_photo_named_2040(self):
        self.assertTrue(self.ready(), self.tails())
        photos = os.path.join(self.root, "mnt/ums/Photo")
        name = re.compile(r"IMG_20400301_\d{6}\.jpg$")

        def named():
            try:
                return [n for n in os.listdir(photos) if name.match(n)]
            except OSError:
                return []

        # The program gives the picture's file a few hundred milliseconds and shows a failure
        # toast when it is late, as the emulated program may be: then the press is tried again
        # once that toast has closed. A late file still counts.
        for _ in range(5):
            mark = len(self.log())
            self.press(KEY_LEFT)
            wait_for(lambda: named() or "auto_close_cb->user_data=3" in self.log()[mark:], STEP_S, 0.5)
            if named():
                break
        self.assertTrue(named(), str(os.listdir(photos) if os.path.isdir(photos) else "no Photo folder")
                        + self.tails())

    def test_3_onvif_reports_2040(self):
        def answer():
            try:
                return Reply(exchange(request(envelope(GET_TIME)), timeout=60))
            except OSError:
                return None
        r = wait_for(answer, BOOT_S, 0.5)
        self.assertIsNotNone(r, self.tails())
        self.assertEqual(r.status, 200, r.raw[:2000])
        date = {k: r.texts(k)[0] for k in ("Year", "Month", "Day")}
        self.assertEqual(date, {"Year": "2040", "Month": "3", "Day": "1"}, r.raw[:2000])
        # A second request on a new connection: the server keeps serving.
        self.assertEqual(answer().texts("Year"), ["2040"])


if __name__ == "__main__":
    unittest.main(verbosity=2)

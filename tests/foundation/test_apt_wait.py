#!/usr/bin/env python3
"""The set-up scripts' apt_wait (scripts/apt.sh): while another apt holds one of apt's locks it
waits and runs the command again; any other failure, and success, come back at once with apt's own
words. A stand-in apt-get, first on PATH, answers from a script of replies."""
import os
import shutil
import subprocess
import tempfile
import unittest

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# What apt prints when another apt holds a lock: the download cache, the lists, dpkg's own two.
LOCKED = [
    "E: Could not get lock /var/cache/apt/archives/lock. It is held by process 10387 (apt-get)\n"
    "E: Unable to lock directory /var/cache/apt/archives/",
    "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 77 (apt-get)\n"
    "E: Unable to lock directory /var/lib/apt/lists/",
    "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 5 (apt)\n"
    "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?",
    "E: Could not get lock /var/lib/dpkg/lock. It is held by process 5 (dpkg)\n"
    "E: Unable to lock the administration directory (/var/lib/dpkg/), is another process using it?",
]
FAKE_APT = """#!/bin/sh
n=$(cat "$APT_DIR/runs")
echo $((n + 1)) >"$APT_DIR/runs"
if [ -f "$APT_DIR/reply.$n" ]; then
  cat "$APT_DIR/reply.$n" >&2
  exit 100
fi
echo "apt-get $*"
"""


class AptWait(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vr_apt_wait.")
        with open(os.path.join(self.dir, "apt-get"), "w") as f:
            f.write(FAKE_APT)
        os.chmod(os.path.join(self.dir, "apt-get"), 0o755)
        self.tmp = os.path.join(self.dir, "tmp")
        os.mkdir(self.tmp)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_with(self, replies):
        """apt_wait apt-get update, apt-get answering with REPLIES (stderr, status 100) in turn, then
        succeeding: (status, stdout, stderr, runs)."""
        with open(os.path.join(self.dir, "runs"), "w") as f:
            f.write("0\n")
        for i, reply in enumerate(replies):
            with open(os.path.join(self.dir, "reply.%d" % i), "w") as f:
                f.write(reply + "\n")
        env = dict(os.environ, PATH=self.dir + os.pathsep + os.environ["PATH"], APT_DIR=self.dir, TMPDIR=self.tmp)
        p = subprocess.run(["bash", "-c", '. scripts/apt.sh; apt_wait apt-get update -qq'], cwd=TOP, env=env,
                           capture_output=True, text=True, timeout=120)
        with open(os.path.join(self.dir, "runs")) as f:
            runs = int(f.read())
        self.assertEqual(os.listdir(self.tmp), [], "apt_wait leaves its file of apt's words behind")
        return p.returncode, p.stdout, p.stderr, runs

    def test_a_held_lock_is_waited_for(self):
        for reply in LOCKED:
            with self.subTest(reply.splitlines()[0]):
                status, out, err, runs = self.run_with([reply, reply])
                self.assertEqual((status, runs), (0, 3))
                self.assertEqual(out, "apt-get update -qq\n")
                self.assertEqual(err.count("waiting for its lock"), 1, err)
                self.assertNotIn("E: ", err)

    def test_other_failures_and_success_come_back_at_once(self):
        cases = [
            ("success", [], 0, ""),
            ("a package apt does not know", ["E: Unable to locate package libnothing-dev"], 100,
             "E: Unable to locate package libnothing-dev\n"),
            ("no network", ["W: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease"], 100,
             "W: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease\n"),
        ]
        for name, replies, want_status, want_err in cases:
            with self.subTest(name):
                status, _, err, runs = self.run_with(replies)
                self.assertEqual((status, runs, err), (want_status, 1, want_err))


if __name__ == "__main__":
    unittest.main()

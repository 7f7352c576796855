"""A standard ONVIF client (the npm onvif package) against the server with the factory
configuration. Runs inside its own network namespace (netns_run.sh)."""
import json
import os
import subprocess
import time
import unittest

from onvif_harness import FACTORY_DEVICE_INFO, Server

HERE = os.path.dirname(os.path.abspath(__file__))


def client(*steps):
    p = subprocess.run(["node", os.path.join(HERE, "onvif_client.js")] + list(steps), cwd=HERE,
                       capture_output=True, text=True, timeout=60)
    if p.returncode != 0:
        raise AssertionError(p.stderr)
    return json.loads(p.stdout.strip().splitlines()[-1])


class NpmClient(unittest.TestCase):
    def test_reads_date_time_and_device_information(self):
        with Server():
            before = time.time()
            got = client("time", "info")
            after = time.time()
        info = got["info"]
        self.assertEqual((info["manufacturer"], info["model"], info["firmwareVersion"], info["serialNumber"],
                          info["hardwareId"]), FACTORY_DEVICE_INFO)
        t = time.mktime(time.strptime(got["time"][:19], "%Y-%m-%dT%H:%M:%S")) - time.timezone
        self.assertTrue(before - 2 <= t <= after + 1, (before, got["time"], after))


if __name__ == "__main__":
    unittest.main(verbosity=2)

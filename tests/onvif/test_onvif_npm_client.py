"""A standard ONVIF client (the npm onvif package) against the server with the factory
configuration. Runs inside its own network namespace (netns_run.sh)."""
import json
import os
import subprocess
import time
import unittest

from onvif_harness import FACTORY_DEVICE_INFO, Server

HERE = os.path.dirname(os.path.abspath(__file__))


def client(*steps, user=None):
    env = dict(os.environ)
    if user:
        env["VR_ONVIF_USER"], env["VR_ONVIF_PASSWORD"] = user
    p = subprocess.run(["node", os.path.join(HERE, "onvif_client.js")] + list(steps), cwd=HERE, env=env,
                       capture_output=True, text=True, timeout=60)
    if p.returncode != 0:
        raise AssertionError(p.stderr)
    return json.loads(p.stdout.strip().splitlines()[-1])


class NpmClient(unittest.TestCase):
    users = None  # the factory configuration: no users, no authentication
    user = None

    def server(self):
        return Server(users=self.users)

    def client(self, *steps):
        return client(*steps, user=self.user)

    def test_reads_date_time_and_device_information(self):
        with self.server():
            before = time.time()
            got = self.client("time", "info")
            after = time.time()
        info = got["info"]
        self.assertEqual((info["manufacturer"], info["model"], info["firmwareVersion"], info["serialNumber"],
                          info["hardwareId"]), FACTORY_DEVICE_INFO)
        t = time.mktime(time.strptime(got["time"][:19], "%Y-%m-%dT%H:%M:%S")) - time.timezone
        self.assertTrue(before - 2 <= t <= after + 1, (before, got["time"], after))

    def test_reads_capabilities_services_profiles_sources_and_addresses(self):
        with self.server():
            got = self.client("capabilities", "services", "info", "profiles", "sources", "stream", "snapshot")
        for step, value in got.items():
            self.assertNotIn("error", value if isinstance(value, dict) else {}, (step, value))
        caps = got["capabilities"]
        self.assertEqual(caps["media"]["XAddr"], "http://127.0.0.1:8081/media_service")
        self.assertEqual(caps["PTZ"]["XAddr"], "http://127.0.0.1:8081/ptz_service")
        self.assertEqual([s["XAddr"].rsplit("/", 1)[1] for s in got["services"]],
                         ["device_service", "media_service", "event_service", "ptz_service", "image_service"])
        self.assertEqual(got["info"]["model"], "VR-Sight")
        profile = got["profiles"][0]
        self.assertEqual(profile["$"]["token"], "PROFILE_000")
        enc = profile["videoEncoderConfiguration"]
        self.assertEqual((enc["encoding"], enc["resolution"]["width"], enc["resolution"]["height"]), ("H264", 1024, 768))
        self.assertEqual(got["sources"][0]["resolution"], {"width": 1280, "height": 720})
        self.assertEqual(got["stream"]["uri"], "rtsp://127.0.0.1:8554/stream/av1_0")
        self.assertEqual(got["snapshot"]["uri"], "http://127.0.0.1:8081/snapshot/PROFILE_000")


class NpmClientWithAuthentication(NpmClient):
    """The same calls signed by a User-level account: all of them read, which that level may."""
    users = [("admin", "adminpw", "Administrator"), ("viewer", "viewerpw", "User")]
    user = ("viewer", "viewerpw")


if __name__ == "__main__":
    unittest.main(verbosity=2)

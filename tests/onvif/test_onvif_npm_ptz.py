"""The npm onvif client connects and drives PTZ and imaging on the factory profile; nothing moves,
the model records the settings. Runs inside its own network namespace (netns_run.sh)."""
import json
import os
import subprocess
import unittest

from onvif_harness import Server

HERE = os.path.dirname(os.path.abspath(__file__))


class NpmPtzImaging(unittest.TestCase):
    def test_connect_then_ptz_and_imaging(self):
        with Server():
            p = subprocess.run(["node", os.path.join(HERE, "onvif_ptz.js")], cwd=HERE, capture_output=True, text=True,
                               timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        got = json.loads(p.stdout.strip().splitlines()[-1])
        self.assertEqual(got["connect"], {"profiles": 1, "sources": 1})
        for step in ("nodes", "configurations", "absoluteMove", "relativeMove", "continuousMove", "stop", "setPreset",
                     "getPresets", "gotoPreset", "removePreset", "gotoHomePosition", "setHomePosition", "getStatus",
                     "getImagingSettings", "setImagingSettings", "getImagingSettingsAgain"):
            with self.subTest(step=step):
                value = got[step]
                self.assertFalse(isinstance(value, dict) and "error" in value, value)
        self.assertIn("NODE_000", got["nodes"])
        self.assertEqual(got["getPresets"]["door"]["$"]["token"], "PRESET_0")
        self.assertEqual(got["getStatus"]["moveStatus"], {"panTilt": "IDLE", "zoom": "IDLE"})
        self.assertEqual(got["getImagingSettings"]["brightness"], 50)
        self.assertEqual(got["getImagingSettingsAgain"]["brightness"], 42)
        self.assertEqual(got["outsideSpace"], {"error": "ONVIF SOAP Fault: Invalid Postion"})


if __name__ == "__main__":
    unittest.main(verbosity=2)

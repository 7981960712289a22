"""KestlLauncher: the BMC's tool disk attached at start, then disconnected
and detached at the first trigger unless the tool is wanted."""
import unittest

from policylib import Session, default_machine, set_pcd

OEM = 0x36


class KestlCases(unittest.TestCase):
    def boot(self, tool=None, mutate=None):
        m = default_machine()
        if tool is not None:
            m["bmc"]["tool"] = tool
        if mutate:
            mutate(m)
        s = Session(m)
        self.addCleanup(s.close)
        return s.run(state=False)

    def disk_requests(self, r):
        return r.hexes(OEM, 0x09, 0x08)

    def test_tool_not_wanted_is_detached_once(self):
        r = self.boot()
        self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
        self.assertEqual(self.disk_requests(r), ["c7d6000801", "c7d6000800", "c7d6000802", "c7d6000802"])
        self.assertEqual(r.hexes(OEM, 0x0B, 0x14), ["c7d60014"])
        self.assertEqual(r.hexes(OEM, 0x09, 0x15), [])
        self.assertEqual(r.machine_json()["tool_disk"], {"present": True, "disconnected": True})
        self.assertEqual(r.pcds()["PcdKestlDiskDetached"], 1)
        self.assertIn("Disconnect Kestl HDisk Status=Success", r.log())

    def test_tool_wanted_stays(self):
        r = self.boot({"option": 1})
        self.assertEqual(self.disk_requests(r), ["c7d6000801"])
        self.assertEqual(r.hexes(OEM, 0x09, 0x15), ["c7d6001500000000"])
        self.assertEqual(r.machine_json()["tool_disk"], {"present": True, "disconnected": False})
        pcds = r.pcds()
        self.assertEqual((pcds["PcdKestlOptionEnabled"], pcds["PcdKestlOption"], pcds["PcdKestlDiskDetached"]),
                         (1, 1, 0))

    def test_bmc_never_done_switching(self):
        r = self.boot({"switch_polls": 1000})
        self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
        queries = [q for q in self.disk_requests(r) if q == "c7d6000802"]
        # Both triggers try: the disk never counts as detached.
        self.assertEqual(len(queries), 50)
        self.assertEqual(r.machine_json()["post_codes"].count("feff"), 2)
        self.assertEqual(r.pcds()["PcdKestlDiskDetached"], 0)

    def test_no_disk_at_the_path_still_detaches(self):
        r = self.boot({"host_disk": False})
        self.assertIn("Disconnect Kestl HDisk locate device path Status=Not Found", r.log())
        self.assertEqual(self.disk_requests(r)[:2], ["c7d6000801", "c7d6000800"])
        self.assertEqual(r.machine_json()["tool_disk"], {"present": False, "disconnected": False})

    def test_platform_without_tool(self):
        r = self.boot(mutate=lambda m: set_pcd(m, "PcdKestlDisabled", 1))
        self.assertEqual(self.disk_requests(r), ["c7d6000800"])
        images = {i["name"]: i for i in r.summary()["boots"][0]["images"]}
        self.assertEqual(images["KestlLauncher"]["status"], "Not Ready")


if __name__ == "__main__":
    unittest.main()

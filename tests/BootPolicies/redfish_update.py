"""RedfishUpdateBridge with the outside update path (the boot script's
firmware_update step): the BMC's update information, the update reset
through the PCH and what the next boot sees."""
import json
import os
import unittest

from policylib import Session, default_machine

GLOBAL_RESET_GUID = bytes.fromhex("4c1bb39deff5bb48942b181f7e3a3e40")


def machine_with_update(text="BIOS 5.22", requested=1, present=1, pch_reset=True):
    m = default_machine()
    m.setdefault("transfer_channel", {})["update_info"] = {"requested": requested, "present": present, "text": text}
    m["chipset"]["pch_reset"] = pch_reset
    return m


class NoUpdate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = Session()
        cls.r = cls.s.run(state=False)

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def test_usb_lan_closed_and_nothing_to_do(self):
        self.assertEqual(self.r.proc.returncode, 0, self.r.proc.stderr)
        self.assertEqual(self.r.hexes(0x36, 0x09, 0x1A), ["c7d6001a0101"])
        log = self.r.log()
        self.assertIn("Get update info: 0 0 []", log)
        self.assertIn("[machine] update requested=0 file=0 info=\n", log)


class UpdateAcrossBoots(unittest.TestCase):
    """An update the BMC holds: the first boot resets for it through the
    PCH, the next applies it and boots on."""

    @classmethod
    def setUpClass(cls):
        cls.s = Session(machine_with_update())
        cls.r = cls.s.run(boots=3)

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def test_first_boot_resets_through_the_pch(self):
        self.assertEqual(self.r.proc.returncode, 0, self.r.proc.stderr)
        boots = self.r.summary()["boots"]
        self.assertEqual([b["end"] for b in boots], ["reset", "handoff"])
        reset = boots[0]["reset"]
        self.assertEqual((reset["via"], reset["pch_type"], reset["type"]), ("pch", 4, "cold"))
        data = bytes.fromhex(reset["data"])
        self.assertTrue(data.endswith(GLOBAL_RESET_GUID))
        text = data[:-16].decode("utf-16-le")
        self.assertTrue(text.endswith("\0") and len(text) > 1)
        log = self.r.log(1)
        self.assertIn("Get update info: 1 1 [BIOS 5.22]", log)
        self.assertIn("[machine] update requested=1 file=1 info=[bios.bin] BIOS 5.22", log)
        cmos = bytes.fromhex(self.r.machine_json(1)["cmos"]["upper"])
        self.assertEqual(cmos[0x56] & 1, 1)

    def test_second_boot_applies_it(self):
        self.assertIn("[machine] update applied", self.r.log(2))
        cmos = bytes.fromhex(self.r.machine_json(2)["cmos"]["upper"])
        self.assertEqual(cmos[0x56] & 1, 0)
        self.assertEqual(self.s.bmc_state()["update_info"], {"requested": 0, "present": 0, "text": ""})


class Cases(unittest.TestCase):
    def run_machine(self, machine, boots=None):
        s = Session(machine)
        self.addCleanup(s.close)
        return s.run(boots=boots, state=False)

    def test_without_pch_reset_protocol(self):
        r = self.run_machine(machine_with_update(pch_reset=False), boots=1)
        self.assertIn("Failed to locate pch reset protocol Not Found", r.log())
        reset = r.summary()["boots"][0]["reset"]
        self.assertEqual((reset["via"], reset.get("pch_type"), reset["type"]), ("runtime", None, "cold"))

    def test_requested_without_file_does_not_reset(self):
        r = self.run_machine(machine_with_update(present=0))
        self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
        self.assertIn("[machine] update requested=1 file=0 info=\n", r.log())

    def test_text_filling_the_block(self):
        # 216 characters and no NUL after them: the log shows all 216, the
        # protocol's information keeps 127 characters.
        text = "".join(chr(ord("A") + i % 26) for i in range(216))
        r = self.run_machine(machine_with_update(text=text, present=1, requested=0))
        self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
        log = r.log()
        self.assertIn("Get update info: 0 1 [%s]" % text, log)
        self.assertIn("info=" + ("[bios.bin] " + text)[:127] + "\n", log)


if __name__ == "__main__":
    unittest.main()

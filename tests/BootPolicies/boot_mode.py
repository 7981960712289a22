"""BootModePolicy: the boot mode decision across boots (the BMC's boot
flags and boot mode, the one-shot recovery variable), the setup items that
follow it, the CMOS flag and the password-clear jumper. Requests, variables,
CMOS and the platform record are read back with struct and json."""
import struct
import unittest

from policylib import (IANA, KRO_LAST_OEM_GUID, Session, add_variable, default_machine,
                       patch_variable, set_pcd, u8)

OEM, CHASSIS = 0x36, 0x00
BOOT_MODE_OFFSET = 0x009       # record BootMode
OPROM_POLICY_OFFSET = 0x64919  # record OpRomPolicy[4]


def get_boot_mode_asked(run, boot=1):
    return run.hexes(OEM, 0x0B, 0x2E, boot)


class DefaultMachine(unittest.TestCase):
    """The built-in machine twice on one state folder; CMOS upper 0x54
    seeded with the fast-boot disable flag and two other bits."""

    @classmethod
    def setUpClass(cls):
        m = default_machine()
        m["cmos"]["upper"]["0x54"] = "0xA2"
        cls.s = Session(m)
        cls.r1 = cls.s.run()
        cls.cmos1 = cls.s.cmos_upper()
        cls.r2 = cls.s.run()

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def test_handoff(self):
        self.assertEqual(self.r1.proc.returncode, 0, self.r1.proc.stderr)

    def test_requests(self):
        self.assertEqual(self.r1.hexes(OEM, 0x04, 0x0E), ["c7d6000e01"])
        self.assertEqual(self.r1.hexes(CHASSIS, 0x09), ["000000", "050000"])
        self.assertEqual(get_boot_mode_asked(self.r1), [])

    def test_variables(self):
        self.assertEqual(self.r1.variable("BootModeForHid"), (3, b"\x01"))
        setup = self.r1.variable("Setup")[1]
        self.assertEqual(len(setup), 403)
        self.assertEqual((setup[0x150], setup[0x142]), (1, 2))
        self.assertEqual(setup[0x143:0x147], b"\x01" * 4)
        net = self.r1.variable("NetworkStackVar")[1]
        self.assertEqual(len(net), 11)
        self.assertEqual((net[0], net[1], net[10]), (1, 1, 1))
        items = self.r1.variable("SetupItemsCtrl")[1]
        self.assertEqual(items[19:23], b"\x01" * 4)
        self.assertEqual(items[40], 1)
        self.assertIsNone(self.r1.variable("KroRecoveryBootMode"))

    def test_record(self):
        rec = self.r1.record()
        self.assertEqual(u8(rec, BOOT_MODE_OFFSET), 1)
        self.assertEqual(rec[OPROM_POLICY_OFFSET:OPROM_POLICY_OFFSET + 4], b"\x01" * 4)

    def test_cmos_flag_cleared_other_bits_kept(self):
        # The hub owns bits 0-2 (debug mode): compare the bits this driver
        # must not touch besides the flag.
        self.assertEqual(self.cmos1[0x54] & 0xF8, 0x20)

    def test_second_run_keeps_setup_items(self):
        self.assertIn("No need to update SetupItemsCtrl", self.r2.log())
        self.assertNotIn("No need to update SetupItemsCtrl", self.r1.log())


class OneTimeOverride(unittest.TestCase):
    """The BMC asks for legacy boot once (boot flags valid, not persistent):
    the run after it starts again from UEFI."""

    @classmethod
    def setUpClass(cls):
        m = default_machine()
        m["bmc"] = {"boot_flags": "8000000000", "boot_mode": {"present": True, "mode": 1}}
        cls.s = Session(m)
        cls.r1 = cls.s.run()
        cls.r2 = cls.s.run()

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def test_first_run_boots_legacy(self):
        r = self.r1
        self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
        self.assertEqual(get_boot_mode_asked(r), ["c7d6002e"])
        self.assertEqual(r.variable("Setup")[1][0x150], 0)
        self.assertEqual(r.variable("KroRecoveryBootMode"), (3, b"\x01"))
        self.assertEqual(r.variable("BootModeForHid"), (3, b"\x00"))
        self.assertEqual(u8(r.record(), BOOT_MODE_OFFSET), 0)
        setup = r.variable("Setup")[1]
        self.assertEqual(setup[0x142], 1)
        self.assertEqual(setup[0x143:0x147], b"\x02" * 4)
        self.assertEqual(r.variable("NetworkStackVar")[1][10], 0)
        self.assertEqual(r.pcds()["PcdKroBootMode"], 0)

    def test_second_run_restores_uefi(self):
        r = self.r2
        self.assertIn("Recovery BIOS boot mode:1", r.log())
        self.assertEqual(r.hexes(OEM, 0x04, 0x0E), ["c7d6000e01"])
        self.assertIsNone(r.variable("KroRecoveryBootMode"))
        self.assertEqual(r.variable("Setup")[1][0x150], 1)
        self.assertEqual(r.variable("BootModeForHid"), (3, b"\x01"))
        # The one-time flags lost their valid bit at the power-on.
        self.assertEqual(get_boot_mode_asked(r), [])
        self.assertEqual(self.s.bmc_state()["boot_options"]["boot_flags"][:2].lower(), "00")


class BmcCases(unittest.TestCase):
    """One run per BMC situation."""

    def boot(self, bmc, mutate=None):
        m = default_machine()
        m["bmc"] = bmc
        if mutate:
            mutate(m)
        s = Session(m)
        self.addCleanup(s.close)
        r = s.run()
        self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
        return r

    def test_bmc_boot_mode(self):
        # (case, BMC section, boot mode of this boot, recovery variable)
        cases = [
            ("persistent", {"boot_flags": "C000000000", "boot_mode": {"present": True, "mode": 1}}, 0, None),
            ("copy feature", {"boot_flags": "8000000000",
                              "boot_mode": {"present": True, "mode": 1, "tool_copy_active": 1}}, 0, None),
            ("same mode", {"boot_flags": "8000000000", "boot_mode": {"present": True, "mode": 2}}, 1, None),
            ("mode not present", {"boot_flags": "8000000000", "boot_mode": {"present": False, "mode": 1}}, 1, None),
            # An unknown mode changes nothing; the mode in force is kept for
            # the next boot all the same.
            ("unknown mode", {"boot_flags": "8000000000", "boot_mode": {"present": True, "mode": 7}}, 1,
             (3, b"\x01")),
        ]
        for name, bmc, mode, recovery in cases:
            with self.subTest(name):
                r = self.boot(bmc)
                self.assertEqual(get_boot_mode_asked(r), ["c7d6002e"])
                self.assertEqual(r.variable("KroRecoveryBootMode"), recovery)
                self.assertEqual(r.variable("BootModeForHid"), (3, bytes([mode])))
                self.assertEqual(r.variable("Setup")[1][0x150], mode)

    def test_flags_not_valid_skip_boot_mode_query(self):
        r = self.boot({"boot_flags": "4000000000", "boot_mode": {"present": True, "mode": 1}})
        self.assertEqual(get_boot_mode_asked(r), [])
        self.assertEqual(r.variable("BootModeForHid"), (3, b"\x01"))

    def test_set_in_progress_budget(self):
        r = self.boot({"set_in_progress_polls": 20})
        self.assertEqual(r.hexes(CHASSIS, 0x09), ["000000"] * 11 + ["050000"])

    def test_failed_polls_time_out_and_keep_the_pcd(self):
        # Every poll fails: two retries each, so six polls and no boot flags;
        # the PCD keeps the description's value, BootModeForHid is not written.
        r = self.boot({"faults": [{"netfn": 0, "cmd": 9, "device_error": True}]},
                      lambda m: set_pcd(m, "PcdKroBootMode", 0))
        self.assertEqual(r.hexes(CHASSIS, 0x09), ["000000"] * 6)
        self.assertIn("IpmiWaitSetInProgressClear: Status: Time out", r.log())
        self.assertEqual(r.pcds()["PcdKroBootMode"], 0)
        self.assertIsNone(r.variable("BootModeForHid"))

    def test_no_bmc(self):
        r = self.boot({"absent": True})
        self.assertIn("Failed to locate ipmi protocol Not Found", r.log())
        # The rest still runs.
        self.assertEqual(r.variable("Setup")[1][0x142], 2)
        self.assertIsNone(r.variable("BootModeForHid"))


class SetupCases(unittest.TestCase):
    def boot(self, mutate):
        m = default_machine()
        mutate(m)
        s = Session(m)
        self.addCleanup(s.close)
        r = s.run()
        self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
        return r

    def test_user_policy_bytes_kept(self):
        # Byte 0x147 set: the four policy bytes stay, 0x142 follows the mode.
        r = self.boot(lambda m: patch_variable(m, "Setup", 0x142, bytes([0, 7, 2, 7, 7, 1])))
        setup = r.variable("Setup")[1]
        self.assertEqual(setup[0x142], 2)
        self.assertEqual(setup[0x143:0x148], bytes([7, 2, 7, 7, 1]))
        self.assertEqual(r.record()[OPROM_POLICY_OFFSET:OPROM_POLICY_OFFSET + 4], bytes([7, 2, 7, 7]))
        self.assertEqual(r.variable("NetworkStackVar")[1][10], 0)

    def test_uefi_boot_option_policy_follows_mode(self):
        guid = "43CDCC8E-96B4-48CF-B9A0-B5EE9C7FD561"
        r = self.boot(lambda m: add_variable(m, "UefiBootOptionPolicy", guid, b"\x00", attributes=7))
        self.assertEqual(r.variable("UefiBootOptionPolicy"), (7, b"\x01"))

    def test_recovery_variable_of_wrong_size_is_dropped(self):
        guid = "5D8B6E77-03A3-4C70-A36C-294184536C73"
        r = self.boot(lambda m: add_variable(m, "KroRecoveryBootMode", guid, b"\x00\x00"))
        self.assertIsNone(r.variable("KroRecoveryBootMode"))
        self.assertEqual(r.hexes(OEM, 0x04, 0x0E), ["c7d6000e01"])
        self.assertNotIn("Recovery BIOS boot mode:", r.log())


class PasswordClear(unittest.TestCase):
    """The jumper (pad 8 of group 2 low) or PcdKroPasswordClear: both
    passwords cleared, the message reported, the machine halted."""

    MESSAGE = (b"BIOS password is cleared. please power off system, and restore password "
               b"jumper to normal!\0")

    def boot(self, jumper_low, pcd):
        m = default_machine()
        if jumper_low:
            m["chipset"]["gpio"] = [{"group": 2, "pad": 8, "level": 0}]
        set_pcd(m, "PcdKroPasswordClear", pcd)
        patch_variable(m, "AMITSESetup", 0, bytes((i % 251) + 1 for i in range(241)))
        # The hub repairs the setup browser (clearing the same bytes) when the
        # OEM identity changed; a recorded identity keeps it out of the way.
        add_variable(m, "KroLastOem", KRO_LAST_OEM_GUID, b"\0\0\0\0")
        s = Session(m)
        self.addCleanup(s.close)
        return s.run()

    def test_halts_with_passwords_cleared(self):
        for jumper_low, pcd in ((True, 0), (False, 1)):
            with self.subTest(jumper_low=jumper_low, pcd=pcd):
                r = self.boot(jumper_low, pcd)
                self.assertEqual(r.proc.returncode, 1)
                self.assertEqual(r.summary()["boots"][0]["end"], "hang")
                tse = r.variable("AMITSESetup")[1]
                self.assertEqual(tse[:80], bytes(80))
                self.assertEqual(tse[80:], bytes((i % 251) + 1 for i in range(80, 241)))
                texts = [bytes.fromhex(c["data"]) for c in r.status_codes() if c["reporter"] == "BootModePolicy"]
                self.assertEqual(texts, [self.MESSAGE])

    def test_open_jumper_keeps_passwords(self):
        r = self.boot(False, 0)
        self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
        self.assertEqual(r.variable("AMITSESetup")[1][:3], bytes([1, 2, 3]))


if __name__ == "__main__":
    unittest.main()

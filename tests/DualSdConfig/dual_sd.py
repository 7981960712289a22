"""DualSdConfig on removable volumes: STATUS.TXT decides between switching
the module's USB port off, asking it to disconnect and rewriting
CONFIG.TXT from its start. The volumes' files after the run, the PCD and
the debug log are read back; the description's folders stay untouched."""
import filecmp
import json
import os
import shutil
import tempfile
import unittest

from policylib import Session, default_machine

# The module's status file: every configuration key, the two card states.
STATUS = ("Signature, H$SS\nS0Stat, {s0}\nS1Stat, {s1}\nPrimary, S0\n{scope}"
          "WrErrLimit, 3\nRdErrLimit, 3\n")
OLD_CONFIG = b"Signature, XXXX\nPrimary, S0\nScope, 0\nWrErrLimit, 9\nRdErrLimit, 9\n# kept after the rewrite #\n"
OLD_DISCON = b"No, stay connected"

# name: (card 0, card 1, Scope item, DISCON.TXT present, removable)
VOLUMES = {
    "card1": ("Absent", "Active", False, True, True),
    "both": ("Active", "Active", True, True, True),
    "nodiscon": ("Active", "Active", False, False, True),
    "none": ("Absent", "Absent", True, True, True),
    "fixed": ("Absent", "Active", True, True, False),
}


class DualSdTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kro-dualsd-")
        machine = default_machine()
        machine["volumes"] = []
        for name, (s0, s1, scope, discon, removable) in VOLUMES.items():
            folder = os.path.join(cls.dir, "src", name)
            os.makedirs(folder)
            with open(os.path.join(folder, "STATUS.TXT"), "w") as f:
                f.write(STATUS.format(s0=s0, s1=s1, scope="Scope, 1\n" if scope else ""))
            with open(os.path.join(folder, "CONFIG.TXT"), "wb") as f:
                f.write(OLD_CONFIG)
            if discon:
                with open(os.path.join(folder, "DISCON.TXT"), "wb") as f:
                    f.write(OLD_DISCON)
            machine["volumes"].append({"name": name, "folder": folder, "removable": removable})
        shutil.copytree(os.path.join(cls.dir, "src"), os.path.join(cls.dir, "pristine"))
        cls.session = Session(machine)
        cls.run1 = cls.session.run()

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def volume_file(self, volume, name):
        with open(os.path.join(self.run1.out, "volumes", volume, name), "rb") as f:
            return f.read()

    def test_handoff_and_the_module_files(self):
        self.assertEqual(self.run1.proc.returncode, 0, self.run1.proc.stderr)
        # Card 0 absent, card 1 active, no Scope item: the items present,
        # primary S1, from the start of the file; the old bytes after it.
        written = b"Signature, H$SS\nPrimary, S1\nWrErrLimit, 4\nRdErrLimit, "
        self.assertEqual(self.volume_file("card1", "CONFIG.TXT"), written + OLD_CONFIG[len(written):])
        # Both active: "Yes" over the start of DISCON.TXT, CONFIG.TXT untouched.
        self.assertEqual(self.volume_file("both", "DISCON.TXT"), b"Yes" + OLD_DISCON[3:])
        self.assertEqual(self.volume_file("both", "CONFIG.TXT"), OLD_CONFIG)
        # Both active without DISCON.TXT: nothing created, nothing written.
        self.assertEqual(sorted(os.listdir(os.path.join(self.run1.out, "volumes", "nodiscon"))),
                         ["CONFIG.TXT", "STATUS.TXT"])
        self.assertEqual(self.volume_file("none", "CONFIG.TXT"), OLD_CONFIG)
        # The fixed disk is never opened.
        self.assertTrue(filecmp.cmpfiles(os.path.join(self.run1.out, "volumes", "fixed"),
                                         os.path.join(self.dir, "pristine", "fixed"),
                                         ["STATUS.TXT", "CONFIG.TXT", "DISCON.TXT"], shallow=False)[0],
                        ["STATUS.TXT", "CONFIG.TXT", "DISCON.TXT"])

    def test_no_card_switches_the_usb_port_off(self):
        with open(os.path.join(self.run1.out, "boot-1", "pcds.json")) as f:
            pcds = {p["name"]: p["value"] for p in json.load(f)}
        self.assertIs(pcds["KroPcdDisableDsdUsbPort"], True)
        log = self.run1.log()
        self.assertIn("Dual SD card not present, set KroPcdDisableDsdUsbPort!", log)
        # A DISCON.TXT that could not be opened is not closed.
        self.assertIn("Open disconn.txt file Not Found", log)
        self.assertNotIn("not open", log)
        self.assertIn("Write the Primary value to the CONFIG.TXT Success", log)

    def test_the_description_folders_are_never_written(self):
        match, mismatch, errors = filecmp.cmpfiles(
            os.path.join(self.dir, "src"), os.path.join(self.dir, "pristine"),
            [os.path.join(v, n) for v in VOLUMES for n in ("STATUS.TXT", "CONFIG.TXT", "DISCON.TXT")
             if n != "DISCON.TXT" or VOLUMES[v][3]], shallow=False)
        self.assertEqual((mismatch, errors), ([], []))
        # The state keeps the copies: a second run works on them (card1's
        # CONFIG.TXT already holds the configuration and stays so).
        run2 = self.session.run()
        self.assertEqual(run2.proc.returncode, 0, run2.proc.stderr)
        with open(os.path.join(run2.out, "volumes", "both", "DISCON.TXT"), "rb") as f:
            self.assertEqual(f.read(), b"Yes" + OLD_DISCON[3:])


if __name__ == "__main__":
    unittest.main()

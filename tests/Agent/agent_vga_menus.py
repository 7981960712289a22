"""The agent's VGA hand-over menus end to end: keys into `krosim agent`, the
console text (with colours, on a terminal), the hand-over slots the BMC
keeps, and what the next boot reads from them."""
import json
import os
import pty
import re
import shutil
import struct
import subprocess
import tempfile
import tty
import unittest
import uuid
import zlib

from agentlib import KROSIM, LIMIT, Agent

DIAG_SIGNATURE = uuid.UUID("545E2334-3C3B-4220-8B8F-D821E1A4DCB2").bytes_le
SLOT0_GUID = uuid.UUID("D8D9E4BA-685F-4088-B5F7-5C779C23C78C").bytes_le
SGR = re.compile(rb"\x1b\[[0-9;]*m")
GREEN = b"\x1b[0;97;42m"   # attribute 0x2F
RED = b"\x1b[0;97;41m"     # attribute 0x4F
FAST_BOOT_DATA_OFFSET = 0x318

DIAG_DISABLED = b"\r\n Current Diag Mode: [ Disable ]\r\n"
FAST_BOOT_DISPLAY = (b"\r\n Current Fast Boot: [ Enable  ]\r\n"
                     b"     --- Skip OEM IPMI Config : [ Enable  ]\r\n"
                     b"     --- Skip Redfish Config  : [ Disable ]\r\n"
                     b"     --- Skip Load Net OpRom  : [ Enable  ]\r\n")


def run_on_terminal(args):
    """Runs krosim with stdout on a pseudo-terminal; returns (rc, output)."""
    master, slave = pty.openpty()
    tty.setraw(slave)   # no newline translation: the bytes as krosim wrote them
    proc = subprocess.Popen([KROSIM] + args, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
    os.close(slave)
    out = bytearray()
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:          # EIO: the terminal's last writer is gone
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    return proc.wait(timeout=LIMIT), bytes(out)


class VgaMenuTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="orvik-vga-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_menus_set_the_words_the_next_boot_reads(self):
        state = os.path.join(self.tmp, "state")
        os.mkdir(state)
        # Self-test; diag: display, MRC print while disabled, enable, DCI off;
        # debug: enable; fast boot: enable, Redfish config back on; exit.
        keys = r"10\r4\r1\r6\r2\r4\r0\r5\r2\r0\r6\r2\r5\r0\r0\r"
        rc, raw = run_on_terminal(["agent", "--port", "0", "--state", state, "--keys", keys])
        self.assertEqual(rc, 0, raw.decode(errors="replace"))
        out = SGR.sub(b"", raw)

        image = struct.pack("<I", 0x1E2D3C4F) + SLOT0_GUID + DIAG_SIGNATURE + bytes(4)
        self.assertIn(b"##### CRC32:0x%08X  " % zlib.crc32(image), out)
        self.assertIn(b"##### WriteTmpData :Success ", out)
        self.assertIn(b"##### ReadTmpData :Success ", out)
        self.assertIn(b"##### TestTmpData :success ", out)

        # The self-test left its own data in slot 0: diag mode reads as off,
        # and flags cannot change until it is enabled.
        diag = out[out.index(b"< VGA DIAG MENU >"):]
        self.assertTrue(diag.split(b" >>> 1\r\n", 1)[1].startswith(DIAG_DISABLED))
        self.assertIn(b" >>> 6\r\nPlease Enable Diag Mode First!\r\n" + DIAG_DISABLED, diag)
        self.assertIn(b" >>> 2\r\nEnable Diag Mode Success\r\n", diag)
        self.assertIn(b" >>> 4\r\n\r\n Current Diag Mode: [ Enable  ]\r\n    --- DCI:        [ Disable ]\r\n"
                      b"    --- SbiUnlock:  [ Enable  ]\r\n    --- MRC Print:  [ Disable ]\r\n", diag)
        self.assertIn(b"Enable Debug Mode Success\r\n\r\n Current Debug Mode: [ Enable  ]\r\n", out)
        self.assertIn(b" >>> 5\r\n" + FAST_BOOT_DISPLAY, out)
        # The state words are coloured: Enable on green, Disable on red.
        self.assertIn(b" [ " + GREEN + b"Enable ", raw)
        self.assertIn(b" [ " + RED + b"Disable", raw)
        self.assertIn(RED + b"Please Enable Diag Mode First!", raw)

        boot = os.path.join(self.tmp, "boot")
        result = subprocess.run([KROSIM, "boot", "--state", state, "--out", boot],
                                capture_output=True, timeout=LIMIT)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(boot, "boot-1", "record.bin"), "rb") as f:
            record = f.read()
        word, = struct.unpack_from("<I", record, FAST_BOOT_DATA_OFFSET)
        self.assertEqual(word, 0x80000005)
        with open(os.path.join(boot, "boot-1", "debug.log")) as f:
            self.assertIn("Read fast boot data 0x80000005", f.read())
        with open(os.path.join(boot, "bmc", "handover.json")) as f:
            handover = json.load(f)
        self.assertEqual(handover["debug_mode"], "0x1E2E3E4E")
        self.assertEqual(bytes.fromhex(handover["diagnostic"]), DIAG_SIGNATURE + bytes([2, 0, 0, 0xFF]))

    def test_fast_boot_skips_change_only_while_enabled(self):
        cases = [
            # keys in the fast-boot menu, the display after the last answer
            (r"4\r", b"\r\n Current Fast Boot: [ Disable ]\r\n", True),
            (r"2\r6\r3\r1\r", b"\r\n Current Fast Boot: [ Disable ]\r\n", False),
            (r"2\r4\r9\r", b"\r\n Current Fast Boot: [ Enable  ]\r\n"
                           b"     --- Skip OEM IPMI Config : [ Disable ]\r\n"
                           b"     --- Skip Redfish Config  : [ Enable  ]\r\n"
                           b"     --- Skip Load Net OpRom  : [ Enable  ]\r\n", False),
        ]
        for menu_keys, display, refused in cases:
            with self.subTest(keys=menu_keys):
                a = Agent(keys=r"6\r" + menu_keys + r"0\r0\r")
                try:
                    self.assertEqual(a.finish(), 0)
                    out = a.text()
                finally:
                    a.close()
                last = out.rsplit(b" >>> ", 3)[1]
                self.assertIn(display + b"\r\n=====", last)
                self.assertEqual(b"Please Enable Fast Boot First!\r\n" in out, refused)

    def test_without_the_push_file_protocol_nothing_is_done(self):
        description = json.loads(subprocess.run([KROSIM, "--print-machine"], check=True, capture_output=True).stdout)
        description["boot_script"] = [s for s in description["boot_script"] if s.get("name") != "VgaBridge"]
        machine = os.path.join(self.tmp, "machine.json")
        with open(machine, "w") as f:
            json.dump(description, f)
        out_dir = os.path.join(self.tmp, "out")
        a = Agent(machine=machine, keys=r"4\r1\r2\r0\r5\r3\r0\r6\r10\r0\r", args=("--out", out_dir))
        try:
            self.assertEqual(a.finish(), 0)
            out = a.text()
        finally:
            a.close()
        self.assertNotIn(b" [ ", out)
        self.assertNotIn(b"Success", out)
        self.assertNotIn(b"#####", out)
        self.assertNotIn(b"< VGA FASTBOOT MENU >", out)
        with open(os.path.join(out_dir, "boot-1", "debug.log")) as f:
            failures = [l for l in f if l.startswith("ERROR Orvik: Failed to locate cmd protocol Not Found")]
        # diag 1 and 2, debug 3, the fast-boot menu, the self-test
        self.assertEqual(len(failures), 5, failures)


if __name__ == "__main__":
    unittest.main()

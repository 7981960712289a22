"""Boot status and firmware identity reports of BmcInventorySync, read back
from the simulated BMC's request log with struct."""
import struct
import unittest

from invlib import (IANA, Run, default_machine, set_pcd, short_script)

OEM, STORAGE = 0x36, 0x0A


def oem_header(sub):
    return IANA + bytes([sub])


class DefaultBoot(unittest.TestCase):
    """The built-in machine and its default boot script."""

    @classmethod
    def setUpClass(cls):
        cls.r = Run()

    @classmethod
    def tearDownClass(cls):
        cls.r.close()

    def test_handoff(self):
        self.assertEqual(self.r.proc.returncode, 0, self.r.proc.stderr)

    def test_bios_version(self):
        reqs = self.r.requests(OEM, 0x04, 0x01)
        self.assertEqual(len(reqs), 1)
        rec = reqs[0]
        self.assertEqual(len(rec), 42)
        hdr, a, b, c, zero7, p, h, text, zero37, extra = struct.unpack("<4s3BBBB27sB4s", rec)
        self.assertEqual(hdr, oem_header(0x01))
        # "5.21": the missing third number is 0.
        self.assertEqual((a, b, c, zero7), (5, 21, 0, 0))
        # "KRO4S.5.21.0103" has neither "P" nor "H".
        self.assertEqual((p, h), (0, 0))
        self.assertEqual(text, b"KRO4S.5.21.0103".ljust(27, b"\0"))
        self.assertEqual(zero37, 0)
        self.assertEqual(extra, bytes([0x11, 0x22, 0x00, 0x7F]))
        self.assertIn("Send BIOS version to BMC OK", self.r.log())

    def test_post_status_and_os_boot_sel(self):
        posts = [r.hex() for r in self.r.requests(OEM, 0x09, 0x04)]
        self.assertEqual(posts, ["c7d6000404000000", "c7d6000403000000"])
        sels = [r.hex() for r in self.r.requests(STORAGE, 0x44)]
        self.assertEqual(sels, ["000002000000000100041f006f060000"])

    def test_security_device(self):
        self.assertEqual([r.hex() for r in self.r.requests(OEM, 0x04, 0x0D)], ["c7d6000d06000000"])
        self.assertEqual(self.r.variable("SocketProcessorCoreConfig")[8], 1)

    def test_bootable_media_found(self):
        reqs = self.r.requests(OEM, 0x0A, 0x04)
        self.assertEqual(len(reqs), 1)
        fields = struct.unpack("<4s6B5xBH6x", reqs[0])
        self.assertEqual(fields, (oem_header(0x04), 0x00, 0x55, 0, 0, 0, 1, 0x1E, 0x0022))
        self.assertIn("[KRO] Bootoption UEFI OS (Disk 0) Founded", self.r.log())

    def test_no_pch_identity_without_oem_flag(self):
        self.assertEqual(self.r.requests(OEM, 0x09, 0x29), [])


def boot(mutate=None, setup_entered=False):
    machine = default_machine()
    machine["boot_script"] = short_script(setup_entered)
    if mutate:
        mutate(machine)
    return Run(machine)


def lpc(machine):
    for rb in machine["pci"]["segments"][0]["root_bridges"]:
        for dev in rb["devices"]:
            if dev.get("bdf") == "00:1f.0":
                return dev
    raise AssertionError("no LPC bridge")


class Variants(unittest.TestCase):
    def boot(self, mutate=None, setup_entered=False):
        run = boot(mutate, setup_entered)
        self.addCleanup(run.close)
        self.assertEqual(run.proc.returncode, 0, run.proc.stderr)
        return run

    def test_version_texts(self):
        long_text = "KRO4S-P07H12.LONG.VERSION.TEXT.0103"

        def mutate(m):
            set_pcd(m, "PcdBiosVersionNumber", "5.13.1")
            set_pcd(m, "PcdBiosVersionString", long_text)
        rec = self.boot(mutate).requests(OEM, 0x04, 0x01)[0]
        _, a, b, c, _, p, h, text, zero37, _ = struct.unpack("<4s3BBBB27sB4s", rec)
        self.assertEqual((a, b, c, p, h), (5, 13, 1, 7, 12))
        self.assertEqual(text, long_text[:27].encode())
        self.assertEqual(zero37, 0)

    def test_pch_identity_with_retries(self):
        def mutate(m):
            set_pcd(m, "PcdOemFlag", 0x1F)
            m["bmc"] = {"faults": [{"netfn": "0x36", "cmd": "0x09", "sub": "0x29", "fail_first": 3}]}
        run = self.boot(mutate)
        reqs = run.requests(OEM, 0x09, 0x29)
        self.assertEqual(len(reqs), 4)
        self.assertTrue(all(r == reqs[0] for r in reqs))
        hdr, one, model, text = struct.unpack("<4sB3x4s6x32s", reqs[0])
        self.assertEqual((hdr, one), (oem_header(0x29), 1))
        self.assertEqual(model, b"C621")
        self.assertEqual(text, b"C621 - 1GbE-S1".ljust(32, b"\0"))
        self.assertIn("Send pch Info status Success", run.log())

    def test_pch_sku_digits(self):
        # LPC device ID -> chipset model text; an unknown ID sends nothing.
        cases = {"0xA1C2": (b"C622", b"C622 - 2x10GbE"), "0xA1C3": (b"C624", b"C624 - 4x10GbE"),
                 "0xA1C4": (b"C625", b"C625 - Enhanced QAT"), "0xA1C5": (b"C626", b"C626 - Mainstream QAT"),
                 "0xA1C6": (b"C627", b"C627 - Throughput QAT"), "0xA1C7": (b"C628", b"C628 - Lewisburg QAT"),
                 "0xA1CA": (b"C62x", b"C629 - Custom"), "0xA1FF": None}
        for device, want in cases.items():
            with self.subTest(device=device):
                def mutate(m, device=device):
                    set_pcd(m, "PcdOemFlag", 0x1F)
                    lpc(m)["device"] = device
                run = self.boot(mutate)
                reqs = run.requests(OEM, 0x09, 0x29)
                if want is None:
                    self.assertEqual(reqs, [])
                    self.assertIn("SendPchInfoToBmc PchGetSkuStr is Unsupported", run.log())
                else:
                    self.assertEqual(len(reqs), 1)
                    self.assertEqual(reqs[0][8:12], want[0])
                    self.assertEqual(reqs[0][18:].split(b"\0")[0], want[1] + b"-S1")

    def test_unknown_stepping_sends_empty_name(self):
        def mutate(m):
            set_pcd(m, "PcdOemFlag", 0x1F)
            lpc(m)["revision"] = 0x7E
        run = self.boot(mutate)
        reqs = run.requests(OEM, 0x09, 0x29)
        self.assertEqual(len(reqs), 1)
        self.assertEqual(reqs[0][18:].split(b"\0")[0], b"C621 - 1GbE-")
        self.assertIn("SendPchInfoToBmc PchGetSteppingStr is Unsupported", run.log())

    def test_nvram_checksum_sel(self):
        run = self.boot(lambda m: set_pcd(m, "PcdNvramChecksumErrorMask", 0xFA))
        sels = run.requests(STORAGE, 0x44)
        nvram = [struct.unpack("<HBIHBBBBBBB", s) for s in sels if s[10] == 0xC6]
        # Bits 1 and 3 set among 0-3; bits 4-7 ignored.
        self.assertEqual([n[8] for n in nvram], [1, 3])
        for n in nvram:
            self.assertEqual(n[:8], (0, 0x02, 0, 0x0001, 0x04, 0xC6, 0, 0x6F))
            self.assertEqual(n[9:], (0, 0))

    def test_no_tpm(self):
        def mutate(m):
            m["tpm"] = {"present": False}
        run = self.boot(mutate)
        self.assertEqual([r.hex() for r in run.requests(OEM, 0x04, 0x0D)], ["c7d6000d02000000"])
        self.assertEqual(run.variable("SocketProcessorCoreConfig")[8], 0)

    def test_security_bits_from_setup(self):
        def mutate(m):
            for v in m["variables"]:
                if v["name"] == "Setup":
                    data = bytearray(403)
                    data[0x8A], data[0x8F], data[0x91] = 1, 1, 1
                    v["data"] = data.hex()
        run = self.boot(mutate)
        self.assertEqual([r[4] for r in run.requests(OEM, 0x04, 0x0D)], [0x3D])

    def test_oversized_setup_skips_security_report(self):
        def mutate(m):
            for v in m["variables"]:
                if v["name"] == "Setup":
                    v["size"] = 404
        run = self.boot(mutate)
        self.assertEqual(run.requests(OEM, 0x04, 0x0D), [])
        self.assertIn("Get Setup Variable Error,Status=Buffer Too Small", run.log())

    def test_boot_option_lists(self):
        header = {"description": "Group", "attributes": 1, "group": 7, "group_header": True}
        member = {"description": "Member", "attributes": 1, "group": 7}
        cases = [
            ("empty list", [], 1),
            ("only group headers", [header], 1),
            ("hidden and inactive members", [header, dict(member, attributes=9), dict(member, attributes=0)], 1),
            ("member of an inactive group (legacy boot)", [dict(header, attributes=0), member], 1),
            ("member of another group's header", [dict(header, group=8), member], 1),
            ("active member of an active group", [header, member], 0),
        ]
        for name, options, nothing in cases:
            with self.subTest(name):
                def mutate(m, options=options):
                    m["boot_options"] = options
                run = self.boot(mutate)
                reqs = run.requests(OEM, 0x0A, 0x04)
                self.assertEqual(len(reqs), 1)
                self.assertEqual((reqs[0][7], reqs[0][9]), (nothing, 1 - nothing))

    def test_setup_entered(self):
        run = self.boot(setup_entered=True)
        self.assertEqual([r[4] for r in run.requests(OEM, 0x09, 0x04)], [4, 2, 3])

    def test_no_bmc(self):
        def mutate(m):
            m["bmc"] = {"absent": True}
            set_pcd(m, "PcdOemFlag", 0x1F)
        run = self.boot(mutate)
        log = run.log()
        self.assertIn("Locate IpmiTransportProtocol Fail,Status=Not Found", log)
        self.assertIn("Failed to locate ipmi protocol Not Found", log)
        self.assertIn("BmcInventorySyncEntryPoint --- finish", log)


if __name__ == "__main__":
    unittest.main()

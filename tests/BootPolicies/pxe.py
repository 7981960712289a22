"""PxePolicy: the BMC's per-slot, per-port PXE policy ("KroPxeControl"),
the network ports it finds (UEFI mode) and the option ROMs it vetoes
(legacy mode). Variable and record bytes are read back with struct."""
import struct
import unittest

from policylib import Session, add_variable, default_machine, patch_variable

PXE_GUID = "EE4BD42C-3AC1-491E-A862-081AA89F551E"
SIZE = 1297
SLOT_PORT_COUNT = 0x293BA   # record: slot 0; 0x293BC + S: slot S


def block(b):
    return 49 + 26 * b


def control(pxe_mode=1, blocks=()):
    """blocks: (block, valid, {port: (port valid, ipv4, ipv6)})"""
    data = bytearray(SIZE)
    data[0] = pxe_mode
    for b, valid, ports in blocks:
        o = block(b)
        data[o] = valid
        for port, (pv, v4, v6) in ports.items():
            data[o + 2 + port] = pv
            data[o + 10 + port] = v4
            data[o + 18 + port] = v6
    return bytes(data)


SLOT3 = [("slot3a", "A0:36:9F:12:34:50", "PciRoot(0x4)/Pci(0x0,0x0)/Pci(0x0,0x0)/MAC(A0369F123450,0x1)"),
         ("slot3b", "A0:36:9F:12:34:51", "PciRoot(0x4)/Pci(0x0,0x0)/Pci(0x0,0x1)/MAC(A0369F123451,0x1)")]


def machine(legacy=False, pxe=None):
    m = default_machine()
    for name, mac, path in SLOT3:
        m["network"]["interfaces"].append({"name": name, "mac": mac, "link": False, "device_path": path})
    if pxe is not None:
        add_variable(m, "KroPxeControl", PXE_GUID, pxe, attributes=7)
    if legacy:
        patch_variable(m, "Setup", 0x150, b"\x00")
    return m


# Block 0 (onboard) valid, port 0 valid with IPv4 PXE off.
ONBOARD_PORT0_V4_OFF = control(1, [(0, 1, {0: (1, 0, 1), 1: (0, 0, 0)})])


class UefiMode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = Session(machine(pxe=ONBOARD_PORT0_V4_OFF))
        cls.r = cls.s.run(state=False)

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def test_ports_found(self):
        self.assertEqual(self.r.proc.returncode, 0, self.r.proc.stderr)
        added = [l.split("[KRO] Add Net Dev: ")[1] for l in self.r.log().splitlines() if "[KRO] Add Net Dev:" in l]
        self.assertNotIn("MAC:02-1E-67-B0-00-01", " ".join(added))  # the USB adapter
        self.assertEqual(added[:4], ["Slot:0 Port:0 MAC:00-1E-67-A0-10-00", "Slot:0 Port:1 MAC:00-1E-67-A0-10-01",
                                 "Slot:3 Port:0 MAC:A0-36-9F-12-34-50", "Slot:3 Port:1 MAC:A0-36-9F-12-34-51"])

    def test_record(self):
        rec = self.r.record()
        self.assertEqual((rec[0x293B8], rec[SLOT_PORT_COUNT], rec[0x293BC + 3]), (1, 2, 2))
        count, = struct.unpack_from("<Q", rec, 0x4B8C0)
        self.assertGreaterEqual(count, 2)
        slot, ports = struct.unpack_from("<QQ", rec, 0x4B8C8 + 400)
        self.assertEqual((slot, ports), (3, 2))
        macs = [rec[0x4B8C8 + 400 + 144 + 32 * p:][:6].hex() for p in range(2)]
        self.assertEqual(macs, ["a0369f123450", "a0369f123451"])
        # The working copy holds the policy.
        self.assertEqual(rec[0x498BC:0x498BC + 1], b"\x01")

    def test_variable_reports_slots(self):
        attrs, data = self.r.variable("KroPxeControl")
        self.assertEqual((attrs, len(data)), (7, SIZE))
        self.assertEqual((data[1], data[6]), (1, 1))
        self.assertEqual((data[block(0) + 1], data[block(5) + 1]), (2, 2))
        # Policy bytes untouched.
        self.assertEqual(data[block(0):block(0) + 1], b"\x01")
        self.assertEqual(data[block(0) + 10], 0)


class LegacyMode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = Session(machine(legacy=True, pxe=ONBOARD_PORT0_V4_OFF))
        cls.r = cls.s.run(state=False)

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def test_option_roms(self):
        self.assertEqual(self.r.proc.returncode, 0, self.r.proc.stderr)
        roms = self.r.machine_json()["option_roms"]
        # The onboard ports and slot 3's first; the other cards' ROMs all run.
        self.assertTrue(all(r["ran"] for r in roms[4:]))
        self.assertEqual([(r["path"], r["ran"]) for r in roms[:4]], [
            ("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)", False),
            ("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x1)", True),
            ("PciRoot(0x4)/Pci(0x0,0x0)/Pci(0x0,0x0)", True),
            ("PciRoot(0x4)/Pci(0x0,0x0)/Pci(0x0,0x1)", True)])
        self.assertIn("[KRO] IPV4 PXE Slot:0 Port:0 is disabled", self.r.log())

    def test_network_stack_without_ipv4_pxe_stops_every_rom(self):
        m = machine(legacy=True, pxe=ONBOARD_PORT0_V4_OFF)
        patch_variable(m, "NetworkStackVar", 1, b"\x00")
        s = Session(m)
        self.addCleanup(s.close)
        r = s.run(state=False)
        roms = r.machine_json()["option_roms"]
        self.assertGreaterEqual(len(roms), 4)
        self.assertEqual([x["ran"] for x in roms], [False] * len(roms))


class VariableCases(unittest.TestCase):
    def boot(self, m):
        s = Session(m)
        self.addCleanup(s.close)
        r = s.run(state=False)
        self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
        return r

    def test_no_variable_nothing_written(self):
        r = self.boot(machine())
        self.assertIn("Failed to get variable KroPxeControl Not Found", r.log())
        self.assertIsNone(r.variable("KroPxeControl"))
        # The scan needs the BMC's PxeMode: no ports are added.
        self.assertNotIn("[KRO] Add Net Dev:", r.log())

    def test_variable_of_another_size_is_left_alone(self):
        r = self.boot(machine(pxe=bytes([1]) * 100))
        self.assertEqual(r.variable("KroPxeControl"), (7, bytes([1]) * 100))

    def test_valid_block_clears_its_show_flag(self):
        pxe = bytearray(control(0, [(5, 1, {})]))
        pxe[6] = 1   # SlotShowCtrl of block 5 (slot 3)
        pxe[7] = 1   # block 6: no policy, stays shown
        r = self.boot(machine(pxe=bytes(pxe)))
        self.assertIn("Update pxe control variable Success", r.log())
        data = r.variable("KroPxeControl")[1]
        # PxeMode 0: no scan; the sync cleared block 5's flag, block 6 kept.
        self.assertEqual((data[6], data[7]), (0, 1))


if __name__ == "__main__":
    unittest.main()

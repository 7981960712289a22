"""IIO topology items and setup-item control fields of the storage board,
read back from record.bin of `krosim boot` runs on small machines."""
import copy
import json
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

KROSIM = os.environ.get("KROSIM", "krosim")
MACHINE_DUMP = os.environ.get("KRO_MACHINE_DUMP")

ITEM_COUNT = 0x659A0      # record: BoardIioTopologyInfo.ItemCount, then the items
ITEM_CTRL = 0x72CC        # record: SetupInfo.ItemCtrl[64]
GROUP_A_ENABLE = 0x7209   # SetupInfo.ItemGroupAEnable
ITEM = struct.Struct("<6B2x5B")   # position, enabled, slot, type, segment, root bus, base, limit, depth[3]

# (position, enabled, slot, type) of the built-in template, then the end item.
TEMPLATE = [(0x00, 1, 1, 2), (0x01, 1, 1, 0), (0x02, 0, 1, 0), (0x03, 1, 1, 0), (0x04, 0, 1, 0),
            (0x05, 1, 1, 0), (0x06, 0, 1, 0), (0x07, 0, 1, 0), (0x08, 0, 1, 0), (0x09, 1, 1, 0),
            (0x0A, 0, 1, 0), (0x0B, 0, 1, 0), (0x0C, 0, 1, 0),
            (0x15, 1, 1, 1), (0x16, 1, 1, 0), (0x17, 0, 1, 0), (0x18, 1, 1, 0), (0x19, 0, 1, 0),
            (0x1A, 1, 1, 0), (0x1B, 0, 1, 0), (0x1C, 0, 1, 0), (0x1D, 0, 1, 0), (0x1E, 1, 1, 0),
            (0x1F, 0, 1, 0), (0x20, 0, 1, 0), (0x21, 0, 1, 0)]

PCI_ENUMERATION_COMPLETE = "30CFE3E7-3DE1-4586-BE20-DEABA1B3B793"


def endpoint(devfn, device="0x0001"):
    return {"devfn": devfn, "vendor": "0x1234", "device": device, "class": "0x018000", "pcie": {}}


def root_port(bdf, iio_port, slot=None, children=()):
    pcie = {"port_type": "root"}
    if slot is not None:
        pcie["slot"] = slot
    return {"bdf": bdf, "vendor": "0x8086", "device": "0x2030", "class": "0x060400", "iio_port": iio_port,
            "pcie": pcie, "children": list(children)}


# Socket 0: DMI (port 0) on the first stack up to bus 0x15; slot 7 on
# port 1A with one card; port 1C without a slot, a switch-like bridge and a
# card below it. Socket 1: slot 9 on port 1A. Socket 2: a port the template
# does not list.
SMALL_PCI = {"segments": [{"segment": 0, "root_bridges": [
    {"uid": 0, "bus": "0x00", "socket": 0, "devices": [
        {"bdf": "00:00.0", "vendor": "0x8086", "device": "0x2020", "class": "0x060000", "iio_port": 0,
         "pcie": {"port_type": "root"}, "msi": False}]},
    {"uid": 1, "bus": "0x16", "socket": 0, "devices": [
        root_port("16:00.0", 1, slot=7, children=[endpoint("00.0")]),
        root_port("16:02.0", 3, children=[
            {"devfn": "00.0", "vendor": "0x10B5", "device": "0x8747", "class": "0x060400",
             "pcie": {"port_type": "upstream"}, "children": [endpoint("00.0", "0x0002")]}])]},
    {"uid": 2, "bus": "0x40", "socket": 1, "devices": [root_port("40:00.0", 1, slot=9, children=[endpoint("00.0")])]},
    {"uid": 3, "bus": "0x80", "socket": 2, "devices": [root_port("80:00.0", 2, slot=4)]},
]}]}

SCRIPT = [{"step": "image", "name": "PlatformHub"},
          {"step": "image", "name": "StorageIioTopology"},
          {"step": "pci_enumeration"},
          {"step": "install_protocol", "guid": PCI_ENUMERATION_COMPLETE},
          {"step": "ready_to_boot"},
          {"step": "exit_boot_services"}]


def default_machine():
    return json.loads(subprocess.run([MACHINE_DUMP], check=True, capture_output=True).stdout)


def set_pcd(machine, name, value):
    for pcd in machine["pcds"]:
        if pcd["name"] == name:
            pcd["value"] = value
            return
    raise AssertionError("no PCD " + name)


class Boot:
    def __init__(self, machine):
        self.dir = tempfile.mkdtemp(prefix="kro-iio-")
        path = os.path.join(self.dir, "machine.json")
        with open(path, "w") as f:
            json.dump(machine, f)
        out = os.path.join(self.dir, "out")
        self.proc = subprocess.run([KROSIM, "boot", "--machine", path, "--out", out],
                                   capture_output=True, text=True, timeout=300)
        self.record = b""
        self.log = ""
        if os.path.exists(os.path.join(out, "boot-1", "record.bin")):
            with open(os.path.join(out, "boot-1", "record.bin"), "rb") as f:
                self.record = f.read()
            with open(os.path.join(out, "boot-1", "debug.log")) as f:
                self.log = f.read()
        shutil.rmtree(self.dir, ignore_errors=True)

    def items(self):
        count = self.record[ITEM_COUNT]
        return count, [ITEM.unpack_from(self.record, ITEM_COUNT + 1 + 13 * i) for i in range(count)]

    def ctrl(self, index):
        return self.record[ITEM_CTRL + index]


def small_machine():
    m = default_machine()
    m["pci"] = copy.deepcopy(SMALL_PCI)
    m["boot_script"] = SCRIPT
    return m


def template_item(pos):
    for p, en, slot, kind in TEMPLATE:
        if p == pos:
            return (p, en, slot, kind, 0, 0, 0xFF, 0xFF, 0, 0, 0)
    raise KeyError(pos)


class IioItems(unittest.TestCase):
    def test_items_follow_the_described_ports(self):
        b = Boot(small_machine())
        self.assertEqual(b.proc.returncode, 0, b.proc.stdout + b.proc.stderr)
        count, items = b.items()
        self.assertEqual(count, 27)
        self.assertEqual(items[26][0], 0xFF)
        expected = {
            # position: (enabled, slot, type, segment, root bus, base, limit)
            0x00: (1, 0xFF, 2, 0, 0x00, 0x01, 0x15),
            0x01: (1, 7, 4, 0, 0x16, 0x17, 0x17),
            0x03: (1, 0xFF, 4, 0, 0x16, 0x18, 0x19),
            0x16: (1, 9, 4, 0, 0x40, 0x41, 0x41),
        }
        for item in items[:26]:
            pos = item[0]
            with self.subTest(position=hex(pos)):
                if pos in expected:
                    self.assertEqual(item[1:8], expected[pos])
                else:
                    # Hidden: disabled, no slot, bus fields and type as the template left them.
                    t = template_item(pos)
                    self.assertEqual(item, (pos, 0, 0xFF, t[3], 0, 0, 0xFF, 0xFF, 0, 0, 0))
        self.assertIn("BoardUpdateIioTopologyTableEvent  socket: 0    port: 3  Bus: 16   busstart: 18  usend: 19",
                      b.log)

    def test_absent_socket_and_missing_protocol_keep_the_template(self):
        one = small_machine()
        one.setdefault("cpu", {})["sockets"] = 1
        no_iio = small_machine()
        no_iio.setdefault("cpu", {})["iio"] = False
        for name, machine, socket1_only in (("one socket", one, True), ("no IIO protocol", no_iio, False)):
            with self.subTest(name):
                b = Boot(machine)
                self.assertEqual(b.proc.returncode, 0, b.proc.stdout + b.proc.stderr)
                count, items = b.items()
                self.assertEqual(count, 27)
                for item in items[:26]:
                    if socket1_only and item[0] < 0x15:
                        continue
                    self.assertEqual(item, template_item(item[0]))
                if not socket1_only:
                    self.assertIn("BoardUpdateIioTopologyTableEvent: Locate  gEfiIioSystemProtocolGuid fail, exiting...",
                                  b.log)

    def test_default_machine_fills_sockets_0_and_1(self):
        m = default_machine()
        b = Boot(m)
        self.assertEqual(b.proc.returncode, 0, b.proc.stdout + b.proc.stderr)
        count, items = b.items()
        self.assertEqual(count, 27)
        # Every described IIO port of sockets 0 and 1 is enabled with its slot and root-port bus.
        ports = {}
        for seg in m["pci"]["segments"]:
            for rb in seg["root_bridges"]:
                for dev in rb["devices"]:
                    if "iio_port" in dev and rb["socket"] < 2:
                        ports[rb["socket"] * 21 + dev["iio_port"]] = (dev.get("pcie", {}).get("slot", 0xFF),
                                                                     int(str(rb["bus"]), 0))
        self.assertTrue(ports)
        for item in items[:26]:
            with self.subTest(position=hex(item[0])):
                if item[0] in ports:
                    self.assertEqual((item[1], item[2], item[5]), (1, ports[item[0]][0], ports[item[0]][1]))
                else:
                    self.assertEqual(item[1], 0)


class SetupItems(unittest.TestCase):
    def test_control_fields(self):
        cases = [
            # name, cpu section, CustomId, PcdBoardType, expected {index: value}
            ("defaults", {}, 0, 1, {16: 1, 17: 1, 29: 1, 8: 0, 14: 0, 21: 0, 22: 0, 30: 0}),
            ("turbo disabled by MSR", {"cpuid": [{"leaf": 6, "eax": 0}], "msr": [{"index": "0x1A0", "value": "0x4000000000"}]},
             0, 1, {16: 1}),
            ("no turbo", {"cpuid": [{"leaf": 6, "eax": 0}]}, 0, 1, {16: 0}),
            ("old processor", {"cpuid": [{"leaf": 0, "eax": 5}]}, 0, 1, {16: 0, 17: 0}),
            ("one thread per core", {"cpuid": [{"leaf": "0xB", "ebx": 1}]}, 0, 1, {17: 0}),
            ("customer 1", {}, 1, 1, {8: 1, 14: 0, 21: 1, 22: 1, 30: 0}),
            ("customer 3", {}, 3, 1, {8: 1, 14: 1, 21: 0, 22: 0}),
            ("customer 13", {}, 13, 1, {8: 0, 30: 1}),
            ("board '$'", {}, 0, 0x24, {29: 0}),
            ("board '.'", {}, 0, 0x2E, {29: 0}),
        ]
        for name, cpu, custom, board, want in cases:
            with self.subTest(name):
                m = small_machine()
                m.setdefault("cpu", {}).update(cpu)
                set_pcd(m, "PcdCustomId", custom)
                set_pcd(m, "PcdBoardType", board)
                b = Boot(m)
                self.assertEqual(b.proc.returncode, 0, b.proc.stdout + b.proc.stderr)
                for index, value in want.items():
                    self.assertEqual(b.ctrl(index), value, "ItemCtrl[%d]" % index)
                self.assertEqual(b.record[GROUP_A_ENABLE], 0)


class Description(unittest.TestCase):
    def test_bad_iio_ports_are_refused(self):
        for name, change, text in (
                ("duplicate", lambda p: p["segments"][0]["root_bridges"][1]["devices"][1].update(iio_port=1),
                 "is already"),
                ("past 20", lambda p: p["segments"][0]["root_bridges"][1]["devices"][1].update(iio_port=21),
                 "expected a port number 0..20")):
            with self.subTest(name):
                m = small_machine()
                change(m["pci"])
                b = Boot(m)
                self.assertNotEqual(b.proc.returncode, 0)
                self.assertIn("iio_port", b.proc.stderr + b.proc.stdout)
                self.assertIn(text, b.proc.stderr + b.proc.stdout)


if __name__ == "__main__":
    unittest.main()

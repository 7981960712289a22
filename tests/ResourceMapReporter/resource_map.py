"""ResourceMapReporter on the simulated machine: the memory map and PCI tree
files it pushes and the VTR messages it sends for down-trained links,
checked against independent readings: Python's json, Debian's libcjson
(parse, then formatted print), out/boot-1/lspci.txt read by Python and by
pciutils' `lspci -F`, and the description `krosim --print-machine` gives."""
import calendar
import copy
import ctypes
import ctypes.util
import datetime
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

KROSIM = os.environ.get("KROSIM", "krosim")

SLOT_TEXT = {
    256: "NoSlot:Internal device has no slot number. This internal device may belongs to PCH or CPU.",
    257: "NoSlot:Internal bridge has no slot number. This internal bridge may belongs to PCH or CPU.",
    258: "NoSlot:Onboard device has no slot number.",
    260: "NoSlot:Bridge is not switch USP and has no slot number.",
    261: "NoSlot:Bridge is behind PCH PCIe Root Port, has no valid slot number.",
    263: "NoSlot:Slot not implement.",
    264: "NoSlot:This is endpoint device.",
}

# Default uncore registers (docs/machine.md): TSEG, MESEG, MMCFG rule.
TSEG = (0x7B800000, 0x7BFFFFFF)
MESEG = (0x7C000000, 0x7DFFFFFF)
VGA, PAM, NOEARLYGO = (0xA0000, 0xBFFFF), (0xC0000, 0xFFFFF), (0xFE000000, 0xFFFFFFFF)

# Down-trained cards no message is sent for: vendor, device, speed, width, max speed, max width.
KNOWN_DOWN_TRAINED = {(0x1077, 0x2532, 2, 4, 2, 8), (0x10DF, 0xF100, 1, 8, 2, 8)}
# On-card switch ports the slot search passes over.
SWITCH_PORTS = {(0x10B5, 0x8747)}


def num(v):
    return v if isinstance(v, int) else int(v, 0)


def u8(c, o):
    return c[o]


def u16(c, o):
    return struct.unpack_from("<H", c, o)[0]


def u32(c, o):
    return struct.unpack_from("<I", c, o)[0]


def parse_dump(text):
    """{(bus, dev, fn): bytes} of lspci.txt, read the way lspci -F does."""
    devs, cur = {}, None
    for line in text.splitlines():
        m = re.match(r"^([0-9a-f]{4}):([0-9a-f]{2}):([0-9a-f]{2})\.([0-7]) ", line)
        if m:
            cur = (int(m.group(2), 16), int(m.group(3), 16), int(m.group(4)))
            devs[cur] = bytearray()
            continue
        m = re.match(r"^([0-9a-f]{2,3}):((?: [0-9a-f]{2}){16})$", line)
        if m and cur is not None:
            devs[cur] += bytes(int(b, 16) for b in m.group(2).split())
    return devs


def find_cap(c, cap_id):
    ptr, steps = c[0x34], 0
    while ptr >= 0x40 and steps < 48:
        if c[ptr] == cap_id:
            return ptr
        ptr, steps = c[ptr + 1], steps + 1
    return 0


def find_ext(c, cap_id):
    if len(c) < 0x1000:
        return 0
    off, steps = 0x100, 0
    while off >= 0x100 and steps < 960:
        h = u32(c, off)
        if h & 0xFFFF == cap_id:
            return off
        off, steps = h >> 20, steps + 1
    return 0


def describe(machine, devs):
    """{(bus, dev, fn): info} for every reachable described function: its
    description, root bridge, parent key and root port key."""
    out = {}

    def devfn(d):
        if "bdf" in d:
            m = re.match(r"^[0-9a-fA-F]{2}:([0-9a-fA-F]{2})\.([0-7])$", d["bdf"])
            return int(m.group(1), 16), int(m.group(2))
        if "devfn" in d:
            m = re.match(r"^([0-9a-fA-F]{2})\.([0-7])$", d["devfn"])
            return int(m.group(1), 16), int(m.group(2))
        return num(d["dev"]), num(d["fn"])

    def walk(devices, rb, bus, parent, root_port):
        for d in devices:
            dev, fn = devfn(d)
            key = (bus, dev, fn)
            if key not in devs:
                continue
            out[key] = {"desc": d, "rb": rb, "parent": parent, "root_port": root_port}
            if d.get("children"):
                walk(d["children"], rb, devs[key][0x19], key, root_port or key)

    for seg in machine["pci"]["segments"]:
        for rb in seg["root_bridges"]:
            walk(rb["devices"], rb, num(rb["bus"]), None, None)
    return out


def lspci_windows(path):
    """{(bus, dev, fn): [(start, end, "IO"|"MMIO")]} of the bridge windows
    `lspci -F -vv` decodes, or None without pciutils."""
    if shutil.which("lspci") is None:
        return None
    text = subprocess.run(["lspci", "-F", path, "-D", "-vv"], capture_output=True, text=True, check=True).stdout
    out, cur = {}, None
    for line in text.splitlines():
        m = re.match(r"^[0-9a-f]{4}:([0-9a-f]{2}):([0-9a-f]{2})\.([0-7]) ", line)
        if m:
            cur = (int(m.group(1), 16), int(m.group(2), 16), int(m.group(3)))
            out[cur] = []
            continue
        m = re.match(r"^\s+(I/O|Memory|Prefetchable memory) behind bridge: ([0-9a-f]+)-([0-9a-f]+)", line)
        if m and cur is not None:
            out[cur].append((int(m.group(2), 16), int(m.group(3), 16), "IO" if m.group(1) == "I/O" else "MMIO"))
    return out


def cjson():
    name = ctypes.util.find_library("cjson") or "libcjson.so.1"
    lib = ctypes.CDLL(name)
    lib.cJSON_Parse.restype = ctypes.c_void_p
    lib.cJSON_Parse.argtypes = [ctypes.c_char_p]
    lib.cJSON_Print.restype = ctypes.c_void_p
    lib.cJSON_Print.argtypes = [ctypes.c_void_p]
    lib.cJSON_Delete.argtypes = [ctypes.c_void_p]
    lib.cJSON_free.argtypes = [ctypes.c_void_p]
    return lib


def epoch(text):
    return calendar.timegm(datetime.datetime.fromisoformat(text).timetuple())


class Boot:
    """One `krosim boot` of a description; keeps what the checks read."""

    def __init__(self, machine):
        self.machine = machine
        self.dir = tempfile.mkdtemp(prefix="kro-rmr-")
        path = os.path.join(self.dir, "machine.json")
        with open(path, "w") as f:
            json.dump(machine, f)
        self.out = os.path.join(self.dir, "out")
        self.proc = subprocess.run([KROSIM, "boot", "--machine", path, "--out", self.out],
                                   capture_output=True, text=True, timeout=600)
        boot = os.path.join(self.out, "boot-1")
        self.files = {}
        files = os.path.join(self.out, "bmc", "files")
        if os.path.isdir(files):
            for name in os.listdir(files):
                with open(os.path.join(files, name), "rb") as f:
                    self.files[name] = f.read()
        with open(os.path.join(boot, "debug.log")) as f:
            self.log = f.read()
        self.lspci_path = os.path.join(boot, "lspci.txt")
        with open(self.lspci_path) as f:
            self.devs = parse_dump(f.read())
        with open(os.path.join(self.out, "bmc", "ipmi.jsonl")) as f:
            self.ipmi = [json.loads(line) for line in f if line.strip()]

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def vtr(self):
        """VTR requests as bytes."""
        return [bytes.fromhex(r["request"]) for r in self.ipmi
                if r["netfn"] == 0x36 and r["cmd"] == 0x04 and r["request"][6:8] == "13"]

    def doc(self, name):
        return json.loads(self.files[name].decode("ascii"))


def default_machine():
    return json.loads(subprocess.run([KROSIM, "--print-machine"], check=True, capture_output=True, text=True).stdout)


def expected_vtr(devs, info):
    """{(bus, dev, fn): 232-byte record} for every link the firmware should
    report, computed from the configuration dump."""
    out = {}
    for key, c in devs.items():
        i = info.get(key)
        if i is None or key[2] != 0 or i["parent"] is None:
            continue
        cap = find_cap(c, 0x10)
        if not cap:
            continue
        if c[0x0B] == 0x06 and (u16(c, cap + 2) >> 4) & 0xF != 5:
            continue
        lcap, lsta = u32(c, cap + 0x0C), u16(c, cap + 0x12)
        mw, ms, w, s = (lcap >> 4) & 0x3F, lcap & 0xF, (lsta >> 4) & 0x3F, lsta & 0xF
        if (w, s) == (mw, ms):
            continue
        p = devs[i["parent"]]
        pcap = find_cap(p, 0x10)
        ew, es = mw, ms
        if pcap:
            plcap = u32(p, pcap + 0x0C)
            ew, es = min(mw, (plcap >> 4) & 0x3F), min(ms, plcap & 0xF)
            if (w, s) == (ew, es):
                continue
        if (u16(c, 0), u16(c, 2), s, w, ms, mw) in KNOWN_DOWN_TRAINED:
            continue
        rec = bytearray(232)
        rec[0] = (1 if w != ew else 0) + (2 if s != es else 0)
        rec[1:4] = bytes(i["parent"])
        if pcap:
            plsta = u16(p, pcap + 0x12)
            rec[6:10] = bytes([(plcap >> 4) & 0x3F, (plsta >> 4) & 0x3F, plcap & 0xF, plsta & 0xF])
            rec[23:39] = link_regs(p, pcap)
        # Slot: the nearest bridge above (on-card switch ports passed over)
        # with an implemented slot and a non-zero number.
        slot, k = 0, i["parent"]
        while k is not None:
            b = devs[k]
            bcap = find_cap(b, 0x10)
            if (u16(b, 0), u16(b, 2)) not in SWITCH_PORTS and bcap and u16(b, bcap + 2) & 0x100:
                slot = u32(b, bcap + 0x14) >> 19 & 0xFF
                if slot:
                    break
            k = info[k]["parent"]
        struct.pack_into("<H", rec, 10, slot)
        rec[12:15] = bytes(key)
        rec[15:19] = c[0:4]
        rec[19:23] = bytes([mw, w, ms, s])
        rec[39:55] = link_regs(c, cap)
        out[key] = bytes(rec)
    return out


def link_regs(c, cap):
    return bytes(c[cap + 0x0C:cap + 0x14]) + bytes(c[cap + 0x2C:cap + 0x34])


class DefaultMachine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.machine = default_machine()
        cls.boot = Boot(cls.machine)
        cls.info = describe(cls.machine, cls.boot.devs)

    @classmethod
    def tearDownClass(cls):
        cls.boot.close()

    def test_files_are_what_libcjson_prints(self):
        self.assertEqual(self.boot.proc.returncode, 0, self.boot.proc.stderr)
        lib = cjson()
        for name in ("push_MemoryMap.json", "push_PciTree.json"):
            with self.subTest(name):
                data = self.boot.files[name]
                self.assertNotIn(b"\0", data)
                json.loads(data.decode("ascii"))
                doc = lib.cJSON_Parse(data)
                self.assertTrue(doc)
                text = lib.cJSON_Print(doc)
                printed = ctypes.string_at(text)
                lib.cJSON_free(text)
                lib.cJSON_Delete(doc)
                self.assertEqual(printed, data)
        self.assertIn('"PciTree":\t[{\n\t\t\t"Segment":\t"0x0"', self.boot.files["push_PciTree.json"].decode())
        # The memory map goes first, then the tree.
        log = self.boot.log
        self.assertLess(log.index("push push_MemoryMap   Status: Success"), log.index("push push_PciTree   Status: Success"))

    def test_pci_tree_matches_the_dump(self):
        doc = self.boot.doc("push_PciTree.json")
        self.assertEqual(list(doc), ["FileDescription", "Version", "PciTree", "Change Log"])
        self.assertEqual(doc["Version"], "1.0")
        nodes, parents, depth = {}, {}, {}

        def walk(objs, parent, level):
            for o in objs:
                key = (int(o["Bus"], 16), int(o["Device"], 16), int(o["Function"], 16))
                self.assertNotIn(key, nodes)
                nodes[key], parents[key], depth[key] = o, parent, level
                if "ChildDevice" in o:
                    self.assertEqual(o["ChildDeviceCount"], str(len(o["ChildDevice"])))
                    walk(o["ChildDevice"], key, level + 1)

        walk(doc["PciTree"], None, 0)
        self.assertEqual(set(nodes), set(self.boot.devs))
        for key, c in self.boot.devs.items():
            with self.subTest(bdf="%02x:%02x.%x" % key):
                self.assertEqual(list(nodes[key].items())[:-2] if "ChildDevice" in nodes[key] else
                                 list(nodes[key].items()), list(self.node_from_dump(key, c).items()))
                # Nesting follows the bus ranges: the parent is the bridge
                # whose secondary bus the function sits on.
                self.assertEqual(parents[key], self.info[key]["parent"])
        by_id = {(u16(c, 0), u16(c, 2)): k for k, c in self.boot.devs.items()}
        display, aspeed = by_id[(0x1A03, 0x2000)], by_id[(0x1A03, 0x1150)]
        self.assertEqual(parents[display], aspeed)
        self.assertEqual(parents[aspeed], (0, 0x1C, 4))
        riser_cards = [k for k, c in self.boot.devs.items() if (u16(c, 0), u16(c, 2)) == (0x8086, 0x1581)]
        self.assertEqual(len(riser_cards), 4)
        for k in riser_cards:
            self.assertEqual(depth[k], 3)
            self.assertEqual(parents[parents[parents[k]]], (0x30, 0, 0))

    @staticmethod
    def node_from_dump(key, c):
        """The node object the report should hold, without its children."""
        h = lambda v: "0x%x" % v
        n = {"Segment": "0x0", "Bus": h(key[0]), "Device": h(key[1]), "Function": h(key[2]),
             "VendorID": h(u16(c, 0)), "DeviceID": h(u16(c, 2)), "RevisionID": h(c[8]),
             "ClassCode": h(c[0x0B] << 16 | c[0x0A] << 8 | c[9])}
        bridge = c[0x0E] & 1
        n["DeviceType"] = "Bridge" if bridge else "EndPoint"
        if bridge:
            n.update({"Primary Bus Number": h(c[0x18]), "Secondary Bus Number": h(c[0x19]),
                      "Subordinate Bus Number": h(c[0x1A])})
        else:
            n.update({"Subsystem VendorID": h(u16(c, 0x2C)), "Subsystem DeviceID": h(u16(c, 0x2E))})
        cap = find_cap(c, 0x10)
        n["PCI or PCIe"] = "PCIe" if cap else "PCI"
        if cap:
            n["PCIe Capability Register"] = h(u16(c, cap + 2))
            n["Device Capability Register"] = h(u32(c, cap + 4))
            if u32(c, cap + 0x0C):
                n["Link Capability Register"] = h(u32(c, cap + 0x0C))
            if u16(c, cap + 2) & 0x100:
                n["Slot Capability Register"] = h(u32(c, cap + 0x14))
            for name, off in (("Device Capability 2 Register", 0x24), ("Link Capability 2 Register", 0x2C)):
                if u32(c, cap + off):
                    n[name] = h(u32(c, cap + off))
        pm = find_cap(c, 0x01)
        if pm:
            n["Power Management Capability Register"] = h(u16(c, pm + 2))
            n["Power Management Control and Status Register"] = h(u16(c, pm + 4))
        if cap:
            lane, aer, dsn, dpc = (find_ext(c, i) for i in (0x19, 0x01, 0x03, 0x1D))
            if lane:
                n["Lane Error Status Register"] = h(u32(c, lane + 8))
            if aer:
                n["Uncorrectable Error Mask Register"] = h(u32(c, aer + 8))
                n["Uncorrectable Error Severity Register"] = h(u32(c, aer + 0x0C))
                n["Correctable Error Mask Register"] = h(u32(c, aer + 0x14))
            if dsn:
                n["Device Serial Number Register"] = h(struct.unpack_from("<Q", c, dsn + 4)[0])
            if dpc:
                n["DPC Capability Register"] = h(u16(c, dpc + 4))
                n["DPC Control Register"] = h(u16(c, dpc + 6))
                for name, off in (("RP PIO Mask Register", 0x10), ("RP PIO Severity Register", 0x14),
                                  ("RP PIO SysError Register", 0x18), ("RP PIO Exception Register", 0x1C)):
                    n[name] = h(u32(c, dpc + off))
        if u16(c, 0) == 0x8086 and 0x2030 <= u16(c, 2) <= 0x2033:
            n["Gen3 IP Correctable Error Counter Register"] = h(u32(c, 0x4D0))
            n["Gen3 IP Correctable Error Threshold Register"] = h(u32(c, 0x4D4))
        return n

    def test_default_machine_has_the_optional_registers(self):
        # The description gives DPC and lane-error capabilities to some root
        # ports; they reach the report.
        text = self.boot.files["push_PciTree.json"].decode()
        for key in ("DPC Capability Register", "Lane Error Status Register", "Device Serial Number Register",
                    "Gen3 IP Correctable Error Counter Register"):
            self.assertIn('"%s"' % key, text)

    def test_memory_map_ranges(self):
        doc = self.boot.doc("push_MemoryMap.json")
        self.assertEqual(list(doc), ["FileDescription", "Version", "PCIMemIoResources", "OtherReourceRange", "Change Log"])
        self.assertEqual(doc["Version"], "1.1")
        got = []
        for e in doc["PCIMemIoResources"]:
            d = e["ResourceDetail"]
            key = (int(d["BusNumber"], 16), int(d["DeviceNumber"], 16), int(d["FunctionNumber"], 16))
            c = self.boot.devs[key]
            self.assertEqual((d["VendorID"], d["DeviceID"], d["SegmentNumber"]),
                             ("0x%x" % u16(c, 0), "0x%x" % u16(c, 2), "0x0"))
            self.assertEqual(d["DeviceType"], "Bridge" if c[0x0E] & 0x7F == 1 else "EndPoint")
            own = d["Description"] != "This resource is consumed by devices that behind the bridge."
            got.append((int(e["StartAddress"], 16), int(e["EndAddress"], 16), key, d["ResourceType"], own))

        want = []
        for key, i in self.info.items():
            c = self.boot.devs[key]
            for bar in i["desc"].get("bars", []):
                off = 0x10 + 4 * num(bar["index"])
                if bar["type"] == "io":
                    start = u32(c, off) & ~3
                else:
                    start = u32(c, off) & ~0xF | (u32(c, off + 4) << 32 if bar["type"] == "mem64" else 0)
                want.append((start, start + num(bar["size"]) - 1, key, "IO" if bar["type"] == "io" else "MMIO", True))
        windows = lspci_windows(self.boot.lspci_path)
        if windows is not None:
            for key, ranges in windows.items():
                want += [(s, e, key, t, False) for s, e, t in ranges]
            self.assertTrue(any(not w[4] for w in want))
        else:
            got = [g for g in got if g[4]]
        self.assertEqual(sorted(got), sorted(want))

        # Order: start ascending, the enclosing range first, the bridge first.
        rows = [(int(e["StartAddress"], 16), -int(e["EndAddress"], 16), e["ResourceDetail"]["DeviceType"] != "Bridge")
                for e in doc["PCIMemIoResources"]]
        self.assertEqual(rows, sorted(rows))

        # Slot descriptions: slot cards of sockets 0 and 1 name their slot;
        # functions on a root bridge's own bus are internal; the onboard
        # LAN and the cards of sockets 2 and 3 (no topology items) onboard.
        seen = set()
        for e in doc["PCIMemIoResources"]:
            d = e["ResourceDetail"]
            key = (int(d["BusNumber"], 16), int(d["DeviceNumber"], 16), int(d["FunctionNumber"], 16))
            i = self.info[key]
            bridge = d["DeviceType"] == "Bridge"
            if i["parent"] is None:
                want_slot = SLOT_TEXT[257 if bridge else 256]
                slot = self.info[key]["desc"].get("pcie", {}).get("slot") if bridge else None
                want_sub = ("0x%x" % slot) if slot else SLOT_TEXT[263 if bridge else 264]
                self.assertEqual((d["SlotDesc"], d["SubDevSlotDesc"]), (want_slot, want_sub), key)
                continue
            port = self.info[i["root_port"]]
            socket, slot = port["rb"]["socket"], port["desc"].get("pcie", {}).get("slot")
            if u16(self.boot.devs[key], 0) == 0x8086 and i["desc"].get("onboard"):
                self.assertEqual(d["SlotDesc"], SLOT_TEXT[258])
                seen.add("onboard")
            elif slot is not None and socket < 2:
                self.assertEqual(d["SlotDesc"], "0x%x" % slot, key)
                seen.add("slot")
            elif slot is not None and not bridge:
                self.assertEqual(d["SlotDesc"], SLOT_TEXT[258], key)
                seen.add("no items")
            self.assertEqual(d["SubDevSlotDesc"], SLOT_TEXT[263 if bridge else 264], key)
        self.assertEqual(seen, {"onboard", "slot", "no items"})

        ecam = num(self.machine["pci"]["ecam_base"])
        other = [(int(e["StartAddress"], 16), int(e["EndAddress"], 16), e["ResourceDetail"]["ResourceType"])
                 for e in doc["OtherReourceRange"]]
        self.assertEqual(other, [VGA + ("LegacyDecode",), PAM + ("LegacyDecode",), TSEG + ("LegacyDecode",),
                                 MESEG + ("LegacyDecode",), (ecam, ecam + 0x10000000 - 1, "MMCFG"),
                                 NOEARLYGO + ("LegacyDecode",)])
        self.assertTrue(doc["OtherReourceRange"][2]["ResourceDetail"]["Description"].startswith(
            "This memory range belongs to TSEG."))

    def test_vtr_messages_for_down_trained_links(self):
        want = expected_vtr(self.boot.devs, self.info)
        # The description's links: one card narrower than both ends allow,
        # one slower; the Fibre Channel card is a known case, the riser's
        # switch trained fully.
        self.assertEqual(sorted(r[0] for r in want.values()), [1, 2])
        msgs = self.boot.vtr()
        self.assertEqual(len(msgs), len(want))
        start = epoch(self.machine["rtc"]["time"])
        for m in msgs:
            self.assertEqual(len(m), 253)
            self.assertEqual(m[0:15].hex(), "c7d60013a8f9000000000100050100")
            self.assertEqual(m[19:21].hex(), "0012")
            key = tuple(m[21 + 12:21 + 15])
            self.assertEqual(m[21:], want[key], key)
            stamp = struct.unpack_from("<I", m, 15)[0]
            self.assertGreaterEqual(stamp, start)
            self.assertLess(stamp, start + 3600)
        fc = [k for k, c in self.boot.devs.items() if (u16(c, 0), u16(c, 2)) == (0x1077, 0x2532) and k[2] == 0]
        self.assertTrue(fc)
        self.assertNotIn(fc[0], {tuple(m[33:36]) for m in msgs})


class Variants(unittest.TestCase):
    def test_fixed_ranges_follow_the_uncore_registers(self):
        ecam = 0x80000000
        cases = [
            # name, cpu section, expected other ranges (start, end, type)
            ("no CSR protocol", {"csr_access": False},
             [VGA + ("LegacyDecode",), PAM + ("LegacyDecode",), NOEARLYGO + ("LegacyDecode",)]),
            ("1 GiB window, TSEG unset, MESEG above 4 GiB",
             {"csr": [{"register": "0x030140C0", "value": "0x80000003"},
                      {"register": "0x110040A8", "value": 0}, {"register": "0x110040AC", "value": 0},
                      {"register": "0x03004054", "value": "0x1"}, {"register": "0x03004050", "value": "0x00080000"},
                      {"register": "0x0300405C", "value": "0x1"}, {"register": "0x03004058", "value": "0x00F80000"}]},
             [VGA + ("LegacyDecode",), PAM + ("LegacyDecode",), (0, 0, "LegacyDecode"),
              (0x100080000, 0x100FFFFFF, "LegacyDecode"), (ecam, ecam + (1 << 30) - 1, "MMCFG"),
              NOEARLYGO + ("LegacyDecode",)]),
        ]
        for name, cpu, want in cases:
            with self.subTest(name):
                m = default_machine()
                m["cpu"] = cpu
                b = Boot(m)
                try:
                    doc = b.doc("push_MemoryMap.json")
                    got = [(int(e["StartAddress"], 16), int(e["EndAddress"], 16), e["ResourceDetail"]["ResourceType"])
                           for e in doc["OtherReourceRange"]]
                    self.assertEqual(got, want)
                    if "csr_access" in cpu:
                        self.assertIn("KroRasCollectLegacyAndMmCfgDecodeRes locate CPU CSR Protocol fail!", b.log)
                finally:
                    b.close()

    def test_without_the_transfer_channel_nothing_is_pushed(self):
        m = default_machine()
        m["boot_script"] = [s for s in m["boot_script"] if s.get("name") != "VgaBridge"]
        b = Boot(m)
        try:
            self.assertEqual(b.proc.returncode, 0, b.proc.stderr)
            self.assertFalse([n for n in b.files if n.startswith("push_") and n.endswith(".json")])
            self.assertIn("ResourceMapReporter: Failed to locate cmd protocol Not Found", b.log)
            # The link check does not need the channel.
            self.assertEqual(len(b.vtr()), 2)
        finally:
            b.close()

    def test_time_stamp_reads_the_rtc(self):
        # The same boot under other clocks and RTC modes: the stamp moves by
        # exactly the difference of the start times (a leap day, 12-hour
        # mode after and before noon).
        base = default_machine()
        stamps = {}
        cases = [("default", base["rtc"]["time"], None),
                 ("leap day, 12-hour BCD", "2028-02-29T13:59:58", "0x00"),
                 ("March, 12-hour BCD, just after midnight", "2031-03-01T00:00:07", "0x00")]
        for name, when, reg_b in cases:
            m = copy.deepcopy(base)
            m["rtc"] = {"time": when}
            if reg_b is not None:
                m.setdefault("cmos", {}).setdefault("lower", {})["0x0B"] = reg_b
            b = Boot(m)
            try:
                msgs = b.vtr()
                self.assertTrue(msgs, name)
                stamps[name] = struct.unpack_from("<I", msgs[0], 15)[0] - epoch(when)
            finally:
                b.close()
        self.assertEqual(len(set(stamps.values())), 1, stamps)


if __name__ == "__main__":
    unittest.main()

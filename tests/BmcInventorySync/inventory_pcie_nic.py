"""PCIe device and NIC inventory of BmcInventorySync: the records in
out/bmc/ipmi.jsonl taken apart with struct and compared with what the
machine description (`krosim --print-machine`) says about its cards."""
import copy
import re
import struct
import unittest

from invlib import IANA, Run, default_machine, set_pcd, short_script

OEM, INVENTORY = 0x36, 0x0B
SUB_NIC, SUB_PCIE, SUB_COUNT = 0x15, 0x1D, 0x43
SPEED_CODE = {1: 25, 2: 50, 3: 80, 4: 96}

# Switch ports of add-in risers: their slot registers name no chassis slot.
def card_switch_port(f):
    v, d = num(f["vendor"]), num(f["device"])
    sv, sd = num(f.get("subsystem_vendor", 0)), num(f.get("subsystem_id", 0))
    return (v == 0x10B5 and d == 0x8747) or (v == 0x10B5 and d in (0x8624, 0x8732) and sv == 0 and sd == 0) or \
        (v == 0x11F8 and d == 0x8532 and sv == 0x09FF and sd == 0)


def num(v):
    return int(v, 0) if isinstance(v, str) else int(v)


def devfn(f):
    text = f.get("bdf", "")[3:] if "bdf" in f else f.get("devfn", "0.0")
    d, fn = text.split(".")
    return int(d, 16), int(fn, 16)


def is_bridge(f):
    return num(f.get("header", 1 if (num(f.get("class", 0xFF0000)) >> 8) == 0x0604 else 0)) == 1


class Fn:
    """One function of the description with what the tree around it says."""

    def __init__(self, desc, parent, root, bus, path):
        self.d, self.parent, self.root, self.bus, self.path = desc, parent, root, bus, path
        self.dev, self.fn = devfn(desc)
        self.vendor, self.device = num(desc["vendor"]), num(desc["device"])
        self.sub_vendor = num(desc.get("subsystem_vendor", self.vendor))
        self.sub_device = num(desc.get("subsystem_id", self.device))
        self.cls = num(desc.get("class", 0xFF0000))
        pcie = desc.get("pcie")
        self.pcie = pcie if isinstance(pcie, dict) else ({} if pcie is True else None)
        self.children = []

    def link(self):
        """(max speed, max width, current speed, current width)."""
        p = self.pcie
        ds, dw = 3, 16
        if self.parent is not None and self.parent.pcie is not None:
            ds, dw = self.parent.link()[2:]
        ms = num(p.get("max_link_speed", p.get("link_speed", ds)))
        mw = num(p.get("max_link_width", p.get("link_width", dw)))
        return ms, mw, num(p.get("link_speed", ms)), num(p.get("link_width", mw))

    def slot(self):
        """The chassis slot of the card (None: no bridge above)."""
        seen = False
        p = self.parent
        while p is not None:
            if not card_switch_port(p.d):
                s = p.pcie.get("slot") if p.pcie is not None else None
                if s is not None and num(s) != 0 and p.pcie.get("port_type") in ("root", "downstream"):
                    return num(s)
                seen = True
            p = p.parent
        return 0 if seen else None

    def upstream_width(self):
        p = self.parent
        while p is not None:
            if not (p.vendor == 0x10B5 and p.device == 0x8624 and p.sub_vendor == 0 and p.sub_device == 0):
                return p.link()[3] if p.pcie is not None else 0
            p = p.parent
        return 0


def functions(machine):
    """Every function in enumeration order, with bus numbers assigned depth first."""
    out = []
    for seg in machine["pci"]["segments"]:
        for root in seg["root_bridges"]:
            next_bus = [num(root["bus"]) + 1]
            path = "PciRoot(0x%X)" % num(root.get("uid", 0))

            def walk(lst, parent, bus, ppath):
                for d in lst:
                    f = Fn(d, parent, root, bus, "%s/Pci(0x%X,0x%X)" % (ppath, *devfn(d)))
                    out.append(f)
                    if parent is not None:
                        parent.children.append(f)
                    if is_bridge(d):
                        sec = next_bus[0]
                        next_bus[0] += 1
                        walk(d.get("children", []), f, sec, f.path)

            walk(root.get("devices", []), None, num(root["bus"]), path)
    return out


def expected_pcie(machine):
    """Functions the inventory reports, in order (the device rules this
    machine needs: one record per slot for 8086:1581)."""
    taken, out = set(), []
    for f in functions(machine):
        if f.parent is None or f.fn != 0 or is_bridge(f.d) or f.pcie is None:
            continue
        slot = f.slot() or 0
        if (f.vendor, f.device) == (0x8086, 0x1581):
            if slot in taken:
                continue
            taken.add(slot)
        out.append((f, slot))
    return out


def mac_bytes(text):
    return bytes(int(x, 16) for x in re.split("[:-]", text)) if ":" in text or "-" in text else bytes.fromhex(text)


def expected_ports(machine, card):
    """MACs of a network card, from the description."""
    if card.vendor == 0x14E4 and "serial" in card.d:
        serial = card.d["serial"]
        dsn = num(serial["value"] if isinstance(serial, dict) else serial)
        table_a = card.device == 0xD802
        siblings = [f for f in card.parent.children if f.dev == card.dev]
        count = min(len(siblings), 2) if table_a else len(siblings)
        macs = []
        for k in range(min(count, 4)):
            low = ((dsn & 0xFFFFFF) + k + (8 if table_a else 0)) & 0xFFFFFF
            macs.append(struct.pack(">I", dsn >> 32)[0:3] + struct.pack(">I", low)[1:])
        return macs
    below = card.parent.path + "/"
    macs = [mac_bytes(i["mac"]) for i in machine.get("network", {}).get("interfaces", [])
            if i.get("device_path", "").startswith(below)]
    for f in card.parent.children:
        if f.d.get("mac_path") or f.d.get("mac_window"):
            macs.append(mac_bytes(f.d["mac"]))
    return macs[:4]


def firmware_text(card):
    name = card.d.get("firmware", {}).get("version_name", "")
    return name.replace(" ", "")[:19].encode()


def nic_records(run):
    out = []
    for r in run.requests(OEM, INVENTORY, SUB_NIC):
        n = r[4]
        ports = [struct.unpack_from("<BB6s", r, 5 + 8 * k) for k in range(n)]
        out.append((r, ports))
    return out


class DefaultMachine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.machine = default_machine()
        cls.r = Run()

    @classmethod
    def tearDownClass(cls):
        cls.r.close()

    def test_pcie_records_follow_the_description(self):
        recs = self.r.requests(OEM, INVENTORY, SUB_PCIE)
        want = expected_pcie(self.machine)
        self.assertEqual(len(recs), len(want), [f.path for f, _ in want])
        for i, (rec, (f, slot)) in enumerate(zip(recs, want)):
            self.assertEqual(len(rec), 52)
            (zero, index, rslot, vid, did, svid, sdid, bus, bus2, upw, speed, code, maxspeed, fw, cls, sub, pif,
             dev, fn, maxw, tail) = struct.unpack("<4xBBHHHHHBBBBBB20sBBBBBBI", rec)
            where = f.path
            self.assertEqual((zero, index, tail), (0, i, 0), where)
            self.assertEqual((vid, did, svid, sdid), (f.vendor, f.device, f.sub_vendor, f.sub_device), where)
            self.assertEqual((bus, bus2, dev, fn), (f.bus, f.bus, f.dev, 0), where)
            self.assertEqual(rslot, slot, where)
            ms, mw, cs, _ = f.link()
            self.assertEqual((maxw, maxspeed, speed), (mw, ms, cs), where)
            self.assertEqual(code, SPEED_CODE.get(maxspeed, 80), where)
            self.assertEqual(upw, f.upstream_width(), where)
            self.assertEqual((cls, sub, pif), (f.cls >> 16, (f.cls >> 8) & 0xFF, f.cls & 0xFF), where)
            if f.cls >> 16 == 0x02 or f.cls >> 8 == 0x0C04:
                self.assertEqual(fw.rstrip(b"\0"), firmware_text(f), where)
                self.assertLessEqual(len(fw.rstrip(b"\0")), 19)
                self.assertNotIn(b" ", fw)
            else:
                self.assertEqual(fw, bytes(20), where)
        slots = [struct.unpack_from("<H", rec, 6)[0] for rec in recs]
        self.assertNotIn(4, slots)
        self.assertNotIn(5, slots)
        self.assertEqual(slots.count(6), 1, "the riser's two 8086:1581 cards give one record")
        count = self.r.requests(OEM, INVENTORY, SUB_COUNT)
        self.assertEqual(count, [IANA + bytes([SUB_COUNT, len(recs)])])
        # The count comes after the last device record.
        subs = [bytes.fromhex(x["request"])[3] for x in self.r.records()
                if x["netfn"] == OEM and x["cmd"] == INVENTORY and bytes.fromhex(x["request"])[3] in (SUB_PCIE, SUB_COUNT)]
        self.assertEqual(subs[-1], SUB_COUNT)

    def test_nic_records_follow_the_description(self):
        recs = nic_records(self.r)
        cards = [(f, slot) for f, slot in expected_pcie(self.machine) if f.cls >> 16 == 0x02]
        want = [(f, slot, expected_ports(self.machine, f)) for f, slot in cards]
        want = [w for w in want if w[2]]
        self.assertEqual(len(recs), len(want), [f.path for f, _, _ in want])
        for (rec, ports), (f, slot, macs) in zip(recs, want):
            self.assertEqual(len(rec), 141)
            self.assertEqual(rec[:4], IANA + bytes([SUB_NIC]))
            self.assertEqual(rec[4], len(macs), f.path)
            self.assertEqual(ports, [(k + 1, slot, m) for k, m in enumerate(macs)], f.path)
            self.assertEqual(rec[5 + 8 * len(macs):], bytes(141 - 5 - 8 * len(macs)), f.path)

    def test_broadcom_ports_from_the_serial_number(self):
        by_slot = {ports[0][1]: [p[2] for p in ports] for _, ports in nic_records(self.r)}
        self.assertEqual(by_slot[7], [bytes.fromhex("000af712ffff"), bytes.fromhex("000af7130000")])
        self.assertEqual(by_slot[8], [bytes.fromhex("00109b5a0018"), bytes.fromhex("00109b5a0019")])

    def test_mellanox_card_with_device_paths_skips_its_window(self):
        log = self.r.log()
        self.assertIn("Mellanox MAC Device Path Found!", log)
        self.assertIn("Mellanox MAC: B8 59 9F C0 10 20", log)
        self.assertNotIn("Mellanox MAC: 0C 42 A1", log)
        self.assertIn("Update NIC info to BMC Success", log)
        self.assertIn("Update PciCountInfo to BMC Success", log)
        self.assertNotIn("Unload Network Driver", log)


def card_function(machine, vendor, device, fn=0):
    for f in functions(machine):
        if (f.vendor, f.device, f.fn) == (vendor, device, fn):
            return f
    raise AssertionError("no %04x:%04x" % (vendor, device))


class Variants(unittest.TestCase):
    def test_busy_and_stuck_windows_and_path_lengths(self):
        """A window busy for a while is still read; one that never frees
        gives no NIC record (the PCIe record stays); below one card only
        MAC paths of the first length found count."""
        m = default_machine()
        cx5 = card_function(m, 0x15B3, 0x1017)
        cx5.d["mac_window"] = {"busy_polls": 40}
        cx5_2 = card_function(m, 0x15B3, 0x1017, 1)
        cx5_2.d["mac_window"] = {"stuck": True}
        # A longer MAC path below the slot-3 card, published before the PCI handles.
        m["network"]["interfaces"].append({"name": "vf0", "mac": "02:00:00:00:00:09", "link": False,
                                           "device_path": "PciRoot(0x4)/Pci(0x0,0x0)/Pci(0x0,0x0)/Pci(0x0,0x0)/MAC(020000000009,0x1)"})
        r = Run(m)
        try:
            self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
            by_slot = {ports[0][1]: [p[2] for p in ports] for _, ports in nic_records(r)}
            self.assertEqual(by_slot[9], [bytes.fromhex("b8599fc01020")])
            self.assertEqual(by_slot[3], [bytes.fromhex("020000000009")])
            self.assertIn("GetMellanoxMacInfo: the MAC window stays busy, not read", r.log())
            slots = [struct.unpack_from("<H", x, 6)[0] for x in r.requests(OEM, INVENTORY, SUB_PCIE)]
            self.assertIn(9, slots)
        finally:
            r.close()

    def test_window_without_tickets_gives_no_mac(self):
        """A vendor capability whose counter hands out no ticket (it reads
        0) is never taken for a held window: no all-zero MAC is reported,
        the card gives no NIC record and its PCIe record stays."""
        m = default_machine()
        for fn in (0, 1):
            f = card_function(m, 0x15B3, 0x1017, fn)
            del f.d["mac_window"]
            f.d["capabilities"] = [{"id": 9, "data": [0x18] + [0] * 21}]
        r = Run(m)
        try:
            self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
            ports = [p for _, rec in nic_records(r) for p in rec]
            self.assertNotIn(bytes(6), [p[2] for p in ports])
            self.assertNotIn(9, [p[1] for p in ports])
            self.assertIn("GetMellanoxMacInfo: the MAC window stays busy, not read", r.log())
            slots = [struct.unpack_from("<H", x, 6)[0] for x in r.requests(OEM, INVENTORY, SUB_PCIE)]
            self.assertIn(9, slots)
        finally:
            r.close()

    def test_legacy_boot_unloads_listed_network_drivers(self):
        for mode, unloads in ((0, 1), (1, 0)):
            m = default_machine()
            set_pcd(m, "PcdKroBootMode", mode)
            steps = short_script()
            at = next(i for i, s in enumerate(steps) if s.get("guid") == "E368304D-B491-4B50-8105-93F628703F5F")
            steps.insert(at, {"step": "image", "name": "NetDriverStub"})
            m["boot_script"] = steps
            r = Run(m)
            try:
                self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
                log = r.log()
                self.assertEqual(len(re.findall(r"BmcInventorySync: Unload Network Driver Handle \S+ Status Access Denied$", log, re.M)),
                                 unloads, mode)
                self.assertEqual(len(re.findall(r"BmcInventorySync: Try Again Unload Network Driver Handle \S+ Status Success$", log, re.M)),
                                 unloads, mode)
                self.assertEqual(log.count("NetDriverStub unloaded"), unloads, mode)
                self.assertEqual(len(r.requests(OEM, INVENTORY, SUB_COUNT)), 1)
            finally:
                r.close()


if __name__ == "__main__":
    unittest.main()

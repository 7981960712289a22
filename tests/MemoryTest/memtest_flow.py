"""MemoryTestFlow over several boots: the BMC asks for a test, boot 1
changes the memory settings and resets, boot 2 reports the margin result and
the memory controllers' ECC state in checksummed segments, restores the
settings and resets, boot 3 is normal. The segments are decoded here with
struct, independently of the BMC model's own decoding in bmc/memtest.json."""
import json
import os
import struct
import unittest

from policylib import Session, default_machine, patch_variable, variable_entry

OEM, MEMTEST = 0x36, 0x02
PREFIX = bytes.fromhex("20140000c800")
GET, SET, SEGMENT = PREFIX + b"\x00", PREFIX + b"\x01", PREFIX + b"\x03"
MARGIN = bytes.fromhex("00000100" "02" "3412")   # header, status 2, count 0x1234
SETTINGS = ["IntelSetup", "SocketMemoryConfig", "SocketCommonRcConfig"]
GUIDS = {"IntelSetup": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9",
         "SocketMemoryConfig": "98CF19ED-4109-4681-B79D-9196757C7824",
         "SocketCommonRcConfig": "4402CA38-808F-4279-BCEC-5BAF8D59092F"}


def word_sum(data):
    data = data + b"\0" * (-len(data) % 4)
    return sum(struct.unpack("<%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def controllers(machine):
    """The memory controllers' device entries, in enumeration order."""
    out = []
    for rb in machine["pci"]["segments"][0]["root_bridges"]:
        out += [d for d in rb["devices"] if d.get("device") == "0x2040"]
    return out


def set_register(device, offset, value):
    for r in device["registers"]:
        if int(r["offset"], 16) == offset:
            r["value"] = hex(value)


def machine(flags=1, mutate=None):
    m = default_machine()
    m["bmc"]["memtest_flags"] = flags
    # The memory initialisation reports a margin result once the settings
    # ask for the margin test (SocketMemoryConfig 0xAC at power-on).
    m["memory_init"]["margin_result"] = {"header": "0x00010000", "status": 2, "count": "0x1234"}
    # Recognisable settings: the bytes the test changes hold other values,
    # and SocketMemoryConfig 0x1D asks the entry to raise IntelSetup 0x1E7.
    patch_variable(m, "IntelSetup", 0xCD, b"\x05")
    patch_variable(m, "IntelSetup", 0x1E7, b"\x01")
    patch_variable(m, "IntelSetup", 0, b"\x11\x22")
    patch_variable(m, "SocketMemoryConfig", 0x06, b"\x02")
    patch_variable(m, "SocketMemoryConfig", 0x1D, b"\x01")
    patch_variable(m, "SocketMemoryConfig", 0x8A, b"\x07")
    patch_variable(m, "SocketMemoryConfig", 0xB1, b"\x01")
    patch_variable(m, "SocketCommonRcConfig", 8, bytes(range(1, 13)))
    for name in SETTINGS:
        variable_entry(m, name)["attributes"] = 3
    imcs = controllers(m)
    set_register(imcs[2], 0xB04, 5)      # error bits on the third controller
    set_register(imcs[5], 0x87C, 0)      # ECC off on the sixth
    if mutate:
        mutate(m)
    return m


def memtest_requests(run, boot):
    return [(bytes.fromhex(r["request"]), r) for r in run.records(boot)
            if r["netfn"] == OEM and r["cmd"] == MEMTEST]


def decode_report(segments):
    """Checks each segment and reassembles and decodes the report."""
    report = b""
    for i, seg in enumerate(segments):
        sig, ver, zero, seq, length, _ = struct.unpack_from("<4sHHHHI", seg)
        assert (sig, ver, zero, seq, length) == (b"SSTM", 0x0201, 0, i, len(seg)), (i, seg.hex())
        assert word_sum(seg) == 0 and len(seg) <= 16 + 184
        report += seg[16:]
    version, _, total, count = struct.unpack_from("<IIIB", report)
    assert (version, total, word_sum(report)) == (0x00010000, len(report), 0)
    items, at = [], 13
    for _ in range(count):
        kind, length = struct.unpack_from("<BI", report, at)
        items.append((kind, report[at + 5:at + length]))
        at += length
    assert at == len(report)
    return report, items


def decode_ecc(data):
    version, length, m, _ = struct.unpack_from("<IIII", data)
    assert (version, length, len(data), word_sum(data)) == (0x00010000, 16 + 6 * m, 16 + 6 * m, 0)
    return [struct.unpack_from("<6B", data, 16 + 6 * i) for i in range(m)]


class FullTest(unittest.TestCase):
    def test_requested_test_runs_over_three_boots(self):
        m = machine()
        seeds = {n: bytes.fromhex(variable_entry(m, n)["data"]).ljust(variable_entry(m, n)["size"], b"\0")
                 for n in SETTINGS}
        s = Session(m)
        self.addCleanup(s.close)
        r = s.run(boots=5)
        self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
        boots = r.summary()["boots"]
        self.assertEqual([b["end"] for b in boots], ["reset", "reset", "handoff"])
        self.assertEqual([b["reset"]["type"] for b in boots[:2]], ["cold", "cold"])

        for boot, steps in ((1, range(0, 3)), (2, range(3, 6))):
            with open(os.path.join(r.out, "boot-%d" % boot, "console.txt"), newline="") as f:
                console = f.read()
            self.assertIn("=============KRO BIOS Memory Test==============\r\nVersion: 0003.0000\r\n", console)
            for step in steps:
                self.assertRegex(console, r"Step\[%d\] [^\r]+ Start\.\r\nStep\[%d\] [^\r]+ Done\." % (step, step))

        # Boot 1: only the get; boot 2: get, the report, flags cleared;
        # boot 3: only the get.
        b1, b2, b3 = (memtest_requests(r, b) for b in (1, 2, 3))
        self.assertEqual([(q.hex(), x["response"]) for q, x in b1], [("20140000c80000", "01000000")])
        self.assertEqual(b2[0][0], GET)
        self.assertEqual(b2[-1][0].hex(), "20140000c8000100000000")
        segments = [q[7:] for q, _ in b2[1:-1]]
        self.assertTrue(segments and all(q.startswith(SEGMENT) for q, _ in b2[1:-1]))
        self.assertEqual([(q.hex(), x["response"]) for q, x in b3], [("20140000c80000", "00000000")])

        report, items = decode_report(segments)
        self.assertEqual([k for k, _ in items], [0, 1])
        self.assertEqual(items[0][1], MARGIN)
        ecc = decode_ecc(items[1][1])
        self.assertEqual(len(ecc), 8)
        imcs = controllers(m)
        expect = []
        for i, dev in enumerate(imcs):
            bus, devfn = dev["bdf"].split(":")
            expect.append((0, int(bus, 16), int(devfn.split(".")[0], 16), 1, 0 if i == 5 else 1, 5 if i == 2 else 0))
        self.assertEqual(ecc, expect)

        # The BMC's own reading of the same report.
        with open(os.path.join(r.out, "bmc", "memtest.json")) as f:
            mt = json.load(f)
        self.assertEqual(mt["flags_writes"], [{"boot": 2, "flags": "0x00000000"}])
        self.assertEqual(len(mt["reports"]), 1)
        rep = mt["reports"][0]
        self.assertEqual((rep["boot"], rep["hex"], rep["valid"]), (2, report.hex(), True))
        self.assertEqual(rep["items"][0]["data"], MARGIN.hex())
        self.assertEqual([tuple(c.values()) for c in rep["items"][1]["controllers"]], expect)

        # Boot 1: the step, the backups (the settings as they stood, the
        # entry's raise of 0x1E7 included, attributes copied) and the changes.
        before = dict(seeds)
        before["IntelSetup"] = before["IntelSetup"][:0x1E7] + b"\x03" + before["IntelSetup"][0x1E8:]
        self.assertEqual(r.variable("MemTestSetup", 1), (3, b"\x03"))
        changed = {"IntelSetup": {0xCD: 10},
                   "SocketMemoryConfig": {0x8A: 0, 0xAC: 1, 0x06: 1, 0xB1: 0},
                   "SocketCommonRcConfig": {10: 0, 11: 0}}
        for name in SETTINGS:
            self.assertEqual(r.variable(name + "MT", 1), (3, before[name]), name)
            expect_now = bytearray(before[name])
            for off, val in changed[name].items():
                expect_now[off] = val
            self.assertEqual(r.variable(name, 1), (3, bytes(expect_now)), name)
        # Boot 3: the settings as before, no backups, no step.
        for name in SETTINGS:
            self.assertEqual(r.variable(name, 3), (3, before[name]), name)
            self.assertIsNone(r.variable(name + "MT", 3))
        self.assertIsNone(r.variable("MemTestSetup", 3))


def drop_variable(name):
    return lambda m: m["variables"].remove(variable_entry(m, name))


def bmc_fault(prefix, fail_first=None):
    def mutate(m):
        fault = {"netfn": OEM, "cmd": MEMTEST, "prefix": prefix, "cc": "0xC0"}
        if fail_first:
            fault["fail_first"] = fail_first
        m["bmc"].setdefault("faults", []).append(fault)
    return mutate


def both(*mutations):
    def mutate(m):
        for f in mutations:
            f(m)
    return mutate


def seed_step(value):
    return lambda m: m["variables"].append({"name": "MemTestSetup", "guid": "0C2F2A3D-BD2A-408F-A7A0-A29B0BDDBE13",
                                            "attributes": 3, "data": "%02x" % value})


def serial_input(text):
    return lambda m: m.__setitem__("serial", {"input": text})


def extra_controller(m):
    # A controller on bus 0 takes a slot of its own.
    rb = m["pci"]["segments"][0]["root_bridges"][0]
    rb["devices"].append({"bdf": "00:0a.0", "vendor": "0x8086", "device": "0x2040", "class": "0x088000",
                          "pcie": {"port_type": "rc_endpoint"},
                          "registers": [{"offset": "0x87C", "width": 4, "value": "0x4"}]})


class EndingsTest(unittest.TestCase):
    """Withdrawn, failing and stored-step cases: how each boot ends, the
    flags written, what the logs and console say."""

    CASES = [
        # name, mutation, boots, ends, flags writes, debug.log / console.txt texts (boot, text)
        ("withdrawn at boot 2", lambda m: m["bmc"].__setitem__("at_boot", [{"boot": 2, "memtest_flags": 0}]),
         5, ["reset", "reset", "handoff"], [], []),
        ("no SocketCommonRcConfig", drop_variable("SocketCommonRcConfig"), 5, ["reset", "handoff"],
         [(1, "0x80000000")],
         [(1, "log", "[MT] CleanTestSettings: MemTestIntelSetupBackup:Not Found."),
          (1, "console", "Step[0] Backup Setup Memory Variable Return Error - Not Found.\r\n"
                         "=============== Memory Test Flow Fail ===================")]),
        ("segments faulted thrice", bmc_fault("20140000c80003", 3), 5, ["reset", "reset", "handoff"],
         [(2, "0x80000000")],
         [(2, "log", "IpmiAddSeg: Retry[2] - Device Error.\n"), (2, "log", "IpmiAddSeg: Retry[1] - Device Error.\n"),
          (2, "log", "IpmiAddSeg: Retry[0] - Device Error.\n"),
          (2, "console", "Step[5] Report Result Return Error - Device Error.")]),
        ("set flags faulted, key typed", both(bmc_fault("20140000c80001"), serial_input("x")), 2, ["reset", "reset"],
         [], [(2, "console", "Fail to clean the FLAGS stored in the BMC\r\nPress Any key to Clean All Settings And Reset\r\n")]),
        ("set flags faulted, nobody there", bmc_fault("20140000c80001"), 2, ["reset", "hang"],
         [], [(2, "console", "Fail to clean the FLAGS stored in the BMC\r\nPress Any key to Clean All Settings And Reset\r\n")]),
        ("stored step 0xFF starts over", seed_step(0xFF), 1, ["reset"], [],
         [(1, "console", "Step[0] Backup Setup Memory Variable Start.")]),
        ("stored step 7 is invalid", seed_step(7), 5, ["reset", "handoff"], [(1, "0x80000000")],
         [(1, "console", "Invalid Next Step 7\r\n")]),
        ("controller on bus 0", both(extra_controller, seed_step(3)), 1, ["reset"], [(1, "0x80000000")], []),
    ]

    def test_cases(self):
        for name, mutate, boots, ends, writes, texts in self.CASES:
            with self.subTest(name):
                m = machine(mutate=mutate)
                s = Session(m)
                self.addCleanup(s.close)
                r = s.run(boots=boots)
                summary = r.summary()["boots"]
                self.assertEqual([b["end"] for b in summary], ends)
                for b in summary:
                    if b["end"] == "reset":
                        self.assertEqual(b["reset"]["type"], "cold")
                with open(os.path.join(r.out, "bmc", "memtest.json")) as f:
                    mt = json.load(f)
                self.assertEqual([(w["boot"], w["flags"]) for w in mt["flags_writes"]], writes)
                for boot, where, text in texts:
                    path = os.path.join(r.out, "boot-%d" % boot, "debug.log" if where == "log" else "console.txt")
                    with open(path, newline="") as f:
                        self.assertIn(text, f.read())
                if name == "withdrawn at boot 2":
                    # Restored and deleted at boot 2, nothing sent.
                    self.assertEqual(mt["reports"], [])
                    for setting in SETTINGS:
                        self.assertEqual(r.variable(setting, 2), r.variable(setting + "MT", 1))
                        self.assertIsNone(r.variable(setting + "MT", 2))
                    self.assertIsNone(r.variable("MemTestSetup", 2))
                if name == "no SocketCommonRcConfig":
                    for setting in SETTINGS[:2]:
                        self.assertEqual(r.variable(setting, 1), r.variable(setting, 2))
                        self.assertIsNone(r.variable(setting + "MT", 1))
                if name == "set flags faulted, nobody there":
                    self.assertIn("serial", r.summary()["boots"][1]["hang"])
                if name == "stored step 0xFF starts over":
                    self.assertEqual(r.variable("MemTestSetup", 1), (3, b"\x03"))
                if name == "controller on bus 0":
                    ecc = mt["reports"][0]["items"][1]["controllers"]
                    self.assertEqual(len(ecc), 9)
                    self.assertEqual((ecc[0]["bus"], ecc[0]["device"]), (0, 0x0A))


if __name__ == "__main__":
    unittest.main()

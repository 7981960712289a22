"""DimmErrorUploader: the pushed push_MemoryErrorInfo.json against the
document Python builds from the same HOB and variable bytes, read at the
uploader's offsets and printed in its formats; the cases without a push."""
import json
import os
import re
import struct
import unittest
import zlib

import memlayout as L
from policylib import Session, default_machine

FILE = "push_MemoryErrorInfo.json"

FIXTURE = {
    "tests": {"hynix": True, "samsung": True, "micron": True, "spd": True},
    "sockets": [True, True, True, False],
    "dimms": [
        # Socket 0, Hynix: a passing DIMM before the failing ones, an
        # unknown status, one not prepared for the test.
        {"socket": 0, "channel": 0, "dimm": 0, "maker": "hynix", "hynix_status": 0},
        {"socket": 0, "channel": 0, "dimm": 1, "maker": "hynix", "hynix_status": 3, "spd_1d0": 0x12, "spd_1d1": 0xAB,
         "spd_errors": [{"type": 2, "count": 5, "rank": 1, "chip_select": 3, "bank": 2, "bank_group": 1,
                         "column": 0x3FF, "row": 0x1ABCD, "device": 7, "checksum": 0x5A, "address": "0xFFFF0000AB00"},
                        {"type": 0, "count": 0, "device": 0},
                        {"type": 9, "count": 1, "address": 4096}]},
        {"socket": 0, "channel": 1, "dimm": 0, "maker": "hynix", "hynix_status": 2},
        {"socket": 0, "channel": 1, "dimm": 1, "maker": "hynix", "hynix_status": 7},
        {"socket": 0, "channel": 2, "dimm": 0, "maker": "hynix", "hynix_status": 1, "hynix_ready": 0},
        # Socket 1, Samsung: pass, empty, repair failed, unknown.
        {"socket": 1, "channel": 0, "dimm": 0, "maker": "samsung", "samsung_summary": 1},
        {"socket": 1, "channel": 0, "dimm": 1, "maker": "samsung", "samsung_summary": 0},
        {"socket": 1, "channel": 3, "dimm": 0, "maker": "samsung", "samsung_summary": 5},
        {"socket": 1, "channel": 3, "dimm": 1, "maker": "samsung", "samsung_summary": 42},
        # Socket 2, Micron: a failed DIMM, and one not failed with issues.
        {"socket": 2, "channel": 0, "dimm": 0, "maker": "micron", "micron_result": "fail",
         "micron_issues": [{"rank": 1, "sub_rank": 2, "bank": 3, "row": 70000, "column": 12, "repair": 1},
                           {},
                           {"rank": 2, "row": 5, "repair": 9}]},
        {"socket": 2, "channel": 5, "dimm": 1, "maker": "micron", "micron_result": 5,
         "micron_issues": [{"rank": 1, "repair": 2}]},
        {"socket": 2, "channel": 4, "dimm": 0, "maker": "0x1234"},
        # Socket 3 is disabled: its DIMMs are skipped.
        {"socket": 3, "channel": 0, "dimm": 0, "maker": "hynix", "hynix_status": 4},
    ],
    "hynix": {"repair_mode": 1, "records": [
        {"socket": 0, "channel": 0, "dimm": 1, "rank": 1, "sub_rank": 0, "bank": 0xC, "row": 0x1F00A, "column": 0x2B,
         "dq": 17, "dram_mask": 1010},
        {"socket": 0, "channel": 1, "dimm": 0, "rank": 3, "row": 7},
        {"socket": 0, "channel": 0, "dimm": 1},
        {"socket": 0, "channel": 0, "dimm": 1, "rank": 0, "bank": 1, "row": 0xABCDE, "column": 0xFFF, "dq": 3,
         "dram_mask": 2},
        {"socket": 3, "channel": 0, "dimm": 0, "rank": 1},
    ]},
    "samsung": {"records": [
        {"socket": 1, "channel": 3, "dimm": 0, "rank": 1, "sub_rank": 1, "row": 0x12345, "column": 0x7F,
         "bank_group": 2, "bank": 3, "dq": 4, "temperature": 55},
        {"socket": 1, "channel": 3, "dimm": 0, "marker": 0x55, "rank": 2},
        {"socket": 1, "channel": 0, "dimm": 1},
        {"socket": 1, "channel": 3, "dimm": 1, "temperature": 9},
    ]},
    "micron": {"channels": 6, "dimms": 2, "max_issues": 3},
    "step_result": {"fail_count": 258, "version": [2, 1, 7], "channels": 6, "dimms": 2, "sockets": 3},
}


# ------------------------------------------------------------ expected document

def rd(data, off, width):
    """Little-endian field; 0 when it lies outside the data."""
    if data is None or off + width > len(data):
        return 0
    return int.from_bytes(data[off:off + width], "little")


def anyset(data, off, width):
    return any(rd(data, off + i, 1) for i in range(width))


def d32(v):
    return v - (1 << 32) if v >= 1 << 31 else v


def hexu(v, width=0):
    return "%0*X" % (width, v)


def present(m, s, c, k, maker=None):
    d = L.dimm_at(s, c, k)
    return rd(m, d, 1) and (maker is None or rd(m, d + 0x17, 2) == maker)


def enabled_slots(m):
    for s in range(4):
        if rd(m, 0xC51 + s * 6501, 1):
            for c in range(6):
                for k in range(2):
                    yield s, c, k


INVALID = []  # an invalid fragment stands as {}


def hynix_fragment(m, hy):
    if not rd(m, 0x62C, 1):
        return None
    items = []
    for s, c, k in enabled_slots(m):
        if not present(m, s, c, k, 0xAD00) or rd(m, L.dimm_at(s, c, k) + 1, 1) != 1:
            continue
        if hy is None:
            return INVALID
        st = rd(hy, 0x13D2 + s * 6365 + (c * 2 + k) * 84, 1)
        if st == 0:
            continue
        tail = {1: "FAIL(PPR Disable)", 2: "FAIL(PPR Fail)" if rd(m, 0x62F, 1) == 1 else "Non-Fixable FAIL",
                3: "Fail(REPAIRED)", 4: "TRAINING FAIL"}.get(st, "Unknown")
        lines = []
        for r in range(120):
            at = 3 + s * 6365 + r * 42
            if (rd(hy, at, 1), rd(hy, at + 1, 1), rd(hy, at + 2, 1)) != (s, c, k) or not anyset(hy, at + 3, 14):
                continue
            lines.append("Rank:%d subRank:%d Ba:0x%s Row:0x%s Column:0x%s Dq:%d DramMask:[%07d]" % (
                rd(hy, at + 3, 1), rd(hy, at + 4, 1), hexu(rd(hy, at + 5, 1)), hexu(rd(hy, at + 6, 4), 5),
                hexu(rd(hy, at + 10, 2)), rd(hy, at + 12, 1), d32(rd(hy, at + 13, 4))))
        items.append(("Socket%d Channel%d Dimm%d %s" % (s, c, k, tail), lines))
    return [("ErrorInfoList", items)]


def samsung_fragment(m, info, step):
    if info is None:
        return None
    st = step if step is not None else bytes(688)
    if not rd(m, 0xC1F, 1):
        return None
    suffix = {0: " Empty", 2: " Fail(PPR Disable)", 3: " Fail(PPR Pass)", 4: " Fail(OverFlow)",
              5: " Fail(PPR Fail)", 6: " Over TEMP"}
    items = []
    for s, c, k in enabled_slots(m):
        if not present(m, s, c, k, 0xCE00):
            continue
        summary = rd(info, 0x10F + (s * 6 + c) * 2 + k, 1)
        if summary == 1:
            continue
        lines = []
        for r in range(210):
            at = 0x3AF + r * 18
            if (rd(info, at, 1), rd(info, at + 1, 1), rd(info, at + 2, 1), rd(info, at + 3, 1)) != (0xAA, s, c, k):
                continue
            if not (anyset(info, at + 4, 11) or rd(info, at + 17, 1)):
                continue
            lines.append("Rank:%d subRank:%d BankGroup:%d BA:%d DQ:%02d Row:%s Column:%sh Temp:%02d" % (
                rd(info, at + 4, 1), rd(info, at + 5, 1), rd(info, at + 12, 1), rd(info, at + 13, 1),
                rd(info, at + 14, 1), hexu(rd(info, at + 6, 4), 5), hexu(rd(info, at + 10, 2), 3),
                rd(info, at + 17, 1)))
        items.append(("Socket%d Channel%d Dimm%d%s" % (s, c, k, suffix.get(summary, " Unknown")), lines))
    return [("PresentSocketCount", st[8]), ("MaxChannels", st[6]), ("MaxDimms", st[7]),
            ("BIOSVersion", "%d.%d.%d" % (st[3], st[4], st[5])), ("FailCount", rd(st, 0, 2)),
            ("ErrorInfoList", items)]


def micron_fragment(m, mu):
    if not rd(m, 0xC25, 1) or mu is None:
        return None
    n = rd(mu, 29, 1)
    repairs = ["PPR Disabled", "PPR Success", "PPR Failure", "PPR Soft", "PPR Limit Exceeded",
               "PPR DIMM Configuration not supported"]
    items = []
    for s, c, k in enabled_slots(m):
        b = s * 1321 + (c * 2 + k) * 110
        if not present(m, s, c, k, 0x2C00) or rd(mu, b + 32, 4) != 0x4661696C:
            continue
        lines = []
        for i in range(n):
            at = b + i * 20
            if at + 80 > len(mu):
                break
            if not (anyset(mu, at + 61, 2) or anyset(mu, at + 67, 13)):
                continue
            rep = rd(mu, at + 76, 4)
            if rep < len(repairs):
                lines.append("Rank:%d subRank:%d bank:%d row:%d column:%d %s" % (
                    rd(mu, at + 61, 1), rd(mu, at + 62, 1), rd(mu, at + 67, 1), d32(rd(mu, at + 68, 4)),
                    d32(rd(mu, at + 72, 4)), repairs[rep]))
            else:
                lines.append("Unknown: %d" % d32(rep))
        items.append(("Socket%d Channel%d Dimm%d" % (s, c, k), lines))
    return [("MaxChannels", rd(mu, 27, 1)), ("MaxDimms", rd(mu, 28, 1)), ("MaxIssuesperDIMM", n),
            ("ErrorInfoList", items)]


def spd_fragment(m, spd):
    if not rd(m, 0xC37, 1):
        return None
    spd = spd if spd is not None else bytes(1152)
    items = []
    for s, c, k in enabled_slots(m):
        if not present(m, s, c, k):
            continue
        d = L.dimm_at(s, c, k)
        lines = []
        for e in range(3):
            at = d + 0x20 + e * 16
            if not anyset(m, at, 10):
                continue
            pos = rd(m, at + 4, 4)
            lines.append(
                "ErrorType%d:0x%s ErrorCount:0x%s Rank:0x%s ChipSelect:0x%s Bank:0x%s BankGroup:0x%s "
                "Column:0x%s Row:0x%s Device:0x%s CheckSum:0x%s addr:0x%s" % (
                    e, hexu(rd(m, at, 1), 2), hexu(rd(m, at + 1, 1), 2), hexu(rd(m, at + 2, 1) & 15, 2),
                    hexu(rd(m, at + 2, 1) >> 4, 2), hexu(rd(m, at + 3, 1) & 15, 2), hexu(rd(m, at + 3, 1) >> 4, 2),
                    hexu(pos & 0xFFF, 8), hexu(pos >> 12, 8), hexu(rd(m, at + 8, 1), 2), hexu(rd(m, at + 9, 1), 2),
                    hexu(rd(spd, 8 * (((s * 6 + c) * 2 + k) * 3 + e), 8))))
        lines.append("SPD(0x1D0):0x%s SPD(0x1D1):0x%s" % (hexu(rd(m, d + 0x50, 1), 2), hexu(rd(m, d + 0x51, 1), 2)))
        items.append(("Socket%d Channel%d Dimm%d" % (s, c, k), lines))
    return [("SPDInfoList", items)]


def expected_document(m, hy, info, mu, step, spd):
    """The document as pairs (objects) and lists (arrays), in order."""
    parts = [("DimmErrorInfoHynix", hynix_fragment(m, hy)), ("DimmErrorInfoSamsung", samsung_fragment(m, info, step)),
             ("DimmErrorInfoMicron", micron_fragment(m, mu)), ("DimmErrorInfoSPD", spd_fragment(m, spd))]
    return [(k, v) for k, v in parts if v is not None]


def as_pairs(text):
    return json.loads(text, object_pairs_hook=lambda pairs: [tuple(p) for p in pairs])


# ------------------------------------------------------------ machines

def upload_script(machine):
    keep = {"PlatformHub", "VgaBridge", "DimmErrorUploader"}
    machine["boot_script"] = [s for s in machine["boot_script"] if s.get("step") != "image" or s.get("name") in keep]


def guid_hob(guid, data):
    return {"type": "guid", "guid": guid, "data": bytes(data).hex()}


def with_raw(machine, raw):
    """The description's memory hand-offs as raw HOBs and variables."""
    m, hy, info, mu, step, spd = raw
    del machine["memory_init"]
    hobs = [h for h in machine["hobs"] if h.get("guid") != L.MEMORY_MAP_GUID]
    hobs.append(guid_hob(L.MEMORY_MAP_GUID, m))
    for guid, data in ((L.HYNIX_GUID, hy), (L.PLATFORM_INFO_GUID, info), (L.MICRON_GUID, mu)):
        if data is not None:
            hobs.append(guid_hob(guid, data))
    machine["hobs"] = hobs
    for name, guid, data in (("STEP_RESULT", L.GLOBAL_GUID, step), ("SpdDataConfig", L.SPD_CONFIG_GUID, spd)):
        if data is not None:
            machine["variables"].append({"name": name, "guid": guid, "attributes": 7, "data": data.hex()})


def set_socket_memory_config(machine, offset, value, size=486):
    for v in machine["variables"]:
        if v["name"] == "SocketMemoryConfig":
            raw = bytearray(bytes.fromhex(v.get("data", "")).ljust(size, b"\0")[:size])
            raw[offset] = value
            v["data"], v["size"] = raw.hex(), size
            return
    raise AssertionError("no SocketMemoryConfig")


def described_map(machine):
    for h in machine["hobs"]:
        if h.get("guid") == L.MEMORY_MAP_GUID:
            return bytes.fromhex(h["data"])
    return b""


class Upload(unittest.TestCase):
    def boot(self, mutate):
        machine = default_machine()
        upload_script(machine)
        mutate(machine)
        s = Session(machine)
        self.addCleanup(s.close)
        r = s.run(state=False)
        self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
        return r

    def pushed(self, r):
        path = os.path.join(r.out, "bmc", "files", FILE)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def check_pushed(self, r, expected):
        data = self.pushed(r)
        self.assertIsNotNone(data, r.log())
        self.assertTrue(data.endswith(b"\n"))
        size, crc = re.search(r"Upload bios info data: \[size (\d+)\] \[Crc32 0x([0-9A-F]{8})\]", r.log()).groups()
        self.assertEqual((int(size), int(crc, 16)), (len(data), zlib.crc32(data)))
        self.assertIn("Upload Memory Error info to BMC Success", r.log())
        self.assertEqual(as_pairs(data.decode()), expected)
        return data

    def fixture_raw(self, machine, mi):
        """Bytes of mi over the machine's own memory-map HOB, padded as the HOBs carry them."""
        m, hy, info, mu, step, spd = L.encode(mi, described_map(machine))
        return m, hy, info, mu, step, spd

    def expected(self, raw):
        m, hy, info, mu, step, spd = raw
        return expected_document(L.pad8(m), hy and L.pad8(hy), info and L.pad8(info), mu and L.pad8(mu), step, spd)

    def test_raw_bytes_and_description_push_the_same_document(self):
        raw = self.fixture_raw(default_machine(), FIXTURE)
        want = self.expected(raw)
        # The fixture covers every branch it is meant to.
        flat = json.dumps(want)
        for text in ("Fail(REPAIRED)", "FAIL(PPR Fail)", "Dimm1 Unknown", " Empty", " Unknown", "PPR Success",
                     "Unknown: 9", "SPD(0x1D0):0x12", "addr:0xFFFF0000AB00", "\"BIOSVersion\", \"2.1.7\""):
            self.assertIn(text, flat)
        self.assertNotIn("Socket3", flat)
        micron = dict(dict(want)["DimmErrorInfoMicron"])["ErrorInfoList"]
        self.assertEqual([k for k, v in micron], ["Socket2 Channel0 Dimm0"])

        def raw_machine(machine):
            with_raw(machine, raw)

        def described(machine):
            machine["memory_init"] = FIXTURE
            set_socket_memory_config(machine, 0x1B6, 1)  # the Micron HOB is made

        first = self.check_pushed(self.boot(raw_machine), want)
        second = self.check_pushed(self.boot(described), want)
        self.assertEqual(first, second)

    def test_variants(self):
        base = default_machine()

        def no_hynix_hob(mi):
            del mi["hynix"]

        def micron_count_past_hob(mi):
            # The count in the HOB says 255 issues a DIMM; the last DIMM of
            # the last socket has room for four before the HOB ends.
            mi["sockets"] = [True] * 4
            mi["micron"]["max_issues"] = 255
            mi["dimms"] = [d for d in mi["dimms"] if d["socket"] != 3]
            mi["dimms"].append({"socket": 3, "channel": 5, "dimm": 1, "maker": "micron", "micron_result": "fail",
                                "micron_issues": [{"rank": 1, "repair": 3}] * 3})
            mi["micron_diag"] = {"always": True}

        for name, change, check in (
                ("no Hynix HOB", no_hynix_hob, "No hynix hob found"),
                ("Micron issue count past the HOB", micron_count_past_hob, None)):
            with self.subTest(name):
                mi = json.loads(json.dumps(FIXTURE))
                change(mi)
                raw = self.fixture_raw(base, mi)
                want = self.expected(raw)
                if name == "no Hynix HOB":
                    full = self.expected(self.fixture_raw(base, FIXTURE))
                    self.assertEqual(want, [("DimmErrorInfoHynix", [])] + full[1:])
                else:
                    self.assertEqual(len(dict(dict(want)["DimmErrorInfoMicron"])["ErrorInfoList"][-1][1]), 3)

                def described(machine, mi=mi):
                    machine["memory_init"] = mi
                    set_socket_memory_config(machine, 0x1B6, 1)

                r = self.boot(described)
                self.check_pushed(r, want)
                if check:
                    self.assertIn(check, r.log())

    def test_short_memory_map_reads_zero_past_its_end(self):
        # The description's raw memory map only (no memory_init): it ends
        # inside the last DIMM's record, with SPD reading switched on.
        def mutate(machine):
            del machine["memory_init"]
            for h in machine["hobs"]:
                if h.get("guid") == L.MEMORY_MAP_GUID:
                    data = bytearray.fromhex(h["data"])
                    data[0xC37] = 1
                    h["data"] = data.hex()
                    self.short_map = bytes(data)

        r = self.boot(mutate)
        self.assertLess(len(self.short_map), L.dimm_at(3, 5, 1) + 0x52)
        want = expected_document(L.pad8(self.short_map), None, None, None, None, None)
        self.assertEqual(len(dict(dict(want)["DimmErrorInfoSPD"])["SPDInfoList"]), 48)
        self.check_pushed(r, want)

    def test_no_push(self):
        def clear(machine):
            pass

        def forced(machine):
            machine["memory_init"] = FIXTURE
            machine["json_protocol"] = {"pretty_print_status": "EFI_DEVICE_ERROR"}

        def absent(machine):
            machine["memory_init"] = FIXTURE
            machine["json_protocol"] = {"absent": True}

        for name, mutate, line in (("all tests off", clear, "Not open memory smart test"),
                                   ("pretty-print fails", forced, "Json pretty print failed Device Error"),
                                   ("no JSON protocol", absent, "Failed to locate json protocol Not Found")):
            with self.subTest(name):
                r = self.boot(mutate)
                self.assertIsNone(self.pushed(r))
                self.assertIn(line, r.log())
                self.assertIn("DimmErrorUploaderEntryPoint --- finished", r.log())
                self.assertEqual("JSON DUMP BEGIN" in r.log(), name == "pretty-print fails")


if __name__ == "__main__":
    unittest.main()

"""Processor, PPIN and DIMM inventory of BmcInventorySync against the SMBIOS
tables as dmidecode reads them from out/boot-<n>/smbios.bin."""
import glob
import os
import re
import shutil
import struct
import subprocess
import unittest

from invlib import IANA, Run, default_machine, short_script

OEM = 0x36
DMIDECODE = shutil.which("dmidecode") or "/usr/sbin/dmidecode"


def dmidecode(run, *types):
    args = [DMIDECODE, "--from-dump", os.path.join(run.out, "boot-1", "smbios.bin")]
    for t in types:
        args += ["-t", str(t)]
    text = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    records = []
    for block in text.split("\n\n"):
        m = re.match(r"Handle (0x[0-9A-F]+), DMI type (\d+)", block.strip())
        if not m:
            continue
        fields = dict(re.findall(r"^\t([^:\t]+): (.*)$", block, re.M))
        records.append((int(m.group(1), 16), int(m.group(2)), fields))
    return records


def kilobytes(text):
    value, unit = text.split()
    return int(value) * {"kB": 1, "MB": 1024, "GB": 1024 * 1024}[unit]


def cache_word_kb(word):
    return (word & 0x7FFF) * (64 if word & 0x8000 else 1)


def dimm_block(run):
    """Request frames of command 7: (count, data) of each."""
    blocks = []
    for path in sorted(glob.glob(os.path.join(run.out, "bmc", "frames", "*-7-req.bin"))):
        with open(path, "rb") as f:
            frame = f.read()
        length, = struct.unpack_from("<I", frame, 0x14)
        count, = struct.unpack_from("<I", frame, 0x20)
        blocks.append((count, frame[0x100:0x100 + length]))
    return blocks


@unittest.skipUnless(os.path.exists(DMIDECODE), "dmidecode is not installed")
class DefaultInventory(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.r = Run(args=["--trace-frames"])
        cls.machine = default_machine()

    @classmethod
    def tearDownClass(cls):
        cls.r.close()

    def test_processor_records_match_smbios(self):
        self.assertEqual(self.r.proc.returncode, 0, self.r.proc.stderr)
        smbios = dmidecode(self.r, 4, 7)
        caches = {h: f for h, t, f in smbios if t == 7}
        cpus = [f for h, t, f in smbios if t == 4]
        reqs = self.r.requests(OEM, 0x0B, 0x04)
        self.assertEqual(len(reqs), len(cpus))
        for rec, cpu in zip(reqs, cpus):
            self.assertEqual(len(rec), 97)
            (hdr, socket, version, one, two, chars, speed, l1, l2, l3, cores, enabled, threads,
             cpuid, mhz) = struct.unpack("<4sxBx64sBBHHHHHBBBx8sH", rec)
            self.assertEqual(hdr, IANA + b"\x04")
            self.assertEqual(socket, int(cpu["Socket Designation"].split()[-1]) - 1)
            self.assertEqual(version.split(b"\0")[0].decode(), cpu["Version"])
            self.assertEqual((one, two), (1, 2))
            self.assertEqual(speed, int(cpu["Current Speed"].split()[0]))
            self.assertEqual((cores, enabled, threads),
                             (int(cpu["Core Count"]), int(cpu["Core Enabled"]), int(cpu["Thread Count"])))
            self.assertEqual(cpuid, bytes.fromhex(cpu["ID"].replace(" ", "")))
            for word, key in ((l1, "L1 Cache Handle"), (l2, "L2 Cache Handle"), (l3, "L3 Cache Handle")):
                self.assertEqual(cache_word_kb(word), kilobytes(caches[int(cpu[key], 16)]["Maximum Size"]))
            self.assertEqual(mhz, 25 * 100)

    def test_ppin_records(self):
        pcds = {p["name"]: int(str(p["value"]), 0) for p in self.machine["pcds"] if "Ppin" in p["name"]}
        reqs = self.r.requests(OEM, 0x0B, 0x4F)
        self.assertEqual([r[4] for r in reqs], [0, 1, 2, 3])
        for rec in reqs:
            hdr, socket, high, low = struct.unpack("<4sBII", rec)
            self.assertEqual(hdr, IANA + b"\x4f")
            self.assertEqual(high, pcds["PcdProcessorPpinHigh%d" % socket])
            self.assertEqual(low, pcds["PcdProcessorPpinLow%d" % socket])

    def test_dimm_records_match_smbios(self):
        blocks = dimm_block(self.r)
        self.assertEqual(len(blocks), 1)
        count, data = blocks[0]
        dimms = [f for h, t, f in dmidecode(self.r, 17)]
        self.assertEqual(count, 48)
        self.assertEqual(len(data), 48 * 512)
        order = [(s, c, d) for s in range(4) for c in range(6) for d in range(2)]
        for i, (rec, dimm, (s, c, d)) in enumerate(zip(
                (data[k:k + 512] for k in range(0, len(data), 512)), dimms, order)):
            (iana, five, socket, index, channel, slot, present, part, form, b31, attrs, kind, b34, b35,
             size, configured, speed, b44, serial, custom) = struct.unpack_from(
                "<3sBxBBBBB20sBBBBBBIHHB9sB", rec)
            self.assertEqual((iana, five, socket, channel, slot, index, present), (IANA, 5, s, c, d, i, 1))
            want_part = dimm["Part Number"].encode()[:20]
            self.assertEqual(part.rstrip(b"\0") if len(want_part) < 20 else part, want_part)
            self.assertEqual(size, kilobytes(dimm["Size"]) // 1024)
            self.assertEqual(speed, int(dimm["Speed"].split()[0]))
            self.assertEqual(configured, int(dimm["Configured Memory Speed"].split()[0]))
            self.assertEqual(serial.split(b"\0")[0], dimm["Serial Number"].encode()[:8])
            self.assertEqual(custom, 0)
            self.assertEqual((b31, b44), (0x12, 1))
            self.assertEqual((b34, b35), (0x00, 0xCE))  # maker code 0xCE00 (Samsung)
            want_kind = {2: 1, 4: 9, 11: 9, 13: 11}[(2, 4, 11, 13)[(c * 2 + d) % 4]]
            if (s, c, d) == (1, 2, 0):
                want_kind = 13
            self.assertEqual(kind, want_kind)


def hob_data(machine):
    for h in machine["hobs"]:
        if h.get("guid") == "F8870015-6994-4B98-95A2-BD56DA91C07F":
            return h
    raise AssertionError("no memory map HOB")


@unittest.skipUnless(os.path.exists(DMIDECODE), "dmidecode is not installed")
class Variants(unittest.TestCase):
    def boot(self, mutate):
        machine = default_machine()
        machine["boot_script"] = [{"step": "image", "name": "VgaBridge"} if s.get("name") == "BmcInventorySync"
                                  else s for s in short_script()]
        machine["boot_script"].insert(3, {"step": "image", "name": "BmcInventorySync"})
        mutate(machine)
        run = Run(machine, args=["--trace-frames"])
        self.addCleanup(run.close)
        self.assertEqual(run.proc.returncode, 0, run.proc.stderr)
        return run

    def test_absent_dimms_and_sockets(self):
        def mutate(m):
            # DIMM (0,0,1) absent, socket 3 disabled in the memory map;
            # the type 4 record of socket 2 says unpopulated.
            # (The memory initialisation section writes these bytes over the raw HOB.)
            mi = m["memory_init"]
            mi["dimms"] = [x for x in mi["dimms"] if (x["socket"], x["channel"], x["dimm"]) != (0, 0, 1)]
            mi["sockets"][3] = False
            for rec in m["smbios"]["records"]:
                if rec["type"] == 4 and rec["strings"][0] == "Processor 3":
                    for f in rec["fields"]:
                        if f["offset"] == 0x18:
                            f["value"] = 0x01
        run = self.boot(mutate)
        (count, data), = dimm_block(run)
        self.assertEqual(count, 35)
        keys = [tuple(data[k + 5:k + 9]) for k in range(0, len(data), 512)]
        self.assertNotIn((0, 0, 0, 1), keys)
        self.assertEqual(len(keys), 35)
        self.assertEqual([r[5] for r in run.requests(OEM, 0x0B, 0x04)], [0, 1, 3])
        self.assertEqual([r[4] for r in run.requests(OEM, 0x0B, 0x4F)], [0, 1, 3])

    def test_custom_serial_layout(self):
        def mutate(m):
            for p in m["pcds"]:
                if p["name"] == "PcdCustomId":
                    p["value"] = 2
            dimm = next(r for r in m["smbios"]["records"] if r["type"] == 17)
            dimm["strings"][3] = "S123456789AB"
        run = self.boot(mutate)
        (count, data), = dimm_block(run)
        rec = data[:512]
        self.assertEqual(rec[54], 1)
        self.assertEqual(rec[45:54], b"456789AB\0")
        self.assertEqual(rec[55:68], b"S123456789AB\0")

    def test_fewer_memory_devices_than_slots(self):
        # Three memory-device records for the populated slots: the walk
        # ends with them, no device is reported twice.
        def mutate(m):
            records = m["smbios"]["records"]
            dimms = [r for r in records if r["type"] == 17]
            m["smbios"]["records"] = [r for r in records if r["type"] != 17 or r in dimms[:3]]
        run = self.boot(mutate)
        (count, data), = dimm_block(run)
        self.assertEqual(count, 3)
        keys = [(data[k + 5], data[k + 7], data[k + 8]) for k in range(0, len(data), 512)]
        self.assertEqual(keys, [(0, 0, 0), (0, 0, 1), (0, 1, 0)])
        serials = [dimm["Serial Number"].encode()[:8] for h, t, dimm in dmidecode(run, 17)]
        self.assertEqual([data[k + 45:k + 53].split(b"\0")[0] for k in range(0, len(data), 512)], serials)

    def test_short_memory_map_hob(self):
        def mutate(m):
            del m["memory_init"]   # it would complete the HOB
            h = hob_data(m)
            h["data"] = h["data"][:2 * 0x100]   # size and speed words only
        run = self.boot(mutate)
        (count, data), = dimm_block(run)
        self.assertEqual((count, data), (0, b""))


if __name__ == "__main__":
    unittest.main()

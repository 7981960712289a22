"""lspci.txt of a default boot: every described function's configuration
space, readable by pciutils (`lspci -F`), matching the description."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

KROSIM = os.environ.get("KROSIM", "krosim")


def functions(machine):
    """(vendor, device, slot or None) of every described function."""
    out = []

    def walk(devs):
        for d in devs:
            slot = d.get("pcie", {}).get("slot") if isinstance(d.get("pcie"), dict) else None
            out.append((int(str(d["vendor"]), 0), int(str(d["device"]), 0), slot))
            walk(d.get("children", []))
    for seg in machine["pci"]["segments"]:
        for rb in seg["root_bridges"]:
            walk(rb["devices"])
    return out


def parse_dump(text):
    """{bdf: bytes} read the way lspci -F does: a device line, then rows."""
    devs, cur = {}, None
    for line in text.splitlines():
        m = re.match(r"^([0-9a-f]{4}:[0-9a-f]{2}:[0-9a-f]{2}\.[0-7]) ", line)
        if m:
            cur = m.group(1)
            devs[cur] = bytearray()
            continue
        m = re.match(r"^([0-9a-f]{2,3}):((?: [0-9a-f]{2}){16})$", line)
        if m and cur is not None:
            assert int(m.group(1), 16) == len(devs[cur])
            devs[cur] += bytes(int(b, 16) for b in m.group(2).split())
    return devs


class LspciDump(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kro-lspci-")
        cls.machine = json.loads(subprocess.run([KROSIM, "--print-machine"], check=True, capture_output=True,
                                                text=True).stdout)
        out = os.path.join(cls.dir, "out")
        cls.proc = subprocess.run([KROSIM, "boot", "--out", out], capture_output=True, text=True, timeout=300)
        with open(os.path.join(out, "boot-1", "lspci.txt")) as f:
            cls.text = f.read()
        cls.devs = parse_dump(cls.text)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_every_described_function_is_dumped_whole(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr)
        described = sorted((v, d) for v, d, _ in functions(self.machine))
        dumped = sorted((b[0] | b[1] << 8, b[2] | b[3] << 8) for b in self.devs.values())
        self.assertEqual(dumped, described)
        for bdf, data in self.devs.items():
            pcie = data[0x34] != 0 and self._has_pcie_cap(data)
            self.assertEqual(len(data), 4096 if pcie else 256, bdf)

    @staticmethod
    def _has_pcie_cap(data):
        ptr, seen = data[0x34] & 0xFC, 0
        while ptr and seen < 48:
            if data[ptr] == 0x10:
                return True
            ptr, seen = data[ptr + 1] & 0xFC, seen + 1
        return False

    def test_lspci_decodes_it(self):
        if shutil.which("lspci") is None:
            self.skipTest("pciutils is not installed (./x setup installs it)")
        path = os.path.join(self.dir, "lspci.txt")
        with open(path, "w") as f:
            f.write(self.text)
        plain = subprocess.run(["lspci", "-F", path, "-nn"], capture_output=True, text=True, check=True).stdout
        self.assertEqual(len(plain.splitlines()), len(self.devs))
        for v, d, _ in functions(self.machine):
            self.assertIn("[%04x:%04x]" % (v, d), plain)
        verbose = subprocess.run(["lspci", "-F", path, "-vvnn"], capture_output=True, text=True, check=True).stdout
        slots = sorted(s for _, _, s in functions(self.machine) if s is not None)
        self.assertTrue(slots)
        decoded = sorted(int(s) for s in re.findall(r"Slot #(\d+), PowerLimit", verbose))
        self.assertEqual(decoded, slots)
        # Bus numbers of the bridges as enumeration left them.
        self.assertRegex(verbose, r"Bus: primary=00, secondary=01, subordinate=01")


if __name__ == "__main__":
    unittest.main()

"""`krosim --print-machine`: the built-in machine with its boot script as a
description that `krosim boot --machine` takes back unchanged, booting to
the same outputs as the built-in default."""
import json
import re
import os
import subprocess
import tempfile
import unittest

KROSIM = os.environ["KROSIM"]


def run(*args, cwd):
    return subprocess.run([KROSIM, *args], cwd=cwd, capture_output=True, timeout=600)


def tree(root):
    files = {}
    for d, _, names in os.walk(root):
        for n in names:
            p = os.path.join(d, n)
            files[os.path.relpath(p, root)] = p
    return files


# Host addresses in the platform record (record.bin keeps pointers as raw
# values; they change from run to run): the data pointers of the three JSON
# documents, the runtime buffer, the twelve services and the boot option list.
RECORD_POINTERS = [(0x648E0, 8), (0x64900, 8), (0x64910, 8), (0x65910, 8), (0x65938, 13 * 8)]


def without_pointers(record):
    data = bytearray(record)
    for offset, size in RECORD_POINTERS:
        data[offset:offset + size] = bytes(size)
    return bytes(data)


# Status codes whose data is a handle (the core's driver starts) carry a
# host address too.
DRIVER_START = 0x03041003


def without_handles(status_codes):
    lines = []
    for line in status_codes.decode().splitlines():
        code = json.loads(line)
        if code["value"] == DRIVER_START:
            code["data"] = None
        lines.append(code)
    return lines


class PrintMachine(unittest.TestCase):
    def test_round_trip_boots_like_the_default(self):
        with tempfile.TemporaryDirectory() as tmp:
            printed = run("--print-machine", cwd=tmp)
            self.assertEqual(printed.returncode, 0, printed.stderr)
            self.assertEqual(printed.stderr, b"")
            description = json.loads(printed.stdout)
            self.assertIsInstance(description["boot_script"], list)
            self.assertEqual(run("--print-machine", cwd=tmp).stdout, printed.stdout)
            with open(os.path.join(tmp, "m.json"), "wb") as f:
                f.write(printed.stdout)

            outs = {}
            for name, machine in (("default", []), ("described", ["--machine", "m.json"])):
                r = run("boot", *machine, "--out", name, cwd=tmp)
                self.assertEqual(r.returncode, 0, r.stderr)
                outs[name] = tree(os.path.join(tmp, name))
            self.assertGreater(len(outs["default"]), 3)
            # The PCDs have the widths the firmware reads them with.
            with open(outs["default"]["boot-1/debug.log"], "rb") as f:
                self.assertNotIn(b"[core] PCD: ", f.read())
            self.assertEqual(sorted(outs["described"]), sorted(outs["default"]))
            for name, path in outs["default"].items():
                with open(path, "rb") as f:
                    a = f.read()
                with open(outs["described"][name], "rb") as f:
                    b = f.read()
                if name.endswith("record.bin"):
                    a, b = without_pointers(a), without_pointers(b)
                if name.endswith("status-codes.jsonl"):
                    a, b = without_handles(a), without_handles(b)
                if name.endswith("debug.log"):
                    # Handle values are host addresses of this run.
                    a, b = (re.sub(rb"(Handle:?|Childe|Parent|handle: 0x)( ?)[0-9A-F]+", rb"\1\2X", t) for t in (a, b))
                self.assertTrue(a == b, name)

    def test_takes_no_arguments(self):
        with tempfile.TemporaryDirectory() as tmp:
            r = run("--print-machine", "extra", cwd=tmp)
            self.assertEqual(r.returncode, 2)
            self.assertEqual(r.stdout, b"")


if __name__ == "__main__":
    unittest.main()

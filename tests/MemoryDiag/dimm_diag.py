"""DimmDiagAssist: the Micron diagnostic block kept in MuDTData across
runs on one state folder, and the diagnostic switched off in
SocketMemoryConfig (only where the variable holds the bytes involved)."""
import unittest

import memlayout as L
from dimm_upload import set_socket_memory_config
from policylib import Session, default_machine

MICRON = {"micron_diag": {"status": 0x0BAD0001},
          "micron": {"channels": 6, "dimms": 2, "max_issues": 1},
          "dimms": [{"socket": 0, "channel": 1, "dimm": 0, "maker": "micron", "micron_result": "fail",
                     "micron_issues": [{"rank": 1, "row": 99, "repair": 1}]}]}


def diag_machine(config_size=486, enable=1, keep=0, memory_init=None, extra=None):
    m = default_machine()
    m["boot_script"] = [s for s in m["boot_script"] if s.get("step") != "image" or s.get("name") == "DimmDiagAssist"]
    m["memory_init"] = dict(m["memory_init"], **(memory_init if memory_init is not None else MICRON))
    # 0x10: a byte the driver never touches.
    for offset, value in ((0x1B6, enable), (0x1B7, keep), (0x10, 0x5A)):
        if offset < config_size:
            set_socket_memory_config(m, offset, value, config_size)
    if extra:
        extra(m)
    return m


def block(memory_init=MICRON):
    return L.encode(memory_init)[3]


class DiagAssist(unittest.TestCase):
    def session(self, machine):
        s = Session(machine)
        self.addCleanup(s.close)
        return s

    def run_ok(self, s):
        r = s.run()
        self.assertEqual(r.proc.returncode, 0, r.proc.stderr)
        return r

    def test_block_kept_and_diagnostic_cleared_across_runs(self):
        machine = diag_machine()
        before = bytes.fromhex(next(v for v in machine["variables"] if v["name"] == "SocketMemoryConfig")["data"])
        s = self.session(machine)
        r = self.run_ok(s)
        self.assertEqual(r.variable("MuDTData"), (7, block()))
        attrs, config = r.variable("SocketMemoryConfig")
        want = bytearray(before)
        want[0x1B6] = 0
        want[0x2B:0x2D] = b"\x01\x00"
        self.assertEqual((attrs, config), (7, bytes(want)))
        self.assertIn("Micron Diagnostic Test: clear settings", r.log())
        self.assertIn("MicronDiagnostic: 1, DiagTestStatus: 0x0", r.log())

        # Next power-on: the diagnostic is off, memory initialisation hands
        # over no block; the stored one stays.
        r = self.run_ok(s)
        self.assertEqual(r.variable("MuDTData"), (7, block()))
        self.assertEqual(r.variable("SocketMemoryConfig"), (7, bytes(want)))
        self.assertIn("Failed to get HOB - gEfiMicronDiagnosticGuid", r.log())
        self.assertIn("MicronDiagnostic: 0, DiagTestStatus: 0xBAD0001", r.log())

    def test_settings_cases(self):
        always = dict(MICRON, micron_diag={"status": 7, "always": True})
        # (name, machine, SocketMemoryConfig changed, expected size, log line)
        cases = [
            ("keep set", diag_machine(keep=1), False, 486, "Keep test settings active"),
            ("diagnostic off", diag_machine(enable=0, memory_init=always), False, 486, None),
            ("longer variable", diag_machine(config_size=512), True, 512, "clear settings"),
            ("variable too short", diag_machine(config_size=0x100, memory_init=always), False, 0x100,
             "SocketMemoryConfig holds 256 bytes, settings left alone"),
        ]
        for name, machine, changed, size, line in cases:
            with self.subTest(name):
                before = bytes.fromhex(
                    next(v for v in machine["variables"] if v["name"] == "SocketMemoryConfig")["data"])
                r = self.run_ok(self.session(machine))
                attrs, config = r.variable("SocketMemoryConfig")
                self.assertEqual(len(config), size)
                if changed:
                    self.assertEqual((config[0x1B6], config[0x2B:0x2D]), (0, b"\x01\x00"))
                    self.assertEqual(config[:0x2B] + config[0x2D:0x1B6] + config[0x1B7:],
                                     before[:0x2B] + before[0x2D:0x1B6] + before[0x1B7:])
                else:
                    self.assertEqual(config, before)
                if line:
                    self.assertIn(line, r.log())
                # The block is stored whenever memory initialisation handed one over.
                self.assertEqual(r.variable("MuDTData"), (7, block(always if name in (
                    "diagnostic off", "variable too short") else MICRON)))

    def test_stored_block_replaced_and_short_hob_ignored(self):
        old = bytes(range(10))

        def stored(m):
            m["variables"].append({"name": "MuDTData", "guid": L.MU_DT_DATA_GUID, "attributes": 7, "data": old.hex()})

        r = self.run_ok(self.session(diag_machine(extra=stored)))
        self.assertEqual(r.variable("MuDTData"), (7, block()))

        def short_hob(m):
            stored(m)
            m["hobs"].append({"type": "guid", "guid": L.MICRON_GUID, "data": bytes(100).hex()})

        r = self.run_ok(self.session(diag_machine(memory_init={}, extra=short_hob)))
        self.assertEqual(r.variable("MuDTData"), (7, old))
        self.assertIn("HOB holds 104 bytes", r.log())
        self.assertIn("Failed to get MicronDiagnostic HOB", r.log())


if __name__ == "__main__":
    unittest.main()

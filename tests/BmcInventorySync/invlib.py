"""Booting a machine with `krosim boot` and reading what the BMC was sent."""
import json
import os
import shutil
import subprocess
import tempfile

KROSIM = os.environ.get("KROSIM", "krosim")
MACHINE_DUMP = os.environ.get("KRO_MACHINE_DUMP")
IANA = bytes([0xC7, 0xD6, 0x00])

# Trigger GUIDs of the outside firmware.
SECURITY_READY = "D088A413-0A70-4217-BA55-9A3CB65C41B3"
END_OF_IPMI = "EE2A1296-A1ED-4886-976F-C6CDA0F276F7"
SETUP_ENTERED = "71202EEE-5F53-40D9-AB3D-9E0C26D96657"
PCIE_TRIGGER = "E368304D-B491-4B50-8105-93F628703F5F"
ALL_CONNECTED = "DBC9FD21-FAD8-45B0-9E78-27158867CC93"
BOOT_OPTIONS_READY = "D9F1669A-F505-48BD-A892-94B7CA903031"


def default_machine():
    if not MACHINE_DUMP:
        raise AssertionError("KRO_MACHINE_DUMP is not set")
    return json.loads(subprocess.run([MACHINE_DUMP], check=True, capture_output=True).stdout)


def short_script(setup_entered=False):
    """Hub, IPMI stack and the inventory driver, then its triggers."""
    steps = [{"step": "image", "name": "PlatformHub"},
             {"step": "ipmi_transport"},
             {"step": "image", "name": "BmcInventorySync"},
             {"step": "install_protocol", "guid": SECURITY_READY},
             {"step": "named_event", "guid": END_OF_IPMI}]
    if setup_entered:
        steps.append({"step": "named_event", "guid": SETUP_ENTERED})
    steps += [{"step": "pci_enumeration"},
              {"step": "install_protocol", "guid": ALL_CONNECTED},
              {"step": "install_protocol", "guid": PCIE_TRIGGER},
              {"step": "boot_options"},
              {"step": "install_protocol", "guid": BOOT_OPTIONS_READY},
              {"step": "ready_to_boot"},
              {"step": "exit_boot_services"}]
    return steps


def set_pcd(machine, name, value):
    for pcd in machine["pcds"]:
        if pcd["name"] == name:
            pcd["value"] = value
            return
    raise AssertionError("no PCD " + name)


class Run:
    """One `krosim boot` into a temporary folder."""

    def __init__(self, machine=None, args=()):
        self.dir = tempfile.mkdtemp(prefix="kro-inventory-")
        cmd = [KROSIM, "boot", "--out", os.path.join(self.dir, "out")] + list(args)
        if machine is not None:
            path = os.path.join(self.dir, "machine.json")
            with open(path, "w") as f:
                json.dump(machine, f)
            cmd += ["--machine", path]
        self.proc = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
        self.out = os.path.join(self.dir, "out")

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def records(self, boot=1):
        with open(os.path.join(self.out, "bmc", "ipmi.jsonl")) as f:
            recs = [json.loads(line) for line in f if line.strip()]
        return [r for r in recs if r["boot"] == boot]

    def requests(self, netfn, cmd, sub=None, boot=1):
        """Request bytes of every matching request, in order."""
        out = []
        for r in self.records(boot):
            data = bytes.fromhex(r["request"])
            if r["netfn"] != netfn or r["cmd"] != cmd:
                continue
            if sub is not None and (len(data) < 4 or data[:3] != IANA or data[3] != sub):
                continue
            out.append(data)
        return out

    def log(self, boot=1):
        with open(os.path.join(self.out, "boot-%d" % boot, "debug.log")) as f:
            return f.read()

    def variable(self, name, boot=1):
        with open(os.path.join(self.out, "boot-%d" % boot, "variables.json")) as f:
            doc = json.load(f)
        entries = doc if isinstance(doc, list) else doc.get("variables", [])
        for v in entries:
            if v["name"] == name:
                return bytes.fromhex(v["data"])
        return None

"""Booting a machine with `krosim boot` (one or several runs on one state
folder) and reading back what the boot left: IPMI requests, variables,
CMOS, the platform record, status codes."""
import json
import os
import shutil
import struct
import subprocess
import tempfile

KROSIM = os.environ.get("KROSIM", "krosim")
IANA = bytes([0xC7, 0xD6, 0x00])

SETUP_GUID = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"
KRO_LAST_OEM_GUID = "37EABC9D-6D3D-48D8-8ECE-54B7D29C9A97"


def default_machine():
    return json.loads(subprocess.run([KROSIM, "--print-machine"], check=True,
                                     capture_output=True).stdout)


def set_pcd(machine, name, value):
    for pcd in machine["pcds"]:
        if pcd["name"] == name:
            pcd["value"] = value
            return
    raise AssertionError("no PCD " + name)


def variable_entry(machine, name):
    for v in machine["variables"]:
        if v["name"] == name:
            return v
    raise AssertionError("no variable " + name)


def patch_variable(machine, name, offset, data):
    """Writes bytes into a seed variable (zero-padded to its size)."""
    v = variable_entry(machine, name)
    size = v.get("size", len(v["data"]) // 2)
    raw = bytearray(bytes.fromhex(v["data"]).ljust(size, b"\0"))
    raw[offset:offset + len(data)] = data
    v["data"] = raw.hex()
    v["size"] = len(raw)


def add_variable(machine, name, guid, data, attributes=3):
    machine["variables"].append({"name": name, "guid": guid, "attributes": attributes,
                                 "data": data.hex()})


class Session:
    """A temporary folder holding a machine file, a state folder and one
    output folder per run."""

    def __init__(self, machine=None):
        self.dir = tempfile.mkdtemp(prefix="kro-policy-")
        self.state = os.path.join(self.dir, "state")
        self.machine = None
        if machine is not None:
            self.machine = os.path.join(self.dir, "machine.json")
            with open(self.machine, "w") as f:
                json.dump(machine, f)
        self.runs = 0

    def run(self, boots=None, state=True):
        self.runs += 1
        out = os.path.join(self.dir, "out-%d" % self.runs)
        cmd = [KROSIM, "boot", "--out", out]
        if self.machine:
            cmd += ["--machine", self.machine]
        if state:
            cmd += ["--state", self.state]
        if boots:
            cmd += ["--boots", str(boots)]
        proc = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
        return Run(out, proc)

    def cmos_upper(self):
        with open(os.path.join(self.state, "cmos.json")) as f:
            return bytes.fromhex(json.load(f)["upper"])

    def bmc_state(self):
        with open(os.path.join(self.state, "bmc.json")) as f:
            return json.load(f)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Run:
    def __init__(self, out, proc):
        self.out = out
        self.proc = proc

    def summary(self):
        with open(os.path.join(self.out, "summary.json")) as f:
            return json.load(f)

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

    def hexes(self, netfn, cmd, sub=None, boot=1):
        return [r.hex() for r in self.requests(netfn, cmd, sub, boot)]

    def log(self, boot=1):
        with open(os.path.join(self.out, "boot-%d" % boot, "debug.log")) as f:
            return f.read()

    def variable(self, name, boot=1):
        """(attributes, data) or None."""
        with open(os.path.join(self.out, "boot-%d" % boot, "variables.json")) as f:
            for v in json.load(f):
                if v["name"] == name:
                    return v["attributes"], bytes.fromhex(v["data"])
        return None

    def record(self, boot=1):
        with open(os.path.join(self.out, "boot-%d" % boot, "record.bin"), "rb") as f:
            return f.read()

    def status_codes(self, boot=1):
        with open(os.path.join(self.out, "boot-%d" % boot, "status-codes.jsonl")) as f:
            return [json.loads(line) for line in f if line.strip()]

    def pcds(self, boot=1):
        with open(os.path.join(self.out, "boot-%d" % boot, "pcds.json")) as f:
            return {p["name"]: p["value"] for p in json.load(f)}

    def machine_json(self, boot=1):
        with open(os.path.join(self.out, "boot-%d" % boot, "machine.json")) as f:
            return json.load(f)


def u8(data, offset):
    return struct.unpack_from("<B", data, offset)[0]

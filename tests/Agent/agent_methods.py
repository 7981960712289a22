"""The agent's JSON methods end to end: krosim agent --autostart on a free
port, requests over real sockets, answers checked byte for byte where the
format is fixed and read back with Python's json everywhere."""
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from agentlib import DATE, KROSIM, MACHINE_DUMP, Agent, error_response, get, recv_exact

NOT_FOUND = error_response(404, b"DOCUMENT NOT FOUND")
INTERNAL_ERROR = error_response(500, b"Internal Error")
SUCCESS_TEXT = b"{ \"result\" : \"success\" }"
ORVIK_CONTROL_GUID = "3F34B3E9-6AE5-4272-93BD-AA43E9E204A4"
SEED_GUID = "5B1E0C9A-7D24-4F3B-8A61-0C2D3E4F5A6B"

# Seeded variable names and how get_all_variable must show them once its
# JSON is read: a quote stays (escaped on the wire), line feed, carriage
# return, backspace and form feed go, a tab becomes a space, other controls
# and non-ASCII characters come through as \uXXXX escapes.
SEEDED_NAMES = [
    ("Quo\"te", "Quo\"te"),
    ("Line\nFeed", "LineFeed"),
    ("Back\\slash", "Back\\slash"),
    ("Tab\there", "Tab here"),
    ("Ctl\x01\x1f\r\b\f", "Ctl\x01\x1f"),
    ("Caf\u00e9\u4e2d", "Caf\u00e9\u4e2d"),
]
# A name longer than the first 1024-byte name buffer, and one after it in
# the store: neither may be left out.
LONG_NAME = "L" * 700
AFTER_LONG = "AfterTheLongName"


def json_request(body):
    return (b"POST /orvik/json HTTP/1.0\r\nHost: orvik\r\nContent-Type: application/json\r\n"
            b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)


def json_head(length):
    return (b"HTTP/1.0 200 OK \r\nContent-Type: application/json\r\nConnection: Close\r\nDate: " + DATE +
            b"\r\nContent-Length: " + str(length).encode() + b"\r\n\r\n")


def description():
    return json.loads(subprocess.run([MACHINE_DUMP], check=True, capture_output=True).stdout)


def write_machine(folder, desc):
    path = os.path.join(folder, "machine.json")
    with open(path, "w") as f:
        json.dump(desc, f)
    return path


def record_text(record, offset):
    return record[offset:offset + 128].split(b"\0")[0].decode()


class Client:
    """One connection to the agent; call() sends a method and returns the
    head and body of its answer."""

    def __init__(self, agent):
        self.sock = agent.connect()

    def call(self, obj):
        body = obj if isinstance(obj, bytes) else json.dumps(obj).encode()
        return get(self.sock, json_request(body))

    def raw(self, obj, expected):
        body = obj if isinstance(obj, bytes) else json.dumps(obj).encode()
        self.sock.sendall(json_request(body))
        return recv_exact(self.sock, len(expected))

    def close(self):
        self.sock.close()


class MethodsTest(unittest.TestCase):
    """One agent for the read-only methods and the ones whose effects the
    tests undo; its machine seeds awkward variable names and fails the
    first Get Device ID."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="orvik-methods-")
        desc = description()
        seeds = [{"name": n, "guid": SEED_GUID, "attributes": 7, "data": "01"} for n, _ in SEEDED_NAMES]
        seeds += [{"name": LONG_NAME, "guid": SEED_GUID, "attributes": 3, "data": "0203"},
                  {"name": AFTER_LONG, "guid": SEED_GUID, "attributes": 7, "data": "04"}]
        desc.setdefault("variables", []).extend(seeds)
        desc.setdefault("bmc", {})["faults"] = [{"netfn": "0x06", "cmd": "0x01", "fail_first": 1,
                                                 "device_error": True}]
        # The attribute registry's send failed; one more form set with a
        # quote in its title, and one the hub already has (same key and value).
        desc["redfish_export"].update({"attribute_registry_send": False,
                                       "attribute_registry_send_status": "device_error"})
        desc["dynamic_form_sets"] += [{"title": "Quo\"ted Set", "key": "0x2000", "value": 3},
                                      {"title": "Same Key And Value", "key": "0x1000", "value": 1}]
        cls.desc = desc
        cls.machine = write_machine(cls.folder, desc)
        # The platform record as `krosim boot` leaves it at the hand-off.
        boot_out = os.path.join(cls.folder, "boot")
        subprocess.run([KROSIM, "boot", "--machine", cls.machine, "--out", boot_out], check=True,
                       capture_output=True, timeout=300)
        with open(os.path.join(boot_out, "boot-1", "record.bin"), "rb") as f:
            cls.record = f.read()
        cls.out = os.path.join(cls.folder, "out")
        cls.agent = Agent(autostart=True, machine=cls.machine, args=["--out", cls.out])
        cls.agent.serving()

    @classmethod
    def tearDownClass(cls):
        cls.agent.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.client = Client(self.agent)

    def tearDown(self):
        self.client.close()

    def call_json(self, obj):
        head, body = self.client.call(obj)
        self.assertEqual(head, json_head(len(body)))
        # Members are written without spaces, in the order the method
        # writes them; Python reads the same text back.
        value = json.loads(body, object_pairs_hook=lambda pairs: pairs)
        return body, value

    # ------------------------------------------------------------ dispatch

    def test_unknown_methods_and_bodies_that_are_no_object(self):
        cases = [
            (b'{"method":"no_such"}', NOT_FOUND),
            (b'{"method":7}', NOT_FOUND),                        # not a string
            (b'{"method":"' + b"s" * 32 + b'"}', NOT_FOUND),      # too long for the name buffer
            (b'{"method":"sysinfo' + b"x" * 14 + b'"}', NOT_FOUND),  # 31 characters, no such method
            (b'{"name":"sysinfo"}', NOT_FOUND),
            (b'[{"method":"sysinfo"}]', INTERNAL_ERROR),
        ]
        for body, expected in cases:
            with self.subTest(body=body):
                self.assertEqual(self.client.raw(body, expected), expected)
        # The connection is still good after each error.
        self.call_json({"method": "get_debug_mode"})

    # --------------------------------------------------------- information

    def test_sysinfo_exact_answer(self):
        r = self.record
        bond = any(p["name"] == "PcdZmcBondMode" and int(str(p["value"]), 0) != 0 for p in self.desc["pcds"])
        expected = ('{"name":"Orvik","version":"1.0.0","boottime":0,"bond_mode":%s,'
                    '"dedicated_ip":"%s","shared_ip":"%s"}' % ("true" if bond else "false",
                                                               record_text(r, 0x3A1), record_text(r, 0x321)))
        head, body = self.client.call({"method": "sysinfo"})
        self.assertEqual(head + body, json_head(len(expected)) + expected.encode())

    def test_bios_info_matches_the_platform_record(self):
        body, value = self.call_json({"method": "bios_info"})
        keys = [k for k, _ in value]
        self.assertEqual(keys, ["project", "pdt_name", "int_ver", "ext_ver", "build_date", "oem_flag", "custom_id",
                                "pdt_line", "pdt_gen", "server_id", "board_id", "board_type", "boot_mode",
                                "total_mem"])
        v = dict(value)
        r = self.record
        self.assertEqual(v["project"], record_text(r, 0x18A))
        self.assertEqual(v["int_ver"], record_text(r, 0x8A))
        self.assertEqual(v["ext_ver"], record_text(r, 0x10A))
        oem, custom, _, _, line, gen, server, board, board_type, _ = struct.unpack_from("<10B", r, 0)
        self.assertEqual([v["oem_flag"], v["custom_id"], v["pdt_line"], v["pdt_gen"], v["server_id"],
                          v["board_id"], v["board_type"]], [oem, custom, line, gen, server, board, board_type])
        self.assertEqual(v["total_mem"], struct.unpack_from("<Q", r, 0x530)[0] & 0xFFFFFFFF)
        # The boot mode PCD the record's field follows.
        self.assertIn(v["boot_mode"], (0, 1))
        product = [p for p in self.desc["pcds"] if p["name"] == "PcdProductName"][0]["value"]["ucs2"]
        self.assertEqual(v["pdt_name"], product)
        self.assertRegex(v["build_date"], r"^(0[1-9]|1[0-2])/(0[1-9]|[12][0-9]|3[01])/[0-9]{4} "
                                          r"([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]$")
        self.assertNotIn(b" ", body.replace(v["build_date"].encode(), b"").replace(product.encode(), b""))

    def test_debug_log_info_and_file_info(self):
        _, value = self.call_json({"method": "get_debug_log_info"})
        self.assertEqual([k for k, _ in value], ["name", "valid", "size"])
        v = dict(value)
        self.assertEqual(v["name"], "bios_debug.txt")
        self.assertIs(v["valid"], True)
        # The file store's copy of the log is the same length.
        head, body = get(self.client.sock, b"GET /bios_debug.txt HTTP/1.0\r\nHost: orvik\r\n\r\n")
        self.assertEqual(len(body), v["size"])
        _, value = self.call_json({"method": "get_file_info", "name": "bios_debug.txt"})
        self.assertEqual(value, [("name", "bios_debug.txt"), ("exist", True), ("size", len(body)),
                                 ("has_gzip", True), ("gzip_size", dict(value)["gzip_size"])])
        # A missing file, exactly; a missing or non-string name: 404.
        expected = b'{"name":"missing.bin","exist":false,"size":0}'
        self.assertEqual(self.client.call({"method": "get_file_info", "name": "missing.bin"}),
                         (json_head(len(expected)), expected))
        for body in ({"method": "get_file_info"}, {"method": "get_file_info", "name": 3}):
            with self.subTest(body=body):
                self.assertEqual(self.client.raw(json.dumps(body).encode(), NOT_FOUND), NOT_FOUND)

    # ----------------------------------------------------------- variables

    def test_get_variable_reads_the_stored_configuration(self):
        # What --autostart stored: eth0's MAC, 10.0.0.2, 255.255.255.0, no
        # gateway (addresses as a.b.c.d = a << 24 | ...).
        data = (bytes.fromhex("001E67A01000") + struct.pack("<III", 0x0A000002, 0xFFFFFF00, 0) + bytes(14))
        expected = b'{"data":"' + data.hex().upper().encode() + b'"}'
        req = {"method": "get_variable", "name": "OrvikControl", "guid": ORVIK_CONTROL_GUID, "size": 32}
        self.assertEqual(self.client.call(req), (json_head(len(expected)), expected))
        # A larger buffer reads the same 32 bytes; lower-case GUID digits too.
        self.assertEqual(self.client.call(dict(req, size=4096, guid=ORVIK_CONTROL_GUID.lower()))[1], expected)

    def test_get_variable_errors(self):
        base = {"method": "get_variable", "name": "OrvikControl", "guid": ORVIK_CONTROL_GUID, "size": 32}
        cases = [
            ({"size": 16}, INTERNAL_ERROR),                          # buffer too small
            ({"guid": ORVIK_CONTROL_GUID[:35]}, INTERNAL_ERROR),    # 35 characters
            ({"guid": ORVIK_CONTROL_GUID + "0"}, INTERNAL_ERROR),   # 37 characters
            ({"guid": "3F34B3E9x6AE5-4272-93BD-AA43E9E204A4"}, INTERNAL_ERROR),  # dash missing
            ({"guid": "3F34B3E9-6AE5-4272-93BD-AA43E9E204AG"}, INTERNAL_ERROR),  # not hex
            ({"guid": "3F34B3E9-6AE5-4272-93BD-AA43E9E204A5"}, NOT_FOUND),      # no such variable
            ({"name": "NoSuchVariable"}, NOT_FOUND),
            ({"name": "N" * 300}, INTERNAL_ERROR),                   # longer than the name buffer
            ({"size": 0}, NOT_FOUND),
            ({"size": "32"}, NOT_FOUND),                             # not a number
            ({"name": None}, NOT_FOUND),
            ({"guid": None}, NOT_FOUND),
            ({"size": None}, NOT_FOUND),
        ]
        for change, expected in cases:
            with self.subTest(change=change):
                body = {k: v for k, v in dict(base, **change).items() if v is not None}
                self.assertEqual(self.client.raw(json.dumps(body).encode(), expected), expected)
        self.assertEqual(self.client.raw(b'{"method":"get_variable"}', NOT_FOUND), NOT_FOUND)

    def test_get_all_variable_lists_every_variable_as_valid_json(self):
        head, body = self.client.call({"method": "get_all_variable"})
        self.assertEqual(head, json_head(len(body)))
        self.assertNotIn(b" ", body.replace(b'"Tab here"', b""))
        entries = json.loads(body)
        for e in entries:
            self.assertEqual(list(e), ["guid", "size", "attr", "name"])
            self.assertRegex(e["guid"], r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
        by_name = {(e["guid"], e["name"]): e for e in entries}
        control = by_name[(ORVIK_CONTROL_GUID.lower(), "OrvikControl")]
        self.assertEqual((control["size"], control["attr"]), (32, 3))
        seed = SEED_GUID.lower()
        for raw, shown in SEEDED_NAMES:
            with self.subTest(name=raw):
                self.assertEqual((by_name[(seed, shown)]["size"], by_name[(seed, shown)]["attr"]), (1, 7))
        self.assertEqual((by_name[(seed, LONG_NAME)]["size"], by_name[(seed, LONG_NAME)]["attr"]), (2, 3))
        self.assertIn((seed, AFTER_LONG), by_name)
        # Escapes on the wire: a backslash before the quote, \u for the rest.
        self.assertIn(b'"name":"Quo\\"te"', body)
        self.assertIn(b'"name":"Ctl\\u0001\\u001F"', body)
        self.assertIn(b'"name":"Caf\\u00E9\\u4E2D"', body)
        self.assertEqual(len(entries), len(by_name))

    # -------------------------------------------------------- device paths

    def test_device_paths_are_texts_krosim_and_libefivar_read_back(self):
        _, value = self.call_json({"method": "get_all_device_path"})
        paths = [dict(e) for e in value]
        self.assertTrue(all(list(e) == ["handle", "devicepath"] for e in paths))
        self.assertTrue(all(re.fullmatch(r"[0-9A-F]+", e["handle"]) for e in paths))
        self.assertEqual(len({e["handle"] for e in paths}), len(paths))
        texts = [e["devicepath"] for e in paths]
        # The network interfaces of the description appear as described.
        for nic in self.desc["network"]["interfaces"]:
            if "device_path" in nic:
                self.assertIn(nic["device_path"], texts)
        efivar = LibEfivar()
        for text in texts:
            with self.subTest(text=text):
                hexed = subprocess.run([KROSIM, "devpath", text], check=True, capture_output=True,
                                       text=True).stdout.strip()
                if efivar.available:
                    binary = bytes.fromhex(hexed[2:] if hexed.startswith("0x") else hexed)
                    self.assertEqual(device_path_nodes(efivar.format(binary)), device_path_nodes(text))

    # ------------------------------------------------------------------ IPMI

    def test_send_ipmi_cmd_get_device_id_after_a_fault(self):
        req = {"method": "send_ipmi_cmd", "netfunc": 6, "lun": 0, "cmd": 1, "data": ""}
        # The machine fails the first Get Device ID: reported, not returned.
        expected = b'{"result":"Device Error","size":0,"resp":"XX"}'
        self.assertEqual(self.client.call(req), (json_head(len(expected)), expected))
        iana = bytes([0xC7, 0xD6, 0x00])
        device_id = bytes.fromhex("20 01 01 00 02 BF") + iana + bytes.fromhex("01 00 00 00 00 00")
        expected = b'{"result":"Success","size":15,"resp":"' + device_id.hex().upper().encode() + b'"}'
        self.assertEqual(self.client.call(req), (json_head(len(expected)), expected))
        # Data bytes go out as given (Get Chassis Status takes none, the
        # BMC answers 3 bytes).
        _, body = self.client.call(dict(req, netfunc=0, cmd=1))
        self.assertEqual(json.loads(body), {"result": "Success", "size": 3, "resp": "010000"})

    def test_send_ipmi_cmd_bad_members(self):
        base = {"method": "send_ipmi_cmd", "netfunc": 6, "lun": 0, "cmd": 1, "data": ""}
        cases = [{"data": "123"}, {"data": "zz"}, {"data": "00" * 256}, {"lun": None}, {"netfunc": None},
                 {"cmd": None}, {"lun": "0"}, {"netfunc": 255}, {"cmd": 300}, {"netfunc": 2 ** 32 + 6}]
        for change in cases:
            with self.subTest(change=change):
                body = {k: v for k, v in dict(base, **change).items() if v is not None}
                self.assertEqual(self.client.raw(json.dumps(body).encode(), INTERNAL_ERROR), INTERNAL_ERROR)

    # ------------------------------------------------------------ form sets

    def test_redfish_info_and_dynamic_formsets(self):
        # Each length is the length of the file the agent serves.
        lengths = []
        for name in ("Index.txt", "BiosAttributeRegistry.txt", "IndexSD.txt"):
            head, body = get(self.client.sock, b"GET /" + name.encode() + b" HTTP/1.0\r\nHost: orvik\r\n\r\n")
            self.assertTrue(head.startswith(b"HTTP/1.0 200 OK"), name)
            json.loads(body)  # the texts are the description's Redfish JSON
            lengths.append(len(body))
            self.client.close()
            self.client = Client(self.agent)
        _, value = self.call_json({"method": "get_redfish_info"})
        self.assertEqual(value, [("index_json_len", lengths[0]), ("index_json_send", 1),
                                 ("index_json_send_status", "Success"), ("attr_json_len", lengths[1]),
                                 ("attr_json_send", 0), ("attr_json_send_status", "Device Error"),
                                 ("indexsd_json_len", lengths[2])])
        head, body = self.client.call({"method": "get_dynamic_formset"})
        self.assertEqual(head, json_head(len(body)))
        self.assertIn(b'"Quo\\"ted Set"', body)
        # The described titles, then the form sets the HII section marks dynamic.
        self.assertEqual(json.loads(body), ["Socket Configuration", "Server Mgmt", "Quo\"ted Set", "iSCSI Configuration"])


class LibEfivar:
    """libefivar's device path formatter (when installed)."""

    def __init__(self):
        import ctypes
        import ctypes.util
        name = ctypes.util.find_library("efivar")
        self.available = name is not None
        if not self.available:
            return
        self.lib = ctypes.CDLL(name)
        self.ctypes = ctypes
        self.lib.efidp_format_device_path.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p,
                                                      ctypes.c_ssize_t]
        self.lib.efidp_format_device_path.restype = ctypes.c_ssize_t

    def format(self, path):
        out = self.ctypes.create_string_buffer(4096)
        n = self.lib.efidp_format_device_path(out, len(out), path, len(path))
        if n < 0:
            raise AssertionError("libefivar cannot format %s" % path.hex())
        return out.value.decode()


# efivar's own spellings of node names; its numbers are decimal or
# lower-case hex, so fields are compared as values.
EFIVAR_NAMES = {"FvVol": "Fv"}


def device_path_nodes(text):
    nodes = []
    for node in re.findall(r"([A-Za-z0-9]+)\(([^)]*)\)", text):
        name, fields = node
        values = []
        for f in fields.split(","):
            try:
                values.append(int(f, 0))
            except ValueError:
                values.append(f.lower())
        nodes.append((EFIVAR_NAMES.get(name, name), values))
    return nodes


class DebugModeTest(unittest.TestCase):
    """set_debug_mode goes through the hub into the CMOS byte the next boot
    reads."""

    def test_set_then_get_and_the_cmos_bits(self):
        folder = tempfile.mkdtemp(prefix="orvik-debug-")
        self.addCleanup(shutil.rmtree, folder, True)
        agent = Agent(autostart=True, state=os.path.join(folder, "state"))
        self.addCleanup(agent.close)
        agent.serving()
        client = Client(agent)
        try:
            for enable in (True, False, True):
                with self.subTest(enable=enable):
                    expected = SUCCESS_TEXT
                    self.assertEqual(client.call({"method": "set_debug_mode", "enable": enable}),
                                     (json_head(len(expected)), expected))
                    expected = b'{"enable":%s}' % (b"true" if enable else b"false")
                    self.assertEqual(client.call({"method": "get_debug_mode"}),
                                     (json_head(len(expected)), expected))
        finally:
            client.close()
        self.assertEqual(agent.interrupt(), 0)
        with open(os.path.join(folder, "state", "cmos.json")) as f:
            upper = bytes.fromhex(json.load(f)["upper"])
        self.assertEqual(upper[0x54] & 0x03, 1)


class ConsoleMethodsTest(unittest.TestCase):
    """The methods from the console (hidden item 9)."""

    def test_help_get_debug_mode_and_print_unicode(self):
        keys = r"9\rhelp\rmethod#get_debug_mode\rmethod#print_unicode code#41\rmethod#no_such\rquit\r0\r"
        agent = Agent(keys=keys)
        self.addCleanup(agent.close)
        self.assertEqual(agent.finish(), 0)
        out = agent.text()
        names = [b"bios_info", b"dump_hii", b"force_reset_by_bmc", b"get_all_device_path", b"get_all_variable",
                 b"get_debug_log_info", b"get_debug_mode", b"get_dynamic_formset", b"get_file_info",
                 b"get_redfish_info", b"get_update_progress", b"get_variable", b"print_unicode",
                 b"send_ipmi_cmd", b"set_debug_mode", b"start_bios_update", b"sysinfo"]
        self.assertIn(b"".join(b"\r\n" + n for n in names) + b"\r\n", out)
        self.assertIn(b"\r\n{\r\n    \"enable\" : false\r\n}\r\n", out)
        self.assertIn(b"#####<A>###\r\n", out)
        self.assertIn(b"\r\n{\r\n    \"result\" : \"success\"\r\n}\r\n", out)
        self.assertIn(b"\r\nThe call back for method no_such is not found.\r\n", out)


class ChassisControlTest(unittest.TestCase):
    """force_reset_by_bmc answers first and asks the BMC for the hard reset
    only once the client has closed; the BMC's chassis control then ends
    the boot (reset) or the run (power down)."""

    def run_agent(self):
        folder = tempfile.mkdtemp(prefix="orvik-chassis-")
        self.addCleanup(shutil.rmtree, folder, True)
        out = os.path.join(folder, "out")
        agent = Agent(autostart=True, args=["--out", out])
        self.addCleanup(agent.close)
        agent.serving()
        return agent, out

    @staticmethod
    def outputs(out):
        with open(os.path.join(out, "summary.json")) as f:
            summary = json.load(f)
        with open(os.path.join(out, "bmc", "ipmi.jsonl")) as f:
            records = [json.loads(line) for line in f]
        return summary, records

    def test_force_reset_after_the_client_closes(self):
        agent, out = self.run_agent()
        client = Client(agent)
        self.assertEqual(client.call({"method": "force_reset_by_bmc"}), (json_head(len(SUCCESS_TEXT)), SUCCESS_TEXT))
        # Nothing happens while the client holds the connection: it is
        # still served.
        time.sleep(2)
        self.assertIsNone(agent.proc.poll())
        expected = b'{"enable":false}'
        self.assertEqual(client.call({"method": "get_debug_mode"}), (json_head(len(expected)), expected))
        self.assertIsNone(agent.proc.poll())
        client.close()
        self.assertEqual(agent.finish(), 0)
        summary, records = self.outputs(out)
        self.assertEqual(summary["application"]["end"], "reset")
        self.assertEqual(summary["boots"][-1]["reset"], {"type": "cold", "status": "Success", "via": "bmc"})
        self.assertEqual({k: records[-1][k] for k in ("netfn", "cmd", "request", "cc")},
                         {"netfn": 0, "cmd": 2, "request": "03", "cc": 0})

    def test_power_down_through_send_ipmi_cmd_ends_the_run(self):
        agent, out = self.run_agent()
        client = Client(agent)
        client.sock.sendall(json_request(b'{"method":"send_ipmi_cmd","netfunc":0,"lun":0,"cmd":2,"data":"00"}'))
        self.assertEqual(agent.finish(), 0)
        client.close()
        summary, records = self.outputs(out)
        self.assertEqual(summary["application"]["end"], "power-off")
        self.assertEqual(summary["boots"][-1]["power_off"], {"via": "bmc"})
        self.assertEqual(summary["boot_count"], 1)
        self.assertEqual((records[-1]["netfn"], records[-1]["cmd"], records[-1]["request"]), (0, 2, "00"))


MIB = 1 << 20
FFS2_GUID = bytes.fromhex("78E58C8C3D8A1C4F9935896185C32DD3")


def bios_image(size, seed):
    """An image whose last 16 MiB start with a firmware volume header; the
    rest is a pattern that differs per seed and per 64 KiB block."""
    block = bytes((seed * 31 + i * 7) & 0xFF for i in range(65536))
    data = bytearray(b"".join(bytes([(seed + n) & 0xFF]) + block[1:] for n in range(size // 65536)))
    tail = size - 16 * MIB
    data[tail:tail + 16] = bytes(16)
    data[tail + 16:tail + 32] = FFS2_GUID
    data[tail + 32:tail + 40] = struct.pack("<Q", 16 * MIB)
    data[tail + 40:tail + 44] = b"_FVH"
    return bytes(data)


def upload(client, name, data):
    boundary = b"----orvikboundary"
    part_head = (b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\"\r\n"
                 b"Content-Type: application/octet-stream\r\n\r\n")
    tail = b"\r\n--" + boundary + b"--\r\n"
    head = (b"POST /upload/" + name.encode() + b"?size=" + str(len(data)).encode() + b" HTTP/1.0\r\n"
            b"Content-Type: multipart/form-data; boundary=" + boundary + b"\r\n"
            b"Content-Length: " + str(len(part_head) + len(data) + len(tail)).encode() + b"\r\n\r\n")
    client.sock.sendall(head + part_head + data)
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        head += client.sock.recv(1)
    body = recv_exact(client.sock, int(re.search(rb"Content-Length: ([0-9]+)", head).group(1)) + 4)
    client.sock.sendall(tail)
    return body


class BiosUpdateTest(unittest.TestCase):
    """Uploads, start_bios_update, the busy rule while pending, the flash
    through the simulated AFU protocol, its log and the flash image."""

    def run_agent(self, desc=None):
        folder = tempfile.mkdtemp(prefix="orvik-update-")
        self.addCleanup(shutil.rmtree, folder, True)
        state, out = os.path.join(folder, "state"), os.path.join(folder, "out")
        machine = write_machine(folder, desc) if desc is not None else None
        agent = Agent(autostart=True, machine=machine, state=state, args=["--out", out])
        self.addCleanup(agent.close)
        agent.serving()
        return agent, state, out

    def start(self, client, **members):
        _, body = client.call(dict({"method": "start_bios_update"}, **members))
        return body

    def progress(self, agent):
        client = Client(agent)
        try:
            return json.loads(client.call({"method": "get_update_progress"})[1])
        finally:
            client.close()

    def flash_calls(self, out):
        with open(os.path.join(out, "flash", "afu.jsonl")) as f:
            return [json.loads(line) for line in f]

    def test_update_flow_busy_rule_log_and_flash_image(self):
        agent, state, out = self.run_agent()
        client = Client(agent)
        self.assertEqual(upload(client, "small.bin", bios_image(32 * MIB, 1)[1:]),
                         b"{ \"result\" : \"success\" }\r\n\r\n")
        self.assertEqual(self.start(client, name="small.bin"), b'{"result":"invalid"}')
        # No such file, no name: 404.
        for members in ({"name": "nothing.bin"}, {}):
            body = json.dumps(dict({"method": "start_bios_update"}, **members)).encode()
            self.assertEqual(client.raw(body, NOT_FOUND), NOT_FOUND)
        image = bios_image(32 * MIB, 2)
        upload(client, "bios.bin", image)
        self.assertEqual(self.start(client, name="bios.bin"), b'{"result":"success"}')
        busy = b'{ "result" : "busy" }'
        self.assertEqual(client.call({"method": "bios_info"}), (json_head(len(busy)), busy))
        expected = b'{"percent":0,"log":[]}'
        self.assertEqual(client.call({"method": "get_update_progress"}), (json_head(len(expected)), expected))
        client.sock.sendall(b"GET / HTTP/1.0\r\nHost: orvik\r\n\r\n")
        self.assertEqual(recv_exact(client.sock, len(INTERNAL_ERROR)), INTERNAL_ERROR)
        client.close()
        # The flash runs once the connection is closed; the next one sees it.
        p = self.progress(agent)
        self.assertEqual(p["percent"], 100)
        log = p["log"]
        # Each report rewrites the last line; a finished phase freezes it and
        # opens a blank line, which the next report takes over.
        done = "Done" + " " * 20
        expected = ["Start BIOS Update [Update ME:0 SaveConfig:0]", " Reading flash ..." + done]
        for region in (" %s Boot Block ...", " %s Main Block ..", " %s NVRAM ....."):
            expected += [region % phase + done for phase in ("Erasing", "Flashing", "Verifying")]
        self.assertEqual(log, expected + [" ", "BIOS update success"])
        self.assertEqual(agent.interrupt(), 0)
        calls = self.flash_calls(out)
        self.assertEqual(len(calls), 1)
        self.assertEqual({k: calls[0][k] for k in ("image_size", "update_flags", "nvram_policy", "args", "status")},
                         {"image_size": 16 * MIB, "update_flags": 7, "nvram_policy": 2, "args": [500, 0],
                          "status": "Success"})
        self.assertEqual([(r["name"], r["written"]) for r in calls[0]["regions"]],
                         [("Boot Block", True), ("Main Block", True), ("NVRAM", True)])
        with open(os.path.join(state, "flash.bin"), "rb") as f:
            self.assertEqual(f.read(), image[16 * MIB:])

    def test_save_config_update_me_large_image_and_a_failing_region(self):
        desc = description()
        desc["flash"] = {"regions": [{"name": "NVRAM", "bit": 2, "offset": 0, "size": "0x100000"},
                                     {"name": "Main Block", "bit": 0, "offset": "0x100000", "size": "0xC00000"},
                                     {"name": "ME", "bit": 3, "offset": "0xD00000", "size": "0x200000"},
                                     {"name": "Boot Block", "bit": 1, "offset": "0xF00000", "size": "0x100000"}],
                         "faults": [{"region": "ME", "phase": "flashing", "status": "device_error"}]}
        agent, state, out = self.run_agent(desc)
        client = Client(agent)
        image = bios_image(64 * MIB, 3)
        upload(client, "big.bin", image)
        self.assertEqual(self.start(client, name="big.bin", save_config=True), b'{"result":"success"}')
        client.close()
        p = self.progress(agent)
        self.assertEqual((p["percent"], p["log"][0], p["log"][-1]),
                         (100, "Start BIOS Update [Update ME:0 SaveConfig:1]", "BIOS update success"))
        client = Client(agent)
        self.assertEqual(self.start(client, name="big.bin", update_me=True), b'{"result":"success"}')
        client.close()
        p = self.progress(agent)
        self.assertEqual((p["percent"], p["log"][0], p["log"][-1]),
                         (100, "Start BIOS Update [Update ME:1 SaveConfig:0]", "BIOS update failed Device Error"))
        self.assertEqual(agent.interrupt(), 0)
        calls = self.flash_calls(out)
        self.assertEqual([(c["update_flags"], c["nvram_policy"], c["status"]) for c in calls],
                         [(7, 1, "Success"), (15, 2, "Device Error")])
        self.assertEqual([(r["name"], r["written"]) for r in calls[0]["regions"]],
                         [("Boot Block", True), ("Main Block", True), ("NVRAM", False)])
        self.assertEqual([(r["name"], r["written"]) for r in calls[1]["regions"]],
                         [("Boot Block", True), ("Main Block", True), ("NVRAM", True), ("ME", False)])
        tail = image[48 * MIB:]
        with open(os.path.join(state, "flash.bin"), "rb") as f:
            flash = f.read()
        # The second flash wrote NVRAM; the ME region was erased, not written.
        self.assertEqual(flash[:0xD00000], tail[:0xD00000])
        self.assertEqual(flash[0xD00000:0xF00000], b"\xff" * 0x200000)
        self.assertEqual(flash[0xF00000:], tail[0xF00000:])


class NoBmcTest(unittest.TestCase):
    """A machine without IPMI transport and flash part: send_ipmi_cmd
    reports it, the reset is refused, the update is not supported; nothing
    calls a missing interface."""

    def test_ipmi_methods_without_transport_and_nothing_exported(self):
        folder = tempfile.mkdtemp(prefix="orvik-nobmc-")
        self.addCleanup(shutil.rmtree, folder, True)
        desc = description()
        desc.setdefault("bmc", {})["absent"] = True
        desc.pop("flash", None)
        desc.pop("redfish_export", None)
        desc.pop("dynamic_form_sets", None)
        desc.pop("hii", None)  # no setup forms: nothing registered as dynamic either
        agent = Agent(autostart=True, machine=write_machine(folder, desc),
                      args=["--out", os.path.join(folder, "out")])
        self.addCleanup(agent.close)
        agent.serving()
        client = Client(agent)
        try:
            expected = b'{"result":"Unsupported","size":0,"resp":"XX"}'
            self.assertEqual(client.call({"method": "send_ipmi_cmd", "netfunc": 6, "lun": 0, "cmd": 1,
                                          "data": ""}), (json_head(len(expected)), expected))
            self.assertEqual(client.raw(b'{"method":"force_reset_by_bmc"}', INTERNAL_ERROR), INTERNAL_ERROR)
            # No flash part, no AFU protocol.
            upload(client, "bios.bin", bios_image(32 * MIB, 4))
            self.assertEqual(client.call({"method": "start_bios_update", "name": "bios.bin"})[1],
                             b'{"result":"not_supported"}')
            # Nothing exported: zero lengths, no such files, no form sets.
            expected = (b'{"index_json_len":0,"index_json_send":0,"index_json_send_status":"Success",'
                        b'"attr_json_len":0,"attr_json_send":0,"attr_json_send_status":"Success",'
                        b'"indexsd_json_len":0}')
            self.assertEqual(client.call({"method": "get_redfish_info"}), (json_head(len(expected)), expected))
            self.assertEqual(client.call({"method": "get_dynamic_formset"}), (json_head(2), b"[]"))
        finally:
            client.close()
        client = Client(agent)
        try:
            self.assertEqual(get(client.sock, b"GET /IndexSD.txt HTTP/1.0\r\nHost: orvik\r\n\r\n")[0][:12],
                             b"HTTP/1.0 404")
        finally:
            client.close()
        self.assertEqual(agent.interrupt(), 0)
        with open(os.path.join(folder, "out", "summary.json")) as f:
            summary = json.load(f)
        self.assertEqual(summary["application"]["end"], "session-end")
        self.assertEqual(summary["boot_count"], 1)


if __name__ == "__main__":
    unittest.main()

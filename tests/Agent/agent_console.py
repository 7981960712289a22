"""The agent's console end to end: scripted keys into krosim agent, the
mirrored console text and the configuration variable in the state folder."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from agentlib import (APP_JS, INDEX_HTML, MACHINE_DUMP, SOURCE_DIR, Agent, error_response, get, recv_exact,
                      test_machine)

MENU = (b"=============== < ORVIK MENU > ===============\r\n <1>  Select Network Interface\r\n"
        b" <2>  Set Orvik IP Address\r\n <3>  Start Orvik Service\r\n <4>  VGA Diag Mode\r\n"
        b" <5>  VGA Debug Mode\r\n <6>  VGA Fast Boot\r\n <0>  Exit Orvik\r\n >>> ")

ORVIK_CONTROL_GUID = "3F34B3E9-6AE5-4272-93BD-AA43E9E204A4"
WEB_ARCHIVE_FILE = "544A6B22-B9B2-4143-A921-5D53089819CC"


def orvik_control(agent):
    found = [v for v in agent.variables() if v["name"] == "OrvikControl"]
    return found[0] if found else None


class ConsoleTest(unittest.TestCase):
    def setUp(self):
        self.agents = []
        self.folders = []

    def tearDown(self):
        for a in self.agents:
            a.close()
        for f in self.folders:
            shutil.rmtree(f, ignore_errors=True)

    def run_agent(self, **kwargs):
        a = Agent(**kwargs)
        self.agents.append(a)
        return a

    def test_first_run_configures_starts_and_stores_the_variable(self):
        state = tempfile.mkdtemp(prefix="orvik-state-")
        self.folders.append(state)
        a = self.run_agent(state=state,
                           keys=r"1\r1\r0\r2\r1\r10.0.0.1\r2\r255.255.0.0\r0\r3\r")
        a.serving()
        self.assertEqual(a.interrupt(), 0)
        out = a.text()
        self.assertIn(MENU, out)
        # Interfaces: the two onboard ports; the USB adapter is never listed.
        self.assertIn(b"\r\nPlease select interface: \r\n   <1> eth0 [00-1E-67-A0-10-00] [Connected]\r\n"
                      b"   <2> eth1 [00-1E-67-A0-10-01] [Connected]\r\n   <0> Go Back\r\n>>>", out)
        self.assertIn(b" * <1> eth0 [00-1E-67-A0-10-00] [Connected]\r\n", out)
        self.assertNotIn(b"usb0", out)
        self.assertNotIn(b"02-1E-67-B0-00-01", out)
        # Defaults of a first run: no address, mask 255.255.255.0, no gateway.
        self.assertIn(b" <1>  Set IP Address : []\r\n <2>  Set Net Mask   : [255.255.255.0]\r\n"
                      b" <3>  Set Gateway    : []\r\n", out)
        self.assertIn(b"  Interface   : eth0 00-1E-67-A0-10-00\r\n  IP Address  : 10.0.0.1\r\n"
                      b"  Subnet Mask : 255.255.0.0\r\n  Gateway     : 0.0.0.0\r\n  Log Level   : None\r\n\r\n"
                      b"Orvik service is running now ...\r\nPress Alt + Q   to stop ...\r\n", out)
        var = orvik_control(a)
        self.assertIsNotNone(var)
        self.assertEqual(var["guid"].upper(), ORVIK_CONTROL_GUID)
        self.assertEqual(var["attributes"], 3)
        self.assertEqual(bytes.fromhex(var["data"]),
                         bytes.fromhex("001E67A01000") + bytes([1, 0, 0, 10]) + bytes([0, 0, 255, 255]) +
                         bytes(4) + bytes(14))

        # Second run on the same state: the stored configuration starts the
        # service before any menu; Alt+Q brings the menu.
        b = self.run_agent(state=state, keys="")
        b.serving()
        self.assertNotIn(b"ORVIK MENU", b.text())
        self.assertEqual(b.interrupt(), 0)
        self.assertIn(b"  IP Address  : 10.0.0.1\r\n", b.text())

    def test_address_entry_refusals_and_hidden_items(self):
        keys = (r"2\r2\r255.0.255.0\r2\r0.0.0.0\r1\r256.1.1.1\r1\r1.2.3.4x\r1\r10.1\r2\r255.255.0.0\r0\r"
                r"01\r7\r0\r0\r")
        a = self.run_agent(keys=keys)
        self.assertEqual(a.finish(), 0)
        out = a.text()
        self.assertEqual(out.count(b"Invalid subnet mask format!\r\n"), 2)
        self.assertEqual(out.count(b"Invalid ip address format!\r\n"), 1)
        # The input class drops the 'x': the echo and the value are 1.2.3.4.
        self.assertIn(b">>>Input IP Address: 1.2.3.4\r\n", out)
        self.assertIn(b" <1>  Set IP Address : [1.2.3.4]\r\n", out)
        self.assertIn(b" <1>  Set IP Address : [10.1.0.0]\r\n <2>  Set Net Mask   : [255.255.0.0]\r\n", out)
        # "01" is no item: the menu comes back at once.
        self.assertIn(b" >>> 01\r\n" + MENU, out)
        # "7" opens the log levels although the menu does not list it.
        self.assertIn(b" >>> 7\r\n\r\nPlease select log level: \r\n <1>  Log      \r\n <2>  Diag     \r\n"
                      b" <3>  Debug    \r\n <4>  Trace    \r\n <5>  None     \r\n <0>  Go Back  \r\n>>>", out)
        self.assertTrue(out.rstrip().endswith(b"krosim: agent exited"), out[-200:])
        self.assertIsNone(orvik_control(a))

    def test_start_needs_interface_and_address(self):
        a = self.run_agent(keys=r"3\r1\r2\r0\r3\r0\r")
        self.assertEqual(a.finish(), 0)
        out = a.text()
        self.assertIn(b" >>> 3\r\nPlease select network interface first!\r\n", out)
        self.assertIn(b" >>> 3\r\nPlease set orvik ip address first!\r\n", out)

    def test_stop_key_alt_q_and_not_a_plain_q(self):
        # Log level Diag (shows the [LOG] line), interface 1, 10.0.0.2, start;
        # Alt+Q once the service runs; then item 0 ends the agent. (A paced
        # key script presses a key only once the firmware has read the one
        # before, so the two-key serial form ESC, q cannot be typed here
        # while the service runs: the QEMU check types it on OVMF.)
        start = r"7\r2\r0\r1\r1\r0\r2\r1\r10.0.0.2\r0\r3\r"
        running = b"Press Alt + Q   to stop ...\r\n"
        stopped = b"[LOG] Orvik service stopping ...\r\n"
        a = self.run_agent(keys=start + "{sleep:200}{alt+q}" + r"0\r")
        self.assertEqual(a.finish(), 0)
        out = a.text()
        self.assertIn(running, out)
        after = out[out.index(running):]
        self.assertIn(stopped, after)
        self.assertIn(MENU, after)
        # A plain q is no stop key: only the interrupt (Alt+Q) stops.
        a = self.run_agent(keys=start + "{sleep:200}q")
        a.serving()
        a.wait_for(running)
        time.sleep(1)  # the q is pressed 0.2 s after the start
        with a.connect() as s:
            s.sendall(b"GET /missing HTTP/1.0\r\nHost: orvik\r\n\r\n")
            expected = error_response(404, b"DOCUMENT NOT FOUND")
            self.assertEqual(recv_exact(s, len(expected)), expected)
        self.assertNotIn(stopped, a.text())
        self.assertEqual(a.interrupt(), 0)
        self.assertIn(stopped, a.text())

    def test_built_in_web_content_without_the_volume_file(self):
        # A firmware without the web content volume (OVMF): the agent serves
        # the copy built into its image, the same archive of Web/.
        folder = tempfile.mkdtemp(prefix="orvik-machine-")
        self.folders.append(folder)
        description = json.loads(subprocess.run([MACHINE_DUMP], check=True, capture_output=True).stdout)
        description["firmware_volumes"] = [v for v in description.get("firmware_volumes", [])
                                           if not any(f.get("guid", "").upper() == WEB_ARCHIVE_FILE
                                                      for f in v.get("files", []))]
        machine = os.path.join(folder, "machine.json")
        with open(machine, "w") as f:
            json.dump(description, f)
        a = self.run_agent(machine=machine, keys=r"1\r1\r0\r2\r1\r10.0.0.2\r0\r3\r")
        a.serving()
        web = os.path.join(SOURCE_DIR, "OrvikPkg", "Application", "Orvik", "Web")
        with a.connect() as s:
            for name, kind in (("index.html", b"text/html"), ("js/app.js", b"application/javascript")):
                with open(os.path.join(web, name), "rb") as f:
                    data = f.read()
                path = b"/" if name == "index.html" else b"/" + name.encode()
                head, body = get(s, b"GET " + path + b" HTTP/1.0\r\nHost: orvik\r\n\r\n")
                self.assertTrue(head.startswith(b"HTTP/1.0 200 OK \r\n"), head)
                self.assertEqual(body, data, name)
        self.assertEqual(a.interrupt(), 0)

    def test_log_level_diag_shows_diag_and_log_only(self):
        folder = tempfile.mkdtemp(prefix="orvik-machine-")
        self.folders.append(folder)
        a = self.run_agent(machine=test_machine(folder),
                           keys=r"7\r2\r0\r1\r1\r0\r2\r1\r10.0.0.2\r0\r3\r")
        a.serving()
        with a.connect() as s:
            s.sendall(b"GET /missing HTTP/1.0\r\nHost: orvik\r\n\r\n")
            expected = error_response(404, b"DOCUMENT NOT FOUND")
            self.assertEqual(recv_exact(s, len(expected)), expected)
            s.sendall(b"GET / HTTP/1.0\r\n\r\n")
            a.wait_for(b"[DIG] Invalid http request head\r\n")
        self.assertEqual(a.interrupt(), 0)
        out = a.text()
        self.assertIn(b"  Log Level   : Diag\r\n", out)
        self.assertIn(b"[LOG] Orvik service stopping ...\r\n", out)
        self.assertNotIn(b"[TCE] ", out)
        self.assertNotIn(b"[DBG] ", out)

    def test_file_list_of_a_gnu_tar_archive(self):
        folder = tempfile.mkdtemp(prefix="orvik-machine-")
        self.folders.append(folder)
        a = self.run_agent(machine=test_machine(folder), keys=r"8\r0\r")
        self.assertEqual(a.finish(), 0)
        listed = {m.group(2): (int(m.group(1)), int(m.group(3)), m.group(4) == b" [*] ")
                  for m in re.finditer(rb"<([0-9]+)> <([^>]*)> <([0-9]+)> ( \[\*\] )?\r\n", a.text())}
        # Files that do not come from the archive.
        for other in (b"bios_debug.txt", b"early_vga_logo.bmp", b"Index.txt", b"BiosAttributeRegistry.txt",
                      b"IndexSD.txt"):
            listed.pop(other, None)
        self.assertEqual(set(listed), {b"index.html", b"js/app.js"})
        self.assertEqual(listed[b"index.html"][1], len(INDEX_HTML))
        self.assertEqual(listed[b"js/app.js"][1], len(APP_JS))
        self.assertFalse(listed[b"index.html"][2])
        self.assertLess(listed[b"index.html"][0], listed[b"js/app.js"][0])


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""The suite's PE32+ images on a real UEFI firmware: Debian's OVMF under QEMU.

Boots OVMF (q35, TCG) with an ESP folder served by QEMU's vvfat driver, a
virtio-net card on user networking whose guest port 80 is forwarded to a
free loopback port, and the serial port as the console, which this script
drives. In the UEFI shell it

  - runs UefiProbe.efi parse and compares the firmware's HTTP Parse answers
    with the table the simulator is held to (Probe/http-parse-cases.txt),
    and UefiProbe.efi pcd (PcdLib with a PCD the firmware's database lacks);
  - loads PlatformHub.efi, then VgaBridge.efi: each must come back to the
    shell with its "--- finish" line or a clear failure, never hang or take
    a CPU exception;
  - runs connect -r and Orvik.efi, selects the virtio interface, sets
    10.0.2.15/255.255.255.0/10.0.2.2 and starts the service, then from the
    host: GET / (200 with the built-in page), an unknown file (the exact
    404), 20 sequential GETs, a 1 MiB upload downloaded back byte for byte;
    the stop key (ESC q, as a serial terminal sends Alt+Q) stops the
    service and item 0 returns to the shell;
  - dmpstore shows "OrvikControl" with the interface's MAC and the address.

Every wait is bounded; QEMU is killed on every way out. What happened goes
to stdout with times; the serial log and OVMF's debug log stay in the work
folder.

  ovmf_check.py --images build-uefi/images --work build-asan/ovmf-check
                [--source-dir .] [--timeout-scale N]

Exit codes: 0 passed, 1 failed, 77 skipped (no QEMU, no OVMF or no images).
"""

import argparse
import atexit
import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

SKIP = 77
OVMF_CODE = ["/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_CODE.fd"]
OVMF_VARS = {"/usr/share/OVMF/OVMF_CODE_4M.fd": "/usr/share/OVMF/OVMF_VARS_4M.fd",
             "/usr/share/OVMF/OVMF_CODE.fd": "/usr/share/OVMF/OVMF_VARS.fd"}
PROMPT = re.compile(r"FS0:\\> ")
GUEST_IP = "10.0.2.15"
ORVIK_CONTROL_GUID = "3F34B3E9-6AE5-4272-93BD-AA43E9E204A4"
WEB_DIR = os.path.join("OrvikPkg", "Application", "Orvik", "Web")

# Terminal control sequences the firmware writes; cursor moves end a line.
ANSI = re.compile(rb"\x1b\[[0-9;=?]*[A-Za-z]|\x1b[()][0-9A-Za-z]|\x1b[78=>c]")


class CheckFailure(Exception):
    pass


class Clock:
    def __init__(self):
        self.start = time.monotonic()

    def stamp(self):
        return "%7.1fs" % (time.monotonic() - self.start)


CLOCK = Clock()


def say(text):
    print("[%s] %s" % (CLOCK.stamp(), text), flush=True)


class Serial:
    """The guest's COM1 on QEMU's standard input and output (pipes: their
    64 KiB buffer takes the console's bursts while this script is not
    scheduled; a Unix socket, one buffer entry per byte QEMU writes, fills
    up and QEMU drops console bytes). A reader thread keeps the raw log and
    a plain-text copy (control sequences dropped) to wait on."""

    def __init__(self, read_fd, write_fd, log_path):
        self.read_fd = read_fd
        self.write_fd = write_fd
        self.log = open(log_path, "wb")
        self.text = ""
        self.mark = 0
        self.cond = threading.Condition()
        self.closed = False
        self.pending = b""
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            try:
                data = os.read(self.read_fd, 65536)
            except OSError:
                data = b""
            if not data:
                with self.cond:
                    self.closed = True
                    self.cond.notify_all()
                return
            self.log.write(data)
            self.log.flush()
            data = self.pending + data
            # Keep an unfinished escape sequence for the next chunk.
            cut = data.rfind(b"\x1b")
            if cut >= 0 and len(data) - cut < 16 and not ANSI.match(data, cut):
                self.pending, data = data[cut:], data[:cut]
            else:
                self.pending = b""
            plain = ANSI.sub(lambda m: b"\n" if m.group(0).endswith(b"H") else b"", data)
            plain = plain.replace(b"\r", b"").decode("latin-1")
            with self.cond:
                self.text += plain
                self.cond.notify_all()

    def wait_for(self, pattern, timeout, what, fail_patterns=()):
        """Waits for pattern after the mark; moves the mark past the match."""
        regex = re.compile(pattern) if isinstance(pattern, str) else pattern
        fails = [re.compile(p) for p in fail_patterns]
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                m = regex.search(self.text, self.mark)
                if m:
                    seen = self.text[self.mark:m.end()]
                    self.mark = m.end()
                    return m, seen
                for f in fails:
                    fm = f.search(self.text, self.mark)
                    if fm:
                        raise CheckFailure("%s: the firmware printed %r" % (what, fm.group(0)))
                left = end - time.monotonic()
                if self.closed:
                    raise CheckFailure("%s: QEMU closed the serial port" % what)
                if left <= 0:
                    raise CheckFailure("%s: nothing after %.0f s" % (what, timeout))
                self.cond.wait(min(left, 0.5))

    def send(self, text, pace=0.02):
        """Types text; a pause per character, as the firmware polls its UART."""
        for ch in text.encode("latin-1"):
            try:
                os.write(self.write_fd, bytes([ch]))
            except OSError as e:
                raise CheckFailure("typing into the serial console: %s" % e)
            time.sleep(pace)

    def tail(self, chars=1500):
        with self.cond:
            return self.text[-chars:]

    def close(self):
        self.thread.join(5)
        self.log.close()


class Qemu:
    def __init__(self, args, work):
        self.proc = None
        self.work = work
        self.args = args

    def start(self, command):
        # COM1 is QEMU's stdin/stdout; its own messages go to qemu.out.
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(os.path.join(self.work, "qemu.out"), "wb"),
                                     start_new_session=True)

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def kill(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                pass
        self.closed_proc = self.proc
        self.proc = None

    def close_pipes(self):
        proc = getattr(self, "closed_proc", None)
        if proc is not None:
            for pipe in (proc.stdin, proc.stdout):
                try:
                    pipe.close()
                except OSError:
                    pass


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def find_ovmf():
    for code in OVMF_CODE:
        vars_file = OVMF_VARS[code]
        if os.path.exists(code) and os.path.exists(vars_file):
            return code, vars_file
    return None, None


# --------------------------------------------------------------- HTTP peer

def recv_exact(sock, n):
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(min(n - len(data), 65536))
        if not chunk:
            raise CheckFailure("connection closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return bytes(data)


def recv_head(sock):
    data = bytearray()
    while not data.endswith(b"\r\n\r\n"):
        chunk = sock.recv(1)
        if not chunk:
            raise CheckFailure("connection closed inside a response header: %r" % bytes(data[:200]))
        data += chunk
        if len(data) > 4096:
            raise CheckFailure("response header over 4 KiB: %r" % bytes(data[:200]))
    return bytes(data)


def content_length(head):
    m = re.search(rb"\r\nContent-Length: ([0-9]+)\r\n", head)
    if not m:
        raise CheckFailure("no Content-Length in %r" % head)
    return int(m.group(1))


class Http:
    def __init__(self, port, timeout):
        self.port = port
        self.timeout = timeout

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=self.timeout)

    def get(self, path):
        with self.connect() as s:
            s.sendall(b"GET " + path + b" HTTP/1.0\r\nHost: orvik\r\n\r\n")
            head = recv_head(s)
            return head, recv_exact(s, content_length(head))

    def raw(self, request, length):
        with self.connect() as s:
            s.sendall(request)
            return recv_exact(s, length)

    def upload(self, name, data):
        boundary = b"----orvikboundary"
        part_head = (b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                     b"\"\r\nContent-Type: application/octet-stream\r\n\r\n")
        tail = b"\r\n--" + boundary + b"--\r\n"
        head = (b"POST /upload/" + name + b"?size=" + str(len(data)).encode() + b" HTTP/1.0\r\nHost: orvik\r\n"
                b"Content-Type: multipart/form-data; boundary=" + boundary + b"\r\n"
                b"Content-Length: " + str(len(part_head) + len(data) + len(tail)).encode() + b"\r\n\r\n")
        with self.connect() as s:
            s.sendall(head + part_head + data + tail)
            answer = recv_head(s)
            return answer, recv_exact(s, content_length(answer))


def wait_http(port, deadline):
    """Waits until the forwarded port answers a request (QEMU accepts the
    host connection at once; the guest answers only once it serves)."""
    last = None
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                s.sendall(b"GET / HTTP/1.0\r\nHost: orvik\r\n\r\n")
                s.settimeout(10)
                if s.recv(1):
                    return
        except OSError as e:
            last = e
        time.sleep(1)
    raise CheckFailure("the agent did not answer on port %d (%s)" % (port, last))


# --------------------------------------------------------------- the check

def error_response(status, reason):
    return (b"HTTP/1.0 " + str(status).encode() + b" " + reason + b" \r\nContent-Type: text/html\r\n"
            b"Connection: Close\r\nDate: ")


def parse_cases(path):
    """The Parse answers every firmware must give: 'parse <case> ...' lines."""
    expected = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.strip()
            if line.startswith("parse "):
                expected[line.split()[1]] = line
    return expected


class Check:
    def __init__(self, opts):
        self.opts = opts
        self.scale = opts.timeout_scale
        self.work = opts.work
        self.qemu = None
        self.serial = None

    def t(self, seconds):
        return seconds * self.scale

    def shell(self, command, timeout, what, fail_patterns=()):
        """Types a shell command and waits for the next prompt; returns the
        text in between."""
        say("shell: %s" % command)
        self.serial.send(command + "\r")
        _, seen = self.serial.wait_for(PROMPT, self.t(timeout), what,
                                       fail_patterns=fail_patterns + EXCEPTION_PATTERNS)
        return seen

    def menu(self, keys, expect, timeout, what):
        self.serial.send(keys)
        return self.serial.wait_for(expect, self.t(timeout), what, fail_patterns=EXCEPTION_PATTERNS)

    def prepare(self):
        esp = os.path.join(self.work, "esp")
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(esp)
        for name in ("PlatformHub.efi", "VgaBridge.efi", "Orvik.efi", "UefiProbe.efi"):
            src = os.path.join(self.opts.images, name)
            if not os.path.exists(src):
                raise CheckFailure("missing image %s" % src)
            shutil.copy(src, esp)
        # The shell runs this after its 5 s count-down: the ESP becomes the
        # current file system.
        with open(os.path.join(esp, "startup.nsh"), "w", newline="") as f:
            f.write("fs0:\r\n")
        return esp

    def boot(self, esp, code, vars_template, port):
        vars_copy = os.path.join(self.work, "OVMF_VARS.fd")
        shutil.copy(vars_template, vars_copy)
        command = [
            self.opts.qemu, "-machine", "q35", "-m", "512", "-smp", "1",
            "-nodefaults", "-no-user-config", "-display", "none", "-monitor", "none",
            "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + code,
            "-drive", "if=pflash,format=raw,unit=1,file=" + vars_copy,
            "-drive", "file=fat:rw:" + esp + ",format=raw,if=none,id=esp",
            "-device", "virtio-blk-pci,drive=esp,bootindex=0",
            "-netdev", "user,id=net0,restrict=on,hostfwd=tcp:127.0.0.1:%d-%s:80" % (port, GUEST_IP),
            "-device", "virtio-net-pci,netdev=net0,romfile=,mac=52:54:00:12:34:56",
            "-chardev", "stdio,id=com1,signal=off",
            "-serial", "chardev:com1",
            "-debugcon", "file:" + os.path.join(self.work, "ovmf-debug.log"),
            "-global", "isa-debugcon.iobase=0x402",
        ]
        with open(os.path.join(self.work, "qemu-command.txt"), "w") as f:
            f.write(" ".join(command) + "\n")
        say("booting OVMF (%s), agent port forwarded from 127.0.0.1:%d" % (os.path.basename(code), port))
        self.qemu = Qemu(self.opts, self.work)
        self.qemu.start(command)
        self.serial = Serial(self.qemu.proc.stdout.fileno(), self.qemu.proc.stdin.fileno(),
                             os.path.join(self.work, "serial.log"))
        self.serial.wait_for(PROMPT, self.t(180), "reaching the UEFI shell", fail_patterns=EXCEPTION_PATTERNS)
        say("UEFI shell reached, FS0: is the ESP")

    def check_parse(self):
        expected = parse_cases(os.path.join(self.opts.source_dir, "tests", "UefiTarget", "Probe",
                                            "http-parse-cases.txt"))
        seen = self.shell("UefiProbe.efi parse", 60, "UefiProbe parse")
        got = [l.strip() for l in seen.splitlines() if l.strip().startswith("parse ")]
        if "parse unavailable" in got:
            raise CheckFailure("the firmware has no HTTP utilities protocol")
        got = {l.split()[1]: l for l in got if l != "parse done"}
        bad = []
        for name, line in expected.items():
            if got.get(name) != line:
                bad.append("  expected: %s\n  firmware: %s" % (line, got.get(name)))
        for name in got:
            if name not in expected:
                bad.append("  not in the table: %s" % got[name])
        if bad:
            raise CheckFailure("HTTP utilities Parse answers differ from Probe/http-parse-cases.txt:\n" +
                               "\n".join(bad))
        say("HTTP Parse: %d cases answer as the table says" % len(expected))

    def check_missing_pcd(self):
        seen = self.shell("UefiProbe.efi pcd", 60, "UefiProbe pcd (PcdLib with a PCD the firmware lacks)")
        want = "pcd 0 0 0 null 0 800000000000000E 800000000000000E"
        if want not in seen:
            raise CheckFailure("PcdLib with a missing PCD: want %r, got:\n%s" % (want, seen))
        say("PcdLib: a PCD OVMF lacks gives 0/FALSE/NULL, its Sets fail with Not Found")

    def load_driver(self, name, entry):
        seen = self.shell("load %s" % name, 120, "load %s" % name)
        finish = re.search(re.escape(entry) + r".*--- finish", seen)
        if finish:
            say("%s: %s" % (name, finish.group(0).strip()))
            return
        # A clean failure: the driver says why and the shell reports the status.
        errors = [l.strip() for l in seen.splitlines() if re.search(r"(?i)fail|error|not found|unsupported", l)]
        if errors:
            say("%s failed cleanly: %s" % (name, " | ".join(errors[-3:])))
            return
        raise CheckFailure("load %s came back with neither \"--- finish\" nor an error line:\n%s" % (name, seen))

    def start_orvik(self):
        say("Orvik.efi: menu over the serial console")
        self.serial.send("Orvik.efi\r")
        self.serial.wait_for(r"<0>  Exit Orvik", self.t(120), "Orvik main menu", fail_patterns=EXCEPTION_PATTERNS)
        self.serial.wait_for(r">>> ", self.t(30), "Orvik prompt")
        # Log level Diag: the agent's own error lines reach the serial log.
        self.menu("7\r", r"<0>  Go Back", 30, "log level menu")
        self.menu("2\r", r"<0>  Go Back", 30, "log level Diag")
        self.menu("0\r", r"<0>  Exit Orvik", 30, "back to the main menu")
        self.serial.wait_for(r">>> ", self.t(30), "Orvik prompt")
        m, seen = self.menu("1\r", r"<0> Go Back", 60, "interface list")
        nics = re.findall(r"<(\d+)> (\S+) \[([0-9A-F-]{17})\] \[(Connected|Not Connect)\]", seen)
        say("interfaces: %s" % ", ".join("%s %s %s" % n[1:] for n in nics))
        pick = [n for n in nics if n[2] == "52-54-00-12-34-56"]
        if not pick:
            raise CheckFailure("the virtio interface 52-54-00-12-34-56 is not listed:\n%s" % seen)
        self.mac = pick[0][2]
        self.menu(pick[0][0] + "\r", r"<0> Go Back", 30, "interface chosen")
        self.menu("0\r", r"<0>  Exit Orvik", 30, "back to the main menu")
        self.serial.wait_for(r">>> ", self.t(30), "Orvik prompt")
        self.menu("2\r", r"<0>  Go Back", 30, "address menu")
        for item, value in (("1", GUEST_IP), ("2", "255.255.255.0"), ("3", "10.0.2.2")):
            self.menu(item + "\r", r">>>Input [A-Za-z ]+: ", 30, "address prompt")
            self.menu(value + "\r", r"<0>  Go Back", 30, "address set")
        self.menu("0\r", r"<0>  Exit Orvik", 30, "back to the main menu")
        self.serial.wait_for(r">>> ", self.t(30), "Orvik prompt")
        self.menu("3\r", r"Press Alt \+ Q", 120, "service start")
        say("Orvik serves on %s:80" % GUEST_IP)

    def check_http(self, port):
        deadline = time.monotonic() + self.t(120)
        wait_http(port, deadline)
        http = Http(port, self.t(60))
        index = open(os.path.join(self.opts.source_dir, WEB_DIR, "index.html"), "rb").read()

        head, body = http.get(b"/")
        if not head.startswith(b"HTTP/1.0 200 OK \r\nContent-Type: text/html\r\n") or body != index:
            raise CheckFailure("GET / did not return the built-in page: %r %r" % (head, body[:120]))
        say("GET / -> 200, %d bytes, the built-in index.html" % len(body))

        expected = error_response(404, b"DOCUMENT NOT FOUND")
        with http.connect() as s:
            s.sendall(b"GET /no-such-file.txt HTTP/1.0\r\nHost: orvik\r\n\r\n")
            head = recv_head(s)
            body = recv_exact(s, 9)
        if not head.startswith(expected) or not head.endswith(b"\r\nContent-Length: 5\r\n\r\n") or \
                body != b"ERROR\r\n\r\n":
            raise CheckFailure("unknown file: not the exact 404: %r %r" % (head, body))
        say("GET /no-such-file.txt -> the exact 404 \"DOCUMENT NOT FOUND\"")

        started = time.monotonic()
        for n in range(20):
            head, body = http.get(b"/")
            if body != index:
                raise CheckFailure("GET number %d of 20 answered %r" % (n + 1, head))
        say("20 sequential GETs answered (%.1f s)" % (time.monotonic() - started))

        data = os.urandom(1024 * 1024)
        started = time.monotonic()
        head, body = http.upload(b"big.bin", data)
        if body != b"{ \"result\" : \"success\" }":
            raise CheckFailure("1 MiB upload answered %r %r" % (head, body))
        head, back = http.get(b"/big.bin")
        if back != data:
            raise CheckFailure("1 MiB download differs from the upload (%d bytes back)" % len(back))
        say("1 MiB upload and download byte for byte (%.1f s)" % (time.monotonic() - started))

    def stop_orvik(self):
        say("stop key: ESC q (Alt+Q on a serial terminal)")
        self.serial.send("\x1bq", pace=0.005)
        self.serial.wait_for(r"\[LOG\] Orvik service stopping", self.t(60), "the stop key",
                             fail_patterns=EXCEPTION_PATTERNS)
        self.serial.wait_for(r"<0>  Exit Orvik", self.t(60), "menu after the stop")
        self.serial.wait_for(r">>> ", self.t(30), "Orvik prompt")
        say("service stopped, back in the menu")
        self.serial.send("0\r")
        self.serial.wait_for(PROMPT, self.t(60), "item 0 returns to the shell", fail_patterns=EXCEPTION_PATTERNS)
        say("Orvik returned to the shell")

    def check_variable(self):
        seen = self.shell("dmpstore OrvikControl -guid %s" % ORVIK_CONTROL_GUID, 60, "dmpstore")
        if "OrvikControl" not in seen or ORVIK_CONTROL_GUID.lower() not in seen.lower():
            raise CheckFailure("dmpstore does not show OrvikControl:\n%s" % seen)
        # MAC, then 10.0.2.15, 255.255.255.0, 10.0.2.2 as little-endian words.
        want = self.mac.replace("-", " ") + " 0F 02 00 0A 00 FF FF FF 02 02 00 0A"
        dump = " ".join(re.findall(r"(?<![0-9A-Fa-f])[0-9A-F]{2}(?![0-9A-Fa-f])",
                                   "\n".join(l.split("*")[0].split(":", 1)[-1] for l in seen.splitlines()
                                             if re.match(r"\s*[0-9A-F]{8}:", l))))
        if want not in dump:
            raise CheckFailure("OrvikControl does not hold %s:\n%s" % (want, seen))
        say("dmpstore: OrvikControl holds the MAC and 10.0.2.15/255.255.255.0/10.0.2.2")

    def shutdown(self):
        say("shell: reset -s")
        self.serial.send("reset -s\r")
        end = time.monotonic() + self.t(30)
        while self.qemu.alive() and time.monotonic() < end:
            time.sleep(0.2)

    def run(self):
        code, vars_template = find_ovmf()
        qemu = shutil.which(self.opts.qemu)
        if qemu is None or code is None:
            print("SKIP: qemu-system-x86_64 or OVMF is not installed (./x setup installs them)")
            return SKIP
        if not os.path.exists(os.path.join(self.opts.images, "Orvik.efi")):
            print("SKIP: no UEFI images in %s (scripts/build-uefi.sh builds them)" % self.opts.images)
            return SKIP
        esp = self.prepare()
        port = free_port()
        try:
            self.boot(esp, code, vars_template, port)
            self.check_parse()
            self.check_missing_pcd()
            self.load_driver("PlatformHub.efi", "PlatformHub")
            self.load_driver("VgaBridge.efi", "VgaBridge")
            self.shell("connect -r", 120, "connect -r")
            self.start_orvik()
            self.check_http(port)
            self.stop_orvik()
            self.check_variable()
            self.shutdown()
            say("PASSED")
            return 0
        except CheckFailure as e:
            say("FAILED: %s" % e)
            if self.serial is not None:
                print("---- serial console, last lines ----\n%s\n----" % self.serial.tail())
            # OVMF's own report of a CPU exception or an assertion goes to
            # its debug port.
            try:
                with open(os.path.join(self.work, "ovmf-debug.log"), "rb") as f:
                    debug = f.read().decode("latin-1").splitlines()
                for n, line in enumerate(debug):
                    if re.search(r"X64 Exception|ASSERT", line):
                        print("ovmf-debug.log: " + "\n  ".join(debug[n:n + 12]))
                        break
            except OSError:
                pass
            print("logs: %s (serial.log, ovmf-debug.log, qemu.out)" % self.work)
            return 1
        finally:
            if self.qemu is not None:
                self.qemu.kill()
            if self.serial is not None:
                self.serial.close()
            if self.qemu is not None:
                self.qemu.close_pipes()


EXCEPTION_PATTERNS = (r"!!!! X64 Exception Type", r"ASSERT \S+\(\d+\)")

RUNNING = []


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--images", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--source-dir", default=os.path.join(os.path.dirname(__file__), "..", "..", ".."))
    ap.add_argument("--qemu", default="qemu-system-x86_64")
    ap.add_argument("--timeout-scale", type=float, default=float(os.environ.get("KRO_QEMU_TIMEOUT_SCALE", "1")))
    opts = ap.parse_args()
    check = Check(opts)
    RUNNING.append(check)

    def on_signal(signum, frame):
        for c in RUNNING:
            if c.qemu is not None:
                c.qemu.kill()
        sys.exit(1)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    atexit.register(lambda: [c.qemu.kill() for c in RUNNING if c.qemu is not None])
    return check.run()


if __name__ == "__main__":
    sys.exit(main())

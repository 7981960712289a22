"""Running `krosim agent` for the end-to-end tests and talking to it.

Every Agent has its own temporary state folder and is killed in close().
The waits below have generous limits so a broken agent fails a test
instead of hanging it; no test asserts how long anything takes.
"""
import io
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tarfile
import tempfile
import threading
import time

KROSIM = os.environ.get("KROSIM", "krosim")
MACHINE_DUMP = os.environ.get("KRO_MACHINE_DUMP")
SOURCE_DIR = os.environ.get("KRO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

LIMIT = 120  # seconds before a wait counts as a failure

DATE = b"Sat, 11 Feb 2017 19:26:41 GMT"
SERVING = re.compile(rb"krosim: agent serving http://([0-9.]+):([0-9]+)/")

# Scripted keys: log level Trace, interface 1, address 10.0.0.2, start.
TRACE_AND_START = r"7\r4\r0\r1\r1\r0\r2\r1\r10.0.0.2\r0\r3\r"
START = r"1\r1\r0\r2\r1\r10.0.0.2\r0\r3\r"


class Agent:
    def __init__(self, keys=None, autostart=False, machine=None, args=(), state=None):
        # A state folder passed in belongs to the caller (a second run on it).
        self.own_state = state is None
        self.state = tempfile.mkdtemp(prefix="orvik-agent-") if state is None else state
        cmd = [KROSIM, "agent", "--port", "0", "--state", self.state]
        if machine is not None:
            cmd += ["--machine", machine]
        if autostart:
            cmd.append("--autostart")
        if keys is not None:
            cmd += ["--keys", keys]
        cmd += list(args)
        self.out = bytearray()
        self._cond = threading.Condition()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.port = None

    def _read(self):
        while True:
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            with self._cond:
                if not chunk:
                    self._cond.notify_all()
                    return
                self.out += chunk
                self._cond.notify_all()

    def text(self):
        with self._cond:
            return bytes(self.out)

    def wait_for(self, pattern, count=1):
        """Waits until pattern (bytes or compiled regex) occurs count times."""
        deadline = time.monotonic() + LIMIT

        def hits():
            if isinstance(pattern, bytes):
                return self.out.count(pattern)
            return len(pattern.findall(self.out))

        with self._cond:
            while hits() < count:
                if self.proc.poll() is not None and not self._reader.is_alive():
                    raise AssertionError("agent ended before %r appeared:\n%s" % (pattern, self.out.decode(errors="replace")))
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no %r from the agent:\n%s" % (pattern, self.out.decode(errors="replace")))
                self._cond.wait(min(left, 1.0))

    def serving(self):
        self.wait_for(SERVING)
        self.port = int(SERVING.search(self.text()).group(2))
        return self.port

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=LIMIT)

    def interrupt(self):
        """SIGINT (Alt+Q, then the end) and the exit status."""
        self.proc.send_signal(signal.SIGINT)
        rc = self.proc.wait(timeout=LIMIT)
        self._reader.join(timeout=LIMIT)  # everything it printed is read
        return rc

    def finish(self):
        """Waits for a scripted session to end; returns the exit status."""
        rc = self.proc.wait(timeout=LIMIT)
        self._reader.join(timeout=LIMIT)
        return rc

    def variables(self):
        path = os.path.join(self.state, "variables.json")
        with open(path) as f:
            return json.load(f)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=LIMIT)
        self._reader.join(timeout=LIMIT)
        self.proc.stdout.close()
        if self.own_state:
            shutil.rmtree(self.state, ignore_errors=True)


def recv_exact(sock, n):
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise AssertionError("connection closed after %d of %d bytes: %r" % (len(data), n, bytes(data[:200])))
        data += chunk
    return bytes(data)


def recv_head(sock):
    """Reads up to and including the empty line; returns the header bytes."""
    data = bytearray()
    while not data.endswith(b"\r\n\r\n"):
        chunk = sock.recv(1)
        if not chunk:
            raise AssertionError("connection closed inside a header: %r" % bytes(data))
        data += chunk
    return bytes(data)


def content_length(head):
    m = re.search(rb"\r\nContent-Length: ([0-9]+)\r\n", head)
    if m is None:
        raise AssertionError("no Content-Length in %r" % head)
    return int(m.group(1))


def get(sock, request):
    """Sends a request and reads one response announced by Content-Length."""
    sock.sendall(request)
    head = recv_head(sock)
    return head, recv_exact(sock, content_length(head))


def file_head(content_type, length, gzip=False):
    return (b"HTTP/1.0 200 OK \r\nContent-Type: " + content_type + b"\r\n" +
            (b"Content-Encoding: gzip\r\n" if gzip else b"") +
            b"Connection: Close\r\nDate: " + DATE + b"\r\nContent-Length: " + str(length).encode() + b"\r\n\r\n")


def error_response(status, reason):
    return (b"HTTP/1.0 " + str(status).encode() + b" " + reason + b" \r\nContent-Type: text/html\r\n"
            b"Connection: Close\r\nDate: " + DATE + b"\r\nContent-Length: 5\r\n\r\nERROR\r\n\r\n")


def json_text_response(body):
    return (b"HTTP/1.0 200 OK \r\nContent-Type: application/json\r\nConnection: Close\r\nDate: " + DATE +
            b"\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body + b"\r\n\r\n")


# Web content of the test machine: a GNU tar with a directory member and a
# "./" name, next to the built-in machine's own content.
INDEX_HTML = b"<!DOCTYPE html>\n<html><head><title>Orvik test</title></head><body>agent</body></html>\n"
APP_JS = b"// test script\nfunction ready() { return 42; }\n"


def web_archive(path):
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as tar:
        def add(name, data, kind=tarfile.REGTYPE):
            info = tarfile.TarInfo(name)
            info.type = kind
            info.size = len(data)
            info.mode = 0o755 if kind == tarfile.DIRTYPE else 0o644
            tar.addfile(info, io.BytesIO(data) if data else None)
        add("index.html", INDEX_HTML)
        add("js/", b"", tarfile.DIRTYPE)
        add("./js/app.js", APP_JS)


def test_machine(folder):
    """Writes the built-in machine with one volume holding the test content."""
    if not MACHINE_DUMP:
        raise AssertionError("KRO_MACHINE_DUMP is not set")
    description = json.loads(subprocess.run([MACHINE_DUMP], check=True, capture_output=True).stdout)
    archive = os.path.join(folder, "content.tar")
    web_archive(archive)
    description["firmware_volumes"] = [{
        "name": "orvik-test", "guid": "6F1D2C3B-4A59-4E68-9D7C-8B9AA0B1C2D3",
        "files": [{"guid": "544A6B22-B9B2-4143-A921-5D53089819CC", "type": "freeform",
                   "sections": [{"type": "raw", "file": archive}]}]}]
    path = os.path.join(folder, "machine.json")
    with open(path, "w") as f:
        json.dump(description, f)
    return path

"""The agent's HTTP service end to end: krosim agent on a free port, real
sockets (and curl) against it."""
import gzip
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import unittest

from agentlib import (APP_JS, INDEX_HTML, TRACE_AND_START, Agent, content_length, error_response, file_head, get,
                      json_text_response, recv_exact, recv_head, test_machine)


def upload_request(name, size, declared=None):
    """The head of a multipart upload of `size` file bytes (the request
    headers and the file part's header) and the closing boundary."""
    boundary = b"----orvikboundary"
    part_head = (b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\"\r\n"
                 b"Content-Type: application/octet-stream\r\n\r\n")
    tail = b"\r\n--" + boundary + b"--\r\n"
    head = (b"POST /upload/" + name + b"?size=" + str(size if declared is None else declared).encode() +
            b" HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" + boundary + b"\r\n"
            b"Content-Length: " + str(len(part_head) + size + len(tail)).encode() + b"\r\n\r\n")
    return head + part_head, tail


FAILED = json_text_response(b"{ \"result\" : \"failed\" }")
SUCCESS = json_text_response(b"{ \"result\" : \"success\" }")
NOT_FOUND = error_response(404, b"DOCUMENT NOT FOUND")
INTERNAL_ERROR = error_response(500, b"Internal Error")


class ServiceTest(unittest.TestCase):
    """One agent per test, serving the test machine's web content at log
    level Trace, so tests can wait for the agent's own log lines."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="orvik-machine-")
        self.out = os.path.join(self.folder, "out")
        self.agent = Agent(keys=TRACE_AND_START, machine=test_machine(self.folder), args=["--out", self.out])
        self.agent.serving()
        self.socks = []

    def tearDown(self):
        for s in self.socks:
            s.close()
        self.agent.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def connect(self):
        # The agent serves one connection at a time: a client that wants a
        # new one lets the old one go first.
        for old in self.socks:
            old.close()
        self.socks = []
        s = self.agent.connect()
        self.socks.append(s)
        return s

    def assertNothingPending(self, sock):
        sock.setblocking(False)
        try:
            self.assertRaises(BlockingIOError, sock.recv, 1)
        finally:
            sock.setblocking(True)

    # ---------------------------------------------------------- downloads

    def test_index_with_one_header_line(self):
        s = self.connect()
        s.sendall(b"GET / HTTP/1.0\r\nHost: orvik\r\n\r\n")
        expected = file_head(b"text/html", len(INDEX_HTML)) + INDEX_HTML
        self.assertEqual(recv_exact(s, len(expected)), expected)

    def test_request_line_without_header_lines_gets_no_answer(self):
        s = self.connect()
        s.sendall(b"GET / HTTP/1.0\r\n\r\n")
        self.agent.wait_for(b"[DIG] Invalid http request head\r\n")
        self.assertNothingPending(s)
        # Still open: the next request on it is answered, and only that one.
        head, body = get(s, b"GET /js/app.js HTTP/1.0\r\nHost: orvik\r\n\r\n")
        self.assertEqual(head, file_head(b"application/x-javascript", len(APP_JS)))
        self.assertEqual(body, APP_JS)

    def test_archive_members_served_with_their_types(self):
        s = self.connect()
        cases = [(b"/index.html", b"text/html", INDEX_HTML), (b"/js/app.js", b"application/x-javascript", APP_JS),
                 (b"js/app.js", b"application/x-javascript", APP_JS)]
        for url, ctype, data in cases:
            with self.subTest(url=url):
                head, body = get(s, b"GET " + url + b" HTTP/1.0\r\nHost: orvik\r\n\r\n")
                self.assertEqual(head, file_head(ctype, len(data)))
                self.assertEqual(body, data)
        # The tar's directory member and "./" spelling are no files.
        for url in (b"/js", b"/js/", b"/./js/app.js"):
            with self.subTest(url=url):
                expected = error_response(404, b"DOCUMENT NOT FOUND")
                s.sendall(b"GET " + url + b" HTTP/1.0\r\nHost: orvik\r\n\r\n")
                self.assertEqual(recv_exact(s, len(expected)), expected)

    def test_curl_reads_index(self):
        curl = shutil.which("curl")
        if curl is None:
            self.skipTest("curl is not installed")
        r = subprocess.run([curl, "-s", "-0", "-D", "-", "http://127.0.0.1:%d/" % self.agent.port],
                           capture_output=True, timeout=120, check=True)
        self.assertEqual(r.stdout, file_head(b"text/html", len(INDEX_HTML)) + INDEX_HTML)

    def test_debug_log_gzip_copy_follows_the_first_accept_encoding(self):
        s = self.connect()
        head, plain = get(s, b"GET /bios_debug.txt HTTP/1.0\r\nHost: orvik\r\n\r\n")
        self.assertEqual(head, file_head(b"text/plain", len(plain)))
        self.assertIn(b"PlatformHub", plain)

        head, packed = get(s, b"GET /bios_debug.txt HTTP/1.0\r\nAccept-Encoding: gzip, deflate\r\n\r\n")
        self.assertEqual(head, file_head(b"text/plain", len(packed), gzip=True))
        self.assertEqual(gzip.decompress(packed), plain)

        head, body = get(s, b"GET /bios_debug.txt HTTP/1.0\r\nAccept-Encoding: identity\r\n"
                            b"Accept-Encoding: gzip\r\n\r\n")
        self.assertEqual(head, file_head(b"text/plain", len(plain)))
        self.assertEqual(body, plain)

    # ------------------------------------------------------------- errors

    def test_error_responses(self):
        cases = [
            (b"GET /no/such/file.html HTTP/1.0\r\nHost: orvik\r\n\r\n", 404, b"DOCUMENT NOT FOUND"),
            # "upload/" without the leading slash names no upload.
            (b"POST xupload/a.bin?size=3 HTTP/1.0\r\nHost: orvik\r\n\r\n", 500, b"Internal Error"),
            # An upload without "size=".
            (b"POST /upload/a.bin?length=3 HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=b\r\n\r\n"
             b"--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n"
             b"Content-Type: application/octet-stream\r\n\r\nabc", 500, b"Internal Error"),
            # A JSON body that is no object, and an unknown method.
            (b"POST /orvik/json HTTP/1.0\r\nHost: orvik\r\n\r\n[{\"method\":\"sysinfo\"}]", 500, b"Internal Error"),
            (b"POST /orvik/json HTTP/1.0\r\nHost: orvik\r\n\r\n{\"method\":\"no_such\"}", 404, b"DOCUMENT NOT FOUND"),
        ]
        for request, status, reason in cases:
            with self.subTest(request=request[:40]):
                s = self.connect()
                s.sendall(request)
                expected = error_response(status, reason)
                self.assertEqual(recv_exact(s, len(expected)), expected)
                self.assertNothingPending(s)

    def test_overlong_url_is_dropped_and_the_connection_stays(self):
        s = self.connect()
        s.sendall(b"GET /" + b"a" * 600 + b" HTTP/1.0\r\nHost: orvik\r\n\r\n")
        self.agent.wait_for(b"[DIG] Http request url too long")
        self.assertNothingPending(s)
        head, body = get(s, b"GET /index.html HTTP/1.0\r\nHost: orvik\r\n\r\n")
        self.assertEqual(body, INDEX_HTML)

    # ------------------------------------------------------------ uploads

    def upload(self, sock, name, data, split):
        """Sends a multipart upload: headers and split bytes of the file
        first, the rest once the agent has taken the first part."""
        head, tail = upload_request(name, len(data))
        sock.sendall(head + data[:split])
        self.agent.wait_for(b"[TCE] OrvikUploadProc " + name + b" size:" + str(len(data)).encode() +
                            b" PartSize:" + str(split).encode() + b"\r\n")
        sock.sendall(data[split:] + tail)
        expected = json_text_response(b"{ \"result\" : \"success\" }")
        self.assertEqual(recv_exact(sock, len(expected)), expected)

    def download(self, name):
        s = self.connect()
        head, body = get(s, b"GET /" + name + b" HTTP/1.0\r\nHost: orvik\r\n\r\n")
        return head, body

    def test_upload_in_two_parts_then_replace(self):
        first = os.urandom(3 * 1024 * 1024)
        self.upload(self.connect(), b"image.bin", first, 1000)
        head, body = self.download(b"image.bin")
        self.assertEqual(head, file_head(b"application/octet-stream", len(first)))
        self.assertEqual(body, first)

        second = os.urandom(3 * 1024 * 1024 - 7)
        self.upload(self.connect(), b"image.bin", second, 5000)
        head, body = self.download(b"image.bin")
        self.assertEqual(len(body), len(second))
        self.assertEqual(body, second)

    def test_upload_with_curl(self):
        curl = shutil.which("curl")
        if curl is None:
            self.skipTest("curl is not installed")
        data = os.urandom(200000)
        with tempfile.NamedTemporaryFile(dir=self.folder, delete=False) as f:
            f.write(data)
        url = "http://127.0.0.1:%d/upload/notes.txt?size=%d" % (self.agent.port, len(data))
        r = subprocess.run([curl, "-s", "-0", "-H", "Expect:", "-F", "file=@%s;type=application/octet-stream" % f.name,
                            url], capture_output=True, timeout=120, check=True)
        self.assertEqual(r.stdout, b"{ \"result\" : \"success\" }")
        head, body = self.download(b"notes.txt")
        self.assertEqual(head, file_head(b"text/plain", len(data)))
        self.assertEqual(body, data)

    def get_file(self, url):
        """GET on a new connection: (head, body) of a file, or the error
        response whole."""
        s = self.connect()
        s.sendall(b"GET " + url + b" HTTP/1.0\r\nHost: orvik\r\n\r\n")
        head = recv_head(s)
        if not head.startswith(b"HTTP/1.0 200 "):
            return head + recv_exact(s, 9), None
        return head, recv_exact(s, content_length(head))

    def failed_upload(self, name, size, sent):
        """Starts an upload of `size` bytes, sends `sent` of them and
        closes its side: the agent answers "failed"."""
        s = self.connect()
        head, _ = upload_request(name, size)
        s.sendall(head + b"x" * sent)
        s.shutdown(socket.SHUT_WR)
        self.assertEqual(recv_exact(s, len(FAILED)), FAILED)

    def test_names_have_one_form_in_add_find_and_remove(self):
        # A failed upload leaves nothing behind, under any spelling: no file
        # whose bytes no one sent.
        self.failed_upload(b"/leak.bin", 3000, 4)
        for url in (b"/leak.bin", b"//leak.bin", b"///leak.bin"):
            with self.subTest(url=url):
                self.assertEqual(self.get_file(url), (NOT_FOUND, None))
        # Three uploads to "/upload//dup.txt": one file, the last one.
        for n in range(3):
            self.upload(self.connect(), b"/dup.txt", b"round %d" % n, 0)
        for url in (b"/dup.txt", b"//dup.txt"):
            with self.subTest(url=url):
                self.assertEqual(self.get_file(url)[1], b"round 2")
        # "/upload//index.html" replaces the start page; it does not hide it.
        page = b"<html>replaced</html>"
        self.upload(self.connect(), b"/index.html", page, 0)
        for url in (b"/", b"/index.html", b"//index.html"):
            with self.subTest(url=url):
                self.assertEqual(self.get_file(url), (file_head(b"text/html", len(page)), page))

    def test_failed_replacement_keeps_the_old_file(self):
        old = os.urandom(5000)
        self.upload(self.connect(), b"keep.txt", old, 100)

        def oversize(size):
            s = self.connect()
            s.sendall(upload_request(b"keep.txt", 0, declared=size)[0])
            self.assertEqual(recv_exact(s, len(INTERNAL_ERROR)), INTERNAL_ERROR)

        cases = [
            ("client closes after part of the data", lambda: self.failed_upload(b"keep.txt", 8000, 1000)),
            # Sizes the store cannot hold are refused before anything is
            # allocated (the 100 GiB one used to reach the host allocator).
            ("100 GiB", lambda: oversize(107374182400)),
            ("4 GiB", lambda: oversize(1 << 32)),
            ("over 64 bits", lambda: oversize(10 ** 30)),
        ]
        for what, attempt in cases:
            with self.subTest(what):
                attempt()
                self.assertEqual(self.get_file(b"/keep.txt"), (file_head(b"text/plain", len(old)), old))

    def test_control_characters_in_a_path_reach_stdout_harmlessly(self):
        s = self.connect()
        s.sendall(b"GET /\x1b]0;X\x07\x1b[2J HTTP/1.0\r\nHost: orvik\r\n\r\n")
        self.assertEqual(recv_exact(s, len(NOT_FOUND)), NOT_FOUND)
        self.agent.wait_for(b"[TCE] File Not Found </^[]0;X^G^[[2J>\r\n")
        self.assertNotIn(b"\x1b", self.agent.text())
        self.assertNotIn(b"\x07", self.agent.text())

    def test_empty_json_object_names_no_method(self):
        s = self.connect()
        s.sendall(b"POST /orvik/json HTTP/1.0\r\nHost: orvik\r\n\r\n{}")
        self.assertEqual(recv_exact(s, len(NOT_FOUND)), NOT_FOUND)
        self.assertEqual(self.agent.interrupt(), 0)
        with open(os.path.join(self.out, "summary.json")) as f:
            summary = json.load(f)
        self.assertEqual([b["asserts"] for b in summary["boots"]], [0] * len(summary["boots"]))

    def test_upload_whose_data_names_the_json_target(self):
        # The JSON brace rule belongs to requests for /orvik/json only.
        data = b"POST /orvik/json HTTP/1.0\r\n\r\n{\"method\":\"x\", \"a\": {" + bytes(range(256)).replace(b"}", b"")
        self.upload(self.connect(), b"json.bin", data, len(data))
        self.assertEqual(self.get_file(b"/json.bin")[1], data)

    # -------------------------------------------------------- connections

    def test_two_requests_on_one_connection(self):
        s = self.connect()
        head, body = get(s, b"GET /js/app.js HTTP/1.0\r\nHost: orvik\r\n\r\n")
        self.assertEqual(body, APP_JS)
        head, body = get(s, b"GET / HTTP/1.0\r\nHost: orvik\r\n\r\n")
        self.assertEqual(head, file_head(b"text/html", len(INDEX_HTML)))
        self.assertEqual(body, INDEX_HTML)

    def test_pipelined_requests_each_get_their_response(self):
        data = os.urandom(3000)
        up_head, up_tail = upload_request(b"piped.bin", len(data))
        json_body = b"{\"method\":\"no_such\"}"
        s = self.connect()
        s.sendall(b"GET /js/app.js HTTP/1.0\r\nHost: orvik\r\n\r\n"
                  b"GET / HTTP/1.0\r\nHost: orvik\r\n\r\n" +
                  up_head + data + up_tail +
                  b"POST /orvik/json HTTP/1.0\r\nContent-Length: " + str(len(json_body)).encode() + b"\r\n\r\n" +
                  json_body +
                  b"GET /piped.bin HTTP/1.0\r\nHost: orvik\r\n\r\n")
        head = recv_head(s)
        self.assertEqual((head, recv_exact(s, len(APP_JS))), (file_head(b"application/x-javascript", len(APP_JS)),
                                                             APP_JS))
        head = recv_head(s)
        self.assertEqual((head, recv_exact(s, len(INDEX_HTML))), (file_head(b"text/html", len(INDEX_HTML)),
                                                                 INDEX_HTML))
        self.assertEqual(recv_exact(s, len(SUCCESS)), SUCCESS)
        self.assertEqual(recv_exact(s, len(NOT_FOUND)), NOT_FOUND)
        head = recv_head(s)
        self.assertEqual((head, recv_exact(s, len(data))), (file_head(b"application/octet-stream", len(data)), data))

    def nonreading_download(self):
        """Stores a 20 MB file, then asks for it on a connection that never
        reads (and keeps it open)."""
        self.upload(self.connect(), b"big.bin", os.urandom(20 << 20), 0)
        marker = b"[TCE] OrvikLinkApiProc start ...\r\n"
        seen = self.agent.text().count(marker)
        for old in self.socks:
            old.close()
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socks = [s]
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(120)
        s.connect(("127.0.0.1", self.agent.port))
        s.sendall(b"GET /big.bin HTTP/1.0\r\nHost: orvik\r\n\r\n")
        self.agent.wait_for(marker, count=seen + 1)
        return s

    def test_stop_while_a_client_does_not_read(self):
        self.nonreading_download()
        # The stop key ends the transmit wait; the service stops although
        # the client never read a byte.
        self.assertEqual(self.agent.interrupt(), 0)
        out = self.agent.text()
        self.assertIn(b"[TCE] TCP4 transmit error Aborted\r\n", out)
        self.assertIn(b"[LOG] Orvik service stopping ...\r\n", out)

    def test_a_client_that_does_not_read_loses_its_connection(self):
        self.nonreading_download()
        # The next client waits behind it until the stalled transmit ends
        # that connection.
        with self.agent.connect() as other:
            head, body = get(other, b"GET / HTTP/1.0\r\nHost: orvik\r\n\r\n")
        self.assertEqual(body, INDEX_HTML)
        self.assertIn(b"[TCE] TCP4 transmit error Time out\r\n", self.agent.text())

    def test_json_body_in_three_segments(self):
        s = self.connect()
        segments = [b"POST /orvik/json HTTP/1.0\r\nHost: orvik\r\n\r\n{\"method\":\"no_such\",\"a\":{",
                    b"\"b\":\"}{\"}", b"}"]
        for n, segment in enumerate(segments[:2], start=1):
            s.sendall(segment)
            self.agent.wait_for(b" Not Finished\r\n", count=n)
            self.assertNothingPending(s)
        s.sendall(segments[2])
        # The braces balance: the request is parsed and routed (the method
        # is unknown).
        expected = error_response(404, b"DOCUMENT NOT FOUND")
        self.assertEqual(recv_exact(s, len(expected)), expected)
        # (The console text reaches us through a pipe, after the socket.)
        self.agent.wait_for(b"[DIG] The call back for method no_such is not found.\r\n")

    def test_request_without_header_end_over_64k_closes(self):
        s = self.connect()
        s.sendall(b"GET /" + b"A" * 65532)       # 65537 bytes, no empty line
        try:
            self.assertEqual(s.recv(1), b"")
        except ConnectionResetError:
            pass
        self.agent.wait_for(b"[TCE] KroTcpIoClose socket\r\n")
        # The service goes on with the next client.
        head, body = get(self.connect(), b"GET / HTTP/1.0\r\nHost: orvik\r\n\r\n")
        self.assertEqual(body, INDEX_HTML)

    def test_sigint_with_an_idle_client_stops_cleanly(self):
        s = self.connect()
        self.agent.wait_for(b"[TCE] Now KroTcpIoReceive ...\r\n")
        self.assertEqual(self.agent.interrupt(), 0)
        out = self.agent.text()
        self.assertIn(b"[TCE] KroTcpIoClose socket\r\n", out)
        self.assertIn(b"[LOG] Orvik service stopping ...\r\n", out)
        try:
            self.assertEqual(s.recv(1), b"")
        except ConnectionResetError:
            pass


class StopDuringUploadTest(unittest.TestCase):
    """SIGTERM (Alt+Q, then the end) at many points of a slow upload: the
    receive that is still posted is taken back before its buffer is freed,
    so the sanitizer build reports nothing, and the state is saved."""

    RUNS = 30
    SIZE = 20 << 20

    def slow_upload(self, port, stop):
        head, _ = upload_request(b"slow.bin", self.SIZE)
        chunk = os.urandom(65536)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                s.sendall(head)
                sent = 0
                while sent < self.SIZE and not stop.is_set():
                    s.sendall(chunk)
                    sent += len(chunk)
                    stop.wait(0.005)
        except OSError:
            pass  # the agent went away

    def test_sigterm_at_many_points_of_a_slow_upload(self):
        rng = random.Random(20261215)
        for run in range(self.RUNS):
            # Spread over the upload: before it starts, while the data
            # flows, and at the "failed" answer.
            delay = (run + rng.random()) * 1.2 / self.RUNS
            with self.subTest(run=run, delay=round(delay, 3)):
                agent = Agent(autostart=True, args=["--ip", "10.0.0.2"])
                stop = threading.Event()
                client = None
                try:
                    port = agent.serving()
                    client = threading.Thread(target=self.slow_upload, args=(port, stop), daemon=True)
                    client.start()
                    stop.wait(delay)
                    agent.proc.send_signal(signal.SIGTERM)
                    rc = agent.finish()
                    out = agent.text()
                    report = out[-3000:].decode(errors="replace")
                    self.assertFalse(b"Sanitizer" in out or b"runtime error" in out, report)
                    self.assertEqual(rc, 0, report)
                    self.assertIn("OrvikControl", [v["name"] for v in agent.variables()])
                finally:
                    stop.set()
                    if client is not None:
                        client.join(timeout=60)
                    agent.close()


if __name__ == "__main__":
    unittest.main()

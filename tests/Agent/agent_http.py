"""The agent's HTTP service end to end: krosim agent on a free port, real
sockets (and curl) against it."""
import gzip
import os
import shutil
import socket
import subprocess
import tempfile
import unittest

from agentlib import (APP_JS, INDEX_HTML, TRACE_AND_START, Agent, error_response, file_head, get,
                      json_text_response, recv_exact, recv_head, test_machine)


class ServiceTest(unittest.TestCase):
    """One agent per test, serving the test machine's web content at log
    level Trace, so tests can wait for the agent's own log lines."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="orvik-machine-")
        self.agent = Agent(keys=TRACE_AND_START, machine=test_machine(self.folder))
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
        boundary = b"----orvikboundary"
        part_head = (b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                     b"\"\r\nContent-Type: application/octet-stream\r\n\r\n")
        tail = b"\r\n--" + boundary + b"--\r\n"
        head = (b"POST /upload/" + name + b"?size=" + str(len(data)).encode() + b" HTTP/1.0\r\n"
                b"Content-Type: multipart/form-data; boundary=" + boundary + b"\r\n"
                b"Content-Length: " + str(len(part_head) + len(data) + len(tail)).encode() + b"\r\n\r\n")
        sock.sendall(head + part_head + data[:split])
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

    # -------------------------------------------------------- connections

    def test_two_requests_on_one_connection(self):
        s = self.connect()
        head, body = get(s, b"GET /js/app.js HTTP/1.0\r\nHost: orvik\r\n\r\n")
        self.assertEqual(body, APP_JS)
        head, body = get(s, b"GET / HTTP/1.0\r\nHost: orvik\r\n\r\n")
        self.assertEqual(head, file_head(b"text/html", len(INDEX_HTML)))
        self.assertEqual(body, INDEX_HTML)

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


if __name__ == "__main__":
    unittest.main()

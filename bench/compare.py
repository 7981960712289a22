#!/usr/bin/env python3
"""Side-by-side figures: each row measures ours and its usual peer on the
same input, in turns (ours, peer, ours, peer, ...), and prints the medians
and the ratio of speeds (ours / peer; above 1 means ours is faster).

Called by bench/compare.sh, which builds the programs first:

    compare.py BUILD_DIR [--rounds N] [--seconds S] [--only ROW,...]

Rows: http (agent vs nginx, wrk and curl), gzip (hub gzip vs gzip -9 and
zlib), efi (UEFI compression vs zlib), json (agent reader vs cJSON), crc
(CRC-32 vs zlib), channel (push through the transfer channel vs memcpy),
boot (krosim boot: wall time and peak memory as PCI functions grow).
"""
import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

FMT = "%-44s %15s %15s %8s %s"


def row(what, ours, peer, ratio, extra=""):
    print(FMT % (what, ours, peer, ratio, extra), flush=True)


def wall(cmd, **kw):
    t0 = time.monotonic()
    subprocess.run(cmd, check=True, **kw)
    return time.monotonic() - t0


def turns(rounds, ours, peer):
    """Runs ours and peer in turns after one warm-up each; medians."""
    ours()
    peer()
    a, b = [], []
    for _ in range(rounds):
        a.append(ours())
        b.append(peer())
    return statistics.median(a), statistics.median(b)


# ---------------------------------------------------------------- http

class Agent:
    def __init__(self, krosim, work):
        self.log = open(os.path.join(work, "agent.log"), "w+b")
        self.proc = subprocess.Popen([krosim, "agent", "--autostart", "--port", "0",
                                      "--state", os.path.join(work, "agent-state")],
                                     stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            self.log.seek(0)
            m = re.search(rb"agent serving (http://[0-9.]+:[0-9]+/)", self.log.read())
            if m:
                self.url = m.group(1).decode()
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        raise RuntimeError("the agent did not start")

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


NGINX_CONF = """daemon off;
{user}worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  sendfile on;
  client_body_temp_path {work}/nginx-body;
  proxy_temp_path {work}/nginx-proxy;
  fastcgi_temp_path {work}/nginx-fastcgi;
  uwsgi_temp_path {work}/nginx-uwsgi;
  scgi_temp_path {work}/nginx-scgi;
  types {{ text/html html; application/octet-stream bin; }}
  server {{
    listen 127.0.0.1:{port};
    root {work}/www;
    location /upload/ {{
      client_max_body_size 64m;
      dav_methods PUT;
      create_full_put_path on;
    }}
  }}
}}
"""


def free_port():
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wrk_rate(url, seconds, close=False):
    extra = ["-H", "Connection: close"] if close else []
    out = subprocess.run(["wrk", "-t1", "-c1", "-d%ds" % seconds] + extra + [url], check=True,
                         capture_output=True, text=True).stdout
    m = re.search(r"Requests/sec:\s+([0-9.]+)", out)
    return float(m.group(1))


def bench_http(args, work):
    if not shutil.which("nginx") or not shutil.which("wrk") or not shutil.which("curl"):
        row("agent vs nginx", "-", "-", "-", "skipped: needs nginx, wrk and curl")
        return
    www = os.path.join(work, "www")
    os.makedirs(os.path.join(www, "upload"))
    big = os.path.join(work, "big.bin")
    with open(big, "wb") as f:
        f.write(os.urandom(20_000_000))
    agent = Agent(args.krosim, work)
    nginx = None
    try:
        # The same files on both: the agent's own page and the 20 MB file.
        subprocess.run(["curl", "-sf", "-o", os.path.join(www, "index.html"), agent.url], check=True)
        subprocess.run(["curl", "-sf", "-o", "/dev/null", "-H", "Expect:", "-F",
                        "file=@%s;type=application/octet-stream" % big,
                        agent.url + "upload/big.bin?size=20000000"], check=True)
        shutil.copy(big, os.path.join(www, "big.bin"))
        port = free_port()
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            # Started by root, nginx's worker would run as "nobody" and be
            # refused the private work folder.
            f.write(NGINX_CONF.format(work=work, port=port, user="user root;\n" if os.geteuid() == 0 else ""))
        for d in ("nginx-body", "nginx-proxy", "nginx-fastcgi", "nginx-uwsgi", "nginx-scgi"):
            os.makedirs(os.path.join(work, d), exist_ok=True)
        nginx = subprocess.Popen(["nginx", "-c", conf, "-p", work], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        nurl = "http://127.0.0.1:%d/" % port
        for _ in range(100):
            if subprocess.run(["curl", "-sf", "-o", "/dev/null", nurl], check=False).returncode == 0:
                break
            time.sleep(0.1)
        # Both serve the same bytes, or the figures mean nothing.
        for path in ("", "big.bin"):
            a = subprocess.run(["curl", "-sf", agent.url + path], check=True, capture_output=True).stdout
            b = subprocess.run(["curl", "-sf", nurl + path], check=True, capture_output=True).stdout
            if a != b:
                raise RuntimeError("agent and nginx serve different bytes for /" + path)

        for what, path in (("GET / (wrk -t1 -c1, requests/s)", ""), ("GET 20 MB file (wrk -t1 -c1, requests/s)", "big.bin")):
            a, b = turns(args.rounds, lambda: wrk_rate(agent.url + path, args.seconds),
                         lambda: wrk_rate(nurl + path, args.seconds))
            row("agent vs nginx: " + what, "%.1f/s" % a, "%.1f/s" % b, "%.2fx" % (a / b))
        # The agent's answers say "Connection: Close", so wrk opens a
        # connection per request to it while nginx keeps one alive. The same
        # page with a connection per request on both sides:
        a, b = turns(args.rounds, lambda: wrk_rate(agent.url, args.seconds, close=True),
                     lambda: wrk_rate(nurl, args.seconds, close=True))
        row("agent vs nginx: GET /, a connection per request", "%.1f/s" % a, "%.1f/s" % b, "%.2fx" % (a / b))

        up_ours = ["curl", "-sf", "-o", "/dev/null", "-H", "Expect:", "-F",
                   "file=@%s;type=application/octet-stream" % big, agent.url + "upload/big2.bin?size=20000000"]
        up_peer = ["curl", "-sf", "-o", "/dev/null", "-H", "Expect:", "-T", big, nurl + "upload/big2.bin"]
        a, b = turns(args.rounds, lambda: wall(up_ours), lambda: wall(up_peer))
        row("agent vs nginx: upload 20 MB (curl, whole run)", "%.3f s" % a, "%.3f s" % b, "%.2fx" % (b / a))
    finally:
        agent.close()
        if nginx is not None:
            nginx.terminate()
            nginx.wait()


# ---------------------------------------------------------------- lib rows

def debug_log(args, work):
    """A 16 MiB debug log: the default boot's own log, repeated."""
    path = os.path.join(work, "bios_debug.txt")
    if os.path.exists(path):
        return path
    out = os.path.join(work, "log-boot")
    subprocess.run([args.krosim, "boot", "--out", out], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(out, "boot-1", "debug.log"), "rb") as f:
        text = f.read()
    data = (text * (16 * 1024 * 1024 // len(text) + 1))[:16 * 1024 * 1024]
    with open(path, "wb") as f:
        f.write(data)
    return path


def lib(args, *what):
    env = dict(os.environ, KRO_BENCH_ROUNDS=str(args.rounds))
    subprocess.run([args.lib] + list(what), check=True, env=env)


def bench_gzip(args, work):
    log = debug_log(args, work)
    ours_out, peer_out = os.path.join(work, "hub.gz"), os.path.join(work, "gzip.gz")

    def peer():
        with open(peer_out, "wb") as f:
            return wall(["gzip", "-9", "-c", log], stdout=f)
    a, b = turns(args.rounds, lambda: wall([args.lib, "gzip-file", log, ours_out]), peer)
    sa, sb = os.path.getsize(ours_out), os.path.getsize(peer_out)
    row("hub gzip vs gzip -9, 16 MiB log (whole run)", "%.3f s" % a, "%.3f s" % b, "%.2fx" % (b / a),
        "size %d vs %d (%.3fx)" % (sa, sb, sa / sb))
    lib(args, "gzip", log)


def bench_efi(args, work):
    lib(args, "efi", debug_log(args, work))


def bench_json(args, work):
    lib(args, "json")


def bench_crc(args, work):
    lib(args, "crc")


def bench_channel(args, work):
    env = dict(os.environ, KRO_BENCH_ROUNDS=str(args.rounds))
    subprocess.run([args.channel, "64"], check=True, env=env)


# ---------------------------------------------------------------- boot

def scaled_description(base, factor):
    """The default machine with (factor - 1) x its PCI function count added
    as endpoints on bus 0's free device numbers (one small BAR each)."""
    d = json.loads(json.dumps(base))
    bridges = d["pci"]["segments"][0]["root_bridges"]

    def count(devs):
        return sum(1 + count(x.get("children", [])) for x in devs)
    total = count([dv for rb in bridges for dv in rb["devices"]])
    want = total * (factor - 1)
    bus0 = bridges[0]
    used = {int(dv["bdf"][3:5], 16) for dv in bus0["devices"]}
    added = 0
    for dev in range(32):
        if dev in used or added >= want:
            continue
        for fn in range(8):
            if added >= want:
                break
            bus0["devices"].append({"bdf": "00:%02x.%d" % (dev, fn), "vendor": "0x8086", "device": "0x0E%02X" % dev,
                                    "class": "0x088000", "bars": [{"index": 0, "type": "mem32", "size": "0x1000"}]})
            added += 1
    if added < want:
        raise RuntimeError("bus 0 has room for %d functions, not %d" % (added, want))
    return d, total + added


def bench_boot(args, work):
    base = json.loads(subprocess.run([args.krosim, "--print-machine"], check=True, capture_output=True).stdout)
    base_cpu = None
    for factor in (1, 2, 4):
        desc, functions = scaled_description(base, factor)
        path = os.path.join(work, "machine-%dx.json" % factor)
        with open(path, "w") as f:
            json.dump(desc, f)
        walls, cpus, peaks = [], [], []
        for i in range(args.rounds + 1):
            out = os.path.join(work, "boot-%dx" % factor)
            r = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", args.krosim, "boot", "--machine", path,
                                "--out", out], check=True, capture_output=True, text=True)
            w, u, sy, m = r.stderr.strip().splitlines()[-1].split()
            if i:
                walls.append(float(w))
                cpus.append(float(u) + float(sy))
                peaks.append(int(m))
        mw, mc, mp = statistics.median(walls), statistics.median(cpus), statistics.median(peaks)
        if base_cpu is None:
            base_cpu = mc
        row("krosim boot, %d PCI functions" % functions, "%.3f s cpu" % mc, "%.1f MiB" % (mp / 1024),
            "%.2fx" % (mc / base_cpu), "peak memory; ratio: CPU time vs the default machine; wall %.3f s" % mw)


ROWS = {"http": bench_http, "gzip": bench_gzip, "efi": bench_efi, "json": bench_json, "crc": bench_crc,
        "channel": bench_channel, "boot": bench_boot}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--seconds", type=int, default=3, help="seconds of each wrk run")
    p.add_argument("--only", default=",".join(ROWS))
    args = p.parse_args()
    args.krosim = os.path.join(args.build, "bin", "krosim")
    args.lib = os.path.join(args.build, "bin", "kro-bench-lib")
    args.channel = os.path.join(args.build, "bin", "kro-bench-channel")
    names = [n for n in args.only.split(",") if n]
    for n in names:
        if n not in ROWS:
            sys.exit("compare: unknown row %s (known: %s)" % (n, ", ".join(ROWS)))
    print("# %s, %d cores, %s; medians of %d runs in turns" % (
        os.uname().nodename, os.cpu_count(), time.strftime("%Y-%m-%d"), args.rounds))
    print(FMT % ("row", "ours", "peer", "ratio", "notes"))
    with tempfile.TemporaryDirectory(prefix="kro-compare-") as work:
        for n in names:
            ROWS[n](args, work)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The TLS client's figures against `openssl s_server -WWW` on 127.0.0.1, with a throwaway CA:
the time from tls.connect to "connect" (TCP connect, handshake and peer check; median of 20,
for a P-256 and an RSA-2048 server key), and the time to fetch a 1 MB file with http.get over
https (median of 5), with the CPU time the interpreter used for it.
Usage: https_client.py [QUORVANE_BINARY]   (default: build/quorvane; needs openssl)"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HANDSHAKES = 20
DOWNLOADS = 5

SCRIPT = r"""
var tls = require("tls"), http = require("http");
var PORT = %(port)d, CA = "%(dir)s/ca.pem", left = %(handshakes)d, fetches = %(downloads)d;
function handshake() {
  if (!left--) return download();
  var t = getTime();
  var s = tls.connect({host: "localhost", port: PORT, ca: CA}, function() {
    print("HANDSHAKE " + ((getTime() - t) * 1000).toFixed(2));
    s.end();
  });
  s.on("close", function() { setTimeout(handshake, 10); });
}
function download() {
  if (!fetches--) return;
  var t = getTime(), length = 0;
  var req = http.get({host: "localhost", port: PORT, path: "/big.bin", protocol: "https:", ca: CA},
                     function(res) { res.on("data", function(d) { length += d.length; }); });
  req.res.on("close", function() {
    print("DOWNLOAD " + length + " " + ((getTime() - t) * 1000).toFixed(1));
    setTimeout(download, 10);
  });
}
handshake();
"""


def run(args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=60)


def make_certificates(d, key):
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Bench CA"], d)
    with open(os.path.join(d, "srv.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nsubjectAltName=DNS:localhost\n")
    run(["openssl", "req", "-newkey"] + key + ["-nodes", "-keyout", "srv.key", "-out", "srv.csr",
                                                 "-subj", "/CN=localhost"], d)
    run(["openssl", "x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
         "-CAcreateserial", "-out", "srv.pem", "-days", "2", "-extfile", "srv.ext"], d)
    with open(os.path.join(d, "big.bin"), "wb") as f:
        f.write(os.urandom(1024 * 1024))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(binary, label, key):
    with tempfile.TemporaryDirectory() as d:
        make_certificates(d, key)
        server = subprocess.Popen(["openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                   "srv.pem", "-key", "srv.key", "-WWW"], cwd=d,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
        line = b""
        while b"ACCEPT" not in line:
            line = server.stdout.readline()
            if not line:
                raise SystemExit("s_server did not start")
        threading.Thread(target=server.stdout.read, daemon=True).start()
        port = int(re.search(rb":(\d+)", line).group(1))
        path = os.path.join(d, "bench.js")
        with open(path, "w") as f:
            f.write(SCRIPT % {"port": port, "dir": d, "handshakes": HANDSHAKES,
                              "downloads": DOWNLOADS})
        proc = subprocess.Popen([binary, path], cwd=d, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        handshakes, downloads, cpu = [], [], []
        start_cpu = None
        for raw in proc.stdout:
            text = raw.decode("latin-1")
            m = re.search(r"HANDSHAKE ([\d.]+)", text)
            if m:
                handshakes.append(float(m.group(1)))
                if len(handshakes) == HANDSHAKES:
                    start_cpu = cpu_seconds(proc.pid)
            m = re.search(r"DOWNLOAD (\d+) ([\d.]+)", text)
            if m:
                downloads.append((int(m.group(1)), float(m.group(2))))
                now = cpu_seconds(proc.pid)
                cpu.append(now - start_cpu)
                start_cpu = now
        proc.wait(60)
        server.kill()
        server.wait()
    sizes = {size for size, _ in downloads}
    print(f"{label}: handshake median {statistics.median(handshakes):.1f} ms "
          f"(min {min(handshakes):.1f}, max {max(handshakes):.1f}, n={len(handshakes)}); "
          f"1 MB download median {statistics.median(t for _, t in downloads):.0f} ms "
          f"(CPU {statistics.median(cpu) * 1000:.0f} ms, sizes {sorted(sizes)})")


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build",
                                                                                "quorvane"))
    measure(binary, "P-256", ["ec", "-pkeyopt", "ec_paramgen_curve:P-256"])
    measure(binary, "RSA-2048", ["rsa:2048"])


if __name__ == "__main__":
    main()

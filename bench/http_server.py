#!/usr/bin/env python3
"""The HTTP server's figures: requests per second of a hello-world http.createServer script under
`ab -n 2000 -c 10` (median of three runs), and how often the loop's thread wakes while the server
listens with nothing to do (voluntary context switches of the main thread over 5 s).
Usage: http_server.py [QUORVANE_BINARY]   (default: build/quorvane; needs ab, apache2-utils)"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HELLO = """
var http = require("http");
var server = http.createServer(function(req, res) {
  res.writeHead(200, {"Content-Type": "text/plain"});
  res.end("Hello World");
});
server.listen(0);
print("PORT " + server.port);
"""


def main_thread_switches(pid):
    with open(f"/proc/{pid}/task/{pid}/status") as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    return 0


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build",
                                                                                "quorvane"))
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "hello.js")
        with open(path, "w") as f:
            f.write(HELLO)
        proc = subprocess.Popen([binary, path], cwd=work, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = b""
        while b"PORT " not in out or not out.split(b"PORT ", 1)[1].strip():
            out += proc.stdout.read1(4096)
        port = int(re.search(rb"PORT (\d+)", out).group(1))
        try:
            time.sleep(0.5)
            before = main_thread_switches(proc.pid)
            time.sleep(5)
            wakes = main_thread_switches(proc.pid) - before
            print(f"idle, listening: the loop's thread woke {wakes} times in 5 s")
            rates = []
            for _ in range(3):
                ab = subprocess.run(["ab", "-q", "-n", "2000", "-c", "10",
                                     f"http://127.0.0.1:{port}/"], stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=120).stdout.decode()
                failed = re.search(r"Failed requests:\s+(\d+)", ab)
                rate = re.search(r"Requests per second:\s+([\d.]+)", ab)
                if not rate or not failed or failed.group(1) != "0":
                    print(ab)
                    return 1
                rates.append(float(rate.group(1)))
            print(f"ab -n 2000 -c 10: {statistics.median(rates):.0f} requests/s "
                  f"(runs: {', '.join(f'{r:.0f}' for r in rates)})")
        finally:
            proc.kill()
            proc.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The HTTP server's figures, side by side with node's http module when node is installed:
requests per second of a hello-world server under `ab -n 5000 -c 50` (median of three runs) with
the median and 99th-percentile latency of the median run, and how often quorvane's loop thread
wakes while the server listens with nothing to do (voluntary context switches over 5 s).
Usage: http_server.py [QUORVANE_BINARY]   (default: build/quorvane; needs ab, apache2-utils)"""
import os
import re
import shutil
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
NODE_HELLO = """
var http = require("http");
var server = http.createServer(function(req, res) {
  res.writeHead(200, {"Content-Type": "text/plain"});
  res.end("Hello World");
});
server.listen(0, "127.0.0.1", function() { console.log("PORT " + server.address().port); });
"""


def main_thread_switches(pid):
    with open(f"/proc/{pid}/task/{pid}/status") as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    return 0


def start(command, script, work):
    path = os.path.join(work, "hello.js")
    with open(path, "w") as f:
        f.write(script)
    proc = subprocess.Popen(command + [path], cwd=work, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = b""
    deadline = time.monotonic() + 10
    while not re.search(rb"PORT (\d+)\s", out):
        chunk = proc.stdout.read1(4096)
        if not chunk or time.monotonic() > deadline:
            raise RuntimeError(f"{command[0]} did not start: {out!r}")
        out += chunk
    return proc, int(re.search(rb"PORT (\d+)", out).group(1))


def ab_runs(port):
    """Three ab runs: (rate, median ms, 99th-percentile ms) of the run with the median rate."""
    runs = []
    for _ in range(3):
        ab = subprocess.run(["ab", "-n", "5000", "-c", "50", f"http://127.0.0.1:{port}/"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=120).stdout.decode()
        failed = re.search(r"Failed requests:\s+(\d+)", ab)
        rate = re.search(r"Requests per second:\s+([\d.]+)", ab)
        p50 = re.search(r"^\s+50%\s+(\d+)", ab, re.M)
        p99 = re.search(r"^\s+99%\s+(\d+)", ab, re.M)
        if not (rate and failed and p50 and p99) or failed.group(1) != "0":
            print(ab)
            return None
        runs.append((float(rate.group(1)), int(p50.group(1)), int(p99.group(1))))
    return sorted(runs)[1], [r[0] for r in runs]


def report(name, result):
    (rate, p50, p99), rates = result
    print(f"{name:9} ab -n 5000 -c 50: {rate:6.0f} requests/s (runs: "
          f"{', '.join(f'{r:.0f}' for r in rates)}), latency median {p50} ms, 99% {p99} ms")


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build",
                                                                                "quorvane"))
    results = {}
    with tempfile.TemporaryDirectory() as work:
        proc, port = start([binary], HELLO, work)
        try:
            time.sleep(0.5)
            before = main_thread_switches(proc.pid)
            time.sleep(5)
            wakes = main_thread_switches(proc.pid) - before
            print(f"idle, listening: the loop's thread woke {wakes} times in 5 s")
            results["quorvane"] = ab_runs(port)
        finally:
            proc.kill()
            proc.wait()
        if shutil.which("node"):
            proc, port = start(["node"], NODE_HELLO, work)
            try:
                results["node"] = ab_runs(port)
            finally:
                proc.kill()
                proc.wait()
    if any(r is None for r in results.values()):
        return 1
    for name, result in results.items():
        report(name, result)
    if "node" in results:
        print(f"quorvane / node: {results['quorvane'][0][0] / results['node'][0][0]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

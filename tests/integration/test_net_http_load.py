#!/usr/bin/env python3
"""The HTTP server under load and held connections: 500 clients that send half a head and wait
while curl still gets answers, then ab with 1000 concurrent connections; afterwards the server's
descriptors and cells are back where they started, and a 50 ms interval never waited a second.
Usage: test_net_http_load.py /path/to/quorvane"""
import json
import os
import resource
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netpeers import Checker, can_evaluate, start_server  # noqa: E402

SERVER = r"""
var http = require("http");
var last = Date.now(), worst = 0;
setInterval(function() {
  var now = Date.now();
  if (now - last > worst) worst = now - last;
  last = now;
}, 50);
var server = http.createServer(function(req, res) {
  if (req.url == "/stats") {
    res.end(JSON.stringify({worst: worst, cells: process.memory().usage}));
    return;
  }
  res.writeHead(200, {"Content-Type": "text/plain"});
  res.end("Hello World");
});
server.listen(0);
print("PORT " + server.port);
"""
HELD = 500
REQUESTS = 20000
CONCURRENCY = 1000


def get(port, path, timeout=10):
    proc = subprocess.run(["curl", "-s", "-S", "-m", str(timeout),
                           f"http://127.0.0.1:{port}{path}"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout + 5)
    return proc.returncode, proc.stdout


def stats(port):
    status, out = get(port, "/stats")
    return json.loads(out) if status == 0 else None


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def settle(read, want, timeout=10):
    """Polls read() until it gives at most want, or the time is up; returns the last reading."""
    end = time.monotonic() + timeout
    value = read()
    while value > want and time.monotonic() < end:
        time.sleep(0.1)
        value = read()
    return value


def hold_connections(port, check):
    held = []
    try:
        for i in range(HELD):
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(b"GET /slow HTTP/1.0\r\nX-Part: ")
            held.append(s)
        answers = [get(port, "/")[1] for _ in range(3)]
        check.expect(f"curl answered while {HELD} heads stayed unfinished",
                     answers == [b"Hello World"] * 3, repr(answers).encode())
    finally:
        for s in held:
            s.close()


def load(port, check):
    proc = subprocess.run(["ab", "-q", "-r", "-n", str(REQUESTS), "-c", str(CONCURRENCY),
                           "-s", "30", f"http://127.0.0.1:{port}/"], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=240)
    out = proc.stdout
    check.expect(f"ab -n {REQUESTS} -c {CONCURRENCY}: all complete, none failed",
                 proc.returncode == 0 and f"Complete requests:      {REQUESTS}".encode() in out and
                 b"Failed requests:        0" in out, out[-800:])


def sanitized(binary):
    linked = subprocess.run(["ldd", binary], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return b"libasan" in linked.stdout


def main():
    binary = os.path.abspath(sys.argv[1])
    if not can_evaluate(binary):
        print("not run: this build cannot evaluate JavaScript")
        return 0
    # Room for a thousand connections on both sides.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 4096)), hard))
    check = Checker()
    script, port = start_server(binary, SERVER, check)
    if script is None:
        return check.finish()
    pid = script.proc.pid
    get(port, "/")  # the first request makes what every later one reuses
    fds, before = descriptors(pid), stats(port)
    hold_connections(port, check)
    load(port, check)
    fds_after = settle(lambda: descriptors(pid), fds)
    check.expect(f"descriptors back to {fds} (now {fds_after})", fds_after <= fds)
    after = stats(port)
    check.expect("stats readable before and after", before is not None and after is not None)
    if before and after:
        check.expect(f"cells back to {before['cells']} (now {after['cells']})",
                     after["cells"] <= before["cells"] + 20)
        # A loop blocked while it serves the load would show gaps of seconds; under 200 ms is what
        # an unloaded machine gives, but parallel test runs on a busy machine add scheduling
        # delays of their own. A sanitizer build runs several times slower: its gaps say nothing
        # of the loop's design.
        if not sanitized(binary):
            check.expect(f"a 50 ms interval waited at most {after['worst']} ms (under 1000)",
                         after["worst"] < 1000)
        print(f"descriptors {fds} -> {fds_after}, cells {before['cells']} -> {after['cells']}, "
              f"longest interval gap {after['worst']} ms")
    script.proc.kill()
    script.finish(5)
    for bad in (b"Uncaught", b"ASSERT"):
        check.expect(f"no {bad!r} in the output", bad not in script.out, script.out[-1500:])
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())

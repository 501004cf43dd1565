#!/usr/bin/env python3
"""An http.createServer script against real clients on 127.0.0.1: curl (GET with headers, a POST
body), raw sockets (malformed heads, a head that never ends, a large body the script never reads,
a peer that sends while the script neither reads nor answers), a bounded ab run, an idle server
that lets the loop sleep, and a script that ends once its server closes.
Usage: test_net_http_server.py /path/to/quorvane"""
import os
import random
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netpeers import Checker, can_evaluate, start_server  # noqa: E402

SERVER = r"""
var http = require("http");
var stalled = [];
var server = http.createServer(function(req, res) {
  if (req.url == "/quit") {
    res.end("bye");
    server.close();
    stalled.forEach(function(r) { r.end("late"); });
    return;
  }
  if (req.url == "/ignore") { res.end("ignored"); return; }
  if (req.url == "/stall") { stalled.push(res); return; }
  var length = 0, sum = 0, expected = parseInt(req.headers["Content-Length"] || "0");
  function answer() {
    res.writeHead(200, {"Content-Type": "application/json"});
    res.end(JSON.stringify({method: req.method, url: req.url, x: req.headers["X-Test"],
                            length: length, sum: sum}));
  }
  req.on("data", function(d) {
    for (var i = 0; i < d.length; i++) sum = (sum + d.charCodeAt(i)) & 0xFFFF;
    length += d.length;
    if (length == expected) answer();
  });
  if (!(expected > 0)) answer();
});
server.listen(0);
print("PORT " + server.port);
"""


def curl(args, timeout=10):
    proc = subprocess.run(["curl", "-s", "-S", "-m", str(timeout)] + args, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=timeout + 5)
    return proc.returncode, proc.stdout


def raw_request(port, data, timeout=5):
    """Sends data, then reads until the server closes (or the time is up)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        got = b""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                chunk = s.recv(65536)
            except (socket.timeout, ConnectionResetError):
                break
            if not chunk:
                break
            got += chunk
        return got


def test_curl(port, check):
    status, out = curl(["-H", "X-Test: yes", f"http://127.0.0.1:{port}/hello?x=1"])
    check.expect("GET", status == 0 and b'"method":"GET","url":"/hello?x=1","x":"yes"' in out, out)
    body = random.Random(7).randbytes(20000)
    with tempfile.NamedTemporaryFile() as f:
        f.write(body)
        f.flush()
        status, out = curl(["--data-binary", "@" + f.name, "-H", "Content-Type: x/y",
                            f"http://127.0.0.1:{port}/echo"])
    want = b'"length":%d,"sum":%d' % (len(body), sum(body) & 0xFFFF)
    check.expect("POST body arrives whole", status == 0 and want in out, out)


def test_malformed_heads(port, check):
    for data in (b"\x00\x01garbage\r\n\r\n", b"GET\r\n\r\n", b"\r\n\r\n", b"GET / HTTP/1.0\r\n"
                 b"Content-Length: -5\r\n: \r\n:::\r\n\r\n"):
        got = raw_request(port, data, timeout=3)
        check.expect(f"malformed head {data!r} answered", got.startswith(b"HTTP/1.0 200 OK"), got)


def test_endless_head(port, check):
    """A head that never ends (sent a line at a time) is answered with 431 and closed."""
    got = b""
    closed = False
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"GET / HTTP/1.0\r\n")
        s.settimeout(0.002)
        end = time.monotonic() + 10
        lines = 0
        while not closed and time.monotonic() < end:
            if lines < 400:
                try:
                    s.sendall(b"X-Pad: " + b"p" * 90 + b"\r\n")
                    lines += 1
                except (BrokenPipeError, ConnectionResetError):
                    closed = True
            try:
                chunk = s.recv(4096)
                closed = closed or not chunk
                got += chunk
            except socket.timeout:
                pass
            except ConnectionResetError:
                closed = True
    check.expect("endless head refused with 431 and closed", got.startswith(b"HTTP/1.0 431") and
                 closed, got)


def send_body(s, total, stop_after_response):
    """Streams a body of `total` bytes while collecting the response; returns (response, sent)."""
    piece = b"z" * 65536
    got, sent = b"", 0
    s.setblocking(False)
    deadline = time.monotonic() + 20
    while sent < total and time.monotonic() < deadline:
        try:
            sent += s.send(piece[:min(len(piece), total - sent)])
        except BlockingIOError:
            time.sleep(0.001)
        except (BrokenPipeError, ConnectionResetError):
            break
        try:
            got += s.recv(65536)
        except BlockingIOError:
            pass
        if stop_after_response and got:
            break
    return got, sent


def test_unread_body(script, port, check):
    """A 8 MB body the handler never reads: the answer comes, memory stays flat, and the rest of
    the body is read and dropped until the server closes."""
    rss = script.rss_kb()
    total = 8 * 1024 * 1024
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"POST /ignore HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % total)
        got, sent = send_body(s, total, False)
        s.setblocking(True)
        s.settimeout(10)
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
        except (socket.timeout, ConnectionResetError):
            got += b"<no close>"
    check.expect("unread body: answered", got.startswith(b"HTTP/1.0 200") and
                 got.endswith(b"ignored"), got[:300])
    check.expect(f"unread body: all {total} bytes sent ({sent})", sent == total, got[:100])
    grown = script.rss_kb() - rss
    check.expect(f"unread body: memory stays flat (grew {grown} kB)", grown < 4096, b"")


def test_stalled_peer(script, port, check):
    """The handler neither reads nor answers: the server stops reading, the sender is held back."""
    rss = script.rss_kb()
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"POST /stall HTTP/1.0\r\nContent-Length: 100000000\r\n\r\n")
        sent = 0
        s.setblocking(False)
        deadline = time.monotonic() + 1.0
        piece = b"s" * 65536
        while time.monotonic() < deadline:
            try:
                sent += s.send(piece)
            except BlockingIOError:
                time.sleep(0.01)
    grown = script.rss_kb() - rss
    check.expect(f"stalled peer held back ({sent} bytes taken)", sent < 20 * 1024 * 1024, b"")
    check.expect(f"stalled peer: memory stays flat (grew {grown} kB)", grown < 4096, b"")


def test_idle(script, check):
    """A listening server with nothing to do lets the loop sleep."""
    time.sleep(0.3)
    before = script.main_thread_wakes()
    time.sleep(1.0)
    wakes = script.main_thread_wakes() - before
    check.expect(f"idle server: the loop woke {wakes} times in 1 s", wakes <= 3, b"")


def test_load(port, check):
    proc = subprocess.run(["ab", "-q", "-n", "300", "-c", "10", "-s", "10",
                           f"http://127.0.0.1:{port}/"], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=60)
    out = proc.stdout
    check.expect("ab: 300 complete, none failed", proc.returncode == 0 and
                 b"Complete requests:      300" in out and b"Failed requests:        0" in out,
                 out[-800:])


def main():
    binary = os.path.abspath(sys.argv[1])
    if not can_evaluate(binary):
        print("not run: this build cannot evaluate JavaScript")
        return 0
    check = Checker()
    script, port = start_server(binary, SERVER, check)
    if script is None:
        return check.finish()
    test_idle(script, check)
    test_curl(port, check)
    test_malformed_heads(port, check)
    test_endless_head(port, check)
    test_unread_body(script, port, check)
    test_stalled_peer(script, port, check)
    if subprocess.run(["which", "ab"], stdout=subprocess.DEVNULL).returncode == 0:
        test_load(port, check)
    else:
        check.expect("ab is installed (scripts/deps.sh)", False)
    status, out = curl([f"http://127.0.0.1:{port}/quit"])
    check.expect("quit request", out == b"bye", out)
    status = script.finish(10)
    check.expect(f"the script ends when its server closes (status {status})", status == 0,
                 script.out[-500:])
    for bad in (b"Uncaught", b"ASSERT"):
        check.expect(f"no {bad!r} in the output", bad not in script.out, script.out[-1500:])
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())

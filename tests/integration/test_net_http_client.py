#!/usr/bin/env python3
"""http.get and http.request against a python3 HTTP peer on 127.0.0.1: a GET, a POST body written in
pieces, a chunked POST, a response head that never ends, a refused connection, a name looked up
slowly (a timer keeps ticking meanwhile), a name that does not exist, a connect that stalls, and a
large response piped into a TCP socket with bounded memory. Slow and failing look-ups come from a
small getaddrinfo wrapper built here and preloaded, so no name server is asked.
Usage: test_net_http_client.py /path/to/quorvane"""
import hashlib
import os
import random
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netpeers import Checker, Script, can_evaluate  # noqa: E402

BIG = random.Random(3).randbytes(3 * 1024 * 1024)

RESOLVER_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <string.h>
#include <unistd.h>
typedef int (*lookup_fn)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                struct addrinfo **res) {
  lookup_fn real = (lookup_fn)dlsym(RTLD_NEXT, "getaddrinfo");
  if (node && strcmp(node, "slow.test") == 0) {
    usleep(1200000);
    return real("127.0.0.1", service, hints, res);
  }
  if (node && strstr(node, ".test")) {
    usleep(100000);
    return EAI_NONAME;
  }
  return real(node, service, hints, res);
}
"""

CLIENT = r"""
var http = require("http"), net = require("net");
var PORT = %(port)d, SINK = %(sink)d, CLOSED = %(closed)d, STALL = %(stall)d;
function log(s) { print("LOG " + s); }
var steps = [];
function next() { var f = steps.shift(); if (f) setTimeout(f, 1); }
function url(path) { return "http://127.0.0.1:" + PORT + path; }
function ticking() {
  var t = {ticks: 0};
  t.id = setInterval(function() { t.ticks++; }, 50);
  return t;
}
function collect(res, done) {
  var body = "";
  res.on("data", function(d) { body += d; });
  res.on("close", function(e) { done(body, e); });
}
steps.push(function() {
  http.get(url("/hello"), function(res) {
    collect(res, function(body, e) {
      log("get " + res.statusCode + " " + res.headers["X-Reply"] + " " + body + " " + e);
      next();
    });
  });
});
steps.push(function() {
  var part = new Array(1001).join("p"), sum = 0;
  var req = http.request({host: "127.0.0.1", port: PORT, path: "/echo", method: "POST",
                          headers: {"Content-Length": 50000}}, function(res) {
    collect(res, function(body) { log("post " + body); next(); });
  });
  for (var i = 0; i < 50; i++) req.write(part);
  req.end();
});
steps.push(function() {
  var req = http.request({host: "127.0.0.1", port: PORT, path: "/echo", method: "POST",
                          headers: {"Transfer-Encoding": "chunked"}}, function(res) {
    collect(res, function(body) { log("chunked " + body); next(); });
  });
  req.write("abc");
  req.write("");
  req.end("defg");
});
steps.push(function() {
  http.get(url("/bighead")).on("error", function(e) { log("bighead " + e.code); next(); });
});
steps.push(function() {
  var req = http.get("http://127.0.0.1:" + CLOSED + "/");
  req.on("error", function(e) { log("refused " + e.code + " " + e.message); });
  req.res.on("close", function(e) { log("refused close " + e); next(); });
});
steps.push(function() {
  http.get("http://localhost:" + PORT + "/hello", function(res) {
    collect(res, function(body) { log("localhost " + body); next(); });
  });
});
steps.push(function() {
  var t = ticking();
  http.get("http://slow.test:" + PORT + "/hello", function(res) {
    collect(res, function(body) {
      clearInterval(t.id);
      log("slow " + body + " ticks " + t.ticks);
      next();
    });
  });
});
steps.push(function() {
  var req = http.get("http://nosuch.test/");
  req.on("error", function(e) { log("nosuch " + e.code + " " + e.message); next(); });
});
steps.push(function() {
  var t = ticking(), connected = false;
  var s = net.connect({host: "127.0.0.1", port: STALL}, function() { connected = true; });
  s.on("close", function(e) { log("stall closed " + e); next(); });
  setTimeout(function() {
    clearInterval(t.id);
    log("stall ticks " + t.ticks + " connected " + connected);
    s.end();
  }, 700);
});
steps.push(function() {
  // While the sink is slow, what waits in the interpreter stays small.
  var most = 0, req, watch;
  var sink = net.connect({host: "127.0.0.1", port: SINK}, function() {
    log("pipe start");
    req = http.get(url("/big"), function(res) {
      watch = setInterval(function() {
        var held = res.available() + (req.dRcv ? req.dRcv.length : 0) +
                   (sink.dSnd ? sink.dSnd.length : 0);
        if (held > most) most = held;
      }, 2);
      res.pipe(sink, {chunkSize: 512, complete: function(p) { log("piped " + p.position); }});
    });
  });
  sink.on("close", function() {
    clearInterval(watch);
    log("sink closed, most held " + most);
    next();
  });
});
next();
"""


class Peer:
    """A small HTTP/1.0 server and a TCP sink, one thread per connection, all bounded in time."""

    def __init__(self):
        self.stop = threading.Event()
        self.server = self.listen()
        self.sink = self.listen(receive_buffer=16384)
        self.sunk = hashlib.sha256()
        self.sunk_bytes = 0
        self.sink_done = threading.Event()
        threading.Thread(target=self.accept, args=(self.server, self.serve), daemon=True).start()
        threading.Thread(target=self.accept, args=(self.sink, self.drain), daemon=True).start()

    @staticmethod
    def listen(receive_buffer=None):
        s = socket.socket()
        if receive_buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        s.bind(("127.0.0.1", 0))
        s.listen(16)
        s.settimeout(0.2)
        return s

    def accept(self, listener, handler):
        while not self.stop.is_set():
            try:
                conn, _ = listener.accept()
            except socket.timeout:
                continue
            conn.settimeout(10)
            threading.Thread(target=handler, args=(conn,), daemon=True).start()

    @staticmethod
    def read_head(conn):
        data = b""
        while b"\r\n\r\n" not in data and len(data) < 65536:
            chunk = conn.recv(4096)
            if not chunk:
                break
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        return head.decode("latin-1"), rest

    @staticmethod
    def read_body(conn, head, rest):
        headers = {}
        for line in head.split("\r\n")[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        if headers.get("transfer-encoding") == "chunked":
            body = rest
            while not body.endswith(b"0\r\n\r\n"):
                chunk = conn.recv(4096)
                if not chunk:
                    break
                body += chunk
            decoded, pos = b"", 0
            while True:
                end = body.index(b"\r\n", pos)
                size = int(body[pos:end], 16)
                if not size:
                    return decoded, True
                decoded += body[end + 2:end + 2 + size]
                pos = end + 4 + size
        length = int(headers.get("content-length", "0"))
        body = rest
        while len(body) < length:
            chunk = conn.recv(65536)
            if not chunk:
                break
            body += chunk
        return body, False

    def serve(self, conn):
        with conn:
            try:
                head, rest = self.read_head(conn)
                path = head.split(" ")[1] if " " in head else ""
                if path == "/hello":
                    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nX-Reply: 1\r\n"
                                 b"\r\nhello world")
                elif path == "/echo":
                    body, chunked = self.read_body(conn, head, rest)
                    conn.sendall(b"HTTP/1.0 200 OK\r\n\r\nlen=%d sum=%d chunked=%s" % (
                        len(body), sum(body) & 0xFFFF, b"yes" if chunked else b"no"))
                elif path == "/bighead":
                    conn.sendall(b"HTTP/1.0 200 OK\r\n")
                    for _ in range(40):
                        conn.sendall(b"X-Pad: " + b"q" * 500 + b"\r\n")
                elif path == "/big":
                    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(BIG))
                    conn.sendall(BIG)
            except (OSError, ValueError):
                pass

    def drain(self, conn):
        """Reads a little, stops for a while (the pipe has to wait for it), then reads the rest."""
        with conn:
            try:
                paused = False
                while True:
                    chunk = conn.recv(16384)
                    if not chunk:
                        break
                    self.sunk.update(chunk)
                    self.sunk_bytes += len(chunk)
                    if not paused and self.sunk_bytes > 65536:
                        paused = True
                        time.sleep(0.5)
            except OSError:
                pass
        self.sink_done.set()

    def close(self):
        self.stop.set()


def stalled_listener():
    """A listener whose backlog is full: a further connect gets no answer."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(0)
    fillers = []
    for _ in range(4):
        f = socket.socket()
        f.setblocking(False)
        f.connect_ex(s.getsockname())
        fillers.append(f)
    time.sleep(0.1)
    return s, fillers


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def watch_memory(script, timeout):
    """The resident size when the pipe starts and the largest seen until the script ends (kB)."""
    start = peak = None
    end = time.monotonic() + timeout
    while script.proc.poll() is None and time.monotonic() < end:
        try:
            rss = script.rss_kb()
        except OSError:
            break
        if rss is None:
            break
        if start is None and b"LOG pipe start" in script.output():
            start = rss
        if start is not None:
            peak = max(peak or 0, rss)
        time.sleep(0.01)
    return start or 0, peak or 0


def build_shim(directory):
    source = os.path.join(directory, "shim.c")
    library = os.path.join(directory, "shim.so")
    with open(source, "w") as f:
        f.write(RESOLVER_SHIM)
    proc = subprocess.run(["cc", "-shared", "-fPIC", "-o", library, source, "-ldl"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return library if proc.returncode == 0 else None


def main():
    binary = os.path.abspath(sys.argv[1])
    if not can_evaluate(binary):
        print("not run: this build cannot evaluate JavaScript")
        return 0
    check = Checker()
    peer = Peer()
    stall, fillers = stalled_listener()
    with tempfile.TemporaryDirectory() as shim_dir:
        shim = build_shim(shim_dir)
        check.expect("the resolver wrapper builds", shim is not None)
        env = dict(os.environ)
        if shim:
            env["LD_PRELOAD"] = shim
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        code = CLIENT % {"port": peer.server.getsockname()[1], "sink": peer.sink.getsockname()[1],
                         "closed": closed_port(), "stall": stall.getsockname()[1]}
        script = Script(binary, code, env)
        rss_start, rss_peak = watch_memory(script, 40)
        status = script.finish(5)
    out = script.out
    lines = [l.strip() for l in out.decode("latin-1").replace("\r", "").split("\n")
             if "LOG " in l]
    logs = [l[l.index("LOG ") + 4:] for l in lines]

    def has(text):
        return any(l.startswith(text) for l in logs)

    check.expect("GET", has("get 200 1 hello world false"), logs)
    check.expect("POST in pieces", has("post len=50000 sum=%d chunked=no" % (50000 * 112 & 0xFFFF)),
                 logs)
    check.expect("chunked POST", has("chunked len=7 sum=%d chunked=yes" % sum(b"abcdefg")), logs)
    check.expect("endless response head fails with -15", has("bighead -15"), logs)
    check.expect("refused connection", has("refused -9 connection reset") and
                 has("refused close true"), logs)
    check.expect("name looked up", has("localhost hello world"), logs)
    slow = [l for l in logs if l.startswith("slow hello world ticks ")]
    ticks = int(slow[0].split()[-1]) if slow else 0
    check.expect(f"a timer ticks while a name is looked up ({ticks} ticks)", ticks >= 10, logs)
    check.expect("unknown name", has("nosuch -6 not found") and
                 b"Unable to locate host" in out, logs)
    stall_line = [l for l in logs if l.startswith("stall ticks")]
    stall_ticks = int(stall_line[0].split()[2]) if stall_line else 0
    check.expect(f"a timer ticks while a connect stalls ({stall_ticks})", stall_ticks >= 8 and
                 stall_line[0].endswith("connected false"), logs)
    check.expect("stalled connect closed by end()", has("stall closed false"), logs)
    check.expect("large body piped whole", has("piped %d" % len(BIG)) and has("sink closed"), logs)
    held = [int(l.split()[-1]) for l in logs if l.startswith("sink closed, most held")]
    check.expect(f"piping held at most {held} bytes", held and held[0] <= 2048, logs)
    grown = rss_peak - rss_start
    check.expect(f"piping kept memory bounded (grew {grown} kB for {len(BIG) // 1024} kB)",
                 grown < 2048, b"")
    peer.sink_done.wait(5)
    check.expect(f"sink got the body ({peer.sunk_bytes} bytes)",
                 peer.sunk.digest() == hashlib.sha256(BIG).digest(), b"")
    check.expect(f"script ends (status {status})", status == 0, out[-800:])
    for bad in (b"Uncaught", b"ASSERT"):
        check.expect(f"no {bad!r}", bad not in out, out[-1500:])
    peer.close()
    stall.close()
    for f in fillers:
        f.close()
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""net.connect and net.createServer against python3 TCP peers on 127.0.0.1: the events of a client
whose peer echoes and closes, a reset connection, a large write that drains, binary data both ways
through a script's echo server, and the script ending once its server and sockets are closed.
Usage: test_net_tcp.py /path/to/quorvane"""
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netpeers import Checker, Script, can_evaluate  # noqa: E402

SCRIPT = r"""
var net = require("net");
var ECHO = %(echo)d, RESET = %(reset)d, SINK = %(sink)d;
function log(s) { print("LOG " + s); }
var steps = [];
function next() { var f = steps.shift(); if (f) setTimeout(f, 1); }
steps.push(function() {
  var events = [];
  var s = net.connect({host: "127.0.0.1", port: ECHO}, function() {
    events.push("connect");
    s.write("hello");
  });
  s.on("drain", function() { events.push("drain"); });
  s.on("data", function(d) { events.push("data " + d); });
  s.on("end", function() { events.push("end"); });
  s.on("close", function(e) { events.push("close " + e); log("echo " + events.join(",")); next(); });
});
steps.push(function() {
  var s = net.connect({host: "127.0.0.1", port: RESET});
  s.on("error", function(e) { log("reset error " + e.code); });
  s.on("close", function(e) { log("reset close " + e); next(); });
});
steps.push(function() {
  var big = new Array(1024 * 1024 + 1).join("b"), drains = 0;
  var s = net.connect({host: "127.0.0.1", port: SINK}, function() { s.write(big); });
  s.on("drain", function() { if (++drains == 2) s.end(); }); // the first comes with connect
  s.on("close", function(e) { log("sink close " + e + " drains " + drains); next(); });
});
steps.push(function() {
  var server = net.createServer(function(socket) {
    socket.on("data", function(d) { socket.write(d); });
    socket.on("end", function() { log("server saw end"); socket.end(); server.close(); });
  });
  server.listen(0);
  log("listening " + server.port);
  // A port in use: the error reaches a listener added after listen().
  var again = net.createServer(function() {});
  again.listen(server.port);
  again.on("error", function(e) { log("in use " + e.code); });
});
next();
"""


def serve_once(listener, handler):
    def run():
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(10)
            try:
                handler(conn)
            except OSError:
                pass
    threading.Thread(target=run, daemon=True).start()


def echo_and_close(conn):
    data = conn.recv(100)
    conn.sendall(data)


def reset(conn):
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


class Sink:
    def __init__(self):
        self.count = 0
        self.ok = True

    def __call__(self, conn):
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                return
            self.count += len(chunk)
            self.ok = self.ok and chunk == b"b" * len(chunk)


def listener():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(4)
    s.settimeout(10)
    return s


def main():
    binary = os.path.abspath(sys.argv[1])
    if not can_evaluate(binary):
        print("not run: this build cannot evaluate JavaScript")
        return 0
    check = Checker()
    echo, resetter, sink_socket = listener(), listener(), listener()
    sink = Sink()
    serve_once(echo, echo_and_close)
    serve_once(resetter, reset)
    serve_once(sink_socket, sink)
    script = Script(binary, SCRIPT % {"echo": echo.getsockname()[1],
                                      "reset": resetter.getsockname()[1],
                                      "sink": sink_socket.getsockname()[1]})
    port = script.number("LOG listening", 20)
    check.expect("script server listening", port is not None, script.output())
    if port:
        data = bytes(range(256)) * 64
        with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
            c.sendall(data)
            got = b""
            while len(got) < len(data):
                chunk = c.recv(65536)
                if not chunk:
                    break
                got += chunk
            c.shutdown(socket.SHUT_WR)
            tail = c.recv(100)
        check.expect("binary data echoed unchanged", got == data and tail == b"",
                     got[:64] + b"..." + tail)
    status = script.finish(10)
    out = script.out
    # "drain" comes with "connect" (nothing queued) and again once "hello" has been sent.
    check.expect("client events", b"LOG echo connect,drain,drain,data hello,end,close false" in out,
                 out[-600:])
    check.expect("reset connection", b"LOG reset error -9" in out and
                 b"LOG reset close true" in out, out[-600:])
    check.expect("large write drained", b"LOG sink close false drains 2" in out, out[-600:])
    check.expect(f"sink got 1 MiB ({sink.count})", sink.count == 1024 * 1024 and sink.ok, b"")
    check.expect("server saw the peer end", b"LOG server saw end" in out, out[-600:])
    check.expect("a port in use is an error event", b"LOG in use -10" in out and
                 b"Socket bind failed" in out, out[-600:])
    check.expect(f"script ends when its server closes (status {status})", status == 0, out[-600:])
    for bad in (b"Uncaught", b"ASSERT"):
        check.expect(f"no {bad!r}", bad not in out, out[-1500:])
    for s in (echo, resetter, sink_socket):
        s.close()
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())

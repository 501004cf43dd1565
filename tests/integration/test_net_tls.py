#!/usr/bin/env python3
"""TLS clients against real peers on 127.0.0.1: `openssl s_server` serving files (-WWW), one that
speaks only TLS 1.1 and one that asks for a client certificate, and python3's ssl for the cases
s_server cannot stage. A throwaway CA, server and client certificate are made here with
`openssl req`/`openssl x509`. Covered: a peer verified with "ca" given as a file name and as PEM
text, refused without it (unknown issuer) and for another name, the rejectUnauthorized: false
opt-out (connects, warns), a 1 MB body over https checked byte for byte, failed handshakes
(-13, "error" and "close" with hadError), a client certificate with its key from a function,
a missing certificate file, close-notify as a normal end, a peer that stalls mid-handshake while
a timer ticks and the process stays idle, and an upload to a slow reader that arrives whole.
Usage: test_net_tls.py /path/to/quorvane"""
import hashlib
import os
import random
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netpeers import Checker, Script, can_evaluate  # noqa: E402

BIG = random.Random(7).randbytes(1024 * 1024)
BLOCKS = 1024
BASE = b"abcdefghijklmnopqrstuvwxy" * 40
STALL_SECONDS = 1.5


def uploaded():
    return b"".join(b"%d:" % i + BASE[:i * 37 % 1000] for i in range(BLOCKS))


CLIENT = r"""
var http = require("http"), tls = require("tls"), fs = require("fs");
var D = "%(dir)s", WWW = %(www)d, OLD = %(old)d, AUTH = %(auth)d, STALL = %(stall)d,
    NOTIFY = %(notify)d, SINK = %(sink)d, BLOCKS = %(blocks)d;
var CA = D + "/ca.pem";
function log(s) { print("LOG " + s); }
var steps = [];
function next() { var f = steps.shift(); if (f) setTimeout(f, 1); }
function https(host, port, path, extra) {
  var o = {host: host, port: port, path: path, protocol: "https:"};
  for (var k in extra) o[k] = extra[k];
  return o;
}
// A GET whose body, error code and close are logged as "label body code hadError".
function get(label, options, onData) {
  var body = "", code = 0;
  var req = http.get(options, function(res) {
    res.on("data", function(d) { if (onData) onData(d); else body += d; });
  });
  req.on("error", function(e) { code = e.code; });
  req.res.on("close", function(e) {
    log(label + " " + JSON.stringify(body) + " " + code + " " + e);
    next();
  });
  return req;
}
// A socket whose events are logged in order as "label events...".
function watch(label, s) {
  var seen = [];
  s.on("connect", function() { seen.push("connect"); });
  s.on("data", function(d) { seen.push("data " + d); });
  s.on("end", function() { seen.push("end"); });
  s.on("error", function(e) { seen.push("error " + e.code); });
  s.on("close", function(e) { seen.push("close " + e); log(label + " " + seen.join(",")); next(); });
  return s;
}

steps.push(function() {
  get("verified", https("localhost", WWW, "/hello.txt", {ca: CA}));
});
steps.push(function() {
  var t = Date.now(), length = 0;
  get("big", https("localhost", WWW, "/big.bin", {ca: fs.readFileSync(CA)}), function(d) {
    length += d.length;
    fs.appendFileSync(D + "/big.out", d);
    if (length == %(bigsize)d) log("big took " + (Date.now() - t) + " ms");
  });
});
steps.push(function() { get("unknown", "https://localhost:" + WWW + "/hello.txt"); });
steps.push(function() { get("mismatch", https("127.0.0.1", WWW, "/hello.txt", {ca: CA})); });
steps.push(function() {
  get("optout", https("127.0.0.1", WWW, "/hello.txt", {rejectUnauthorized: false}));
});
steps.push(function() { watch("old", tls.connect({host: "localhost", port: OLD, ca: CA})); });
var keyCalls = 0;
steps.push(function() {
  get("client", https("localhost", AUTH, "/hello.txt", {ca: CA, cert: D + "/client.pem",
      key: function() { keyCalls++; return fs.readFileSync(D + "/client.key"); }}));
});
steps.push(function() {
  log("key calls " + keyCalls);
  watch("missing", tls.connect({host: "localhost", port: WWW, ca: D + "/nosuch.pem"}));
});
steps.push(function() { watch("notify", tls.connect({host: "localhost", port: NOTIFY, ca: CA})); });
steps.push(function() {
  var ticks = 0, id = setInterval(function() { ticks++; }, 50);
  var req = get("stall", https("localhost", STALL, "/", {ca: CA}));
  req.res.on("close", function() { clearInterval(id); log("stall ticks " + ticks); });
});
steps.push(function() {
  // Blocks of many lengths, topped up by a timer whatever the socket is doing, so that data is
  // added while a write waits for the peer.
  var base = new Array(41).join("abcdefghijklmnopqrstuvwxy"), i = 0;
  var s = watch("upload", tls.connect({host: "localhost", port: SINK, ca: CA}));
  var id = setInterval(function() {
    while (i < BLOCKS && (s.dSnd ? s.dSnd.length - (s.dOff | 0) : 0) < 1000)
      s.write(i + ":" + base.substr(0, i++ * 37 %% 1000));
    if (i == BLOCKS) { clearInterval(id); s.end(); }
  }, 1);
});
next();
"""


def run(args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=30)


def make_certificates(d):
    """ca.pem signs srv.pem (localhost) and client.pem; EC P-256 keys, valid two days."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    run(["openssl", "req", "-x509"] + ec + ["-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                                            "-subj", "/CN=Throwaway Test CA"], d)
    for name, cn, ext in (("srv", "localhost", "subjectAltName=DNS:localhost\n"),
                          ("client", "test client", "extendedKeyUsage=clientAuth\n")):
        with open(os.path.join(d, name + ".ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\n" + ext)
        run(["openssl", "req"] + ec + ["-keyout", name + ".key", "-out", name + ".csr",
                                       "-subj", "/CN=" + cn], d)
        run(["openssl", "x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"], d)


class OpenSSLServer:
    """`openssl s_server` on a port of its own choosing; its output is collected on a thread."""

    def __init__(self, d, extra):
        self.out = b""
        self.proc = subprocess.Popen(
            ["openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", "srv.pem", "-key",
             "srv.key"] + extra, cwd=d, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT)
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        self.ready.wait(10)
        m = re.search(rb"ACCEPT 127\.0\.0\.1:(\d+)", self.out)
        self.port = int(m.group(1)) if m else 0

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(4096)
            if not chunk:
                self.ready.set()
                return
            self.out += chunk
            if b"ACCEPT" in self.out:
                self.ready.set()

    def close(self):
        self.proc.kill()
        self.proc.wait(5)


class PythonPeers:
    """Peers python3's ssl plays: close-notify after a word, a reader that stops for a while, and
    a plain TCP peer that takes the ClientHello and answers nothing until it hangs up."""

    def __init__(self, d):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(os.path.join(d, "srv.pem"), os.path.join(d, "srv.key"))
        self.sunk = hashlib.sha256()
        self.sunk_bytes = 0
        self.sink_done = threading.Event()
        self.stall_accepted = threading.Event()
        self.notify, self.sink, self.stall = (self.serve(h) for h in (
            self.close_notify, self.slow_reader, self.stall_handshake))

    @staticmethod
    def listener():
        s = socket.socket()
        # Small segments keep the client's send buffer small too, so its writes must wait.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)
        s.bind(("127.0.0.1", 0))
        s.listen(4)
        s.settimeout(60)
        return s

    def serve(self, handler):
        s = self.listener()

        def once():
            try:
                conn, _ = s.accept()
            except OSError:
                return
            conn.settimeout(20)
            with conn:
                try:
                    handler(conn)
                except (OSError, ssl.SSLError):
                    pass
        threading.Thread(target=once, daemon=True).start()
        return s

    def close_notify(self, conn):
        tls = self.context.wrap_socket(conn, server_side=True)
        tls.sendall(b"bye")
        tls.unwrap()

    def slow_reader(self, conn):
        """Reads nothing for a while after the handshake, then stops briefly every 32 kB: the
        client's writes wait for it."""
        tls = self.context.wrap_socket(conn, server_side=True)
        time.sleep(0.3)
        try:
            while True:
                chunk = tls.recv(16384)
                if not chunk:
                    break
                if self.sunk_bytes // 32768 != (self.sunk_bytes + len(chunk)) // 32768:
                    time.sleep(0.002)
                self.sunk.update(chunk)
                self.sunk_bytes += len(chunk)
        finally:
            self.sink_done.set()

    def stall_handshake(self, conn):
        conn.recv(4096)
        self.stall_accepted.set()
        time.sleep(STALL_SECONDS)

    def port(self, s):
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    binary = os.path.abspath(sys.argv[1])
    if not can_evaluate(binary):
        print("not run: this build cannot evaluate JavaScript")
        return 0
    if not shutil.which("openssl"):
        print("not run: openssl is not installed")
        return 0
    check = Checker()
    with tempfile.TemporaryDirectory() as d:
        make_certificates(d)
        with open(os.path.join(d, "hello.txt"), "w") as f:
            f.write("hello over tls\n")
        with open(os.path.join(d, "big.bin"), "wb") as f:
            f.write(BIG)
        www = OpenSSLServer(d, ["-WWW"])
        old = OpenSSLServer(d, ["-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"])
        auth = OpenSSLServer(d, ["-WWW", "-Verify", "1", "-CAfile", "ca.pem"])
        peers = PythonPeers(d)
        code = CLIENT % {"dir": d, "www": www.port, "old": old.port, "auth": auth.port,
                         "stall": peers.port(peers.stall), "notify": peers.port(peers.notify),
                         "sink": peers.port(peers.sink), "blocks": BLOCKS, "bigsize": len(BIG)}
        script = Script(binary, code)
        # While the handshake is stalled the loop sleeps: the process uses little of the time.
        idle = None
        if peers.stall_accepted.wait(60):
            time.sleep(0.2)
            before = cpu_seconds(script.proc.pid)
            time.sleep(1.0)
            idle = cpu_seconds(script.proc.pid) - before
        status = script.finish(60)
        peers.sink_done.wait(20)
        big_path = os.path.join(d, "big.out")
        big_out = b""
        if os.path.exists(big_path):
            with open(big_path, "rb") as f:
                big_out = f.read()
        for server in (www, old, auth):
            server.close()
    out = script.out
    logs = [l[l.index("LOG ") + 4:] for l in out.decode("latin-1").replace("\r", "").split("\n")
            if "LOG " in l]

    def has(text):
        return any(l.startswith(text) for l in logs)

    check.expect("verified with ca as a file name", has('verified "hello over tls\\n" 0 false'),
                 logs)
    check.expect("1 MB body with ca as PEM text", has('big "" 0 false') and big_out == BIG,
                 (len(big_out), logs))
    check.expect("unknown issuer refused", has('unknown "" -13 true') and
                 b"not correctly signed by the trusted CA" in out, logs)
    check.expect("another name refused", has('mismatch "" -13 true') and
                 b"does not match with the expected CN" in out, logs)
    check.expect("opt-out connects and warns", has('optout "hello over tls\\n" 0 false') and
                 b"WARNING: rejectUnauthorized is false" in out, logs)
    check.expect("TLS 1.1 refused", has("old end,error -13,close true"), logs)
    check.expect("client certificate, key from a function called once",
                 has('client "hello over tls\\n" 0 false') and has("key calls 1"), logs)
    check.expect("missing certificate file", has("missing end,error -10,close true") and
                 re.search(rb'WARNING: File ".*nosuch.pem" not found', out) is not None and
                 b"mbedtls_x509_crt_parse of 'ca': -0x1" in out, logs)
    check.expect("close-notify is a normal end", has("notify connect,data bye,end,close false"),
                 logs)
    check.expect("stalled handshake fails once the peer hangs up", has('stall "" -13 true'), logs)
    ticks = [int(l.split()[-1]) for l in logs if l.startswith("stall ticks")]
    check.expect(f"a timer ticks through the stalled handshake ({ticks})",
                 ticks and ticks[0] >= 15, logs)
    check.expect(f"the stalled handshake costs no CPU ({idle} s of 1 s)",
                 idle is not None and idle < 0.25)
    check.expect("upload ends normally", has("upload connect,end,close false"), logs)
    want = uploaded()
    check.expect(f"upload to a slow reader arrives whole ({peers.sunk_bytes} of {len(want)})",
                 peers.sunk.digest() == hashlib.sha256(want).digest())
    check.expect(f"script ends (status {status})", status == 0, out[-800:])
    for bad in (b"Uncaught", b"ASSERT"):
        check.expect(f"no {bad!r}", bad not in out, out[-1500:])
    took = [l for l in logs if l.startswith("big took")]
    if took:
        print(took[0])
    print(f"CPU during 1 s of a stalled handshake: {idle} s")
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())

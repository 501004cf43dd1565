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
A table of refused connections follows: an expired certificate (dated in the past by `openssl ca`),
a chain missing its intermediate, corrupt PEM as "ca", "cert" and "key", a client key of another
kind or another pair, a key or certificate alone, a peer that hangs up (also within a record),
resets or answers garbage mid-handshake; the ClientHellos caught there carry different randoms.
Usage: test_net_tls.py /path/to/quorvane"""
import hashlib
import json
import os
import random
import re
import shutil
import socket
import ssl
import struct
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
    NOTIFY = %(notify)d, SINK = %(sink)d, BLOCKS = %(blocks)d, P = %(ports)s;
var CA = D + "/ca.pem";
function text(name) { return fs.readFileSync(D + "/" + name); }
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
%(refused)s
next();
"""

# Connections with their options (to localhost) and what each must log: the events in order, and
# a text printed on the way (before the close).
REFUSED = (
    ("expired", "{port: P.expired, ca: CA}", "end,error -13,close true",
     b"The certificate validity has expired"),
    ("leaf-only", "{port: P.leafonly, ca: CA}", "end,error -13,close true",
     b"not correctly signed by the trusted CA"),
    ("whole-chain", "{port: P.chain, ca: CA}", "connect,data hi,end,close false",
     b"Verifying peer"),
    ("corrupt-ca", "{port: P.chain, ca: text('bad-ca.pem')}", "end,error -10,close true",
     b"mbedtls_x509_crt_parse of 'ca'"),
    ("corrupt-cert", "{port: AUTH, ca: CA, cert: text('bad-client.pem'), key: D + '/client.key'}",
     "end,error -10,close true", b"mbedtls_x509_crt_parse of 'cert'"),
    ("corrupt-key", "{port: AUTH, ca: CA, cert: D + '/client.pem', key: text('bad-client.key')}",
     "end,error -10,close true", b"mbedtls_pk_parse_key"),
    ("rsa-key", "{port: AUTH, ca: CA, cert: D + '/client.pem', key: D + '/rsa.key'}",
     "end,error -10,close true", b"The client key does not match the client certificate"),
    ("other-key", "{port: AUTH, ca: CA, cert: D + '/client.pem', key: D + '/other.key'}",
     "end,error -10,close true", b"The client key does not match the client certificate"),
    ("key-alone", "{port: AUTH, ca: CA, key: D + '/client.key'}", "end,error -10,close true",
     b"A client key is given without its certificate"),
    ("cert-alone", "{port: AUTH, ca: CA, cert: D + '/client.pem'}", "end,error -10,close true",
     b"A client certificate is given without its key"),
    ("hangs-up-1", "{port: P.hangup, ca: CA}", "end,error -13,close true", b"handshake returned"),
    ("hangs-up-2", "{port: P.hangup, ca: CA}", "end,error -13,close true", b"handshake returned"),
    ("resets", "{port: P.reset, ca: CA}", "end,error -9,close true", b""),
    ("garbage", "{port: P.garbage, ca: CA}", "end,error -13,close true", b"handshake returned"),
    ("cut-record", "{port: P.cut, ca: CA}", "end,error -13,close true", b"handshake returned"),
)


def refused_steps():
    return "\n".join(f'steps.push(function() {{ var o = {options}; o.host = "localhost"; '
                     f'watch("{label}", tls.connect(o)); }});'
                     for label, options, _, _ in REFUSED)


def run(args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=30)


PAST_CA = """[ca]
default_ca = past
[past]
database = index.txt
new_certs_dir = .
serial = past.srl
default_md = sha256
policy = any
[any]
commonName = supplied
"""


def corrupt(d, source, target, cut):
    """A PEM file with lines of its body cut out: the armour stays, the DER inside is short."""
    with open(os.path.join(d, source)) as f:
        lines = f.read().splitlines()
    with open(os.path.join(d, target), "w") as f:
        f.write("\n".join(lines[:1] + lines[1 + cut:]) + "\n")


def make_certificates(d):
    """ca.pem signs srv.pem (localhost), client.pem, expired.pem (localhost, valid only in 2020)
    and inter.pem, an intermediate CA that signs leaf.pem (localhost); EC P-256 keys, valid two
    days. Besides: an RSA key, a second EC key, and corrupt copies of a certificate and a key."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    run(["openssl", "req", "-x509"] + ec + ["-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                                            "-subj", "/CN=Throwaway Test CA"], d)
    localhost = "subjectAltName=DNS:localhost\n"
    for name, cn, ext, ca in (
            ("srv", "localhost", localhost, "ca"),
            ("client", "test client", "extendedKeyUsage=clientAuth\n", "ca"),
            ("inter", "Throwaway Intermediate", None, "ca"),
            ("leaf", "localhost", localhost, "inter")):
        with open(os.path.join(d, name + ".ext"), "w") as f:
            f.write("basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign\n" if ext is None
                    else "basicConstraints=CA:FALSE\n" + ext)
        run(["openssl", "req"] + ec + ["-keyout", name + ".key", "-out", name + ".csr",
                                       "-subj", "/CN=" + cn], d)
        run(["openssl", "x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey",
             ca + ".key", "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile",
             name + ".ext"], d)
    with open(os.path.join(d, "chain.pem"), "w") as f:
        for name in ("leaf", "inter"):
            with open(os.path.join(d, name + ".pem")) as g:
                f.write(g.read())
    # `openssl x509` dates a certificate from now; `openssl ca` takes any start and end.
    with open(os.path.join(d, "past.cnf"), "w") as f:
        f.write(PAST_CA)
    open(os.path.join(d, "index.txt"), "w").close()
    with open(os.path.join(d, "past.srl"), "w") as f:
        f.write("01\n")
    run(["openssl", "ca", "-batch", "-config", "past.cnf", "-cert", "ca.pem", "-keyfile",
         "ca.key", "-in", "srv.csr", "-out", "expired.pem", "-notext", "-startdate",
         "20200101000000Z", "-enddate", "20200102000000Z", "-extfile", "srv.ext"], d)
    run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
         "rsa.key"], d)
    run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
         "other.key"], d)
    corrupt(d, "ca.pem", "bad-ca.pem", 3)
    corrupt(d, "client.pem", "bad-client.pem", 2)
    corrupt(d, "client.key", "bad-client.key", 1)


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
    """Peers python3's ssl plays: close-notify after a word, a reader that stops for a while,
    servers of the expired certificate, of a leaf without its intermediate and of the whole chain,
    and plain TCP peers that take the ClientHello and then answer nothing until they hang up,
    hang up at once, reset the connection, answer garbage or hang up within a record."""

    def __init__(self, d):
        self.dir = d
        self.context = self.server_context("srv.pem", "srv.key")
        self.sunk = hashlib.sha256()
        self.sunk_bytes = 0
        self.sink_done = threading.Event()
        self.stall_accepted = threading.Event()
        self.hellos = []
        self.notify, self.sink, self.stall = (self.serve(h) for h in (
            self.close_notify, self.slow_reader, self.stall_handshake))
        word = self.says_hi
        self.refused = {
            "expired": self.serve(word(self.server_context("expired.pem", "srv.key"))),
            "leafonly": self.serve(word(self.server_context("leaf.pem", "leaf.key"))),
            "chain": self.serve(word(self.server_context("chain.pem", "leaf.key"))),
            "hangup": self.serve(self.after_hello(lambda conn: None), 2),
            "reset": self.serve(self.after_hello(lambda conn: conn.setsockopt(
                socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0)))),
            "garbage": self.serve(self.after_hello(lambda conn: conn.sendall(
                b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"))),
            # The start of a 64-byte handshake record, and no more.
            "cut": self.serve(self.after_hello(lambda conn: conn.sendall(
                b"\x16\x03\x03\x00\x40\x02\x00\x00"))),
        }

    def server_context(self, cert, key):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(self.dir, cert), os.path.join(self.dir, key))
        return context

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

    def serve(self, handler, connections=1):
        s = self.listener()

        def accept():
            for _ in range(connections):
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
        threading.Thread(target=accept, daemon=True).start()
        return s

    @staticmethod
    def says_hi(context):
        def handler(conn):
            tls = context.wrap_socket(conn, server_side=True)
            tls.sendall(b"hi")
            tls.unwrap()
        return handler

    def after_hello(self, then):
        """Reads the ClientHello record whole, keeps it, then does what it is told and closes."""
        def handler(conn):
            hello = b""
            while len(hello) < 5 or len(hello) < 5 + struct.unpack(">H", hello[3:5])[0]:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                hello += chunk
            self.hellos.append(hello)
            then(conn)
        return handler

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


def printed_before_logs(out):
    """What the script printed before each "LOG label ..." line since the one before it."""
    said, since = {}, b""
    for line in out.replace(b"\r", b"").split(b"\n"):
        if b"LOG " in line:
            said.setdefault(line[line.index(b"LOG ") + 4:].split(b" ")[0].decode(), since)
            since = b""
        else:
            since += line + b"\n"
    return said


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
                         "sink": peers.port(peers.sink), "blocks": BLOCKS, "bigsize": len(BIG),
                         "ports": json.dumps({k: peers.port(v) for k, v in peers.refused.items()}),
                         "refused": refused_steps()}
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
    said = printed_before_logs(out)
    for label, _, events, text in REFUSED:
        check.expect(f"{label}: {events}, printing {text!r}",
                     has(f"{label} {events}") and text in said.get(label, b""),
                     (logs, said.get(label)))
    # A ClientHello: record header (5 bytes), handshake header (4), version (2), then the random.
    randoms = [h[11:43] for h in peers.hellos if h[:1] == b"\x16" and h[5:6] == b"\x01"]
    check.expect("every ClientHello caught", len(randoms) == 5, peers.hellos)
    check.expect("every connection has a random of its own", len(set(randoms)) == len(randoms),
                 randoms)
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

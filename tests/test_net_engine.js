// The socket and HTTP engine against a scripted network back end: what it writes, how it parses
// what it receives, when it stops reading, when it closes, and which events it fires.
var errors = [];
function check(what, got, want) {
  var g = JSON.stringify(got), w = JSON.stringify(want);
  if (g !== w) errors.push(what + ": got " + g + ", want " + w);
}

// The peer: every socket has queued input (strings, or a number recv returns as it is: -1 closes)
// and a record of what was sent to it.
var peer = {
  sockets: [], accepts: [], throwOnCreate: false,
  open: function(host, port) {
    this.sockets.push({host: host, port: port, input: [], output: "", closed: false});
    return this.sockets.length - 1;
  },
  create: function(host, port) {
    if (this.throwOnCreate) throw new Error("no modem");
    return this.open(host, port);
  },
  close: function(s) { this.sockets[s].closed = true; },
  accept: function(s) { return this.accepts.length ? this.accepts.shift() : -1; },
  recv: function(s, len) {
    var q = this.sockets[s].input;
    if (!q.length) return "";
    if (typeof q[0] == "number") return q.shift();
    var d = q[0].substr(0, len);
    q[0] = q[0].substr(len);
    if (!q[0].length) q.shift();
    return d;
  },
  send: function(s, d) { this.sockets[s].output += d; return d.length; }
};
require("NetworkJS").create(peer);
var http = require("http"), net = require("net");

var steps = [];
// Steps run in order, each once `ready` (if given) holds; a step that waits more than 5 s fails.
function then(f, ready) { steps.push({f: f, ready: ready}); }
var waited = 0;
function run() {
  var step = steps[0];
  if (!step) {
    result = errors.length == 0;
    return;
  }
  if (step.ready && !step.ready() && waited < 500) {
    waited++;
    setTimeout(run, 10);
    return;
  }
  if (waited >= 500) errors.push("timed out before: " + step.f);
  steps.shift();
  waited = 0;
  try { step.f(); } catch (e) { errors.push("step " + e); }
  setTimeout(run, 10);
}

// ---- a server: the head in pieces, a body that waits for a late listener ------------------------
var seen = {}, body = "", closes = [];
var server = http.createServer(function(req, res) {
  seen = {method: req.method, url: req.url, headers: req.headers};
  req.on("close", function(e) { closes.push("req " + e); });
  res.on("close", function(e) { closes.push("res " + e); });
  // Nobody reads yet: the body waits, and the engine stops taking more from the socket.
  setTimeout(function() {
    seen.unread = peer.sockets[c1].input.length;
    req.on("data", function(d) { body += d; });
    res.writeHead(201, {"X-A": "b"});
    res.end("done");
  }, 60);
});
server.listen(80);
var chunk = new Array(401).join("x");
var c1 = peer.open("client", 0);
peer.sockets[c1].input = ["GET /a?b=1 HTTP/1.0\r\nHo", "st: x\r\nX-Y:  1\r\nContent-Length:1600\r\n\r\n",
                          chunk, chunk, chunk, chunk];
peer.accepts.push(c1);
then(function() {
  check("server created", peer.sockets[0].port, 80);
  check("request line", [seen.method, seen.url], ["GET", "/a?b=1"]);
  check("headers", seen.headers, {Host: "x", "X-Y": "1", "Content-Length": "1600"});
}, function() { return seen.method !== undefined; });
then(function() {
  check("reading stopped while the body waited", seen.unread > 0, true);
  check("whole body once", body.length, 1600);
  check("response", peer.sockets[c1].output,
        "HTTP/1.0 201 OK\r\nServer: Quorvane 1v85\r\nX-A: b\r\n\r\ndone");
  check("closed after the body", [peer.sockets[c1].closed, closes], [true, ["req false", "res false"]]);
}, function() { return closes.length == 2; });

// ---- a head that never ends ---------------------------------------------------------------------
var c2 = peer.open("slow", 0);
then(function() {
  for (var i = 0; i < 20; i++) peer.sockets[c2].input.push("X-Pad: " + new Array(500).join("p") + "\r\n");
  peer.accepts.push(c2);
});
then(function() {
  check("long head refused", peer.sockets[c2].output.substr(0, 12), "HTTP/1.0 431");
  check("and closed unread", [peer.sockets[c2].closed, peer.sockets[c2].input.length > 0], [true, true]);
  server.close();
}, function() { return peer.sockets[c2].closed; });

// ---- client requests ----------------------------------------------------------------------------
var got = {}, events = [], requestSocket;
then(function() {
  var req = http.request({host: "example", port: 8080, path: "/p", method: "POST",
                          headers: {"Transfer-Encoding": "chunked"}}, function(res) {
    got = {code: res.statusCode, message: res.statusMessage, version: res.httpVersion,
           type: res.headers["Content-Type"], data: ""};
    res.on("data", function(d) { got.data += d; });
    res.on("close", function(e) { events.push("close " + e); });
  });
  check("write returns false", req.write("abc"), false);
  req.write(""); // not the final chunk
  req.end();
  requestSocket = peer.sockets.length - 1;
  peer.sockets[requestSocket].input = ["HTTP/1.1 404 Not Found\r\nContent-Type: t\r\n\r\nbo", "dy", -1];
});
then(function() {
  var s = peer.sockets[requestSocket];
  check("looked up by name", [s.host, s.port], ["example", 8080]);
  check("chunked request", s.output, "POST /p HTTP/1.0\r\nUser-Agent: Quorvane 1v85\r\n" +
        "Connection: close\r\nTransfer-Encoding: chunked\r\nHost: example:8080\r\n\r\n" +
        "3\r\nabc\r\n0\r\n\r\n");
  check("status line", [got.code, got.message, got.version, got.type], ["404", "Not Found", "1.1", "t"]);
  check("body and close", [got.data, events], ["body", ["close false"]]);
  // A given Host header wins; port 80 is not written.
  http.get({host: "10.0.0.2", path: "/", headers: {Host: "h"}});
  http.get("http://10.0.0.3/x");
}, function() { return events.length == 1; });
then(function() {
  var a = peer.sockets[peer.sockets.length - 2], b = peer.sockets[peer.sockets.length - 1];
  check("address text", [a.host, a.port, b.host, b.port], ["10.0.0.2", 80, "10.0.0.3", 80]);
  check("own Host", a.output.indexOf("Host: h\r\n") > 0 && a.output.indexOf("10.0.0.2") < 0, true);
  check("Host without port 80", b.output.indexOf("Host: 10.0.0.3\r\n") > 0, true);
  a.input = [-1];
  b.input = [-1];
  // Closed before any response head: "no response".
  var req = http.get({host: "quiet", path: "/"});
  req.on("error", function(e) { events.push("error " + e.code + " " + e.message); });
  peer.sockets[peer.sockets.length - 1].input = [-1];
}, function() {
  var n = peer.sockets.length;
  return peer.sockets[n - 1].output.length > 0 && peer.sockets[n - 2].output.length > 0;
});
then(function() {
  check("no response", events[1], "error -15 no response");
  // CR or LF would start a header of its own: refused before anything is sent.
  var sent = peer.sockets.length, threw = [];
  try { http.get({host: "h", path: "/x\r\nEvil: 1"}); } catch (e) { threw.push("path"); }
  try { http.get({host: "h", path: "/", headers: {"X": "1\nEvil: 1"}}); } catch (e) { threw.push("value"); }
  check("injection refused", [threw, peer.sockets.length], [["path", "value"], sent]);
  try { net.connect({host: "h", port: 70000}); } catch (e) { threw.push("port"); }
  check("port checked", threw[2], "port");
  // https is TLS on port 443: the handshake opens with a ClientHello record, and a peer that
  // answers with anything but TLS fails it (-13), which closes the request with an error.
  events.tlsSocket = peer.sockets.length;
  var req = http.get("https://secure/");
  req.on("error", function(e) { events.push("tls " + e.code); });
  req.res.on("close", function(e) { events.push("tls close " + e); });
}, function() { return events.length == 2; });
then(function() {
  var s = peer.sockets[events.tlsSocket];
  check("client hello", [s.host, s.port, s.output.charCodeAt(0), s.output.charCodeAt(5)],
        ["secure", 443, 22, 1]);
  s.input = ["HTTP/1.0 400 Bad Request\r\n\r\n"];
}, function() {
  var s = peer.sockets[events.tlsSocket];
  return s && s.output.length > 0;
});

// ---- plain sockets ------------------------------------------------------------------------------
var plain = [];
then(function() {
  var s = peer.sockets[events.tlsSocket];
  check("https", [s.closed, events[2], events[3]], [true, "tls -13", "tls close true"]);
  var s = net.connect({host: "telnet", port: 23}, function() { plain.push("connect"); });
  s.on("data", function(d) { plain.push("data " + d); s.write("echo " + d); s.end(); });
  s.on("end", function() { plain.push("end"); });
  s.on("close", function(e) { plain.push("close " + e); });
  peer.sockets[peer.sockets.length - 1].input = ["hi"];
  plain.socket = peer.sockets.length - 1;
}, function() { return events.length == 4; });
then(function() {
  check("plain events", plain, ["connect", "data hi", "end", "close false"]);
  check("plain sent", [peer.sockets[plain.socket].output, peer.sockets[plain.socket].closed],
        ["echo hi", true]);
  // A back end whose create throws fails that connection with an error.
  peer.throwOnCreate = true;
  var s = net.connect({host: "h", port: 1});
  s.on("error", function(e) { plain.push("error " + e.code); });
  s.on("close", function(e) { plain.push("close " + e); });
}, function() { return plain.length == 4; });
then(function() {
  peer.throwOnCreate = false;
  check("throwing back end", plain.slice(4), ["error -10", "close true"]);
}, function() { return plain.length == 6; });

result = false;
setTimeout(run, 10);

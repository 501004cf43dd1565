// Event listeners: one listener stays a single value and a second makes an array, emit queues the
// listeners for the event loop (at most four arguments), and listeners are removed one at a time,
// by event, or all together.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}

var log = [];
var e = {other: 1};
function f(a) { log.push("f" + a + (this === e)); }
function g() { log.push("g" + arguments.length); }
e.on("data", f);
check("one listener is the function itself", e["#ondata"], f);
e.on("data", g);
check("a second makes an array", e["#ondata"].length, 2);
check("in registration order", e["#ondata"][1], g);

e.emit("data", 1, 2, 3, 4, 5);
check("nothing runs inside emit", log.length, 0);

var s = {};
s.on("x", "log.push('code')");
s.emit("x");

var r = {};
r.on("a", f);
r.on("a", g);
r.on("b", f);
r.removeListener("a", f);
check("removeListener leaves the other listener", r["#ona"], g);
r.removeListener("a", g);
check("removing the last listener removes the event", r["#ona"], undefined);
r.on("c", f);
r.removeAllListeners("b");
check("removeAllListeners(event)", r["#onb"], undefined);
check("other events stay", r["#onc"], f);
e.x = 2;
var all = {keep: 1, onp: 2};
all.on("p", f);
all.on("q", g);
all.removeAllListeners();
check("removeAllListeners() leaves other children", JSON.stringify(Object.keys(all)), '["keep","onp"]');

// Checked from a timer set by a timer: queued listeners run after the timers of the same pass, so
// this holds however long the code above took.
setTimeout(function () {
  setTimeout(function () {
    check("listeners ran with this and four arguments", JSON.stringify(log), '["f1true","g4","code"]');
    result = errors.length == 0;
  }, 1);
}, 1);

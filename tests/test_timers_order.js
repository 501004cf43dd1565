// Timeouts and intervals through the event loop: equal delays in id order, delays below 0.1 ms,
// extra arguments, code strings run in the root scope, an interval cleared from its own callback,
// a timeout made an interval by changeInterval, and the errors of bad arguments.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function raisedBy(f) {
  try { f(); } catch (e) { return String(e); }
  return "nothing";
}
function raises(what, f, text) {
  var got = raisedBy(f);
  if (got.indexOf(text) < 0) errors.push(what + " raised " + got + ", want " + text);
}

var log = "";
check("first id", setTimeout(function () { log += "a"; }, 20), 1);
check("second id", setTimeout(function () { log += "b"; }, 20), 2);
setTimeout(function () { log += "n"; }, -5); // raised to 0.1 ms: runs first
setTimeout(function () { log += "n"; }, NaN);
setTimeout(function (x, y) { log += x + y; }, 30, "c", "d");
setTimeout("log += 'e'", 40);

var ticks = 0;
var iv = setInterval(function () {
  ticks++;
  if (ticks == 3) clearInterval(iv);
}, 5);

var changedRuns = 0;
var changed = setTimeout(function () {
  changedRuns++;
  if (changedRuns == 2) clearInterval(changed);
}, 100000);
changeInterval(changed, 10);

raises("setTimeout without a function", function () { setTimeout(5, 10); },
       "Function or String not supplied!");
raises("clearInterval of an unknown id", function () { clearInterval(99); }, "Unknown Interval");
raises("clearTimeout of an unknown id", function () { clearTimeout(99); }, "Unknown Timeout");
raises("changeInterval of an unknown id", function () { changeInterval(99, 5); }, "Unknown Interval");

setTimeout(function () {
  check("order", log, "nnabcde");
  check("interval runs until it clears itself", ticks, 3);
  check("a timeout turned into an interval", changedRuns, 2);
  result = errors.length == 0;
}, 300);

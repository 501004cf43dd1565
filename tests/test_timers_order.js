// Timeouts and intervals through the event loop: equal delays in id order, delays below 0.1 ms,
// extra arguments, code strings run in the root scope, an interval cleared from its own callback,
// a timeout made an interval by changeInterval, and the errors of bad arguments.
// However slow the machine: a loop that comes late finds several timers due in one pass and runs
// them in id order, so orders are checked where time order and id order agree, the raised delays
// running first only when the loop came on time, and no callback may run before its time.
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

var made = getTime();
function since() { return (getTime() - made) * 1000; }
// Every timer is made after `made`, so one that runs less than its delay after it ran early.
function notBefore(what, ms) {
  var waited = since();
  if (waited < ms - 0.01) errors.push(what + " ran after " + waited + " ms, before its " + ms + " ms");
}

// The check runs once the last timeout and both intervals are done, and late enough that an
// interval which failed to stop would have run again before it.
var stagesLeft = 3;
function stageDone() {
  if (--stagesLeft == 0) setTimeout(finalCheck, 50);
}

var log = "";
var raisedAt; // when the first raised delay ran, in ms after `made`
check("first id", setTimeout(function () { notBefore("a", 20); log += "a"; }, 20), 1);
check("second id", setTimeout(function () { notBefore("b", 20); log += "b"; }, 20), 2);
setTimeout(function () { raisedAt = since(); log += "n"; }, -5); // raised to 0.1 ms
setTimeout(function () { log += "n"; }, NaN);
setTimeout(function (x, y) { notBefore("c", 30); log += x + y; }, 30, "c", "d");
setTimeout("notBefore('e', 40); log += 'e'; stageDone()", 40);

var ticks = 0;
var iv = setInterval(function () {
  ticks++;
  notBefore("tick " + ticks, 5 * ticks);
  if (ticks == 3) {
    clearInterval(iv);
    stageDone();
  }
}, 5);

var changedRuns = 0;
var changed = setTimeout(function () {
  changedRuns++;
  notBefore("changed run " + changedRuns, 10 * changedRuns);
  if (changedRuns == 2) {
    clearInterval(changed);
    stageDone();
  }
}, 100000);
changeInterval(changed, 10);

raises("setTimeout without a function", function () { setTimeout(5, 10); },
       "Function or String not supplied!");
raises("clearInterval of an unknown id", function () { clearInterval(99); }, "Unknown Interval");
raises("clearTimeout of an unknown id", function () { clearTimeout(99); }, "Unknown Timeout");
raises("changeInterval of an unknown id", function () { changeInterval(99, 5); }, "Unknown Interval");

function finalCheck() {
  check("order apart from the raised delays", log.replace("nn", ""), "abcde");
  var raised = log.indexOf("nn");
  if (raised < 0 || raised > log.indexOf("c")) errors.push("the raised delays ran as in " + log);
  // Before 20 ms had passed no pass could find "a" and "b" due.
  if (raisedAt < 20) check("order of a loop on time", log, "nnabcde");
  check("interval runs until it clears itself", ticks, 3);
  check("a timeout turned into an interval", changedRuns, 2);
  result = errors.length == 0;
}

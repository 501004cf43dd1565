// Labelled statements with break and continue naming them: loops of every kind, blocks, switch
// and if; across try/finally; skipped code and the jumps of a second run; the SyntaxErrors of
// labels that name nothing usable.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function run(f) { var log = []; try { f(log); } catch (e) { log.push("caught " + e); } return log.join(" "); }

var cases = [
  ["continue outer from an inner for", run(function (l) {
    outer: for (var i = 0; i < 3; i++) for (var j = 0; j < 3; j++) { if (j > i) continue outer; l.push(i + "" + j); }
  }), "00 10 11 20 21 22"],
  ["break outer from an inner while", run(function (l) {
    var i = 0;
    outer: while (true) { i++; var j = 0; while (true) { if (++j > 2) break; if (i == 2) break outer; l.push(i + "" + j); } }
    l.push("i" + i);
  }), "11 12 i2"],
  ["continue a do-while tests its condition", run(function (l) {
    var n = 0;
    d: do { n++; for (;;) { if (n % 2) continue d; break; } l.push(n); } while (n < 5);
  }), "2 4"],
  ["continue a for-in from an inner loop", run(function (l) {
    keys: for (var k in { a: 1, b: 2, c: 3 }) { for (var m = 0; m < 2; m++) { if (k == "b") continue keys; l.push(k + m); } }
  }), "a0 a1 c0 c1"],
  ["break a for-in from an inner loop", run(function (l) {
    keys: for (var k in "xyz") { for (;;) { if (k == 1) break keys; l.push(k); break; } }
  }), "0"],
  ["break a plain block", run(function (l) {
    b: { l.push(1); if (l.length) break b; l.push(2); }
    l.push(3);
  }), "1 3"],
  ["break a labelled if", run(function (l) {
    c: if (true) { l.push("then"); break c; } else l.push("else");
    l.push("after");
  }), "then after"],
  ["break a labelled switch from a loop in a clause", run(function (l) {
    s: switch (2) { case 2: for (;;) { l.push("c2"); break s; } case 3: l.push("c3"); }
    l.push("after");
  }), "c2 after"],
  ["continue a loop from a switch", run(function (l) {
    loop: for (var i = 0; i < 3; i++) { switch (i) { case 1: continue loop; default: l.push("d" + i); } l.push(i); }
  }), "d0 0 d2 2"],
  ["a plain break in a switch stays in the switch", run(function (l) {
    loop: for (var i = 0; i < 2; i++) { switch (i) { case 0: break; default: break loop; } l.push(i); }
  }), "0"],
  ["labels one after the other name the same loop", run(function (l) {
    a: b: for (var i = 0; i < 4; i++) { for (;;) { if (i == 1) continue a; if (i == 2) continue b; if (i == 3) break a; l.push(i); break; } }
  }), "0"],
  ["nested labels of different names", run(function (l) {
    x: for (var i = 0; i < 2; i++) { y: for (var j = 0; j < 3; j++) { z: { if (j == 0) break z; if (j == 1) continue y; continue x; } l.push(i + "" + j); } }
  }), "00 10"],
  ["the same label again after its statement", run(function (l) {
    L: for (;;) { l.push(1); break L; }
    L: for (;;) { l.push(2); break L; }
  }), "1 2"],
  ["labels with unreserved keyword names", run(function (l) {
    get: for (var i = 0; i < 2; i++) { set: { if (i) break set; l.push("i" + i); } for (;;) continue get; }
    undefined: { break undefined; }
    l.push("end");
  }), "i0 end"],
  ["finally runs on break and continue with a label", run(function (l) {
    x: for (var i = 0; i < 3; i++) { for (;;) { try { if (i == 0) continue x; break x; } finally { l.push("f" + i); } } }
    l.push("i" + i);
  }), "f0 f1 i1"],
  ["a finally's own labelled break keeps the pending one", run(function (l) {
    o: for (var i = 0; i < 3; i++) { try { continue o; } finally { m: { l.push(i); break m; } } }
  }), "0 1 2"],
  ["a finally's labelled break replaces the pending one", run(function (l) {
    o: { i: for (;;) { try { break i; } finally { break o; } } l.push("after i"); }
  }), ""],
  ["break label in a loop that runs no body again", run(function (l) {
    var n = 0;
    w: while (n < 10) { n++; if (n == 3) break w; }
    l.push(n);
  }), "3"],
  ["a callee's label of the same name is its own", run(function (l) {
    function inner() { L: for (var k = 0; k < 5; k++) { if (k == 1) break L; } return k; }
    L: for (var i = 0; i < 2; i++) { l.push(inner()); if (i == 0) continue L; l.push("second"); }
  }), "1 1 second"],
  ["a recursive function's labels", run(function (l) {
    function walk(n) { L: for (var i = 0; i < 2; i++) { if (n) walk(n - 1); if (i == 1) break L; l.push(n); } }
    walk(2);
  }), "0 1 0 2 0 1 0"],
  ["break on its own line before a name", run(function (l) {
    var seen = 0;
    L: for (var i = 0; i < 3; i++) {
      if (i > 0) break
      seen += 1
    }
    l.push(i, seen);
  }), "1 1"],
  ["a conditional at statement start is no label", run(function (l) {
    var a = 1, b = 2, c = 3;
    a ? l.push(b) : l.push(c);
    switch (a) { case a ? b : c: l.push("no"); break; case 1: l.push("yes"); }
  }), "2 yes"],
  ["a label before an expression keeps its value", eval("L: 40 + 2"), 42],
  ["a braced label is a block, not an object", eval("var t = 0; { t: 7 }; t"), 0],
];
for (var i = 0; i < cases.length; i++) check(cases[i][0], cases[i][1], cases[i][2]);

// The same labelled code run many times, taking different branches: skipped labelled statements
// are passed over (the second time by a jump) and a break never stops at the wrong loop.
function branchy(n) {
  var log = "";
  outer: for (var i = 0; i < 3; i++) {
    if (n % 2) { inner: for (var j = 0; j < 3; j++) { if (j == i) continue outer; if (n > 2) break inner; log += "a"; } }
    else { other: while (true) { if (i == n) break outer; log += "b"; break other; } }
    log += i;
  }
  return log;
}
var runs = [];
for (var r = 0; r < 5; r++) runs.push(branchy(r));
check("branches taken in turn", runs.join(","), ",aaa,b0b1,12,b0b1b2");

// A label that names nothing usable is a SyntaxError.
function raised(code) {
  try { eval(code); } catch (e) { return e.name + ": " + e.message; }
  return "nothing raised";
}
var bad = [
  ["break L;", "SyntaxError: Undefined label 'L'"],
  ["L: { } break L;", "SyntaxError: Undefined label 'L'"],
  ["for (;;) { continue M; }", "SyntaxError: Undefined label 'M'"],
  ["L: { continue L; }", "SyntaxError: Illegal continue statement: 'L' does not denote an iteration statement"],
  ["L: for (;;) { M: { continue M; } }", "SyntaxError: Illegal continue statement: 'M' does not denote an iteration statement"],
  ["L: switch (1) { case 1: continue L; }", "SyntaxError: Illegal continue statement: 'L' does not denote an iteration statement"],
  ["L: for (;;) { (function () { break L; })(); }", "SyntaxError: Undefined label 'L'"],
  ["L: for (;;) { eval('continue L'); }", "SyntaxError: Undefined label 'L'"],
  ["L: { L: ; }", "SyntaxError: Label 'L' has already been declared"],
  ["a: b: a: for (;;) break a;", "SyntaxError: Label 'a' has already been declared"],
];
for (var b = 0; b < bad.length; b++) check(bad[b][0], raised(bad[b][0]), bad[b][1]);

// A function holding labels prints them as they were typed.
function labelled() { top: for (;;) { inner: while (1) { continue top; } break top; } }
check("labels in a function's text",
      String(labelled).indexOf("top: for (;;) { inner: while (1) { continue top; } break top; }") > 0, true);

result = errors.length == 0;

// Code that does not run is passed over, the second time by a jump: every run of a loop or a
// call must still take exactly the branches its values choose and resume after the right token.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}

// Branches alternating between runs, with bodies that are statements, blocks and nested ifs.
var trace = "";
for (var i = 0; i < 6; i++) {
  if (i % 2) trace += "o"; else trace += "e";
  if (i % 3 == 0) { trace += "3"; if (i) trace += "+"; } else if (i % 3 == 1) trace += "1"; else { trace += "2" }
  if (i > 100) trace += "never"; trace += ".";
}
check("alternating branches", trace, "e3.o1.e2.o3+.e1.o2.");

// The rest of a function after a return, with nested blocks and functions, is not run.
function early(n) {
  if (n < 2) return "small";
  for (var k = 0; k < 3; k++) { if (k == n) return "loop " + k; }
  return "big";
  function never() { return "never"; }
  { errors.push("after return"); }
}
var got = [];
for (var r = 0; r < 5; r++) got.push(early(r));
check("early returns", got.join(","), "small,small,loop 2,big,big");

// break and continue leave the rest of the block, however deep.
var seen = "";
for (var j = 0; j < 5; j++) {
  if (j == 1) { continue; seen += "x"; }
  if (j == 3) { break; { seen += "y"; } }
  seen += j;
}
check("break and continue", seen, "02");

// A thrown exception skips the rest of the try block each time round.
var caught = 0;
for (var t = 0; t < 4; t++) {
  try { if (t % 2) throw t; caught += 10; { caught += 100; } } catch (e) { caught += e; }
}
check("try blocks", caught, 10 + 100 + 1 + 10 + 100 + 3);

// Object literals and array brackets inside skipped statements do not confuse the jump.
var s = 0;
for (var q = 0; q < 4; q++) {
  if (q & 1) s += [1, 2, 3][q % 3] + ({ a: { b: q } }).a.b;
  else s -= 1;
}
check("brackets in skipped statements", s, (2 + 1) + (1 + 3) - 2);

// Functions defined in code read once keep their text exactly.
function outer() { var f = function (x) { return { v: x * 2 }; }; return f(21).v; }
check("nested function text", outer(), 42);
check("function text", String(function (a) { return a + 1; }), "function (a) {return a + 1;}");

result = errors.length == 0;

// Statements end to end: loops with break and continue, break and continue inside a switch
// inside loops, fall-through, try/catch/finally with every way out of the try block, for-in.
// Each wrong value adds its label to `errors`.
var errors = "";
var i, j, n, s, k;

for (i = 0; i < 5; i++) { if (i == 2) break; }
if (i !== 2) errors += "for break; ";
for (i = 0; i < 3; i++) { continue; }
if (i !== 3) errors += "for continue; ";
n = 0;
i = 0;
do { n++; } while (++i < 3);
if (n !== 3) errors += "do-while; ";
n = 0;
while (1) { while (1) { break; } n++; break; }
if (n !== 1) errors += "nested break; ";

s = "";
for (i = 0; i < 4; i++) {
  switch (i) {
    case 1: continue;
    case 2: break;
    default: s += "x";
  }
  s += i;
}
if (s !== "x02x3") errors += "switch in loop: " + s + "; ";
s = "";
switch (2) { case 1: s += "a"; case 2: s += "b"; case 3: s += "c"; break; default: s += "d"; }
if (s !== "bc") errors += "fall-through; ";
s = "";
switch (1) { case 1: s += "a"; default: s += "d"; }
if (s !== "ad") errors += "fall into default; ";
s = "";
switch (7) { case 1: s += "a"; default: s += "d"; case 2: s += "b"; }
if (s !== "db") errors += "default in the middle; ";

s = "";
try { s += "t"; throw "e"; } catch (e) { s += e; } finally { s += "f"; }
if (s !== "tef") errors += "try-catch-finally; ";
s = "";
for (i = 0; i < 3; i++) { try { if (i == 1) break; s += i; } finally { s += "f"; } }
if (s !== "0ff") errors += "finally after break; ";
s = "";
try { try { throw "x"; } finally { s += "f"; } } catch (e) { s += e; }
if (s !== "fx") errors += "exception through finally; ";

s = "";
for (k in {a: 1, b: 2}) s += k;
for (k in [5, 6]) s += k;
for (k in undefined) s += "never";
for (k in null) s += "never";
for (k in 5) s += "never";
for (k in true) s += "never";
if (s !== "ab01") errors += "for-in: " + s + "; ";

// Keys are strings, the indices of arrays and strings too.
s = "";
for (k in [5, 6]) s += typeof k + (k + 1);
for (k in "ab") s += typeof k + (k + 1);
if (s !== "string01string11string01string11") errors += "for-in key types: " + s + "; ";

// An own property hides the prototype's of the same name, at any depth; each name comes once.
function Base() {}
Base.prototype.a = 1;
Base.prototype.b = 2;
function Derived() { this.a = 3; }
Derived.prototype = new Base();
Derived.prototype.c = 4;
Derived.prototype.b = 5;
var keys = [];
for (k in new Derived()) keys.push(k);
if (keys.sort().join() !== "a,b,c") errors += "for-in shadowing: " + keys + "; ";

// The conditions of if, while, for and do-while decide as the same expression read as a value:
// comparisons that end the condition, ones whose value something else uses, and ones that are
// not numbers at all.
var conditions = ["a < b", "a <= b", "a > b", "a >= b", "a == b", "a != b", "a === b", "a !== b",
    "a < 2", "a === 2.5", "a != 0.5", "a + 1 < b * 2", "x = a < b", "x == a < b",
    "c ? a < b : a > b", "c ? a > b : a < b", "c && a < b", "c || a > b", "c || b && a < b",
    "a < b && c", "x = c && a < b", "!(a < b)",
    "(a < b)", "a < b == c", "abs(a) <= b", "s < b", "a < s", "x = 1, a < b", "a < b, c"];
var cases = [[1, 2, 0], [2, 1, 1], [2.5, 2.5, -0], [NaN, 1, 0], [-3, -3, 2], [0, -0, 0]];
var abs = function (v) { if (v < 0) return -v; return v; };
conditions.forEach(function (cond) {
  var ran = eval("(function (a, b, c) { var x = 0, s = '2', r = [], n = 0;" +
      "if (" + cond + ") r.push('if'); else r.push('else');" +
      "while (" + cond + ") { n++; break; } r.push(n); n = 0;" +
      "for (var k = 0; " + cond + "; k++) { n++; break; } r.push(n); n = 0;" +
      "do { n++; if (n > 1) break; } while (" + cond + "); r.push(n, x); return r.join(); })");
  var value = eval("(function (a, b, c) { var x = 0, s = '2', t = !!(" + cond + ");" +
      "return [t ? 'if' : 'else', t ? 1 : 0, t ? 1 : 0, t ? 2 : 1, x].join(); })");
  cases.forEach(function (v) {
    var got = ran(v[0], v[1], v[2]), want = value(v[0], v[1], v[2]);
    if (got !== want) errors += "condition " + cond + " on " + v + ": " + got + " vs " + want + ";";
  });
});

result = errors == "";

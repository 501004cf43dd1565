// Names looked up again and again inside one call: a call's own names, the globals it reads, and
// what changes under them while the call runs (globals deleted and made again, locals declared
// after a global of the same name was read, names that differ only late in their text).
var errors = [];
function check(label, got, want) {
  if (got !== want) errors.push(label + ": got " + got + ", want " + want);
}

// A global read in a loop, deleted and made again by a call in between: the new one is read.
var g = 1;
function remakeG() { delete g; g = 5; }
function sumG() {
  var s = 0;
  for (var i = 0; i < 3; i++) {
    s += g;
    if (i == 0) remakeG();
  }
  return s;
}
check("a global made again is read anew", sumG(), 11);

// The same in code outside any function.
var topSeen = [], tg = 1;
for (var ti = 0; ti < 3; ti++) {
  topSeen.push(tg);
  if (ti == 0) {
    delete tg;
    tg = 7;
  }
}
check("global code reads a global made again", topSeen.join(","), "1,7,7");

// A global that does not exist yet when first looked up, then is made by the call itself.
function makeLater() {
  var seen = typeof later1;
  later1 = 3;
  return seen + later1 + later1;
}
check("a global made during the call", makeLater(), "undefined33");

// A var statement adds a local when it runs: the global of that name is read until then.
var hidden = "global";
function hideByVar() {
  var seen = [];
  for (var i = 0; i < 3; i++) {
    seen.push(hidden);
    if (i == 1) var hidden = "local";
  }
  return seen.join(",");
}
check("a local declared later hides the global from then on", hideByVar(), "global,global,local");
check("the global itself is untouched", hidden, "global");

// A var statement met again names the same local: without a value it keeps the one it has.
function redeclared() {
  var log = [];
  for (var i = 0; i < 3; i++) {
    var kept;
    var reset = i;
    log.push(kept + ":" + reset);
    kept = i * 10;
  }
  return log.join(",");
}
check("a var met again is the same local", redeclared(), "undefined:0,0:1,10:2");

// Names that share their first four or eight characters, and longer ones.
function similarNames() {
  var abcd = 1, abcde = 2, abcdf = 3, abcdefgh = 4, abcdefgi = 5, abcdefghij = 6, abcdefghik = 7;
  var t = 0;
  for (var i = 0; i < 2; i++)
    t += abcd + abcde * 10 + abcdf * 100 + abcdefgh * 1000 + abcdefgi * 10000 +
         abcdefghij * 100000 + abcdefghik * 1000000;
  return t;
}
check("names sharing a prefix stay apart", similarNames(), 2 * 7654321);

// Names of nine to thirteen characters that differ only at their end, or only in length.
function longerNames() {
  var abcdefghi = 1, abcdefghj = 2, abcdefghijkl = 3, abcdefghijkm = 4, abcdefghijklm = 5;
  var abcdefghijk = 6, abcdefghij = 7;
  var t = 0;
  for (var i = 0; i < 2; i++) {
    t += abcdefghi + abcdefghj * 10 + abcdefghijkl * 100 + abcdefghijkm * 1000 +
         abcdefghijklm * 10000 + abcdefghijk * 100000 + abcdefghij * 1000000;
    abcdefghijkl += 1;
  }
  return t;
}
check("longer names stay apart", longerNames(), 2 * 7654321 + 100);

// More names than a call keeps at once: those put out by others are found again.
function manyNames() {
  var code = "var t = 0;";
  for (var i = 0; i < 40; i++) code += "var v" + i + " = " + i + ";";
  code += "for (var k = 0; k < 3; k++) { ";
  for (var j = 0; j < 40; j++) code += "t += v" + j + "; v" + j + "++; ";
  return eval(code + "} t;");
}
check("forty locals read in turn", manyNames(), 3 * 780 + 3 * 40);

// Recursion: every level reads its own parameter and local, also after the calls below it return.
function depthSum(n) {
  var mine = n * 2;
  if (n == 0) return 0;
  var below = depthSum(n - 1);
  return below + mine + n;
}
check("each level of a recursion has its own names", depthSum(20) + "," + depthSum(45), "630,3105");

// A closure called while its defining call runs reads and writes that call's variables.
function withInner() {
  var count = 0;
  function bump() { count++; return count; }
  var a = bump(), b = bump();
  count += 10;
  return a + "," + b + "," + bump() + "," + count;
}
check("an inner function shares the running call's names", withInner(), "1,2,13,13");

// A parameter named like a global hides it; the global is read where it is not hidden.
var shadowMe = "global";
function readParam(shadowMe) { return shadowMe; }
function readGlobal() { return shadowMe; }
check("a parameter hides the global", readParam("param") + readGlobal() + readParam(1), "paramglobal1");

// Calls that follow each other at the same depth, each with its own parameters: what one of them
// found outside its scope is no answer for the next, whose parameter, own name or closed-over
// variable may have that name.
var q = "gq", me = "gme";
function readQ() { return q; }
function paramQ(q) { return q; }
function nine(a, b, c, d, e, f, g, h, q) { return q; }
function twice(q, q) { return q; }
var named = function me(n) { return n ? me(n - 1) : typeof me; };
function closedQ() {
  var q = "closed";
  function inner() { return q; }
  return [readQ, inner];
}
function viaCall(fn) { return fn(); }
function typeOfLater() { return typeof laterMade; }
var seq = [], pair = closedQ();
for (var si = 0; si < 3; si++) {
  if (si == 2) laterMade = 1;
  seq.push(readQ(), paramQ(si), readQ(), nine(0, 0, 0, 0, 0, 0, 0, 0, "n" + si), readQ(),
           twice("first", "second"), named(1), me, viaCall(pair[0]), viaCall(pair[1]),
           viaCall(readQ), typeOfLater());
  if (si == 0) {
    delete q;
    q = "gq2";
  }
}
check("calls in turn at one depth",
      seq.join(","),
      "gq,0,gq,n0,gq,first,function,gme,gq,closed,gq,undefined," +
          "gq2,1,gq2,n1,gq2,first,function,gme,gq2,closed,gq2,undefined," +
          "gq2,2,gq2,n2,gq2,first,function,gme,gq2,closed,gq2,number");

result = errors.length == 0;
if (!result) print(errors.join("\n"));

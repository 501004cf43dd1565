// Closures over the scope stack: functions keep the scopes they were defined in (not copies), so
// they see later changes, keep a finished call's variables alive and share them with each other;
// loop variables are shared unless a call gives each iteration its own; named function
// expressions see their own name; a redeclared function runs its new body everywhere.
var errors = [];
function check(label, got, want) {
  if (got !== want) errors.push(label + ": got " + got + ", want " + want);
}

function makeCounter() {
  var count = 0;
  return function() { count++; return count; };
}
var c1 = makeCounter(), c2 = makeCounter();
c1(); c1();
check("a counter keeps its count", c1(), 3);
check("each call makes a new scope", c2(), 1);

function pair() {
  var v = 1;
  return { get: function() { return v; }, set: function(x) { v = x; } };
}
var p = pair();
p.set(42);
check("two closures share one scope", p.get(), 42);

function later() {
  var x = "before";
  var f = function() { return x; };
  x = "after";
  return f;
}
check("a closure sees later changes", later()(), "after");

var shared = [];
for (var i = 0; i < 3; i++) shared[i] = function() { return i; };
check("loop closures share the loop variable", "" + shared[0]() + shared[1]() + shared[2](), "333");
var own = [];
for (var j = 0; j < 3; j++) own[j] = (function(k) { return function() { return k; }; })(j);
check("a call per iteration captures each value", "" + own[0]() + own[1]() + own[2](), "012");
var sums = [];
for (var a = 0; a < 3; a++) {
  for (var b = 0; b < 2; b++)
    sums.push((function(x, y) { return function() { return x * 10 + y; }; })(a, b));
}
check("closures over two loop variables", sums[0]() + "," + sums[3]() + "," + sums[5](), "0,11,21");

function outerFn(a) {
  return function(b) {
    return function(c) { return a + b + c; };
  };
}
check("three levels of scopes", outerFn("x")("y")("z"), "xyz");
function deepShadow() {
  var v = "outer";
  function mid() { var v = "mid"; return function() { return v; }; }
  return mid()();
}
check("the nearest scope wins", deepShadow(), "mid");
var globalSeen = "g";
function seesGlobal() { return function() { return globalSeen; }; }
globalSeen = "g2";
check("globals are found after the scopes", seesGlobal()(), "g2");
function noCallerScope() { return typeof callerOnly; }
function caller() { var callerOnly = 1; return noCallerScope(); }
check("a callee does not see its caller's variables", caller(), "undefined");

var fact = function me(n) { return n <= 1 ? 1 : n * me(n - 1); };
check("a named function expression calls itself", fact(5), 120);
check("its name is not a variable outside", typeof me, "undefined");
var named = function inner(inner) { return inner; };
check("a parameter hides the function's own name", named(7), 7);

function redeclared() { return 1; }
var kept = redeclared;
function redeclared() { return 2; }
check("a redeclared function runs its new body through old references", kept(), 2);

function makeAdders() {
  var adders = {};
  for (var n = 1; n <= 3; n++)
    adders["add" + n] = (function(m) { return function(x) { return x + m; }; })(n);
  return adders;
}
var adders = makeAdders();
check("closures stored in an object", adders.add1(10) + adders.add3(10), 24);

function accumulate() {
  var total = 0;
  function step(v) { total += v; return step; }
  step(1)(2)(3);
  return total;
}
check("a declared inner function captures its scope", accumulate(), 6);

result = errors.length == 0;

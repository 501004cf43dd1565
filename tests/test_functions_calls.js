// Calls end to end: parameters and missing or extra arguments, return values from every kind of
// statement, single-expression bodies, `this` in methods, plain calls and eval, native built-ins
// and the errors a bad call raises.
var errors = [];
function check(label, got, want) {
  if (got !== want) errors.push(label + ": got " + got + ", want " + want);
}

// ---- parameters and arguments ----
function add(a, b) { return a + b; }
check("missing argument reads undefined", isNaN(add(1)), true);
check("two arguments", add(2, 3), 5);
check("extra arguments ignored", add(1, 2, 3), 3);
function argList() { var s = ""; for (var i in arguments) s += arguments[i]; return s; }
check("arguments lists every argument", argList("a", "b", "c"), "abc");
function firstAndRest(x) { return x + ":" + arguments[1] + arguments[2]; }
check("extra arguments reach arguments", firstAndRest(1, 2, 3), "1:23");
var viaNative = [7].map(function (x) { return x + ":" + arguments.length + ":" + arguments[1] + ":" + arguments[2].length; });
check("a built-in's callback gets its extra arguments too", viaNative[0], "7:3:0:1");
function hidden(x) { var keys = ""; for (var k in arguments) keys += k; return keys + Object.keys(arguments).length; }
check("arguments keys formal and extra arguments alike by index", hidden(1, 2, 3), "0123");
function shadow(x) { x = 5; return x; }
var outer = 1;
check("assigning a parameter", shadow(outer), 5);
check("the caller's variable is untouched", outer, 1);
function order() { var s = ""; for (var i in arguments) s += arguments[i]; return s; }
var seq = "";
function note(v) { seq += v; return v; }
order(note(1), note(2), note(3));
check("arguments are evaluated left to right", seq, "123");
var local = "global";
function argumentScope(v) { var local = "callee"; return v; }
check("arguments are read in the caller's scope", argumentScope(local), "global");

// ---- return values ----
function noReturn() { var x = 1; }
function bareReturn() { return; }
function earlyReturn(n) { if (n > 0) { return "pos"; } return "other"; }
function returnFromLoop() {
  for (var i = 0; i < 10; i++) { while (true) { if (i == 3) return i; break; } }
  return -1;
}
function returnFromSwitch(k) {
  switch (k) { case 1: return "one"; default: return "many"; }
  return "after";
}
function returnThroughFinally() { var s = "t"; try { return s; } finally { s += "f"; note("F"); } }
function statementsAfterReturnDoNotRun() { return 1; note("never"); }
seq = "";
check("no return", noReturn(), undefined);
check("bare return", bareReturn(), undefined);
check("early return", earlyReturn(1) + earlyReturn(0), "posother");
check("return from nested loops", returnFromLoop(), 3);
check("return from a switch", returnFromSwitch(1) + returnFromSwitch(9), "onemany");
check("finally runs and the return value stays", returnThroughFinally(), "t");
check("statements after return", statementsAfterReturnDoNotRun(), 1);
check("side effects", seq, "F");

// ---- single-expression bodies ----
function square(x) { return x * x; }
function squareThenMore(x) { return x * x; note("never"); }
var emptyBody = function() {};
var returnsNothing = function() { return };
seq = "";
check("single expression", square(7), 49);
check("text after the expression is not run", squareThenMore(3), 9);
check("empty body", emptyBody(), undefined);
check("return without value", returnsNothing(), undefined);
check("no side effects", seq, "");
check("nested calls", square(square(2)), 16);
check("a call in an argument list", add(square(2), square(3)), 13);

// ---- this ----
var marker = "root";
function whoAmI() { return this.marker; }
var obj = { marker: "obj", who: whoAmI, inner: { marker: "inner", who: whoAmI } };
check("plain call", whoAmI(), "root");
check("method call", obj.who(), "obj");
check("method of a nested object", obj.inner.who(), "inner");
check("method by index", obj["who"](), "obj");
var detached = obj.who;
check("detached method", detached(), "root");
check("this at the top level is the root", this.marker, "root");
obj.viaEval = function() { return eval("this.marker"); };
check("eval keeps the caller's this", obj.viaEval(), "obj");
obj.nested = function() { function helper() { return this.marker; } return helper(); };
check("a plain call inside a method", obj.nested(), "root");
obj.chain = function() { return this; };
check("a method returns this", obj.chain().chain().marker, "obj");

// ---- call, apply and bind ----
function describe(a, b, c) { return this.marker + ":" + a + b + c + ":" + arguments.length; }
var other = { marker: "other" };
check("call sets this and passes arguments", describe.call(obj, 1, 2, 3), "obj:123:3");
check("apply takes an array", describe.apply(other, [1, 2]), "other:12undefined:3");
var bound = describe.bind(obj, "x");
check("bound arguments come first", bound(2, 3), "obj:x23:3");
check("a bound this wins over call's", bound.call(other, 7, 8), "obj:x78:3");
check("binding a bound function adds arguments", bound.bind(other, "y")("z"), "obj:xyz:3");
check("a bound native", Math.max.bind(null, 5)(1, 9), 9);
var calls = [
  ["call with nothing", function () { return describe.call(); }, "root:undefinedundefinedundefined:3"],
  ["call with this only", function () { return describe.call(obj); }, "obj:undefinedundefinedundefined:3"],
  ["call passes undefined on", function () { return describe.call(obj, undefined, 2); }, "obj:undefined2undefined:3"],
  ["call of a bound call", function () { return describe.call.bind(describe, obj, "p")("q"); }, "obj:pqundefined:3"],
  ["call on a number", function () {
    try { Function.prototype.call.call(5, obj); } catch (e) { return e.name + ": " + e.message; }
  }, "TypeError: Expecting a function to call, got Number"]
];
calls.forEach(function (c) { check(c[0], c[1](), c[2]); });
function argumentCount() { return arguments.length; }
function callWith(n) {
  var list = [];
  for (var i = 0; i < n; i++) list.push(", " + i);
  try { return eval("argumentCount.call(null" + list.join("") + ")"); } catch (e) { return e.name + ": " + e.message; }
}
check("call with 64 arguments", callWith(64), 64);
check("call with 65 arguments", callWith(65),
      "RangeError: Array passed to Function.apply is too big! Maximum 64 arguments, got 65");
// A built-in hands its values over in an array: fewer than the formals, more, and after bound ones.
var handed = [
  [[3].map(function (a, b, c, d) { return a + ":" + b + ":" + c.length + ":" + d; })[0], "3:0:1:undefined"],
  [[3].map(function () { return arguments.length + ":" + arguments[0]; })[0], "3:3"],
  [[4, 5].map(describe.bind(other, "q"))[1], "other:q51:4"],
  [[2, 1].sort(function (a, b, extra) { return a - b + (extra === undefined ? 0 : 99); })[0], 1]
];
handed.forEach(function (c, i) { check("values handed over by a built-in " + i, c[0], c[1]); });

// ---- native functions ----
check("native with a cell result", parseInt("42"), 42);
check("native with an argument array", Math.max(1, 5, 3), 5);
check("native method with this", "abcdef".indexOf("d"), 3);
check("native result in an expression", Math.max(2, 4) * 10 + parseInt("1"), 41);
check("eval of a call", eval("add(2, 2)"), 4);
seq = "";
check("native code calls back", "abc".replace("b", function(m) { note(m); return "X"; }), "aXc");
check("the callback ran once", seq, "b");

// ---- bad calls ----
function messageOf(code) {
  try { eval(code); } catch (e) { return e instanceof Error ? e.message : "not an Error: " + e; }
  return "no exception";
}
var five = 5, nothing, o = {};
check("calling a number", messageOf("five()"), "Expecting a function to call, got Number");
check("calling a string", messageOf("'abc'()"), "Expecting a function to call, got String");
check("calling an object", messageOf("o()"), "Expecting a function to call, got Object");
check("calling an undefined variable", messageOf("nothing()"), "Function \"nothing\" not found!");
check("calling a missing method", messageOf("o.missing(1)"), "Function \"missing\" not found!");
check("calling an undeclared name", messageOf("nowhere()"), "\"nowhere\" is not defined");
seq = "";
try { five(note(1)); } catch (e) {}
check("arguments of a non-function are not evaluated", seq, "");
var pushed = [];
try { pushed.push(1, nowhere); } catch (e) {}
check("a native is not called after its argument threw", pushed.length, 0);
function thrower() { throw "inside"; }
var caught = "";
try { add(thrower(), note("x")); } catch (e) { caught = e; }
check("an exception in an argument stops the call", caught, "inside");

// Members of values that die at the end of the expression read as their values, undefined too.
function withUndefined() { return {v: undefined, w: 2}; }
function secondArgument(a, b, c) { return arguments[1]; }
check("undefined member of a call's result", typeof withUndefined().v, "undefined");
check("other member of a call's result", withUndefined().w, 2);
check("undefined member of a literal", ({x: undefined}).x, undefined);
check("undefined argument read through arguments", secondArgument(1, undefined, 3), undefined);
function Counter() { this.n = undefined; this.n = 1; this.n += 1; this.n++; }
check("members of this are assigned again", new Counter().n, 3);

// ---- name and length ----
function declared(a, b) { return a + b; }
var expression = function named() { return 1; };
var anonymous = function () { return 1; };
function makeInner() { function inner(x) { return x; } return inner; }
function emptyInside() { function empty() {} return empty.name; }
var holder = { method: function () { return 1; } };
var names = [
  // [function, name, length]
  [declared, "declared", 2],
  [expression, "named", 0],
  [anonymous, "anonymous", 0],
  [makeInner(), "inner", 1],
  [holder.method, "", 0]
];
for (var i = 0; i < names.length; i++) {
  check("name " + i, names[i][0].name, names[i][1]);
  check("length " + i, names[i][0].length, names[i][2]);
}
check("a function with an empty body", emptyInside(), "empty");
check("length is own", declared.hasOwnProperty("length"), true);
check("name is own", declared.hasOwnProperty("name"), true);
check("neither is enumerable", Object.keys(declared).length, 0);
check("an object has no name", ({}).name, undefined);

result = errors.length == 0;

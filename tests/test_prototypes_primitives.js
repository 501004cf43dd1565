// Properties of primitive values: a missing one reads as undefined (feature detection depends on
// it), an assignment to one is dropped, and members added to the class prototypes are found.
var errors = [];
function check(what, got, want) {
  if (got !== want)
    errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function raised(f) {
  try { f(); } catch (e) { return e.name + ": " + e.message; }
  return "nothing raised";
}

var s = "abc", n = 5, b = true;
var reads = [
  ["'a'.foo", function () { return "a".foo; }, undefined],
  ["typeof 'abc'.foo", function () { return typeof "abc".foo; }, "undefined"],
  ["(5).length", function () { return (5).length; }, undefined],
  ["true.foo", function () { return true.foo; }, undefined],
  ["(1.5).x", function () { return (1.5).x; }, undefined],
  ["s['x' + 1]", function () { return s["x" + 1]; }, undefined],
  ["n[0]", function () { return n[0]; }, undefined],
  ["new Uint8Array(2).foo", function () { return new Uint8Array(2).foo; }, undefined],
  ["feature test s.trim", function () { return s.trim ? "has" : "lacks"; }, "has"],
  ["feature test s.nope", function () { return s.nope ? "has" : "lacks"; }, "lacks"],
  ["s.length", function () { return s.length; }, 3],
  ["true.toString()", function () { return true.toString(); }, "true"],
  ["constructor of a boolean", function () { return b.constructor === Boolean; }, true],
];
for (var i = 0; i < reads.length; i++) check(reads[i][0], reads[i][1](), reads[i][2]);

s.x = 1;
n.y = 2;
b.z = 3;
s[7] = "q";
check("assignments to primitives are dropped", [s.x, n.y, b.z, s[7], s].join(), ",,,,abc");
s.length = 1;
check("a string's length stays", s.length, 3);

String.prototype.shout = function () { return this.toUpperCase() + "!"; };
Number.prototype.twice = function () { return this * 2; };
Boolean.prototype.flip = function () { return !this.valueOf(); };
check("String.prototype addition", "hey".shout(), "HEY!");
check("Number.prototype addition", (21).twice(), 42);
check("Boolean.prototype addition", false.flip(), true);
delete String.prototype.shout;
check("removed again", "hey".shout, undefined);

check("calling a missing method", raised(function () { "abc".nothing(); }),
      'TypeError: Function "nothing" not found!');
check("calling a boolean", raised(function () { b(); }),
      "TypeError: Expecting a function to call, got Boolean");
check("a property of undefined", raised(function () { var u; return u.p; }),
      "TypeError: Field or method \"p\" does not already exist, and can't create it on undefined");
check("a property of null", raised(function () { return null["p"]; }),
      "TypeError: Field or method \"p\" does not already exist, and can't create it on null");
check("undefined has no members, not even globals", raised(function () { return undefined.print; }),
      "TypeError: Field or method \"print\" does not already exist, and can't create it on undefined");

// Built-in methods called straight from their value, read once first so that later calls take
// the short way: `this`, arguments in order, what follows the call, and errors raised inside.
var order = [];
function arg(v) { order.push(v); return v; }
var called = [
  ["charAt", function () { return s.charAt(1); }, "b"],
  ["chained members", function () { return s.substring(1).toUpperCase().length; }, 2],
  ["number this", function () { return n.toString(2); }, "101"],
  ["boolean this", function () { return b.toString(); }, "true"],
  ["array this", function () { return [3, 4].indexOf(4); }, 1],
  ["no arguments", function () { return s.charCodeAt(); }, 97],
  ["extra arguments", function () { return s.indexOf("c", 0, 99, 100); }, 2],
  ["arguments in order", function () { order = []; s.substring(arg(0), arg(2)); return order.join(); }, "0,2"],
  ["index of the result", function () { return s.split("")[2]; }, "c"],
  ["read, not called", function () { var f = s.charAt; return f.call("xyz", 2); }, "z"],
  ["raised inside", function () { return raised(function () { [].reduce(function () {}); }); },
   "TypeError: Array.reduce without initial value required non-empty array"],
  ["caught inside a method's callback", function () {
    return [1].map(function () { try { null.x; } catch (e) { return "caught"; } })[0];
  }, "caught"]
];
for (var round = 0; round < 2; round++)
  called.forEach(function (c) { check(c[0] + " (" + round + ")", c[1](), c[2]); });
String.prototype.charAt = function () { return "own"; };
check("a method replaced after calls", s.charAt(0), "own");
delete String.prototype.charAt;
check("the built-in method again", s.charAt(0), "a");

result = errors.length == 0;

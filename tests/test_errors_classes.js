// The error classes: construction with and without new, instanceof and constructor through the
// prototype chain, name and message from the prototypes, toString read at call time, subclasses,
// and the classes of the errors the system raises.
var errors = [];
function check(what, got, want) {
  if (got !== want)
    errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}

check("String(new Error())", String(new Error()), "Error");
check("String(new Error(\"x\"))", String(new Error("x")), "Error: x");
check("Error without new", String(Error("x")), "Error: x");
check("undefined message", new Error(undefined).hasOwnProperty("message"), false);
check("null message", new Error(null).message, "null");

var classes = [[SyntaxError, "SyntaxError"], [TypeError, "TypeError"],
               [InternalError, "InternalError"], [ReferenceError, "ReferenceError"],
               [RangeError, "RangeError"], [URIError, "URIError"], [EvalError, "EvalError"],
               [Error, "Error"]];
for (var i = 0; i < classes.length; i++) {
  var C = classes[i][0], name = classes[i][1];
  var e = new C("m");
  check(name + " toString", e.toString(), name + ": m");
  check(name + " instanceof its class", e instanceof C, true);
  check(name + " instanceof Error", e instanceof Error, true);
  check(name + " constructor", e.constructor, C);
  check(name + " message", e.message, "m");
  check(name + " name", e.name, name);
  check(name + ".prototype.name", C.prototype.name, name);
  check(name + ".prototype.message", C.prototype.message, "");
  check(name + " without new", C("n") instanceof C, true);
  if (C !== Error)
    check(name + ".prototype inherits", Object.getPrototypeOf(C.prototype), Error.prototype);
}

var changed = new Error("first");
changed.message = "second";
check("toString reads message when called", changed.toString(), "Error: second");
changed.name = "";
check("an empty name leaves the message", changed.toString(), "second");
check("toString of a plain object", Error.prototype.toString.call({}), "Error");
check("toString of a named object", Error.prototype.toString.call({name: "N", message: "m"}),
      "N: m");

// A subclass the ES5 way: its prototype an instance, its own name there.
function MyError(m) { this.message = m; }
MyError.prototype = new Error();
MyError.prototype.name = "MyError";
var mine = new MyError("x");
check("subclass toString", String(mine), "MyError: x");
check("subclass instanceof Error", mine instanceof Error, true);
function Sub(m) { this.message = m; }
Sub.prototype = Object.create(RangeError.prototype);
check("a name inherited from RangeError", new Sub("y").toString(), "RangeError: y");

// What the system raises, by class.
function classOf(f) {
  try { f(); } catch (e) {
    for (var i = 0; i < classes.length; i++) if (e.constructor === classes[i][0]) return classes[i][1];
    return "not an error: " + e;
  }
  return "nothing raised";
}
var raised = [
  [function () { undefinedVariable + 1; }, "ReferenceError"],
  [function () { null.f(); }, "TypeError"],
  [function () { var u; u.x; }, "TypeError"],
  [function () { var u; u.x = 1; }, "TypeError"],
  [function () { undefined[0]; }, "TypeError"],
  [function () { var n = 5; n(); }, "TypeError"],
  [function () { ({}).nothing(); }, "TypeError"],
  [function () { "abc".nothing(); }, "TypeError"],
  [function () { new 5; }, "TypeError"],
  [function () { new Math.max(); }, "TypeError"],
  [function () { 1 in 5; }, "TypeError"],
  [function () { ({}) instanceof 5; }, "TypeError"],
  [function () { eval("var y = 3 -"); }, "SyntaxError"],
];
for (var r = 0; r < raised.length; r++)
  check("raised by " + raised[r][0], classOf(raised[r][0]), raised[r][1]);

var caught = "nothing";
try { undefinedVariable + 1; } catch (e) { caught = e; }
check("its message", caught.message, '"undefinedVariable" is not defined');

result = errors.length == 0;

// The error classes: construction with and without new, instanceof through the prototype
// chain, toString read at call time, the JSON form, and errors raised by the system.
var errors = [];
function check(what, got, want) {
  if (got !== want)
    errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}

check("String(new Error())", String(new Error()), "Error");
check("String(new Error(\"x\"))", String(new Error("x")), "Error: x");
check("Error without new", String(Error("x")), "Error: x");
check("undefined message", JSON.stringify(new Error(undefined)), '{"type":"Error"}');
check("null message", JSON.stringify(new Error(null)), '{"msg":"null","type":"Error"}');
check("JSON of a TypeError", JSON.stringify(new TypeError("bad")),
      '{"msg":"bad","type":"TypeError"}');

var classes = [[SyntaxError, "SyntaxError"], [TypeError, "TypeError"],
               [InternalError, "InternalError"], [ReferenceError, "ReferenceError"],
               [Error, "Error"]];
for (var i = 0; i < classes.length; i++) {
  var e = new classes[i][0]("m");
  check(classes[i][1] + " toString", e.toString(), classes[i][1] + ": m");
  check(classes[i][1] + " instanceof its class", e instanceof classes[i][0], true);
  check(classes[i][1] + " instanceof Error", e instanceof Error, true);
  check(classes[i][1] + " message", e.message, "m");
  check(classes[i][1] + " name", e.name, classes[i][1]);
}

var changed = new Error("first");
changed.msg = "second";
check("toString reads msg when called", changed.toString(), "Error: second");
check("toString of a plain object", Error.prototype.toString.call({}), "Error");

var caught = "nothing";
try { undefinedVariable + 1; } catch (e) { caught = e; }
check("a raised ReferenceError", caught instanceof ReferenceError, true);
check("its message", caught.message, '"undefinedVariable" is not defined');

result = errors.length == 0;

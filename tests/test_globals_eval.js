// eval, arguments, global and the Function constructor: which scope eval sees, errors from the
// evaluated text, and functions made from texts.
var errors = [];
function check(what, got, want) {
  if (got !== want)
    errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function raisedBy(f) {
  try { f(); } catch (e) { return String(e); }
  return "nothing";
}

check("eval", eval("1 + 2"), 3);
eval("var w = 2");
check("a global from eval", w, 2);
check("global", global.w, 2);
check("eval of a value", eval(7), 7);
check("eval()", eval(), undefined);
check("eval of a syntax error", raisedBy(function() { eval("1 +* 2"); }).indexOf("SyntaxError"), 0);
// Inside a call eval sees `this` and the globals, not the function's own variables.
function hidden() { var v = 1; return eval("v"); }
check("eval inside a function", raisedBy(hidden), 'ReferenceError: "v" is not defined');
var obj = { x: 5, run: function() { return eval("x + w"); } };
check("eval with this", obj.run(), 7);

function f(a, b, c) { return arguments; }
check("arguments", JSON.stringify(f(1)), "[1,null,null]");
check("extra arguments", JSON.stringify(f(1, 2, 3, 4)), "[1,2,3,4]");
var topLevel = "nothing";
try { arguments; } catch (e) { topLevel = String(e); }
check("arguments at the top level", topLevel,
      "ReferenceError: Can only use 'arguments' variable inside a function");
check("arguments in eval inside a call", raisedBy(function() { return eval("arguments"); }),
      "ReferenceError: Can only use 'arguments' variable inside a function");

var add = Function("a", "b", "return a+b");
check("Function", add(2, 3), 5);
check("Function with a list of names", new Function("a, b", "return a*b")(4, 5), 20);
check("Function returning this", Function("return this")(), global);
check("Function()", Function()(), undefined);

result = errors.length == 0;

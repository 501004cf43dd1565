// instanceof with JavaScript and built-in classes: objects by their prototype chain, other values
// by their built-in class, the error classes through Error, and a right side that is not a
// function.
var errors = [];
function check(label, got, want) {
  if (got !== want) errors.push(label + ": got " + got + ", want " + want);
}

var cases = [
  ["function instanceof Function", function() {} instanceof Function, true],
  ["function instanceof Object", function() {} instanceof Object, true],
  ["native function instanceof Function", parseInt instanceof Function, true],
  ["array instanceof Array", [] instanceof Array, true],
  ["array instanceof Object", [1] instanceof Object, true],
  ["object instanceof Object", {} instanceof Object, true],
  ["object instanceof Array", {} instanceof Array, false],
  ["array instanceof Function", [] instanceof Function, false],
  ["string instanceof String", "s" instanceof String, true],
  ["number instanceof Number", 5 instanceof Number, true],
  ["new Error instanceof Error", new Error("x") instanceof Error, true],
  ["new TypeError instanceof Error", new TypeError() instanceof Error, true],
  ["new TypeError instanceof TypeError", new TypeError() instanceof TypeError, true],
  ["new SyntaxError instanceof Error", new SyntaxError("s") instanceof Error, true],
  ["new ReferenceError instanceof Error", new ReferenceError("r") instanceof Error, true],
  ["new InternalError instanceof Error", new InternalError("i") instanceof Error, true],
  ["new TypeError instanceof SyntaxError", new TypeError() instanceof SyntaxError, false],
  ["new Error instanceof TypeError", new Error() instanceof TypeError, false],
  ["error instanceof Object", new Error() instanceof Object, true],
  ["undefined instanceof Object", undefined instanceof Object, false],
  ["null instanceof Object", null instanceof Object, false],
];
for (var i = 0; i < cases.length; i++) check(cases[i][0], cases[i][1], cases[i][2]);

var raised = "none";
try { eval("x = {}; x instanceof 5"); } catch (e) { raised = e.message; }
check("a right side that is not a function", raised,
      "Expecting a function on RHS in instanceof check, got Number");

var thrown;
try { null.foo; } catch (e) { thrown = e; }
check("a raised error is an Error", thrown instanceof Error, true);
try { nowhere; } catch (e) { thrown = e; }
check("a ReferenceError is a ReferenceError", thrown instanceof ReferenceError, true);
check("and an Error", thrown instanceof Error, true);

function Base() {}
function Derived() {}
Derived.prototype = new Base();
var d = new Derived();
check("derived instance of its base", d instanceof Base, true);
check("a prototype is not an instance of its own class", Base.prototype instanceof Base, false);
Derived.prototype = {};
check("replacing the prototype cuts old instances off", d instanceof Derived, false);
check("but keeps their chain to the base", d instanceof Base, true);

result = errors.length == 0;

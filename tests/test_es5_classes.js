// Object.prototype.toString names a value's class, while each built-in class keeps a toString
// of its own (an array joins, a boolean or string gives its text, a function its code).
var errors = [];
function check(what, got, want) {
  if (got !== want)
    errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function raised(f) {
  try { f(); } catch (e) { return e.name; }
  return "nothing raised";
}

var toString = Object.prototype.toString;
var classes = [
  [[], "Array"], [[1, 2], "Array"], [function () {}, "Function"], [Math.max, "Function"],
  [Array, "Function"], ["s", "String"], ["", "String"], [1, "Number"], [1.5, "Number"],
  [NaN, "Number"], [true, "Boolean"], [false, "Boolean"], [new Date(0), "Date"],
  [new Error("x"), "Error"], [new TypeError("x"), "Error"], [new RangeError(), "Error"],
  [undefined, "Undefined"], [null, "Null"], [{}, "Object"], [Object.create(null), "Object"],
  [Math, "Math"], [JSON, "JSON"],
];
for (var i = 0; i < classes.length; i++)
  check("class " + i, toString.call(classes[i][0]), "[object " + classes[i][1] + "]");
check("of an instance", toString.call(new (function F() {})()), "[object Object]");
function Sub() {}
Sub.prototype = new Error("sub");
check("an error subclass instance", toString.call(new Sub()), "[object Error]");
check("through apply", toString.apply([3]), "[object Array]");

var own = [
  ["[1,[2,3]].toString()", [1, [2, 3]].toString(), "1,2,3"],
  ["String([1,2])", String([1, 2]), "1,2"],
  ["true.toString()", true.toString(), "true"],
  ["false + ''", false + "", "false"],
  ["'ab'.toString()", "ab".toString(), "ab"],
  ["'ab'.valueOf()", "ab".valueOf(), "ab"],
  ["String.prototype.toString()", String.prototype.toString(), ""],
  ["Boolean.prototype.toString()", Boolean.prototype.toString(), "false"],
  ["a function's toString is its text", (function f(a) { return a; }).toString().indexOf("return a"),
   String(function f(a) { return a; }).indexOf("return a")],
  ["Math.max.toString()", Math.max.toString(), String(Math.max)],
  ["({}).toString()", ({}).toString(), "[object Object]"],
  ["'' + {}", "" + {}, "[object Object]"],
  ["String(new Date(0)).length", String(new Date(0)).length > 10, true],
  ["new Error('m').toString()", new Error("m").toString(), "Error: m"],
  ["(255).toString(16)", (255).toString(16), "ff"],
];
for (var i = 0; i < own.length; i++) check(own[i][0], own[i][1], own[i][2]);

// Array's toString joins anything with a join; without one it is Object's.
check("array-like with join", Array.prototype.toString.call({ join: function () { return "J"; } }),
      "J");
check("array-like without join", Array.prototype.toString.call({ length: 2 }), "[object Object]");
var wrong = [
  ["String.prototype.toString.call({})", function () { String.prototype.toString.call({}); }],
  ["String.prototype.valueOf.call(1)", function () { String.prototype.valueOf.call(1); }],
  ["Boolean.prototype.toString.call('x')", function () { Boolean.prototype.toString.call("x"); }],
  ["Function.prototype.toString.call({})", function () { Function.prototype.toString.call({}); }],
];
for (var i = 0; i < wrong.length; i++) check(wrong[i][0], raised(wrong[i][1]), "TypeError");

result = errors.length == 0;

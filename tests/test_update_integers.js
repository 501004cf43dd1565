// Updating a variable or property that holds an integer: ++, --, compound assignment and plain
// assignment give the same numbers as the general arithmetic (overflow past 32 bits, -0, NaN,
// unsigned shifts), and attributes still hold (read-only, accessors, inherited properties).
var errors = [];
function same(a, b) { return a === b ? a !== 0 || 1 / a === 1 / b : a !== a && b !== b; }
function show(v) { return v === 0 && 1 / v < 0 ? "-0" : String(v); }
function check(label, got, want) {
  if (!same(got, want)) errors.push(label + ": got " + show(got) + ", want " + show(want));
}

// [start, operator, operand, result]
var cases = [
  [2147483647, "+=", 1, 2147483648], [-2147483648, "-=", 1, -2147483649],
  [65536, "*=", 65536, 4294967296], [0, "*=", -3, -0], [-5, "*=", 0, -0],
  [7, "%=", 0, NaN], [-4, "%=", 2, -0], [-7, "%=", 2, -1], [7, "%=", -2, 1],
  [-1, ">>>=", 0, 4294967295], [-16, ">>>=", 2, 1073741820], [1, "<<=", 31, -2147483648],
  [-16, ">>=", 2, -4], [6, "&=", 3, 2], [6, "|=", 3, 7], [6, "^=", 3, 5], [7, "/=", 2, 3.5],
  [1, "+=", 0.5, 1.5], [1, "+=", "x", "1x"], [3, "-=", "1", 2],
];
// The same update of a parameter and of a global.
function onLocal(x, op, y) {
  switch (op) {
  case "+=": x += y; break;
  case "-=": x -= y; break;
  case "*=": x *= y; break;
  case "/=": x /= y; break;
  case "%=": x %= y; break;
  case "&=": x &= y; break;
  case "|=": x |= y; break;
  case "^=": x ^= y; break;
  case "<<=": x <<= y; break;
  case ">>=": x >>= y; break;
  case ">>>=": x >>>= y; break;
  }
  return x;
}
function onGlobal(x, op, y) {
  globalValue = x;
  switch (op) {
  case "+=": globalValue += y; break;
  case "-=": globalValue -= y; break;
  case "*=": globalValue *= y; break;
  case "/=": globalValue /= y; break;
  case "%=": globalValue %= y; break;
  case "&=": globalValue &= y; break;
  case "|=": globalValue |= y; break;
  case "^=": globalValue ^= y; break;
  case "<<=": globalValue <<= y; break;
  case ">>=": globalValue >>= y; break;
  case ">>>=": globalValue >>>= y; break;
  }
  return globalValue;
}
cases.forEach(function(c) {
  var label = c[0] + " " + c[1] + " " + c[2];
  check("local " + label, onLocal(c[0], c[1], c[2]), c[3]);
  check("global " + label, onGlobal(c[0], c[1], c[2]), c[3]);
});

function steps() {
  var log = [];
  var i = 2147483646;
  log.push(i++, i++, i);
  var j = -2147483647;
  log.push(--j, --j);
  var k = 5;
  log.push(k++ + k, ++k + k);
  return log.join(",");
}
check("++ and -- across 32 bits, old and new values", steps(),
      "2147483646,2147483647,2147483648,-2147483648,-2147483649,11,14");

function loopTotals() {
  var acc = 0, x = 1;
  for (var n = 0; n < 40; n++) {
    x = x * 3;
    acc += x;
    acc = acc % 1000003;
  }
  return acc + "," + x;
}
check("integers grow into doubles in a loop", loopTotals(), "955346,12157665459056929000");

// `name++;` and `name--;` as statements of a block.
function statements() {
  var top = 2147483646, low = -2147483647, text = "7", f = 0.5;
  for (var r = 0; r < 2; r++) {
    top++;
    low--;
    text++;
    f--;
  }
  return [top, low, text, f].join(",");
}
check("++ and -- statements", statements(), "2147483648,-2147483649,9,-1.5");
Object.defineProperty(this, "fixedGlobal", { value: 4, writable: false });
var undeclaredError = false;
(function() {
  fixedGlobal++;
  fixedGlobal--;
  try {
    undeclaredStatement++;
  } catch (e) {
    undeclaredError = e instanceof ReferenceError;
  }
})();
check("a read-only global is not stepped", fixedGlobal, 4);
check("stepping an undeclared name throws", undeclaredError, true);

// A for loop's `name++` / `name--` step, on values that are no plain integer variable.
function stepped(start, limit) {
  var seen = [];
  for (var i = start; i < limit && seen.length < 9; i++) seen.push(i);
  return seen.join(",");
}
check("a step past 32 bits", stepped(2147483646, 2147483649), "2147483646,2147483647,2147483648");
check("a step from a fraction", stepped(0.5, 3), "0.5,1.5,2.5");
check("a step from a string counts as a number", stepped("1", 3), "1,2");
function steppedBy(start, limit, by) {
  var seen = [];
  for (var i = start; i < limit && seen.length < 9; i += by) seen.push(i);
  for (var j = limit; j > start && seen.length < 18; j -= 3) seen.push(j);
  return seen.join(",");
}
check("steps by a name and by a literal", steppedBy(0, 7, 3), "0,3,6,7,4,1");
check("steps by a name past 32 bits", steppedBy(2147483640, 2147483652, 5),
      "2147483640,2147483645,2147483650,2147483652,2147483649,2147483646,2147483643");
check("steps by a fraction", steppedBy(0, 2, 0.75), "0,0.75,1.5,2");
check("steps by a string join it", steppedBy(0, 2, "1"), "0,01,2");
function steppedDown() {
  var seen = [];
  for (var j = 2; j > -3; j--) {
    if (j == 0) continue;
    seen.push(j);
  }
  return seen.join(",");
}
check("a step down, past a continue", steppedDown(), "2,1,-1,-2");
var setterSteps = [];
var stepper = { n: 0 };
Object.defineProperty(this, "accessorStep", {
  get: function() { return stepper.n; },
  set: function(v) { setterSteps.push(v); stepper.n = v; },
  configurable: true
});
for (accessorStep = 0; accessorStep < 3; accessorStep++);
check("a step of an accessor goes through its setter", setterSteps.join(","), "0,1,2,3");
var stepError = "";
try {
  for (var once = 0; once < 2; notDeclaredStep++) once++;
} catch (e) {
  stepError = e instanceof ReferenceError;
}
check("a step of an undeclared name throws", stepError, true);

// Attributes: a read-only integer property keeps its value, a setter sees each new value, and an
// inherited integer becomes the object's own property while the prototype keeps its own.
var o = {};
Object.defineProperty(o, "fixed", { value: 10, writable: false, enumerable: true });
o.fixed++;
++o.fixed;
o.fixed += 5;
o.fixed = 3;
check("a read-only integer is not changed", o.fixed, 10);
var seen = [];
var acc = { get v() { return 4; }, set v(x) { seen.push(x); } };
acc.v++;
acc.v += 2;
acc.v = 9;
check("updates of an accessor go through its setter", seen.join(","), "5,6,9");
var proto = { count: 1 };
var child = Object.create(proto);
child.count++;
child.count += 10;
check("an inherited integer becomes the object's own", child.count + "," + proto.count, "12,1");
var arr = [1, 2];
arr[1]++;
arr[0] += 40;
check("array elements are updated", arr.join(","), "41,3");

result = errors.length == 0;
if (!result) print(errors.join("\n"));

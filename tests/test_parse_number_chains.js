// Chains of binary operators whose intermediate results are numbers: each step must give what the
// operator gives on its own (integer overflow, -0, fractions, remainders), and an operand that is
// not a number (a string, an object with valueOf, an undeclared name) must be met in order.
var errors = [];
function same(a, b) { return a === b ? (a !== 0 || 1 / a === 1 / b) : (a !== a && b !== b); }
function check(what, got, want) {
  if (!same(got, want)) errors.push(what + " gave " + got + ", want " + want);
}

var big = 2147483647, neg = -3, zero = 0, two = 2, half = 0.5, s = "4";
[
  ["big + 1 - 1", big + 1 - 1, 2147483647], ["big * big - big", big * big - big, 4611686011984936962],
  ["zero * neg + zero", zero * neg + zero, 0], ["zero * neg * 1", zero * neg * 1, -0],
  ["neg % 3 * 1", neg % 3 * 1, -0], ["two % zero + 1", two % zero + 1, NaN],
  ["7 / two * two", 7 / two * two, 7], ["two / 4 + half", two / 4 + half, 1],
  ["two - half * 4 - half", two - half * 4 - half, -0.5], ["half * two % 3", half * two % 3, 1],
  ["big + 1 | 0", big + 1 | 0, -2147483648], ["neg >>> 0 >> 1", neg >>> 0 >> 1, -2],
  ["half * 4 & 3", half * 4 & 3, 2], ["two * 3 ^ 1 << 2", two * 3 ^ 1 << 2, 2],
  ["two * half === 1", two * half === 1, true], ["two / two === 1", two / two === 1, true],
  ["two * 3 + s", two * 3 + s, "64"], ["s + two * 3", s + two * 3, "46"],
  ["two * 3 - s", two * 3 - s, 2], ["two + 3 + s + 1", two + 3 + s + 1, "541"],
  ["zr * zr - zi * zi + cr", (function (zr, zi, cr) { return zr * zr - zi * zi + cr; })(1.5, 0.5, -1), 1],
  ["2.0 * zr * zi + ci", (function (zr, zi, ci) { return 2.0 * zr * zi + ci; })(1.5, 0.5, 0.25), 1.75],
  ["two * 3 > 5 && two", two * 3 > 5 && two, 2], ["two - two || half * 2", two - two || half * 2, 1],
  ["two * 3 ? 1 : 0", two * 3 ? 1 : 0, 1], ["zero * 3 ? 1 : 0", zero * 3 ? 1 : 0, 0],
  ["7 / two % 2 == 1.5", 7 / two % 2 == 1.5, true], ["-4.5 % 1.5 * 1", -4.5 % 1.5 * 1, -0],
  ["1 / (neg * 1.5 % 4.5)", 1 / (neg * 1.5 % 4.5), -Infinity], ["half % zero + 1", half % zero + 1, NaN],
  ["two % half + 1", two % half + 1, 1], ["neg % 2.5 - half", neg % 2.5 - half, -1],
  ["big * 4 % 3", big * 4 % 3, 1], ["7 / two % 2 + 1", 7 / two % 2 + 1, 2.5]
].forEach(function (c) { check(c[0], c[1], c[2]); });

// valueOf is called once per operand, left to right, after the operands before it are read.
var order = "";
function num(n) { return { valueOf: function () { order += n; return n; } }; }
check("objects in a chain", two * 3 + num(1) * 2 - num(4) + half, 4.5);
check("valueOf order", order, "14");
order = "";
check("an object on the left", num(3) * two + two * two, 10);
check("valueOf on the left", order, "3");

// The value of a chain can be stored, compared and kept without sharing with its operands.
var a = two * 3 + 1, b = a;
a += 1;
check("a chain's value kept", b, 7);
var n = 0;
for (var i = 0; i < 10; i++) n = n * 2 + i % 3 - 1;
check("a chain in a loop", n, -439);

try {
  var never = two * 3 + undeclaredOperand * 2;
  errors.push("an undeclared name in a chain did not raise");
} catch (e) {
  check("an undeclared name in a chain", e instanceof ReferenceError, true);
}

result = errors.length == 0;
if (!result) print(errors.join("\n"));

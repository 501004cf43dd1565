// Numbers as ECMAScript 5 converts them: ToNumber of strings, ToString of numbers, the
// Number.prototype formatters, Math's edge cases, parseInt and parseFloat.
var errors = [];
function same(a, b) { return a === b ? a !== 0 || 1 / a === 1 / b : a !== a && b !== b; }
function check(what, got, want) {
  if (!same(got, want))
    errors.push(what + " gave " + String(got) + (got === 0 && 1 / got < 0 ? " (-0)" : "") +
                ", want " + String(want));
}
function raised(f) {
  try { f(); } catch (e) { return e.name; }
  return "nothing raised";
}
var toNumber = [
  ["0x1F", 31], [" 12 ", 12], ["", 0], [" ", 0], ["1e3", 1000], ["Infinity", Infinity],
  ["-Infinity", -Infinity], ["+.5", 0.5], [".1", 0.1], ["1.", 1], [".", NaN], ["1e", NaN],
  ["1e+", NaN], ["12abc", NaN], ["-0x10", NaN], ["Infinityx", NaN], [" \n12\t ", 12],
  ["\u00a05", 5], ["-0", -0],
];
for (var i = 0; i < toNumber.length; i++)
  check("Number(" + JSON.stringify(toNumber[i][0]) + ")", Number(toNumber[i][0]), toNumber[i][1]);
var others = [[null, 0], [undefined, NaN], [true, 1], [[], 0], [[5], 5], [[1, 2], NaN]];
for (var i = 0; i < others.length; i++)
  check("Number(" + JSON.stringify(others[i][0]) + ")", Number(others[i][0]), others[i][1]);

var toString = [
  [1e21, "1e+21"], [1e-7, "1e-7"], [-0, "0"], [123456789012345680000, "123456789012345680000"],
  [0.000001, "0.000001"], [1.5e300, "1.5e+300"], [0.1 + 0.2, "0.30000000000000004"],
  [1 / 3, "0.3333333333333333"], [123e-20, "1.23e-18"], [-1e-7, "-1e-7"],
  [1000000000000000128, "1000000000000000100"], [NaN, "NaN"], [-Infinity, "-Infinity"],
];
for (var i = 0; i < toString.length; i++) check("String(" + toString[i][1] + ")",
                                                String(toString[i][0]), toString[i][1]);

var formats = [
  ["(1.005).toFixed(2)", (1.005).toFixed(2), "1.00"],
  ["(-1.5).toFixed(0)", (-1.5).toFixed(0), "-2"],
  ["(0.5).toFixed(0)", (0.5).toFixed(0), "1"],
  ["(-0.0000001).toFixed(2)", (-0.0000001).toFixed(2), "-0.00"],
  ["(1e21).toFixed(2)", (1e21).toFixed(2), "1e+21"],
  ["(1000000000000000128).toFixed(0)", (1000000000000000128).toFixed(0), "1000000000000000128"],
  ["(123.456).toPrecision(4)", (123.456).toPrecision(4), "123.5"],
  ["(0.00001).toPrecision(1)", (0.00001).toPrecision(1), "0.00001"],
  ["(123).toPrecision(2)", (123).toPrecision(2), "1.2e+2"],
  ["(123456).toExponential(2)", (123456).toExponential(2), "1.23e+5"],
  ["(0).toExponential(2)", (0).toExponential(2), "0.00e+0"],
  ["(123.456).toExponential()", (123.456).toExponential(), "1.23456e+2"],
  ["(255).toString(16)", (255).toString(16), "ff"],
  ["(-255).toString(2)", (-255).toString(2), "-11111111"],
  ["(0.5).toString(2)", (0.5).toString(2), "0.1"],
  ["toFixed(21)", raised(function () { (1).toFixed(21); }), "RangeError"],
  ["toFixed(-1)", raised(function () { (1).toFixed(-1); }), "RangeError"],
  ["toPrecision(0)", raised(function () { (1).toPrecision(0); }), "RangeError"],
  ["toString(1)", raised(function () { (1).toString(1); }), "RangeError"],
];
for (var i = 0; i < formats.length; i++) check(formats[i][0], formats[i][1], formats[i][2]);

var maths = [
  ["Math.round(-0.5)", Math.round(-0.5), -0], ["Math.round(-0.4)", Math.round(-0.4), -0],
  ["Math.round(2.5)", Math.round(2.5), 3], ["Math.round(-2.5)", Math.round(-2.5), -2],
  ["Math.round(0.49999999999999994)", Math.round(0.49999999999999994), 0],
  ["Math.max()", Math.max(), -Infinity], ["Math.min()", Math.min(), Infinity],
  ["Math.max(1, NaN)", Math.max(1, NaN), NaN], ["Math.min(0, -0)", Math.min(0, -0), -0],
  ["Math.max(-0, 0)", Math.max(-0, 0), 0], ["Math.max('3', 2)", Math.max("3", 2), 3],
  ["Math.pow(NaN, 0)", Math.pow(NaN, 0), 1], ["Math.pow(1, Infinity)", Math.pow(1, Infinity), NaN],
  ["Math.atan2(0, -0)", Math.atan2(0, -0), Math.PI], ["Math.ceil(-0.5)", Math.ceil(-0.5), -0],
  ["Math.floor(-0.5)", Math.floor(-0.5), -1], ["Math.sqrt(-1)", Math.sqrt(-1), NaN],
  ["Math.abs(-Infinity)", Math.abs(-Infinity), Infinity],
  ["Number.MIN_VALUE", Number.MIN_VALUE, 5e-324], ["Number.MIN_VALUE / 2", Number.MIN_VALUE / 2, 0],
];
for (var i = 0; i < maths.length; i++) check(maths[i][0], maths[i][1], maths[i][2]);

var parses = [
  ["parseInt('0x1f')", parseInt("0x1f"), 31], ["parseInt('  12px')", parseInt("  12px"), 12],
  ["parseInt('')", parseInt(""), NaN], ["parseInt('-0')", parseInt("-0"), -0],
  ["parseInt('08')", parseInt("08"), 8], ["parseInt('z', 36)", parseInt("z", 36), 35],
  ["parseInt('0x')", parseInt("0x"), NaN], ["parseInt('-0x10')", parseInt("-0x10"), -16],
  ["parseInt('10', 37)", parseInt("10", 37), NaN], ["parseInt('10', 1)", parseInt("10", 1), NaN],
  ["parseInt('10', 0)", parseInt("10", 0), 10], ["parseInt('11', 2)", parseInt("11", 2), 3],
  ["parseInt('1e3')", parseInt("1e3"), 1], ["parseInt('4294967296')", parseInt("4294967296"), 4294967296],
  ["parseInt(null, 36)", parseInt(null, 36), 1112745], ["parseInt('Infinity')", parseInt("Infinity"), NaN],
  ["parseFloat('3.14abc')", parseFloat("3.14abc"), 3.14], ["parseFloat('.5')", parseFloat(".5"), 0.5],
  ["parseFloat('-.5e1x')", parseFloat("-.5e1x"), -5], ["parseFloat('1e1000')", parseFloat("1e1000"), Infinity],
  ["parseFloat('-0')", parseFloat("-0"), -0], ["parseFloat('Infinityx')", parseFloat("Infinityx"), Infinity],
  ["parseFloat('e5')", parseFloat("e5"), NaN], ["parseFloat('0x10')", parseFloat("0x10"), 0],
  ["isNaN('abc')", isNaN("abc"), true], ["isFinite('12')", isFinite("12"), true],
  ["isFinite(null)", isFinite(null), true],
];
for (var i = 0; i < parses.length; i++) check(parses[i][0], parses[i][1], parses[i][2]);

result = errors.length == 0;

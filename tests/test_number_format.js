// Number conversion and the digit writers: halves that round up, exact decimal expansions, and
// the texts beyond the digit ranges.
var errors = [];
function same(a, b) {
  if (typeof a == "number" && typeof b == "number") {
    if (a !== a) return b !== b;
    return a === b && 1 / a === 1 / b;
  }
  return a === b;
}
function check(what, got, want) {
  if (!same(got, want)) errors.push(what + " gave " + got + ", want " + want);
}

var conversions = [
  // [value, Number(value)]
  ["", 0], ["  12  ", 12], ["12px", NaN], ["0x1F", 31], ["-Infinity", -Infinity],
  [[], 0], [[5], 5], [["7"], 7], [[true], NaN], [[1, 2], NaN], [{}, NaN],
  [null, 0], [undefined, NaN], [true, 1], ["-0", -0]
];
for (var i = 0; i < conversions.length; i++)
  check("Number(" + JSON.stringify(conversions[i][0]) + ")", Number(conversions[i][0]),
        conversions[i][1]);
check("Number()", Number(), 0);
check("Number of an object with valueOf", Number({ valueOf: function() { return 42; } }), 42);

var fixed = [
  [5, 20, "5.00000000000000000000"], [1.005, 2, "1.00"], [2.5, 0, "3"], [-1.5, 0, "-2"],
  [-0.0001, 2, "-0.00"], [0.000001, 7, "0.0000010"], [1234.5678, 2, "1234.57"],
  [1e21, 2, "1e+21"], [123.456, undefined, "123"], [1.5, NaN, "2"]
];
for (i = 0; i < fixed.length; i++)
  check("(" + fixed[i][0] + ").toFixed(" + fixed[i][1] + ")", fixed[i][0].toFixed(fixed[i][1]),
        fixed[i][2]);

var precision = [
  [123.456, 4, "123.5"], [0.000123, 2, "0.00012"], [123456, 2, "1.2e+5"], [1e-7, 1, "1e-7"],
  [0, 3, "0.00"], [2.5, 1, "3"], [99.99, 3, "100"], [999.9, 3, "1.00e+3"], [-1.5, 2, "-1.5"],
  [0.1, 21, "0.100000000000000005551"]
];
for (i = 0; i < precision.length; i++)
  check("(" + precision[i][0] + ").toPrecision(" + precision[i][1] + ")",
        precision[i][0].toPrecision(precision[i][1]), precision[i][2]);
check("toPrecision()", (123.456).toPrecision(), "123.456");

var exponential = [
  [123456, 2, "1.23e+5"], [0, 2, "0.00e+0"], [2.5, 0, "3e+0"], [-0.00015, 1, "-1.5e-4"],
  [123.456, undefined, "1.23456e+2"], [1e-7, undefined, "1e-7"]
];
for (i = 0; i < exponential.length; i++)
  check("(" + exponential[i][0] + ").toExponential(" + exponential[i][1] + ")",
        exponential[i][0].toExponential(exponential[i][1]), exponential[i][2]);

var raised = "none";
try { (1).toPrecision(0); } catch (e) { raised = String(e); }
check("toPrecision(0)", raised, "RangeError: toPrecision() argument must be between 1 and 21");
raised = "none";
try { (1).toExponential(21); } catch (e) { raised = String(e); }
check("toExponential(21)", raised, "RangeError: toExponential() argument must be between 0 and 20");

var radixes = [
  // [number, radix, text]
  [255, 16, "ff"], [-255, 2, "-11111111"], [0.5, 2, "0.1"], [35, 36, "z"], [10, undefined, "10"],
  [NaN, 2, "NaN"], [-Infinity, 16, "-Infinity"]
];
for (var r = 0; r < radixes.length; r++)
  check(radixes[r][0] + ".toString(" + radixes[r][1] + ")",
        radixes[r][0].toString(radixes[r][1]), radixes[r][2]);
[["x", 2], [true, 10], [{}, 10]].forEach(function (c) {
  var e = "none";
  try { Number.prototype.toString.call(c[0], c[1]); } catch (err) { e = err.constructor; }
  check("Number toString on " + typeof c[0], e, TypeError);
});
[1, 37, NaN].forEach(function (radix) {
  var e = "none";
  try { (5).toString(radix); } catch (err) { e = err.constructor; }
  check("toString(" + radix + ")", e, RangeError);
});

check("MAX_VALUE", Number.MAX_VALUE, 1.7976931348623157e308);
check("MIN_VALUE is the least positive double", Number.MIN_VALUE, 5e-324);
check("NaN", Number.NaN, NaN);
check("POSITIVE_INFINITY", Number.POSITIVE_INFINITY, Infinity);
check("NEGATIVE_INFINITY", Number.NEGATIVE_INFINITY, -Infinity);

result = errors.length == 0;

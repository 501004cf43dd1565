// parseInt, parseFloat, isNaN and isFinite: prefixes and radices, texts that are not numbers,
// the length limit, and the number conversion behind the tests.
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

var ints = [
  // [text, radix, parseInt]
  ["017", undefined, 17], [" 017", undefined, 15], ["0x1F", undefined, 31], ["0b101", undefined, 5],
  ["12abc", undefined, 12], ["abc", undefined, NaN], ["", undefined, NaN], ["0x", undefined, NaN],
  ["  -42", undefined, -42], ["ff", 16, 255], ["ff", "16", 255], ["0x1F", 10, 0], ["z", 36, 35],
  ["12", 0, 12], ["12", 1, NaN], ["12", 37, NaN], [Infinity, undefined, NaN], [1.9, undefined, 1],
  ["99999999999999999999", undefined, 1e20]
];
for (var i = 0; i < ints.length; i++)
  check("parseInt(" + JSON.stringify(ints[i][0]) + ", " + ints[i][1] + ")",
        parseInt(ints[i][0], ints[i][1]), ints[i][2]);

var floats = [
  ["Infinity", Infinity], ["-Infinity", -Infinity], ["  3.5e2xyz", 350], [".", NaN],
  ["  -.5", -0.5],
  ["1e", 1], ["0x10", 0], ["017", 17], ["abc", NaN]
];
for (i = 0; i < floats.length; i++)
  check("parseFloat(" + JSON.stringify(floats[i][0]) + ")", parseFloat(floats[i][0]), floats[i][1]);

var long = "1";
for (i = 0; i < 70; i++) long += "0";
var raised = "none";
try { parseInt(long); } catch (e) { raised = String(e); }
check("parseInt of 71 characters", raised, "Error: String too big to convert to integer\n");
raised = "none";
try { parseFloat(long); } catch (e) { raised = String(e); }
check("parseFloat of 71 characters", raised, "Error: String too big to convert to float\n");

var tests = [
  // [value, isNaN, isFinite]
  ["", false, true], ["   ", false, true], ["abc", true, false], ["12px", true, false],
  ["12", false, true], [undefined, true, false], [{}, true, false], [null, false, true],
  [true, false, true], [function() {}, true, false], [NaN, true, false],
  [-Infinity, false, false], [3, false, true]
];
for (i = 0; i < tests.length; i++) {
  check("isNaN(" + tests[i][0] + ")", isNaN(tests[i][0]), tests[i][1]);
  check("isFinite(" + tests[i][0] + ")", isFinite(tests[i][0]), tests[i][2]);
}
check("NaN", NaN, NaN);
check("Infinity", Infinity, 1 / 0);

result = errors.length == 0;

// Math where JavaScript's answers differ from a naive port: round's halves and signed zeros,
// pow's NaN cases, max and min of zeros and NaN, and the remainder operator.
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

var rounds = [
  [2.5, 3], [-2.5, -2], [2.6, 3], [-0.4, -0], [-0.5, -0], [0.49999999999999994, 0],
  [1e300, 1e300], [2147483647.5, 2147483648], [Infinity, Infinity], [NaN, NaN], [-0, -0]
];
for (var i = 0; i < rounds.length; i++)
  check("Math.round(" + rounds[i][0] + ")", Math.round(rounds[i][0]), rounds[i][1]);

var pows = [
  [-2, 3, -8], [-8, 1 / 3, NaN], [0, 0, 1], [2, 10, 1024], [1, Infinity, NaN], [NaN, 0, 1],
  [-0, -1, -Infinity], [9, 0.5, 3]
];
for (i = 0; i < pows.length; i++)
  check("Math.pow(" + pows[i][0] + ", " + pows[i][1] + ")", Math.pow(pows[i][0], pows[i][1]),
        pows[i][2]);

check("Math.sqrt(9)", Math.sqrt(9), 3);
check("Math.sqrt(-1)", Math.sqrt(-1), NaN);
check("Math.abs(-3)", Math.abs(-3), 3);
check("Math.cos(0)", Math.cos(0), 1);
check("Math.floor(-0.5)", Math.floor(-0.5), -1);
check("Math.ceil(-0.5)", Math.ceil(-0.5), -0);
check("Math.max()", Math.max(), -Infinity);
check("Math.min()", Math.min(), Infinity);
check("Math.min(1, NaN, 0)", Math.min(1, NaN, 0), NaN);
check("Math.max(-0, 0)", Math.max(-0, 0), 0);
check("Math.min(0, -0)", Math.min(0, -0), -0);
check("Math.max of texts and arrays", Math.max("3", [4], 2), 4);
check("Math.clip", Math.clip(5, 0, 3), 3);
check("Math.wrap(12, 10)", Math.wrap(12, 10), 2);
check("Math.wrap(-1, 10)", Math.wrap(-1, 10), -1);
check("Math.PI", Math.PI, 3.141592653589793);
check("Math.E", Math.E, 2.718281828459045);
check("Math.SQRT1_2", Math.SQRT1_2, 0.7071067811865476);
for (i = 0; i < 1000; i++) {
  var r = Math.random();
  if (!(r >= 0 && r < 1)) errors.push("Math.random() gave " + r);
}

check("-7 % 3", -7 % 3, -1);
check("5.5 % 2", 5.5 % 2, 1.5);
check("5 % Infinity", 5 % Infinity, 5);
check("5 % 0", 5 % 0, NaN);

result = errors.length == 0;

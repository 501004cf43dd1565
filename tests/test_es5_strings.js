// String.prototype edge cases as ECMAScript 5 defines them: negative, NaN and out-of-range
// positions, split with limits, lastIndexOf, localeCompare and trim of all its white space.
var errors = [];
function check(what, got, want) {
  if (got !== want)
    errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
var cases = [
  ["'abc'.substring(-1, 2)", "abc".substring(-1, 2), "ab"],
  ["'abc'.substring(2, 0)", "abc".substring(2, 0), "ab"],
  ["'abc'.substring(NaN, 2)", "abc".substring(NaN, 2), "ab"],
  ["'abc'.substring(1, 99)", "abc".substring(1, 99), "bc"],
  ["'abc'.substr(-2)", "abc".substr(-2), "bc"],
  ["'abc'.substr(1, -1)", "abc".substr(1, -1), ""],
  ["'abc'.substr(-5, 2)", "abc".substr(-5, 2), "ab"],
  ["'abc'.slice(-2, -1)", "abc".slice(-2, -1), "b"],
  ["'abc'.slice(NaN)", "abc".slice(NaN), "abc"],
  ["'abc'.slice(1, NaN)", "abc".slice(1, NaN), ""],
  ["'abc'.slice(2, 1)", "abc".slice(2, 1), ""],
  ["'a,b,,c'.split(',')", JSON.stringify("a,b,,c".split(",")), '["a","b","","c"]'],
  ["'a,b,c'.split(',', 2)", JSON.stringify("a,b,c".split(",", 2)), '["a","b"]'],
  ["'a,b,c'.split(',', 0)", JSON.stringify("a,b,c".split(",", 0)), "[]"],
  ["'a,b'.split(',', -1)", JSON.stringify("a,b".split(",", -1)), '["a","b"]'],
  ["'abc'.split('')", JSON.stringify("abc".split("")), '["a","b","c"]'],
  ["'abc'.split()", JSON.stringify("abc".split()), '["abc"]'],
  ["''.split(',')", JSON.stringify("".split(",")), '[""]'],
  ["'abcabc'.lastIndexOf('c', 4)", "abcabc".lastIndexOf("c", 4), 2],
  ["'abc'.lastIndexOf('a', -5)", "abc".lastIndexOf("a", -5), 0],
  ["'abc'.lastIndexOf('')", "abc".lastIndexOf(""), 3],
  ["'abc'.lastIndexOf('c', NaN)", "abc".lastIndexOf("c", NaN), 2],
  ["'abc'.indexOf('', 10)", "abc".indexOf("", 10), 3],
  ["'abc'.indexOf('c', -5)", "abc".indexOf("c", -5), 2],
  ["'b'.localeCompare('a') > 0", "b".localeCompare("a") > 0, true],
  ["'a'.localeCompare('b') < 0", "a".localeCompare("b") < 0, true],
  ["'a'.localeCompare('a')", "a".localeCompare("a"), 0],
  ["'abc'.charAt(-1)", "abc".charAt(-1), ""],
  ["'abc'.charCodeAt(5)", isNaN("abc".charCodeAt(5)), true],
  ["'abc'.concat(1, null)", "abc".concat(1, null), "abc1null"],
  ["'aXbX'.replace('X', '-')", "aXbX".replace("X", "-"), "a-bX"],
];
for (var i = 0; i < cases.length; i++) check(cases[i][0], cases[i][1], cases[i][2]);

function hex(s) {
  var out = "";
  for (var i = 0; i < s.length; i++) out += "\\x" + s.charCodeAt(i).toString(16);
  return out;
}

// Every ECMAScript white space and line end, at both ends; inner ones stay.
var spaces = ["\t", "\n", "\v", "\f", "\r", " ", "\u00a0", "\u1680", "\u180e", "\u2000", "\u2005",
              "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\ufeff", "\xc2\xa0"];
for (var i = 0; i < spaces.length; i++)
  check("trim of " + hex(spaces[i]), (spaces[i] + "a" + spaces[i] + "b" + spaces[i]).trim(),
        "a" + spaces[i] + "b");
check("trim keeps a character ending in 0xA0", "\u20a0".trim(), "\u20a0");
check("trim of only spaces", " \u3000\t".trim(), "");

result = errors.length == 0;

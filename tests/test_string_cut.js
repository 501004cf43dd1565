// Cutting, case and building strings: negative and swapped bounds, bytes above 127, codes.
var errors = [];
function check(what, got, want) {
  if (got !== want)
    errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}

var h = "hello";
var cuts = [
  // [method, start, end, expected]
  ["substring", 3, 1, "el"],
  ["substring", -2, 2, "he"],
  ["substring", 2, undefined, "llo"],
  ["substring", 1, 99, "ello"],
  ["substr", -3, 2, "ll"],
  ["substr", 1, undefined, "ello"],
  ["substr", 2, -1, ""],
  ["substr", -10, 2, "he"],
  ["slice", -3, undefined, "llo"],
  ["slice", 3, 1, ""],
  ["slice", 1, -1, "ell"],
  ["slice", -10, 2, "he"]
];
for (var i = 0; i < cuts.length; i++) {
  var c = cuts[i];
  var got = c[2] === undefined ? h[c[0]](c[1]) : h[c[0]](c[1], c[2]);
  check(c[0] + "(" + c[1] + ", " + c[2] + ")", got, c[3]);
}

check("charAt", h.charAt(1), "e");
check("charAt past the end", h.charAt(5), "");
check("charAt negative", h.charAt(-1), "");
check("charCodeAt", h.charCodeAt(0), 104);
check("charCodeAt of a byte above 127", "\xE9".charCodeAt(0), 233);
check("charCodeAt past the end", isNaN(h.charCodeAt(9)), true);
// Positions in every cell of a chained text, its last one and one past it; a zero byte inside.
var chained = "";
for (var n = 0; n < 50; n++) chained += String.fromCharCode(65 + n % 26);
chained += "\0z";
var at = [[0, "A"], [19, "T"], [20, "U"], [49, "X"], [50, "\0"], [51, "z"], [52, ""]];
for (var k = 0; k < at.length; k++) {
  check("charAt(" + at[k][0] + ") of a chained text", chained.charAt(at[k][0]), at[k][1]);
  check("charCodeAt(" + at[k][0] + ") of a chained text", String(chained.charCodeAt(at[k][0])),
        String(at[k][1] ? at[k][1].charCodeAt(0) : NaN));
}
check("length", h.length, 5);
check("index", h[1], "e");

check("toUpperCase", "Hello, W\xF6rld 1".toUpperCase(), "HELLO, W\xF6RLD 1");
check("toLowerCase", "Hello, W\xD6rld 1".toLowerCase(), "hello, w\xD6rld 1");
check("trim", "  x  ".trim(), "x");
check("trim of 160 and control white space", "\xA0\t\n x y \r\xA0".trim(), "x y");
check("trim of spaces only", "   ".trim(), "");

check("String()", String(), "");
check("String(5)", String(5), "5");
check("String(null)", String(null), "null");
check("String([1,2])", String([1, 2]), "1,2");
check("fromCharCode", String.fromCharCode(72, 105, 353, 65.9), "Hi\u0161A");
check("fromCharCode of huge codes", String.fromCharCode(1e20, 4294967361).charCodeAt(1), 65);
check("fromCharCode of nothing", String.fromCharCode(), "");
check("concat", "ab".concat(1, null, "c"), "ab1nullc");

result = errors.length == 0;

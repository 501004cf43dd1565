// Strings are bytes: "\u" escapes up to 0xFF are the one byte "\x" gives, larger ones the UTF-8
// bytes of the character (a surrogate pair one character), and String.fromCharCode agrees.
// JSON.stringify keeps UTF-8 text and escapes a lone byte above 0x7F, so it parses back.
var errors = [];
function check(what, got, want) {
  if (got !== want)
    errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function bytes(s) {
  var out = [];
  for (var i = 0; i < s.length; i++) out.push(s.charCodeAt(i).toString(16));
  return out.join(" ");
}

var escapes = [
  ["\\u0041", "\u0041", "41"],
  ["\\u00e9", "\u00e9", "e9"],
  ["\\u00FF", "\u00FF", "ff"],
  ["\\u0100", "\u0100", "c4 80"],
  ["\\u07ff", "\u07ff", "df bf"],
  ["\\u20ac", "\u20ac", "e2 82 ac"],
  ["\\uffff", "\uffff", "ef bf bf"],
  ["\\ud83d\\ude00", "\ud83d\ude00", "f0 9f 98 80"],
  ["lone high surrogate then a letter", "\ud83dA", "ed a0 bd 41"],
  ["\\u0000 in the middle", "a\u0000b", "61 0 62"],
];
for (var i = 0; i < escapes.length; i++)
  check("bytes of " + escapes[i][0], bytes(escapes[i][1]), escapes[i][2]);
check("\\u00e9 is \\xe9", "\u00e9" === "\xe9", true);
check("\\u20ac is the UTF-8 text", "\u20ac" === "\xe2\x82\xac", true);
check("identifier escape", (function () { var \u0061b = 7; return ab; })(), 7);

var codes = [
  [[65, 66], "41 42"], [[0x20ac], "e2 82 ac"], [[0x10041], "41"], [[65.9], "41"],
  [[-1], "ef bf bf"], [[0xd83d, 0xde00], "f0 9f 98 80"], [[0xd83d], "ed a0 bd"], [[], ""],
];
for (var i = 0; i < codes.length; i++)
  check("fromCharCode(" + codes[i][0] + ")", bytes(String.fromCharCode.apply(null, codes[i][0])),
        codes[i][1]);
check("fromCharCode agrees with the escape", String.fromCharCode(0x20ac, 0xe9), "\u20ac\u00e9");

var json = [
  ["\u20ac", '"\u20ac"'], ["\u00e9", '"\\u00e9"'], ["\xc3\xa9", '"\xc3\xa9"'],
  ["\xc3", '"\\u00c3"'], ["\xe2\x82", '"\\u00e2\\u0082"'], ["\xc0\xaf", '"\\u00c0\\u00af"'],
  ["a\x01", '"a\\u0001"'],
];
for (var i = 0; i < json.length; i++) {
  check("stringify " + bytes(json[i][0]), JSON.stringify(json[i][0]), json[i][1]);
  check("round trip " + bytes(json[i][0]), JSON.parse(JSON.stringify(json[i][0])), json[i][0]);
}
check("JSON.parse of a \\u escape", JSON.parse('"\\u20ac"'), "\u20ac");

result = errors.length == 0;

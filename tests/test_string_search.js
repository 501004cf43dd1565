// String searching and splitting: positions, clamping of the start, and separators that overlap.
var errors = [];
function check(what, got, want) {
  if (got !== want)
    errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}

var h = "hello";
var searches = [
  // [search, fromIndex, indexOf, lastIndexOf]
  ["l", undefined, 2, 3],
  ["l", 3, 3, 3],
  ["l", 2, 2, 2],
  ["l", -5, 2, -1],
  ["h", -1, 0, 0],
  ["o", 4.7, 4, 4],
  ["lo", undefined, 3, 3],
  ["hello!", undefined, -1, -1],
  ["", 10, 5, 5],
  ["z", undefined, -1, -1]
];
for (var i = 0; i < searches.length; i++) {
  var s = searches[i];
  check("indexOf(" + s[0] + ", " + s[1] + ")", h.indexOf(s[0], s[1]), s[2]);
  check("lastIndexOf(" + s[0] + ", " + s[1] + ")", h.lastIndexOf(s[0], s[1]), s[3]);
}
check("indexOf of a number", "a1b".indexOf(1), 1);

// A long text: partial matches of the search text fail only at its last character.
var text = "";
for (i = 0; i < 300; i++) text += "aaaaaaaaaa";
var needle = "aaaaaaaaaaaaaaaaaaab";
check("no match in a long text", text.indexOf(needle), -1);
check("the match at the end", (text + "b").indexOf(needle), text.length - 19);
// One character searched over the cells of a chained text, from starts inside and past it.
var marked = text + "b" + text + "b";
var starts = [[0, 3000], [3000, 3000], [3001, 6001], [6002, -1], [1e12, -1], [Infinity, -1]];
for (i = 0; i < starts.length; i++)
  check("indexOf(b, " + starts[i][0] + ") in a long text", marked.indexOf("b", starts[i][0]),
        starts[i][1]);
check("the empty text from past the end", marked.indexOf("", 1e12), marked.length);
check("the last match", (text + "b" + text + "b").lastIndexOf(needle), 2 * text.length - 18);

var splits = [
  // [text, separator, JSON of the pieces]
  ["a,b,,c", ",", '["a","b","","c"]'],
  ["abc", "", '["a","b","c"]'],
  ["", ",", '[""]'],
  ["abc", undefined, '["abc"]'],
  ["a--b--", "--", '["a","b",""]'],
  ["aaa", "aa", '["","a"]'],       // matches do not overlap
  ["aaaa", "aa", '["","",""]'],
  ["ab", "abcd", '["ab"]'],
  ["1020", 0, '["1","2",""]']
];
for (i = 0; i < splits.length; i++) {
  var sp = splits[i];
  check(JSON.stringify(sp[0]) + ".split(" + JSON.stringify(sp[1]) + ")",
        JSON.stringify(sp[1] === undefined ? sp[0].split() : sp[0].split(sp[1])), sp[2]);
}
var limits = [
  // [text, separator, limit, JSON of the pieces]
  ["a,b,c", ",", 2, '["a","b"]'], ["a,b,c", ",", 0, "[]"], ["a,b", ",", 9, '["a","b"]'],
  ["abc", "", 2, '["a","b"]'], ["abc", undefined, 0, "[]"], ["a,b", ",", -1, '["a","b"]'],
  ["a,b", ",", 4294967297, '["a"]']
];
for (i = 0; i < limits.length; i++) {
  var lm = limits[i];
  check(JSON.stringify(lm[0]) + ".split(" + lm[1] + ", " + lm[2] + ")",
        JSON.stringify(lm[0].split(lm[1], lm[2])), lm[3]);
}
check("localeCompare before", "abc".localeCompare("abd"), -1);
check("localeCompare same", "abc".localeCompare("abc"), 0);
check("localeCompare after", "b".localeCompare("abc"), 1);
var many = "";
for (i = 0; i < 500; i++) many += i + ";";
var pieces = many.split(";");
check("pieces of a long text", pieces.length, 501);
check("a late piece", pieces[437], "437");
var longPiece = "";
for (i = 0; i < 40; i++) longPiece += "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36] + "xyz";
var longPieces = (longPiece + "||" + longPiece + "|" + longPiece + "||").split("||");
check("long pieces", JSON.stringify(longPieces.map(function (p) { return p.length; })),
      JSON.stringify([160, 321, 0]));
check("a long piece's text", longPieces[1], longPiece + "|" + longPiece);

check("replace only the first", "abcabc".replace("b", "X"), "aXcabc");
check("replace at the start", "abc".replace("", "X"), "Xabc");
check("replace without a match", "abc".replace("z", "X"), "abc");
check("replace numbers", "a1b1".replace(1, 2), "a2b1");
check("replace through a function",
      "a-b".replace("-", function(match, at, whole) { return "[" + match + at + whole + "]"; }),
      "a[-1a-b]b");

result = errors.length == 0;

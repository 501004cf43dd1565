// String building: concatenation with +=, joining pieces, fromCharCode, substring and case changes.
var out = (typeof print === 'function') ? print : console.log;

function hashString(s, h) {
  for (var i = 0; i < s.length; i += 3) h = (h * 31 + s.charCodeAt(i)) % 1000003;
  return h;
}

function buildLine(n) {
  var line = "item" + n + ":";
  for (var k = 0; k < 8; k++) line += String.fromCharCode(97 + (n * 7 + k * 3) % 26);
  return line + ";";
}

var h = 7, totalLength = 0;
for (var round = 0; round < 20; round++) {
  // Growing one string piece by piece.
  var s = "";
  for (var i = 0; i < 300; i++) s += buildLine(i + round);
  // The same text made from an array of pieces.
  var parts = [];
  for (var j = 0; j < 300; j++) parts.push(buildLine(j + round));
  var joined = parts.join("");
  if (joined != s) out("FAIL: pieces joined differ from the built string in round " + round);
  var upper = s.substring(100, 2100).toUpperCase();
  totalLength += s.length + upper.length;
  h = hashString(upper, hashString(s, h));
}
out("checksum: " + totalLength + " " + h);

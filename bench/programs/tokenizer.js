// A small tokenizer: scans generated source text with charCodeAt, classifies identifiers, keywords,
// numbers, strings, operators and comments, and sums what it finds.
var out = (typeof print === 'function') ? print : console.log;

var KEYWORDS = { "var": 1, "function": 1, "return": 1, "if": 1, "else": 1, "while": 1, "for": 1 };

function isDigit(c) { return c >= 48 && c <= 57; }
function isIdentStart(c) { return (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || c == 95 || c == 36; }
function isIdentPart(c) { return isIdentStart(c) || isDigit(c); }
function isSpace(c) { return c == 32 || c == 10 || c == 9 || c == 13; }

function tokenize(src, stats) {
  var i = 0, n = src.length;
  while (i < n) {
    var c = src.charCodeAt(i);
    var start = i;
    if (isSpace(c)) {
      i++;
    } else if (c == 47 && src.charCodeAt(i + 1) == 47) {
      while (i < n && src.charCodeAt(i) != 10) i++;
      stats.comments++;
    } else if (isIdentStart(c)) {
      while (i < n && isIdentPart(src.charCodeAt(i))) i++;
      var word = src.substring(start, i);
      if (KEYWORDS.hasOwnProperty(word)) stats.keywords++;
      else {
        stats.idents++;
        stats.identLength += word.length;
      }
    } else if (isDigit(c)) {
      var value = 0;
      while (i < n && isDigit(src.charCodeAt(i))) {
        value = value * 10 + (src.charCodeAt(i) - 48);
        i++;
      }
      stats.numbers++;
      stats.numberSum = (stats.numberSum + value) % 1000003;
    } else if (c == 34 || c == 39) {
      i++;
      while (i < n && src.charCodeAt(i) != c) {
        if (src.charCodeAt(i) == 92) i++;
        i++;
      }
      i++;
      stats.strings++;
    } else {
      var two = src.substring(i, i + 2);
      if (two == "==" || two == "!=" || two == "<=" || two == ">=" || two == "&&" || two == "||") i += 2;
      else i++;
      stats.operators++;
    }
  }
}

var templates = [
  "var total$ = 0; // running total\n",
  "function step$(a, b) { return a * $ + b - 7; }\n",
  "if (total$ >= 100 && flag$ != 'no') { total$ = total$ - 100; }\n",
  "while (i$ <= 25) { i$ = i$ + 1; name$ = \"item \\\"$\\\"\"; }\n",
  "for (k$ = 0; k$ < 10 || done$; k$++) sum$ += k$ * 3;\n"
];

// Short chunks keep every scan cheap in engines whose string indexing is not constant time.
var chunks = [];
for (var t = 0; t < 400; t++) {
  var line = templates[t % templates.length];
  chunks.push(line.split("$").join("" + (t * 13 % 997)));
}

var stats = { comments: 0, keywords: 0, idents: 0, identLength: 0, numbers: 0, numberSum: 0,
              strings: 0, operators: 0 };
for (var round = 0; round < 15; round++)
  for (var c = 0; c < chunks.length; c++) tokenize(chunks[c], stats);
out("checksum: " + stats.comments + " " + stats.keywords + " " + stats.idents + " " + stats.identLength +
    " " + stats.numbers + " " + stats.numberSum + " " + stats.strings + " " + stats.operators);

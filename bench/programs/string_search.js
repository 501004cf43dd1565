// String searching: indexOf and lastIndexOf over a text, split into words, charAt scans.
var out = (typeof print === 'function') ? print : console.log;

var words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa",
             "lambda", "mu", "nu", "xi", "omicron", "pi", "rho", "sigma", "tau", "upsilon"];
var pieces = [];
var seed = 12345;
for (var i = 0; i < 1500; i++) {
  seed = (seed * 16807) % 2147483647; // products stay below 2^53
  pieces.push(words[seed % words.length]);
}
var text = pieces.join(" ");

function countOccurrences(hay, needle) {
  var count = 0, pos = hay.indexOf(needle);
  while (pos >= 0) {
    count++;
    pos = hay.indexOf(needle, pos + 1);
  }
  return count;
}

function countVowels(s) {
  var n = 0;
  for (var i = 0; i < s.length; i++) {
    var c = s.charAt(i);
    if (c == "a" || c == "e" || c == "i" || c == "o" || c == "u") n++;
  }
  return n;
}

var found = 0;
for (var round = 0; round < 12; round++)
  for (var w = 0; w < words.length; w++) found += countOccurrences(text, words[w]);
var last = 0;
for (var k = 0; k < words.length; k++) last += text.lastIndexOf(words[k]);
var split = text.split(" ");
var longWords = 0;
for (var m = 0; m < split.length; m++) if (split[m].length > 4) longWords++;
// Short searches inside each word, many times over.
var vowels = 0, inner = 0;
for (var r = 0; r < 25; r++) {
  for (var v = 0; v < split.length; v++) {
    var word = split[v];
    vowels += countVowels(word);
    inner += word.indexOf("a") + word.lastIndexOf("a") + word.indexOf(word.charAt(word.length - 1));
  }
}
out("checksum: " + text.length + " " + found + " " + last + " " + split.length + " " + longWords + " " + vowels + " " + inner);

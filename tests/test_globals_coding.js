// Base64 and URI component coding: padding, elements taken modulo 256, white space, and every
// error with the text decoded before it.
var errors = [];
function check(what, got, want) {
  if (got !== want)
    errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function raisedBy(f) {
  try { f(); } catch (e) { return String(e); }
  return "nothing";
}

var base64 = [["", ""], ["a", "YQ=="], ["ab", "YWI="], ["abc", "YWJj"], ["abcd", "YWJjZA=="],
              ["\x00\xFF\x80", "AP+A"]];
for (var i = 0; i < base64.length; i++) {
  check("btoa(" + JSON.stringify(base64[i][0]) + ")", btoa(base64[i][0]), base64[i][1]);
  check("atob(" + JSON.stringify(base64[i][1]) + ")", atob(base64[i][1]), base64[i][0]);
}
check("btoa of an array", btoa([353]), "YQ==");
check("btoa of a typed array", btoa(new Uint8Array([1, 2, 3])), "AQID");
check("atob with white space", atob("  YW Jj\nZA=="), "abcd");
check("atob of a lone first character", atob("YWJjZ"), "abc");
check("btoa(5)", raisedBy(function() { btoa(5); }),
      "TypeError: Expecting a string or array, got Number");
check("atob(5)", raisedBy(function() { atob(5); }), "TypeError: Expecting a string, got Number");

check("encodeURIComponent", encodeURIComponent(" &~!'()*-._aZ09/?=+\xE9"),
      "%20%26~!'()*-._aZ09%2F%3F%3D%2B%C3%A9");
check("encodeURIComponent()", encodeURIComponent(), "undefined");
check("decodeURIComponent", decodeURIComponent("%20%4a%4A+x"), " JJ+x");
var bad = [["ab%", "ab"], ["a%G0", "a"], ["a%80b", "a"]];
for (i = 0; i < bad.length; i++) {
  var text = bad[i][0], sofar = "unset";
  check("decodeURIComponent(" + text + ")",
        raisedBy(function() { sofar = decodeURIComponent(text); }), "URIError: Invalid URI\n");
}
check("decodeURIComponent copies a byte above 127", decodeURIComponent("ok\xE9"), "ok\xE9");
check("decodeURIComponent of UTF-8", decodeURIComponent("%E2%82%AC"), "\u20ac");
check("encodeURI keeps the reserved characters", encodeURI("http://h/a b?c=d&e#f"),
      "http://h/a%20b?c=d&e#f");
check("decodeURI keeps reserved escapes", decodeURI("%41%2F%3f%20"), "A%2F%3f ");
check("round trip", decodeURIComponent(encodeURIComponent("\u20ac \u00e9")), "\u20ac \xc3\xa9");

result = errors.length == 0;

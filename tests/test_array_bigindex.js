// Indices up to 2^32 - 2 and lengths up to 2^32 - 1: the length never wraps or goes negative, and
// the methods that change the length refuse an array that would grow past the largest one.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function raised(f) {
  try { f(); } catch (e) { return e.message; }
  return "nothing raised";
}

// [index written, length after it]
var lengths = [
  [2147483646, 2147483647],
  [2147483647, 2147483648],
  [2147483648, 2147483649],
  [4294967294, 4294967295],
  [4294967295, 0], // not an index: an ordinary property
  ["3000000000", 3000000001],
  ["03000000000", 0] // not canonical: an ordinary property
];
lengths.forEach(function (c) {
  var a = [];
  a[c[0]] = "x";
  check("length after a[" + c[0] + "]", a.length, c[1]);
  check("a[" + c[0] + "] kept", a[c[0]], "x");
});

var a = [];
a[2147483647] = 1;
check("push past INT32_MAX", a.push(5), 2147483649);
check("pushed element", a[2147483648], 5);
check("keys in order", Object.keys(a).join(), "2147483647,2147483648");
check("lastIndexOf at INT32_MAX", a.lastIndexOf(1), 2147483647);
check("pop the string-keyed element", a.pop(), 5);
check("length after pop", a.length, 2147483648);
check("popped element gone", Object.keys(a).length, 1);

var full = [];
full[4294967294] = 1;
check("push to the longest array", raised(function () { full.push(2); }), "Invalid array length");
check("length after the refused push", full.length, 4294967295);
check("unshift past INT32_MAX", raised(function () { a.unshift(0); }), "Invalid array length");
check("length after the refused unshift", a.length, 2147483648);
check("a[0] untouched", a[0], undefined);

check("Array(2^32 - 1)", Array(4294967295).length, 4294967295);
check("Array(2^32)", raised(function () { Array(4294967296); }), "Invalid array length");

result = errors.length == 0;

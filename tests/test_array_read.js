// Array construction and the methods that read: searching, joining, slicing and concatenating,
// on arrays with holes and on other iterables.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function raised(f) {
  try { f(); } catch (e) { return e.message; }
  return "nothing raised";
}

check("Array(3).length", Array(3).length, 3);
check("Array(3) has no elements", Object.keys(Array(3)).length, 0);
check("Array(1,2)", JSON.stringify(Array(1, 2)), "[1,2]");
check("Array('a')", JSON.stringify(Array("a")), '["a"]');
check("Array(2.5)", raised(function () { Array(2.5); }), "Invalid array length");
check("Array(-1)", raised(function () { Array(-1); }), "Invalid array length");
check("isArray([])", Array.isArray([]), true);
check("isArray({})", Array.isArray({}), false);
check("isArray('ab')", Array.isArray("ab"), false);

var searches = [
  // [array, value, fromIndex for lastIndexOf, indexOf, lastIndexOf]
  [[1, 2], 2, undefined, 1, 1],
  [[1, 2], "2", undefined, -1, -1],
  [[1, 2, 1], 1, undefined, 0, 2],
  [[1, 2, 1], 1, 1, 0, 0],
  [[1, 2, 1], 1, -2, 0, 0],
  [[1, 2, 1], 1, -9, 0, -1],
  [[NaN], NaN, undefined, -1, -1],
  [[], 1, undefined, -1, -1]
];
for (var i = 0; i < searches.length; i++) {
  var s = searches[i], what = JSON.stringify(s[0]);
  check(what + ".indexOf(" + s[1] + ")", s[0].indexOf(s[1]), s[3]);
  var last = s[2] === undefined ? s[0].lastIndexOf(s[1]) : s[0].lastIndexOf(s[1], s[2]);
  check(what + ".lastIndexOf(" + s[1] + ", " + s[2] + ")", last, s[4]);
}
var froms = [
  // [array, value, fromIndex, indexOf]
  [[1, 2, 3], 2, 1, 1], [[1, 2, 3], 2, 2, -1], [[1, 2, 3], 3, -1, 2], [[1, 2, 3], 2, -1, -1],
  [[1, 2, 3], 1, -9, 0], [[1, 2, 3], 1, 9, -1], [[1, , 3], 3, 1, 2]
];
for (i = 0; i < froms.length; i++) {
  var f = froms[i];
  check(JSON.stringify(f[0]) + ".indexOf(" + f[1] + ", " + f[2] + ")", f[0].indexOf(f[1], f[2]), f[3]);
}
check("typed array indexOf from", new Uint8Array([4, 5, 4]).indexOf(4, 1), 2);
var o = {};
check("indexOf finds the same object", [{}, o].indexOf(o), 1);

var joins = [
  [[1, null, undefined, "x"], undefined, "1,,,x"],
  [[1, 2], "--", "1--2"],
  [[1, [2, 3]], ";", "1;2,3"],
  [[], ",", ""]
];
for (i = 0; i < joins.length; i++) {
  var j = joins[i];
  check("join " + i, j[1] === undefined ? j[0].join() : j[0].join(j[1]), j[2]);
}
var holey = [1, , 3];
check("join over a hole", holey.join("-"), "1--3");
check("toString", [1, [2, 3]].toString(), "1,2,3");

var slices = [
  // [start, end, result of [1,2,3,4].slice]
  [-2, undefined, "[3,4]"],
  [1, 3, "[2,3]"],
  [1, -1, "[2,3]"],
  [3, 1, "[]"],
  [-9, 9, "[1,2,3,4]"],
  [0, undefined, "[1,2,3,4]"]
];
for (i = 0; i < slices.length; i++) {
  var sl = slices[i];
  var got = sl[1] === undefined ? [1, 2, 3, 4].slice(sl[0]) : [1, 2, 3, 4].slice(sl[0], sl[1]);
  check("slice(" + sl[0] + ", " + sl[1] + ")", JSON.stringify(got), sl[2]);
}
check("a string sliced as an iterable", JSON.stringify(Array.prototype.slice.call("abc", 1)), '["b","c"]');

check("concat", JSON.stringify([1, 2].concat(3, [4, 5])), "[1,2,3,4,5]");
check("concat keeps nested arrays", JSON.stringify([1].concat([[2]], "x")), '[1,[2],"x"]');
check("concat keeps the holes", JSON.stringify(holey.concat()), "[1,null,3]");

result = errors.length == 0;

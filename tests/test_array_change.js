// The methods that change an array: push, pop, shift, unshift, splice, fill and reverse, with
// holes kept in their places.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
// Keys and values, holes visible: "0:1,2:3/4".
function layout(a) {
  var out = [];
  for (var k in a) out.push(k + ":" + a[k]);
  return out.join(",") + "/" + a.length;
}

var a = [1];
check("push returns the new length", a.push(2, 3), 3);
check("unshift returns the new length", a.unshift("x", "y"), 5);
check("after push and unshift", layout(a), "0:x,1:y,2:1,3:2,4:3/5");
check("pop", a.pop(), 3);
check("shift", a.shift(), "x");
check("after pop and shift", layout(a), "0:y,1:1,2:2/3");
check("pop of []", [].pop(), undefined);
check("shift of []", [].shift(), undefined);

var splices = [
  // [array, arguments, removed, after]
  [[1, 2, 3], [1, 1, "a", "b"], "[2]", "0:1,1:a,2:b,3:3/4"],
  [[1, 2, 3], [-1], "[3]", "0:1,1:2/2"],
  [[1, 2, 3], [1, -1], "[]", "0:1,1:2,2:3/3"],
  [[1, 2, 3], [0, 2], "[1,2]", "0:3/1"],
  [[1, 2, 3], [3, 0, 4], "[]", "0:1,1:2,2:3,3:4/4"],
  [[1, , 3], [0, 1], "[1]", "1:3/2"]
];
for (var i = 0; i < splices.length; i++) {
  var s = splices[i];
  var arr = s[0];
  var removed = arr.splice.apply(arr, s[1]);
  check("splice " + JSON.stringify(s[1]) + " removed", JSON.stringify(removed), s[2]);
  check("splice " + JSON.stringify(s[1]) + " leaves", layout(arr), s[3]);
}

check("fill of new Array(3)", layout(new Array(3).fill(0)), "0:0,1:0,2:0/3");
check("fill a range", layout([1, 2, 3, 4].fill(9, 1, -1)), "0:1,1:9,2:9,3:4/4");
check("fill over holes", layout([1, , , 4].fill(7, 1)), "0:1,1:7,2:7,3:7/4");
check("fill from too far back", [1, 2].fill(0, -5), undefined);

check("reverse", JSON.stringify([1, 2, 3].reverse()), "[3,2,1]");
check("reverse of an even count", JSON.stringify([1, 2, 3, 4].reverse()), "[4,3,2,1]");
check("reverse moves a hole", layout([1, , 3, 4].reverse()), "0:4,1:3,3:1/4");
var r = [1, 2];
check("reverse returns the array", r.reverse() === r, true);

// Assigning length cuts the elements at and after it, or leaves holes; other keys stay.
var lengths = [
  // [array, new length, after]
  [[1, 2, 3], 1, "0:1/1"],
  [[1, 2, 3], 0, "/0"],
  [[1, , 3], 2, "0:1/2"],
  [[1], 3, "0:1/3"],
  [[1, 2], "1", "0:1/1"]
];
for (var i = 0; i < lengths.length; i++) {
  var l = lengths[i], arr = l[0];
  arr.length = l[1];
  check("length = " + JSON.stringify(l[1]), layout(arr), l[2]);
}
var keyed = [1, 2, 3];
keyed.x = "kept";
keyed.length--;
check("length-- keeps other keys", layout(keyed), "0:1,1:2,x:kept/2");
keyed.push(9);
check("push after a cut", layout(keyed), "0:1,1:2,2:9,x:kept/3");
[-1, 1.5, "x", 4294967296].forEach(function (bad) {
  var e = "nothing raised";
  try { keyed.length = bad; } catch (err) { e = err instanceof RangeError ? "RangeError" : err; }
  check("length = " + JSON.stringify(bad), e, "RangeError");
});
check("the assignment's value", (keyed.length = 2), 2);
var huge = [1, 2];
huge.length = 4294967295;
check("the longest length", huge.length, 4294967295);
huge.length = 1;
check("cut from the longest length", layout(huge), "0:1/1");
check("\"-1\" and -1 are one key", (function () { var n = [1]; n[-1] = "x"; return n["-1"]; })(), "x");
keyed.push(9);
check("a bad length changes nothing", layout(keyed), "0:1,1:2,2:9,x:kept/3");

// push, however it is reached.
function errorName(f) {
  try { f(); } catch (e) { return e.name; }
  return "none";
}
var one = [];
var bound = one.push.bind(one);
var onePushes = [
  // [what, call, result, layout of `one` after it]
  ["undefined keeps a slot", function () { return one.push(undefined); }, 1, "0:undefined/1"],
  ["through call", function () { return Array.prototype.push.call(one, "c"); }, 2, "0:undefined,1:c/2"],
  ["through apply", function () { return one.push.apply(one, ["d"]); }, 3, "0:undefined,1:c,2:d/3"],
  ["bound", function () { return bound(7); }, 4, "0:undefined,1:c,2:d,3:7/4"],
  ["on an object", function () { return Array.prototype.push.call({}, 1); }, -1, "0:undefined,1:c,2:d,3:7/4"]
];
onePushes.forEach(function (c) {
  check("push " + c[0], c[1](), c[2]);
  check("after push " + c[0], layout(one), c[3]);
});
var held = {};
one.push(held);
check("a pushed object is the same object", one[4] === held, true);
var frozen = Object.freeze([1]);
check("push onto a frozen array", errorName(function () { frozen.push(2); }), "TypeError");
check("frozen array unchanged", layout(frozen), "0:1/1");
var lengthFixed = [1];
Object.defineProperty(lengthFixed, "length", { writable: false });
check("push past a fixed length", errorName(function () { lengthFixed.push(2); }), "TypeError");
check("fixed length unchanged", layout(lengthFixed), "0:1/1");

// A named property of an array (here one that shadows a method) stays found whatever the
// elements do around it: added before any element, before more are pushed, and through the
// methods that move or renumber elements.
var changes = [
  ["push", function (a) { a.push(4, 5); }],
  ["unshift", function (a) { a.unshift(0); }],
  ["splice", function (a) { a.splice(1, 0, 9, 9); }],
  ["reverse", function (a) { a.reverse(); }],
  ["sort", function (a) { a.sort(); }],
  ["shift", function (a) { a.shift(); }],
  ["index past the end", function (a) { a[10] = 1; }],
  ["negative index", function (a) { a[-1] = 1; }]
];
for (var c = 0; c < changes.length; c++) {
  var named = [];
  named.join = function () { return "own"; };
  named.push(3, 1, 2);
  changes[c][1](named);
  check("own method after " + changes[c][0], named.join(), "own");
  check("own method found by index after " + changes[c][0], named["join"](), "own");
  var plain = [3, 1, 2];
  changes[c][1](plain);
  plain.tag = "t";
  plain.push(7);
  check("named property after " + changes[c][0] + " and a push", plain.tag, "t");
}

result = errors.length == 0;

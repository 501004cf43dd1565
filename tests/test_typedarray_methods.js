// The ArrayBufferView methods: set (offsets, strings, overlapping views), map, and the Array
// methods typed arrays share.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function list(a) {
  var out = [];
  for (var i = 0; i < a.length; i++) out.push(a[i]);
  return JSON.stringify(out);
}
function raised(f) {
  try { f(); } catch (e) { return e.message; }
  return "nothing raised";
}

// [source, offset, result in a Uint8Array(3)]
var sets = [
  [[7, 8], 1, "[0,7,8]"],
  [[7, 8, 9], 1, "[0,7,8]"],
  ["AB", 0, "[65,66,0]"],
  [new Int8Array([-1]), 2, "[0,0,255]"]
];
for (var i = 0; i < sets.length; i++) {
  var a = new Uint8Array(3);
  a.set(sets[i][0], sets[i][1]);
  check("set " + i, list(a), sets[i][2]);
}
check("set from a number", raised(function () { new Uint8Array(2).set(5); }),
      "Expecting first argument to be an array, not Number");

var buf = new ArrayBuffer(6);
var all = new Uint8Array(buf);
all.set([1, 2, 3, 4, 5, 6]);
new Uint8Array(buf, 2, 4).set(new Uint8Array(buf, 0, 4));
check("set over an overlapping view", list(all), "[1,2,1,2,3,4]");

var doubled = new Uint8Array([1, 2]).map(function (v) { return v * 2; });
check("map result", list(doubled), "[2,4]");
doubled[0] = 300;
check("map keeps the element type", doubled[0], 44);
var seen = [];
var ctx = {k: 100};
new Int16Array([5, 6]).map(function (v, i, arr) { seen.push(v + i * 10 + this.k + arr.length); }, ctx);
check("map arguments and thisArg", JSON.stringify(seen), "[107,118]");
check("undefined results stay 0", list(new Float32Array([1, 2]).map(function (v) {
  if (v == 2) return 9;
})), "[0,9]");
check("map without a function", raised(function () { new Uint8Array(1).map(5); }),
      "ArrayBufferView.map's first argument should be a function");

var t = new Int16Array([3, -1, 2]);
check("indexOf", t.indexOf(2), 2);
check("join", t.join("-"), "3--1-2");
check("reduce", t.reduce(function (a, b) { return a + b; }, 0), 4);
var sum = 0;
t.forEach(function (v) { sum += v; });
check("forEach", sum, 4);
check("slice", JSON.stringify(t.slice(1)), "[-1,2]");
check("sort", list(new Int16Array([3, -1, 2]).sort()), "[-1,2,3]");
check("reverse", list(new Int16Array([3, -1, 2]).reverse()), "[2,-1,3]");
check("fill", list(new Uint8Array(3).fill(7)), "[7,7,7]");

result = errors.length == 0;

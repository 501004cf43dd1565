// The generic Array methods: an array-like object's length is ToUint32 of its "length" (strings,
// fractions, negatives and values past 2^32 wrap), and elements above index 2^31 - 1 of a sparse
// array are seen in index order without walking the holes.
var errors = [];
function check(what, got, want) {
  if (got !== want)
    errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
var AP = Array.prototype;
function seen(method, obj) {
  var out = [];
  AP[method].call(obj, function (v, i) { out.push(i + "=" + v); return method == "every"; });
  return out.join(" ");
}

// [description, array-like, its ToUint32 length]
var likes = [
  ["length -1", { length: -1, 0: "a", 4294967294: "z" }, 4294967295],
  ["length '2'", { length: "2", 0: "a", 1: "b", 2: "c" }, 2],
  ["length 2.7", { length: 2.7, 0: "a", 1: "b", 2: "c" }, 2],
  ["length 2^32", { length: 4294967296, 0: "a" }, 0],
  ["length 2^32 + 1", { length: 4294967297, 0: "a", 1: "b" }, 1],
  ["length NaN", { length: NaN, 0: "a" }, 0],
  ["no length", { 0: "a" }, 0],
  ["length Infinity", { length: Infinity, 0: "a" }, 0],
  ["keys added out of order", { 1: "b", 0: "a", length: 2 }, 2],
];
var want = {
  "length -1": ["0=a 4294967294=z", 4294967294, "a,z"],
  "length '2'": ["0=a 1=b", 1, "a,b"],
  "length 2.7": ["0=a 1=b", 1, "a,b"],
  "length 2^32": ["", -1, ""],
  "length 2^32 + 1": ["0=a", -1, "a"],
  "length NaN": ["", -1, ""],
  "no length": ["", -1, ""],
  "length Infinity": ["", -1, ""],
  "keys added out of order": ["0=a 1=b", 1, "a,b"],
};
for (var i = 0; i < likes.length; i++) {
  var d = likes[i][0], o = likes[i][1], w = want[d];
  check(d + " forEach", seen("forEach", o), w[0]);
  check(d + " every", seen("every", o), w[0]);
  check(d + " indexOf", AP.indexOf.call(o, d == "length -1" ? "z" : "b"), w[1]);
  check(d + " slice length", AP.slice.call(o, 0, 2).length, Math.min(2, likes[i][2]));
  check(d + " map length", AP.map.call(o, function (x) { return x; }).length, likes[i][2]);
  if (likes[i][2] < 100) check(d + " join", AP.join.call(o), w[2]);
}
check("slice at the top of a length of 2^32 - 1",
      JSON.stringify(AP.slice.call({ length: -1, 4294967294: "y" }, 4294967294)), '["y"]');
check("lastIndexOf from the end", AP.lastIndexOf.call({ length: -1, 5: "q", 4294967294: "q" }, "q"),
      4294967294);
check("reduce of an object", AP.reduce.call({ length: 3, 0: 1, 2: 4 }, function (a, b) {
  return a + b;
}), 5);
check("reduceRight of an object", AP.reduceRight.call({ length: 3, 0: "a", 2: "c" }, function (a, b) {
  return a + b;
}), "ca");

// A sparse array with elements on both sides of 2^31.
var big = [];
big[4294967294] = "last";
big[3000000000] = "mid";
big[2147483648] = "over";
big[3] = "low";
var steps = [];
big.forEach(function (v, i) { steps.push(i + "=" + v); });
check("forEach order", steps.join(" "), "3=low 2147483648=over 3000000000=mid 4294967294=last");
check("indexOf", big.indexOf("mid"), 3000000000);
check("indexOf from past it", big.indexOf("mid", 3000000001), -1);
check("lastIndexOf", big.lastIndexOf("over"), 2147483648);
check("lastIndexOf from a negative start", big.lastIndexOf("mid", -1294967295), 3000000000);
check("map keeps indices", big.map(function (v) { return v + "!"; })[3000000000], "mid!");
check("map length", big.map(function (v) { return v; }).length, 4294967295);
check("filter", big.filter(function (v) { return v.length == 3; }).join(), "low,mid");
check("some", big.some(function (v) { return v == "last"; }), true);
check("every", big.every(function (v) { return v != "mid"; }), false);
check("reduce", big.reduce(function (a, v) { return a + v[0]; }, ""), "loml");
check("reduceRight", big.reduceRight(function (a, v) { return a + v[0]; }), "lastmol");
var top = big.slice(3000000000);
check("slice of the top", top.length + ":" + top[0] + ":" + top[1294967294], "1294967295:mid:last");
var joined = [1].concat([, 2], big.slice(4294967290));
check("concat keeps holes and places", joined.length + ":" + joined[2] + ":" + joined[7] + ":" +
      (1 in joined), "8:2:last:false");

// Holes are skipped by the callbacks and kept by map, slice and concat.
var holes = [
  ["every on holes", [, 1].every(function (x) { return x == 1; }), true],
  ["some on holes", [, , 1].some(function (x) { return x === undefined; }), false],
  ["map keeps a hole", 1 in [1, , 3].map(function (x) { return x; }), false],
  ["map result length", [1, , 3, , ].map(function (x) { return x; }).length, 4],
  ["filter skips holes", [1, , 3].filter(function () { return true; }).length, 2],
  ["reduceRight skips holes", [1, , 3].reduceRight(function (a, b) { return a + "" + b; }), "31"],
  ["reduce with an undefined first", [undefined, 2].reduce(function (a, b) { return "" + a + b; }),
   "undefined2"],
  ["slice keeps a hole", 0 in [1, , 3].slice(1), false],
  ["concat of non-arrays", JSON.stringify([].concat(1, "a", { b: 2 }, [[3]])), '[1,"a",{"b":2},[3]]'],
];
for (var i = 0; i < holes.length; i++) check(holes[i][0], holes[i][1], holes[i][2]);

result = errors.length == 0;

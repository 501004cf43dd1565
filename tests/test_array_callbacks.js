// The callback methods: arguments and thisArg, holes skipped, the details of map, some and every,
// reduce in both directions, the argument errors, and an exception stopping the walk.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function raised(f) {
  try { f(); } catch (e) { return e.message; }
  return "nothing raised";
}

var seen = [];
var ctx = {k: 10};
[5, , 7].forEach(function (v, i, arr) { seen.push(v + i + this.k + arr.length); }, ctx);
check("forEach arguments, thisArg, hole skipped", JSON.stringify(seen), "[18,22]");

var doubled = [1, 2, 3].map(function (x) { if (x != 2) return x * 2; });
check("map keeps an undefined result", JSON.stringify(Object.keys(doubled)), '["0","1","2"]');
check("map values", doubled[0] + doubled[2], 8);
check("filter", JSON.stringify([1, 2, 3, 4].filter(function (x) { return x & 1; })), "[1,3]");

var tests = [
  // [callback, some, every]
  [function () {}, false, true],
  [function (x) { return x > 1; }, true, false],
  [function (x) { return x > 0; }, true, true],
  [function (x) { return x > 5; }, false, false]
];
for (var i = 0; i < tests.length; i++) {
  check("some " + i, [1, 2].some(tests[i][0]), tests[i][1]);
  check("every " + i, [1, 2].every(tests[i][0]), tests[i][2]);
}
var visits = 0;
[1, 2, 3].some(function (x) { visits++; return x == 2; });
check("some stops at the first true result", visits, 2);

function steps(acc, v, i) { return acc + "," + v + "@" + i; }
check("reduce", ["a", "b", "c"].reduce(steps), "a,b@1,c@2");
check("reduce with initial", ["a", "b"].reduce(steps, "i"), "i,a@0,b@1");
check("reduceRight", ["a", "b", "c"].reduceRight(steps), "c,b@1,a@0");
check("reduceRight with initial", ["a", , "c"].reduceRight(steps, "i"), "i,c@2,a@0");
var calls = 0;
check("reduce of one element", [5].reduce(function () { calls++; }), 5);
check("reduce of one element calls nothing", calls, 0);
check("sum", [1, 2, 3, 4].reduce(function (a, b) { return a + b; }), 10);

var problems = [
  [function () { [].reduce(function () {}); }, "Array.reduce without initial value required non-empty array"],
  [function () { [].reduceRight(function () {}); }, "Array.reduceRight without initial value required non-empty array"],
  [function () { [1].map(5); }, "Array.map's first argument should be a function"],
  [function () { [1].filter(function () {}, 5); }, "Array.filter's second argument should be undefined, or an object"],
  [function () { Array.prototype.forEach.call(5, function () {}); }, "Array.forEach can only be called on something iterable"]
];
for (i = 0; i < problems.length; i++) check("problem " + i, raised(problems[i][0]), problems[i][1]);

var after = 0;
check("an exception in a callback", raised(function () {
  [1, 2, 3].forEach(function (x) { if (x == 2) throw new Error("stop"); after++; });
}), "stop");
check("no callback after the exception", after, 1);

check("map over a string", JSON.stringify(Array.prototype.map.call("ab", function (c, i) { return c + i; })),
      '["a0","b1"]');

result = errors.length == 0;

// JSON.stringify and JSON.parse with their optional arguments: toJSON, a replacer function or
// property list, the indentation gap, valid escapes (UTF-8 bytes kept), cycles, and the reviver.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function Point(x) { this.x = x; }
Point.prototype.toJSON = function (key) { return "P" + this.x + "@" + key; };
var upper = function (k, v) { return typeof v == "string" ? v.toUpperCase() : v; };

var cases = [
  // [what, value, replacer, space, text]
  ["control characters", "a\u0001\u001f\n\"\\", undefined, undefined, '"a\\u0001\\u001f\\n\\"\\\\"'],
  ["UTF-8 bytes kept", "caf\xC3\xA9", undefined, undefined, '"caf\xC3\xA9"'],
  ["a Date's toJSON", { d: new Date(0) }, undefined, undefined, '{"d":"1970-01-01T00:00:00.000Z"}'],
  ["an inherited toJSON gets its key", [new Point(1), { p: new Point(2) }], undefined, undefined,
   '["P1@0",{"p":"P2@p"}]'],
  ["an own toJSON", { toJSON: function () { return [1]; } }, undefined, undefined, "[1]"],
  ["replacer function", { a: "x", b: ["y"] }, upper, undefined, '{"a":"X","b":["Y"]}'],
  ["replacer leaves a property out", { a: 1, b: 2 },
   function (k, v) { return k == "b" ? undefined : v; }, undefined, '{"a":1}'],
  ["replacer sees the holder", { a: 1 },
   function (k, v) { return k == "" ? v : (this.a === 1 ? "ok" : "bad"); }, undefined, '{"a":"ok"}'],
  ["property list", { b: 2, a: 1, c: { a: 3, d: 4 } }, ["a", "c", "a"], undefined,
   '{"a":1,"c":{"a":3}}'],
  ["property list of numbers", { 1: "one", 2: "two" }, [2], undefined, '{"2":"two"}'],
  ["gap of 2", { a: [1, {}], b: [] }, null, 2, '{\n  "a": [\n    1,\n    {}\n  ],\n  "b": []\n}'],
  ["gap capped at 10", [1], null, 20, "[\n          1\n]"],
  ["string gap", { a: 1 }, null, "--", '{\n--"a": 1\n}'],
  ["gap below 1 is none", { a: 1 }, null, 0, '{"a":1}'],
  ["holes, undefined and functions", [1, , undefined, function () {}], undefined, undefined,
   "[1,null,null,null]"],
  ["numbers JSON cannot hold", [NaN, Infinity, -0], undefined, undefined, "[null,null,0]"],
  ["a typed array is an object of indices", new Uint8Array([5, 6]), undefined, undefined,
   '{"0":5,"1":6}']
];
for (var i = 0; i < cases.length; i++) {
  var c = cases[i];
  check(c[0], JSON.stringify(c[1], c[2], c[3]), c[4]);
}
check("undefined has no text", JSON.stringify(undefined), undefined);
check("a function has no text", JSON.stringify(function () {}), undefined);

var cyclic = { a: [] };
cyclic.a.push(cyclic);
var raised = "nothing";
try { JSON.stringify(cyclic); } catch (e) { raised = e instanceof TypeError ? "TypeError" : e; }
check("a cycle", raised, "TypeError");
check("a value met twice is no cycle", JSON.stringify([cyclic.a.length, [1], [1]]), "[1,[1],[1]]");
var shared = { n: 1 };
check("a shared object is written twice", JSON.stringify([shared, shared]), '[{"n":1},{"n":1}]');
check("after a cycle the objects are written again", JSON.stringify({ a: 1 }), '{"a":1}');

// The reviver: innermost values first, undefined deletes, the root under the "" key.
var order = [];
var revived = JSON.parse('{"a":1,"b":[2,{"c":3}],"d":"x"}', function (k, v) {
  order.push(k);
  if (k == "d") return undefined;
  return typeof v == "number" ? v * 10 : v;
});
check("reviver result", JSON.stringify(revived), '{"a":10,"b":[20,{"c":30}]}');
check("reviver order", order.join(","), "a,0,c,1,b,d,");
check("reviver of a number", JSON.parse("5", function (k, v) { return k === "" ? v + 1 : 0; }), 6);

result = errors.length == 0;

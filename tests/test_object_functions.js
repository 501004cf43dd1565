// Function.prototype apply, call, bind and replaceWith, and the members every value has: length,
// toString with a radix, valueOf, clone, Object() and Boolean().
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function raised(f) {
  try { f(); } catch (e) { return e.message; }
  return "nothing raised";
}

function list(a, b, c) {
  return JSON.stringify([a, b, c]) + (this && this.tag ? this.tag : "");
}
var o = {tag: "!"};
check("apply", list.apply(o, [1, "b"]), '[1,"b",null]!');
check("apply without arguments", list.apply(null), "[null,null,null]");
check("apply with a hole", list.apply(null, [1, , 3]), "[1,null,3]");
check("call", list.call(o, 3, 4), "[3,4,null]!");
check("apply of a number", raised(function () { list.apply(null, 5); }),
      "Second argument to Function.apply must be iterable, got Number");
var big = Array(100000);
check("apply with 100,000 elements", raised(function () { list.apply(null, big); }),
      "Array passed to Function.apply is too big! Maximum 64 arguments, got 100000");

function add(a, b) { return a + b + (this.base || 0); }
var bound = add.bind({base: 100}, 1);
check("bound length counts the bound parameter", bound.length, 2);
check("bound call", bound(2), 103);
check("binding again keeps the first this", bound.bind({base: 1000}, 5)(), 106);
check("bind of a non-function", raised(function () { Function.prototype.bind.call(5); }),
      "Function.bind expects to be called on function, got Number");

var calls = [];
var timerLike = function () { return 1; };
var held = timerLike;
timerLike.replaceWith(function (x) { var y = 2; calls.push(x); return y + 1; });
check("replaceWith keeps the identity", held === timerLike, true);
check("the single-return body gave way to statements", held(7), 3);
check("the new parameters", JSON.stringify(calls), "[7]");

// A recursion that replaces its own code at the bottom: every level still running goes on reading
// the old text, the calls after it run the new one.
function deep(n) {
  if (n == 0) {
    deep.replaceWith(function (n) { return "new" + n; });
    return "base";
  }
  var below = deep(n - 1);
  var spacer = [n, n + 1, n + 2].join("");
  return below + n + (spacer.length > 0 ? "" : "!");
}
check("levels running when the code went finish on the old text", deep(20),
      "base1234567891011121314151617181920");
check("later calls run the new code", deep(3), "new3");

var lengths = [[[1, 2, 3], 3], ["abcd", 4], [function (a, b, c) {}, 3], [{}, undefined]];
for (var i = 0; i < lengths.length; i++) check("length " + i, lengths[i][0].length, lengths[i][1]);

var radixes = [[255, 16, "ff"], [-255, 16, "-ff"], [0.5, 2, "0.1"], [35, 36, "z"], [255, undefined, "255"]];
for (i = 0; i < radixes.length; i++) {
  var r = radixes[i];
  check(r[0] + ".toString(" + r[1] + ")", r[0].toString(r[1]), r[2]);
}
check("toString of an object", ({}).toString(), "[object Object]");
check("toString of an array", [1, [2]].toString(), "1,2");

check("valueOf", o.valueOf(), o);
var copy = o.clone();
check("clone is another object", copy !== o && copy.tag === "!", true);
check("Object() keeps objects", Object(o), o);
check("Object(undefined)", JSON.stringify(Object(undefined)), "{}");
check("Object(5)", Object(5), 5);
var truths = [[0, false], ["", false], [null, false], [undefined, false], ["0", true], [{}, true]];
for (i = 0; i < truths.length; i++) check("Boolean " + i, Boolean(truths[i][0]), truths[i][1]);

result = errors.length == 0;

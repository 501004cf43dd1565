// A built-in member of an array, string, number or function that was already used gives way at once to
// whatever the class prototypes say later: a member added, deleted, or reached through a
// replaced prototype or class.
var errors = [];
function check(what, got, want) {
  if (got !== want)
    errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function mine() { return "mine"; }

// Every prototype exists before the first look-up, so later changes are changes to its list.
var ap = Array.prototype, sp = String.prototype, np = Number.prototype, op = Object.prototype;
var fp = Function.prototype;
function one() { return 1; }
var steps = [
  ["a built-in method", function () { return [7].indexOf(7); }, 0],
  ["added to Array.prototype", function () { ap.indexOf = mine; return [7].indexOf(7); }, "mine"],
  ["deleted again", function () { delete ap.indexOf; return [7].indexOf(7); }, 0],
  ["a missing member", function () { return [].foo; }, undefined],
  ["added to Object.prototype", function () { op.foo = 3; return [].foo; }, 3],
  ["and on a number", function () { return (1).foo; }, 3],
  ["deleted from Object.prototype", function () { delete op.foo; return (1).foo; }, undefined],
  ["a string method", function () { return "abc".charAt(1); }, "b"],
  ["made a getter", function () {
    Object.defineProperty(sp, "charAt", {get: function () { return mine; }, configurable: true});
    return "abc".charAt(1);
  }, "mine"],
  ["the getter deleted", function () { delete sp.charAt; return "abc".charAt(1); }, "b"],
  ["a function's method", function () { return one.bind(null)(); }, 1],
  ["added to Function.prototype", function () { fp.bind = mine; return one.bind(); }, "mine"],
  ["deleted from Function.prototype", function () { delete fp.bind; return one.bind(null)(); }, 1],
  ["a number method", function () { return (2.5).toFixed(1); }, "2.5"],
  ["the prototype replaced", function () {
    Number.prototype = {toFixed: mine};
    return (2.5).toFixed(1);
  }, "mine"],
  ["and put back", function () { Number.prototype = np; return (2.5).toFixed(1); }, "2.5"],
  ["the class replaced", function () {
    var saved = Array;
    Array = {prototype: {push: mine}};
    var got = [].push(1);
    Array = saved;
    return got + " " + [].push(1);
  }, "mine 1"],
];
for (var i = 0; i < steps.length; i++) check(steps[i][0], steps[i][1](), steps[i][2]);

result = errors.length == 0;
if (!result) print(errors.join("\n"));

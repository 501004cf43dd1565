// An Object.prototype method called on a plain object, while what the object holds or inherits
// changes between calls of the same name: its own members, its class links and the prototypes.
var errors = [];
function check(what, got, want) {
  if (got !== want)
    errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function has(o, k) { return o.hasOwnProperty(k); }

var small = {a: 1};
var big = {};
for (var i = 0; i < 40; i++) big["k" + i] = i; // past a short walk of its list
var steps = [
  ["small, own", function () { return has(small, "a"); }, true],
  ["small, missing", function () { return has(small, "b"); }, false],
  ["big, own", function () { return has(big, "k39"); }, true],
  ["big, missing", function () { return has(big, "k40"); }, false],
  ["own method shadows", function () {
    small.hasOwnProperty = function () { return "mine"; };
    return has(small, "a");
  }, "mine"],
  ["own method deleted", function () { delete small.hasOwnProperty; return has(small, "a"); }, true],
  ["a class's constructor on the object", function () {
    big.constructor = Array;
    return typeof big.join;
  }, "function"],
  ["still Object's method with a constructor", function () { return has(big, "k1"); }, true],
  ["the class's method over Object's", function () {
    big.name = "B";
    big.message = "m";
    big.constructor = Error;
    var own = {constructor: Error, name: "S", message: "n"};
    var linked = {name: "L", message: "k"};
    linked.__proto__ = {constructor: Error};
    return big.toString() + " " + own.toString() + " " + linked.toString() + " " + small.toString();
  }, "B: m S: n L: k [object Object]"],
  ["constructor gone", function () { delete big.constructor; return typeof big.join; }, "undefined"],
  ["replaced on Object.prototype", function () {
    Object.prototype.hasOwnProperty = function () { return "proto"; };
    return has(big, "k1") + has(small, "a");
  }, "protoproto"],
  ["put back", function () {
    delete Object.prototype.hasOwnProperty;
    return has(big, "k1") && has(small, "a");
  }, true],
  ["no prototype at all", function () {
    var bare = Object.create(null);
    bare.x = 1;
    try { bare.hasOwnProperty("x"); return "called"; } catch (e) { return e instanceof TypeError; }
  }, true],
  ["a prototype object of its own", function () {
    var p = {hasOwnProperty: function () { return "p"; }};
    var o = Object.create(p);
    return has(o, "x");
  }, "p"],
  ["another method", function () { return small.propertyIsEnumerable("a"); }, true],
];
for (var s = 0; s < steps.length; s++) {
  // Each step twice: the second call takes whatever the first one kept.
  check(steps[s][0], steps[s][1](), steps[s][2]);
  check(steps[s][0] + " again", steps[s][1](), steps[s][2]);
}
if (errors.length) console.log(errors.join("\n"));
result = errors.length === 0;

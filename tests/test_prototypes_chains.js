// Construction and prototype chains: `new` links the instance to the constructor's prototype,
// an object result replaces the instance and a primitive one does not, members are found three
// levels up and shadowed by own properties, built-in prototypes take JavaScript members, and `in`
// follows the chain.
var errors = [];
function check(label, got, want) {
  if (got !== want) errors.push(label + ": got " + got + ", want " + want);
}

function F() { this.a = 1; }
var f = new F();
check("constructor sets a property", f.a, 1);
check("instance links to the prototype", f.__proto__ === F.prototype, true);
check("prototype points back", F.prototype.constructor === F, true);
check("instance finds its constructor", f.constructor === F, true);
var g = new F;
check("new without brackets", g.a, 1);
check("two instances are distinct", f !== g, true);

function G() { this.a = 1; return 5; }
check("a primitive result is ignored", new G().a, 1);
function H() { this.a = 1; return { b: 2 }; }
var h = new H();
check("an object result replaces the instance", h.b + ":" + h.a, "2:undefined");
function K() { return [7]; }
check("an array result replaces the instance", new K()[0], 7);
function Args(x, y) { this.sum = x + y; }
check("constructor arguments", new Args(2, 3).sum, 5);
var ns = { Ctor: function(v) { this.v = v; } };
check("a constructor reached through members", new ns.Ctor(9).v, 9);
check("a member of the new object right away", new Args(1, 1).sum * 2, 4);

function Animal(name) { this.name = name; }
Animal.prototype.speak = function() { return this.name + " makes " + this.sound(); };
Animal.prototype.sound = function() { return "a sound"; };
Animal.prototype.legs = 4;
function Dog(name) { this.name = name; }
Dog.prototype = new Animal("proto");
Dog.prototype.sound = function() { return "woof"; };
function Puppy(name) { this.name = name; }
Puppy.prototype = new Dog("proto");
Puppy.prototype.small = true;
var pup = new Puppy("rex");
check("three levels up", pup.speak(), "rex makes woof");
check("inherited data three levels up", pup.legs, 4);
check("the nearest prototype wins", new Dog("d").sound(), "woof");
check("instanceof at each level", (pup instanceof Puppy) + "," + (pup instanceof Dog) + "," +
      (pup instanceof Animal) + "," + (pup instanceof Object), "true,true,true,true");
check("not an instance of a subclass", new Animal("a") instanceof Dog, false);
pup.legs = 3;
check("assignment makes an own property", pup.legs + "," + Animal.prototype.legs, "3,4");
Animal.prototype.legs = 5;
check("the prototype changes later instances' view", new Dog("x").legs, 5);
check("a shadowing own property stays", pup.legs, 3);
delete pup.legs;
check("deleting the own property uncovers the inherited one", pup.legs, 5);

// Every way of writing to an inherited member makes an own property and leaves the prototype.
function Base() {}
Base.prototype.n = 1;
[["assignment in brackets", function(o) { (o.n) = 5; }, 5],
 ["prefix increment", function(o) { ++o.n; }, 2],
 ["prefix decrement in brackets", function(o) { --(o.n); }, 0],
 ["postfix increment", function(o) { o.n++; }, 2],
 ["postfix increment in brackets", function(o) { (o.n)++; }, 2],
 ["compound assignment", function(o) { o.n += 2; }, 3],
 ["compound assignment in double brackets", function(o) { ((o.n)) *= 4; }, 4],
 ["a for-in variable", function(o) { for (o.n in { k: 1 }); }, "k"]].forEach(function(c) {
  var o = new Base();
  c[1](o);
  check(c[0] + ": own value", o.n, c[2]);
  check(c[0] + ": own property", o.hasOwnProperty("n"), true);
  check(c[0] + ": prototype kept", Base.prototype.n, 1);
});
Base.prototype.gone = undefined;
var callError = "";
try { new Base().gone(); } catch (e) { callError = e.message; }
check("calling an inherited undefined member", callError, "Function \"gone\" not found!");
check("inherited methods chained", [3, 1, 2].concat([0]).sort().join(), "0,1,2,3");

var proto = { greet: function() { return "hi " + this.n; } };
var child = { n: "c" };
child.__proto__ = proto;
check("__proto__ assigned by hand", child.greet(), "hi c");
// The link is found wherever it sits among the object's own properties, in short lists and in
// long ones, and on every hop of a chain.
[0, 3, 20, 40].forEach(function (before) {
  var o = {}, mid = {};
  for (var i = 0; i < before; i++) { o["k" + i] = i; mid["m" + i] = i; }
  mid.__proto__ = proto;
  o.__proto__ = mid;
  for (var j = 0; j < before; j++) o["after" + j] = j;
  o.n = "o" + before;
  check("__proto__ after " + before + " properties", o.greet(), "hi o" + before);
  check("instanceof along it", o instanceof Object, true);
});
function Linked() {}
var linked = new Linked();
for (var k = 0; k < 30; k++) linked["p" + k] = k;
check("instanceof through a long list", linked instanceof Linked, true);
var plain = {};
check("a plain object's prototype is Object.prototype", plain.__proto__ === Object.prototype, true);
check("assigning __proto__ leaves Object.prototype", typeof Object.prototype.greet, "undefined");
check("Object.prototype ends the chain", Object.prototype.__proto__, undefined);
check("an array's prototype", [].__proto__ === Array.prototype, true);
check("constructors of built-in values",
      ([1].constructor === Array) + "," + ((5).constructor === Number) + "," +
      ("s".constructor === String) + "," + ((function() {}).constructor === Function) + "," +
      ({}.constructor === Object), "true,true,true,true,true");

Array.prototype.sum = function() {
  var s = 0;
  for (var i = 0; i < this.length; i++) s += this[i];
  return s;
};
check("a JavaScript member of Array.prototype", [1, 2, 3].sum(), 6);
check("a built-in member next to it", [1, 2].concat([3]).sum(), 6);
String.prototype.shout = function() { return this.toUpperCase() + "!"; };
check("a JavaScript member of String.prototype", "hey".shout(), "HEY!");
Object.prototype.everywhere = function() { return "o"; };
check("Object.prototype reaches objects", ({}).everywhere(), "o");
check("Object.prototype reaches arrays", [].everywhere(), "o");
check("Object.prototype reaches instances", pup.everywhere(), "o");
delete Object.prototype.everywhere;
Function.prototype.twice = function(x) { return this(this(x)); };
check("Function.prototype reaches functions", (function(v) { return v * 3; }).twice(2), 18);
delete Function.prototype.twice;
delete Array.prototype.sum;
delete String.prototype.shout;

check("in: own property", "a" in f, true);
check("in: inherited three levels up", "speak" in pup, true);
check("in: built-in member", "toString" in {}, true);
check("in: array method", "push" in [], true);
check("in: missing", "nope" in pup, false);

function Warned() {}
Warned.prototype = 5;
var w = new Warned();
check("a non-object prototype is replaced", typeof Warned.prototype, "object");
check("and the instance links to it", w.__proto__ === Warned.prototype, true);

function Counter() { Counter.made = (Counter.made || 0) + 1; }
new Counter(); new Counter();
check("the constructor runs once per new", Counter.made, 2);

// `new` finds "prototype" and "constructor" wherever they are among other members, and never takes
// a member whose key only starts like them.
function Among() {}
Among.before = 1; Among.prototype = { m: 2 }; Among.after = 3;
check("prototype among other members", new Among().m, 2);
check("its constructor is set", Among.prototype.constructor === Among, true);
function Near() {}
Near.prototype.m = 1; Near.prototypes = 5; Near.prototyp = 6;
check("keys like prototype stay apart", new Near().m + "," + Near.prototypes + "," + Near.prototyp,
      "1,5,6");
function Other() {}
Other.prototype = { constructor: Object, m: 1 };
var otherMade = new Other();
check("a constructor naming another function is reset", Other.prototype.constructor === Other, true);
check("and the instance sees it", otherMade.constructor === Other && otherMade.m === 1, true);
function Like() {}
Like.prototype = { constructo: 1, constructors: 2 };
new Like();
check("keys like constructor stay apart", (Like.prototype.constructor === Like) + "," +
      Like.prototype.constructo + "," + Like.prototype.constructors, "true,1,2");
function Indexed() { this.t = 1; }
Indexed[0] = 9;
check("a function whose last member has an index key", new Indexed().t, 1);
function Swapped() {}
var before = new Swapped();
Swapped.prototype = { k: 3 };
var after = new Swapped();
check("a replaced prototype serves the instances made after",
      before.k + "," + after.k + "," + (after instanceof Swapped) + "," + (before instanceof Swapped),
      "undefined,3,true,false");
// Members found on a chain again and again follow every change of it: each step reads the member
// twice (once to be remembered, once after) and then changes the chain.
function Base() {}
Base.prototype.who = function () { return "base"; };
function Mid() {}
Mid.prototype = new Base();
function Leaf() {}
Leaf.prototype = new Mid();
var leaf = new Leaf();
function whoOf(o) { var w = o.who; return w === undefined ? "none" : w.call(o); }
var other = { who: function () { return "other"; } };
var steps = [
  ["found two levels up", function () {}, "base"],
  ["shadowed one level up", function () { Mid.prototype.who = function () { return "mid"; }; }, "mid"],
  ["shadow removed", function () { delete Mid.prototype.who; }, "base"],
  ["a prototype's __proto__ replaced", function () { Mid.prototype.__proto__ = other; }, "other"],
  ["and put back", function () { Mid.prototype.__proto__ = Base.prototype; }, "base"],
  ["removed where found", function () { delete Base.prototype.who; }, "none"],
  ["added far up again", function () { Base.prototype.who = function () { return "again"; }; }, "again"],
  ["the instance's own prototype replaced", function () { leaf.__proto__ = other; }, "other"]
];
steps.forEach(function (st) {
  st[1]();
  check(st[0] + " (first read)", whoOf(leaf), st[2]);
  check(st[0] + " (read again)", whoOf(leaf), st[2]);
});

// A getter on a prototype runs for each read, with the instance as `this`.
function Temp(c) { this.c = c; }
Object.defineProperty(Temp.prototype, "f", { get: function () { return this.c * 9 / 5 + 32; } });
check("a getter on the prototype", new Temp(100).f + new Temp(0).f, 244);

// Prototypes that die and are made again (their cells reused) are never mistaken for each other.
function Short() {}
var seen = [];
for (var round = 0; round < 40; round++) {
  Short.prototype = round % 2 ? { val: round } : {};
  var inst = new Short();
  seen.push(inst.val === undefined ? "-" : inst.val);
  seen.push(inst.val === undefined ? "-" : inst.val);
}
check("fresh prototypes each round", seen.join("").slice(0, 16), "--11--33--55--77");
check("the last rounds", seen.slice(-4).join(), "-,-,39,39");

// A chain deeper than a few links.
var deep = { at: "top" };
for (var d = 0; d < 8; d++) deep = { __proto__: deep };
check("a member eight levels up", deep.at + deep.at, "toptop");
deep.__proto__.__proto__.at = "near";
check("a nearer one added", deep.at, "near");

// A member missing from the whole chain, read again and again, appears once Object.prototype
// gains it: as a value, as a getter, as a read-only property that blocks assignment; and it
// goes again when deleted.
function Missing() {}
Missing.prototype.own = 1;
function readLate() { var m = new Missing(); return m.late; }
for (var i = 0; i < 3; i++) readLate();
check("missing before it is added", readLate(), undefined);
Object.prototype.late = "value";
check("missing member added to Object.prototype", readLate(), "value");
delete Object.prototype.late;
check("missing again once deleted", readLate(), undefined);
Object.defineProperty(Object.prototype, "late", { get: function() { return "got"; }, configurable: true });
check("a getter added to Object.prototype", readLate(), "got");
delete Object.prototype.late;
function writeFixed() { var m = new Missing(); m.fixed = 2; return m.fixed; }
for (var i = 0; i < 3; i++) writeFixed();
check("an own property made while nothing is inherited", writeFixed(), 2);
Object.defineProperty(Object.prototype, "fixed", { value: 7, writable: false, configurable: true });
check("an inherited read-only property blocks the assignment", writeFixed(), 7);
delete Object.prototype.fixed;
check("assignable again once deleted", writeFixed(), 2);

result = errors.length == 0;

// Property attributes: data and accessor properties, their defaults, assignment and deletion
// under them, redefinition, enumeration, extensibility, freeze and seal, arrays, and accessors
// in object literals.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function typeErrorOf(f) {
  try { f(); } catch (e) { return e instanceof TypeError ? "TypeError" : "other: " + e; }
  return "nothing raised";
}
function desc(o, k) { return JSON.stringify(Object.getOwnPropertyDescriptor(o, k)); }

// ---- defaults: false for defineProperty, true for assignment and literals ----
var d = {};
Object.defineProperty(d, "a", {value: 1});
d.b = 2;
var lit = {c: 3};
var defaults = [
  [desc(d, "a"), '{"value":1,"writable":false,"enumerable":false,"configurable":false}'],
  [desc(d, "b"), '{"value":2,"writable":true,"enumerable":true,"configurable":true}'],
  [desc(lit, "c"), '{"value":3,"writable":true,"enumerable":true,"configurable":true}'],
  [desc(Object.defineProperty({}, "e", {}), "e"),
   '{"writable":false,"enumerable":false,"configurable":false}'],
  [JSON.stringify(Object.keys(d)), '["b"]'],
  [JSON.stringify(Object.getOwnPropertyNames(d)), '["a","b"]'],
  [JSON.stringify(d), '{"b":2}']
];
for (var i = 0; i < defaults.length; i++) check("defaults " + i, defaults[i][0], defaults[i][1]);

// ---- assignment and delete under the attributes ----
var ro = {};
Object.defineProperty(ro, "x", {value: 1, enumerable: true, configurable: true});
check("assignment result", (ro.x = 5), 5);
check("read-only keeps its value", ro.x, 1);
ro.x += 1;
ro["x"]++;
check("compound assignments leave it too", ro.x, 1);
var str = {};
Object.defineProperty(str, "s", {value: "abc"});
str.s += "def";
check("a read-only string is not appended to", str.s, "abc");
check("delete of a configurable property", delete ro.x, true);
check("it is gone", ro.hasOwnProperty("x"), false);
check("delete of a non-configurable one", delete d.a, false);
check("it stays", d.a, 1);

// ---- accessors ----
var calls = [];
var acc = {v: 1};
Object.defineProperty(acc, "twice", {
  get: function () { calls.push("get"); return this.v * 2; },
  set: function (n) { calls.push("set " + n); this.v = n; },
  enumerable: true, configurable: true
});
check("getter runs with this", acc.twice, 2);
acc.twice = 5;
check("setter runs with this", acc.v, 5);
check("plain assignment calls only the setter", calls.join(","), "get,set 5");
calls = [];
acc.twice += 1;
check("compound calls getter then setter", calls.join(","), "get,set 11");
check("index access uses them too", acc["twice"], 22);
var ad = Object.getOwnPropertyDescriptor(acc, "twice");
check("accessor descriptor get", typeof ad.get, "function");
check("accessor descriptor has no value", "value" in ad, false);
check("accessor descriptor has no writable", "writable" in ad, false);
check("accessor descriptor enumerable", ad.enumerable, true);
check("JSON.stringify calls the getter", JSON.stringify(acc), '{"v":11,"twice":22}');
var accArr = [1, 2, 3];
Object.defineProperty(accArr, 1, {get: function () { accArr.length = 2; return "g"; }, configurable: true});
check("an element's getter may shorten the array (the length was read first)", JSON.stringify(accArr), '[1,"g",null]');

var getOnly = {};
Object.defineProperty(getOnly, "g", {get: function () { return 7; }});
getOnly.g = 9;
check("a setter-less accessor ignores assignment", getOnly.g, 7);
var setOnly = {};
Object.defineProperty(setOnly, "s", {set: function (v) { this.got = v; }});
setOnly.s = 4;
check("a getter-less accessor reads undefined", setOnly.s, undefined);
check("its setter still runs", setOnly.got, 4);

// Inherited: the setter takes the assignment; a read-only property blocks an own one.
var base = {};
Object.defineProperty(base, "p", {get: function () { return this.q; }, set: function (v) { this.q = v * 10; }});
Object.defineProperty(base, "fixed", {value: "base", writable: false});
var derived = Object.create(base);
derived.p = 3;
check("inherited setter, this is the derived object", derived.q, 30);
check("no own property made", derived.hasOwnProperty("p"), false);
check("base untouched", base.q, undefined);
check("inherited getter, this is the derived object", derived.p, 30);
derived.fixed = "own";
check("inherited read-only blocks an own one", derived.fixed, "base");
check("and none is made", derived.hasOwnProperty("fixed"), false);
Object.defineProperty(derived, "fixed", {value: "defined"});
check("defineProperty may still shadow it", derived.fixed, "defined");

// Getters on primitives' prototypes see the primitive.
Object.defineProperty(String.prototype, "firstChar", {get: function () { return this.charAt(0); }, configurable: true});
Object.defineProperty(Number.prototype, "doubled", {get: function () { return this * 2; }, configurable: true});
check("string getter", "xyz".firstChar, "x");
check("number getter", (21).doubled, 42);
delete String.prototype.firstChar;
delete Number.prototype.doubled;
check("deleted again", "xyz".firstChar, undefined);

// A getter that replaces itself with a data property: a compound assignment then stores there.
var lazy = {get v() { Object.defineProperty(this, "v", {value: 10, writable: true, enumerable: true, configurable: true}); return 10; }};
lazy.v += 1;
check("lazy getter then store", lazy.v + JSON.stringify(Object.keys(lazy)), '11["v"]');
var vanishing = {get v() { delete this.v; return 1; }, set v(x) {}};
vanishing.v += 5;
check("a getter that deletes itself leaves a new property", vanishing.v, 6);

// A getter that throws: the exception reaches the caller; assignment never calls it.
var thrower = {};
Object.defineProperty(thrower, "t", {get: function () { throw new RangeError("from getter"); }, set: function () {}});
var caught = "none";
try { thrower.t; } catch (e) { caught = e.message; }
check("getter's exception", caught, "from getter");
thrower.t = 1;
check("assigning does not read", true, true);
check("delete does not read either", delete thrower.t, false);
var holder = {get inner() { return {get leaf() { return 1; }, other: 2}; }};
check("delete reads the members before the last", delete holder.inner.other, true);
var keys = {get k() { return "p"; }};
var target = {p: 1};
check("delete reads an index expression", (delete target[keys.k]) + JSON.stringify(target), "true{}");

// ---- redefinition of a non-configurable property ----
var fixed = {};
Object.defineProperty(fixed, "w", {value: 1, writable: true});
Object.defineProperty(fixed, "n", {value: NaN});
Object.defineProperty(fixed, "z", {value: 0});
var getter = function () { return 1; };
Object.defineProperty(fixed, "g", {get: getter});
var redefinitions = [
  // [descriptor for a property of `fixed`, key, "TypeError" or "ok"]
  [{value: 2}, "w", "ok"],
  [{writable: false}, "w", "ok"],
  [{writable: true}, "w", "TypeError"],
  [{value: 3}, "w", "TypeError"],
  [{value: 2}, "w", "ok"],
  [{value: NaN}, "n", "ok"],
  [{value: -0}, "z", "TypeError"],
  [{value: "0"}, "z", "TypeError"],
  [{value: 0}, "z", "ok"],
  [{enumerable: true}, "z", "TypeError"],
  [{configurable: true}, "z", "TypeError"],
  [{get: function () {}}, "z", "TypeError"],
  [{get: getter}, "g", "ok"],
  [{get: function () {}}, "g", "TypeError"],
  [{value: 1}, "g", "TypeError"],
  [{}, "g", "ok"]
];
for (i = 0; i < redefinitions.length; i++) {
  var r = redefinitions[i];
  var outcome = typeErrorOf(function () { Object.defineProperty(fixed, r[1], r[0]); });
  check("redefinition " + i, outcome === "nothing raised" ? "ok" : outcome, r[2]);
}
check("value after the allowed changes", fixed.w, 2);

// Configurable properties change kind: a data property made from an accessor is read-only.
var kinds = {};
Object.defineProperty(kinds, "k", {get: function () { return "acc"; }, configurable: true});
Object.defineProperty(kinds, "k", {value: "data"});
check("accessor to data", desc(kinds, "k"), '{"value":"data","writable":false,"enumerable":false,"configurable":true}');
Object.defineProperty(kinds, "k", {set: function () {}});
check("data to accessor", JSON.stringify(Object.keys(Object.getOwnPropertyDescriptor(kinds, "k"))),
      '["get","set","enumerable","configurable"]');
var badDescriptors = [
  {value: 1, get: function () {}},
  {writable: true, set: function () {}},
  {get: 5},
  {set: "no"}
];
for (i = 0; i < badDescriptors.length; i++)
  check("bad descriptor " + i, typeErrorOf(function () { Object.defineProperty({}, "p", badDescriptors[i]); }), "TypeError");
var inheritedField = Object.create({enumerable: true, value: 8});
check("descriptor fields may be inherited", desc(Object.defineProperty({}, "p", inheritedField), "p"),
      '{"value":8,"writable":false,"enumerable":true,"configurable":false}');

// ---- enumeration ----
var en = {a: 1};
Object.defineProperty(en, "hidden", {value: 2, writable: true, configurable: true});
Object.defineProperty(en, "shown", {get: function () { return 3; }, enumerable: true});
var seen = [];
for (var k in en) seen.push(k);
check("for-in skips non-enumerable", seen.join(","), "a,shown");
check("propertyIsEnumerable", en.propertyIsEnumerable("hidden") + "," + en.propertyIsEnumerable("a"), "false,true");
var shadow = Object.create({s: 1});
Object.defineProperty(shadow, "s", {value: 2});
seen = [];
for (k in shadow) seen.push(k);
check("a non-enumerable own property hides an inherited one", seen.join(","), "");

// ---- extensibility, seal and freeze ----
var ext = {a: 1};
check("extensible", Object.isExtensible(ext), true);
check("preventExtensions returns its object", Object.preventExtensions(ext), ext);
ext.b = 2;
check("new property ignored", ext.hasOwnProperty("b"), false);
ext.a = 5;
check("existing ones still change", ext.a, 5);
check("defineProperty of a new one", typeErrorOf(function () { Object.defineProperty(ext, "c", {value: 1}); }), "TypeError");
check("not extensible", Object.isExtensible(ext), false);
check("not sealed while configurable", Object.isSealed(ext), false);
check("an empty non-extensible object is frozen", Object.isFrozen(Object.preventExtensions({})), true);

var sealed = Object.seal({a: 1, get g() { return 2; }});
sealed.a = 3;
check("sealed keeps writable", sealed.a, 3);
check("sealed refuses delete", delete sealed.a, false);
check("sealed", Object.isSealed(sealed) + "," + Object.isFrozen(sealed), "true,false");
var frozen = Object.freeze({a: 1, inner: {b: 1}, get g() { return 2; }});
frozen.a = 2;
frozen.inner.b = 2;
frozen.c = 1;
check("frozen keeps its value", frozen.a, 1);
check("freeze is shallow", frozen.inner.b, 2);
check("frozen takes no new property", frozen.c, undefined);
check("frozen accessor still reads", frozen.g, 2);
check("frozen", Object.isFrozen(frozen) + "," + Object.isSealed(frozen) + "," + Object.isExtensible(frozen), "true,true,false");
check("frozen descriptor", desc(frozen, "a"), '{"value":1,"writable":false,"enumerable":true,"configurable":false}');
var notObjects = [
  function () { Object.freeze(1); },
  function () { Object.seal("s"); },
  function () { Object.preventExtensions(true); },
  function () { Object.isFrozen(1); },
  function () { Object.isSealed(null); },
  function () { Object.isExtensible(undefined); }
];
for (i = 0; i < notObjects.length; i++) check("non-object " + i, typeErrorOf(notObjects[i]), "TypeError");

// A large object (its lookups go through an index) keeps the attributes of the names it finds.
var large = {};
for (i = 0; i < 40; i++) large["p" + i] = i;
Object.defineProperty(large, "p30", {get: function () { return "got"; }});
Object.freeze(large);
large.p35 = 0;
large.p40 = 1;
check("large object", large.p30 + large.p35 + large.p40, "got35undefined");
check("a clone keeps accessors", ({get x() { return 7; }}).clone().x, 7);

// ---- arrays ----
var arr = [1, 2, 3];
Object.defineProperty(arr, 1, {value: 9, writable: false});
arr[1] = 0;
check("read-only element", arr[1], 9);
Object.defineProperty(arr, 5, {value: 6, writable: true, enumerable: true, configurable: true});
check("defining an index past the end grows the length", arr.length, 6);
Object.defineProperty(arr, "length", {value: 2});
check("defining length cuts the array", JSON.stringify(arr), "[1,9]");
Object.defineProperty(arr, "length", {writable: false});
arr.length = 0;
arr[7] = 1;
check("read-only length", arr.length, 2);
check("no element past it", arr[7], undefined);
check("length descriptor", desc(arr, "length"), '{"value":2,"writable":false,"enumerable":false,"configurable":false}');
var lengthChanges = [
  function () { arr.push(1); },
  function () { arr.pop(); },
  function () { arr.shift(); },
  function () { arr.unshift(0); },
  function () { arr.splice(0, 1); },
  function () { Object.defineProperty(arr, "length", {value: 5}); },
  function () { Object.defineProperty(arr, "length", {writable: true}); },
  function () { Object.defineProperty(arr, 4, {value: 1}); },
  function () { Object.defineProperty([], "length", {enumerable: true}); }
];
for (i = 0; i < lengthChanges.length; i++) check("length change " + i, typeErrorOf(lengthChanges[i]), "TypeError");
check("the array is as it was", JSON.stringify(arr) + arr.length, "[1,9]2");
var frozenArr = Object.freeze([3, 1, 2]);
check("frozen array sort", typeErrorOf(function () { frozenArr.sort(); }), "TypeError");
check("frozen array reverse", typeErrorOf(function () { frozenArr.reverse(); }), "TypeError");
check("frozen array is frozen", Object.isFrozen(frozenArr), true);
check("frozen array still reads", frozenArr.slice(0).sort().join(), "1,2,3");
var sealedArr = Object.seal([1, 2]);
check("sealed array push", typeErrorOf(function () { sealedArr.push(3); }), "TypeError");
sealedArr.reverse();
check("sealed array reverses", sealedArr.join(), "2,1");
sealedArr.length = 0;
check("a shorter length stops at a sealed element", sealedArr.length + ":" + sealedArr.join(), "2:2,1");
var partly = [1, 2, 3, 4];
Object.defineProperty(partly, 1, {value: 2, configurable: false});
partly.length = 0;
check("elements above a fixed one go", partly.length + ":" + partly.join(), "2:1,2");
var builtInDesc = Object.getOwnPropertyDescriptor(Math, "max");
check("built-in members are writable and configurable, not enumerable",
      [builtInDesc.value === Math.max, builtInDesc.writable, builtInDesc.enumerable, builtInDesc.configurable].join(),
      "true,true,false,true");

// ---- Object.create with descriptors ----
var created = Object.create({inherited: 1}, {
  own: {value: "o", enumerable: true},
  hidden: {value: "h"},
  computed: {get: function () { return this.own + this.inherited; }}
});
check("create's properties", created.own + created.hidden + created.computed, "oho1");
check("create's enumerable ones", JSON.stringify(Object.keys(created)), '["own"]');
check("create with a bad descriptor", typeErrorOf(function () { Object.create({}, {p: 1}); }), "TypeError");
check("defineProperties checks all before any change", typeErrorOf(function () {
  Object.defineProperties(ext, {a: {value: 100}, q: 5});
}) + ext.a, "TypeError5");

// ---- accessors in object literals ----
var word = {
  get: 1,
  set: function (v) { return v + 1; },
  get value() { return this._v; },
  set value(v) { this._v = v * 2; },
  get "quoted key"() { return "q"; },
  get 3() { return "three"; }
};
word.value = 4;
check("literal setter", word._v, 8);
check("literal getter", word.value, 8);
check("get as a property name", word.get, 1);
check("set as a method name", word.set(1), 2);
check("string and number keys", word["quoted key"] + word[3], "qthree");
check("literal accessor descriptor", JSON.stringify(Object.keys(Object.getOwnPropertyDescriptor(word, "value"))),
      '["get","set","enumerable","configurable"]');
var get = 10, set = 20;
check("get and set as identifiers", get + set, 30);
var later = {get a() { return 1; }, a: 2};
check("a later data property replaces the accessor", later.a, 2);
later = {a: 2, get a() { return 1; }};
check("a later accessor replaces the data property", later.a, 1);

// Globals defined as accessors are read and written through them.
var globalHits = 0;
Object.defineProperty(this, "globalAccessor", {get: function () { return ++globalHits; }, set: function (v) { globalHits = v; }, configurable: true});
check("global getter", globalAccessor + globalAccessor, 3);
globalAccessor = 10;
check("global setter", globalHits, 10);
check("delete of a global accessor", delete globalAccessor, true);
check("it is gone", typeof globalAccessor, "undefined");

result = errors.length == 0;

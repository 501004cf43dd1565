// Integers held in the name of a property, an element or a variable, and booleans and nulls that
// names hold: every way of reading, changing, listing, writing and removing them gives what it
// gives for any other value, and changing one name never changes another.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}

// Values at the edges of the 32-bit range and just beyond it (which are doubles).
var edges = [0, 1, -1, 2147483647, -2147483648, 2147483648, -2147483649, 4294967295];
for (var i = 0; i < edges.length; i++) {
  var e = edges[i];
  var o = { v: e, longerName: e };
  var a = [e];
  var v = e;
  check("property " + e, o.v, e);
  check("long-named property " + e, o.longerName, e);
  check("element " + e, a[0], e);
  check("variable " + e, v, e);
  check("JSON of " + e, JSON.stringify(o), '{"v":' + e + ',"longerName":' + e + "}");
  check("JSON back " + e, JSON.parse(JSON.stringify(o)).v, e);
  check("+1 of " + e, o.v + 1, e + 1);
}

// Arithmetic in place, through every kind of name.
var c = { n: 5 };
c.n++;
c.n += 10;
c.n *= 2;
c.n--;
check("property arithmetic", c.n, 31);
var arr = [1, 2, 3];
arr[1]++;
arr[2] -= 5;
check("element arithmetic", arr.join(), "1,3,-2");
var count = 2147483647;
count++;
check("overflow to a double", count, 2147483648);
var neg = -2147483648;
neg--;
check("underflow to a double", neg, -2147483649);
var postfix = { n: 7 };
check("postfix gives the old value", postfix.n++, 7);
check("postfix stores the new one", postfix.n, 8);

// Operators on integers held in names, against a literal and against each other.
var h = { a: 7, b: -2, big: 2147483647, zero: 0 };
var x = 3, y = 4;
var ops = [
  ["a+b", h.a + h.b, 5], ["a-b", h.a - h.b, 9], ["a*b", h.a * h.b, -14], ["a/b", h.a / h.b, -3.5],
  ["a%b", h.a % h.b, 1], ["big+a", h.big + h.a, 2147483654], ["a<<b", h.a << h.b, -1073741824],
  ["a&b", h.a & h.b, 6], ["b>>>28", h.b >>> 28, 15], ["a+1", h.a + 1, 8], ["b*3", h.b * 3, -6],
  ["big+1", h.big + 1, 2147483648], ["a/2", h.a / 2, 3.5], ["a===7", h.a === 7, true],
  ["a!==b", h.a !== h.b, true], ["a<b", h.a < h.b, false], ["zero/zero", isNaN(h.zero / h.zero), true],
  ["x*y", x * y, 12], ["x==\"3\"", x == "3", true],
  ["x===\"3\"", x === "3", false], ["y-x-1", y - x - 1, 0]
];
for (var i = 0; i < ops.length; i++) check(ops[i][0], ops[i][1], ops[i][2]);

// Reassigned to every other kind of value and back.
var kinds = ["text", 1.5, null, undefined, true, false, { x: 1 }, [1], -3, 0];
var r = { k: 1 };
for (var i = 0; i < kinds.length; i++) {
  r.k = kinds[i];
  check("reassigned to " + JSON.stringify(kinds[i]), r.k, kinds[i]);
  check("type after " + JSON.stringify(kinds[i]), typeof r.k, typeof kinds[i]);
  r.k = i;
  check("back to an integer after " + JSON.stringify(kinds[i]), r.k, i);
}

// Values are copies: changing one name never changes another.
var src = { n: 1 };
var dst = { n: src.n };
var held = src.n;
src.n++;
check("a copied property", dst.n, 1);
check("a copied variable", held, 1);
var shared = [10, 20];
var alias = shared;
alias[0] = 11;
check("one array through two names", shared[0], 11);

// Booleans and nulls in many names: each name changes alone.
var flags = [];
for (var i = 0; i < 6; i++) flags.push({ on: i % 2 == 0, off: i < 0, none: null });
flags[0].on = false;
flags[1].none = "set";
flags[2].off = !flags[2].off;
check("booleans and nulls after changes", JSON.stringify(flags.map(function (f) { return [f.on, f.off, f.none]; })),
  '[[false,false,null],[false,false,"set"],[true,true,null],[false,false,null],[true,false,null],[false,false,null]]');
var t1 = true, t2 = true;
t1 = !t1;
check("a variable holding true", t2, true);
check("strict equality of shared values", flags[3].none === flags[4].none && flags[4].on === true, true);
delete flags[4].on;
check("deleted boolean", flags[4].hasOwnProperty("on"), false);
check("others keep theirs", flags[2].on, true);

// Listing, membership, removal.
var m = { a: 1, b: 0, c: -1 };
var seen = [];
for (var key in m) seen.push(key + "=" + m[key]);
check("for-in", seen.join(), "a=1,b=0,c=-1");
check("keys", Object.keys(m).join(), "a,b,c");
check("in", "b" in m, true);
check("hasOwnProperty of a zero", m.hasOwnProperty("b"), true);
check("delete", delete m.b, true);
check("deleted is gone", "b" in m, false);
check("keys after delete", Object.keys(m).join(), "a,c");
m.b = 2;
check("added again at the end", JSON.stringify(m), '{"a":1,"c":-1,"b":2}');

// Arrays of integers renumber their names: sort, reverse, splice, shift, unshift.
var s = [5, 3, 9, 1];
s.sort(function (x, y) { return x - y; });
check("sort", s.join(), "1,3,5,9");
s.reverse();
check("reverse", s.join(), "9,5,3,1");
s.splice(1, 2, 7, 8, 6);
check("splice", s.join(), "9,7,8,6,1");
check("shift", s.shift(), 9);
s.unshift(4);
check("unshift", s.join(), "4,7,8,6,1");
check("indexOf finds an integer", s.indexOf(8), 2);
check("pop", s.pop(), 1);
check("length", s.length, 4);

// Arguments, closures and the integers they hold.
function counter(start) {
  return function () { return start++; };
}
var next = counter(3);
next();
check("closure over an integer", next(), 4);
function args(a, b) { a += 1; return arguments[0] + b; }
check("arguments", args(1, 2), 4);

// Object.assign-like copying and equality.
var copy = {};
for (var key in c) copy[key] = c[key];
check("copied value equal", copy.n === c.n, true);
check("loose equality with a string", c.n == "31", true);

result = errors.length == 0;

// Lookups in long child lists (large arrays, objects and the root) stay right through every kind
// of change: each check compares a direct read with what a for-in walk of the same list shows.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
// Every own key and value as for-in walks them, then each read back directly.
function agree(what, o) {
  var walked = 0;
  for (var k in o) {
    walked++;
    if (o[k] !== o[k] || !(k in o) || !o.hasOwnProperty(k)) errors.push(what + ": key " + k + " not read back");
  }
  return walked;
}

var N = 200;
var a = [];
for (var i = 0; i < N; i++) a.push(i * 2);
a.tag = "named";
check("last element", a[N - 1], (N - 1) * 2);
check("named key after the elements", a.tag, "named");
check("length", a.length, N);
check("past the end", a[N], undefined);
check("method through the prototype", typeof a.push, "function");

var changes = [
  ["delete a[50]", function () { delete a[50]; }, function () { return a[50] === undefined && !(50 in a) && a[51] == 102; }],
  ["write into the hole", function () { a[50] = "back"; }, function () { return a[50] === "back"; }],
  ["splice out five", function () { a.splice(10, 5); }, function () { return a[10] == 30 && a.length == N - 5; }],
  ["splice in two", function () { a.splice(0, 0, "x", "y"); }, function () { return a[0] == "x" && a[2] == 0 && a[12] == 30; }],
  ["shift", function () { a.shift(); }, function () { return a[0] == "y" && a[11] == 30; }],
  ["unshift", function () { a.unshift("z"); }, function () { return a[0] == "z" && a[1] == "y"; }],
  ["reverse", function () { a.reverse(); }, function () { return a[0] == (N - 1) * 2 && a[a.length - 1] == "z"; }],
  ["pop", function () { a.pop(); }, function () { return a[a.length - 1] == "y" && a[a.length] === undefined; }],
  ["sort", function () { a.sort(); }, function () { return a[0] === 0 && a.tag == "named"; }],
  ["far index", function () { a[100000] = "far"; }, function () { return a[100000] == "far" && a.length == 100001 && a[99999] === undefined; }],
  ["pop the far index", function () { a.pop(); }, function () { return a[100000] === undefined && a.length == 100000; }],
  ["delete the named key", function () { delete a.tag; }, function () { return a.tag === undefined && !("tag" in a); }]
];
for (var c = 0; c < changes.length; c++) {
  changes[c][1]();
  check(changes[c][0], changes[c][2](), true);
  agree(changes[c][0], a);
}

// Objects: many keys with shared prefixes, deletes and re-adds, keys longer than any cell.
var o = {};
for (var k = 0; k < N; k++) o["key" + k] = k;
var long = new Array(300).join("L");
o[long] = "long";
o[long + "x"] = "longer";
for (var d = 0; d < N; d += 3) delete o["key" + d];
check("deleted key", o.key3, undefined);
check("kept key", o.key4, 4);
check("in after delete", "key6" in o, false);
o.key6 = "again";
check("re-added key", o.key6, "again");
check("long key", o[long], "long");
check("long key with a suffix", o[long + "x"], "longer");
check("long key not a prefix match", o[long.substring(1)], undefined);
check("own keys", agree("object", o), N - Math.ceil(N / 3) + 1 + 2);
o[7] = "seven";
o["7"] += "!";
check("integer key on an object", o[7], "seven!");

// The root: many globals, then a loop using the ones declared last.
var g = this;
for (var n = 0; n < N; n++) g["glob" + n] = n;
var lastOne = 0;
for (var r = 0; r < 50; r++) lastOne += glob199 - glob0;
check("globals", lastOne, 50 * 199);

// Arrays freed and made again: nothing of an earlier array's lookups answers for a new one.
var total = 0;
for (var round = 0; round < 20; round++) {
  var t = [];
  for (var e = 0; e < 60; e++) t.push(round * 1000 + e);
  total += t[59] - t[0] + (t.length == 60 ? 0 : 1000);
  t = null;
}
check("fresh arrays", total, 20 * 59);

// A function with more locals than a short walk passes, called while other lists have indexes:
// the first locals, the ones past the walk, its parameter and the globals it does not shadow are
// each the right one, call after call.
var locals = [], sums = [];
for (var v = 0; v < 40; v++) locals.push("var l" + v + " = " + v + ";");
var manyLocals = eval("(function (glob5) {" + locals.join("") +
    "return [l0, l23, l24, l39, glob5, glob7, typeof nowhere]; })");
for (var call = 0; call < 3; call++) sums.push(manyLocals(call).join());
check("many locals", sums.join(" | "),
      "0,23,24,39,0,7,undefined | 0,23,24,39,1,7,undefined | 0,23,24,39,2,7,undefined");

// Names that share their first characters (a cell's worth, or several) are told apart by the rest.
(function () {
  var abcd = 1, abcde = 2, abcdf = 3, abcdefghijklmnopqrstuvwxyzabcdefghijklmnop = 4;
  var abcdefghijklmnopqrstuvwxyzabcdefghijklmnoq = 5, abcdefghijklmnopqrstuvwxyzabcdefghijklmno = 6;
  check("names with a shared start", [abcd, abcde, abcdf,
      abcdefghijklmnopqrstuvwxyzabcdefghijklmnop, abcdefghijklmnopqrstuvwxyzabcdefghijklmnoq,
      abcdefghijklmnopqrstuvwxyzabcdefghijklmno,
      typeof abcdefghijklmnopqrstuvwxyzabcdefghijklmnopq].join(), "1,2,3,4,5,6,undefined");
})();

result = errors.length == 0;

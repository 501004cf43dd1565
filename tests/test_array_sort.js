// sort: text order without a compare function, the compare function's sign (fractions too),
// undefined last, large sorted and reversed arrays, and compare functions that throw or change
// the array being sorted.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function raised(f) {
  try { f(); } catch (e) { return typeof e == "string" ? e : e.message; }
  return "nothing raised";
}
function byValue(a, b) { return a - b; }

var sorts = [
  // [array, compare, result]
  [[3, 1, 2], undefined, "[1,2,3]"],
  [[10, 9, 1], undefined, "[1,10,9]"],
  [[10, 9, 1], byValue, "[1,9,10]"],
  [[0.3, 0.1, 0.2, -0.5], byValue, "[-0.5,0.1,0.2,0.3]"],
  [["b", undefined, "a"], undefined, '["a","b",null]'],
  [[2, 1, 2, 1, 2, 1], undefined, "[1,1,1,2,2,2]"],
  [[3, 1, 2], function (a, b) { return b - a; }, "[3,2,1]"],
  [[], undefined, "[]"]
];
for (var i = 0; i < sorts.length; i++) {
  var s = sorts[i];
  var input = JSON.stringify(s[0]);
  var got = s[1] ? s[0].sort(s[1]) : s[0].sort();
  check(input + ".sort", JSON.stringify(got), s[2]);
  check(input + ".sort returns the array", got === s[0], true);
}
check("a compare function that is not one", raised(function () { [1].sort(5); }),
      "Expecting compare function, got Number");

// Sorted and reversed inputs through a compare function (the sizes that defeat a fixed pivot or
// deep recursion are the native sort's unit test).
function inOrder(a) {
  for (var k = 1; k < a.length; k++) if (a[k - 1] > a[k]) return false;
  return true;
}
var n = 500, up = [], down = [];
for (i = 0; i < n; i++) { up.push(i); down.push(n - i); }
check("sorted input", inOrder(up.sort(byValue)), true);
check("reversed input", inOrder(down.sort(byValue)), true);
check("reversed input keeps its length", down.length, n);

var thrown = [5, 3, 8, 1, 9, 2];
var calls = 0;
check("a throwing compare function", raised(function () {
  thrown.sort(function (a, b) { if (++calls == 3) throw "no"; return a - b; });
}), "no");
check("no compare call after the throw", calls, 3);
check("every element kept", JSON.stringify(thrown.slice().sort(byValue)), "[1,2,3,5,8,9]");

var changing = [5, 3, 8, 1, 9, 2, 7];
changing.sort(function (a, b) { changing.pop(); changing.push(0); return a - b; });
check("a compare function that changes the array ends", changing.length, 7);

// Holes end up after every value (undefined included) and the length stays; a negative key is a
// plain property and keeps its value.
function layout(a) {
  var out = [];
  for (var k in a) out.push(k + ":" + a[k]);
  return out.sort().join(",") + "/" + a.length;
}
var holey = [
  // [array, result]
  [[3, , 1], "0:1,1:3/3"],
  [[, , 2, , 1, ,], "0:1,1:2/6"],
  [[undefined, , "b", "a"], "0:a,1:b,2:undefined/4"],
  [[, ,], "/2"]
];
for (var i = 0; i < holey.length; i++)
  check("sort with holes " + i, layout(holey[i][0].sort()), holey[i][1]);
// A long array is read through a lookup index, which must follow the elements the sort moves.
var long = [];
for (i = 0; i < 200; i += 2) long[i] = 200 - i;
check("a long array before", long[98], 102);
long.sort(function (a, b) { return a - b; });
check("a long array sorted", [long[0], long[1], long[50], long[99], 100 in long].join(), "2,4,102,200,false");
var negative = [2, 1];
negative[-1] = 5;
negative.sort();
check("sort leaves a negative key", layout(negative), "-1:5,0:1,1:2/2");
check("a negative key reads back", negative[-1], 5);

result = errors.length == 0;

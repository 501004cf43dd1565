// Element reads and writes through a[i] on typed arrays large enough to have flat storage and on
// small ones, through views at an offset and over the end of their buffer, out of range, and in expressions that read, write or
// both.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}

// [constructor, value written, value read back]
var conversions = [
  [Uint8Array, 300, 44],
  [Uint8ClampedArray, 254.5, 254],
  [Uint8ClampedArray, -3, 0],
  [Int8Array, 200, -56],
  [Int16Array, -40000, 25536],
  [Uint16Array, -1, 65535],
  [Int32Array, 2147483648, -2147483648],
  [Uint32Array, -1, 4294967295],
  [Float32Array, 0.5, 0.5],
  [Float64Array, 0.1, 0.1],
  [Int32Array, "12", 12],
  [Float64Array, true, 1]
];
[2, 200].forEach(function (n) {
  for (var i = 0; i < conversions.length; i++) {
    var c = conversions[i];
    var a = new c[0](n);
    a[n - 1] = c[1];
    check(n + " elements, " + i + ": last", a[n - 1], c[2]);
    check(n + " elements, " + i + ": first untouched", a[0], 0);
  }
});

// A view at an odd offset in a large buffer, and an Int16 view whose last element overreaches it.
var buf = new ArrayBuffer(100);
var bytes = new Uint8Array(buf);
var words = new Uint16Array(buf, 3, 49);
words[0] = 0x1234;
check("offset view writes its bytes", bytes[3] * 256 + bytes[4], 0x3412);
check("offset view reads them back", words[0], 0x1234);
words[48] = 0xffff;
check("the byte inside the buffer written", bytes[99], 0xff);
check("the byte past it reads 0", words[48], 0xff);

var big = new Int32Array(50);
check("index past the end", big[50], undefined);
check("negative index", big[-1], undefined);
big[50] = 5;
big[-1] = 5;
check("writes out of range dropped", big[50], undefined);


var f = new Float64Array(10);
f[2] = 1.5;
check("member of an element", f[2].toFixed(1), "1.5");
f[2] += 2;
check("compound assignment", f[2], 3.5);
f[2]++;
check("increment", f[2], 4.5);
check("element in an expression", f[2] * 2 + f[3], 9);
check("element as the key of in", f[2] in { "4.5": 1 }, true);
var text = typeof f[99];
check("typeof of a missing element", text, "undefined");

// An assignment's value is what was assigned, not the element read back; an object stores the
// number its valueOf gives, called once.
var calls = 0;
var seven = { valueOf: function () { calls++; return 7; } };
[2, 200].forEach(function (n) {
  var u = new Uint8Array(n), d = new Float64Array(n);
  check(n + ": value of an assignment", (u[1] = 300), 300);
  check(n + ": chained assignment", (u[0] = d[0] = 2.5), 2.5);
  check(n + ": chained assignment stored", u[0] + d[0], 4.5);
  calls = 0;
  u[1] = seven;
  d[1] = { valueOf: function () { return -0.25; } };
  check(n + ": valueOf stored", u[1] + d[1], 6.75);
  check(n + ": valueOf called once", calls, 1);
  u[1] = {};
  check(n + ": an object without a number", u[1], 0);
  var idx = 0;
  u[idx++] = idx;
  check(n + ": index read before the value", u[0], 1);
});
try {
  eval("var q = new Uint8Array(2); 1 + q[0] = 5");
  errors.push("an element inside an expression was assigned to");
} catch (e) {
  check("assigning to an expression", e.message, "Unable to assign value to non-reference Number");
}

// `in` on a typed array asks whether the index is an element.
var four = new Int16Array(4);
[[0, true], [3, true], ["2", true], [4, false], [-1, false], [1.5, false], ["length", true],
 ["nothing", false]].forEach(function (c) {
  check(JSON.stringify(c[0]) + " in a typed array", c[0] in four, c[1]);
});
check("in on a plain buffer", 0 in new ArrayBuffer(4), false);

result = errors.length == 0;

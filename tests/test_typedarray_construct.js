// Typed arrays and ArrayBuffer from JavaScript: the three kinds of first argument, element
// conversion on the way in and through a[i] = v, views sharing and overreaching a buffer, the
// getters, and sizes that do not fit.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function list(a) {
  var out = [];
  for (var i = 0; i < a.length; i++) out.push(a[i]);
  return JSON.stringify(out);
}
function raised(f) {
  try { f(); } catch (e) { return e.message; }
  return "nothing raised";
}

var buf = new ArrayBuffer(8);
check("ArrayBuffer byteLength", buf.byteLength, 8);
check("its bytes", list(new Uint8Array(buf)), "[0,0,0,0,0,0,0,0]");

var u16 = new Uint16Array(4);
check("Uint16Array(4) byteLength", u16.byteLength, 8);
check("Uint16Array(4) byteOffset", u16.byteOffset, 0);
check("Uint16Array(4) length", u16.length, 4);
check("its buffer's byteLength", u16.buffer.byteLength, 8);

// [constructor, source, elements read back]
var copies = [
  [Uint8Array, [1, 2, 300], "[1,2,44]"],
  [Uint8ClampedArray, [1, 2, 300, -5], "[1,2,255,0]"],
  [Int8Array, new Uint8Array([255]), "[-1]"],
  [Int16Array, [32767, 32768], "[32767,-32768]"],
  [Uint16Array, [-1], "[65535]"],
  [Int32Array, [4294967295], "[-1]"],
  [Uint32Array, [-1], "[4294967295]"],
  [Float32Array, [0.5, -1.25], "[0.5,-1.25]"],
  [Float64Array, [0.1], "[0.1]"]
];
for (var i = 0; i < copies.length; i++) {
  var c = copies[i];
  check("copy " + i, list(new c[0](c[1])), c[2]);
}

var elements = new Uint8ClampedArray(2);
elements[0] = 300;
elements[1] = -5;
check("clamped writes", list(elements), "[255,0]");
var bytes = new Int8Array(1);
bytes[0] = 1.7;
check("Int8 write of 1.7", bytes[0], 1);
check("Float32 keeps single precision", new Float32Array([0.1])[0] == 0.1, false);

// A view over an ArrayBuffer shares its bytes and may reach past its end.
var shared = new ArrayBuffer(8);
var words = new Uint16Array(shared, 2);
check("view length", words.length, 4);
check("view byteOffset", words.byteOffset, 2);
check("view buffer", words.buffer === shared, true);
words[0] = 0x1234;
words[3] = 7; // bytes 8 and 9 lie past the buffer
check("bytes seen through another view", list(new Uint8Array(shared)), "[0,0,52,18,0,0,0,0]");
check("past the buffer reads 0", words[3], 0);
check("explicit length", new Uint8Array(shared, 6, 2).length, 2);

var badLengths = [65536, -1, 4294967296, 1e10];
for (i = 0; i < badLengths.length; i++) {
  var n = badLengths[i];
  check("ArrayBuffer(" + n + ")", raised(function () { new ArrayBuffer(n); }),
        "Invalid length for ArrayBuffer\n");
  check("Uint8Array(buf, " + n + ")", raised(function () { new Uint8Array(shared, n); }),
        "Invalid length for ArrayBuffer\n");
}
check("Float64Array(8192)", raised(function () { new Float64Array(8192); }),
      "Invalid length for ArrayBuffer\n");
check("Float32Array('1')", raised(function () { new Float32Array('1'); }),
      "Unsupported first argument of type String\n");
check("Uint8Array({})", raised(function () { new Uint8Array({}); }),
      "Unsupported first argument of type Object\n");

result = errors.length == 0;

// Q's conversions between values and bytes (round trips), size and error-flag inspection, the
// dump as a string, the random seed, and the refusals of the raw-memory and native-code members:
// addresses that are not numbers, not mapped or not executable, and signatures that do not parse.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + got + ", want " + want);
}
function raises(what, f, text) {
  var m = "none";
  try { f(); } catch (e) { m = e.message; }
  if (m.indexOf(text) < 0) errors.push(what + " raised " + m + ", want " + text);
}

// Bytes: a string, an array of numbers and a typed array all flatten into one string, and back.
var s = Q.toString("Hi", [33, 0, 255], new Uint8Array([7]));
check("toString length", s.length, 6);
check("toString bytes", [s.charCodeAt(2), s.charCodeAt(3), s.charCodeAt(4), s.charCodeAt(5)].join(),
      "33,0,255,7");
var u = Q.toUint8Array(s);
check("toUint8Array of toString", Array.prototype.join.call(u), "72,105,33,0,255,7");
check("toString of toUint8Array", Q.toString(u), s);
var ab = Q.toArrayBuffer("ABC");
check("toArrayBuffer is an ArrayBuffer", ab instanceof ArrayBuffer, true);
check("toArrayBuffer bytes", Array.prototype.join.call(new Uint8Array(ab)), "65,66,67");
check("toArrayBuffer of a number", Q.toArrayBuffer(5), undefined);
check("toString of nothing", Q.toString(), "");

// Sizes: a plain number is one cell of its own; depth lists the children.
check("getSizeOf a number", Q.getSizeOf(5), 1);
var tree = {a: 1, b: {c: [1, 2]}};
var sizes = Q.getSizeOf(tree, 2);
check("getSizeOf lists each child", sizes.map(function(e) { return e.name; }).join(), "a,b");
check("getSizeOf goes one level deeper", sizes[1].more[0].name, "c");
check("getSizeOf stops at its depth", sizes[1].more[0].more, undefined);
check("getSizeOf totals agree", sizes[0].size + sizes[1].size < Q.getSizeOf(tree, 0), true);
var loop = {};
loop.self = loop;
check("getSizeOf of a cycle ends", Q.getSizeOf(loop, 16).length, 1);
raises("getSizeOf too deep", function() { Q.getSizeOf(tree, 1000); }, "depth of at most 16");

// Error flags are cleared by reading them.
Q.getErrorFlags();
check("getErrorFlags twice", Q.getErrorFlags().length, 0);

// The dump as text; the random sequence repeats for a seed.
var kept = 42;
check("dumpStr holds a global", Q.dumpStr().indexOf("var kept = 42;") >= 0, true);
Q.srand(7);
var first = [Q.hwRand(), Q.hwRand()];
Q.srand(7);
check("srand repeats the sequence", [Q.hwRand(), Q.hwRand()].join(), first.join());
Q.srand(NaN); // any seed is taken, none fails
check("getTemperature", isNaN(Q.getTemperature()), true);
check("getAnalogVRef", isNaN(Q.getAnalogVRef()), true);
check("enableWatchdog does nothing", Q.enableWatchdog(1), undefined);
raises("connectSDCard", function() { Q.connectSDCard(); }, "Unimplemented on Linux");

// Memory and native code: checked, and refused with a reason.
var bad = [
  ["memoryArea at address 0", function() { Q.memoryArea(0, 4); }, "not readable"],
  ["memoryArea past the address space", function() { Q.memoryArea(Math.pow(2, 52), 4); },
   "not readable"],
  ["memoryArea at NaN", function() { Q.memoryArea(NaN, 4); }, "an integer from 0 to 2^53"],
  ["memoryArea at a fraction", function() { Q.memoryArea(1.5, 4); }, "an integer from 0 to 2^53"],
  ["memoryArea at -1", function() { Q.memoryArea(-1, 4); }, "an integer from 0 to 2^53"],
  ["memoryArea of 65536 bytes", function() { Q.memoryArea(4096, 65536); }, "Max is 65535 bytes"],
  ["memoryArea of NaN bytes", function() { Q.memoryArea(4096, NaN); }, "the length"],
  ["nativeCall at 0", function() { Q.nativeCall(0, "int(int)"); }, "not in executable memory"],
  ["nativeCall at Infinity", function() { Q.nativeCall(Infinity, "int()"); }, "an integer"],
  ["nativeCall with a number signature", function() { Q.nativeCall(0, 5); }, "Invalid Signature"],
  ["nativeCall with code and an offset past it", function() { Q.nativeCall(4, "void()", "abc"); },
   "offset into the code"],
  ["nativeCall with empty code", function() { Q.nativeCall(0, "void()", ""); },
   "offset into the code"]
];
for (var i = 0; i < bad.length; i++) raises(bad[i][0], bad[i][1], bad[i][2]);
check("memoryArea of a negative length", Q.memoryArea(4096, -1), undefined);
var signatures = [["float(int)", 0], ["int(int,float)", 2], ["int(int", 1], ["int int", 0],
                  ["int(int,int,int,int,int)", 5], ["int(int)x", 1], ["(int)", 0],
                  ["int(void,int)", 2], ["int(int,)", 2]];
for (i = 0; i < signatures.length; i++)
  raises("signature " + signatures[i][0], function() { Q.nativeCall(0, signatures[i][0]); },
         "Error Parsing signature at argument number " + signatures[i][1]);

result = errors.length == 0;

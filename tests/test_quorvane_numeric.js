// Q's numeric helpers against computations written out here: the FFT against a naive DFT, the
// interpolations at and beyond their edges, convolution with wrapping offsets, the colour
// conversion's sectors; and the inputs each refuses with an error instead of a wrong read.
var errors = [];
function near(a, b) { return a === b || Math.abs(a - b) < 1e-9 * Math.max(1, Math.abs(b)); }
function check(what, got, want) {
  var ok = typeof want == "number" ? (want !== want ? got !== got : near(got, want)) : got === want;
  if (!ok) errors.push(what + " gave " + got + ", want " + want);
}
// The message of the error f raises, or "none".
function raised(f) {
  try { f(); } catch (e) { return e.message; }
  return "none";
}
function raises(what, f, text) {
  var m = raised(f);
  if (m == "none" || m.indexOf(text) < 0) errors.push(what + " raised " + m + ", want " + text);
}

check("sum", Q.sum([1, 2, 3]), 6);
check("sum of a typed array", Q.sum(new Int8Array([-1, -2, 10])), 7);
check("sum of nothing", Q.sum([]), 0);
check("variance", Q.variance([1, 2, 3], 2), 2);
check("convolve", Q.convolve([1, 2, 3], [0, 1], 1), 4);
check("convolve, negative offset wraps", Q.convolve([1, 2, 3], [0, 1, 5], -1), 5 + 0 + 3);
check("convolve, offset past the end", Q.convolve([1, 2], [7, 11], 5), 11 + 14);
check("clip", [Q.clip(5, 0, 3), Q.clip(-1, 0, 3), Q.clip(2, 0, 3)].join(), "3,0,2");
check("clip keeps NaN", Q.clip(NaN, 0, 1), NaN);
check("reverseByte", [Q.reverseByte(1), Q.reverseByte(0x0F), Q.reverseByte(0x1FF)].join(),
      "128,240,255");

// Interpolation holds at both edges, in one and two dimensions.
var line = new Uint8Array([0, 10, 30]);
var lineCases = [[0.5, 5], [1.5, 20], [-3, 0], [2, 30], [5, 30], [-Infinity, 0], [Infinity, 30]];
for (var i = 0; i < lineCases.length; i++)
  check("interpolate at " + lineCases[i][0], Q.interpolate(line, lineCases[i][0]), lineCases[i][1]);
var grid = new Float32Array([0, 10, 20, 30,   // row 0
                             40, 50, 60, 70]); // row 1; width 4
var gridCases = [[0, 0, 0], [1.5, 0, 15], [0, 0.5, 20], [1.5, 0.5, 35], [3, 1, 70],
                 [9, 9, 70], [-2, -2, 0], [3.5, 0, 30], [0, 7, 40]];
for (i = 0; i < gridCases.length; i++) {
  var c = gridCases[i];
  check("interpolate2d at " + c[0] + "," + c[1], Q.interpolate2d(grid, 4, c[0], c[1]), c[2]);
}

// The FFT against the definition: X[k] = (1/n) sum x[j] e^(-2 pi i jk / n).
function dft(re, im) {
  var n = re.length, outRe = [], outIm = [];
  for (var k = 0; k < n; k++) {
    var sr = 0, si = 0;
    for (var j = 0; j < n; j++) {
      var a = -2 * Math.PI * j * k / n;
      sr += re[j] * Math.cos(a) - im[j] * Math.sin(a);
      si += re[j] * Math.sin(a) + im[j] * Math.cos(a);
    }
    outRe.push(sr / n);
    outIm.push(si / n);
  }
  return [outRe, outIm];
}
var re = [3, -1, 4, 1, -5, 9, 2, -6], im = [0.5, 2, -1, 0, 3, -2, 1, 1];
var want = dft(re, im);
var fre = new Float64Array(re), fim = new Float64Array(im);
Q.FFT(fre, fim, false);
for (i = 0; i < 8; i++) {
  check("FFT re[" + i + "]", fre[i], want[0][i]);
  check("FFT im[" + i + "]", fim[i], want[1][i]);
}
Q.FFT(fre, fim, true);
for (i = 0; i < 8; i++) check("inverse FFT gives back re[" + i + "]", fre[i], re[i]);
var ones = [1, 1, 1, 1];
Q.FFT(ones);
check("FFT of ones as magnitudes", ones.join(), "1,0,0,0");
// Six values are padded to eight; the magnitudes come back into the six places there are.
var six = [1, 2, 3, 4, 5, 6], padded = dft([1, 2, 3, 4, 5, 6, 0, 0], [0, 0, 0, 0, 0, 0, 0, 0]);
Q.FFT(six);
for (i = 0; i < 6; i++)
  check("padded FFT magnitude " + i, six[i], Math.sqrt(padded[0][i] * padded[0][i] +
                                                       padded[1][i] * padded[1][i]));
var empty = [];
Q.FFT(empty);
check("FFT of nothing leaves nothing", empty.length, 0);

// Colours: red in the lowest byte, each sector of the hue circle, grey without saturation.
var colours = [[0, 1, 1, 0x0000FF], [1 / 3, 1, 1, 0x00FF00], [2 / 3, 1, 1, 0xFF0000],
               [0.5, 1, 1, 0xFFFF00], [0, 0, 0.5, 0x7F7F7F], [0.25, 1, 0, 0], [-0.5, 1, 1, 0]];
check("HSB brightness above 1 saturates", Q.HSBtoRGB(0, 0, 2), 0xFFFFFF);
for (i = 0; i < colours.length; i++) {
  c = colours[i];
  check("HSBtoRGB(" + c.slice(0, 3) + ")", Q.HSBtoRGB(c[0], c[1], c[2]), c[3]);
}

// Bit fields, most significant first, through an array, a typed array and a function.
var from = new Uint8Array([0xA5, 0x3C]), to = new Uint8Array(4);
Q.mapInPlace(from, to, [0, 1, 2, 3], 4);
check("mapInPlace with 4-bit fields", to.join(), "0,0,3,0"); // A, 5, 3, C: only 3 is mapped
var table = [];
for (i = 0; i < 16; i++) table.push(i * 2);
Q.mapInPlace(from, to, table, 4);
check("mapInPlace through a table", to.join(), "20,10,6,24");
var positions = [];
Q.mapInPlace(new Uint8Array([0xC4]), new Uint8Array(4), function(v, at) {
  positions.push(at);
  return v;
}, 2);
check("mapInPlace passes the source element", positions.join(), "0,0,0,0");
var wide = new Uint16Array(3);
Q.mapInPlace(new Uint8Array([0xFF, 0x01]), wide, function(v) { return v + 1000; });
check("mapInPlace stops where the source ends", wide.join(), "1255,1001,0");

// Bad input: each a clear error, never a read outside the data.
var bad = [
  ["sum of a number", function() { Q.sum(5); }, "Expecting first argument to be an array, not Number"],
  ["variance of a number", function() { Q.variance(1, 0); }, "to be iterable"],
  ["convolve with a number", function() { Q.convolve(1, [1], 0); }, "to be iterable"],
  ["convolve with an empty kernel", function() { Q.convolve([1, 2], [], 0); }, "to have elements"],
  ["interpolate of an array", function() { Q.interpolate([1, 2], 0.5); }, "array buffer"],
  ["interpolate of nothing", function() { Q.interpolate(new Uint8Array(0), 0); }, "with elements"],
  ["interpolate at NaN", function() { Q.interpolate(line, NaN); }, "the index to be a number"],
  ["interpolate2d at NaN", function() { Q.interpolate2d(grid, 4, 0, NaN); }, "y to be a number"],
  ["interpolate2d of width 0", function() { Q.interpolate2d(grid, 0, 0, 0); }, "width"],
  ["interpolate2d wider than the data", function() { Q.interpolate2d(grid, 9, 0, 0); }, "width"],
  ["FFT of a number", function() { Q.FFT(3); }, "iterable or undefined"],
  ["FFT of mismatched parts", function() { Q.FFT([1, 2], [1]); }, "same length"],
  ["HSBtoRGB of NaN", function() { Q.HSBtoRGB(NaN, 1, 1); }, "finite numbers"],
  ["HSBtoRGB of Infinity", function() { Q.HSBtoRGB(0, Infinity, 1); }, "finite numbers"],
  ["mapInPlace of arrays", function() { Q.mapInPlace([1], [2], [0]); }, "should be array buffers"],
  ["mapInPlace with a number", function() { Q.mapInPlace(from, to, 3); }, "function or array"]
];
for (i = 0; i < bad.length; i++) raises(bad[i][0], bad[i][1], bad[i][2]);
check("a numeric helper that raised gives NaN", (function() {
  try { return Q.sum(5); } catch (e) { return NaN; }
})(), NaN);

result = errors.length == 0;

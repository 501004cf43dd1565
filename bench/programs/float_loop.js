// Floating-point arithmetic: a Mandelbrot grid and a midpoint-rule integral using sqrt.
var out = (typeof print === 'function') ? print : console.log;

function mandelbrot(size, maxIter) {
  var total = 0;
  for (var py = 0; py < size; py++) {
    var ci = py * 2.0 / size - 1.0;
    for (var px = 0; px < size; px++) {
      var cr = px * 3.0 / size - 2.0;
      var zr = 0.0, zi = 0.0, it = 0;
      while (it < maxIter && zr * zr + zi * zi <= 4.0) {
        var t = zr * zr - zi * zi + cr;
        zi = 2.0 * zr * zi + ci;
        zr = t;
        it++;
      }
      total += it;
    }
  }
  return total;
}

// Area of the quarter unit circle, times four.
function integrate(steps) {
  var h = 1.0 / steps, s = 0.0;
  for (var i = 0; i < steps; i++) {
    var x = (i + 0.5) * h;
    s += Math.sqrt(1.0 - x * x);
  }
  return 4.0 * s * h;
}

var iters = mandelbrot(160, 100);
var pi = integrate(400000);
out("checksum: " + iters + " " + Math.floor(pi * 1e9));

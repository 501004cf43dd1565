// Typed arrays: a byte sieve, 32-bit integer prefix sums and 64-bit float dot products.
// Every view stays under 64 KB.
var out = (typeof print === 'function') ? print : console.log;

function sieve(n) {
  var composite = new Uint8Array(n);
  var count = 0;
  for (var i = 2; i < n; i++) {
    if (composite[i]) continue;
    count++;
    for (var j = i * i; j < n; j += i) composite[j] = 1;
  }
  return count;
}

function prefixSums(n, rounds) {
  var a = new Int32Array(n);
  for (var i = 0; i < n; i++) a[i] = (i * 7919) % 1000 - 500;
  var check = 0;
  for (var r = 0; r < rounds; r++) {
    for (var k = 1; k < n; k++) a[k] = (a[k] + a[k - 1]) % 100000;
    check = (check + a[n - 1] + a[n >> 1]) % 1000003;
  }
  return check;
}

function dots(n, rounds) {
  var x = new Float64Array(n), y = new Float64Array(n);
  for (var i = 0; i < n; i++) {
    x[i] = i * 0.5;
    y[i] = (n - i) * 0.25;
  }
  var total = 0;
  for (var r = 0; r < rounds; r++) {
    var s = 0;
    for (var k = 0; k < n; k++) s += x[k] * y[k];
    total += s;
    x[r % n] += 1;
  }
  return Math.floor(total);
}

if (typeof Uint8Array === "undefined") out("checksum: unsupported");
else out("checksum: " + sieve(60000) + " " + prefixSums(8000, 120) + " " + dots(4000, 250));

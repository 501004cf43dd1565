// Sieve of Eratosthenes: a large array filled by push, then indexed reads and writes over it.
var out = (typeof print === 'function') ? print : console.log;

function sieve(n) {
  var flags = [];
  for (var i = 0; i <= n; i++) flags.push(true);
  flags[0] = flags[1] = false;
  for (var p = 2; p * p <= n; p++) {
    if (!flags[p]) continue;
    for (var m = p * p; m <= n; m += p) flags[m] = false;
  }
  var count = 0, last = 0;
  for (var k = 0; k < flags.length; k++) if (flags[k]) { count++; last = k; }
  return [count, last];
}

var check = 0;
for (var round = 0; round < 2; round++) {
  var r = sieve(20000 + round * 1000);
  check = (check + r[0] * 7 + r[1]) % 1000003;
}
var small = sieve(100);
if (small[0] != 25 || small[1] != 97) out("FAIL: primes below 100: " + small);
out("checksum: " + check);

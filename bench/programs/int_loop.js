// Integer arithmetic: division, remainders, bitwise operators and comparisons in tight loops.
var out = (typeof print === 'function') ? print : console.log;

function collatzSteps(n) {
  var steps = 0;
  while (n != 1) {
    if (n % 2 == 0) n = n / 2;
    else n = 3 * n + 1;
    steps++;
  }
  return steps;
}

function xorshiftMix(rounds) {
  var x = 2463534242 | 0;
  var acc = 0;
  for (var i = 0; i < rounds; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    acc = (acc + (x & 0xffff)) % 1000003;
  }
  return acc;
}

function gcd(a, b) {
  while (b != 0) {
    var t = a % b;
    a = b;
    b = t;
  }
  return a;
}

var sum = 0;
for (var n = 1; n < 15000; n++) sum += collatzSteps(n);
var g = 0;
for (var a = 1; a < 200; a++)
  for (var b = 1; b < 200; b++) g += gcd(a, b);
var mix = xorshiftMix(150000);
out("checksum: " + sum + " " + g + " " + mix);

// Recursion: plain calls, argument passing and returns.
var out = (typeof print === 'function') ? print : console.log;

function fib(n) {
  if (n < 2) return n;
  return fib(n - 1) + fib(n - 2);
}

var total = 0;
for (var i = 24; i < 28; i++) total += fib(i);
out("checksum: " + total);

// Growth: arr[i] passes over an array of 16000 elements made by a literal-free fill, with writes.
var out = (typeof print === 'function') ? print : console.log;
var a = new Array(16000);
for (var i = 0; i < a.length; i++) a[i] = i;
var sum = 0;
for (var r = 0; r < 4; r++) {
  for (var j = a.length - 1; j >= 0; j--) a[j] = (a[j] + j) % 1009;
  for (var k = 0; k < a.length; k++) sum = (sum + a[k]) % 1000003;
}
out("checksum: " + sum);

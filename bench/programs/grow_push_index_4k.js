// Growth: push 4000 items, then read each back by index.
var out = (typeof print === 'function') ? print : console.log;
var a = [];
for (var i = 0; i < 4000; i++) a.push(i * 3);
var sum = 0;
for (var r = 0; r < 4; r++) for (var j = 0; j < 4000; j++) sum = (sum + a[j]) % 1000003;
if (a.length != 4000) out("FAIL: length " + a.length);
out("checksum: " + sum);

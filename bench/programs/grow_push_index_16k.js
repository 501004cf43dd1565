// Growth: push 16000 items, then read each back by index.
var out = (typeof print === 'function') ? print : console.log;
var a = [];
for (var i = 0; i < 16000; i++) a.push(i * 3);
var sum = 0;
for (var r = 0; r < 4; r++) for (var j = 0; j < 16000; j++) sum = (sum + a[j]) % 1000003;
if (a.length != 16000) out("FAIL: length " + a.length);
out("checksum: " + sum);

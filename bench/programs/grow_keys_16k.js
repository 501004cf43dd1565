// Growth: o["k"+i] over an object with 16000 keys, written then read twice.
var out = (typeof print === 'function') ? print : console.log;
var o = {};
for (var i = 0; i < 16000; i++) o["k" + i] = i;
var sum = 0;
for (var r = 0; r < 2; r++) for (var j = 0; j < 16000; j++) sum = (sum + o["k" + j]) % 1000003;
if (o["k" + (16000 - 1)] != 16000 - 1 || ("k16000" in o)) out("FAIL: last key");
out("checksum: " + sum);

// Growth: a loop over a few variables with 4000 other globals declared before them.
var out = (typeof print === 'function') ? print : console.log;
var g = this;
for (var d = 0; d < 4000; d++) g['global' + d] = d;
var total = 0, step = 3;
for (var i = 0; i < 40000; i++) total = (total + i * step) % 1000003;
if (global7 != 7) out('FAIL: global7');
out('checksum: ' + total);

// Memory: keeps 20,000 small objects alive at once. The harness subtracts empty.js's peak.
var out = (typeof print === 'function') ? print : console.log;

var keep = [];
for (var i = 0; i < 20000; i++) keep.push({ id: i, value: i % 100, flag: i % 2 == 0 });
var sum = 0;
for (var k = 0; k < keep.length; k++) sum += keep[k].id + keep[k].value;
out("checksum: " + keep.length + " " + sum);

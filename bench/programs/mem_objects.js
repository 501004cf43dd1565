// Many small objects kept alive in one array and read back by index and by name.
var out = (typeof print === 'function') ? print : console.log;

var keep = [];
for (var i = 0; i < 20000; i++) keep.push({ id: i, name: "n" + (i % 50), next: null });
for (var j = 1; j < keep.length; j++) keep[j - 1].next = keep[j];
var sum = 0, n = 0;
for (var o = keep[0]; o; o = o.next) { sum = (sum + o.id * 3 + o.name.length) % 1000003; n++; }
for (var k = 0; k < keep.length; k += 7) sum = (sum + keep[k].id) % 1000003;
if (n != keep.length) out("FAIL: walked " + n);
out("checksum: " + n + " " + sum);

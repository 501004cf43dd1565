// Object property churn: adding, updating and deleting named properties, for-in, hasOwnProperty, in.
var out = (typeof print === 'function') ? print : console.log;

var check = 0;
for (var round = 0; round < 150; round++) {
  var o = {};
  for (var i = 0; i < 300; i++) o["key" + i] = i * round;
  for (var j = 0; j < 300; j += 2) o["key" + j] += 1;
  for (var d = 0; d < 300; d += 3) delete o["key" + d];
  var count = 0, sum = 0;
  for (var name in o) {
    if (o.hasOwnProperty(name)) {
      count++;
      sum += o[name];
    }
  }
  var present = 0;
  for (var t = 0; t < 300; t += 5) if (("key" + t) in o) present++;
  // Small records with fixed fields, read and written by name.
  var rec = { x: 0, y: 0, z: 0, w: round };
  for (var s = 0; s < 600; s++) {
    rec.x = rec.x + s;
    rec.y = rec.x - rec.z;
    rec.z = (rec.y + rec.w) % 1000;
  }
  check = (check + count * 7 + sum + present + rec.x + rec.y + rec.z) % 1000003;
}
out("checksum: " + check);

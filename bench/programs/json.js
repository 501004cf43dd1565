// JSON round trips: many small documents, then one document of about 1 MB stringified and parsed.
var out = (typeof print === 'function') ? print : console.log;

function makeRecord(i) {
  return {
    id: i,
    name: "user" + i,
    email: "user" + i + "@example.org",
    tags: ["t" + (i % 7), "g" + (i % 11), "x"],
    active: i % 3 == 0,
    score: (i * 37) % 10007,
    pos: { x: i % 100, y: -(i % 50) },
    note: "say \"hi\" " + (i % 10)
  };
}

// Engines may order an object's keys differently, so the text is summarised by counts of
// characters, which do not depend on that order.
function charCounts(s) {
  var marks = ["\"", ",", ":", "{", "[", "7", "\\"];
  var counts = [];
  for (var i = 0; i < marks.length; i++) counts.push(s.split(marks[i]).length - 1);
  return counts.join("/");
}

// Small documents.
var small = 0;
for (var r = 0; r < 1500; r++) {
  var text = JSON.stringify(makeRecord(r));
  var back = JSON.parse(text);
  small = (small + text.length + back.id + back.tags.length + back.pos.y) % 1000003;
}

// The large document.
var records = [];
for (var i = 0; i < 7000; i++) records.push(makeRecord(i));
var doc = { version: 3, kind: "users", records: records };
var big = JSON.stringify(doc);
var parsed = JSON.parse(big);
var again = JSON.stringify(parsed);
if (again != big) out("FAIL: round trip changed the document");
var ids = 0, scores = 0, active = 0;
for (var k = 0; k < parsed.records.length; k++) {
  var rec = parsed.records[k];
  ids += rec.id;
  scores = (scores + rec.score * rec.pos.x) % 1000003;
  if (rec.active) active++;
}
out("checksum: " + small + " " + big.length + " " + charCounts(big) + " " + ids + " " + scores + " " + active);

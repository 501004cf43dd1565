// Pipes between files: fs.pipe from one file into another ends and closes both; File.pipe into a
// script object moves the whole text in chunks.
var errors = [];
function check(what, got, want) {
  var g = JSON.stringify(got), w = JSON.stringify(want);
  if (g !== w) errors.push(what + ": got " + g + ", want " + w);
}
var fs = require("fs");
var dir = "/tmp/quorvane_pipe_test_" + Math.floor(Math.random() * 1e9);
fs.mkdir(dir);
var text = "";
for (var i = 0; i < 300; i++) text += "line " + i + "\n";
fs.writeFile(dir + "/a.txt", text);

var copied = false, collected = "", chunks = 0;
fs.pipe(Q.openFile(dir + "/a.txt", "r"), Q.openFile(dir + "/b.txt", "w"),
        {chunkSize: 100, complete: function() { copied = true; }});
Q.openFile(dir + "/a.txt", "r").pipe({write: function(d) { collected += d; chunks++; }},
                                     {chunkSize: 500, end: false});
setTimeout(function() {
  check("file copied", [copied, fs.readFile(dir + "/b.txt") == text], [true, true]);
  check("chunks into an object", [collected == text, chunks], [true, Math.ceil(text.length / 500)]);
  fs.unlink(dir + "/a.txt");
  fs.unlink(dir + "/b.txt");
  fs.unlink(dir);
  result = errors.length == 0;
}, 100);
result = false;

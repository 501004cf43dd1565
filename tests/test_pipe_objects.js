// Pipes between script objects: chunks in order, waiting for "drain", ending both ends or not,
// sources that have nothing yet, a read that throws, and listeners that are not the pipe's own.
var errors = [];
function check(what, got, want) {
  var g = JSON.stringify(got), w = JSON.stringify(want);
  if (g !== w) errors.push(what + ": got " + g + ", want " + w);
}

var log = [];
// Any object with read() pipes into any object with write().
function fsPipe(src, dst, options) { Socket.prototype.pipe.call(src, dst, options); }
function source(name, chunks) {
  return {chunks: chunks, reads: 0,
          read: function(n) {
            this.reads++;
            if (!this.chunks.length) return undefined;
            var c = this.chunks.shift();
            if (c === "throw") throw new Error("read failed");
            return c;
          },
          close: function() { log.push(name + " source closed"); }};
}
function destination(name, refuse) {
  return {out: "", refuse: refuse,
          write: function(d) { this.out += d; return !this.refuse; },
          end: function() { log.push(name + " ended"); },
          close: function() { log.push(name + " closed"); }};
}

var a = source("a", ["ab", "cd"]), da = destination("a", false);
var completed = [];
var ownListener = function() { log.push("own close listener ran"); };
da.on("close", ownListener);
fsPipe(a, da, {chunkSize: 2, complete: function(p) { completed.push("a " + p.position); }});

// write returns false: nothing more is read until the destination emits "drain".
var b = source("b", ["1", "2", "3"]), db = destination("b", true);
fsPipe(b, db, {end: false, complete: function() { completed.push("b"); }});

// A read that throws ends the pipe.
var c = source("c", ["x", "throw", "never"]), dc = destination("c", false);
fsPipe(c, dc, {complete: function() { completed.push("c"); }});

// A source that has nothing yet keeps its pipe.
var d = {read: function() { return ""; }}, dd = destination("d", false);
fsPipe(d, dd);

var refused = [];
try { fsPipe({}, dd); } catch (e) { refused.push(e.message.substr(0, 22)); }
try { fsPipe(d, {}); } catch (e) { refused.push(e.message.substr(0, 27)); }
check("ends without read or write", refused,
      ["Source object does not", "Destination object does not"]);

// Each stage waits for the pipes to get there (they move on the loop's idle passes, however slow
// the build), then checks everything at that point; after 5 s it checks anyway and reports.
function when(ready, then) {
  var start = Date.now();
  var iv = setInterval(function() {
    if (!ready() && Date.now() - start < 5000) return;
    clearInterval(iv);
    then();
  }, 5);
}
when(function() { return da.out == "abcd" && completed.length >= 2; }, function() {
  check("chunks in order", da.out, "abcd");
  check("waits for drain", [db.out, b.reads], ["1", 1]);
  db.refuse = false;
  db.emit("drain");
  when(function() { return db.out == "123" && completed.length >= 3 && log.length >= 6; },
       afterDrain);
});
function afterDrain() {
  check("after drain", db.out, "123");
  check("thrown read", [dc.out, c.chunks], ["x", ["never"]]);
  check("empty reads keep the pipe", [dd.out, d.read() === ""], ["", true]);
  check("events", log.sort(), ["a closed", "a ended", "a source closed", "c closed", "c ended",
                               "c source closed"]);
  check("completed", completed.sort(), ["a 4", "b", "c"]);
  // The pipe's own listeners are gone, the script's own one stays.
  check("own listener kept", da["#onclose"] === ownListener, true);
  da.emit("close");
  // The pipe of d ends when its destination closes.
  dd.emit("close");
  when(function() { return log.indexOf("d closed") >= 0; }, function() {
    check("listener ran", log.indexOf("own close listener ran") >= 0, true);
    check("destination close ends the pipe", log.indexOf("d source closed") < 0 &&
          log.indexOf("d closed") >= 0, true);
    result = errors.length == 0;
  });
}
result = false;

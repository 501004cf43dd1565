// Waveforms through the event loop: recording into a typed array, double buffering with
// "buffer" events, stopping, and the errors. The pins' levels are whatever the board has, so
// recorded samples are only checked to be levels (0 or full scale).
var errors = [];
var result = false;
function expectThrow(f, message) {
  try {
    f();
    errors.push("no exception, want " + message);
  } catch (e) {
    if (e.message != message) errors.push("got '" + e.message + "', want '" + message + "'");
  }
}

expectThrow(function () { new Waveform(0); }, "Samples must be greater than 0");
expectThrow(function () { new Waveform(8, {bits: 12}); }, "Invalid number of bits");
var idle = new Waveform(4);
expectThrow(function () { idle.startOutput(D9, 0.0005); }, "Frequency must be above 0.001Hz");
expectThrow(function () { idle.startOutput(40, 100); }, "Invalid pin");
expectThrow(function () { idle.stop(); }, "Waveform is not running");
if (!(new Waveform(4, {bits: 16}).buffer instanceof Uint16Array)) errors.push("16-bit buffer");

var finished = [];
function done(name) {
  finished.push(name);
  if (finished.length < 3) return;
  clearTimeout(guard);
  if (swaps.join() != "1,2,1") errors.push("buffer events " + swaps.join() + ", want 1,2,1");
  result = errors.length == 0;
}

var rec = new Waveform(16);
for (var i = 0; i < 16; i++) rec.buffer[i] = 7;
rec.on("finish", function (b) {
  if (b !== rec.buffer) errors.push("finish gives the buffer");
  if (rec.running) errors.push("still running after finish");
  for (var i = 0; i < 16; i++)
    if (rec.buffer[i] != 0 && rec.buffer[i] != 255) errors.push("sample " + i + ": " + rec.buffer[i]);
  done("rec");
});
rec.startInput(D8, 2000);
expectThrow(function () { rec.startInput(D8, 2000); }, "Waveform is already running");

// Playing in a loop over two buffers: each "buffer" event hands over the one just finished.
var swaps = [];
var dbl = new Waveform(8, {doubleBuffer: true});
dbl.on("buffer", function (b) {
  swaps.push(b === dbl.buffer ? 1 : b === dbl.buffer2 ? 2 : 0);
  if (swaps.length == 3) dbl.stop();
});
dbl.on("finish", function () { done("dbl"); });
dbl.startOutput(D9, 1000, {repeat: true});

var out = new Waveform(4, {bits: 16});
out.buffer.set([0, 65535, 0, 65535]);
out.on("finish", function () { done("out"); });
out.startOutput(D10, 500, {time: getTime() + 0.01});

var guard = setTimeout(function () { errors.push("only finished: " + finished.join()); }, 3000);

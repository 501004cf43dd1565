// Serial objects without a device file: what LoopbackA sends arrives as "data" on LoopbackB and
// the other way round; set-up options are kept for save() and refused ones leave them alone.
var errors = [];
var result = false;
var gotB = "", gotA = "";
LoopbackB.on("data", function (d) {
  gotB += d;
  if (gotB == "hi\r\n\x01\x02ok") LoopbackB.write("back");
});
LoopbackA.on("data", function (d) {
  gotA += d;
  if (gotA != "back") return;
  clearTimeout(guard);
  result = errors.length == 0;
});
LoopbackA.setup(115200, {bytesize: 8, flow: "xon"});
if (LoopbackA._baudrate !== 115200) errors.push("_baudrate " + LoopbackA._baudrate);
try {
  LoopbackA.setup(9600, {parity: "x", stopbits: 2, flow: "dtr"});
  errors.push("bad flow control accepted");
} catch (e) {
  if (e.message != 'Invalid flow control: "dtr"') errors.push(e.message);
}
if (LoopbackA._options.flow != "xon") errors.push("options replaced by a refused set-up");
if (!(LoopbackA instanceof Serial)) errors.push("LoopbackA is not a Serial");
LoopbackA.println("hi");
LoopbackA.write([1, 2], "ok");
var guard = setTimeout(function () { errors.push("got '" + gotB + "' and '" + gotA + "'"); }, 2000);

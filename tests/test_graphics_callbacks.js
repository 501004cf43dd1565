// Graphics.createCallback: the callbacks it accepts, one setPixel call per pixel without a
// fillRect callback (rows outer, columns inner), one fillRect call per rectangle with one,
// device coordinates after rotation, colours masked to the depth on both paths, pixels that
// read as 0, and an exception in a callback stopping the drawing.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function raised(f) {
  try { f(); } catch (e) { return e.message; }
  return "nothing raised";
}

var calls = [], self;
function pixel(x, y, c) { self = this; calls.push("p" + [x, y, c]); }
function rect(x1, y1, x2, y2, c) { calls.push("r" + [x1, y1, x2, y2, c]); }

check("a number is no callback", raised(function () { Graphics.createCallback(8, 8, 1, 5); }),
      "Expecting Callback Function or an Object but got Number");
check("an object without setPixel",
      raised(function () { Graphics.createCallback(8, 8, 1, {fillRect: rect}); }),
      "Expecting Callback Function or an Object but got undefined");
check("a fillRect that is no function",
      raised(function () { Graphics.createCallback(8, 8, 1, {setPixel: pixel, fillRect: "x"}); }),
      "Expecting Callback Function or an Object but got String");
check("sizes are checked here too", Graphics.createCallback(0, 8, 1, pixel), undefined);
check("and depths", Graphics.createCallback(8, 8, 5, pixel), undefined);

var p = Graphics.createCallback(4, 6, 8, pixel);
p.fillRect(0, 0, 2, 1);
check("without fillRect: a call per pixel, rows outer", calls.join(" "),
      "p0,0,255 p1,0,255 p2,0,255 p0,1,255 p1,1,255 p2,1,255");
check("called on the Graphics object", self, p);
check("pixels read as 0", p.getPixel(0, 0), 0);
calls = [];
p.fillRect(-5, 4, 1, 100);
check("clipped to the device", calls.join(" "), "p0,4,255 p1,4,255 p0,5,255 p1,5,255");
check("the modified area in device pixels",
      JSON.stringify(p.getModified()), '{"x1":0,"y1":0,"x2":2,"y2":5}');

var r = Graphics.createCallback(4, 6, 4, {setPixel: pixel, fillRect: rect});
calls = [];
r.setColor(0x1F);
r.fillRect(3, 5, 0, 0);
r.fillRect(2, 2, 2, 2);
r.setPixel(1, 1);
r.setPixel(0, 0, 0x37);
check("with fillRect: one call per rectangle, single pixels to setPixel, colours masked",
      calls.join(" "), "r0,0,3,5,15 p2,2,15 p1,1,15 p0,0,7");
calls = [];
r.setRotation(1);
r.setPixel(0, 0);
check("rotation reaches the callback as device coordinates", calls.join(" "), "p3,0,15");
calls = [];
r.iFillRect = undefined;
r.setRotation(0);
r.fillRect(0, 0, 1, 0);
check("a removed fillRect falls back to pixels", calls.join(" "), "p0,0,15 p1,0,15");

var w = Graphics.createCallback(2, 2, 32, {setPixel: pixel, fillRect: rect});
calls = [];
w.clear();
w.setPixel(1, 1);
check("32-bit colours arrive whole and unsigned", calls.join(" "), "r0,0,1,1,0 p1,1,4294967295");

var count = 0;
var t = Graphics.createCallback(10, 10, 1, function () {
  if (++count == 2) throw new Error("stop here");
});
check("an exception in a callback reaches the caller",
      raised(function () { t.fillRect(0, 0, 9, 9); }), "stop here");
check("and ends the drawing", count, 2);
count = 0;
check("polygons stop too",
      raised(function () { t.fillPoly([0, 0, 9, 0, 9, 9, 0, 9]); }), "stop here");
check("after the failing call", count, 2);

result = errors.length == 0;

// The Graphics methods on array-buffer objects: sizes refused, colours built for each depth and
// colour order, rotation and reflection, the modified area, fillPoly's limit, the three fonts
// (bitmap, vector, custom) with their advances, drawImage, and objects without state.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function raised(f) {
  try { f(); } catch (e) { return e.message; }
  return "nothing raised";
}
// The set pixels of a Graphics object as rows of "#" and ".".
function picture(g) {
  var rows = [];
  for (var y = 0; y < g.getHeight(); y++) {
    var row = "";
    for (var x = 0; x < g.getWidth(); x++) row += g.getPixel(x, y) ? "#" : ".";
    rows.push(row);
  }
  return rows.join("|");
}

// ---- making them ----
check("width 1024", Graphics.createArrayBuffer(1024, 10, 1), undefined);
check("height 0", Graphics.createArrayBuffer(10, 0, 1), undefined);
check("width 2^32 + 8", Graphics.createArrayBuffer(4294967304, 8, 1), undefined);
check("3 bpp", Graphics.createArrayBuffer(8, 8, 3), undefined);
check("64 bpp", Graphics.createArrayBuffer(8, 8, 64), undefined);
check("a 1 x 1 frame", Graphics.createArrayBuffer(1, 1, 1).buffer.byteLength, 1);
check("a vertical_byte frame holds whole bands",
      Graphics.createArrayBuffer(8, 9, 1, {vertical_byte: true}).buffer.byteLength, 16);
check("vertical_byte is for 1 bpp only",
      Graphics.createArrayBuffer(8, 9, 8, {vertical_byte: true}).buffer.byteLength, 72);
check("new Graphics() draws nothing", (function () {
  var n = new Graphics();
  n.setPixel(0, 0, 1);
  n.fillRect(0, 0, 5, 5);
  return [n.getWidth(), n.getPixel(0, 0), n.getModified(), Object.keys(n).length].join();
})(), "0,0,,0");

// ---- colours: [bpp, options, arguments, colour] ----
var colours = [
  [16, {}, [1, 0, 0], 63488],
  [16, {}, [0, 1, 0], 2016],
  [16, {}, [0, 0, 1], 31],
  [24, {}, [1, 0, 0], 255 * 65536],
  [24, {}, [0.5, 0, 0], 128 * 65536],
  [24, {color_order: "bgr"}, [1, 0, 0], 255],
  [24, {color_order: "grb"}, [0, 1, 0], 255 * 65536],
  [24, {color_order: "brg"}, [0, 0, 1], 255 * 65536],
  [32, {}, [0, 0, 0], 4278190080],
  [32, {}, [1, 1, 1], 4294967295],
  [1, {}, [1, 0, 0], 0],
  [1, {}, [1, 1, 1], 1],
  [8, {}, [0.5, 0.5, 0.5], 255],
  [8, {}, [0.5, 0.5, 0.49], 0],
  [8, {}, [5], 5],
  [8, {}, [300], 44],
  [24, {}, [2, -1, NaN], 255 * 65536],
];
for (var i = 0; i < colours.length; i++) {
  var c = colours[i], g = Graphics.createArrayBuffer(2, 2, c[0], c[1]);
  g.setColor.apply(g, c[2]);
  check("setColor(" + c[2] + ") at " + c[0] + " bpp " + JSON.stringify(c[1]), g.getColor(), c[3]);
  g.setBgColor.apply(g, c[2]);
  check("setBgColor the same", g.getBgColor(), c[3]);
}
var fresh = Graphics.createArrayBuffer(2, 2, 32);
check("the first foreground is all bits set", fresh.getColor(), 4294967295);
check("and the background 0", fresh.getBgColor(), 0);
fresh.setPixel(1, 1);
check("a 32 bpp pixel keeps all its bits", fresh.getPixel(1, 1), 4294967295);

// ---- rotation: [rotation, reflect, device pixel of user (2, 1)] on a 10 x 20 frame ----
var turns = [
  [0, false, "2,1"], [1, false, "8,2"], [2, false, "7,18"], [3, false, "1,17"],
  [0, true, "7,1"], [1, true, "8,17"], [2, true, "2,18"], [3, true, "1,2"], [7, false, "2,1"],
];
for (var i = 0; i < turns.length; i++) {
  var t = turns[i], g = Graphics.createArrayBuffer(10, 20, 1);
  g.setRotation(t[0], t[1]);
  g.setPixel(2, 1);
  var m = g.getModified(true);
  check("rotation " + t[0] + (t[1] ? " reflected" : ""), m.x1 + "," + m.y1, t[2]);
  check("one pixel", m.x1 + "," + m.y1, m.x2 + "," + m.y2);
  check("size after rotation " + t[0], g.getWidth() + "x" + g.getHeight(), t[0] == 1 || t[0] == 3 ? "20x10" : "10x20");
  check("user (2, 1) reads back", g.getPixel(2, 1), 1);
}
var r = Graphics.createArrayBuffer(10, 20, 1);
r.setRotation(1);
r.setPixel(0, 0);
check("rotation 1 puts user (0, 0) at device (width - 1, 0)",
      JSON.stringify(r.getModified()), '{"x1":9,"y1":0,"x2":9,"y2":0}');

// ---- modified area and clipping ----
var m = Graphics.createArrayBuffer(8, 8, 1);
check("nothing drawn yet", m.getModified(), undefined);
m.fillRect(20, 20, 30, 30);
m.fillRect(-5, 10, -1, 12);
check("rectangles off the device change nothing", m.getModified(), undefined);
m.setPixel(3, 4);
check("getModified(true) after one pixel",
      JSON.stringify(m.getModified(true)), '{"x1":3,"y1":4,"x2":3,"y2":4}');
check("and then nothing", m.getModified(), undefined);
m.fillRect(6, 6, 2, 1);
check("reversed corners", JSON.stringify(m.getModified()), '{"x1":2,"y1":1,"x2":6,"y2":6}');
var a = Graphics.createArrayBuffer(5, 3, 1), b = Graphics.createArrayBuffer(5, 3, 1);
a.fillRect(1, 0, 3, 2);
b.fillRect(3, 2, 1, 0);
check("reversed corners fill the same rectangle", picture(b), picture(a));
var d = Graphics.createArrayBuffer(5, 4, 1);
d.drawRect(0, 0, 4, 3);
check("drawRect", picture(d), "#####|#...#|#...#|#####");
d.clear();
check("clear", picture(d), ".....|.....|.....|.....");
var l = Graphics.createArrayBuffer(5, 3, 1);
l.moveTo(0, 0);
l.lineTo(4, 0);
l.lineTo(4, 2);
l.drawLine(0, 2, 2, 2);
check("moveTo, lineTo and drawLine", picture(l), "#####|....#|###.#");
l.clear();
l.lineTo(2, 1);
check("drawLine leaves the cursor at (4, 2); lineTo starts from it",
      picture(l), ".....|..#..|...##");

// ---- fillPoly ----
function ring(n) { // n points, all of them at x 0 .. 7 of row 0 but the last, which is at (7, 7)
  var p = [];
  for (var i = 0; i < n - 1; i++) p.push(i % 8, 0);
  p.push(7, 7);
  return p;
}
var p64 = Graphics.createArrayBuffer(8, 8, 1), p65 = Graphics.createArrayBuffer(8, 8, 1);
p64.fillPoly(ring(64));
p65.fillPoly(ring(65));
check("64 points are all filled", p64.getPixel(7, 7), 1);
check("the 65th point is cut off", p65.getPixel(7, 7), 0);
check("the first 64 of them are filled", p65.getPixel(3, 0), 1);
var t = Graphics.createArrayBuffer(9, 6, 1);
t.fillPoly([0, 0, 8, 0, 4, 4]);
check("a triangle with a flat top",
      picture(t), "#########|.#######.|..#####..|...###...|....#....|.........");
t.clear();
t.fillPoly([0, 0, 4, 2, 8, 0, 4, 5]);
check("a concave polygon fills each row's hull",
      picture(t), "#########|########.|.######..|..####...|...##....|...##....");
t.clear();
t.getModified(true);
t.fillPoly("not points");
t.fillPoly(42);
check("not iterable or no points: nothing", t.getModified(), undefined);

// ---- the bitmap font ----
var f = Graphics.createArrayBuffer(12, 6, 1);
f.drawString("A", 0, 0);
check("4x6 A",
      picture(f), ".#..........|#.#.........|#.#.........|###.........|#.#.........|............");
f.clear();
f.drawString(" \xC8A", 0, 0);
check("space and 200 draw nothing but advance 4", picture(f).split("|")[3], "........###.");
check("stringWidth of the bitmap font", f.stringWidth("abc"), 12);
check("stringWidth of nothing", f.stringWidth(""), 0);

// ---- the vector font ----
var v = Graphics.createArrayBuffer(64, 32, 1);
v.setFontVector(16);
var space = v.stringWidth(" ");
check("a space has an advance", space > 0, true);
v.drawString(" ", 0, 0);
check("but draws nothing", v.getModified(), undefined);
v.drawString("I", 0, 0);
var box = v.getModified(true);
check("I stands on the baseline", box.y2 >= 14 && box.y2 <= 16, true);
check("its top near the cap line", box.y1 >= 0 && box.y1 <= 2, true);
check("within its advance", box.x2 < v.stringWidth("I"), true);
check("stringWidth adds the advances", v.stringWidth("II"), 2 * v.stringWidth("I"));
var w16 = v.stringWidth("W");
v.setFontVector(32);
check("twice the size, twice the advance", Math.abs(v.stringWidth("W") - 2 * w16) <= 1, true);
function widthAt(size) { v.setFontVector(size); return v.stringWidth("W"); }
check("sizes are clamped to 1023", widthAt(5000), widthAt(1023));
check("and to at least 1", widthAt(-3), widthAt(1));
var long = "";
for (var i = 0; i < 300; i++) long += "W";
v.setFontVector(16);
v.clear();
v.getModified(true);
v.drawString(long, 0, 0);
var past = v.getModified();
check("a string running far past the device is clipped", past.x2 > 56 && past.x2 <= 63, true);

// ---- custom fonts ----
var u = Graphics.createArrayBuffer(8, 3, 1);
// Glyphs of height 3 from "A": A = column 101 then 010 (width 2), B = column 111 (width 1).
var bits = String.fromCharCode(parseInt("10101011", 2), parseInt("10000000", 2));
u.setFontCustom(bits, 65, String.fromCharCode(2, 1), 3);
u.drawString("ABA@A", 0, 0);
check("custom font with a width string", picture(u), "#.##.#..|.##.#.#.|#.##.#..");
check("a character below the first advances by 0", u.stringWidth("@"), 0);
check("stringWidth with a width string", u.stringWidth("ABA"), 5);
u.setFontCustom(bits, 65, 2, 3);
check("an integer width for every character, also below the first", u.stringWidth("@A"), 4);
u.clear();
u.drawString("@A", 0, 0);
check("below the first draws nothing but moves the pen", picture(u), "..#.....|...#....|..#.....");
check("setFontCustom checks", [
  raised(function () { u.setFontCustom(5, 65, 2, 3); }),
  raised(function () { u.setFontCustom(5, 300, 2, 3); }),
  raised(function () { u.setFontCustom(bits, -1, 2, 3); }),
  raised(function () { u.setFontCustom(bits, 65, 2.5, 3); }),
  raised(function () { u.setFontCustom(bits, 65, 2, 0); }),
  raised(function () { u.setFontCustom(bits, 65, 2, 256); }),
].join("/"), "Font bitmap must be a String/First character out of range/First character out of range/" +
  "Font width must be a String or an integer/Invalid height/Invalid height");
u.setFontBitmap();
check("leaving the custom font removes it", u["\xFFfnB"], undefined);
check("and the bitmap font is back", u.stringWidth("A"), 4);

// ---- drawImage ----
var img = Graphics.createArrayBuffer(4, 2, 8);
img.setColor(9);
img.setBgColor(3);
img.drawImage({width: 3, height: 2, bpp: 1, buffer: new Uint8Array([parseInt("10101100", 2)]).buffer}, 1, 0);
check("a 1 bpp image in the colours", [0, 1, 2, 3, 4, 5, 6, 7].map(function (i) {
  return img.getPixel(i % 4, i >> 2);
}).join(), "0,9,3,9,0,3,9,9");
img.clear();
img.drawImage({width: 2, height: 2, bpp: 4, transparent: 0, buffer: new Uint8Array([0x50, 0x07]).buffer}, 0, 0);
check("a 4 bpp image with a transparent colour",
      [img.getPixel(0, 0), img.getPixel(1, 0), img.getPixel(0, 1), img.getPixel(1, 1)].join(), "5,3,3,7");
img.clear();
img.drawImage({width: 100, height: 100, bpp: 8, buffer: new Uint8Array([1, 2]).buffer}, 0, 0);
check("an image whose data ends early",
      [img.getPixel(0, 0), img.getPixel(1, 0), img.getPixel(2, 0)].join(), "1,2,3");
check("drawImage checks", [
  raised(function () { img.drawImage(5, 0, 0); }),
  raised(function () { img.drawImage({width: 2, height: 2, bpp: 1, buffer: [1, 2]}, 0, 0); }),
  raised(function () { img.drawImage({width: 0, height: 2, bpp: 1, buffer: new ArrayBuffer(2)}, 0, 0); }),
  raised(function () { img.drawImage({width: 2, height: 2, bpp: 33, buffer: new ArrayBuffer(2)}, 0, 0); }),
].join("/"), "Expecting first argument to be an object/Expecting first argument to a valid Image/" +
  "Expecting first argument to a valid Image/Expecting first argument to a valid Image");

result = errors.length == 0;

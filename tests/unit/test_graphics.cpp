// The drawing core and the array-buffer back end: bit positions of known pixels in every layout,
// runs written a byte at a time against pixel-by-pixel writes and a model of the frame, frames
// split into pieces, replaced buffers, lines against a literal DDA, polygons against the geometry
// they stand for, saturated coordinates, and stored records that are refused.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "exec_fixture.h"
#include "graphics.h"
#include "jswrap_graphics.h"
#include "lcd_arraybuffer.h"

namespace {

// Checks drawing by building Graphics objects from evaluated script, drawing through the
// script-level calls or the device-level ones under them, and comparing raw frame bytes or pixels
// read back with values worked out independently. Device-level tests first fill a JsGraphics from
// the object with graphicsGetFromVar and stop if that fails. Objects come back locked and must be
// released before tear-down, where the pool check reports cells still in use.
class Graphics : public ExecutorTest {
protected:
  // A new array-buffer Graphics object, locked.
  [[nodiscard]] JsVar *make(int width, int height, int bpp, const char *options = "{}") {
    std::string code = "Graphics.createArrayBuffer(" + std::to_string(width) + "," +
                       std::to_string(height) + "," + std::to_string(bpp) + "," + options + ")";
    JsVar *g = eval(code.c_str());
    // An EXPECT, since the ASSERT macros return without a value and cannot stand in a function
    // that returns one. A failed creation is reported with its source text and the result is still
    // passed on.
    EXPECT_TRUE(jsvIsObject(g)) << code;
    return g;
  }
};

// The frame's bytes: "buffer" itself, or its pieces one after another.
std::vector<uint8_t> frameBytes(JsVar *g) {
  std::vector<uint8_t> out;
  JsvLocked buffer(jsvObjectGetChild(g, "buffer", 0));
  auto append = [&](JsVar *view) {
    for (JsvArrayBufferIter it(view, 0); it.has(); it.next())
      out.push_back(static_cast<uint8_t>(jsvArrayBufferIteratorGetIntegerValue(it.get())));
  };
  if (jsvIsArrayBuffer(buffer.get())) append(buffer.get());
  // Anything but an array is replaced by null, which gives no rounds, so a single ArrayBuffer is
  // not walked twice and a buffer of another type yields an empty vector.
  for (JsvObjectIter it(jsvIsArray(buffer.get()) ? buffer.get() : nullptr); it.has(); it.next()) {
    JsvLocked piece(it.value());
    append(piece.get());
  }
  return out;
}

// The options are script source, pasted as they are into the createArrayBuffer call.
struct Layout {
  int width, height, bpp;
  const char *options;
};

// Every layout the flags give, with widths whose rows do and do not end on byte boundaries.
const Layout LAYOUTS[] = {
    {16, 3, 1, "{}"},
    {13, 5, 1, "{msb:true}"},
    {13, 5, 1, "{zigzag:true}"},
    {9, 19, 1, "{vertical_byte:true}"},
    {9, 19, 1, "{vertical_byte:true,msb:true,zigzag:true}"},
    {11, 4, 2, "{}"},
    {11, 4, 2, "{msb:true,zigzag:true}"},
    {7, 6, 4, "{}"},
    {7, 6, 4, "{msb:true}"},
    {6, 5, 8, "{zigzag:true}"},
    {5, 4, 16, "{}"},
    {5, 4, 24, "{zigzag:true}"},
    {4, 3, 32, "{}"},
    {320, 240, 16, "{}"},            // three pieces of whole rows
    {1000, 600, 1, "{zigzag:true}"}, // two pieces, rows of 125 bytes
    {1023, 600, 1, "{msb:true}"},    // two pieces, a row across their boundary
};

std::string describe(const Layout &l) {
  return std::to_string(l.width) + "x" + std::to_string(l.height) + " " + std::to_string(l.bpp) +
         " bpp " + l.options;
}

} // namespace

TEST_F(Graphics, KnownPixelsLandOnKnownBits) {
  struct Case {
    Layout layout;
    int x, y;
    uint32_t color;
    std::vector<std::pair<size_t, uint8_t>> bytes; // the only non-zero bytes afterwards
  };
  // The expected bytes follow from the pixel's bit address, (y * width + x) * bpp. Pixel (9, 1) of
  // a 16 wide frame at 1 bpp is bit 25: byte 3, bit 1, so 0x02, or 0x40 when msb counts from the
  // top. With vertical_byte eight rows share a byte: (3, 9) lies in the second band of 8 bytes, at
  // byte 8 + 3 = 11, bit 1. Deeper pixels are stored low byte first.
  const Case cases[] = {
      {{16, 2, 1, "{}"}, 0, 0, 1, {{0, 0x01}}},
      {{16, 2, 1, "{msb:true}"}, 0, 0, 1, {{0, 0x80}}},
      {{16, 2, 1, "{}"}, 9, 1, 3, {{3, 0x02}}}, // any odd colour is 1 at 1 bpp
      {{16, 2, 1, "{msb:true}"}, 9, 1, 1, {{3, 0x40}}},
      {{8, 2, 1, "{zigzag:true}"}, 0, 1, 1, {{1, 0x80}}}, // at the bit address of (7, 1)
      {{8, 2, 1, "{zigzag:true}"}, 0, 0, 1, {{0, 0x01}}},
      {{8, 16, 1, "{vertical_byte:true}"}, 3, 9, 1, {{11, 0x02}}},
      {{8, 16, 1, "{vertical_byte:true,msb:true}"}, 3, 9, 1, {{11, 0x40}}},
      {{8, 2, 2, "{}"}, 3, 0, 2, {{0, 0x80}}},
      {{8, 2, 2, "{msb:true}"}, 3, 0, 2, {{0, 0x02}}},
      {{4, 2, 4, "{}"}, 1, 1, 0xA, {{2, 0xA0}}},
      {{4, 2, 4, "{msb:true}"}, 1, 1, 0x1A, {{2, 0x0A}}},
      {{4, 2, 8, "{}"}, 3, 1, 0x15A, {{7, 0x5A}}},
      {{4, 2, 16, "{}"}, 1, 0, 0x1234, {{2, 0x34}, {3, 0x12}}},
      {{2, 2, 24, "{}"}, 1, 1, 0x123456, {{9, 0x56}, {10, 0x34}, {11, 0x12}}},
      {{2, 2, 32, "{}"}, 0, 1, 0xFFFFFFFF, {{8, 0xFF}, {9, 0xFF}, {10, 0xFF}, {11, 0xFF}}},
      {{320, 240, 16, "{}"}, 0, 89, 0xABCD, {{56960, 0xCD}, {56961, 0xAB}}}, // second piece
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(describe(c.layout) + " pixel " + std::to_string(c.x) + "," + std::to_string(c.y));
    JsvLocked g(make(c.layout.width, c.layout.height, c.layout.bpp, c.layout.options));
    // The temporary lock lives until the end of the full statement, so the colour stays locked
    // throughout the call.
    jswrap_graphics_setPixel(g.get(), c.x, c.y, JsvLocked(jsvNewFromLongInteger(c.color)).get());
    std::vector<uint8_t> got = frameBytes(g.get());
    // Each expected byte is zeroed once checked, so a single comparison with an all-zero frame
    // then catches writes anywhere else.
    for (auto [at, value] : c.bytes) {
      ASSERT_LT(at, got.size());
      EXPECT_EQ(got[at], value) << "byte " << at;
      got[at] = 0;
    }
    EXPECT_EQ(got, std::vector<uint8_t>(got.size(), 0)) << "other bytes were written";
    JsvLocked back(jswrap_graphics_getPixel(g.get(), c.x, c.y));
    // Colours lose the bits above the depth: 0x15A at 8 bpp reads back as 0x5A. The cast compares
    // bit patterns, so a 32 bpp colour matches even if it is read back as a negative number.
    EXPECT_EQ(uint32_t(jsvGetLongInteger(back.get())), c.color & graphicsColorMask(c.layout.bpp));
  }
}

TEST_F(Graphics, WholeByteRunsAreWrittenAtOnce) {
  JsvLocked g(make(16, 2, 1));
  // Both corners belong to the rectangle: x from 0 to 15 is 16 pixels, the two full bytes of row
  // 0, while row 1 stays 0.
  jswrap_graphics_fillRect(g.get(), 0, 0, 15, 0);
  EXPECT_EQ(frameBytes(g.get()), (std::vector<uint8_t>{0xFF, 0xFF, 0, 0}));
}

// Rectangles filled as runs match the same rectangles set pixel by pixel, and every pixel of the
// frame reads back as a model of the frame says.
TEST_F(Graphics, RunsMatchPixelByPixelWritesInEveryLayout) {
  // The fixed seed gives the same rectangles on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (const Layout &l : LAYOUTS) {
    SCOPED_TRACE(describe(l));
    JsvLocked runs(make(l.width, l.height, l.bpp, l.options));
    JsvLocked pixels(make(l.width, l.height, l.bpp, l.options));
    JsGraphics a, b;
    ASSERT_TRUE(graphicsGetFromVar(&a, runs.get()));
    ASSERT_TRUE(graphicsGetFromVar(&b, pixels.get()));
    std::vector<uint32_t> model(size_t(l.width) * l.height, 0);
    uint32_t mask = graphicsColorMask(l.bpp);
    for (int i = 0; i < 30; i++) {
      // The corners come in either order, so the fill must also accept x1 > x2 and y1 > y2; the
      // pixel loops below sort them for themselves.
      int x1 = int(random() % l.width), x2 = int(random() % l.width);
      int y1 = int(random() % l.height), y2 = int(random() % l.height);
      uint32_t color = random();
      graphicsFillRectDevice(&a, x1, y1, x2, y2, color);
      for (int y = std::min(y1, y2); y <= std::max(y1, y2); y++)
        for (int x = std::min(x1, x2); x <= std::max(x1, x2); x++) {
          graphicsSetPixelDevice(&b, x, y, color);
          // The colour is a full random number, and the model keeps just the bits that the depth
          // can hold.
          model[size_t(y) * l.width + x] = color & mask;
        }
    }
    // Comparing bytes also catches stray bits that no pixel reads back, such as padding at the end
    // of a frame.
    EXPECT_EQ(frameBytes(runs.get()), frameBytes(pixels.get()));
    // Two pixels sharing a bit would look alike in both frames; the model exposes them. Mismatches
    // are counted rather than reported singly, as a 1023x600 frame has 613800 pixels.
    int wrong = 0;
    for (int y = 0; y < l.height; y++)
      for (int x = 0; x < l.width; x++)
        wrong += graphicsGetPixel(&a, x, y) != model[size_t(y) * l.width + x];
    EXPECT_EQ(wrong, 0) << "pixels that do not read back";
  }
}

TEST_F(Graphics, LargeFramesAreArraysOfWholeRowPieces) {
  JsvLocked small(make(255, 257, 8)); // 65535 bytes: still one ArrayBuffer
  JsvLocked buffer(jsvObjectGetChild(small.get(), "buffer", 0));
  EXPECT_TRUE(jsvIsArrayBuffer(buffer.get()));
  EXPECT_EQ(jsvGetArrayBufferLength(buffer.get()), 65535);

  JsvLocked big(make(1023, 1023, 32)); // the largest frame
  // The reset drops the lock on the small frame's buffer and takes over the new one.
  buffer.reset(jsvObjectGetChild(big.get(), "buffer", 0));
  ASSERT_TRUE(jsvIsArray(buffer.get()));
  size_t total = 0;
  JsVarInt count = jsvGetArrayLength(buffer.get());
  for (JsVarInt i = 0; i < count; i++) {
    JsvLocked piece(jsvGetArrayItem(buffer.get(), i));
    ASSERT_TRUE(jsvIsArrayBuffer(piece.get()));
    JsVarInt bytes = jsvGetArrayBufferLength(piece.get());
    // The last piece needs no check of its own: the total tested below is a multiple of the
    // 4092-byte row, and so is every earlier piece, hence the remainder is too.
    if (i + 1 < count) {
      EXPECT_EQ(bytes % (1023 * 4), 0) << "piece " << i << " ends mid-row";
    }
    total += size_t(bytes);
  }
  EXPECT_EQ(total, 1023u * 1023 * 4);
  // The last pixel lies in the last four bytes of the last piece. Its four bytes all differ, so a
  // lost or swapped one would show, and the value stays positive as a signed 32-bit integer.
  jswrap_graphics_setPixel(big.get(), 1022, 1022, JsvLocked(jsvNewFromInteger(0x7F010203)).get());
  JsvLocked back(jswrap_graphics_getPixel(big.get(), 1022, 1022));
  EXPECT_EQ(jsvGetInteger(back.get()), 0x7F010203);
}

TEST_F(Graphics, FrameThatDoesNotFitIsAnError) {
  // The cap leaves too few cells for 320 * 240 * 2 = 153600 bytes. It is set back to 0 before the
  // comparison so that it does not carry over to later tests.
  jsvSetMaxVarsUsed(3000);
  std::string message =
      raised([&] { jsvUnLock(eval("Graphics.createArrayBuffer(320, 240, 16)")); });
  jsvSetMaxVarsUsed(0);
  EXPECT_EQ(message, "Not enough memory for a frame buffer of 153600 bytes");
}

TEST_F(Graphics, ReplacedBuffersAreDrawnIntoOrIgnored) {
  // A short chain-string buffer: written through its string, bytes past its end dropped.
  JsvLocked g(eval("var g = Graphics.createArrayBuffer(8, 8, 8); g.buffer = new Uint8Array(4); g"));
  jswrap_graphics_fillRect(g.get(), 0, 0, 7, 7);
  EXPECT_EQ(frameBytes(g.get()), (std::vector<uint8_t>{255, 255, 255, 255}));
  // Pixel (5, 5) is byte 5 * 8 + 5 = 45, far past the 4 bytes there are.
  JsvLocked past(jswrap_graphics_getPixel(g.get(), 5, 5));
  EXPECT_EQ(jsvGetInteger(past.get()), 0);
  // Pixels of two bytes keep their byte order across the end of such a buffer.
  JsvLocked wide(eval("var h = Graphics.createArrayBuffer(4, 1, 16); h.buffer = new Uint8Array(5);"
                      "h.setColor(0x1234); h.fillRect(0, 0, 3, 0); h"));
  // Four pixels need 8 bytes and there are 5: two whole pixels, then the low byte of the third.
  EXPECT_EQ(frameBytes(wide.get()), (std::vector<uint8_t>{0x34, 0x12, 0x34, 0x12, 0x34}));
  // Not an ArrayBuffer: nothing is drawn and pixels read 0.
  jsvUnLock(eval("g.buffer = 'text'; g.setPixel(1, 1, 9)"));
  JsvLocked text(eval("g.buffer"));
  // The string is compared as well, to show that drawing left the foreign value alone.
  EXPECT_EQ(textOf(text.get()), "text");
  JsvLocked none(jswrap_graphics_getPixel(g.get(), 1, 1));
  EXPECT_EQ(jsvGetInteger(none.get()), 0);
}

namespace {
// The line as the DDA walks it with nothing skipped: every point, on the device or not.
std::vector<std::pair<int, int>> referenceLine(int x1, int y1, int x2, int y2) {
  std::vector<std::pair<int, int>> out;
  int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
  // A span of 0 becomes 1 because it may divide below. For the single point (5, 5) both become 1,
  // the second branch is taken and its loop runs once.
  if (!dx) dx = 1;
  if (!dy) dy = 1;
  if (dx > dy) {
    // The walk counts upwards, so the ends are swapped as pairs when they come in the other order;
    // otherwise the loop would not run at all.
    if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
    // The position is in 1/256 pixel and starts half a pixel in, so the shift rounds to the
    // nearest row. The shift rounds down for negatives too: -1 >> 8 is -1, which keeps points just
    // above the device out of row 0. The step is truncated, and its error adds up along the line.
    int pos = y1 * 256 + 128, step = ((y2 - y1) * 256) / dx;
    for (int x = x1; x <= x2; x++, pos += step) out.emplace_back(x, pos >> 8);
  } else {
    if (y1 > y2) std::swap(x1, x2), std::swap(y1, y2);
    int pos = x1 * 256 + 128, step = ((x2 - x1) * 256) / dy;
    for (int y = y1; y <= y2; y++, pos += step) out.emplace_back(pos >> 8, y);
  }
  return out;
}

// The device pixels set, as a 0/1 grid.
std::vector<int> lit(JsGraphics *gfx) {
  // Row by row, so the index is y * width + x, the same as in the grids it is compared with.
  std::vector<int> out;
  for (int y = 0; y < gfx->data.height; y++)
    for (int x = 0; x < gfx->data.width; x++) out.push_back(graphicsGetPixel(gfx, x, y) != 0);
  return out;
}
} // namespace

TEST_F(Graphics, LinesAreTheWholeWalkClipped) {
  constexpr int W = 40, H = 30;
  std::mt19937 random(11);
  // Far-off ends test how the drawing skips to the visible part. From (-100000, 7) to (100000, 9)
  // the step is 512 / 200000 = 0, so the line stays on row 7 all the way and never reaches 9.
  std::vector<std::array<int, 4>> lines = {
      {0, 0, 3, 1},   {5, 5, 5, 5},     {-100000, 7, 100000, 9}, {3, -40000, 20, 40000},
      {39, 29, 0, 0}, {-5, -5, 50, 40}, {10, 0, 10, 29},         {-32768, -32768, 32767, 32767},
  };
  // Ends range from -40 to 79 across and -35 to 64 down, around a 40x30 device, so many lines are
  // cut on one or both sides.
  for (int i = 0; i < 60; i++)
    lines.push_back({int(random() % 120) - 40, int(random() % 100) - 35, int(random() % 120) - 40,
                     int(random() % 100) - 35});
  for (const auto &l : lines) {
    SCOPED_TRACE(std::to_string(l[0]) + "," + std::to_string(l[1]) + " to " + std::to_string(l[2]) +
                 "," + std::to_string(l[3]));
    JsvLocked g(make(W, H, 1));
    JsGraphics gfx;
    ASSERT_TRUE(graphicsGetFromVar(&gfx, g.get()));
    graphicsDrawLine(&gfx, l[0], l[1], l[2], l[3]);
    std::vector<int> want(W * H, 0);
    // Clipping happens after the full walk: a line entering the device must have the position it
    // would have reached step by step, not one recomputed from the edge.
    for (auto [x, y] : referenceLine(l[0], l[1], l[2], l[3]))
      if (x >= 0 && y >= 0 && x < W && y < H) want[y * W + x] = 1;
    EXPECT_EQ(lit(&gfx), want);
  }
  // (0, 0) to (3, 1): pos starts at 128 and steps by 85.
  JsvLocked g(make(4, 2, 1));
  // The positions 128, 213, 298 and 383 give rows 0, 0, 1 and 1. Row 0 sets bits 0 and 1, row 1
  // sets bits 6 and 7 of the same byte.
  jswrap_graphics_drawLine(g.get(), 0, 0, 3, 1);
  EXPECT_EQ(frameBytes(g.get()), (std::vector<uint8_t>{0xC3})); // (0,0) (1,0) (2,1) (3,1)
}

namespace {
// Distance from (px, py) to the polygon's outline, negative inside (convex, either winding).
double signedDistance(const std::vector<std::pair<double, double>> &poly, double px, double py) {
  double outside = -1e9, edge = 1e9;
  double area = 0;
  for (size_t i = 0; i < poly.size(); i++) {
    auto [ax, ay] = poly[i];
    auto [bx, by] = poly[(i + 1) % poly.size()];
    // Sums up twice the signed area; its sign tells the winding, which decides below which side of
    // an edge is outside.
    area += ax * by - bx * ay;
  }
  for (size_t i = 0; i < poly.size(); i++) {
    auto [ax, ay] = poly[i];
    auto [bx, by] = poly[(i + 1) % poly.size()];
    double ex = bx - ax, ey = by - ay, len = std::hypot(ex, ey);
    // The cross product over the length is the distance to the edge's endless line, turned so that
    // positive means outside. Being beyond a single edge puts the point outside a convex shape,
    // hence the maximum. The length must not be 0, so neighbouring vertices have to differ.
    double side = ((px - ax) * ey - (py - ay) * ex) / len * (area > 0 ? 1 : -1);
    outside = std::max(outside, side);
    // Clamping keeps the nearest point on the edge itself: past a corner, the distance is measured
    // to that corner.
    double t = std::clamp(((px - ax) * ex + (py - ay) * ey) / (len * len), 0.0, 1.0);
    edge = std::min(edge, std::hypot(px - ax - t * ex, py - ay - t * ey));
  }
  return outside > 0 ? edge : -edge;
}
} // namespace

// Scan-line filling with truncated edge walks may add or leave out a pixel along the outline,
// never more: pixels well inside are filled, pixels well outside are not.
TEST_F(Graphics, PolygonsCoverWhatTheyEnclose) {
  constexpr int W = 48, H = 40;
  std::mt19937 random(5);
  for (int i = 0; i < 40; i++) {
    // Centres may lie up to 6 pixels off the 48x40 device, so shapes are clipped too. The cast
    // comes before the subtraction, which would wrap in unsigned arithmetic. With radius 3 or more
    // and at most 10 sides, neighbouring vertices are at least about 1.85 apart, so rounding
    // cannot merge them.
    double cx = int(random() % 60) - 6, cy = int(random() % 50) - 5, r = 3 + int(random() % 25);
    int sides = 3 + int(random() % 8);
    double turn = (random() % 628) / 100.0;
    std::vector<std::pair<double, double>> shape;
    std::vector<int> vertices;
    for (int k = 0; k < sides; k++) {
      int x = int(std::lround(cx + r * std::cos(turn + 2 * std::numbers::pi * k / sides)));
      int y = int(std::lround(cy + r * std::sin(turn + 2 * std::numbers::pi * k / sides)));
      shape.emplace_back(x, y);
      vertices.push_back(x);
      vertices.push_back(y);
    }
    std::string points;
    for (int v : vertices) points += std::to_string(v) + " ";
    SCOPED_TRACE("polygon " + points);
    JsvLocked g(make(W, H, 1));
    JsGraphics gfx;
    ASSERT_TRUE(graphicsGetFromVar(&gfx, g.get()));
    // The count is of points, while the array holds two numbers for each, x then y.
    graphicsFillPoly(&gfx, unsigned(sides), vertices.data());
    std::vector<int> got = lit(&gfx);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        double d = signedDistance(shape, x, y);
        // Pixels within 1.5 of the outline are not judged. A diagonal step is about 1.41, so being
        // one pixel off in both directions still passes.
        bool inside = d<-1.5, outside = d> 1.5;
        EXPECT_FALSE(inside && !got[y * W + x]) << "hole at " << x << "," << y;
        EXPECT_FALSE(outside && got[y * W + x]) << "spill at " << x << "," << y;
      }
  }
}

TEST_F(Graphics, HugeCoordinatesSaturateInsteadOfWrapping) {
  JsvLocked g(make(16, 16, 1));
  // The first three are 5 away from a multiple of 65536 or of 4294967296: cut to 16 or 32 bits
  // they would become 5 and light a pixel inside the device. The other two exceed every integer
  // type.
  for (double x : {65541.0, 4294967301.0, -4294967291.0, 1e300, -1e300})
    jswrap_graphics_setPixel(g.get(), x, 0, nullptr);
  JsvLocked area(jswrap_graphics_getModified(g.get(), false));
  EXPECT_FALSE(area) << "a pixel far off the device was drawn";
  jswrap_graphics_fillRect(g.get(), -1e12, 3, 1e12, 3);
  jsvUnLock(eval("var p = Graphics.createArrayBuffer(16, 16, 1);"
                 "p.fillPoly([-1e9, -1e9, 1e9, -1e9, 1e9, 1e9, -1e9, 1e9]); p"));
  std::vector<uint8_t> row(32, 0);
  // Row 3 starts at byte 3 * 2 = 6, and the fill covers its full width of 16 pixels.
  row[6] = row[7] = 0xFF;
  EXPECT_EQ(frameBytes(g.get()), row);
  JsvLocked poly(eval("p"));
  EXPECT_EQ(frameBytes(poly.get()), std::vector<uint8_t>(32, 0xFF));
}

TEST_F(Graphics, DamagedRecordsAreRefused) {
  struct Case {
    const char *damage;
    const char *message;
  };
  // The damage is script run on the hidden record. The edits by substr keep its length, so the
  // changed bytes alone are what gets it refused; the first two replace it with a string of 5
  // characters and with a number.
  const Case cases[] = {
      {"g['\\xFFgfx'] = 'short'", "Invalid graphics state\n"},
      {"g['\\xFFgfx'] = 5", "Invalid graphics state\n"},
      {"var s = g['\\xFFgfx']; g['\\xFFgfx'] = s.substr(0, 12) + '\\x03' + s.substr(13)",
       "Invalid graphics state\n"}, // 3 bpp
      {"var s = g['\\xFFgfx']; g['\\xFFgfx'] = s.substr(0, 8) + '\\0\\0' + s.substr(10)",
       "Invalid graphics state\n"}, // width 0
      {"var s = g['\\xFFgfx']; g['\\xFFgfx'] = s.substr(0, 8) + '\\xFF\\xFF' + s.substr(10)",
       "Invalid graphics state\n"}, // width 65535
      {"var s = g['\\xFFgfx']; g['\\xFFgfx'] = '\\x07' + s.substr(1)", "Unknown graphics type\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.damage);
    std::string code = std::string("var g = Graphics.createArrayBuffer(8, 8, 8);") + c.damage;
    jsvUnLock(eval(code.c_str()));
    JsvLocked g(eval("g"));
    // The expected text ends in a newline, which raised keeps for a pending exception but strips
    // from console output, so the refusal has to arrive as an exception.
    EXPECT_EQ(raised([&] { jswrap_graphics_fillRect(g.get(), 0, 0, 7, 7); }), c.message);
    // The refusal comes before anything is drawn: all 64 bytes are still 0.
    EXPECT_EQ(frameBytes(g.get()), std::vector<uint8_t>(64, 0));
  }
}

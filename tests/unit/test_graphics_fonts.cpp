// The fonts: bits of known 4x6 glyphs, the vector font's invariants (convex polygons of 3-7
// vertices, coordinates on the grid, ink within the advance, capital tops near 8 and feet near
// 96), and a reviewed golden image of every printable character at two sizes
// (tests/unit/data/vector_font.pbm). On a mismatch the rendering is written beside the build as
// vector_font.actual.pbm, so that it can be looked at and, once reviewed, copied over the golden.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitmap_font_4x6.h"
#include "exec_fixture.h"
#include "vector_font.h"

namespace {

constexpr unsigned GOLDEN_WIDTH = 640, GOLDEN_HEIGHT = 224;

// Renders the printable characters at sizes 16 and 32, wrapping lines, into a 1 bpp frame whose
// bytes are a PBM raster (most significant bit first, rows of whole bytes).
constexpr const char *GOLDEN_SCRIPT = R"(
var W = 640, H = 224;
var g = Graphics.createArrayBuffer(W, H, 1, {msb: true});
var y = 2, sizes = [16, 32];
for (var s = 0; s < sizes.length; s++) {
  var size = sizes[s], x = 2;
  g.setFontVector(size);
  for (var c = 32; c < 127; c++) {
    var ch = String.fromCharCode(c), w = g.stringWidth(ch);
    if (x + w > W - 2) { x = 2; y += Math.ceil(size * 4 / 3); }
    g.drawString(ch, x, y);
    x += w;
  }
  y += Math.ceil(size * 4 / 3);
}
g.buffer
)";

std::vector<uint8_t> bytesOf(JsVar *view) {
  std::vector<uint8_t> out;
  for (JsvArrayBufferIter it(view, 0); it.has(); it.next())
    out.push_back(static_cast<uint8_t>(jsvArrayBufferIteratorGetIntegerValue(it.get())));
  return out;
}

std::string pbmHeader() {
  return "P4\n" + std::to_string(GOLDEN_WIDTH) + " " + std::to_string(GOLDEN_HEIGHT) + "\n";
}

std::vector<uint8_t> readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Fonts : public ExecutorTest {};

struct Glyph {
  unsigned advance;                                    // in grid units
  std::vector<std::vector<std::pair<int, int>>> polys; // vertices (x, y)
  unsigned trailing = 0;                               // vertices after the last end mark
};

// Decodes character ch's polygons; *offset moves past its data.
Glyph decode(unsigned ch, unsigned *offset) {
  const uint8_t *entry = vectorFonts[ch - VECTOR_FONT_FIRST_CHAR];
  Glyph g{entry[0] / 2u, {}};
  std::vector<std::pair<int, int>> poly;
  for (unsigned end = *offset + entry[1]; *offset + 1 < end; *offset += 2) {
    poly.emplace_back(vectorFontPolys[*offset], vectorFontPolys[*offset + 1] & 0x7F);
    if (vectorFontPolys[*offset + 1] & 0x80) g.polys.push_back(std::move(poly)), poly.clear();
  }
  *offset += entry[1] % 2;
  g.trailing = static_cast<unsigned>(poly.size());
  return g;
}

// Strictly convex, or with some collinear vertices: every turn the same way.
bool isConvex(const std::vector<std::pair<int, int>> &p) {
  int sign = 0;
  for (size_t i = 0; i < p.size(); i++) {
    auto [ax, ay] = p[i];
    auto [bx, by] = p[(i + 1) % p.size()];
    auto [cx, cy] = p[(i + 2) % p.size()];
    int cross = (bx - ax) * (cy - by) - (by - ay) * (cx - bx);
    if (cross && sign && (cross > 0) != (sign > 0)) return false;
    if (cross) sign = cross;
  }
  return sign != 0;
}

} // namespace

TEST(VectorFont, PolygonsAreSmallConvexAndWithinTheAdvance) {
  unsigned offset = 0;
  for (unsigned ch = VECTOR_FONT_FIRST_CHAR; ch <= VECTOR_FONT_LAST_CHAR; ch++) {
    SCOPED_TRACE("character " + std::to_string(ch));
    EXPECT_EQ(vectorFonts[ch - VECTOR_FONT_FIRST_CHAR][1] % 2, 0);
    Glyph g = decode(ch, &offset);
    EXPECT_EQ(g.trailing, 0u) << "vertices without an end mark";
    EXPECT_EQ(g.polys.empty(), ch == ' ');
    for (const auto &poly : g.polys) {
      EXPECT_GE(poly.size(), 3u);
      EXPECT_LE(poly.size(), VECTOR_FONT_MAX_POLY_SIZE);
      EXPECT_TRUE(isConvex(poly));
      for (auto [x, y] : poly) {
        EXPECT_LE(x, 127) << "bit 7 of x is not part of the coordinate";
        EXPECT_LE(unsigned(x), g.advance) << "ink beyond the advance";
      }
    }
  }
  EXPECT_EQ(offset, vectorFontPolysSize);
}

TEST(VectorFont, CapitalsAndDigitsSpanCapLineToBaseline) {
  std::vector<int> top(128, 999), bottom(128, -1);
  unsigned offset = 0;
  for (unsigned ch = VECTOR_FONT_FIRST_CHAR; ch <= VECTOR_FONT_LAST_CHAR; ch++)
    for (const auto &poly : decode(ch, &offset).polys)
      for (auto [x, y] : poly) top[ch] = std::min(top[ch], y), bottom[ch] = std::max(bottom[ch], y);
  for (char ch : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")) {
    SCOPED_TRACE(std::string(1, ch));
    EXPECT_NEAR(top[unsigned(ch)], 8, 3);
    if (ch != 'Q') { // its tail crosses the baseline
      EXPECT_NEAR(bottom[unsigned(ch)], 96, 3);
    }
  }
  EXPECT_GT(bottom['g'], 110) << "descenders reach below the baseline";
}

TEST(VectorFont, AdvanceScalesWithTheSizeAndNothingOutsideTheRange) {
  unsigned spaceByte = vectorFonts[0][0];
  for (int size : {1, 16, 96, 1023})
    EXPECT_EQ(graphicsVectorCharWidth(size, ' '), unsigned(size) * spaceByte / 192);
  EXPECT_EQ(graphicsVectorCharWidth(16, 31), 0u);
  EXPECT_EQ(graphicsVectorCharWidth(16, 127), 0u);
  EXPECT_EQ(graphicsVectorCharWidth(-5, 'A'), 0u);
}

TEST(BitmapFont, GlyphRowsFromTheTable) {
  struct Case {
    unsigned ch;
    unsigned rows[6];
  };
  const Case cases[] = {
      {'A', {2, 5, 5, 7, 5, 0}}, // .#. #.# #.# ### #.#
      {'!', {2, 2, 2, 0, 2, 0}}, // the first glyph
      {127, {7, 7, 7, 7, 7, 7}}, // the last: group 18, position 4 (bits 12-14), a block
      {' ', {0, 0, 0, 0, 0, 0}}, // no glyph for space
      {200, {0, 0, 0, 0, 0, 0}}, // nor above 127
  };
  for (const Case &c : cases)
    for (unsigned row = 0; row < 6; row++)
      EXPECT_EQ(graphicsFont4x6Row(c.ch, row), c.rows[row]) << c.ch << " row " << row;
}

TEST_F(Fonts, VectorFontMatchesTheReviewedImage) {
  JsvLocked buffer(eval(GOLDEN_SCRIPT));
  ASSERT_TRUE(jsvIsArrayBuffer(buffer.get()));
  std::vector<uint8_t> raster = bytesOf(buffer.get());
  ASSERT_EQ(raster.size(), GOLDEN_WIDTH / 8 * GOLDEN_HEIGHT);
  std::string header = pbmHeader();
  std::vector<uint8_t> actual(header.begin(), header.end());
  actual.insert(actual.end(), raster.begin(), raster.end());
  std::vector<uint8_t> golden = readFile(QUORVANE_TEST_DATA_DIR "/vector_font.pbm");
  if (actual != golden) {
    std::ofstream("vector_font.actual.pbm", std::ios::binary)
        .write(reinterpret_cast<const char *>(actual.data()),
               static_cast<std::streamsize>(actual.size()));
    FAIL() << "the rendering differs from tests/unit/data/vector_font.pbm; it is in "
              "vector_font.actual.pbm in the test's working directory";
  }
}

// Drawing the vector font: each polygon's vertices are scaled to the size (rounding to the
// nearest pixel) and filled by the core. A polygon is read into a buffer of 7 points; further
// vertices before its end mark are dropped, so damaged data cannot overrun it. Lock contract as
// in vector_font.h.
#include "vector_font.h"

namespace {

constexpr unsigned GRID = 96;

bool hasGlyph(int size, unsigned ch) {
  return size >= 0 && ch >= VECTOR_FONT_FIRST_CHAR && ch <= VECTOR_FONT_LAST_CHAR;
}

// Where character ch's polygon data starts in vectorFontPolys.
unsigned polyOffset(unsigned ch) {
  unsigned offset = 0;
  for (unsigned c = VECTOR_FONT_FIRST_CHAR; c < ch; c++)
    offset += vectorFonts[c - VECTOR_FONT_FIRST_CHAR][1];
  return offset;
}

int scaled(unsigned v, int size) {
  return static_cast<int>((v * unsigned(size) + GRID / 2) / GRID);
}

} // namespace

unsigned graphicsVectorCharWidth(int size, unsigned ch) {
  if (!hasGlyph(size, ch)) return 0;
  return unsigned(size) * vectorFonts[ch - VECTOR_FONT_FIRST_CHAR][0] / (2 * GRID);
}

unsigned graphicsFillVectorChar(JsGraphics *gfx, int x, int y, int size, unsigned ch) {
  if (!hasGlyph(size, ch)) return 0;
  unsigned offset = polyOffset(ch), end = offset + vectorFonts[ch - VECTOR_FONT_FIRST_CHAR][1];
  int points[2 * VECTOR_FONT_MAX_POLY_SIZE];
  unsigned count = 0;
  for (; offset + 1 < end && offset + 1 < vectorFontPolysSize; offset += 2) {
    uint8_t vx = vectorFontPolys[offset], vy = vectorFontPolys[offset + 1];
    if (count < VECTOR_FONT_MAX_POLY_SIZE) {
      points[2 * count] = x + scaled(vx & 0x7F, size);
      points[2 * count + 1] = y + scaled(vy & 0x7F, size);
      count++;
    }
    if (!(vy & 0x80)) continue;
    graphicsFillPoly(gfx, count, points);
    count = 0;
    if (graphicsShouldStop()) break;
  }
  return graphicsVectorCharWidth(size, ch);
}

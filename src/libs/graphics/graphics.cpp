// The drawing core. Every operation reduces to the back end's three (set one device pixel, fill a
// clipped device rectangle, read one device pixel); lines and polygon edges skip their off-device
// stretches arithmetically, so a line to a saturated coordinate costs what its visible part costs
// and its pixels are exactly those of the whole walk. Lock contract as in graphics.h.
#include "graphics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "jskeys.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "lcd_arraybuffer.h"
#include "lcd_js.h"

namespace {

// ---- the stored record --------------------------------------------------------------------------
struct ByteWriter {
  uint8_t *p;
  void put(uint32_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; i++) *p++ = static_cast<uint8_t>(v >> (8 * i));
  }
};
struct ByteReader {
  const uint8_t *p;
  uint32_t get(unsigned bytes) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; i++) v |= uint32_t{*p++} << (8 * i);
    return v;
  }
};

void encodeData(const JsGraphicsData &d, uint8_t *out) {
  ByteWriter w{out};
  w.put(static_cast<uint32_t>(d.type), 4);
  w.put(d.flags, 4);
  w.put(d.width, 2);
  w.put(d.height, 2);
  w.put(d.bpp, 1);
  w.put(d.fgColor, 4);
  w.put(d.bgColor, 4);
  for (int16_t v : {d.fontSize, d.cursorX, d.cursorY, d.modMinX, d.modMinY, d.modMaxX, d.modMaxY})
    w.put(static_cast<uint16_t>(v), 2);
  JS_ASSERT(w.p == out + GRAPHICS_DATA_SIZE);
}

void decodeData(const uint8_t *in, JsGraphicsData *d) {
  ByteReader r{in};
  d->type = static_cast<int32_t>(r.get(4));
  d->flags = r.get(4);
  d->width = static_cast<uint16_t>(r.get(2));
  d->height = static_cast<uint16_t>(r.get(2));
  d->bpp = static_cast<uint8_t>(r.get(1));
  d->fgColor = r.get(4);
  d->bgColor = r.get(4);
  for (int16_t *v :
       {&d->fontSize, &d->cursorX, &d->cursorY, &d->modMinX, &d->modMinY, &d->modMaxX, &d->modMaxY})
    *v = static_cast<int16_t>(r.get(2));
}

// A record is used only when everything the drawing code indexes by is in range.
bool isUsable(const JsGraphicsData &d) {
  return graphicsIsValidBpp(d.bpp) && d.width >= 1 && d.width <= GRAPHICS_MAX_SIZE &&
         d.height >= 1 && d.height <= GRAPHICS_MAX_SIZE;
}

// ---- the modified area and the walk along a line -----------------------------------------------
void growModified(JsGraphics *gfx, int x1, int y1, int x2, int y2) {
  JsGraphicsData &d = gfx->data;
  d.modMinX = static_cast<int16_t>(std::min<int>(d.modMinX, x1));
  d.modMinY = static_cast<int16_t>(std::min<int>(d.modMinY, y1));
  d.modMaxX = static_cast<int16_t>(std::max<int>(d.modMaxX, x2));
  d.modMaxY = static_cast<int16_t>(std::max<int>(d.modMaxY, y2));
}

uint32_t fgColor(const JsGraphics *gfx) { return gfx->data.fgColor; }

// One DDA walk along the major axis from a to b (a <= b), the minor coordinate starting at
// `pos` (8 fractional bits) and moving by `step` per pixel; only [lo, hi] is visited, so the walk
// starts where it enters that range with the position the whole walk would have there.
template <typename Plot> void walk(int a, int b, int pos, int step, int lo, int hi, Plot plot) {
  int from = std::max(a, lo), to = std::min(b, hi);
  if (from > to) return;
  pos += (from - a) * step; // |from - a| * |step| <= |b - a| * |step| <= 2^25: no overflow
  for (int i = from; i <= to; i++, pos += step) plot(i, pos >> 8);
}

} // namespace

// ---- state --------------------------------------------------------------------------------------
JsGraphicsData graphicsNewData(JsGraphicsType type, unsigned width, unsigned height, unsigned bpp,
                               uint32_t flags) {
  JsGraphicsData d{};
  d.type = type;
  d.flags = flags;
  d.width = static_cast<uint16_t>(width);
  d.height = static_cast<uint16_t>(height);
  d.bpp = static_cast<uint8_t>(bpp);
  d.fgColor = 0xFFFFFFFFu;
  d.bgColor = 0;
  d.fontSize = FONT_4X6;
  d.modMinX = d.modMinY = 32767;
  d.modMaxX = d.modMaxY = -32768;
  return d;
}

bool graphicsIsValidBpp(unsigned bpp) {
  return bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

JsGraphics::~JsGraphics() {
  for (unsigned i = 0; i < frame.pieceCount; i++) jsvUnLock(frame.pieces[i].str);
}

bool graphicsGetFromVar(JsGraphics *gfx, JsVar *parent) {
  gfx->graphicsVar = parent;
  JsvLocked str(jsvObjectGetChild(parent, JSV_GRAPHICS_STATE, 0));
  if (!str) return false;
  uint8_t bytes[GRAPHICS_DATA_SIZE] = {};
  bool readable = jsvIsString(str.get()) && jsvGetStringLength(str.get()) == GRAPHICS_DATA_SIZE;
  if (readable) {
    jsvGetStringChars(str.get(), 0, reinterpret_cast<char *>(bytes), GRAPHICS_DATA_SIZE);
    decodeData(bytes, &gfx->data);
  }
  if (!readable || !isUsable(gfx->data)) {
    gfx->data = JsGraphicsData{};
    jsExceptionHere(JSET_INTERNALERROR, "Invalid graphics state\n");
    return false;
  }
  gfx->setPixel = graphicsFallbackSetPixel;
  gfx->fillRect = graphicsFallbackFillRect;
  gfx->getPixel = graphicsFallbackGetPixel;
  switch (gfx->data.type) {
  case GFXTYPE_ARRAYBUFFER: lcdSetCallbacks_ArrayBuffer(gfx); break;
  case GFXTYPE_JS: lcdSetCallbacks_JS(gfx); break;
  default: jsExceptionHere(JSET_INTERNALERROR, "Unknown graphics type\n"); break;
  }
  return true;
}

bool graphicsSetDataOf(JsVar *parent, const JsGraphicsData &data) {
  uint8_t bytes[GRAPHICS_DATA_SIZE];
  encodeData(data, bytes);
  JsvLocked name(jsvFindChildFromString(parent, JSV_GRAPHICS_STATE, true));
  if (!name) return false;
  JsvLocked str(jsvSkipName(name.get()));
  if (!jsvIsString(str.get()) || jsvIsNativeString(str.get()) ||
      jsvGetStringLength(str.get()) != GRAPHICS_DATA_SIZE) {
    str.reset(jsvNewStringOfLength(GRAPHICS_DATA_SIZE));
    if (!str) return false;
    jsvSetValueOfName(name.get(), str.get());
  }
  jsvSetString(str.get(), reinterpret_cast<const char *>(bytes), GRAPHICS_DATA_SIZE);
  return true;
}

void graphicsSetVar(JsGraphics *gfx) { graphicsSetDataOf(gfx->graphicsVar, gfx->data); }

void graphicsFallbackSetPixel(JsGraphics *, int, int, uint32_t) {}
uint32_t graphicsFallbackGetPixel(JsGraphics *, int, int) { return 0; }
void graphicsFallbackFillRect(JsGraphics *gfx, int x1, int y1, int x2, int y2, uint32_t color) {
  for (int y = y1; y <= y2; y++)
    for (int x = x1; x <= x2; x++) {
      if (graphicsShouldStop()) return;
      graphicsSetPixelDevice(gfx, x, y, color);
    }
}

// ---- coordinates --------------------------------------------------------------------------------
int graphicsSaturate(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -32768) return -32768;
  if (v >= 32767) return 32767;
  return static_cast<int>(v);
}

int graphicsSaturate(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -32768, 32767)); }

unsigned graphicsGetWidth(const JsGraphics *gfx) {
  return (gfx->data.flags & GFX_SWAP_XY) ? gfx->data.height : gfx->data.width;
}
unsigned graphicsGetHeight(const JsGraphics *gfx) {
  return (gfx->data.flags & GFX_SWAP_XY) ? gfx->data.width : gfx->data.height;
}

void graphicsToDeviceCoordinates(const JsGraphics *gfx, int *x, int *y) {
  int ux = graphicsSaturate(*x), uy = graphicsSaturate(*y);
  uint32_t flags = gfx->data.flags;
  if (flags & GFX_SWAP_XY) std::swap(ux, uy);
  if (flags & GFX_INVERT_X) ux = gfx->data.width - 1 - ux;
  if (flags & GFX_INVERT_Y) uy = gfx->data.height - 1 - uy;
  *x = ux;
  *y = uy;
}

bool graphicsShouldStop() { return jspHasError(); }

// ---- device coordinates -------------------------------------------------------------------------
void graphicsSetPixelDevice(JsGraphics *gfx, int x, int y, uint32_t color) {
  if (x < 0 || y < 0 || x >= gfx->data.width || y >= gfx->data.height) return;
  growModified(gfx, x, y, x, y);
  gfx->setPixel(gfx, x, y, color & graphicsColorMask(gfx->data.bpp));
}

void graphicsFillRectDevice(JsGraphics *gfx, int x1, int y1, int x2, int y2, uint32_t color) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, gfx->data.width - 1);
  y2 = std::min(y2, gfx->data.height - 1);
  if (x2 < x1 || y2 < y1) return;
  growModified(gfx, x1, y1, x2, y2);
  if (x1 == x2 && y1 == y2) graphicsSetPixelDevice(gfx, x1, y1, color);
  else gfx->fillRect(gfx, x1, y1, x2, y2, color & graphicsColorMask(gfx->data.bpp));
}

// ---- user coordinates ---------------------------------------------------------------------------
void graphicsSetPixel(JsGraphics *gfx, int x, int y, uint32_t color) {
  graphicsToDeviceCoordinates(gfx, &x, &y);
  graphicsSetPixelDevice(gfx, x, y, color);
}

uint32_t graphicsGetPixel(JsGraphics *gfx, int x, int y) {
  graphicsToDeviceCoordinates(gfx, &x, &y);
  if (x < 0 || y < 0 || x >= gfx->data.width || y >= gfx->data.height) return 0;
  return gfx->getPixel(gfx, x, y);
}

void graphicsFillRect(JsGraphics *gfx, int x1, int y1, int x2, int y2) {
  graphicsToDeviceCoordinates(gfx, &x1, &y1);
  graphicsToDeviceCoordinates(gfx, &x2, &y2);
  graphicsFillRectDevice(gfx, x1, y1, x2, y2, fgColor(gfx));
}

void graphicsClear(JsGraphics *gfx) {
  graphicsFillRectDevice(gfx, 0, 0, gfx->data.width - 1, gfx->data.height - 1, gfx->data.bgColor);
}

void graphicsDrawRect(JsGraphics *gfx, int x1, int y1, int x2, int y2) {
  graphicsToDeviceCoordinates(gfx, &x1, &y1);
  graphicsToDeviceCoordinates(gfx, &x2, &y2);
  uint32_t c = fgColor(gfx);
  graphicsFillRectDevice(gfx, x1, y1, x2, y1, c);
  graphicsFillRectDevice(gfx, x2, y1, x2, y2, c);
  graphicsFillRectDevice(gfx, x1, y2, x2, y2, c);
  graphicsFillRectDevice(gfx, x1, y1, x1, y2, c);
}

// An integer DDA with 8 fractional bits along the longer axis; both ends are drawn.
void graphicsDrawLine(JsGraphics *gfx, int x1, int y1, int x2, int y2) {
  graphicsToDeviceCoordinates(gfx, &x1, &y1);
  graphicsToDeviceCoordinates(gfx, &x2, &y2);
  int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
  if (!dx) dx = 1;
  if (!dy) dy = 1;
  uint32_t c = fgColor(gfx);
  if (dx > dy) {
    if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
    walk(x1, x2, y1 * 256 + 128, ((y2 - y1) * 256) / dx, 0, gfx->data.width - 1,
         [&](int x, int y) { graphicsSetPixelDevice(gfx, x, y, c); });
  } else {
    if (y1 > y2) std::swap(x1, x2), std::swap(y1, y2);
    walk(y1, y2, x1 * 256 + 128, ((x2 - x1) * 256) / dy, 0, gfx->data.height - 1,
         [&](int y, int x) { graphicsSetPixelDevice(gfx, x, y, c); });
  }
}

namespace {
// Widens the spans of the rows an edge crosses by the edge's x on each of them.
void addEdge(int xa, int ya, int xb, int yb, int height, int16_t *spanMin, int16_t *spanMax) {
  if (yb < ya) std::swap(xa, xb), std::swap(ya, yb);
  int dy = yb - ya ? yb - ya : 1;
  walk(ya, yb, xa * 256, ((xb - xa) * 256) / dy, 0, height - 1, [&](int y, int x) {
    auto x16 = static_cast<int16_t>(std::clamp(x, -32768, 32767));
    spanMin[y] = std::min(spanMin[y], x16);
    spanMax[y] = std::max(spanMax[y], x16);
  });
}
} // namespace

// One horizontal span per scan line, from the leftmost to the rightmost edge crossing; runs of
// equal spans go to the back end as one rectangle.
void graphicsFillPoly(JsGraphics *gfx, unsigned count, int *vertices) {
  if (!count) return;
  const int width = gfx->data.width, height = gfx->data.height;
  int minY = height - 1, maxY = 0;
  for (unsigned i = 0; i < count; i++) {
    graphicsToDeviceCoordinates(gfx, &vertices[2 * i], &vertices[2 * i + 1]);
    minY = std::min(minY, vertices[2 * i + 1]);
    maxY = std::max(maxY, vertices[2 * i + 1]);
  }
  minY = std::max(minY, 0);
  maxY = std::min(maxY, height - 1);
  if (minY > maxY) return;
  int16_t spanMin[GRAPHICS_MAX_SIZE], spanMax[GRAPHICS_MAX_SIZE];
  for (int y = minY; y <= maxY; y++) {
    spanMin[y] = static_cast<int16_t>(width);
    spanMax[y] = -1;
  }
  for (unsigned i = 0, prev = count - 1; i < count; prev = i++)
    addEdge(vertices[2 * prev], vertices[2 * prev + 1], vertices[2 * i], vertices[2 * i + 1],
            height, spanMin, spanMax);
  // Clip every span first, so that rows reaching past the same edge of the device merge too.
  for (int y = minY; y <= maxY; y++) {
    spanMin[y] = std::max<int16_t>(spanMin[y], 0);
    spanMax[y] = std::min<int16_t>(spanMax[y], static_cast<int16_t>(width - 1));
  }
  uint32_t c = fgColor(gfx);
  for (int y = minY; y <= maxY;) {
    int x1 = spanMin[y], x2 = spanMax[y], last = y;
    while (last < maxY && spanMin[last + 1] == x1 && spanMax[last + 1] == x2) last++;
    if (x1 <= x2) {
      graphicsFillRectDevice(gfx, x1, y, x2, last, c);
      if (graphicsShouldStop()) return;
    }
    y = last + 1;
  }
}

void graphicsIdle() {}

// The drawing core: the persistent state of a Graphics object (JsGraphicsData, kept byte for byte
// in the object's hidden "gfx" string so that it is saved with the pool), the working record one
// method call uses (JsGraphics: that state, the back end's three operations and the frame it has
// found), the user-to-device transform, clipping, the modified area, and pixels, rectangles, lines
// and convex polygons. Fonts and back ends are modules of their own. Lock contract: the Graphics
// object is borrowed for the record's life; whatever a back end locks while drawing is released
// when the record goes out of scope.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jsvar.h"

// ---- the persistent state -----------------------------------------------------------------------
enum JsGraphicsType : int32_t {
  GFXTYPE_ARRAYBUFFER = 0, // a frame buffer in the object's "buffer" property
  GFXTYPE_JS = 1,          // JavaScript callbacks "iSetPixel" and "iFillRect"
};

enum JsGraphicsFlags : uint32_t {
  GFX_ZIGZAG = 1,        // array buffer: odd rows are stored right to left
  GFX_VERTICAL_BYTE = 2, // array buffer, 1 bpp: a byte holds 8 vertically adjacent pixels
  GFX_MSB = 4,           // array buffer: pixels fill a byte from its most significant bit
  GFX_SWAP_XY = 8,       // user x and y are exchanged
  GFX_INVERT_X = 16,     // device x is mirrored
  GFX_INVERT_Y = 32,     // device y is mirrored
  GFX_COLOR_ORDER_SHIFT = 6,
  GFX_COLOR_ORDER_MASK = 7u << GFX_COLOR_ORDER_SHIFT, // 0 rgb, 1 brg, 2 bgr, 3 gbr, 4 grb, 5 rbg
};

enum : int16_t {
  FONT_4X6 = -1,    // the 4x6 bitmap font
  FONT_CUSTOM = -2, // the bitmap font in the object's hidden "fnB", "fnW", "fnH", "fn1"
};

constexpr unsigned GRAPHICS_MAX_SIZE = 1023; // largest width or height
constexpr size_t GRAPHICS_DATA_SIZE = 35;    // bytes of the stored record

// Stored little-endian, fields in this order and widths: 4 4 2 2 1 4 4 2 2 2 2 2 2 2.
struct JsGraphicsData {
  int32_t type;
  uint32_t flags;
  uint16_t width, height; // device size in pixels, 1 .. 1023
  uint8_t bpp;            // 1, 2, 4, 8, 16, 24 or 32
  uint32_t fgColor, bgColor;
  int16_t fontSize;         // FONT_4X6, FONT_CUSTOM or a vector font size > 0; 0 draws nothing
  int16_t cursorX, cursorY; // pen of moveTo/lineTo, user coordinates
  int16_t modMinX, modMinY, modMaxX, modMaxY; // modified area, device; empty when maxX < minX
};

// A new object's state: all-ones foreground, black background, the bitmap font, cursor at the
// origin and nothing modified.
JsGraphicsData graphicsNewData(JsGraphicsType type, unsigned width, unsigned height, unsigned bpp,
                               uint32_t flags);
bool graphicsIsValidBpp(unsigned bpp);
// Colours are raw pixel values of `bpp` bits: the mask every written colour goes through.
inline uint32_t graphicsColorMask(unsigned bpp) {
  return bpp >= 32 ? 0xFFFFFFFFu : (1u << bpp) - 1;
}

// ---- the working record -------------------------------------------------------------------------
struct JsGraphics;
using JsGraphicsSetPixelFn = void (*)(JsGraphics *gfx, int x, int y, uint32_t color);
// A device rectangle, inclusive, already ordered and clipped.
using JsGraphicsFillRectFn = void (*)(JsGraphics *gfx, int x1, int y1, int x2, int y2,
                                      uint32_t color);
using JsGraphicsGetPixelFn = uint32_t (*)(JsGraphics *gfx, int x, int y);

// The frame buffer as the array-buffer back end found it, once per method call: one piece per
// ArrayBuffer ("buffer" itself, or each element when it is an array of them).
struct JsGraphicsPiece {
  uint8_t *data;   // the piece's bytes, or null when only `str` reaches them (not a flat string)
  JsVar *str;      // the backing string, locked until the record ends; null for none
  uint32_t offset; // of the piece's first byte within str
  uint32_t length; // bytes that may be read and written
};
constexpr unsigned GRAPHICS_MAX_PIECES = 80;
struct JsGraphicsFrame {
  bool found = false; // the back end has looked for its buffer during this call
  unsigned pieceCount = 0;
  uint32_t pieceBytes = 0;      // frame bytes per piece (the last may hold fewer)
  uint64_t pieceReciprocal = 0; // 2^48 / pieceBytes, rounded up: a piece index without dividing
  JsGraphicsPiece pieces[GRAPHICS_MAX_PIECES];
};

struct JsGraphics {
  JsVar *graphicsVar = nullptr; // the Graphics object, borrowed
  JsGraphicsData data{};
  JsGraphicsSetPixelFn setPixel = nullptr; // colour already masked to bpp bits
  JsGraphicsFillRectFn fillRect = nullptr; // colour already masked to bpp bits
  JsGraphicsGetPixelFn getPixel = nullptr;
  JsGraphicsFrame frame;

  JsGraphics() = default;
  JsGraphics(const JsGraphics &) = delete;
  JsGraphics &operator=(const JsGraphics &) = delete;
  ~JsGraphics();
};

// Loads the state of `parent` and installs its back end. False (and nothing to draw) when the
// object has no state, or when the stored record is damaged: a wrong length, depth or size raises
// an InternalError instead of drawing with fields it never had. An unknown type raises "Unknown
// graphics type\n" and leaves the fallbacks (pixels dropped, reads 0) but returns true.
bool graphicsGetFromVar(JsGraphics *gfx, JsVar *parent);
// Stores the state back into the object (a new "gfx" string if it has none).
void graphicsSetVar(JsGraphics *gfx);
// Stores a state into an object that has none yet.
bool graphicsSetDataOf(JsVar *parent, const JsGraphicsData &data);

// The fallback operations, before a back end overrides them.
void graphicsFallbackSetPixel(JsGraphics *gfx, int x, int y, uint32_t color);
uint32_t graphicsFallbackGetPixel(JsGraphics *gfx, int x, int y);
void graphicsFallbackFillRect(JsGraphics *gfx, int x1, int y1, int x2, int y2, uint32_t color);

// ---- coordinates --------------------------------------------------------------------------------
// User coordinates are signed 16-bit: anything beyond saturates (NaN is 0), so a huge coordinate
// is far off the device instead of wrapping back onto it.
int graphicsSaturate(double v);
int graphicsSaturate(int64_t v);
inline int graphicsSaturate(int v) { return graphicsSaturate(int64_t{v}); }
// The user-visible size: swapped when x and y are.
unsigned graphicsGetWidth(const JsGraphics *gfx);
unsigned graphicsGetHeight(const JsGraphics *gfx);
void graphicsToDeviceCoordinates(const JsGraphics *gfx, int *x, int *y);
// True when drawing should stop: Ctrl-C, a pending exception or an error.
bool graphicsShouldStop();

// ---- drawing, user coordinates ------------------------------------------------------------------
void graphicsSetPixel(JsGraphics *gfx, int x, int y, uint32_t color);
uint32_t graphicsGetPixel(JsGraphics *gfx, int x, int y);
void graphicsFillRect(JsGraphics *gfx, int x1, int y1, int x2, int y2);
void graphicsDrawRect(JsGraphics *gfx, int x1, int y1, int x2, int y2);
void graphicsDrawLine(JsGraphics *gfx, int x1, int y1, int x2, int y2);
// Fills a convex polygon of `count` points (x, y pairs), transforming the vertices in place.
void graphicsFillPoly(JsGraphics *gfx, unsigned count, int *vertices);
void graphicsClear(JsGraphics *gfx);

// ---- drawing, device coordinates ----------------------------------------------------------------
// One pixel: dropped outside the device, else the modified area grows and the colour is masked.
void graphicsSetPixelDevice(JsGraphics *gfx, int x, int y, uint32_t color);
// Corners in any order; clipped; a single pixel goes to setPixel, anything larger to fillRect.
void graphicsFillRectDevice(JsGraphics *gfx, int x1, int y1, int x2, int y2, uint32_t color);

void graphicsIdle();

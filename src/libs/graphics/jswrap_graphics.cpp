// The Graphics class. Arguments are converted (text to a string, points to numbers) before the
// state is loaded, so that no script code runs while a frame buffer is being written. Sizes,
// depths and coordinates are taken as numbers and range-checked or saturated there, so that a
// value such as 2^32 + 5 never wraps into range. Lock contract as in jswrap_graphics.h.
#include "jswrap_graphics.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "bitmap_font_4x6.h"
#include "graphics.h"
#include "jskeys.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrapper.h"
#include "lcd_arraybuffer.h"
#include "lcd_js.h"
#include "vector_font.h"

namespace {

// Bounds the stack array in fillPoly. One point takes two values, so the array holds flat x, y, x,
// y data.
constexpr unsigned MAX_POLY_VALUES = 128; // 64 points
// The index is the code stored in the colour order bits, so this order must match the cases in
// colorFromArguments. "bgr" is index 2 and is stored as 2 << 6 = 128.
constexpr const char *COLOR_ORDERS[] = {"rgb", "brg", "bgr", "gbr", "grb", "rbg"};

// ---- making them --------------------------------------------------------------------------------
bool isValidSize(JsVarFloat v) { return v >= 1 && v < GRAPHICS_MAX_SIZE + 1; } // NaN is not

// Works on the numbers as passed, before the callers truncate them: a width of 1023.5 passes and
// becomes 1023. A failure only warns, and the makers then return null without an exception.
bool checkSizeAndDepth(JsVarFloat width, JsVarFloat height, JsVarFloat bpp) {
  if (!isValidSize(width) || !isValidSize(height)) {
    jsWarn("Invalid Size");
    return false;
  }
  // The range test comes first because converting a negative, huge or NaN value to unsigned is
  // undefined. It is written as a negated "inside" test so that NaN, which fails both comparisons,
  // is rejected. A depth of 16.7 is judged as 16.
  if (!(bpp >= 1 && bpp <= 32) || !graphicsIsValidBpp(static_cast<unsigned>(bpp))) {
    jsWarn("Invalid BPP");
    return false;
  }
  return true;
}

bool optionSet(JsVar *options, const char *name) {
  return jsvGetBoolAndUnLock(jsvObjectGetChild(options, name, 0));
}

// Builds the layout flags from zero. A bad option warns and is left out, so the object is still
// made, with the default for that option.
uint32_t readOptions(JsVar *options, unsigned bpp) {
  uint32_t flags = 0;
  if (optionSet(options, "zigzag")) flags |= GFX_ZIGZAG;
  if (optionSet(options, "msb")) flags |= GFX_MSB;
  if (optionSet(options, "vertical_byte")) {
    // This layout puts eight one-bit pixels in a byte, so at other depths the flag stays clear.
    if (bpp == 1) flags |= GFX_VERTICAL_BYTE;
    else jsWarn("vertical_byte only works for 1bpp ArrayBuffers");
  }
  // The search stops at 6 when no name matches. The order bits then stay 0, which means rgb, while
  // "grb" stops at 4 and sets 4 << 6 = 256.
  JsvLocked order(jsvObjectGetChild(options, "color_order", 0));
  if (order) {
    unsigned code = 0;
    while (code < 6 && !jsvIsStringEqual(order.get(), COLOR_ORDERS[code])) code++;
    if (code < 6) flags |= code << GFX_COLOR_ORDER_SHIFT;
    else jsWarn("color_order must be 3 characters");
  }
  return flags;
}

// A new Graphics object holding `data`; the array buffer's frame is made by the caller.
[[nodiscard]] JsVar *newGraphics(JsGraphics *gfx, const JsGraphicsData &data) {
  // The caller gets the lock and must hold it as long as gfx is in use, because gfx only borrows
  // the object. The state exists only in gfx until graphicsSetVar stores it. On failure both the
  // result and gfx->graphicsVar are null.
  JsVar *obj = jspNewObject(nullptr, "Graphics");
  gfx->graphicsVar = obj;
  gfx->data = data;
  return obj;
}

// ---- state brackets -----------------------------------------------------------------------------
// Runs f on the loaded state and stores it back; nothing when the object has no state.
template <typename F> void drawing(JsVar *parent, F f) {
  JsGraphics gfx;
  if (!graphicsGetFromVar(&gfx, parent)) return;
  // A return inside f leaves only f, so a drawing that stops early still has its cursor, colours
  // and modified area stored by the next line.
  f(&gfx);
  graphicsSetVar(&gfx);
}

// The result fits 16 bits, which makes the later casts to int16_t for the cursor lossless: 70000
// becomes 32767.
int coord(JsVarFloat v) { return graphicsSaturate(v); }

// Widening to 64 bits first keeps a colour with its top bit set positive: 0xFFFFFFFF reads as
// 4294967295, not -1.
[[nodiscard]] JsVar *newColor(uint32_t color) { return jsvNewFromLongInteger(int64_t{color}); }

// ---- colours ------------------------------------------------------------------------------------
unsigned channel(JsVar *v) {
  // Scales 0..1 by 256 and caps at 255, so 0.5 gives 128 and 1.0 gives 256, then 255. Negative
  // values become 0.
  JsVarFloat f = jsvGetFloat(v) * 256;
  // NaN has to be caught here: clamp would pass it through, and its conversion to unsigned is
  // undefined.
  if (std::isnan(f)) return 0;
  return static_cast<unsigned>(std::clamp(f, 0.0, 255.0));
}

// Takes either one raw pixel value in r or three channels of 0..1. The result may have more bits
// than the depth, since masking happens when a pixel is written or a colour is read back.
uint32_t colorFromArguments(const JsGraphicsData &d, JsVar *r, JsVar *g, JsVar *b) {
  // One missing channel is enough to make r a raw value, and the other is then ignored.
  if (!g || !b) return static_cast<uint32_t>(jsvGetInteger(r));
  // hi, mid and lo are the places in the pixel from its top bits down. Pure red at 16 bits is
  // 0xF800 in order rgb, but in order bgr it lands in lo and gives 0x001F.
  unsigned red = channel(r), green = channel(g), blue = channel(b), hi, mid, lo;
  switch ((d.flags & GFX_COLOR_ORDER_MASK) >> GFX_COLOR_ORDER_SHIFT) {
  case 1: hi = blue, mid = red, lo = green; break;
  case 2: hi = blue, mid = green, lo = red; break;
  case 3: hi = green, mid = blue, lo = red; break;
  case 4: hi = green, mid = red, lo = blue; break;
  case 5: hi = red, mid = blue, lo = green; break;
  // Codes 6 and 7, which fit in the three bits but name no order, are treated as rgb.
  default: hi = red, mid = green, lo = blue; break;
  }
  switch (d.bpp) {
  // Keeps the top 5, 6 and 5 bits. Channels 255, 128 and 0 give 31 << 11 | 32 << 5 | 0 = 0xFC00.
  case 16: return (hi >> 3) << 11 | (mid >> 2) << 5 | (lo >> 3);
  case 24: return hi << 16 | mid << 8 | lo;
  case 32: return 0xFF000000u | hi << 16 | mid << 8 | lo;
  // Depths of 8 bits and less get only all ones or zero, by total brightness. Three channels of
  // 0.5 sum to 3 * 128 = 384 and give all ones; three of 0.49 sum to 375 and give 0.
  default: return hi + mid + lo >= 384 ? 0xFFFFFFFFu : 0;
  }
}

// ---- fonts --------------------------------------------------------------------------------------
// The custom font of an object, read once per call.
struct CustomFont {
  JsvLocked bitmap, widths; // widths: a string, or none when every glyph has `width`
  unsigned width = 0, height = 0, first = 0;

  // Numbers are clamped to 0..255 as they are read, whatever the properties hold. That also keeps
  // height * width * character, at most 255 * 255 * 255, within 32 bits.
  explicit CustomFont(JsVar *parent)
      : bitmap(jsvObjectGetChild(parent, JSV_GRAPHICS_FONT_BITMAP, 0)),
        widths(jsvObjectGetChild(parent, JSV_GRAPHICS_FONT_WIDTH, 0)) {
    if (!jsvIsString(widths.get())) {
      width = static_cast<unsigned>(std::clamp(jsvGetInteger(widths.get()), 0, 255));
      // An empty widths is the mark for "one width for every glyph" that widthOf and startOf test.
      widths.reset();
    }
    height = static_cast<unsigned>(std::clamp(
        jsvGetIntegerAndUnLock(jsvObjectGetChild(parent, JSV_GRAPHICS_FONT_HEIGHT, 0)), 0, 255));
    first = static_cast<unsigned>(std::clamp(
        jsvGetIntegerAndUnLock(jsvObjectGetChild(parent, JSV_GRAPHICS_FONT_FIRST, 0)), 0, 255));
  }

  // The glyph's width: from the width string (0 below the first character or past the string's
  // end), else the one width.
  unsigned widthOf(unsigned ch) const {
    if (!widths) return width;
    // Must come before the subtraction below, which is unsigned and would wrap to a huge index.
    if (ch < first) return 0;
    // The cast keeps widths of 128 and more positive where char is signed.
    return static_cast<uint8_t>(jsvGetCharInString(widths.get(), ch - first));
  }

  // Bit of the bitmap where the glyph of ch (>= first) starts.
  uint32_t startOf(unsigned ch) const {
    // Glyphs are packed without padding. With height 8, width 6 and first 32, character 65 starts
    // at bit 8 * 6 * 33 = 1584, which is byte 198.
    if (!widths) return height * width * (ch - first);
    uint32_t columns = 0;
    // Adds up the widths of the glyphs before ch, so the cost grows with its distance from first.
    // With widths 3, 5, 4 and height 8, the third glyph starts at bit 8 * (3 + 5) = 64.
    JsvStringIter it(widths.get(), 0);
    for (unsigned c = first; c < ch && it.has(); c++, it.next())
      columns += static_cast<uint8_t>(it.ch());
    return height * columns;
  }

  // Reads the glyph column by column, each from top to bottom, most significant bit first. Only
  // set bits are drawn, so the background shows through.
  void draw(JsGraphics *gfx, int x, int y, unsigned ch) const {
    unsigned w = widthOf(ch);
    // startOf needs ch >= first. With a single width, widthOf does not check this, so a lower
    // character draws nothing here yet still advances the pen.
    if (ch < first || !w || !height) return;
    uint32_t bit = startOf(ch);
    JsvStringIter it(bitmap.get(), bit / 8);
    for (unsigned i = 0; i < w; i++)
      for (unsigned j = 0; j < height; j++, bit++) {
        // Moves on at each byte boundary except at the first pixel, where the iterator already
        // stands on the right byte. A glyph starting at bit 64 would otherwise lose byte 8.
        if (bit % 8 == 0 && (i || j)) it.next();
        if ((static_cast<uint8_t>(it.ch()) >> (7 - bit % 8)) & 1)
          graphicsSetPixel(gfx, x + static_cast<int>(i), y + static_cast<int>(j),
                           gfx->data.fgColor);
      }
  }
};

void removeCustomFont(JsVar *parent) {
  for (const char *key : {JSV_GRAPHICS_FONT_BITMAP, JSV_GRAPHICS_FONT_WIDTH,
                          JSV_GRAPHICS_FONT_HEIGHT, JSV_GRAPHICS_FONT_FIRST})
    jsvRemoveNamedChild(parent, key);
}

void setFontSize(JsVar *parent, int16_t size) {
  drawing(parent, [&](JsGraphics *gfx) {
    // The font properties are dropped only when leaving the custom font, so the object does not
    // keep a bitmap it no longer uses.
    if (gfx->data.fontSize == FONT_CUSTOM) removeCustomFont(parent);
    gfx->data.fontSize = size;
  });
}

// The advance of ch in the current font (a custom font needs `custom`).
unsigned advanceOf(const JsGraphics *gfx, const CustomFont *custom, unsigned ch) {
  int16_t size = gfx->data.fontSize;
  if (size > 0) return graphicsVectorCharWidth(size, ch);
  if (size == FONT_4X6) return LCD_FONT_4X6_WIDTH;
  // custom is dereferenced in this case alone, so callers may pass null for the other fonts. Size
  // 0 falls through and does not move the pen.
  if (size == FONT_CUSTOM) return custom->widthOf(ch);
  return 0;
}

// Chooses the font by the same tests as advanceOf. The two must stay in step, or glyphs would be
// spaced by the width of another font.
void drawChar(JsGraphics *gfx, const CustomFont *custom, int x, int y, unsigned ch) {
  int16_t size = gfx->data.fontSize;
  if (size > 0) graphicsFillVectorChar(gfx, x, y, size, ch);
  else if (size == FONT_4X6) graphicsDrawChar4x6(gfx, x, y, ch);
  else if (size == FONT_CUSTOM) custom->draw(gfx, x, y, ch);
}

// Past this user x nothing of a character can be on the device.
constexpr int64_t PEN_LIMIT = 32767;

// ---- images -------------------------------------------------------------------------------------
struct ImageBits {
  JsvStringIter it;
  // Limits reading to the view's own bytes, since the backing string may extend past them.
  uint32_t bytesLeft;
  // Holds the unread bits at its low end, with `bits` as their count; bits already used stay above
  // them until masked or shifted out. Up to 31 + 8 = 39 bits are needed at 32 bpp, more than 32
  // bits can hold.
  uint64_t acc = 0;
  unsigned bits = 0;

  // The next `bpp` bits, most significant first; false when the data has ended.
  bool next(unsigned bpp, uint32_t *value) {
    // Pixels may straddle bytes. At 12 bpp the bytes 12 34 56 (hex) give 0x123, leave four bits
    // over, then load 56 and give 0x456.
    while (bits < bpp) {
      // Bits left over that do not fill a whole pixel are dropped.
      if (!bytesLeft || !it.has()) return false;
      acc = (acc << 8) | static_cast<uint8_t>(it.ch());
      it.next();
      bytesLeft--;
      bits += 8;
    }
    bits -= bpp;
    *value = static_cast<uint32_t>((acc >> bits) & graphicsColorMask(bpp));
    return true;
  }
};

JsVarInt intProperty(JsVar *obj, const char *name) {
  return jsvGetIntegerAndUnLock(jsvObjectGetChild(obj, name, 0));
}

} // namespace

// ---- making them --------------------------------------------------------------------------------
JSW_CLASS(Graphics, jswrap_graphics_constructor, 0x0000);
void jswrap_graphics_constructor() {}

JSW_STATIC(Graphics, "createArrayBuffer", jswrap_graphics_createArrayBuffer, 0x1DB1);
JsVar *jswrap_graphics_createArrayBuffer(JsVarFloat width, JsVarFloat height, JsVarFloat bpp,
                                         JsVar *options) {
  if (!checkSizeAndDepth(width, height, bpp)) return nullptr;
  auto depth = static_cast<unsigned>(bpp);
  JsGraphics gfx;
  JsvLocked obj(newGraphics(&gfx, graphicsNewData(GFXTYPE_ARRAYBUFFER, static_cast<unsigned>(width),
                                                  static_cast<unsigned>(height), depth, 0)));
  if (!obj) return nullptr;
  // The flags are set before the back end is initialised, because it works from the state in gfx.
  if (jsvIsObject(options)) gfx.data.flags = readOptions(options, depth);
  if (!lcdInit_ArrayBuffer(&gfx)) {
    jsExceptionHere(JSET_ERROR, "Not enough memory for a frame buffer of %d bytes",
                    static_cast<int>(lcdGetFrameBytes_ArrayBuffer(gfx.data)));
    return nullptr;
  }
  // Stored only once the frame exists; on the failure path obj drops its lock on the unfinished
  // object.
  graphicsSetVar(&gfx);
  return obj.release();
}

JSW_STATIC(Graphics, "createCallback", jswrap_graphics_createCallback, 0x1DB1);
JsVar *jswrap_graphics_createCallback(JsVarFloat width, JsVarFloat height, JsVarFloat bpp,
                                      JsVar *callback) {
  if (!checkSizeAndDepth(width, height, bpp)) return nullptr;
  // Accepts an object with setPixel and an optional fillRect, or a bare function that serves as
  // setPixel.
  JsvLocked setPixel, fillRect;
  if (jsvIsObject(callback)) {
    setPixel.reset(jsvObjectGetChild(callback, "setPixel", 0));
    fillRect.reset(jsvObjectGetChild(callback, "fillRect", 0));
  } else {
    // JsvLocked gives up one lock at its end, so the borrowed argument needs a lock of its own.
    setPixel.reset(jsvLockAgainSafe(callback));
  }
  if (!jsvIsFunction(setPixel.get()) || (fillRect && !jsvIsFunction(fillRect.get()))) {
    // Reports the offending value: fillRect when setPixel is a function, else setPixel.
    jsExceptionHere(JSET_ERROR, "Expecting Callback Function or an Object but got %t",
                    jsvIsFunction(setPixel.get()) ? fillRect.get() : setPixel.get());
    return nullptr;
  }
  JsGraphics gfx;
  JsvLocked obj(newGraphics(&gfx, graphicsNewData(GFXTYPE_JS, static_cast<unsigned>(width),
                                                  static_cast<unsigned>(height),
                                                  static_cast<unsigned>(bpp), 0)));
  if (!obj) return nullptr;
  lcdInit_JS(&gfx, setPixel.get(), fillRect.get());
  graphicsSetVar(&gfx);
  return obj.release();
}

// ---- size, pixels and shapes --------------------------------------------------------------------
JSW_METHOD(Graphics, "getWidth", jswrap_graphics_getWidth, 0x8004);
// Reports the size as the user sees it: a 128 by 64 device turned by a quarter has width 64.
// Nothing is stored back, as nothing changes.
JsVarInt jswrap_graphics_getWidth(JsVar *parent) {
  JsGraphics gfx;
  return graphicsGetFromVar(&gfx, parent) ? static_cast<JsVarInt>(graphicsGetWidth(&gfx)) : 0;
}

JSW_METHOD(Graphics, "getHeight", jswrap_graphics_getHeight, 0x8004);
JsVarInt jswrap_graphics_getHeight(JsVar *parent) {
  JsGraphics gfx;
  return graphicsGetFromVar(&gfx, parent) ? static_cast<JsVarInt>(graphicsGetHeight(&gfx)) : 0;
}

JSW_METHOD(Graphics, "clear", jswrap_graphics_clear, 0x8000);
void jswrap_graphics_clear(JsVar *parent) { drawing(parent, graphicsClear); }

// Corners are saturated, then clipped by the core, so an x2 of 1e9 becomes 32767 and the fill
// still reaches the edge of the device.
JSW_METHOD(Graphics, "fillRect", jswrap_graphics_fillRect, 0xEDB0);
void jswrap_graphics_fillRect(JsVar *parent, JsVarFloat x1, JsVarFloat y1, JsVarFloat x2,
                              JsVarFloat y2) {
  drawing(parent, [&](JsGraphics *gfx) {
    graphicsFillRect(gfx, coord(x1), coord(y1), coord(x2), coord(y2));
  });
}

JSW_METHOD(Graphics, "drawRect", jswrap_graphics_drawRect, 0xEDB0);
void jswrap_graphics_drawRect(JsVar *parent, JsVarFloat x1, JsVarFloat y1, JsVarFloat x2,
                              JsVarFloat y2) {
  drawing(parent, [&](JsGraphics *gfx) {
    graphicsDrawRect(gfx, coord(x1), coord(y1), coord(x2), coord(y2));
  });
}

JSW_METHOD(Graphics, "drawLine", jswrap_graphics_drawLine, 0xEDB0);
void jswrap_graphics_drawLine(JsVar *parent, JsVarFloat x1, JsVarFloat y1, JsVarFloat x2,
                              JsVarFloat y2) {
  drawing(parent, [&](JsGraphics *gfx) {
    graphicsDrawLine(gfx, coord(x1), coord(y1), coord(x2), coord(y2));
  });
}

JSW_METHOD(Graphics, "getPixel", jswrap_graphics_getPixel, 0x81B1);
JsVar *jswrap_graphics_getPixel(JsVar *parent, JsVarFloat x, JsVarFloat y) {
  JsGraphics gfx;
  if (!graphicsGetFromVar(&gfx, parent)) return jsvNewFromInteger(0);
  return newColor(graphicsGetPixel(&gfx, coord(x), coord(y)));
}

JSW_METHOD(Graphics, "setPixel", jswrap_graphics_setPixel, 0x83B0);
void jswrap_graphics_setPixel(JsVar *parent, JsVarFloat x, JsVarFloat y, JsVar *color) {
  // Converted before the state is loaded. The value is ignored when no colour was passed, and the
  // foreground is used instead.
  uint32_t raw = static_cast<uint32_t>(jsvGetInteger(color));
  drawing(parent, [&](JsGraphics *gfx) {
    graphicsSetPixel(gfx, coord(x), coord(y), color ? raw : gfx->data.fgColor);
    // Setting a pixel also moves the pen, so a following lineTo starts from it.
    gfx->data.cursorX = static_cast<int16_t>(coord(x));
    gfx->data.cursorY = static_cast<int16_t>(coord(y));
  });
}

JSW_METHOD(Graphics, "moveTo", jswrap_graphics_moveTo, 0x81B0);
void jswrap_graphics_moveTo(JsVar *parent, JsVarFloat x, JsVarFloat y) {
  drawing(parent, [&](JsGraphics *gfx) {
    gfx->data.cursorX = static_cast<int16_t>(coord(x));
    gfx->data.cursorY = static_cast<int16_t>(coord(y));
  });
}

JSW_METHOD(Graphics, "lineTo", jswrap_graphics_lineTo, 0x81B0);
void jswrap_graphics_lineTo(JsVar *parent, JsVarFloat x, JsVarFloat y) {
  drawing(parent, [&](JsGraphics *gfx) {
    graphicsDrawLine(gfx, gfx->data.cursorX, gfx->data.cursorY, coord(x), coord(y));
    // The pen moves only after the line is drawn, as the line starts from its old place.
    // Successive calls therefore form a connected path.
    gfx->data.cursorX = static_cast<int16_t>(coord(x));
    gfx->data.cursorY = static_cast<int16_t>(coord(y));
  });
}

JSW_METHOD(Graphics, "fillPoly", jswrap_graphics_fillPoly, 0x8008);
void jswrap_graphics_fillPoly(JsVar *parent, JsVar *points) {
  if (!jsvIsIterable(points)) return;
  int values[MAX_POLY_VALUES];
  unsigned count = 0;
  bool tooMany = false;
  for (JsvGenericIter it(points); it.has(); it.next()) {
    // Tested before storing, so exactly 128 values give no warning and the 129th ends the loop.
    // The first 64 points are still drawn.
    if (count == MAX_POLY_VALUES) {
      tooMany = true;
      break;
    }
    values[count++] = coord(jsvIteratorGetFloatValue(it.get()));
  }
  if (tooMany)
    jsWarn("Maximum number of points (%d) exceeded for fillPoly", int{MAX_POLY_VALUES / 2});
  // An odd last value is dropped: 7 values make 3 points. graphicsFillPoly overwrites the
  // vertices, which is harmless because values is a local copy.
  drawing(parent, [&](JsGraphics *gfx) { graphicsFillPoly(gfx, count / 2, values); });
}

JSW_METHOD(Graphics, "setRotation", jswrap_graphics_setRotation, 0x80E0);
void jswrap_graphics_setRotation(JsVar *parent, JsVarInt rotation, bool reflect) {
  drawing(parent, [&](JsGraphics *gfx) {
    uint32_t &flags = gfx->data.flags;
    // Clears the old orientation but keeps the layout and colour order bits, so rotations replace
    // each other and do not add up. Values other than 1, 2 and 3 leave the device upright.
    flags &= ~uint32_t{GFX_SWAP_XY | GFX_INVERT_X | GFX_INVERT_Y};
    switch (rotation) {
    case 1: flags |= GFX_SWAP_XY | GFX_INVERT_X; break;
    case 2: flags |= GFX_INVERT_X | GFX_INVERT_Y; break;
    case 3: flags |= GFX_SWAP_XY | GFX_INVERT_Y; break;
    default: break;
    }
    // Mirrors along the user's x, which runs along device y once the axes are swapped. The
    // exclusive or lets a reflection cancel an inversion: rotation 2 with reflect keeps only
    // GFX_INVERT_Y.
    if (reflect) flags ^= (flags & GFX_SWAP_XY) ? GFX_INVERT_Y : GFX_INVERT_X;
  });
}

JSW_METHOD(Graphics, "drawImage", jswrap_graphics_drawImage, 0x8D88);
void jswrap_graphics_drawImage(JsVar *parent, JsVar *image, JsVarFloat x, JsVarFloat y) {
  if (!jsvIsObject(image)) {
    jsExceptionHere(JSET_ERROR, "Expecting first argument to be an object");
    return;
  }
  JsVarInt width = intProperty(image, "width"), height = intProperty(image, "height");
  JsVarInt bpp = intProperty(image, "bpp");
  // The value itself is kept, besides its number, to tell a missing property from a transparent
  // colour of 0.
  JsvLocked transparent(jsvObjectGetChild(image, "transparent", 0));
  auto clear = static_cast<uint32_t>(jsvGetInteger(transparent.get()));
  JsvLocked buffer(jsvObjectGetChild(image, "buffer", 0));
  if (!jsvIsArrayBuffer(buffer.get()) || width <= 0 || height <= 0 || bpp < 1 || bpp > 32) {
    jsExceptionHere(JSET_ERROR, "Expecting first argument to a valid Image");
    return;
  }
  uint32_t offset = 0;
  JsvLocked str(jsvGetArrayBufferBackingString(buffer.get(), &offset));
  // The length is in bytes, whatever the element type: 10 elements of 2 bytes give 20.
  JsVarInt length =
      jsvGetArrayBufferLength(buffer.get()) *
      static_cast<JsVarInt>(jsvArrayBufferViewSize(jsvGetArrayBufferViewType(buffer.get())));
  drawing(parent, [&](JsGraphics *gfx) {
    ImageBits bits{JsvStringIter(str.get(), offset), static_cast<uint32_t>(length)};
    // The sums below are made in 64 bits because column and row can approach the 32-bit limit;
    // they are saturated only afterwards.
    int64_t x0 = coord(x), y0 = coord(y);
    for (JsVarInt row = 0; row < height && !graphicsShouldStop(); row++)
      for (JsVarInt column = 0; column < width; column++) {
        uint32_t value;
        // Data that ends early leaves the rest of the image undrawn, without an error. Rows are
        // not padded, so each one continues at the very next bit.
        if (!bits.next(static_cast<unsigned>(bpp), &value)) return;
        // Compares the raw value, before one-bit images are mapped to colours, so transparent 0 in
        // such an image leaves out its background pixels.
        if (transparent && value == clear) continue;
        // One-bit images take the current colours. At other depths the value is used as a raw
        // pixel value, with no conversion between depths.
        uint32_t color = bpp == 1 ? (value ? gfx->data.fgColor : gfx->data.bgColor) : value;
        graphicsSetPixel(gfx, graphicsSaturate(x0 + column), graphicsSaturate(y0 + row), color);
      }
  });
}

JSW_METHOD(Graphics, "getModified", jswrap_graphics_getModified, 0x8019);
JsVar *jswrap_graphics_getModified(JsVar *parent, bool reset) {
  JsGraphics gfx;
  if (!graphicsGetFromVar(&gfx, parent)) return nullptr;
  JsGraphicsData &d = gfx.data;
  JsvLocked area;
  // With nothing modified, area stays empty and the result is null. The corners are device
  // coordinates, so they do not follow setRotation.
  if (d.modMaxX >= d.modMinX) {
    area.reset(jsvNewWithFlags(JSV_OBJECT));
    // Leaves before the reset, so the modified area is not lost when there is no memory to report
    // it.
    if (!area) return nullptr;
    jsvObjectSetChildAndUnLock(area.get(), "x1", jsvNewFromInteger(d.modMinX));
    jsvObjectSetChildAndUnLock(area.get(), "y1", jsvNewFromInteger(d.modMinY));
    jsvObjectSetChildAndUnLock(area.get(), "x2", jsvNewFromInteger(d.modMaxX));
    jsvObjectSetChildAndUnLock(area.get(), "y2", jsvNewFromInteger(d.modMaxY));
  }
  if (reset) {
    // The extremes are reversed so that the area is empty and the first pixel sets all four
    // limits: a pixel at x 5 makes both modMinX and modMaxX 5.
    d.modMinX = d.modMinY = 32767;
    d.modMaxX = d.modMaxY = -32768;
    graphicsSetVar(&gfx);
  }
  return area.release();
}

// ---- colours ------------------------------------------------------------------------------------
JSW_METHOD(Graphics, "setColor", jswrap_graphics_setColor, 0x8248);
void jswrap_graphics_setColor(JsVar *parent, JsVar *r, JsVar *g, JsVar *b) {
  drawing(parent,
          [&](JsGraphics *gfx) { gfx->data.fgColor = colorFromArguments(gfx->data, r, g, b); });
}

JSW_METHOD(Graphics, "setBgColor", jswrap_graphics_setBgColor, 0x8248);
void jswrap_graphics_setBgColor(JsVar *parent, JsVar *r, JsVar *g, JsVar *b) {
  drawing(parent,
          [&](JsGraphics *gfx) { gfx->data.bgColor = colorFromArguments(gfx->data, r, g, b); });
}

JSW_METHOD(Graphics, "getColor", jswrap_graphics_getColor, 0x8001);
JsVar *jswrap_graphics_getColor(JsVar *parent) {
  JsGraphics gfx;
  if (!graphicsGetFromVar(&gfx, parent)) return nullptr;
  // The stored colour may be wider than the depth: after setColor(-1) at 16 bpp this returns
  // 65535.
  return newColor(gfx.data.fgColor & graphicsColorMask(gfx.data.bpp));
}

JSW_METHOD(Graphics, "getBgColor", jswrap_graphics_getBgColor, 0x8001);
JsVar *jswrap_graphics_getBgColor(JsVar *parent) {
  JsGraphics gfx;
  if (!graphicsGetFromVar(&gfx, parent)) return nullptr;
  return newColor(gfx.data.bgColor & graphicsColorMask(gfx.data.bpp));
}

// ---- text ---------------------------------------------------------------------------------------
JSW_METHOD(Graphics, "setFontBitmap", jswrap_graphics_setFontBitmap, 0x8000);
void jswrap_graphics_setFontBitmap(JsVar *parent) { setFontSize(parent, FONT_4X6); }

JSW_METHOD(Graphics, "setFontVector", jswrap_graphics_setFontVector, 0x8030);
void jswrap_graphics_setFontVector(JsVar *parent, JsVarFloat size) {
  // The size must stay above 0, since 0 and the negative values mean other things in fontSize. NaN
  // is handled first because clamp would pass it through.
  double clamped = std::isnan(size) ? 1 : std::clamp(size, 1.0, double{GRAPHICS_MAX_SIZE});
  setFontSize(parent, static_cast<int16_t>(clamped));
}

JSW_METHOD(Graphics, "setFontCustom", jswrap_graphics_setFontCustom, 0x9248);
void jswrap_graphics_setFontCustom(JsVar *parent, JsVar *bitmap, JsVar *firstChar, JsVar *width,
                                   JsVar *height) {
  JsVarFloat first = jsvGetFloat(firstChar), rows = jsvGetFloat(height);
  // NaN fails these comparisons and so counts as out of range. All arguments are checked before
  // the object is touched, so a rejected call leaves the old font in place.
  bool firstInRange = first >= 0 && first <= 255;
  if (!firstInRange || !jsvIsString(bitmap)) {
    jsExceptionHere(JSET_ERROR,
                    firstInRange ? "Font bitmap must be a String" : "First character out of range");
    return;
  }
  bool widthValid = jsvIsString(width) ||
                    (jsvIsInt(width) && jsvGetInteger(width) >= 0 && jsvGetInteger(width) <= 255);
  if (!widthValid) {
    jsExceptionHere(JSET_ERROR, "Font width must be a String or an integer");
    return;
  }
  if (!(rows >= 1 && rows <= 255)) {
    jsExceptionHere(JSET_ERROR, "Invalid height");
    return;
  }
  // Writing the properties inside the bracket means an object without a state gets none of them.
  drawing(parent, [&](JsGraphics *gfx) {
    // bitmap and width are borrowed arguments and keep their locks; the two numbers below are new
    // values whose locks must be given up.
    jsvObjectSetChild(parent, JSV_GRAPHICS_FONT_BITMAP, bitmap);
    jsvObjectSetChild(parent, JSV_GRAPHICS_FONT_WIDTH, width);
    jsvObjectSetChildAndUnLock(parent, JSV_GRAPHICS_FONT_HEIGHT,
                               jsvNewFromInteger(static_cast<JsVarInt>(rows)));
    jsvObjectSetChildAndUnLock(parent, JSV_GRAPHICS_FONT_FIRST,
                               jsvNewFromInteger(static_cast<JsVarInt>(first)));
    gfx->data.fontSize = FONT_CUSTOM;
  });
}

JSW_METHOD(Graphics, "drawString", jswrap_graphics_drawString, 0x8D88);
void jswrap_graphics_drawString(JsVar *parent, JsVar *text, JsVarFloat x, JsVarFloat y) {
  JsvLocked str(jsvAsString(text));
  drawing(parent, [&](JsGraphics *gfx) {
    // Filled only for the custom font, so its properties are looked up once per call and not for
    // each character.
    std::optional<CustomFont> custom;
    if (gfx->data.fontSize == FONT_CUSTOM) custom.emplace(parent);
    int64_t pen = coord(x);
    int top = coord(y);
    // The pen is 64 bits wide and is checked before each character, so its cast to int below
    // cannot overflow however long the text is.
    for (JsvStringIter it(str.get(), 0); it.has() && pen <= PEN_LIMIT; it.next()) {
      // Keeps characters from 128 up positive, as the glyph lookups expect.
      auto ch = static_cast<uint8_t>(it.ch());
      drawChar(gfx, custom ? &*custom : nullptr, static_cast<int>(pen), top, ch);
      pen += advanceOf(gfx, custom ? &*custom : nullptr, ch);
      if (graphicsShouldStop()) break;
    }
  });
}

JSW_METHOD(Graphics, "stringWidth", jswrap_graphics_stringWidth, 0x800C);
// Adds the same advances that drawString uses, but without its limit on the pen, so text wider
// than the device is measured in full.
JsVarInt jswrap_graphics_stringWidth(JsVar *parent, JsVar *text) {
  JsvLocked str(jsvAsString(text));
  JsGraphics gfx;
  if (!graphicsGetFromVar(&gfx, parent)) return 0;
  std::optional<CustomFont> custom;
  if (gfx.data.fontSize == FONT_CUSTOM) custom.emplace(parent);
  int64_t width = 0;
  for (JsvStringIter it(str.get(), 0); it.has(); it.next())
    width += advanceOf(&gfx, custom ? &*custom : nullptr, static_cast<uint8_t>(it.ch()));
  // A total beyond the 32-bit range is capped instead of wrapping to a negative width.
  return static_cast<JsVarInt>(std::min<int64_t>(width, INT32_MAX));
}

// ---- library hooks ------------------------------------------------------------------------------
JSW_INIT(graphics, jswrap_graphics_init);
void jswrap_graphics_init() {}

JSW_IDLE(graphics, jswrap_graphics_idle);
bool jswrap_graphics_idle() {
  graphicsIdle();
  return false;
}

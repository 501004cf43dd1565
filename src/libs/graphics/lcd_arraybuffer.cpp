// The array-buffer back end. The pieces of the frame are found once per drawing call and locked
// by the call's record, so a callback that replaces "buffer" meanwhile cannot free memory being
// written. Runs of pixels are written a byte pattern at a time wherever they cover whole bytes;
// single pixels of 1, 2 and 4 bits are read, masked and written back. Bytes past the end of a
// piece (a replaced buffer may be shorter) are dropped and read as 0. Lock contract as in
// lcd_arraybuffer.h.
#include "lcd_arraybuffer.h"

#include <algorithm>
#include <cstring>

#include "jsvariterator.h"

namespace {

constexpr uint32_t ARRAYBUFFER_MAX_BYTES = 65535;
// Two flat strings of this size fit one block of the pool, so a large frame wastes little of it.
constexpr uint32_t PIECE_TARGET_BYTES = (JSVAR_BLOCK_CELLS / 2 - 2) * JSVAR_SIZE;
static_assert(PIECE_TARGET_BYTES <= ARRAYBUFFER_MAX_BYTES);
// The smallest piece (a piece holds at least one row of at most 1023 x 4 bytes) still leaves
// the largest frame within the record's piece table.
static_assert((GRAPHICS_MAX_SIZE * 4 * GRAPHICS_MAX_SIZE) /
                      (PIECE_TARGET_BYTES - GRAPHICS_MAX_SIZE * 4) +
                  1 <=
              GRAPHICS_MAX_PIECES);

bool isVertical(const JsGraphicsData &d) { return (d.flags & GFX_VERTICAL_BYTE) && d.bpp == 1; }

// Bytes of one row, or of one band of 8 rows in the vertical layout; 0 when rows do not end on
// byte boundaries.
uint32_t rowBytes(const JsGraphicsData &d) {
  if (isVertical(d)) return d.width;
  uint32_t bits = uint32_t{d.width} * d.bpp;
  return bits % 8 ? 0 : bits / 8;
}

// Bit address of device pixel (x, y) with no mirroring.
uint32_t bitIndex(const JsGraphicsData &d, int x, int y) {
  auto ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
  if (isVertical(d)) return (d.width * (uy / 8) + ux) * 8 + uy % 8;
  return d.bpp * (d.width * uy + ux);
}

// ---- the frame's pieces -------------------------------------------------------------------------
void addPiece(JsGraphicsFrame &f, JsVar *view) {
  JsGraphicsPiece &p = f.pieces[f.pieceCount++];
  p = JsGraphicsPiece{};
  if (!jsvIsArrayBuffer(view)) return;
  uint32_t offset = 0;
  p.str = jsvGetArrayBufferBackingString(view, &offset);
  if (!p.str) return;
  size_t stored = jsvGetStringLength(p.str);
  size_t viewBytes = size_t(jsvGetArrayBufferLength(view)) *
                     jsvArrayBufferViewSize(jsvGetArrayBufferViewType(view));
  p.offset = offset;
  p.length = offset < stored ? static_cast<uint32_t>(std::min(viewBytes, stored - offset)) : 0;
  if (jsvIsFlatString(p.str))
    p.data = reinterpret_cast<uint8_t *>(jsvGetFlatStringPointer(p.str)) + offset;
}

void findFrame(JsGraphics *gfx) {
  JsGraphicsFrame &f = gfx->frame;
  f.found = true;
  f.pieceBytes = lcdGetPieceBytes_ArrayBuffer(gfx->data);
  f.pieceReciprocal = ((uint64_t{1} << 48) + f.pieceBytes - 1) / f.pieceBytes;
  JsvLocked buffer(jsvObjectGetChild(gfx->graphicsVar, "buffer", 0));
  if (jsvIsArrayBuffer(buffer.get())) {
    addPiece(f, buffer.get());
  } else if (jsvIsArray(buffer.get())) {
    uint32_t frameBytes = lcdGetFrameBytes_ArrayBuffer(gfx->data);
    uint32_t wanted = (frameBytes + f.pieceBytes - 1) / f.pieceBytes;
    auto count = static_cast<uint32_t>(std::max(jsvGetArrayLength(buffer.get()), 0));
    count = std::min({count, wanted, GRAPHICS_MAX_PIECES});
    for (uint32_t i = 0; i < count; i++) {
      JsvLocked item(jsvGetArrayItem(buffer.get(), static_cast<JsVarInt>(i)));
      addPiece(f, item.get());
    }
  }
}

inline const JsGraphicsFrame &frameOf(JsGraphics *gfx) {
  if (!gfx->frame.found) findFrame(gfx);
  return gfx->frame;
}

// The piece holding frame byte `byte` and the byte's offset in it (which may lie past the
// piece's usable length); null past the last piece.
const JsGraphicsPiece *locate(const JsGraphicsFrame &f, uint32_t byte, uint32_t *offset) {
  // byte / pieceBytes, exact for every byte of a frame (below 2^22) and a divisor below 2^16.
  auto index = static_cast<uint32_t>((uint64_t{byte} * f.pieceReciprocal) >> 48);
  if (index >= f.pieceCount) return nullptr;
  *offset = byte - index * f.pieceBytes;
  return &f.pieces[index];
}

uint8_t readByte(const JsGraphicsFrame &f, uint32_t byte) {
  uint32_t off;
  const JsGraphicsPiece *p = locate(f, byte, &off);
  if (!p || off >= p->length) return 0;
  if (p->data) return p->data[off];
  return static_cast<uint8_t>(jsvGetCharInString(p->str, p->offset + off));
}

// Writes `count` bytes into one piece from `off` (all usable), repeating `pattern` of `len` bytes
// from its byte `phase`. Strings outside the pool are never written. Whole-byte pixels within
// one piece take the shorter way of writeWholePixels.
void writePiece(const JsGraphicsPiece &p, uint32_t off, uint32_t count, const uint8_t *pattern,
                unsigned len, unsigned phase) {
  if (p.data) {
    uint8_t *dst = p.data + off;
    if (len == 1) std::memset(dst, pattern[0], count);
    else
      for (uint32_t i = 0, j = phase; i < count; i++, j = j + 1 == len ? 0 : j + 1)
        dst[i] = pattern[j];
    return;
  }
  if (jsvIsNativeString(p.str)) return;
  JsvStringIter it(p.str, p.offset + off);
  for (uint32_t i = 0; i < count && it.has(); i++, it.next())
    jsvStringIteratorSetChar(it.get(), static_cast<char>(pattern[(phase + i) % len]));
}

void writeBytes(const JsGraphicsFrame &f, uint32_t byte, uint32_t count, const uint8_t *pattern,
                unsigned len) {
  for (unsigned phase = 0; count;) {
    uint32_t off;
    const JsGraphicsPiece *p = locate(f, byte, &off);
    if (!p) return;
    uint32_t span = std::min(count, f.pieceBytes - off);
    if (off < p->length) writePiece(*p, off, std::min(span, p->length - off), pattern, len, phase);
    byte += span;
    count -= span;
    phase = (phase + span) % len;
  }
}

void writeByte(const JsGraphicsFrame &f, uint32_t byte, uint8_t value) {
  writeBytes(f, byte, 1, &value, 1);
}

template <unsigned LEN> void storePixels(uint8_t *dst, uint32_t n, uint32_t color) {
  for (uint32_t i = 0; i < n; i++, dst += LEN)
    for (unsigned k = 0; k < LEN; k++) dst[k] = static_cast<uint8_t>(color >> (8 * k));
}

// n pixels of `len` whole bytes each from frame byte `byte`: stored straight into the piece when
// the run lies within one (a row always does), else through writeBytes.
void writeWholePixels(const JsGraphicsFrame &f, uint32_t byte, uint32_t n, uint32_t color,
                      unsigned len) {
  uint32_t off, bytes = n * len;
  const JsGraphicsPiece *p = locate(f, byte, &off);
  if (p && p->data && off + bytes <= p->length && off + bytes <= f.pieceBytes) {
    uint8_t *dst = p->data + off;
    switch (len) {
    case 1: std::memset(dst, static_cast<uint8_t>(color), n); return;
    case 2: storePixels<2>(dst, n, color); return;
    case 3: storePixels<3>(dst, n, color); return;
    default: storePixels<4>(dst, n, color); return;
    }
  }
  uint8_t pattern[4];
  for (unsigned i = 0; i < len; i++) pattern[i] = static_cast<uint8_t>(color >> (8 * i));
  writeBytes(f, byte, bytes, pattern, len);
}

// A byte holding 8 / bpp pixels of one colour.
uint8_t replicate(uint32_t color, unsigned bpp) {
  static constexpr uint8_t MULTIPLIER[5] = {0, 0xFF, 0x55, 0, 0x11};
  return static_cast<uint8_t>(color * MULTIPLIER[bpp]);
}

// Shift of a 1, 2 or 4-bit pixel within the byte holding bit address `bit`.
unsigned pixelShift(const JsGraphicsData &d, uint32_t bit) {
  unsigned inByte = bit % 8;
  return (d.flags & GFX_MSB) ? 8 - d.bpp - inByte : inByte;
}

void setSmallPixel(const JsGraphicsFrame &f, const JsGraphicsData &d, uint32_t bit,
                   uint32_t color) {
  unsigned shift = pixelShift(d, bit);
  uint32_t mask = graphicsColorMask(d.bpp) << shift;
  uint8_t old = readByte(f, bit / 8);
  writeByte(f, bit / 8, static_cast<uint8_t>((old & ~mask) | ((color << shift) & mask)));
}

[[nodiscard]] JsVar *newPiece(uint32_t bytes) {
  // A flat string needs a run of free cells in one block: collect, then grow by a block, if
  // there is none.
  for (int attempt = 0; attempt < 4; attempt++) {
    char *ptr;
    if (JsVar *piece = jsvNewArrayBufferWithPtr(bytes, &ptr)) return piece;
    if (attempt == 0) {
      jsvGarbageCollect();
      continue;
    }
    JsVarRef before = jsvGetMemoryTotal();
    jsvSetMemoryTotal(before + JSVAR_BLOCK_CELLS);
    if (jsvGetMemoryTotal() == before) break;
  }
  return nullptr;
}

} // namespace

// ---- layout -------------------------------------------------------------------------------------
uint32_t lcdGetFrameBytes_ArrayBuffer(const JsGraphicsData &d) {
  // The vertical layout stores whole bands of 8 rows, so its last rows always have their bytes.
  if (isVertical(d)) return uint32_t{d.width} * ((d.height + 7u) / 8);
  return (uint32_t{d.width} * d.height * d.bpp + 7) / 8;
}

uint32_t lcdGetPieceBytes_ArrayBuffer(const JsGraphicsData &d) {
  uint32_t total = lcdGetFrameBytes_ArrayBuffer(d);
  if (total <= ARRAYBUFFER_MAX_BYTES) return std::max<uint32_t>(total, 1);
  uint32_t row = rowBytes(d);
  return row ? PIECE_TARGET_BYTES / row * row : PIECE_TARGET_BYTES;
}

uint32_t lcdGetPixelIndex_ArrayBuffer(const JsGraphicsData &d, int x, int y) {
  if ((d.flags & GFX_ZIGZAG) && (y & 1)) x = d.width - 1 - x;
  return bitIndex(d, x, y);
}

bool lcdInit_ArrayBuffer(JsGraphics *gfx) {
  uint32_t total = lcdGetFrameBytes_ArrayBuffer(gfx->data);
  uint32_t pieceBytes = lcdGetPieceBytes_ArrayBuffer(gfx->data);
  if (total <= pieceBytes) {
    JsvLocked buffer(newPiece(total));
    if (!buffer) return false;
    jsvObjectSetChild(gfx->graphicsVar, "buffer", buffer.get());
    return true;
  }
  JsvLocked pieces(jsvNewWithFlags(JSV_ARRAY));
  if (!pieces) return false;
  for (uint32_t at = 0; at < total; at += pieceBytes) {
    JsvLocked piece(newPiece(std::min(pieceBytes, total - at)));
    if (!piece) return false;
    jsvArrayPush(pieces.get(), piece.get());
  }
  jsvObjectSetChild(gfx->graphicsVar, "buffer", pieces.get());
  return true;
}

void lcdSetCallbacks_ArrayBuffer(JsGraphics *gfx) {
  gfx->setPixel = lcdSetPixel_ArrayBuffer;
  gfx->fillRect = lcdFillRect_ArrayBuffer;
  gfx->getPixel = lcdGetPixel_ArrayBuffer;
}

// ---- pixels -------------------------------------------------------------------------------------
void lcdSetPixels_ArrayBuffer(JsGraphics *gfx, int x, int y, int n, uint32_t color) {
  const JsGraphicsFrame &f = frameOf(gfx);
  const JsGraphicsData &d = gfx->data;
  if (!f.pieceCount || n <= 0) return;
  // A mirrored row: the run's mirror image, covered left to right.
  if ((d.flags & GFX_ZIGZAG) && (y & 1)) x = d.width - (x + n);
  uint32_t bit = bitIndex(d, x, y);
  color &= graphicsColorMask(d.bpp);
  if (d.bpp >= 8) {
    writeWholePixels(f, bit / 8, uint32_t(n), color, d.bpp / 8u);
    return;
  }
  bool vertical = isVertical(d);
  uint32_t step = vertical ? 8 : d.bpp;
  while (n > 0) {
    uint32_t whole = uint32_t(n) * d.bpp / 8;
    if (!vertical && bit % 8 == 0 && whole) {
      uint8_t pattern = replicate(color, d.bpp);
      writeBytes(f, bit / 8, whole, &pattern, 1);
      bit += whole * 8;
      n -= static_cast<int>(whole * 8 / d.bpp);
      continue;
    }
    setSmallPixel(f, d, bit, color);
    bit += step;
    n--;
  }
}

void lcdSetPixel_ArrayBuffer(JsGraphics *gfx, int x, int y, uint32_t color) {
  lcdSetPixels_ArrayBuffer(gfx, x, y, 1, color);
}

void lcdFillRect_ArrayBuffer(JsGraphics *gfx, int x1, int y1, int x2, int y2, uint32_t color) {
  for (int y = y1; y <= y2; y++) lcdSetPixels_ArrayBuffer(gfx, x1, y, x2 - x1 + 1, color);
}

uint32_t lcdGetPixel_ArrayBuffer(JsGraphics *gfx, int x, int y) {
  const JsGraphicsFrame &f = frameOf(gfx);
  const JsGraphicsData &d = gfx->data;
  uint32_t bit = lcdGetPixelIndex_ArrayBuffer(d, x, y);
  if (d.bpp >= 8) {
    uint32_t color = 0;
    for (unsigned i = 0; i < d.bpp / 8u; i++)
      color |= uint32_t{readByte(f, bit / 8 + i)} << (8 * i);
    return color;
  }
  return (uint32_t{readByte(f, bit / 8)} >> pixelShift(d, bit)) & graphicsColorMask(d.bpp);
}

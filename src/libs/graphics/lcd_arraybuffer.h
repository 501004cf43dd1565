// The array-buffer back end: a frame buffer in the Graphics object's "buffer" property, packed in
// one of the layouts the flags choose (1-32 bpp, most or least significant bit first, zigzag
// rows, vertical bytes at 1 bpp). A frame of at most 65535 bytes is one ArrayBuffer; a larger one
// (an ArrayBuffer holds at most 65535 bytes) is an array of ArrayBuffers of whole rows, one after
// another. Each piece is a flat string, so a pixel is reached in constant time. Lock contract:
// the pieces a drawing call touches stay locked by its JsGraphics record until the record ends.
#pragma once

#include <cstdint>

#include "graphics.h"

// Bytes of the whole frame, and of each piece but the last.
uint32_t lcdGetFrameBytes_ArrayBuffer(const JsGraphicsData &data);
uint32_t lcdGetPieceBytes_ArrayBuffer(const JsGraphicsData &data);
// The bit address of device pixel (x, y), before zigzag mirroring.
uint32_t lcdGetPixelIndex_ArrayBuffer(const JsGraphicsData &data, int x, int y);

// Creates the zeroed "buffer" property; false (nothing made) when the pool cannot hold it.
bool lcdInit_ArrayBuffer(JsGraphics *gfx);
void lcdSetCallbacks_ArrayBuffer(JsGraphics *gfx);

void lcdSetPixel_ArrayBuffer(JsGraphics *gfx, int x, int y, uint32_t color);
void lcdFillRect_ArrayBuffer(JsGraphics *gfx, int x1, int y1, int x2, int y2, uint32_t color);
uint32_t lcdGetPixel_ArrayBuffer(JsGraphics *gfx, int x, int y);
// A horizontal run of n pixels from device (x, y) in one colour.
void lcdSetPixels_ArrayBuffer(JsGraphics *gfx, int x, int y, int n, uint32_t color);

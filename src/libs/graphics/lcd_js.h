// The JavaScript back end: pixels and rectangles handed to the user's functions, kept in the
// Graphics object's properties "iSetPixel" and "iFillRect" (absent: rectangles are drawn one
// "iSetPixel" call per pixel). Pixels cannot be read back: getPixel gives 0. Lock contract:
// arguments are borrowed; nothing is held between calls.
#pragma once

#include "graphics.h"

// Stores the callbacks (fillRect may be undefined).
void lcdInit_JS(JsGraphics *gfx, JsVar *setPixel, JsVar *fillRect);
void lcdSetCallbacks_JS(JsGraphics *gfx);

void lcdSetPixel_JS(JsGraphics *gfx, int x, int y, uint32_t color);
void lcdFillRect_JS(JsGraphics *gfx, int x1, int y1, int x2, int y2, uint32_t color);

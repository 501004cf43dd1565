// Graphics: objects made by Graphics.createArrayBuffer (a frame buffer in "buffer") or
// Graphics.createCallback (pixels handed to functions), each carrying its whole drawing state in
// its hidden "gfx" property (and a custom font in four more), so that it survives save() and
// load(). Every method loads the state, calls the core once and stores the state back when it
// drew or changed anything; on an object without state a method does nothing. Coordinates arrive
// as numbers and saturate to 16 bits. Lock contract: arguments are borrowed; every JsVar*
// returned is a new lock (none for undefined).
#pragma once

#include "jsvar.h"

// ---- making them --------------------------------------------------------------------------------
// Width and height 1-1023 ("Invalid Size" warning otherwise), bpp 1, 2, 4, 8, 16, 24 or 32
// ("Invalid BPP"); both give undefined. Options: zigzag, msb, vertical_byte (1 bpp only) and
// color_order ("rgb", "brg", "bgr", "gbr", "grb" or "rbg"). A frame of more than 65535 bytes is
// an array of ArrayBuffers of whole rows; an Error when the pool cannot hold it.
[[nodiscard]] JsVar *jswrap_graphics_createArrayBuffer(JsVarFloat width, JsVarFloat height,
                                                       JsVarFloat bpp, JsVar *options);
// `callback` is the setPixel function, or an object with "setPixel" and optionally "fillRect".
[[nodiscard]] JsVar *jswrap_graphics_createCallback(JsVarFloat width, JsVarFloat height,
                                                    JsVarFloat bpp, JsVar *callback);
// new Graphics(): an object without state, whose methods do nothing.
void jswrap_graphics_constructor();

// ---- size, pixels and shapes --------------------------------------------------------------------
JsVarInt jswrap_graphics_getWidth(JsVar *parent);
JsVarInt jswrap_graphics_getHeight(JsVar *parent);
void jswrap_graphics_clear(JsVar *parent);
void jswrap_graphics_fillRect(JsVar *parent, JsVarFloat x1, JsVarFloat y1, JsVarFloat x2,
                              JsVarFloat y2);
void jswrap_graphics_drawRect(JsVar *parent, JsVarFloat x1, JsVarFloat y1, JsVarFloat x2,
                              JsVarFloat y2);
void jswrap_graphics_drawLine(JsVar *parent, JsVarFloat x1, JsVarFloat y1, JsVarFloat x2,
                              JsVarFloat y2);
[[nodiscard]] JsVar *jswrap_graphics_getPixel(JsVar *parent, JsVarFloat x, JsVarFloat y);
// An undefined colour is the foreground colour; the cursor moves to (x, y).
void jswrap_graphics_setPixel(JsVar *parent, JsVarFloat x, JsVarFloat y, JsVar *color);
void jswrap_graphics_moveTo(JsVar *parent, JsVarFloat x, JsVarFloat y);
void jswrap_graphics_lineTo(JsVar *parent, JsVarFloat x, JsVarFloat y);
// Up to 64 points as x, y, x, y...; more are cut to 64 with a warning.
void jswrap_graphics_fillPoly(JsVar *parent, JsVar *points);
// 0-3 quarter turns clockwise; reflect mirrors the user's x.
void jswrap_graphics_setRotation(JsVar *parent, JsVarInt rotation, bool reflect);
// {width, height, bpp, buffer[, transparent]}: pixels packed most significant bit first, rows
// without padding; at 1 bpp set bits draw the foreground and clear ones the background colour.
void jswrap_graphics_drawImage(JsVar *parent, JsVar *image, JsVarFloat x, JsVarFloat y);
// {x1, y1, x2, y2} of what was drawn since the last reset (device coordinates), or undefined.
[[nodiscard]] JsVar *jswrap_graphics_getModified(JsVar *parent, bool reset);

// ---- colours ------------------------------------------------------------------------------------
// (r, g, b) in 0-1 build a pixel value for the depth and colour order; a single argument is a raw
// pixel value.
void jswrap_graphics_setColor(JsVar *parent, JsVar *r, JsVar *g, JsVar *b);
void jswrap_graphics_setBgColor(JsVar *parent, JsVar *r, JsVar *g, JsVar *b);
[[nodiscard]] JsVar *jswrap_graphics_getColor(JsVar *parent);
[[nodiscard]] JsVar *jswrap_graphics_getBgColor(JsVar *parent);

// ---- text ---------------------------------------------------------------------------------------
void jswrap_graphics_setFontBitmap(JsVar *parent);
// Sizes are clamped to 1-1023 pixels.
void jswrap_graphics_setFontVector(JsVar *parent, JsVarFloat size);
// bitmap: a string of glyph columns, most significant bit first; width: a string of widths (one
// character per glyph from firstChar) or one width 0-255 for all; height 1-255.
void jswrap_graphics_setFontCustom(JsVar *parent, JsVar *bitmap, JsVar *firstChar, JsVar *width,
                                   JsVar *height);
// Characters from (x, y) in the current font, on one line.
void jswrap_graphics_drawString(JsVar *parent, JsVar *text, JsVarFloat x, JsVarFloat y);
JsVarInt jswrap_graphics_stringWidth(JsVar *parent, JsVar *text);

// ---- library hooks ------------------------------------------------------------------------------
void jswrap_graphics_init();
bool jswrap_graphics_idle();

// The vector font: characters 32 to 126 as convex polygons on a grid where 96 units are the font
// size (y downward, capital tops near 8, the baseline near 96). `vectorFonts` gives each
// character's advance (in 1/192 of the size) and its bytes of polygon data, which follow one
// another in `vectorFontPolys`: two bytes per vertex, x and y in bits 0-6, bit 7 of the y byte
// ending a polygon. The tables are generated (scripts/gen_vector_font.py) from Hershey stroke
// data. Lock contract: none (drawing goes through the core).
#pragma once

#include <cstdint>

#include "graphics.h"

constexpr unsigned VECTOR_FONT_FIRST_CHAR = 32, VECTOR_FONT_LAST_CHAR = 126;
constexpr unsigned VECTOR_FONT_MAX_POLY_SIZE = 7;
extern const uint8_t vectorFonts[VECTOR_FONT_LAST_CHAR - VECTOR_FONT_FIRST_CHAR + 1][2];
extern const uint8_t vectorFontPolys[];
extern const unsigned vectorFontPolysSize;

// Fills character ch at user (x, y), `size` pixels high, in the foreground colour, and returns
// its advance; nothing and 0 for a negative size or a character outside 32-126.
unsigned graphicsFillVectorChar(JsGraphics *gfx, int x, int y, int size, unsigned ch);
unsigned graphicsVectorCharWidth(int size, unsigned ch);

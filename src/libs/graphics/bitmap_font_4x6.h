// The 4x6 bitmap font: glyphs 3 pixels wide and 6 high for characters 33 to 127, advance 4. The
// table holds 19 groups of 5 characters, one 16-bit word per row (top first) and group; a
// character's 3 bits in a row start at bit 3 x (its place in the group), the left column in the
// highest of them. Lock contract: none (drawing goes through the core).
#pragma once

#include <cstdint>

#include "graphics.h"

constexpr int LCD_FONT_4X6_WIDTH = 4; // advance, whatever the character
constexpr unsigned LCD_FONT_4X6_WORDS = 114;
extern const uint16_t LCD_FONT_4X6[LCD_FONT_4X6_WORDS];

// The 3-bit row `row` (0-5) of character ch: bit 4 the left column; 0 for characters without a
// glyph (space, control characters, anything above 127).
unsigned graphicsFont4x6Row(unsigned ch, unsigned row);
// Draws the set pixels of ch with its top left at user (x, y) in the foreground colour.
void graphicsDrawChar4x6(JsGraphics *gfx, int x, int y, unsigned ch);

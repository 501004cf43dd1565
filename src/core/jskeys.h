// The names of internal children. A child whose key begins with the byte 0xFF is hidden from
// enumeration, JSON and dump(), and is saved with the pool like any other; every module that reads
// or writes one names it from here, so that one key never means two things.
#pragma once

// The root's child holding the system's internal state (timers, watches, history, ...).
constexpr const char *JSV_HIDDEN_ROOT_NAME = "\xFF";

// ---- children of a function cell ----------------------------------------------------------------
constexpr const char *JSV_FUNCTION_CODE = "\xFF"
                                          "cod"; // the body's source text
constexpr const char *JSV_FUNCTION_SCOPE = "\xFF"
                                           "sco"; // the scopes it was defined in
// The line of the body's first token in the text it came from, in functions of older saved states
// (the function cell itself keeps the line and column now, jsvar.h).
constexpr const char *JSV_FUNCTION_LINE = "\xFF"
                                          "lin";
constexpr const char *JSV_FUNCTION_NAME = "\xFF"
                                          "nam"; // a named function expression's name
constexpr const char *JSV_BOUND_THIS = "\xFF"
                                       "ths"; // the `this` given to bind()

// ---- children of other objects ------------------------------------------------------------------
constexpr const char *JSV_STREAM_BUFFER = "\xFF"
                                          "buf"; // data received before a "data" listener
constexpr const char *JSV_FILE_RECORD = "\xFF"
                                        "FSd"; // a File's slot, generation, mode and state

// ---- children of a Graphics object --------------------------------------------------------------
constexpr const char *JSV_GRAPHICS_STATE = "\xFF"
                                           "gfx"; // the drawing state, 35 bytes
constexpr const char *JSV_GRAPHICS_FONT_BITMAP = "\xFF"
                                                 "fnB"; // a custom font's glyph bits
constexpr const char *JSV_GRAPHICS_FONT_WIDTH = "\xFF"
                                                "fnW"; // its widths: a string or a number
constexpr const char *JSV_GRAPHICS_FONT_HEIGHT = "\xFF"
                                                 "fnH"; // its glyph height
constexpr const char *JSV_GRAPHICS_FONT_FIRST = "\xFF"
                                                "fn1"; // its first character code

// ---- children of the hidden root ----------------------------------------------------------------
constexpr const char *JSV_OPEN_FILES = "\xFF"
                                       "FSo"; // every File while it is open

// JSON: the value writer behind console results, print, dump(), string conversion of functions,
// the %j code and JSON.stringify, and the reader behind JSON.parse (through the lexer). Owns only
// the abbreviation text; string appending is jsvar's, number text jsutils', tokens jslex's.
// Lock contract: value arguments are borrowed; jswrap_json_* return new locked cells. The writer
// marks each value it is inside with JSV_RECURSION_MARK and clears it again before returning.
#pragma once

#include <cstdint>

#include "jsutils.h"
#include "jsvar.h"

// ---- writer flags -------------------------------------------------------------------------------
// Bits 6 and up hold the nesting level: one level is JSONF_LEVEL_ONE, two spaces of indentation.
using JSONFlags = uint32_t;
enum : JSONFlags {
  JSONF_NONE = 0,
  JSONF_NEWLINES = 0x01,     // nested non-simple values on their own indented lines
  JSONF_SPACES = 0x02,       // "[ 1, 2 ]", "{ \"a\": 1 }"
  JSONF_ABBREVIATE = 0x04,   // long arrays, typed arrays, strings and function bodies shortened
  JSONF_NO_FUNCTIONS = 0x08, // function properties left out; a function value is "undefined"
  JSONF_DEVICE_NAMES = 0x10, // device objects print as their name (Serial1)
  JSONF_NO_UNDEFINED = 0x20, // undefined properties left out; undefined elements, non-finite
                             // numbers (and with NO_FUNCTIONS function elements) print as null
  JSONF_LEVEL_SHIFT = 6,
  JSONF_LEVEL_ONE = 1u << JSONF_LEVEL_SHIFT,

  // The flag words the system uses.
  JSONF_FOR_STRINGIFY = JSONF_NO_FUNCTIONS | JSONF_NO_UNDEFINED,                       // 40
  JSONF_FOR_CONSOLE = JSONF_NEWLINES | JSONF_SPACES | JSONF_ABBREVIATE | JSONF_DEVICE_NAMES, // 23
  JSONF_FOR_DUMP = JSONF_NEWLINES | JSONF_SPACES | JSONF_DEVICE_NAMES, // 19: dump(), state, %j
  JSONF_FOR_PRINT = JSONF_NEWLINES | JSONF_SPACES,                    // 3: print, console.log
};
static_assert(JSONF_FOR_STRINGIFY == 40 && JSONF_FOR_CONSOLE == 23 && JSONF_FOR_DUMP == 19 &&
              JSONF_FOR_PRINT == 3);

// " ... ": marks left-out elements and a value met again inside itself (a cycle).
extern const char *JSON_LIMIT_TEXT;

// ---- writing ------------------------------------------------------------------------------------
// The text of a value, streamed through `print`. Never fails: cycles print JSON_LIMIT_TEXT, and an
// interruption (or a nesting too deep for the native stack) ends loops early with the brackets
// still closed.
void jsfGetJSONWithCallback(JsVar *var, JSONFlags flags, vcbprintf_callback print, void *data);
// Appends the text to a chain string (in constant time per character).
void jsfGetJSON(JsVar *var, JsVar *str, JSONFlags flags);
void jsfPrintJSON(JsVar *var, JSONFlags flags);
// A function's text after the word "function ": "(a,b) {return a+b}".
void jsfGetJSONForFunctionWithCallback(JsVar *func, JSONFlags flags, vcbprintf_callback print,
                                       void *data);
void jsfPrintJSONForFunction(JsVar *func, JSONFlags flags);

// ---- JavaScript members -------------------------------------------------------------------------
// JSON.stringify(value): the text with JSONF_FOR_STRINGIFY as a new string.
[[nodiscard]] JsVar *jswrap_json_stringify(JsVar *v);
// JSON.parse(text): one value read with the lexer; undefined for text it cannot read (a missing
// ",", ":", "]" or "}" also raises the lexer's SyntaxError).
[[nodiscard]] JsVar *jswrap_json_parse(JsVar *v);

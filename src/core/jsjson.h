// The JSON value writer: the text of any value in the flag layouts the system uses (console 23,
// strict 40, dump() and %j 19, print 3), to a text callback, a string or the console.
// Lock contract: arguments are borrowed.
#pragma once

#include <cstddef>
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
  JSONF_FOR_STRINGIFY = JSONF_NO_FUNCTIONS | JSONF_NO_UNDEFINED,                             // 40
  JSONF_FOR_CONSOLE = JSONF_NEWLINES | JSONF_SPACES | JSONF_ABBREVIATE | JSONF_DEVICE_NAMES, // 23
  JSONF_FOR_DUMP = JSONF_NEWLINES | JSONF_SPACES | JSONF_DEVICE_NAMES, // 19: dump(), state, %j
  JSONF_FOR_PRINT = JSONF_NEWLINES | JSONF_SPACES,                     // 3: print, console.log
};
static_assert(JSONF_FOR_STRINGIFY == 40 && JSONF_FOR_CONSOLE == 23 && JSONF_FOR_DUMP == 19 &&
              JSONF_FOR_PRINT == 3);

// " ... ": marks left-out elements and a value met again inside itself (a cycle).
// What stands for a value that is left out: a cycle, the middle of an abbreviated value.
extern const char *JSON_LIMIT_TEXT;
// Writers and readers of nested data stop descending with less native stack than this.
constexpr size_t JSF_MIN_FREE_STACK = 512;
constexpr const char *JSF_TOO_DEEP_TEXT = "Too much recursion - the stack is about to overflow";

// ---- writing ------------------------------------------------------------------------------------
// The text of a value, streamed through `print`. Never fails: cycles print JSON_LIMIT_TEXT, and an
// interruption (or a nesting too deep for the native stack) ends loops early with the brackets
// still closed.
void jsfGetJSONWithCallback(JsVar *var, JSONFlags flags, vcbprintf_callback print, void *data);
// Appends the text to a chain string (in constant time per character).
void jsfGetJSON(JsVar *var, JsVar *str, JSONFlags flags);
// As jsfGetJSON (str a chain string), saying whether all of the text is there.
enum class JsfJsonResult { COMPLETE, TOO_DEEP, OUT_OF_MEMORY };
JsfJsonResult jsfAppendJSON(JsVar *var, JsVar *str, JSONFlags flags);
void jsfPrintJSON(JsVar *var, JSONFlags flags);
// A function's text after the word "function ": "(a,b) {return a+b}".
void jsfGetJSONForFunctionWithCallback(JsVar *func, JSONFlags flags, vcbprintf_callback print,
                                       void *data);
void jsfPrintJSONForFunction(JsVar *func, JSONFlags flags);

// The global functions and values that belong to no class: eval, parseInt, parseFloat, isNaN,
// isFinite, btoa and atob, the URI component coding, NaN, Infinity, global, arguments and the
// Function constructor. Strings are bytes throughout (no UTF-8). Evaluation and the scope stack
// are the executor's; number text is jsutils'. Lock contract: arguments are borrowed; every
// JsVar* returned is a new lock (none for undefined).
#pragma once

#include "jsvar.h"

// ---- JavaScript members -------------------------------------------------------------------------
// Runs a string as code with `this` as its only scope (the current scopes at the top level); the
// value of its last statement. Other values are their own result. An exception raised by the code
// stays pending.
[[nodiscard]] JsVar *jswrap_eval(JsVar *v);
// The leading integer of a value's text (at most 65 characters) in radix 2-36, or by its prefix
// for radix 0 ("0x", "0o", "0b", legacy octal; "0" and a digit is decimal); NaN when no digit is
// read or the radix is 1 or beyond 36. Beyond 64 bits the nearest double.
[[nodiscard]] JsVar *jswrap_parseInt(JsVar *v, JsVar *radix);
// The leading decimal number or Infinity of a value's text (at most 65 characters); else NaN.
JsVarFloat jswrap_parseFloat(JsVar *v);
bool jswrap_isNaN(JsVar *v);
bool jswrap_isFinite(JsVar *v);
// Base64 of the bytes of any iterable (elements modulo 256), with "=" padding.
[[nodiscard]] JsVar *jswrap_btoa(JsVar *data);
// The bytes of a Base64 text; white space is skipped, other characters outside the alphabet
// ("=" too) take a position of their group without adding bits.
[[nodiscard]] JsVar *jswrap_atob(JsVar *text);
// UTF-8 text is escaped byte for byte; a byte above 0x7F outside UTF-8 is taken as the character
// of that code. encodeURI keeps the reserved characters ";/?:@&=+$,#" too.
[[nodiscard]] JsVar *jswrap_encodeURIComponent(JsVar *text);
[[nodiscard]] JsVar *jswrap_encodeURI(JsVar *text);
// Stops at a bad escape or escapes that are no well-formed UTF-8, raising "Invalid URI\n", with
// the text decoded so far as its result. decodeURI leaves escapes of reserved characters as they
// are written.
[[nodiscard]] JsVar *jswrap_decodeURIComponent(JsVar *text);
[[nodiscard]] JsVar *jswrap_decodeURI(JsVar *text);
JsVarFloat jswrap_NaN();
JsVarFloat jswrap_Infinity();
// The root object.
[[nodiscard]] JsVar *jswrap_global();
// A new array of the current call's parameter values: bound ones, passed ones (extra ones too),
// then undefined for each formal parameter that got nothing. Outside a call an Error.
[[nodiscard]] JsVar *jswrap_arguments();
// Function(params..., body): a function with one parameter per name in the leading arguments
// (texts holding commas give several) and the last argument's string form as its body text.
[[nodiscard]] JsVar *jswrap_function_constructor(JsVar *args);

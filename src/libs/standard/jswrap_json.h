// JSON.stringify and JSON.parse: the text of a value through the value writer (jsjson), and the
// reader, a recursive descent over the lexer's tokens. Lock contract: value arguments are
// borrowed; jswrap_json_* return new locked cells.
#pragma once

#include "jsjson.h"
#include "jsvar.h"

// ---- JavaScript members -------------------------------------------------------------------------
// JSON.stringify(value): the text with JSONF_FOR_STRINGIFY as a new string.
[[nodiscard]] JsVar *jswrap_json_stringify(JsVar *v);
// JSON.parse(text): one value read with the lexer; undefined for text it cannot read (a missing
// ",", ":", "]" or "}" also raises the lexer's SyntaxError).
[[nodiscard]] JsVar *jswrap_json_parse(JsVar *v);

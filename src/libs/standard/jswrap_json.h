// JSON.stringify and JSON.parse: the strict JSON text of a value, and the reader, a recursive
// descent over the lexer's tokens. Lock contract: value arguments are borrowed; jswrap_json_*
// return new locked cells.
#pragma once

#include "jsjson.h"
#include "jsvar.h"

// ---- JavaScript members -------------------------------------------------------------------------
// JSON.stringify(value, replacer, space): the JSON text as a new string; undefined for a value
// JSON has no text for (undefined, a function), for a cycle (TypeError) or when out of cells.
[[nodiscard]] JsVar *jswrap_json_stringify(JsVar *v, JsVar *replacer, JsVar *space);
// JSON.parse(text): one value read with the lexer; undefined for text it cannot read (a missing
// ",", ":", "]" or "}" also raises the lexer's SyntaxError).
// With a reviver function, each value read is passed through it, innermost first.
[[nodiscard]] JsVar *jswrap_json_parse(JsVar *v, JsVar *reviver);

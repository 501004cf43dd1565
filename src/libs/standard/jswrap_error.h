// The error classes Error, SyntaxError, TypeError, InternalError and ReferenceError: their
// constructors (also called by jsExceptionHere with the formatted message), the shared toString
// of their prototypes and the message and name getters. Instances are objects whose "__proto__"
// is the class's prototype, holding "msg" (when a message was given) and "type". Prototypes and
// the root are the executor's. Lock contract: arguments are borrowed; results are new locks.
#pragma once

#include "jsvar.h"

// ---- JavaScript members -------------------------------------------------------------------------
// A new error object of the class: "msg" the string form of `message` unless it is undefined,
// "type" the class name; none when the pool is full.
[[nodiscard]] JsVar *jswrap_error_constructor(JsVar *message);
[[nodiscard]] JsVar *jswrap_syntaxerror_constructor(JsVar *message);
[[nodiscard]] JsVar *jswrap_typeerror_constructor(JsVar *message);
[[nodiscard]] JsVar *jswrap_internalerror_constructor(JsVar *message);
[[nodiscard]] JsVar *jswrap_referenceerror_constructor(JsVar *message);
// "type: msg", or the type alone without a "msg" child; "Error" stands in for a missing "type".
[[nodiscard]] JsVar *jswrap_error_toString(JsVar *parent);
// Getters: the "msg" child ("" without one) and the "type" child ("Error" without one).
[[nodiscard]] JsVar *jswrap_error_message(JsVar *parent);
[[nodiscard]] JsVar *jswrap_error_name(JsVar *parent);

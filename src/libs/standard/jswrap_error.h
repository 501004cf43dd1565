// The error classes Error, EvalError, RangeError, ReferenceError, SyntaxError, TypeError, URIError
// and InternalError: their constructors (also called by jsExceptionHere with the formatted
// message), the shared toString of their prototypes and the message and name getters. Instances
// are objects whose "__proto__" is the class's prototype, holding "message" when a message was
// given; every class's prototype leads to Error.prototype. Prototypes and the root are the
// executor's. Lock contract: arguments are borrowed; results are new locks.
#pragma once

#include "jsvar.h"

// ---- JavaScript members -------------------------------------------------------------------------
// A new error object of the class: "message" the string form of `message` unless it is undefined;
// none when the pool is full.
[[nodiscard]] JsVar *jswrap_error_constructor(JsVar *message);
[[nodiscard]] JsVar *jswrap_evalerror_constructor(JsVar *message);
[[nodiscard]] JsVar *jswrap_rangeerror_constructor(JsVar *message);
[[nodiscard]] JsVar *jswrap_syntaxerror_constructor(JsVar *message);
[[nodiscard]] JsVar *jswrap_typeerror_constructor(JsVar *message);
[[nodiscard]] JsVar *jswrap_urierror_constructor(JsVar *message);
[[nodiscard]] JsVar *jswrap_internalerror_constructor(JsVar *message);
[[nodiscard]] JsVar *jswrap_referenceerror_constructor(JsVar *message);
// "name: message" read from `this` when called (a missing name is "Error", a missing message "";
// either alone when the other is empty).
[[nodiscard]] JsVar *jswrap_error_toString(JsVar *parent);
// Getters reached when no JavaScript property of the name exists: the empty message, and the name
// of the nearest error class whose prototype lies on the chain ("Error" for none).
[[nodiscard]] JsVar *jswrap_error_message(JsVar *parent);
[[nodiscard]] JsVar *jswrap_error_name(JsVar *parent);

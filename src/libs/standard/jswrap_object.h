// Object, Boolean and Function.prototype: the Object constructor and its static functions, the
// members every value inherits (length, toString, valueOf, hasOwnProperty ...), call, apply, bind
// and replaceWith, and the event listeners every library delivers through: an object's listeners
// for event E live in its own child "#on" + E, one value until a second one arrives, then an array.
// Calls are the executor's, the event queue the event loop's. Lock contract: arguments are
// borrowed; every JsVar* returned is a new lock (none for undefined).
#pragma once

#include <cstdint>

#include "jsvar.h"

// ---- for other modules ------------------------------------------------------------------------
// The own names of a value as a new array: its keys (numeric ones as integers), with the names of
// the built-in list that describes it when includeNonEnumerable is set ("length" for arrays and
// strings too), and the built-in prototype list that applies to it when includePrototype is set.
[[nodiscard]] JsVar *jswrap_object_keys_or_property_names(JsVar *obj, bool includeNonEnumerable,
                                                          bool includePrototype);
// The same names handed one by one to a callback (the console's tab completion), each once.
using JswNameCallback = void (*)(void *data, JsVar *name);
void jswrap_object_keys_or_property_names_cb(JsVar *obj, bool includeNonEnumerable,
                                             bool includePrototype, JswNameCallback callback,
                                             void *data);
// True for the object that is the built-in class's prototype (its own "constructor" is the class).
bool jswrap_object_isClassPrototype(JsVar *value, const char *className);
// Registers a new native function cell as a listener of `eventName`, exactly as `on` does.
void jswrap_object_addEventListener(JsVar *parent, const char *eventName, JsNativeFunction callback,
                                    uint16_t argSpec);
void jswrap_object_removeAllListeners_cstr(JsVar *parent, const char *eventName);
// The old function takes the new one's parameters, code, line, name and kind in place, keeping
// its identity and its definition-time scopes; used for re-declared functions too.
void jswrap_function_replaceWith(JsVar *oldFunc, JsVar *newFunc);

// ---- JavaScript members -------------------------------------------------------------------------
[[nodiscard]] JsVar *jswrap_object_constructor(JsVar *value);
bool jswrap_boolean_constructor(JsVar *value);
[[nodiscard]] JsVar *jswrap_boolean_toString(JsVar *parent);
[[nodiscard]] JsVar *jswrap_function_toString(JsVar *parent);
[[nodiscard]] JsVar *jswrap_object_length(JsVar *parent);
[[nodiscard]] JsVar *jswrap_object_valueOf(JsVar *parent);
[[nodiscard]] JsVar *jswrap_object_toString(JsVar *parent);
[[nodiscard]] JsVar *jswrap_object_clone(JsVar *parent);
[[nodiscard]] JsVar *jswrap_object_keys(JsVar *obj);
[[nodiscard]] JsVar *jswrap_object_getOwnPropertyNames(JsVar *obj);
bool jswrap_object_hasOwnProperty(JsVar *parent, JsVar *name);
bool jswrap_object_propertyIsEnumerable(JsVar *parent, JsVar *name);
bool jswrap_object_isPrototypeOf(JsVar *parent, JsVar *value);
[[nodiscard]] JsVar *jswrap_object_getOwnPropertyDescriptor(JsVar *obj, JsVar *name);
[[nodiscard]] JsVar *jswrap_object_defineProperty(JsVar *obj, JsVar *name, JsVar *descriptor);
[[nodiscard]] JsVar *jswrap_object_defineProperties(JsVar *obj, JsVar *props);
[[nodiscard]] JsVar *jswrap_object_create(JsVar *proto, JsVar *props = nullptr);
// The object a value inherits from: its "__proto__", else the prototype of its built-in class;
// null for Object.prototype itself. A TypeError for values that are not objects.
[[nodiscard]] JsVar *jswrap_object_getPrototypeOf(JsVar *value);

void jswrap_object_on(JsVar *parent, JsVar *event, JsVar *listener);
// Queues the listeners with at most four arguments: they run from the event loop, not inside.
void jswrap_object_emit(JsVar *parent, JsVar *event, JsVar *args);
// Removes the most recently added occurrence of one listener.
void jswrap_object_removeListener(JsVar *parent, JsVar *event, JsVar *listener);
void jswrap_object_removeAllListeners(JsVar *parent, JsVar *event);

// At most 64 arguments, from any iterable (apply) or the remaining arguments (call).
[[nodiscard]] JsVar *jswrap_function_apply(JsVar *parent, JsVar *thisArg, JsVar *args);
[[nodiscard]] JsVar *jswrap_function_call(JsVar *parent, JsVar *thisArg, JsVar *args);
[[nodiscard]] JsVar *jswrap_function_bind(JsVar *parent, JsVar *thisArg, JsVar *args);
// A function's name: its own as an expression, else the key its defining scope holds it under.
[[nodiscard]] JsVar *jswrap_function_name(JsVar *parent);

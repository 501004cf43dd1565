// The error classes: one shared body makes every instance (through the executor's instances of
// built-in classes), and one toString, one name and one message getter serve all the prototype
// lists. The executor links each class's prototype to Error.prototype when it makes it, so every
// error is an instanceof Error. Lock contract as in jswrap_error.h.
#include "jswrap_error.h"

#include <cstring>

#include "jsparse.h"
#include "jsvarconv.h"
#include "jswrapper.h"

namespace {

constexpr const char *MESSAGE = "message";
constexpr int MAX_PROTOTYPE_CHAIN = 256;

[[nodiscard]] JsVar *newError(const char *className, JsVar *message) {
  JsvLocked obj(jspNewObject(nullptr, className));
  if (!obj || !message) return obj.release();
  JsvLocked text(jsvAsString(message));
  if (text) jsvObjectSetChild(obj.get(), MESSAGE, text.get());
  return obj.release();
}

// The error classes by constructor, for the name a prototype chain gives.
struct ErrorClass {
  JsNativeFunction constructor;
  const char *name;
};

template <typename F> JsNativeFunction entryOf(F *fn) {
  return reinterpret_cast<JsNativeFunction>(fn);
}

const ErrorClass *errorClassOf(JsVar *constructor) {
  static const ErrorClass classes[] = {
      {entryOf(jswrap_error_constructor), "Error"},
      {entryOf(jswrap_evalerror_constructor), "EvalError"},
      {entryOf(jswrap_internalerror_constructor), "InternalError"},
      {entryOf(jswrap_rangeerror_constructor), "RangeError"},
      {entryOf(jswrap_referenceerror_constructor), "ReferenceError"},
      {entryOf(jswrap_syntaxerror_constructor), "SyntaxError"},
      {entryOf(jswrap_typeerror_constructor), "TypeError"},
      {entryOf(jswrap_urierror_constructor), "URIError"},
  };
  if (!jsvIsNativeFunction(constructor)) return nullptr;
  JsNativeFunction entry = jsvGetNativeFunctionPtr(constructor);
  for (const ErrorClass &c : classes)
    if (c.constructor == entry) return &c;
  return nullptr;
}

} // namespace

JSW_CLASS(Error, jswrap_error_constructor, 0x0009);
JsVar *jswrap_error_constructor(JsVar *message) { return newError("Error", message); }

JSW_CLASS(EvalError, jswrap_evalerror_constructor, 0x0009);
JsVar *jswrap_evalerror_constructor(JsVar *message) { return newError("EvalError", message); }

JSW_CLASS(RangeError, jswrap_rangeerror_constructor, 0x0009);
JsVar *jswrap_rangeerror_constructor(JsVar *message) { return newError("RangeError", message); }

JSW_CLASS(SyntaxError, jswrap_syntaxerror_constructor, 0x0009);
JsVar *jswrap_syntaxerror_constructor(JsVar *message) { return newError("SyntaxError", message); }

JSW_CLASS(TypeError, jswrap_typeerror_constructor, 0x0009);
JsVar *jswrap_typeerror_constructor(JsVar *message) { return newError("TypeError", message); }

JSW_CLASS(URIError, jswrap_urierror_constructor, 0x0009);
JsVar *jswrap_urierror_constructor(JsVar *message) { return newError("URIError", message); }

JSW_CLASS(InternalError, jswrap_internalerror_constructor, 0x0009);
JsVar *jswrap_internalerror_constructor(JsVar *message) {
  return newError("InternalError", message);
}

JSW_CLASS(ReferenceError, jswrap_referenceerror_constructor, 0x0009);
JsVar *jswrap_referenceerror_constructor(JsVar *message) {
  return newError("ReferenceError", message);
}

// The same entries in every error class's prototype list (the generator shares the lists).
JSW_METHOD(Error, "toString", jswrap_error_toString, 0x8001);
JSW_METHOD(EvalError, "toString", jswrap_error_toString, 0x8001);
JSW_METHOD(RangeError, "toString", jswrap_error_toString, 0x8001);
JSW_METHOD(SyntaxError, "toString", jswrap_error_toString, 0x8001);
JSW_METHOD(TypeError, "toString", jswrap_error_toString, 0x8001);
JSW_METHOD(URIError, "toString", jswrap_error_toString, 0x8001);
JSW_METHOD(InternalError, "toString", jswrap_error_toString, 0x8001);
JSW_METHOD(ReferenceError, "toString", jswrap_error_toString, 0x8001);
JsVar *jswrap_error_toString(JsVar *parent) {
  JsvLocked nameValue(jspGetNamedField(parent, "name", false));
  JsvLocked messageValue(jspGetNamedField(parent, MESSAGE, false));
  JsvLocked name(nameValue ? jsvAsString(nameValue.get()) : jsvNewFromString("Error"));
  JsvLocked message(messageValue ? jsvAsString(messageValue.get()) : jsvNewFromEmptyString());
  if (!name || !message) return nullptr;
  if (jsvIsEmptyString(name.get())) return message.release();
  if (jsvIsEmptyString(message.get())) return name.release();
  return jsvVarPrintf("%v: %v", name.get(), message.get());
}

// An error's message when it has none of its own: the prototypes' empty one.
JSW_METHOD(Error, "message", jswrap_error_message, 0xf001);
JSW_METHOD(EvalError, "message", jswrap_error_message, 0xf001);
JSW_METHOD(RangeError, "message", jswrap_error_message, 0xf001);
JSW_METHOD(SyntaxError, "message", jswrap_error_message, 0xf001);
JSW_METHOD(TypeError, "message", jswrap_error_message, 0xf001);
JSW_METHOD(URIError, "message", jswrap_error_message, 0xf001);
JSW_METHOD(InternalError, "message", jswrap_error_message, 0xf001);
JSW_METHOD(ReferenceError, "message", jswrap_error_message, 0xf001);
JsVar *jswrap_error_message(JsVar *) { return jsvNewFromEmptyString(); }

// The name of the nearest error class along the chain: each prototype object names its class by
// its own "constructor", so TypeError.prototype.name is "TypeError" and so is every TypeError's.
JSW_METHOD(Error, "name", jswrap_error_name, 0xf001);
JSW_METHOD(EvalError, "name", jswrap_error_name, 0xf001);
JSW_METHOD(RangeError, "name", jswrap_error_name, 0xf001);
JSW_METHOD(SyntaxError, "name", jswrap_error_name, 0xf001);
JSW_METHOD(TypeError, "name", jswrap_error_name, 0xf001);
JSW_METHOD(URIError, "name", jswrap_error_name, 0xf001);
JSW_METHOD(InternalError, "name", jswrap_error_name, 0xf001);
JSW_METHOD(ReferenceError, "name", jswrap_error_name, 0xf001);
JsVar *jswrap_error_name(JsVar *parent) {
  JsvLocked obj(jsvLockAgainSafe(parent));
  for (int hops = 0; jsvHasChildren(obj.get()) && hops < MAX_PROTOTYPE_CHAIN; hops++) {
    JsvLocked constructor(jsvObjectGetChild(obj.get(), "constructor", 0));
    if (const ErrorClass *c = errorClassOf(constructor.get())) return jsvNewFromString(c->name);
    obj.reset(jsvObjectGetChild(obj.get(), "__proto__", 0));
  }
  return jsvNewFromString("Error");
}

// The error classes: one shared body makes every instance (through the executor's instances of
// built-in classes), and one toString serves all five prototype lists. The prototypes of the four
// special classes are linked to Error.prototype, so that every error is an instanceof Error. Lock
// contract as in jswrap_error.h.
#include "jswrap_error.h"

#include <cstring>

#include "jsparse.h"
#include "jsvarconv.h"
#include "jswrapper.h"

namespace {

constexpr const char *MESSAGE = "msg";
constexpr const char *TYPE = "type";

[[nodiscard]] JsVar *childOf(JsVar *parent, const char *name) {
  return jsvHasChildren(parent) ? jsvObjectGetChild(parent, name, 0) : nullptr;
}

bool hasChild(JsVar *parent, const char *name) {
  if (!jsvHasChildren(parent)) return false;
  JsvLocked child(jsvFindChildFromString(parent, name, false));
  return child.get() != nullptr;
}

// The class's prototype gets Error.prototype as its own prototype, unless it has one already.
void linkToErrorPrototype(const char *className) {
  JsvLocked protoName(jspNewPrototype(className));
  JsvLocked proto(jsvSkipName(protoName.get()));
  if (!jsvIsObject(proto.get()) || hasChild(proto.get(), "__proto__")) return;
  JsvLocked baseName(jspNewPrototype("Error"));
  JsvLocked base(jsvSkipName(baseName.get()));
  if (jsvIsObject(base.get()) && base.get() != proto.get())
    jsvObjectSetChild(proto.get(), "__proto__", base.get());
}

// An instance of the class (a plain object when the class cannot be reached).
[[nodiscard]] JsVar *newInstance(const char *className) {
  if (std::strcmp(className, "Error") != 0) linkToErrorPrototype(className);
  return jspNewObject(nullptr, className);
}

[[nodiscard]] JsVar *newError(const char *className, JsVar *message) {
  JsvLocked obj(newInstance(className));
  if (!obj) return nullptr;
  if (message) {
    JsvLocked text(jsvAsString(message));
    if (text) jsvObjectSetChild(obj.get(), MESSAGE, text.get());
  }
  JsvLocked type(jsvNewFromString(className));
  if (!type) return nullptr;
  jsvObjectSetChild(obj.get(), TYPE, type.get());
  return obj.release();
}

} // namespace

JSW_CLASS(Error, jswrap_error_constructor, 0x0009);
JsVar *jswrap_error_constructor(JsVar *message) { return newError("Error", message); }

JSW_CLASS(SyntaxError, jswrap_syntaxerror_constructor, 0x0009);
JsVar *jswrap_syntaxerror_constructor(JsVar *message) { return newError("SyntaxError", message); }

JSW_CLASS(TypeError, jswrap_typeerror_constructor, 0x0009);
JsVar *jswrap_typeerror_constructor(JsVar *message) { return newError("TypeError", message); }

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
JSW_METHOD(SyntaxError, "toString", jswrap_error_toString, 0x8001);
JSW_METHOD(TypeError, "toString", jswrap_error_toString, 0x8001);
JSW_METHOD(InternalError, "toString", jswrap_error_toString, 0x8001);
JSW_METHOD(ReferenceError, "toString", jswrap_error_toString, 0x8001);
JsVar *jswrap_error_toString(JsVar *parent) {
  JsvLocked type(childOf(parent, TYPE));
  if (!type) type.reset(jsvNewFromString("Error"));
  if (!type) return nullptr;
  if (!hasChild(parent, MESSAGE)) return jsvAsString(type.get());
  JsvLocked message(childOf(parent, MESSAGE));
  return jsvVarPrintf("%v: %v", type.get(), message.get());
}

JSW_METHOD(Error, "message", jswrap_error_message, 0xf001);
JSW_METHOD(SyntaxError, "message", jswrap_error_message, 0xf001);
JSW_METHOD(TypeError, "message", jswrap_error_message, 0xf001);
JSW_METHOD(InternalError, "message", jswrap_error_message, 0xf001);
JSW_METHOD(ReferenceError, "message", jswrap_error_message, 0xf001);
JsVar *jswrap_error_message(JsVar *parent) {
  JsVar *message = childOf(parent, MESSAGE);
  return message ? message : jsvNewFromEmptyString();
}

JSW_METHOD(Error, "name", jswrap_error_name, 0xf001);
JSW_METHOD(SyntaxError, "name", jswrap_error_name, 0xf001);
JSW_METHOD(TypeError, "name", jswrap_error_name, 0xf001);
JSW_METHOD(InternalError, "name", jswrap_error_name, 0xf001);
JSW_METHOD(ReferenceError, "name", jswrap_error_name, 0xf001);
JsVar *jswrap_error_name(JsVar *parent) {
  JsVar *type = childOf(parent, TYPE);
  return type ? type : jsvNewFromString("Error");
}

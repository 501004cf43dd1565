// The JSON value writer: every value as text in the layouts the system uses (console, dump(),
// print, JSON.stringify). It streams through a small local buffer into a text callback and builds
// no strings; it marks the values it is inside with JSV_RECURSION_MARK, so a cycle prints " ... "
// without any visited set, and checks the free native stack at every level. (JSON.stringify, which
// calls JavaScript and raises errors, has a walk of its own in the standard library.) Lock
// contract: arguments are borrowed.
#include "jsjson.h"

#include <charconv>
#include <cmath>

#include "jskeys.h"
#include "jsparse.h"
#include "jspin.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrapper.h"

const char *JSON_LIMIT_TEXT = " ... ";

namespace {

// ---- output -------------------------------------------------------------------------------------
// Text is gathered in a small buffer and handed on in pieces; the sink gets bytes and a length.
// Sinks do not throw, so a loop that writes while it holds an iterator needs no cleanup path.
using JsonSink = void (*)(const char *text, size_t len, void *context) noexcept;

struct JsonWriter {
  JsonWriter(JsonSink s, void *c) : sink(s), context(c) {}
  JsonSink sink;
  void *context;
  bool tooDeep = false;       // some value was left out because the native stack ran low
  const bool *full = nullptr; // set by a sink that ran out of cells
  size_t len = 0;
  char buf[256];
};

void flush(JsonWriter &w) {
  if (!w.len) return;
  w.buf[w.len] = 0;
  w.sink(w.buf, w.len, w.context);
  w.len = 0;
}

// Ctrl-C, or a sink out of cells, ends the writer's loops early (a huge sparse array would
// otherwise be walked to its end for nothing); the brackets still close.
bool isInterrupted(const JsonWriter &w) { return (w.full && *w.full) || jspIsInterrupted(); }

inline void put(JsonWriter &w, char ch) {
  if (w.len + 1 >= sizeof w.buf) flush(w);
  w.buf[w.len++] = ch;
}

void put(JsonWriter &w, const char *s) {
  while (*s) put(w, *s++);
}

void putNewline(JsonWriter &w, unsigned level) {
  put(w, '\n');
  for (unsigned i = 0; i < level; i++) put(w, "  ");
}

void putInteger(JsonWriter &w, int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf - 1, value);
  *res.ptr = 0;
  put(w, buf);
}

void putDouble(JsonWriter &w, double value, JSONFlags flags) {
  // JSON has no text for NaN and the infinities: JSON.stringify writes null, as ES5 does.
  if ((flags & JSONF_NO_UNDEFINED) && !std::isfinite(value)) return put(w, "null");
  char buf[JSU_FTOA_SIZE];
  ftoa_bounded(value, buf, sizeof buf);
  put(w, buf);
}

// Characters [start, start + count) of a string, each escaped as inside a quoted string.
void putEscaped(JsonWriter &w, JsVar *str, size_t start, size_t count) {
  for (JsvStringIter it(str, static_cast<uint32_t>(start)); count && it.has(); count--, it.next())
    put(w, escapeCharacter(it.ch()));
}

void putQuoted(JsonWriter &w, JsVar *str, size_t start, size_t count) {
  put(w, '"');
  putEscaped(w, str, start, count);
  put(w, '"');
}

// A string's text as it is (a zero character prints nothing, as with %v).
void putRaw(JsonWriter &w, JsVar *str) {
  for (JsvStringIter it(str, 0); it.has(); it.next())
    if (char ch = it.ch()) put(w, ch);
}

// ---- classifying --------------------------------------------------------------------------------

// Simple values stay on the line of their neighbours: undefined, null and numbers (booleans and
// pins count as numbers).
bool isSimple(const JsVar *v) { return !v || jsvIsNull(v) || jsvIsNumeric(v); }

// ---- array buffers ------------------------------------------------------------------------------

// Uint8Array, ArrayBuffer...; a view of no known type still prints as a buffer.
const char *viewClassName(const JsVar *view) {
  const char *name = jswGetBasicObjectName(view);
  return name ? name : "ArrayBuffer";
}

// Elements are read as doubles, which hold every value of every element type exactly.
bool allElementsZero(JsVar *view) {
  for (JsvArrayBufferIter it(view, 0); it.has(); it.next())
    if (jsvArrayBufferIteratorGetFloatValue(it.get()) != 0) return false;
  return true;
}

void writeArrayBuffer(JsonWriter &w, JsVar *view, JSONFlags flags) {
  JsVarInt n = jsvGetArrayBufferLength(view);
  put(w, "new ");
  put(w, viewClassName(view));
  put(w, '(');
  if (allElementsZero(view)) {
    putInteger(w, n);
    return put(w, ')');
  }
  put(w, '[');
  bool abbreviated = (flags & JSONF_ABBREVIATE) && n > 15;
  JsvArrayBufferIter it(view, 0);
  for (JsVarInt i = 0; i < n && it.has() && !isInterrupted(w); i++, it.next()) {
    if (abbreviated && i == 5) {
      i = n - 5;
      it = JsvArrayBufferIter(view, i);
    }
    if (i > 0) put(w, (flags & JSONF_SPACES) ? ", " : ",");
    if (abbreviated && i == n - 5) put(w, JSON_LIMIT_TEXT);
    putDouble(w, jsvArrayBufferIteratorGetFloatValue(it.get()), JSONF_NONE);
  }
  put(w, "])");
}

// ---- values -------------------------------------------------------------------------------------
void writeValue(JsonWriter &w, JsVar *v, JSONFlags flags);
void writeFunctionText(JsonWriter &w, JsVar *func, JSONFlags flags);

unsigned levelOf(JSONFlags flags) { return flags >> JSONF_LEVEL_SHIFT; }

// The value at index i of an array whose integer-keyed children are kept in index order; `cursor`
// walks forward with i, so a whole pass is linear. Undefined for a hole.
JsVar *arrayElement(JsVarRef &cursor, JsVarInt i) {
  while (cursor) {
    JsVar *child = _jsvGetAddressOf(cursor);
    if (jsvIsIntegerKeyName(child) && jsvGetNameIndex(child) >= i) {
      if (jsvGetNameIndex(child) != i) return nullptr;
      return jsvSkipName(child);
    }
    cursor = child->nextSibling;
  }
  return nullptr;
}

// With JSONF_NO_UNDEFINED an element JSON cannot hold is null: undefined, a hole, and (with
// JSONF_NO_FUNCTIONS, which would write it as undefined) a function.
bool isNullElement(const JsVar *element, JSONFlags flags) {
  if (!(flags & JSONF_NO_UNDEFINED)) return false;
  return !element || ((flags & JSONF_NO_FUNCTIONS) && jsvIsFunction(element));
}

void writeArray(JsonWriter &w, JsVar *arr, JSONFlags flags) {
  JsVarInt n = jsvGetArrayLength(arr);
  bool abbreviated = (flags & JSONF_ABBREVIATE) && n > 15;
  bool spaces = flags & JSONF_SPACES, newlines = flags & JSONF_NEWLINES;
  unsigned level = levelOf(flags);
  bool newlinePending = false;
  JsVarRef cursor = arr->firstChild;
  put(w, spaces ? "[ " : "[");
  for (JsVarInt i = 0; i < n && !isInterrupted(w); i++) {
    if (abbreviated && i == 5) i = n - 5;
    if (i > 0) put(w, spaces ? ", " : ",");
    if (abbreviated && i == n - 5) {
      if (newlinePending) putNewline(w, level + 1);
      newlinePending = false;
      put(w, JSON_LIMIT_TEXT);
    }
    JsvLocked element(arrayElement(cursor, i));
    if (newlines && !isSimple(element.get())) {
      putNewline(w, level + 1);
      newlinePending = true;
    } else if (newlinePending) {
      putNewline(w, level + 1);
      newlinePending = false;
    }
    if (isNullElement(element.get(), flags)) put(w, "null");
    else writeValue(w, element.get(), flags + JSONF_LEVEL_ONE);
  }
  if (newlinePending) putNewline(w, level);
  put(w, spaces ? " ]" : "]");
}

void writeKey(JsonWriter &w, JsVar *name, bool spaces) {
  if (jsvIsString(name)) {
    putQuoted(w, name, 0, jsvGetStringLength(name));
  } else {
    put(w, '"');
    putInteger(w, jsvGetNameIndex(name));
    put(w, '"');
  }
  put(w, spaces ? ": " : ":");
}

// A property the flags leave out: internal keys, non-enumerable ones, functions, undefined values.
bool isLeftOut(JsVar *name, JsVar *value, JSONFlags flags) {
  if (jsvIsInternalObjectKey(name)) return true;
  // dump() writes every property with attributes again with Object.defineProperty after the
  // object: a non-enumerable data property stays in the text so that the order is kept, an
  // accessor is only written there.
  if (name->attrs) [[unlikely]] {
    bool forDump = (flags & JSONF_FOR_CONSOLE) == JSONF_FOR_DUMP;
    if (forDump ? jsvIsAccessorName(name) : jsvIsHiddenName(name)) return true;
  }
  if ((flags & JSONF_NO_FUNCTIONS) && jsvIsFunction(value)) return true;
  return (flags & JSONF_NO_UNDEFINED) && !value;
}

void writeObject(JsonWriter &w, JsVar *obj, JSONFlags flags) {
  if (flags & JSONF_DEVICE_NAMES) {
    const char *name = jspGetDeviceName(jspGetDeviceFromObject(obj));
    if (*name) return put(w, name);
  }
  bool spaces = flags & JSONF_SPACES, newlines = flags & JSONF_NEWLINES;
  unsigned level = levelOf(flags);
  unsigned count = 0;
  bool lastNonSimple = false;
  put(w, spaces ? "{ " : "{");
  for (JsVarRef r = obj->firstChild; r && !isInterrupted(w); r = _jsvGetAddressOf(r)->nextSibling) {
    JsVar *name = _jsvGetAddressOf(r);
    JsvLocked value(jsvSkipName(name));
    if (isLeftOut(name, value.get(), flags)) continue;
    if (++count > 1) put(w, spaces ? ", " : ",");
    bool nonSimple = !isSimple(value.get());
    if (newlines && (count >= 5 || nonSimple || lastNonSimple)) putNewline(w, level + 1);
    lastNonSimple = nonSimple;
    writeKey(w, name, spaces);
    writeValue(w, value.get(), flags + JSONF_LEVEL_ONE);
  }
  if (newlines && lastNonSimple) putNewline(w, level);
  put(w, spaces ? " }" : "}");
}

void writeString(JsonWriter &w, JsVar *str, JSONFlags flags) {
  if (jsvIsName(str)) return putRaw(w, str);
  size_t len = jsvGetStringLength(str);
  if ((flags & JSONF_ABBREVIATE) && len > 40) {
    putQuoted(w, str, 0, 17);
    put(w, JSON_LIMIT_TEXT);
    putQuoted(w, str, len - 17, 17);
  } else {
    putQuoted(w, str, 0, len);
  }
}

// Numbers, booleans, null, pins, and names used as values (their key).
void writeBasic(JsonWriter &w, JsVar *v, JSONFlags flags) {
  if (const char *text = jsvGetConstString(v)) return put(w, text);
  if (jsvIsPin(v)) {
    char name[16];
    jshGetPinString(name, static_cast<Pin>(v->varData));
    return put(w, name);
  }
  if (jsvIsFloat(v)) return putDouble(w, jsvGetFloatValue(v), flags);
  if (jsvIsNumeric(v) || jsvIsName(v)) return putInteger(w, static_cast<JsVarInt>(v->varData));
}

void writeValueUnmarked(JsonWriter &w, JsVar *v, JSONFlags flags) {
  if (jsvIsArray(v)) return writeArray(w, v, flags);
  if (jsvIsArrayBuffer(v)) return writeArrayBuffer(w, v, flags);
  if (jsvIsObject(v)) return writeObject(w, v, flags);
  if (jsvIsFunction(v)) {
    if (flags & JSONF_NO_FUNCTIONS) return put(w, "undefined");
    put(w, "function ");
    return writeFunctionText(w, v, flags);
  }
  if (jsvIsString(v)) return writeString(w, v, flags);
  writeBasic(w, v, flags);
}

void writeValue(JsonWriter &w, JsVar *v, JSONFlags flags) {
  if (!v) return put(w, "undefined");
  if (v->flags & JSV_RECURSION_MARK) return put(w, JSON_LIMIT_TEXT);
  if (jsuGetFreeStack() < JSF_MIN_FREE_STACK) {
    w.tooDeep = true;
    return put(w, JSON_LIMIT_TEXT);
  }
  v->flags |= JSV_RECURSION_MARK;
  writeValueUnmarked(w, v, flags);
  v->flags &= static_cast<JsVarFlags>(~JSV_RECURSION_MARK);
}

// ---- functions ----------------------------------------------------------------------------------

void writeParameters(JsonWriter &w, JsVar *func) {
  put(w, '(');
  bool first = true;
  for (JsVarRef r = func->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling) {
    JsVar *child = _jsvGetAddressOf(r);
    if (!jsvIsFunctionParameter(child)) continue;
    if (!first) put(w, ',');
    first = false;
    putRaw(w, child);
  }
  put(w, ") ");
}

void writeFunctionText(JsonWriter &w, JsVar *func, JSONFlags flags) {
  writeParameters(w, func);
  if (jsvIsNative(func)) return put(w, "{ [native code] }");
  JsvLocked code(jsvObjectGetChild(func, JSV_FUNCTION_CODE, 0));
  if (!jsvIsString(code.get()) || jsvIsEmptyString(code.get())) return put(w, "{}");
  if (flags & JSONF_ABBREVIATE) {
    put(w, '{');
    put(w, JSON_LIMIT_TEXT);
    return put(w, '}');
  }
  const char *prefix = jsvIsFunctionReturn(func) ? "return " : "";
  int newlineAt = jsvGetStringIndexOf(code.get(), '\n');
  bool oneLine = newlineAt <= 0; // none at all, or the text starts with one
  put(w, oneLine ? "{" : "{\n  ");
  put(w, prefix);
  putRaw(w, code.get());
  put(w, oneLine ? "}" : "\n}");
}

// ---- sinks --------------------------------------------------------------------------------------
struct CallbackTarget {
  vcbprintf_callback print;
  void *data;
};
void callbackSink(const char *text, size_t, void *context) noexcept {
  auto *t = static_cast<CallbackTarget *>(context);
  t->print(text, t->data);
}
// Appending to a chain string; `full` once a cell for the text could not be had.
struct StringTarget {
  JsvStringIter it;
  bool full = false;
};
void stringSink(const char *text, size_t len, void *context) noexcept {
  auto *t = static_cast<StringTarget *>(context);
  jsvStringIteratorAppendBuf(t->it.get(), text, len);
  if (!t->it->var) t->full = true;
}
void consolePrint(const char *text, void *) { jsConsolePrintString(text); }

} // namespace

JsfJsonResult jsfAppendJSON(JsVar *var, JsVar *str, JSONFlags flags) {
  StringTarget target{JsvStringIter(str, 0)};
  jsvStringIteratorGotoEnd(target.it.get());
  JsonWriter w{stringSink, &target};
  w.full = &target.full;
  writeValue(w, var, flags);
  flush(w);
  if (target.full) return JsfJsonResult::OUT_OF_MEMORY;
  return w.tooDeep ? JsfJsonResult::TOO_DEEP : JsfJsonResult::COMPLETE;
}

void jsfGetJSONWithCallback(JsVar *var, JSONFlags flags, vcbprintf_callback print, void *data) {
  CallbackTarget target{print, data};
  JsonWriter w{callbackSink, &target};
  writeValue(w, var, flags);
  flush(w);
}

void jsfGetJSON(JsVar *var, JsVar *str, JSONFlags flags) { (void)jsfAppendJSON(var, str, flags); }

void jsfPrintJSON(JsVar *var, JSONFlags flags) {
  jsfGetJSONWithCallback(var, flags, consolePrint, nullptr);
}

void jsfGetJSONForFunctionWithCallback(JsVar *func, JSONFlags flags, vcbprintf_callback print,
                                       void *data) {
  CallbackTarget target{print, data};
  JsonWriter w{callbackSink, &target};
  writeFunctionText(w, func, flags);
  flush(w);
}

void jsfPrintJSONForFunction(JsVar *func, JSONFlags flags) {
  jsfGetJSONForFunctionWithCallback(func, flags, consolePrint, nullptr);
}

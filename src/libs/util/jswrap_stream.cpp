// The read buffer of streams and the delivery of received data. A listener that throws is removed
// so that it cannot fail on every chunk; an interruption (Ctrl-C) alone removes nothing.
#include "jswrap_stream.h"

#include "jsevents.h"
#include "jskeys.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jswrapper.h"

namespace {
// Decides which way a chunk travels: with listeners under this key it is handed over at once,
// after anything still buffered, and otherwise it is appended to JSV_STREAM_BUFFER, where read()
// later cuts from the front.
constexpr const char *DATA_LISTENERS = "#ondata";

// Runs the "data" listeners with one chunk; false when one of them threw (and they were removed).
bool callDataListeners(JsVar *object, JsVar *data) {
  // An exception already pending is set aside so that the test after the call sees just what the
  // listeners raised. Putting it back adds the bit and never clears a new one.
  uint32_t pending = execInfo.execute.load() & EXF_EXCEPTION;
  execInfo.execute.clear(EXF_EXCEPTION);
  JsVar *arg = data;
  jseExecuteObjectCallbacks(object, DATA_LISTENERS, &arg, 1);
  bool threw = execInfo.execute.load() & EXF_EXCEPTION;
  execInfo.execute.set(pending);
  if (!threw) return true;
  jsError("Error processing Serial data handler - removing it.");
  jsErrorFlagsSet(JSERR_CALLBACK);
  // The whole list goes, including listeners that did not throw.
  jsvRemoveNamedChild(object, DATA_LISTENERS);
  return false;
}

// Takes the read buffer away: the string, locked, or none.
[[nodiscard]] JsVar *takeBuffer(JsVar *object) {
  JsvLocked name(jsvFindChildFromString(object, JSV_STREAM_BUFFER, false));
  if (!name) return nullptr;
  // The value is locked before its name is removed, which keeps it alive. Detaching it before
  // delivery means a listener that calls read() does not get the same characters again.
  JsVar *buffered = jsvSkipName(name.get());
  jsvRemoveChild(object, name.get());
  return buffered;
}

bool appendToBuffer(JsVar *object, JsVar *data, bool force) {
  JsvLocked name(jsvFindChildFromString(object, JSV_STREAM_BUFFER, true));
  if (!name) return false;
  JsvLocked buffer(jsvSkipName(name.get()));
  if (!jsvIsString(buffer.get())) {
    jsvSetValueOfName(name.get(), data);
    return true;
  }
  size_t have = jsvGetStringLength(buffer.get()), add = jsvGetStringLength(data);
  // All or nothing: with 500 held, 12 more fit and 13 do not. Without force nothing is added then,
  // so the caller can offer the whole chunk again without repeating characters.
  if (have + add <= STREAM_BUFFER_SIZE) {
    jsvAppendStringVarComplete(buffer.get(), data);
    return true;
  }
  if (!force) return false;
  jsErrorFlagsSet(JSERR_BUFFER_FULL);
  // With 500 held and 20 offered, the first 12 are kept and 8 dropped; a full buffer is left as it
  // is.
  if (have < STREAM_BUFFER_SIZE)
    jsvAppendStringVar(buffer.get(), data, 0, STREAM_BUFFER_SIZE - have);
  return false;
}
} // namespace

bool jswrap_stream_pushData(JsVar *object, JsVar *data, bool force) {
  if (!jsvHasChildren(object)) return false;
  if (jseObjectHasCallbacks(object, DATA_LISTENERS)) {
    JsvLocked older(takeBuffer(object));
    bool listening = !jsvIsString(older.get()) || callDataListeners(object, older.get());
    if (!listening) return appendToBuffer(object, data, force); // the listener threw: it is gone
    // The result is ignored: a chunk the listeners threw on counts as delivered, so the caller
    // does not offer it again.
    callDataListeners(object, data);
    return true;
  }
  return appendToBuffer(object, data, force);
}

void jswrap_stream_flushBuffered(JsVar *object) {
  // Listeners are looked for before the buffer is taken; the other way round, its data would be
  // lost with nobody to receive it.
  if (!jsvHasChildren(object) || !jseObjectHasCallbacks(object, DATA_LISTENERS)) return;
  if (JsvLocked buffered{takeBuffer(object)}) {
    if (jsvIsString(buffered.get())) callDataListeners(object, buffered.get());
  }
}

// ================================================================================================
// JavaScript members
// ================================================================================================
JSW_METHOD(Serial, "available", jswrap_stream_available, 0x8004);
JSW_METHOD(Socket, "available", jswrap_stream_available, 0x8004);
JSW_METHOD(httpCRs, "available", jswrap_stream_available, 0x8004);
JSW_METHOD(httpSRq, "available", jswrap_stream_available, 0x8004);
JsVarInt jswrap_stream_available(JsVar *parent) {
  if (!jsvHasChildren(parent)) return 0;
  JsvLocked buffer(jsvObjectGetChild(parent, JSV_STREAM_BUFFER, 0));
  return jsvIsString(buffer.get()) ? static_cast<JsVarInt>(jsvGetStringLength(buffer.get())) : 0;
}

JSW_METHOD(Serial, "read", jswrap_stream_read, 0x8021);
JSW_METHOD(Socket, "read", jswrap_stream_read, 0x8021);
JSW_METHOD(httpCRs, "read", jswrap_stream_read, 0x8021);
JSW_METHOD(httpSRq, "read", jswrap_stream_read, 0x8021);
JsVar *jswrap_stream_read(JsVar *parent, JsVarInt chars) {
  if (!jsvIsObject(parent)) return nullptr;
  JsvLocked name(jsvFindChildFromString(parent, JSV_STREAM_BUFFER, false));
  JsvLocked buffer(jsvSkipName(name.get()));
  if (!jsvIsString(buffer.get())) return jsvNewFromEmptyString();
  size_t length = jsvGetStringLength(buffer.get());
  if (chars <= 0 || static_cast<size_t>(chars) >= length) {
    jsvRemoveChild(parent, name.get());
    return buffer.release();
  }
  // Both parts are made before the buffer changes, so a failed allocation gives null and loses
  // nothing. With "hello" and chars 2, "he" is returned and "llo" stays.
  JsvLocked first(jsvNewFromStringVar(buffer.get(), 0, static_cast<size_t>(chars)));
  JsvLocked rest(jsvNewFromStringVar(buffer.get(), static_cast<size_t>(chars), SIZE_MAX));
  if (!first || !rest) return nullptr;
  jsvSetValueOfName(name.get(), rest.get());
  return first.release();
}

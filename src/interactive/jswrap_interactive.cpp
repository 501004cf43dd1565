/*
 * Gives scripts their global functions for timers, pin watches, console output, editing and board
 * state. Timers and watches are records in arrays owned by the interactive layer: the set
 * functions build a record, append it and return its index as the id, and the clear functions use
 * that id to find it again. The event loop works from those records, so timer code calls
 * jsiTimersChanged after altering them. Requests such as reset, echo and deep sleep just flip bits
 * in the shared jsiStatus. Arguments are borrowed, and JsvLocked releases the locks taken along
 * the way.
 */
#include "jswrap_interactive.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "jshardware.h"
#include "jsinteractive.h"
#include "jsjson.h"
#include "jskeys.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jswrapper.h"

// ================================================================================================
// Timers
// ================================================================================================
namespace {
// Delays are raised to 0.1 ms; NaN counts as 0 and an infinite delay as one that never comes
// (a 64-bit count of microseconds must stay far from overflow as intervals are added to it).
JsSysTime periodFromMilliseconds(JsVarFloat ms) {
  // At the upper limit 1e15 ms becomes 1e18 microseconds, about a ninth of the 9.22e18 a signed
  // 64-bit value can hold.
  constexpr JsVarFloat MIN_MS = 0.1, MAX_MS = 1e15;
  // Written as a negated comparison so that NaN, which fails every comparison, also takes this
  // branch; a plain ms < MIN_MS would let it through to the conversion.
  if (!(ms >= MIN_MS)) ms = MIN_MS;
  if (ms > MAX_MS) ms = MAX_MS;
  return jshGetTimeFromMilliseconds(ms);
}

void setLongChild(JsVar *obj, const char *name, int64_t value) {
  jsvObjectSetChildAndUnLock(obj, name, jsvNewFromLongInteger(value));
}

// Raises the exception itself, so callers simply return when it answers false.
bool isCallback(JsVar *func) {
  if (jsvIsFunction(func) || jsvIsString(func)) return true;
  jsExceptionHere(JSET_ERROR, "Function or String not supplied!");
  return false;
}

// Returns the new timer's id, or undefined when the callback is refused, no cell is free or the
// timer cannot be added. The callback is checked before anything is allocated.
JsVar *addTimer(JsVar *func, JsVarFloat timeout, JsVar *args, bool isInterval) {
  if (!isCallback(func)) return nullptr;
  JsSysTime period = periodFromMilliseconds(timeout);
  JsvLocked timer(jsvNewWithFlags(JSV_OBJECT));
  if (!timer) return nullptr;
  // Due times count from the last idle pass, not from now, so the time already spent since that
  // pass is added. With that pass at 1000000, the clock at 1002000 and a 10 ms delay, the record
  // stores 12000. Storing just the period would make the timer fire 2 ms early.
  setLongChild(timer.get(), "time", jshGetSystemTime() - jsiLastIdleTime + period);
  // This child is all that tells a setInterval record from a setTimeout one.
  if (isInterval) setLongChild(timer.get(), "interval", period);
  jsvObjectSetChild(timer.get(), "callback", func);
  if (jsvGetArrayLength(args) > 0) jsvObjectSetChild(timer.get(), "args", args);
  int id = jsiTimerAdd(timer.get());
  jsiTimersChanged();
  return id >= 0 ? jsvNewFromInteger(id) : nullptr;
}

// The timer record's name in "timers" for an id (a basic value), locked; none when no timer
// has that id.
[[nodiscard]] JsVar *findTimerName(JsVar *timers, JsVar *idVar) {
  // Objects and arrays are turned away before the conversion to an index, so they end up as an
  // unknown id.
  if (!jsvIsBasic(idVar)) return nullptr;
  JsvLocked key(jsvAsArrayIndex(idVar));
  return jsvFindChildFromVar(timers, key.get(), false);
}

// Every timer but the debounce timers of watches, which still run once.
void clearAllTimers(JsVar *timers) {
  for (JsVarRef r = timers->firstChild; r;) {
    JsvLocked name(jsvLock(r));
    // The next link is read before the removal, because removing the name takes it out of the list
    // and the walk could not continue from it.
    r = name->nextSibling;
    JsvLocked timer(jsvSkipName(name.get()));
    JsvLocked watch(jsvObjectGetChild(timer.get(), "watch", 0));
    if (!watch) jsvRemoveChild(timers, name.get());
  }
}

void clearTimer(JsVar *idVar, const char *unknownMessage) {
  JsvLocked timers(jsiGetTimerArray());
  if (!timers) return;
  // An undefined id means no argument was given and clears everything, so passing a variable that
  // was never set does the same. Both public clear functions come through here and differ just in
  // their message: clearTimeout also accepts the id of an interval, and the other way round.
  if (jsvIsUndefined(idVar)) {
    clearAllTimers(timers.get());
  } else if (JsvLocked name{findTimerName(timers.get(), idVar)}) {
    jsvRemoveChild(timers.get(), name.get());
  } else {
    jsExceptionHere(JSET_ERROR, unknownMessage);
  }
  jsiTimersChanged();
}
} // namespace

JSW_FUNCTION("setTimeout", jswrap_interface_setTimeout, 0x0589);
JsVar *jswrap_interface_setTimeout(JsVar *func, JsVarFloat timeout, JsVar *args) {
  return addTimer(func, timeout, args, false);
}

JSW_FUNCTION("setInterval", jswrap_interface_setInterval, 0x0589);
JsVar *jswrap_interface_setInterval(JsVar *func, JsVarFloat timeout, JsVar *args) {
  return addTimer(func, timeout, args, true);
}

JSW_FUNCTION("clearTimeout", jswrap_interface_clearTimeout, 0x0008);
void jswrap_interface_clearTimeout(JsVar *idVar) { clearTimer(idVar, "Unknown Timeout"); }

JSW_FUNCTION("clearInterval", jswrap_interface_clearInterval, 0x0008);
void jswrap_interface_clearInterval(JsVar *idVar) { clearTimer(idVar, "Unknown Interval"); }

// Restarts the wait from now with the new period, leaving callback and arguments alone. An
// interval of 1000 ms changed to 500 ms after 900 ms next fires 500 ms from the call, not at once.
// A missing timer array and an unknown id both end in the same object check and error.
JSW_FUNCTION("changeInterval", jswrap_interface_changeInterval, 0x0188);
void jswrap_interface_changeInterval(JsVar *idVar, JsVarFloat interval) {
  JsvLocked timers(jsiGetTimerArray());
  JsvLocked name(timers ? findTimerName(timers.get(), idVar) : nullptr);
  JsvLocked timer(jsvSkipName(name.get()));
  if (!jsvIsObject(timer.get())) {
    jsExceptionHere(JSET_ERROR, "Unknown Interval");
    return;
  }
  JsSysTime period = periodFromMilliseconds(interval);
  setLongChild(timer.get(), "interval", period);
  setLongChild(timer.get(), "time", jshGetSystemTime() - jsiLastIdleTime + period);
  jsiTimersChanged();
}

// ================================================================================================
// Watches
// ================================================================================================
namespace {
struct WatchOptions {
  bool repeat = false;
  JsVarFloat debounceMs = 0;
  int edge = 0; // 1 rising, -1 falling, 0 both
  bool irq = false;
};

// An unusable value gets a warning and counts as both edges, so the watch is still set.
int edgeFromOption(JsVar *edge) {
  if (jsvIsUndefined(edge)) return 0;
  if (jsvIsString(edge)) {
    if (jsvIsStringEqual(edge, "rising")) return 1;
    if (jsvIsStringEqual(edge, "falling")) return -1;
    if (jsvIsStringEqual(edge, "both")) return 0;
  }
  jsWarn("'edge' in setWatch should be a string - either 'rising', 'falling' or 'both'");
  return 0;
}

WatchOptions readWatchOptions(JsVar *options) {
  WatchOptions o;
  // Anything but an object is shorthand for repeat: setWatch(f, pin, true) repeats, and leaving
  // options out gives a single-shot watch on both edges with no debounce.
  if (!jsvIsObject(options)) {
    o.repeat = jsvGetBool(options);
    return o;
  }
  o.repeat = jsvGetBoolAndUnLock(jsvObjectGetChild(options, "repeat", 0));
  JsVarFloat debounce = jsvGetFloatAndUnLock(jsvObjectGetChild(options, "debounce", 0));
  o.debounceMs = std::isnan(debounce) || debounce < 0 ? 0 : debounce;
  JsvLocked edge(jsvObjectGetChild(options, "edge", 0));
  o.edge = edgeFromOption(edge.get());
  o.irq = jsvGetBoolAndUnLock(jsvObjectGetChild(options, "irq", 0));
  return o;
}

// Starts watching a pin no other watch uses; with irq the callback becomes the channel's native
// edge handler, which only a native function can be.
void startWatching(Pin pin, JsVar *func, bool irq, bool alreadyWatched) {
  // A pin that already has a watch shares its channel, so neither the hardware nor the handler of
  // the first watch is touched. This is why irq is refused for a second watch on the same pin.
  IOEventFlags channel = alreadyWatched ? DEV_NONE : jshPinWatch(pin, true);
  if (channel == DEV_NONE) {
    if (irq) jsExceptionHere(JSET_ERROR, "irq=true set, but watch is already used");
    return;
  }
  // Clears a native handler the channel may still hold from an earlier watch, which would
  // otherwise keep running for this one.
  jshSetEventCallback(channel, nullptr);
  if (!irq) return;
  if (jsvIsNativeFunction(func))
    jshSetEventCallback(channel, reinterpret_cast<JshEventCallback>(jsvGetNativeFunctionPtr(func)));
  else jsExceptionHere(JSET_ERROR, "irq=true set, but function is not a native function");
}

// Children are written just for settings that differ from the defaults, so a missing "recur",
// "debounce" or "edge" stands for false, 0 or both edges. The result is locked for the caller.
[[nodiscard]] JsVar *newWatchRecord(JsVar *func, Pin pin, const WatchOptions &o) {
  JsVar *watch = jsvNewWithFlags(JSV_OBJECT);
  if (!watch) return nullptr;
  jsvObjectSetChildAndUnLock(watch, "pin", jsvNewFromPin(pin));
  if (o.repeat) jsvObjectSetChildAndUnLock(watch, "recur", jsvNewFromBool(true));
  // Stored in system time units rather than milliseconds, and subject to the same 0.1 ms minimum
  // as timer delays.
  if (o.debounceMs > 0) setLongChild(watch, "debounce", periodFromMilliseconds(o.debounceMs));
  if (o.edge) jsvObjectSetChildAndUnLock(watch, "edge", jsvNewFromInteger(o.edge));
  jsvObjectSetChild(watch, "callback", func);
  return watch;
}
} // namespace

JSW_FUNCTION("setWatch", jswrap_interface_setWatch, 0x0349);
JsVar *jswrap_interface_setWatch(JsVar *func, Pin pin, JsVar *options) {
  if (!jshIsPinValid(pin)) {
    jsError("Invalid pin");
    return nullptr;
  }
  // Must be asked before the new record joins the array, or the watch would find itself and the
  // pin would not be started.
  bool alreadyWatched = jsiIsWatchingPin(pin);
  if (!alreadyWatched && !jshCanWatch(pin)) {
    jsWarn("Unable to set watch. You may already have a watch on a pin with the same number (eg. "
           "A0 and B0)");
    return nullptr;
  }
  WatchOptions o = readWatchOptions(options);
  if (!isCallback(func)) return nullptr;
  JsvLocked watch(newWatchRecord(func, pin, o));
  JsvLocked watches(jsiGetWatchArray());
  // Both cells are secured before the hardware is touched, so running out of memory here does not
  // leave a pin watched without a record.
  if (!watch || !watches) return nullptr;
  startWatching(pin, func, o.irq, alreadyWatched);
  JsVarInt next = jsvArrayAddToEnd(watches.get(), watch.get(), 1);
  // The append returns the index after the new one, so a result of 2 means id 1; zero or less
  // means it failed and no id is returned.
  return next > 0 ? jsvNewFromInteger(next - 1) : nullptr;
}

JSW_FUNCTION("clearWatch", jswrap_interface_clearWatch, 0x0008);
void jswrap_interface_clearWatch(JsVar *idVar) {
  JsvLocked watches(jsiGetWatchArray());
  if (!watches) return;
  if (jsvIsUndefined(idVar)) {
    // The pins are stored in the records, so they are released in this pass before the records are
    // removed.
    for (JsVarRef r = watches->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling) {
      JsvLocked watch(jsvSkipName(_jsvGetAddressOf(r)));
      Pin pin = jshGetPinFromVarAndUnLock(jsvObjectGetChild(watch.get(), "pin", 0));
      if (jshIsPinValid(pin)) jshPinWatch(pin, false);
    }
    jsvRemoveAllChildren(watches.get());
    return;
  }
  JsvLocked key(jsvIsBasic(idVar) ? jsvAsArrayIndex(idVar) : nullptr);
  JsvLocked name(key ? jsvFindChildFromVar(watches.get(), key.get(), false) : nullptr);
  if (!name) {
    jsExceptionHere(JSET_ERROR, "Unknown Watch");
    return;
  }
  JsvLocked watch(jsvSkipName(name.get()));
  Pin pin = jshGetPinFromVarAndUnLock(jsvObjectGetChild(watch.get(), "pin", 0));
  jsvRemoveChild(watches.get(), name.get());
  // Asked after the removal so that just the remaining watches count. With two watches on one pin,
  // clearing the first leaves the pin watched and clearing the second releases it.
  if (jshIsPinValid(pin) && !jsiIsWatchingPin(pin)) jshPinWatch(pin, false);
}

// ================================================================================================
// Console
// ================================================================================================
JSW_FUNCTION("print", jswrap_interface_print, 0x0010);
// Top-level strings are printed raw and other values as JSON, separated by single spaces:
// print("a", 1) shows a 1. The input line is taken off the console first so that output does not
// mix with half-typed text.
void jswrap_interface_print(JsVar *args) {
  jsiConsoleRemoveInputLine();
  bool first = true;
  for (JsVarRef r = jsvHasChildren(args) ? args->firstChild : 0; r;
       r = _jsvGetAddressOf(r)->nextSibling) {
    JsvLocked value(jsvSkipName(_jsvGetAddressOf(r)));
    if (!first) jsiConsolePrintChar(' ');
    first = false;
    if (jsvIsString(value.get())) jsiConsolePrintStringVar(value.get());
    else jsfPrintJSON(value.get(), JSONF_FOR_PRINT);
  }
  jsiConsolePrintString("\n");
}

// Makes this object's device the console; an object without a device (USB here) sends the
// console nowhere.
JSW_METHOD(Serial, "setConsole", jswrap_serial_setConsole, 0x8000);
void jswrap_serial_setConsole(JsVar *parent) { jsiSetConsoleDevice(jsiGetDeviceFromClass(parent)); }

JSW_NAMESPACE(console);

JSW_STATIC(console, "log", jswrap_console_log, 0x0010);
void jswrap_console_log(JsVar *args) { jswrap_interface_print(args); }

JSW_FUNCTION("echo", jswrap_interface_echo, 0x0018);
void jswrap_interface_echo(bool echoOn) {
  // The bit is inverted: set means echo is off. The cast brings the complement, which C++ computes
  // as an int, back to the 16-bit width of the status word.
  if (echoOn) jsiStatus &= static_cast<uint16_t>(~JSI_STATUS_ECHO_OFF);
  else jsiStatus |= JSI_STATUS_ECHO_OFF;
}

namespace {
// Adapter for the function printer's text callback; the untyped pointer is the string being built,
// which the caller keeps locked.
void appendToString(const char *text, void *str) {
  jsvAppendString(static_cast<JsVar *>(str), text);
}

// The code that redefines the function: a plain declaration for a root function without a
// saved scope, else a replaceWith call that keeps the function's identity and scope.
[[nodiscard]] JsVar *editText(JsVar *name, JsVar *func) {
  JsVar *text = jsvNewFromEmptyString();
  if (!text) return nullptr;
  JsvLocked scope(jsvFindChildFromString(func, JSV_FUNCTION_SCOPE, false));
  JsvLocked rootValue(jsvSkipNameAndUnLock(jsvFindChildFromVar(execInfo.root, name, false)));
  // Identity matters here, not just the name: a path such as a.b is not a direct child of the
  // root, and a root entry of the same name may hold another function. Both cases take the
  // replaceWith form, as a declaration would create or overwrite a root function instead.
  if (!scope && rootValue.get() == func) {
    jsvAppendPrintf(text, "function %v", name);
    jsfGetJSONForFunctionWithCallback(func, JSONF_NONE, appendToString, text);
  } else {
    jsvAppendPrintf(text, "%v.replaceWith(function ", name);
    jsfGetJSONForFunctionWithCallback(func, JSONF_NONE, appendToString, text);
    jsvAppendString(text, ");");
  }
  return text;
}
} // namespace

// Accepts a name or the function itself. A name is looked up directly in the root, while for a
// function a path from the root is searched, which is what allows methods of objects. The
// generated code just replaces the input line, so nothing is redefined until it is entered.
JSW_FUNCTION("edit", jswrap_interface_edit, 0x0008);
void jswrap_interface_edit(JsVar *funcName) {
  JsvLocked name, func;
  if (jsvIsString(funcName)) {
    name.reset(jsvLockAgain(funcName));
    func.reset(jsvSkipNameAndUnLock(jsvFindChildFromVar(execInfo.root, funcName, false)));
  } else {
    func.reset(jsvLockAgainSafe(funcName));
    name.reset(jsvGetPathTo(execInfo.root, funcName, 2, nullptr));
  }
  if (!jsvIsString(name.get())) {
    jsExceptionHere(JSET_ERROR, "Edit should be called with edit(funcName) or edit('funcName')");
    return;
  }
  if (!jsvIsFunction(func.get())) {
    jsExceptionHere(JSET_ERROR, "Edit should be called with the name of a function");
    return;
  }
  JsvLocked text(editText(name.get(), func.get()));
  if (text) jsiReplaceInputLine(text.get());
}

JSW_FUNCTION("trace", jswrap_interface_trace, 0x0008);
void jswrap_interface_trace(JsVar *root) {
  jsiConsoleRemoveInputLine();
  jsvTrace(root ? root : execInfo.root, 0);
}

// ================================================================================================
// Board
// ================================================================================================
namespace {
// Shared by the busy and sleep indicators through a pointer to the pin variable. A value that is
// no valid pin becomes NO_PIN, which switches the indicator off. The old pin is driven low before
// the new one goes high, and naming the current pin again leaves its level alone.
void setIndicator(Pin *indicator, JsVar *pinVar) {
  Pin pin = jshGetPinFromVar(pinVar);
  if (!jshIsPinValid(pin)) pin = NO_PIN;
  Pin old = *indicator;
  *indicator = pin;
  if (pin == old) return;
  if (old != NO_PIN) jshPinOutput(old, false);
  if (pin != NO_PIN) jshPinOutput(pin, true);
}
} // namespace

JSW_FUNCTION("setBusyIndicator", jswrap_interface_setBusyIndicator, 0x0008);
void jswrap_interface_setBusyIndicator(JsVar *pinVar) { setIndicator(&pinBusyIndicator, pinVar); }

JSW_FUNCTION("setSleepIndicator", jswrap_interface_setSleepIndicator, 0x0008);
void jswrap_interface_setSleepIndicator(JsVar *pinVar) { setIndicator(&pinSleepIndicator, pinVar); }

JSW_FUNCTION("setDeepSleep", jswrap_interface_setDeepSleep, 0x0018);
void jswrap_interface_setDeepSleep(bool sleep) {
  if (sleep) jsiStatus |= JSI_STATUS_DEEP_SLEEP;
  else jsiStatus &= static_cast<uint16_t>(~JSI_STATUS_DEEP_SLEEP);
}

// The next pass counts the difference to the real clock as elapsed time (the clock itself cannot
// be set here). A time that is not a number leaves everything as it was.
JSW_FUNCTION("setTime", jswrap_interface_setTime, 0x0030);
void jswrap_interface_setTime(JsVarFloat time) {
  // The limit keeps the conversion to microseconds in range: 9e12 seconds gives 9e18, just under
  // the 9.22e18 of a signed 64-bit integer. Beyond that the cast would be undefined.
  if (!std::isfinite(time) || std::fabs(time) > 9e12) return;
  JsSysTime t = static_cast<JsSysTime>(time * 1000000);
  jsiLastIdleTime = t;
  jshSetSystemTime(t);
}

JSW_FUNCTION("getTime", jswrap_interface_getTime, 0x0006);
JsVarFloat jswrap_interface_getTime() {
  // Divides by the number of time units in 1000 ms, as floats to keep the fraction: 2500000 over
  // 1000000 gives 2.5 seconds.
  return static_cast<JsVarFloat>(jshGetSystemTime()) /
         static_cast<JsVarFloat>(jshGetTimeFromMilliseconds(1000));
}

JSW_FUNCTION("getSerial", jswrap_interface_getSerial, 0x0001);
JsVar *jswrap_interface_getSerial() {
  unsigned char serial[JSH_SERIAL_NUMBER_SIZE];
  int n = jshGetSerialNumber(serial, JSH_SERIAL_NUMBER_SIZE);
  // Room for two hex digits and a dash per byte, plus the terminator.
  char text[JSH_SERIAL_NUMBER_SIZE * 3 + 1];
  size_t len = 0;
  for (int i = 0; i < n; i++) {
    std::snprintf(text + len, sizeof text - len, "%02x", serial[i]);
    len += 2;
    // A dash follows each group of four bytes unless it is the last one, so de ad be ef 01 becomes
    // deadbeef-01. It overwrites the terminator snprintf left there, and the next snprintf writes
    // a new one.
    if ((i & 3) == 3 && i + 1 < n) text[len++] = '-';
  }
  // Needed when there are no serial bytes: the loop then writes nothing and the text must still be
  // a valid empty string.
  text[len] = 0;
  return jsvNewFromString(text);
}

JSW_FUNCTION("reset", jswrap_interface_reset, 0x0000);
// Just leaves a request, since the script that called this is still running from the state a reset
// would discard.
void jswrap_interface_reset() { jsiStatus |= JSI_STATUS_RESET_PENDING; }

#include "jsdump.h"

#include <cstring>

#include "jsdevices.h"
#include "jshardware.h"
#include "jsinteractive.h"
#include "jsjson.h"
#include "jsparse.h"
#include "jspin.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrapper.h"

namespace {

constexpr size_t NAME_BUFFER_SIZE = 64;

void put(vcbprintf_callback out, void *context, const char *text) { out(text, context); }

// A value as the dump writes it: the name of a root variable that holds this very cell, unless
// that variable is `self` (the name being written, so that `var a = 1` never reads `var a = a`);
// otherwise its JSON text.
[[nodiscard]] JsVar *rootHolderOf(JsVar *value, JsVar *self) {
  // Names holding null or a boolean share its cell: that says nothing about where it came from.
  if (!value || jsvIsNull(value) || jsvIsBoolean(value)) return nullptr;
  JsVar *holder = jsvGetArrayIndexOf(execInfo.root, value, true);
  if (holder == self) {
    jsvUnLock(holder);
    return nullptr;
  }
  return holder;
}

void dumpValue(vcbprintf_callback out, void *context, JsVar *value, JsVar *self) {
  if (JsvLocked holder{rootHolderOf(value, self)})
    return cbprintf(out, context, "%v", holder.get());
  jsfGetJSONWithCallback(value, JSONF_FOR_DUMP, out, context);
}

// An array with more holes than elements is written as Array(length) and an assignment per
// element, so that the dump costs time in its elements rather than in its length. Sparse arrays
// in it are written the same way down to a few levels (a cycle among them ends there).
constexpr unsigned SPARSE_ARRAY_LEVELS = 8;

bool isSparseArray(JsVar *value) {
  if (!jsvIsArray(value)) return false;
  uint32_t length = jsvGetArrayLengthFull(value);
  return length > 16 && jsvGetChildren(value) < length / 2;
}

[[nodiscard]] JsVar *elementPath(JsVar *path, JsVar *key) {
  return jsvVarPrintf(jsvIsIntegerKeyName(key) ? "%v[%v]" : "%v[%q]", path, key);
}

void dumpAssignedValue(vcbprintf_callback out, void *context, JsVar *path, JsVar *value,
                       JsVar *self, unsigned level = 0);

void dumpSparseArray(vcbprintf_callback out, void *context, JsVar *path, JsVar *arr,
                     unsigned level) {
  cbprintf(out, context, "Array(%f);\n", static_cast<double>(jsvGetArrayLengthFull(arr)));
  for (JsvObjectIter it(arr); it.has(); it.next()) {
    JsvLocked key(it.key()), element(it.value());
    JsvLocked at(elementPath(path, key.get()));
    if (!at) return;
    cbprintf(out, context, "%v = ", at.get());
    dumpAssignedValue(out, context, at.get(), element.get(), nullptr, level + 1);
  }
}

// The value of an assignment to `path` (whose "... = " is written) and the end of the statement.
void dumpAssignedValue(vcbprintf_callback out, void *context, JsVar *path, JsVar *value,
                       JsVar *self, unsigned level) {
  JsvLocked holder(rootHolderOf(value, self));
  if (!holder && path && level < SPARSE_ARRAY_LEVELS && isSparseArray(value))
    return dumpSparseArray(out, context, path, value, level);
  if (holder) cbprintf(out, context, "%v", holder.get());
  else jsfGetJSONWithCallback(value, JSONF_FOR_DUMP, out, context);
  put(out, context, ";\n");
}

bool isIdentifierKey(JsVar *key) {
  char text[NAME_BUFFER_SIZE];
  size_t len = jsvGetString(key, text, sizeof text);
  return len < sizeof text - 1 && isIDString(text);
}

// ".key" for a key that is an identifier, "[\"key\"]" for anything else (so the line still reads
// back as JavaScript).
void dumpMemberKey(vcbprintf_callback out, void *context, JsVar *key) {
  cbprintf(out, context, isIdentifierKey(key) ? ".%v" : "[%q]", key);
}

[[nodiscard]] JsVar *memberPath(JsVar *objectName, JsVar *key) {
  return jsvVarPrintf(isIdentifierKey(key) ? "%v.%v" : "%v[%q]", objectName, key);
}

// Each listener of one "#on" child: the value itself, or every element of an array of them.
void dumpListeners(vcbprintf_callback out, void *context, JsVar *objectName, JsVar *key,
                   JsVar *listeners) {
  JsvLocked event(jsvNewFromStringVar(key, 3, ~size_t{0}));
  if (!event) return;
  if (!jsvIsArray(listeners)) return jsiDumpEvent(out, context, objectName, event.get(), listeners);
  for (JsvObjectIter it(listeners); it.has(); it.next()) {
    JsvLocked listener(it.value());
    jsiDumpEvent(out, context, objectName, event.get(), listener.get());
  }
}

void dumpProperty(vcbprintf_callback out, void *context, JsVar *objectName, JsVar *key,
                  JsVar *value) {
  if (jsvIsStringEqual(key, "prototype") && jsvHasChildren(value)) {
    JsvLocked protoName(jsvVarPrintf("%v.prototype", objectName));
    if (protoName) jsiDumpObjectState(out, context, protoName.get(), value);
    return;
  }
  if (jsvIsString(key) && jsvIsStringEqualOrStartsWith(key, "#on", true))
    return dumpListeners(out, context, objectName, key, value);
  if (jsvIsNative(value)) return;
  cbprintf(out, context, "%v", objectName);
  dumpMemberKey(out, context, key);
  put(out, context, " = ");
  JsvLocked path(isSparseArray(value) ? memberPath(objectName, key) : nullptr);
  dumpAssignedValue(out, context, path.get(), value, key);
}

// ---- property attributes ------------------------------------------------------------------------
// JSON text has no attributes: a property that has some is written again with
// Object.defineProperty (an accessor only so), and a container that is not extensible is closed
// after its members.

void putFlag(vcbprintf_callback out, void *context, const char *field, bool on) {
  cbprintf(out, context, "%s: %s", field, on ? "true" : "false");
}

void dumpDescriptor(vcbprintf_callback out, void *context, JsVar *name) {
  JsvLocked value(jsvSkipName(name));
  uint16_t attrs = name->attrs;
  put(out, context, "{");
  if (attrs & JSV_ATTR_ACCESSOR) {
    for (const char *field : {"get", "set"}) {
      JsvLocked fn(jsvObjectGetChild(value.get(), field, 0));
      if (!fn) continue;
      cbprintf(out, context, "%s: ", field);
      dumpValue(out, context, fn.get(), nullptr);
      put(out, context, ", ");
    }
  } else {
    put(out, context, "value: ");
    dumpValue(out, context, value.get(), nullptr);
    put(out, context, ", ");
    putFlag(out, context, "writable", !(attrs & JSV_ATTR_READONLY));
    put(out, context, ", ");
  }
  putFlag(out, context, "enumerable", !(attrs & JSV_ATTR_HIDDEN));
  put(out, context, ", ");
  putFlag(out, context, "configurable", !(attrs & JSV_ATTR_FIXED));
  put(out, context, "}");
}

void dumpDefineProperty(vcbprintf_callback out, void *context, JsVar *path, JsVar *name) {
  cbprintf(out, context, "Object.defineProperty(%v, ", path);
  if (jsvIsIntegerKeyName(name)) cbprintf(out, context, "%d", jsvGetNameIndex(name));
  else cbprintf(out, context, "%q", name);
  put(out, context, ", ");
  dumpDescriptor(out, context, name);
  put(out, context, ");\n");
}

// The attributes inside a value written at `path`, down to a few levels (a cycle ends there).
// Containers another root variable holds are written with that variable; a function's prototype
// with the function.
void dumpAttributes(vcbprintf_callback out, void *context, JsVar *path, JsVar *container,
                    unsigned level) {
  if (!jsvHasChildren(container) || level >= SPARSE_ARRAY_LEVELS) return;
  JsvIsInternalChecker isInternal = jsvGetInternalFunctionCheckerFor(container);
  for (JsvObjectIter it(container); it.has(); it.next()) {
    JsvLocked key(it.key());
    if (isInternal && isInternal(key.get())) continue;
    if (jsvIsFunction(container) && jsvIsFunctionParameter(key.get())) continue;
    if (!jsvIsAccessorName(key.get())) {
      JsvLocked value(it.value());
      bool inner = jsvHasChildren(value.get()) && !JsvLocked(rootHolderOf(value.get(), nullptr)) &&
                   !(jsvIsFunction(container) && jsvIsStringEqual(key.get(), "prototype"));
      if (inner) {
        JsvLocked at(jsvIsIntegerKeyName(key.get()) ? elementPath(path, key.get())
                                                    : memberPath(path, key.get()));
        if (at) dumpAttributes(out, context, at.get(), value.get(), level + 1);
      }
    }
    if (key->attrs) dumpDefineProperty(out, context, path, key.get());
  }
  if (container->attrs & JSV_ATTR_LENGTH_FIXED)
    cbprintf(out, context, "Object.defineProperty(%v, \"length\", {writable: false});\n", path);
  if (container->attrs & JSV_ATTR_SEALED)
    cbprintf(out, context, "Object.preventExtensions(%v);\n", path);
}

// ---- the root scope -----------------------------------------------------------------------------

// Root children the dump leaves to others or never shows: the event loop's own lists, internal
// names (the hidden root among them) and the device objects (the hardware part sets them up).
bool isSkippedRootName(const char *name) {
  return !std::strcmp(name, "timers") || !std::strcmp(name, "watches") ||
         static_cast<unsigned char>(name[0]) == 0xFF || jshFromDeviceString(name) != 0;
}

void dumpFunction(vcbprintf_callback out, void *context, JsVar *name, JsVar *function) {
  cbprintf(out, context, "function %v", name);
  jsfGetJSONForFunctionWithCallback(function, JSONF_DEVICE_NAMES, out, context);
  put(out, context, "\n");
  jsiDumpObjectState(out, context, name, function);
}

// An object made from a prototype the root scope can reach is rebuilt with Object.create and
// then given its own properties; false when its prototype cannot be named.
bool dumpObjectFromPrototype(vcbprintf_callback out, void *context, JsVar *name, JsVar *object) {
  if (!jsvIsObject(object)) return false;
  JsvLocked proto(jsvObjectGetChild(object, "__proto__", 0));
  if (!proto) return false;
  JsvLocked path(jsvGetPathTo(execInfo.root, proto.get(), 4, nullptr));
  if (!path) return false;
  cbprintf(out, context, "Object.create(%v);\n", path.get());
  jsiDumpObjectState(out, context, name, object);
  return true;
}

void dumpRootValue(vcbprintf_callback out, void *context, JsVar *name, JsVar *value) {
  if (jsvIsFunction(value)) return dumpFunction(out, context, name, value);
  cbprintf(out, context, "var %v = ", name);
  if (dumpObjectFromPrototype(out, context, name, value)) return;
  dumpAssignedValue(out, context, name, value, name);
  dumpAttributes(out, context, name, value, 0);
}

// A global with attributes (defined on `this`) is defined again after its value; an accessor
// only so.
void dumpRootChild(vcbprintf_callback out, void *context, JsVar *name, JsVar *value) {
  char text[NAME_BUFFER_SIZE];
  jsvGetString(name, text, sizeof text);
  if (jswIsBuiltInObject(text)) return jsiDumpObjectState(out, context, name, value);
  if (isSkippedRootName(text) || jsvIsNative(value)) return;
  if (!jsvIsAccessorName(name)) dumpRootValue(out, context, name, value);
  if (!name->attrs) return;
  JsvLocked global(jsvNewFromString("this"));
  if (global) dumpDefineProperty(out, context, global.get(), name);
}

// ---- timers and watches -------------------------------------------------------------------------

[[nodiscard]] JsVar *hiddenList(const char *name) {
  return execInfo.hiddenRoot ? jsvObjectGetChild(execInfo.hiddenRoot, name, 0) : nullptr;
}

double childMilliseconds(JsVar *record, const char *name) {
  return jshGetMillisecondsFromTime(jsvGetLongIntegerAndUnLock(jsvObjectGetChild(record, name, 0)));
}

// A timer's extra arguments follow its period, so the call made again passes them too.
void dumpTimer(vcbprintf_callback out, void *context, JsVar *timer) {
  JsvLocked interval(jsvObjectGetChild(timer, "interval", 0));
  put(out, context, interval ? "setInterval(" : "setTimeout(");
  JsvLocked callback(jsvObjectGetChild(timer, "callback", 0));
  dumpValue(out, context, callback.get(), nullptr);
  cbprintf(out, context, ", %f", childMilliseconds(timer, interval ? "interval" : "time"));
  JsvLocked args(jsvObjectGetChild(timer, "args", 0));
  if (jsvIsArray(args.get())) {
    for (JsvObjectIter it(args.get()); it.has(); it.next()) {
      JsvLocked arg(it.value());
      put(out, context, ", ");
      dumpValue(out, context, arg.get(), nullptr);
    }
  }
  put(out, context, ");\n");
}

// A pending debounce timer (it has "watch") belongs to its watch, which setWatch rebuilds; as a
// plain setTimeout it would call the watch's callback once more without an event.
void dumpTimers(vcbprintf_callback out, void *context) {
  JsvLocked timers(hiddenList("timers"));
  if (!jsvHasChildren(timers.get())) return;
  for (JsvObjectIter it(timers.get()); it.has(); it.next()) {
    JsvLocked timer(it.value());
    JsvLocked watch(jsvObjectGetChild(timer.get(), "watch", 0));
    if (jsvIsObject(timer.get()) && !watch) dumpTimer(out, context, timer.get());
  }
}

void dumpWatch(vcbprintf_callback out, void *context, JsVar *watch) {
  put(out, context, "setWatch(");
  JsvLocked callback(jsvObjectGetChild(watch, "callback", 0));
  dumpValue(out, context, callback.get(), nullptr);
  put(out, context, ", ");
  JsvLocked pin(jsvObjectGetChild(watch, "pin", 0));
  jsfGetJSONWithCallback(pin.get(), JSONF_FOR_DUMP, out, context);
  bool recur = jsvGetBoolAndUnLock(jsvObjectGetChild(watch, "recur", 0));
  JsVarInt edge = jsvGetIntegerAndUnLock(jsvObjectGetChild(watch, "edge", 0));
  const char *edgeName = edge > 0 ? "rising" : edge < 0 ? "falling" : "both";
  cbprintf(out, context, ", { repeat:%s, edge:'%s'", recur ? "true" : "false", edgeName);
  double debounce = childMilliseconds(watch, "debounce");
  if (debounce > 0) cbprintf(out, context, ", debounce : %f", debounce);
  put(out, context, " });\n");
}

void dumpWatches(vcbprintf_callback out, void *context) {
  JsvLocked watches(hiddenList("watches"));
  if (!jsvHasChildren(watches.get())) return;
  for (JsvObjectIter it(watches.get()); it.has(); it.next()) {
    JsvLocked watch(it.value());
    if (jsvIsObject(watch.get())) dumpWatch(out, context, watch.get());
  }
}

// ---- hardware -----------------------------------------------------------------------------------

void dumpPin(vcbprintf_callback out, void *context, Pin pin) {
  uint8_t state = jshPinGetState(pin);
  switch (state & JSHPINSTATE_MASK) {
  case JSHPINSTATE_GPIO_OUT:
  case JSHPINSTATE_GPIO_OUT_OPENDRAIN: {
    bool on = state & JSHPINSTATE_PIN_IS_ON;
    if (pin == LED1_PININDEX && !on) return; // the board's LED starts off anyway
    cbprintf(out, context, "digitalWrite(%p,%d);\n", pin, on ? 1 : 0);
    if ((state & JSHPINSTATE_MASK) == JSHPINSTATE_GPIO_OUT_OPENDRAIN)
      cbprintf(out, context, "pinMode(%p,\"opendrain\");\n", pin);
    return;
  }
  case JSHPINSTATE_GPIO_IN_PULLUP:
    cbprintf(out, context, "pinMode(%p,\"input_pullup\");\n", pin);
    return;
  case JSHPINSTATE_GPIO_IN_PULLDOWN:
    cbprintf(out, context, "pinMode(%p,\"input_pulldown\");\n", pin);
    return;
  default: return;
  }
}

} // namespace

// ================================================================================================
// Entry points
// ================================================================================================

void jsiDumpEvent(vcbprintf_callback out, void *context, JsVar *objectName, JsVar *eventName,
                  JsVar *listener) {
  cbprintf(out, context, "%v.on(%q, ", objectName, eventName);
  dumpValue(out, context, listener, nullptr);
  put(out, context, ");\n");
}

void jsiDumpObjectState(vcbprintf_callback out, void *context, JsVar *name, JsVar *object) {
  if (!jsvHasChildren(object)) return;
  JsvIsInternalChecker isInternal = jsvGetInternalFunctionCheckerFor(object);
  for (JsvObjectIter it(object); it.has(); it.next()) {
    JsvLocked key(it.key());
    if (isInternal && isInternal(key.get())) continue;
    if (jsvIsAccessorName(key.get())) continue; // written by its attributes
    JsvLocked value(it.value());
    dumpProperty(out, context, name, key.get(), value.get());
  }
  dumpAttributes(out, context, name, object, 0);
}

void jsiDumpSerialInitialisation(vcbprintf_callback out, void *context, const char *deviceName,
                                 bool humanReadable) {
  JsvLocked serial(jspGetGlobal(deviceName));
  if (!serial) return;
  if (humanReadable) {
    JsvLocked name(jsvNewFromString(deviceName));
    if (name) jsiDumpObjectState(out, context, name.get(), serial.get());
  }
  JsvLocked baud(jsvObjectGetChild(serial.get(), "_baudrate", 0));
  JsvLocked options(jsvObjectGetChild(serial.get(), "_options", 0));
  if (!baud && !options) return;
  JsVarInt rate = jsvGetInteger(baud.get());
  cbprintf(out, context, "%s.setup(%d", deviceName, rate > 0 ? rate : 9600);
  if (jsvIsObject(options.get())) {
    put(out, context, ", ");
    jsfGetJSONWithCallback(options.get(), JSONF_DEVICE_NAMES, out, context);
  }
  put(out, context, ");\n");
}

void jsiDumpDeviceInitialisation(vcbprintf_callback out, void *context, const char *deviceName) {
  JsvLocked device(jspGetGlobal(deviceName));
  if (!device) return;
  JsvLocked options(jsvObjectGetChild(device.get(), "_options", 0));
  if (!options) return;
  cbprintf(out, context, "%s.setup(", deviceName);
  if (jsvIsObject(options.get()))
    jsfGetJSONWithCallback(options.get(), JSONF_DEVICE_NAMES, out, context);
  put(out, context, ");\n");
}

void jsiDumpHardwareInitialisation(vcbprintf_callback out, void *context, bool humanReadable) {
  if (jsiStatus & JSI_STATUS_ECHO_OFF) put(out, context, "echo(0);");
  if (pinBusyIndicator != NO_PIN)
    cbprintf(out, context, "setBusyIndicator(%p);\n", pinBusyIndicator);
  if (pinSleepIndicator != NO_PIN)
    cbprintf(out, context, "setSleepIndicator(%p);\n", pinSleepIndicator);
  if (jsiStatus & JSI_STATUS_DEEP_SLEEP) put(out, context, "setDeepSleep(1);\n");
  jsiDumpSerialInitialisation(out, context, "USB", humanReadable);
  for (const char *serial : {"Serial1", "Serial2", "Serial3", "Serial4", "Serial5", "Serial6"})
    jsiDumpSerialInitialisation(out, context, serial, humanReadable);
  jsiDumpDeviceInitialisation(out, context, "SPI1");
  jsiDumpDeviceInitialisation(out, context, "I2C1");
  for (Pin pin = 0; jshIsPinValid(pin); pin++) dumpPin(out, context, pin);
}

void jsiDumpState(vcbprintf_callback out, void *context) {
  if (execInfo.root) {
    for (JsvObjectIter it(execInfo.root); it.has(); it.next()) {
      JsvLocked name(it.key());
      JsvLocked value(it.value());
      dumpRootChild(out, context, name.get(), value.get());
    }
  }
  dumpTimers(out, context);
  dumpWatches(out, context);
  jsiDumpHardwareInitialisation(out, context, true);
}

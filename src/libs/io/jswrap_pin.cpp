/*
 * Gives pin values their methods by turning `this` back into a pin number on each call and handing
 * it on. Immediate reads and writes go to the hardware layer, mode calls to the jswrap_io
 * functions, and timed writes to the utility timer. Nothing is cached here, and getInfo builds a
 * fresh object from the pinInfo table.
 */
#include "jswrap_pin.h"

#include <cmath>

#include "jshardware.h"
#include "jspininfo.h"
#include "jstimer.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jswrap_io.h"
#include "jswrapper.h"

JSW_CLASS(Pin, jswrap_pin_constructor, 0x0009);
JsVar *jswrap_pin_constructor(JsVar *value) {
  // An invalid pin gives no value and raises no exception here, unlike writeAtTime.
  Pin pin = jshGetPinFromVar(value);
  return jshIsPinValid(pin) ? jsvNewFromPin(pin) : nullptr;
}

JSW_METHOD(Pin, "read", jswrap_pin_read, 0x8003);
bool jswrap_pin_read(JsVar *parent) { return jshPinInput(jshGetPinFromVar(parent)); }

JSW_METHOD(Pin, "set", jswrap_pin_set, 0x8000);
void jswrap_pin_set(JsVar *parent) { jshPinOutput(jshGetPinFromVar(parent), true); }

JSW_METHOD(Pin, "reset", jswrap_pin_reset, 0x8000);
void jswrap_pin_reset(JsVar *parent) { jshPinOutput(jshGetPinFromVar(parent), false); }

JSW_METHOD(Pin, "write", jswrap_pin_write, 0x8018);
void jswrap_pin_write(JsVar *parent, bool value) { jshPinOutput(jshGetPinFromVar(parent), value); }

// `time` is a system time in seconds, as getTime() gives; the timer thread makes the change.
JSW_METHOD(Pin, "writeAtTime", jswrap_pin_writeAtTime, 0x8198);
void jswrap_pin_writeAtTime(JsVar *parent, bool value, JsVarFloat time) {
  Pin pin = jshGetPinFromVar(parent);
  if (!jshIsPinValid(pin)) {
    jsExceptionHere(JSET_ERROR, "Invalid pin!");
    return;
  }
  // NaN and infinities are refused before the conversion to system time; a time of 1.5 is passed
  // on as 1500 ms.
  if (!std::isfinite(time)) {
    jsExceptionHere(JSET_ERROR, "Time must be a number");
    return;
  }
  jstPinOutputAtTime(jshGetTimeFromMilliseconds(time * 1000), &pin, 1, value);
}

JSW_METHOD(Pin, "getMode", jswrap_pin_getMode, 0x8001);
JsVar *jswrap_pin_getMode(JsVar *parent) { return jswrap_io_getPinMode(jshGetPinFromVar(parent)); }

JSW_METHOD(Pin, "mode", jswrap_pin_mode, 0x8008);
void jswrap_pin_mode(JsVar *parent, JsVar *mode) {
  jswrap_io_pinMode(jshGetPinFromVar(parent), mode);
}

JSW_METHOD(Pin, "getInfo", jswrap_pin_getInfo, 0x8001);
JsVar *jswrap_pin_getInfo(JsVar *parent) {
  Pin pin = jshGetPinFromVar(parent);
  // This check must precede the table lookup, as the pin number is the index.
  if (!jshIsPinValid(pin)) return nullptr;
  const JshPinInfo &info = pinInfo[pin];
  JsvLocked obj(jsvNewWithFlags(JSV_OBJECT));
  if (!obj) return nullptr;
  // Ports count from 1, so port 1 gives character 65, "A".
  char port[2] = {static_cast<char>(info.port + 64), 0};
  jsvObjectSetChildAndUnLock(obj.get(), "port", jsvNewFromString(port));
  jsvObjectSetChildAndUnLock(obj.get(), "num", jsvNewFromInteger(info.pin));
  // Zero means no analog input, and "channel" is then left out; otherwise the low five bits are
  // the channel.
  if (info.analog)
    jsvObjectSetChildAndUnLock(obj.get(), "channel", jsvNewFromInteger(info.analog & 0x1F));
  JsvLocked functions(jsvNewWithFlags(JSV_OBJECT));
  // A pin with no function still gets an empty "functions" object. The entry is keyed by device
  // name and number, with the role as its "type".
  if (info.function && functions) {
    char name[16], role[16];
    jshPinFunctionToString(info.function, JSPFTS_DEVICE | JSPFTS_DEVICE_NUMBER, name, sizeof name);
    jshPinFunctionToString(info.function, JSPFTS_TYPE, role, sizeof role);
    JsvLocked fn(jsvNewWithFlags(JSV_OBJECT));
    if (fn) {
      jsvObjectSetChildAndUnLock(fn.get(), "type", jsvNewFromString(role));
      jsvObjectSetChildAndUnLock(fn.get(), "af", jsvNewFromInteger(info.function & JSH_AF_MASK));
      jsvObjectSetChild(functions.get(), name, fn.get());
    }
  }
  jsvObjectSetChild(obj.get(), "functions", functions.get());
  return obj.release();
}

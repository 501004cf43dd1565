/*
 * Configures serial devices and sends bytes to them on behalf of script objects. Each method finds
 * its device number from the object through jsiGetDeviceFromClass, so the objects hold only
 * settings. setup gathers defaults, baud rate and options into one JshUSARTInfo, applies it, then
 * records the rate and options on the object for later calls. Output is sent byte by byte through
 * jshTransmit, from either a string or iterated values.
 */
#include "jswrap_serial.h"

#include "jsdevices.h"
#include "jshardware.h"
#include "jsparse.h"
#include "jspininfo.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrapper.h"

JSW_CLASS(Serial, jswrap_serial_constructor, 0x0001);
JsVar *jswrap_serial_constructor() { return jspNewObject(nullptr, "Serial"); }

// ---- the device objects -------------------------------------------------------------------------
// Made on first use, in the root scope, tagged with their device number (USB has none here).
JSW_FUNCTION("LoopbackA", jswrap_serial_LoopbackA, 0x7001);
JsVar *jswrap_serial_LoopbackA() {
  return jsvSkipNameAndUnLock(jspNewObject("LoopbackA", "Serial"));
}
JSW_FUNCTION("LoopbackB", jswrap_serial_LoopbackB, 0x7001);
JsVar *jswrap_serial_LoopbackB() {
  return jsvSkipNameAndUnLock(jspNewObject("LoopbackB", "Serial"));
}
JSW_FUNCTION("Serial1", jswrap_serial_Serial1, 0x7001);
JsVar *jswrap_serial_Serial1() { return jsvSkipNameAndUnLock(jspNewObject("Serial1", "Serial")); }
JSW_FUNCTION("Serial2", jswrap_serial_Serial2, 0x7001);
JsVar *jswrap_serial_Serial2() { return jsvSkipNameAndUnLock(jspNewObject("Serial2", "Serial")); }
JSW_FUNCTION("Serial3", jswrap_serial_Serial3, 0x7001);
JsVar *jswrap_serial_Serial3() { return jsvSkipNameAndUnLock(jspNewObject("Serial3", "Serial")); }
JSW_FUNCTION("Serial4", jswrap_serial_Serial4, 0x7001);
JsVar *jswrap_serial_Serial4() { return jsvSkipNameAndUnLock(jspNewObject("Serial4", "Serial")); }
JSW_FUNCTION("Serial5", jswrap_serial_Serial5, 0x7001);
JsVar *jswrap_serial_Serial5() { return jsvSkipNameAndUnLock(jspNewObject("Serial5", "Serial")); }
JSW_FUNCTION("Serial6", jswrap_serial_Serial6, 0x7001);
JsVar *jswrap_serial_Serial6() { return jsvSkipNameAndUnLock(jspNewObject("Serial6", "Serial")); }
JSW_FUNCTION("USB", jswrap_serial_USB, 0x7001);
JsVar *jswrap_serial_USB() { return jsvSkipNameAndUnLock(jspNewObject("USB", "Serial")); }

// ---- set-up -------------------------------------------------------------------------------------
namespace {
// Both limits are accepted, and the upper one fits in uint32_t, so the cast in setup loses
// nothing.
constexpr JsVarInt MIN_BAUD = 101, MAX_BAUD = 10000000;

// Parity: "o"/"odd" 1, "e"/"even" 2, an integer as it is, anything else none; -1 when invalid.
int parityOf(JsVar *v) {
  int parity = 0;
  if (jsvIsString(v)) {
    if (jsvIsStringEqual(v, "o") || jsvIsStringEqual(v, "odd")) parity = 1;
    if (jsvIsStringEqual(v, "e") || jsvIsStringEqual(v, "even")) parity = 2;
  } else if (jsvIsInt(v)) {
    parity = jsvGetInteger(v);
  }
  // Also catches integers out of range: 2 passes as even, 3 raises an exception.
  if (parity >= 0 && parity <= 2) return parity;
  jsExceptionHere(JSET_ERROR, "Invalid parity %d", parity);
  return -1;
}

// The return value says whether the option was valid, not whether flow control is on; that goes
// into xOnXOff. Undefined, null and "none" all succeed with it off.
bool flowOf(JsVar *v, bool *xOnXOff) {
  *xOnXOff = false;
  if (jsvIsUndefined(v) || jsvIsNull(v) || (jsvIsString(v) && jsvIsStringEqual(v, "none")))
    return true;
  if (jsvIsString(v) && jsvIsStringEqual(v, "xon")) return *xOnXOff = true;
  jsExceptionHere(JSET_ERROR, "Invalid flow control: %q", v);
  return false;
}

// The options into `info`; false (an exception raised) ends the set-up.
bool readSerialOptions(JsVar *options, JshUSARTInfo *info) {
  // Read into full-size integers first, as the info fields are narrower; they are copied back once
  // the range is checked.
  JsVarInt bytesize = info->bytesize, stopbits = info->stopbits;
  JsVar *parity = nullptr, *flow = nullptr;
  // "path" is listed without a destination because setup reads it from the options object itself.
  // The count passed below must match the number of entries here.
  jsvConfigObject configs[] = {
      {"rx", JSV_PIN, &info->pinRX},        {"tx", JSV_PIN, &info->pinTX},
      {"ck", JSV_PIN, &info->pinCK},        {"bytesize", JSV_INTEGER, &bytesize},
      {"stopbits", JSV_INTEGER, &stopbits}, {"parity", JSV_STRING_0, &parity},
      {"flow", JSV_STRING_0, &flow},        {"path", JSV_STRING_0, nullptr},
  };
  bool ok = jsvReadConfigObject(options, configs, 8);
  // Takes over the locks before the result is tested, so values read ahead of a failure are still
  // released.
  JsvLocked parityVar(parity), flowVar(flow);
  if (!ok) return false;
  int p = parityOf(parityVar.get());
  if (p < 0 || !flowOf(flowVar.get(), &info->xOnXOff)) return false;
  if (bytesize < 5 || bytesize > 8) {
    jsExceptionHere(JSET_ERROR, "Invalid bytesize %d: 5 to 8 bits", static_cast<int>(bytesize));
    return false;
  }
  // On an earlier failure the pins in info may already have changed, which does no harm as setup
  // then drops the whole structure. Any stop bit count but 2 becomes 1, so 0 and 3 both give 1.
  info->parity = static_cast<uint8_t>(p);
  info->bytesize = static_cast<uint8_t>(bytesize);
  info->stopbits = static_cast<uint8_t>(stopbits == 2 ? 2 : 1);
  return true;
}
} // namespace

JSW_METHOD(Serial, "setup", jswrap_serial_setup, 0x8048);
void jswrap_serial_setup(JsVar *parent, JsVar *baud, JsVar *options) {
  IOEventFlags device = jsiGetDeviceFromClass(parent);
  if (!jshIsSerialDevice(device)) return;
  JshUSARTInfo info;
  // Defaults come first, so whatever the arguments leave out keeps a defined value.
  jshUSARTInitInfo(&info);
  if (!jsvIsUndefined(baud)) {
    JsVarFloat rate = jsvGetFloat(baud);
    // The range test precedes the cast, which keeps the conversion in bounds and also rejects NaN.
    // 9600.5 fails the whole-number test.
    if (rate >= MIN_BAUD && rate <= MAX_BAUD && rate == static_cast<JsVarInt>(rate))
      info.baudRate = static_cast<uint32_t>(rate);
    else jsExceptionHere(JSET_ERROR, "Invalid baud rate specified"); // set up at 9600 all the same
  }
  // Leaving the options out reuses those of the last setup, so a call that changes only the baud
  // rate keeps its pins and framing.
  JsvLocked stored(jsvIsUndefined(options) ? jsvObjectGetChild(parent, "_options", 0) : nullptr);
  if (stored) options = stored.get();
  // Returning here leaves the device and the stored settings as they were.
  if (!readSerialOptions(options, &info)) return;
  if (jsvIsObject(options)) {
    JsvLocked path(jsvObjectGetChild(options, "path", 0));
    if (path) jsvObjectSetChild(parent, "path", path.get());
  }
  // Only the hardware ports take the full settings. Other serial devices use just the flow control
  // flag, though their options are still checked.
  if (device >= DEV_SERIAL1 && device <= DEV_SERIAL_LAST) jshUSARTSetup(device, &info);
  else jshSetFlowControlEnabled(device, info.xOnXOff);
  // Records the rate in info rather than the argument, so after a rejected baud rate this is the
  // default.
  jsvObjectSetChildAndUnLock(parent, "_baudrate",
                             jsvNewFromInteger(static_cast<JsVarInt>(info.baudRate)));
  if (jsvIsObject(options)) jsvObjectSetChild(parent, "_options", options);
  else jsvRemoveNamedChild(parent, "_options");
}

// ---- output -------------------------------------------------------------------------------------
namespace {
void transmitString(IOEventFlags device, JsVar *str) {
  for (JsvStringIter it(str, 0); it.has(); it.next())
    jshTransmit(device, static_cast<uint8_t>(it.ch()));
}

// Callback for jsvIterateCallback, with the device passed by pointer. Only the low eight bits are
// sent, so 321 goes out as 65.
void transmitValue(int value, void *device) {
  jshTransmit(*static_cast<IOEventFlags *>(device), static_cast<uint8_t>(value));
}
} // namespace

JSW_METHOD(Serial, "print", jswrap_serial_print, 0x8008);
void jswrap_serial_print(JsVar *parent, JsVar *data) {
  // The data is converted to a string first, so a number is sent as its digits; write sends it as
  // a byte.
  JsvLocked str(jsvAsString(data));
  transmitString(jsiGetDeviceFromClass(parent), str.get());
}

JSW_METHOD(Serial, "println", jswrap_serial_println, 0x8008);
void jswrap_serial_println(JsVar *parent, JsVar *data) {
  jswrap_serial_print(parent, data);
  IOEventFlags device = jsiGetDeviceFromClass(parent);
  jshTransmit(device, '\r');
  jshTransmit(device, '\n');
}

JSW_METHOD(Serial, "write", jswrap_serial_write, 0x8010);
void jswrap_serial_write(JsVar *parent, JsVar *args) {
  IOEventFlags device = jsiGetDeviceFromClass(parent);
  // Passing the address of a local is fine because the iteration ends before this method returns.
  jsvIterateCallback(args, transmitValue, &device);
}

JSW_METHOD(Serial, "onData", jswrap_serial_onData, 0x8008);
// Only warns; the function passed in is not registered.
void jswrap_serial_onData(JsVar *, JsVar *) {
  jsWarn("Serial.onData(func) has now been replaced with Serial.on(`data`, func).");
}

JSW_STATIC(Serial, "find", jswrap_serial_find, 0x0029);
// The lookup covers the functions from JSH_USART1 to JSH_USART6, so only hardware ports can be
// found, not USB or the loopback devices.
JsVar *jswrap_serial_find(Pin pin) { return jshGetDeviceObjectFor(JSH_USART1, JSH_USART6, pin); }

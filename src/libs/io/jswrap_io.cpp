/*
 * Backs the script functions for digital pins, pulse trains, pin modes, shifted output, analog
 * access and raw memory. Arguments are unpacked and checked by small helpers in unnamed
 * namespaces, and problems found there are raised as script exceptions. digitalWrite, digitalRead
 * and shiftOut share one bit order: the last pin of an array is the least significant bit. Pulse
 * edges and software PWM run on the utility timer, though digitalPulse itself blocks until its
 * train has ended. A per-pin manual flag links the calls: pinMode sets or clears it, and
 * digitalPulse and shiftOut keep the mode of a data pin that carries it.
 */
#include "jswrap_io.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "jshardware.h"
#include "jshmemory.h"
#include "jsparse.h"
#include "jstimer.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrapper.h"

// ================================================================================================
// Digital pins
// ================================================================================================
namespace {
// A value is spread over at most 32 pins: one bit each.
constexpr JsVarInt MAX_PIN_GROUP = 32;

// Raises the exception itself, so a caller only has to return on false. Callers test this before
// touching a pin, so an oversized group changes nothing.
bool groupSizeOk(JsVar *pins, JsVarInt max) {
  JsVarInt n = jsvGetArrayLength(pins);
  if (n <= max) return true;
  jsExceptionHere(JSET_ERROR, "Too many pins! %d Maximum.", static_cast<int>(max));
  return false;
}

// The item's lock is handed straight to the converting call, which releases it.
Pin arrayPin(JsVar *pins, JsVarInt index) {
  return jshGetPinFromVarAndUnLock(jsvGetArrayItem(pins, index));
}
} // namespace

JSW_FUNCTION("digitalWrite", jswrap_io_digitalWrite, 0x0108);
// Accepts one pin or an array. For an array the value is spread as bits: 5 written to [A, B, C]
// sets C to 1, B to 0 and A to 1. For a single pin, a nonzero value means high.
void jswrap_io_digitalWrite(JsVar *pinVar, JsVarInt value) {
  if (!jsvIsArray(pinVar)) {
    jshPinOutput(jshGetPinFromVar(pinVar), value != 0);
    return;
  }
  if (!groupSizeOk(pinVar, MAX_PIN_GROUP)) return;
  // The last pin takes bit 0.
  auto bits = static_cast<uint32_t>(value);
  // Walks from the last pin to the first, dropping one bit per pin. An error stops the walk, and
  // pins already written keep their new levels.
  for (JsVarInt i = jsvGetArrayLength(pinVar) - 1; i >= 0 && !jspHasError(); i--, bits >>= 1)
    jshPinOutput(arrayPin(pinVar, i), bits & 1);
}

JSW_FUNCTION("digitalRead", jswrap_io_digitalRead, 0x000C);
// The inverse of digitalWrite: each pin read pushes the earlier ones up a bit, so [A, B, C]
// reading 1, 0, 1 gives 5. An empty array gives 0, as does an oversized one, which also raises an
// error.
JsVarInt jswrap_io_digitalRead(JsVar *pinVar) {
  if (!jsvIsArray(pinVar)) return jshPinInput(jshGetPinFromVar(pinVar));
  if (!groupSizeOk(pinVar, MAX_PIN_GROUP)) return 0;
  uint32_t result = 0;
  for (JsVarInt i = 0, n = jsvGetArrayLength(pinVar); i < n && !jspHasError(); i++)
    result = result << 1 | jshPinInput(arrayPin(pinVar, i));
  return static_cast<JsVarInt>(result);
}

// ================================================================================================
// Pulses
// ================================================================================================
// The edges of a pulse train are written by the utility timer at their times; the call itself
// waits, as the pulse's length, in slices that Ctrl-C ends (the pin is then left at its end
// level). Times are in seconds.
namespace {
// One level change at an absolute system time in microseconds.
struct Edge {
  JsSysTime at;
  bool value;
};

// Rejects NaN and infinities as well as negatives, because addPulse converts the time to an
// integer. Zero is accepted and yields two edges at the same moment.
bool isPulseTime(JsVarFloat t) { return std::isfinite(t) && t >= 0; }

// Appends a start and an end edge and moves *at to the end, where the next pulse begins. Times of
// 1 ms and 2 ms starting high give high at 0, low at 1000, low again at 1000 and high at 3000
// microseconds. The repeated edge is harmless to the level.
void addPulse(std::vector<Edge> *edges, JsSysTime *at, bool value, JsVarFloat seconds) {
  edges->push_back({*at, value});
  *at += static_cast<JsSysTime>(seconds * 1000000);
  edges->push_back({*at, !value});
}

// Identifies a train's queued tasks by pin and by the time of its last edge; passed to the timer's
// search functions as their user data.
struct PendingEdges {
  Pin pin;
  JsSysTime until;
};
// Repeating tasks and tasks due after the train's end do not match, so waiting for the train or
// cancelling it leaves them alone.
bool isPendingEdge(const UtilTimerTask *task, void *data) {
  auto *p = static_cast<PendingEdges *>(data);
  return jstPinTaskChecker(task, &p->pin) && !task->repeatInterval && task->time <= p->until;
}

// Sleeps towards `until`, at least 0.1 ms and at most 10 ms at a time.
void sleepSlice(JsSysTime until) {
  constexpr JsSysTime SLICE = 10000, MIN_SLICE = 100;
  // Short slices let the calling loops notice an interrupt soon: with 25 ms left they sleep about
  // 10, 10 and 5 ms.
  JsSysTime left = until - jshGetSystemTime();
  usleep(static_cast<useconds_t>(left < MIN_SLICE ? MIN_SLICE : left < SLICE ? left : SLICE));
}

// Queues the edges after the first (written now). While the queue is full of this train's own
// edges, room comes as they run; a queue full of other tasks is jstPinOutputAtTime's to refuse.
void playEdges(Pin pin, const std::vector<Edge> &edges) {
  // A pin whose mode was chosen through pinMode keeps it; any other becomes a plain output.
  if (!jshGetPinStateIsManual(pin)) jshPinSetState(pin, JSHPINSTATE_GPIO_OUT);
  // front() and back() need at least one edge, which the caller ensures.
  jshPinSetValue(pin, edges.front().value);
  PendingEdges pending{pin, edges.back().at};
  UtilTimerTask task;
  for (size_t i = 1; i < edges.size() && !jspIsInterrupted() && !jspHasError(); i++) {
    // Waits while at most one slot is free, but only as long as one of this train's edges is still
    // queued, since only those are certain to run out by the train's end.
    while (jstGetTaskCount() + 1 >= UTILTIMERTASK_TASKS && !jspIsInterrupted() &&
           utilTimerGetLastTask(isPendingEdge, &pending, &task))
      sleepSlice(edges[i].at);
    // The wait above may have ended through an interrupt, in which case nothing more may be
    // queued.
    if (!jspIsInterrupted()) jstPinOutputAtTime(edges[i].at, &pin, 1, edges[i].value);
  }
  // Keeps the call from returning before the last queued edge has run. This also happens when an
  // error cut the queuing short.
  while (!jspIsInterrupted() && utilTimerGetLastTask(isPendingEdge, &pending, &task))
    sleepSlice(pending.until);
  if (!jspIsInterrupted()) return;
  // Each pass removes one matching task. The queue must be emptied before the final write, or a
  // leftover edge could change the pin again afterwards.
  while (utilTimerRemoveTask(isPendingEdge, &pending)) {}
  jshPinSetValue(pin, edges.back().value);
}
} // namespace

JSW_FUNCTION("digitalPulse", jswrap_io_digitalPulse, 0x02E8);
// Builds the whole list of edges before touching the pin, so a bad argument leaves the pin as it
// was. A single unusable time is an error, while inside an iterable it is skipped.
void jswrap_io_digitalPulse(Pin pin, bool value, JsVar *times) {
  if (!jshIsPinValid(pin)) {
    jsExceptionHere(JSET_ERROR, "Invalid pin!");
    return;
  }
  std::vector<Edge> edges;
  // Read once, so every edge is an offset from the same start and delays in queuing do not add up.
  JsSysTime at = jshGetSystemTime();
  if (jsvIsNumeric(times)) {
    JsVarFloat t = jsvGetFloat(times);
    if (!isPulseTime(t)) {
      jsExceptionHere(JSET_ERROR,
                      "Pulse Time given for digitalPulse is less than 0, or not a number");
      return;
    }
    addPulse(&edges, &at, value, t);
  } else if (jsvIsIterable(times)) {
    // An element that is not a usable time is skipped; the level still inverts.
    for (JsvGenericIter it(times); it.has(); it.next(), value = !value) {
      JsVarFloat t = jsvIteratorGetFloatValue(it.get());
      if (isPulseTime(t)) addPulse(&edges, &at, value, t);
    }
  } else {
    jsExceptionHere(JSET_ERROR, "Expecting a number or array, got %t", times);
    return;
  }
  // An empty array, or one without a usable time, leaves the pin untouched.
  if (!edges.empty()) playEdges(pin, edges);
}

// ================================================================================================
// Modes
// ================================================================================================
namespace {
// sysfs has no say over the pull resistors, so these modes rely on the board's own set-up.
void warnAboutPulls(Pin pin, uint8_t state) {
  // Shared by all pins, so the warning appears once per process and names only the first pin that
  // needed it.
  static bool warned = false;
  bool needsPull = state == JSHPINSTATE_GPIO_IN_PULLUP || state == JSHPINSTATE_GPIO_IN_PULLDOWN ||
                   state == JSHPINSTATE_GPIO_OUT_OPENDRAIN || state == JSHPINSTATE_AF_OUT_OPENDRAIN;
  if (warned || !needsPull) return;
  warned = true;
  jsWarn("Pull-up and pull-down resistors cannot be set through sysfs GPIO: set them in the "
         "boot configuration (e.g. \"gpio=%d=ip,pu\" in config.txt) or fit a resistor",
         static_cast<int>(pin));
}
} // namespace

JSW_FUNCTION("pinMode", jswrap_io_pinMode, 0x0068);
// An undefined mode hands the pin back to automatic control without changing its present state.
void jswrap_io_pinMode(Pin pin, JsVar *mode) {
  if (!jshIsPinValid(pin)) {
    jsExceptionHere(JSET_ERROR, "Invalid pin");
    return;
  }
  // Cleared before the mode is examined, so an unknown mode also leaves the pin automatic.
  jshSetPinStateIsManual(pin, false);
  if (jsvIsUndefined(mode)) return;
  uint8_t state = JSHPINSTATE_UNDEFINED;
  if (jsvIsString(mode)) {
    char name[20];
    // A result of 19 characters fills the buffer and may have been cut, so it is refused rather
    // than looked up.
    if (jsvGetString(mode, name, sizeof name) < sizeof name - 1) state = jshPinStateFromName(name);
  }
  if (state == JSHPINSTATE_UNDEFINED) {
    jsExceptionHere(JSET_ERROR, "Unknown pin mode");
    return;
  }
  jshPinSetState(pin, state);
  jshSetPinStateIsManual(pin, true);
  warnAboutPulls(pin, state);
}

JSW_FUNCTION("getPinMode", jswrap_io_getPinMode, 0x0029);
// A state that has no name gives undefined.
JsVar *jswrap_io_getPinMode(Pin pin) {
  if (!jshIsPinValid(pin)) {
    jsExceptionHere(JSET_ERROR, "Invalid pin");
    return nullptr;
  }
  const char *name = jshPinStateName(jshPinGetState(pin));
  return name ? jsvNewFromString(name) : nullptr;
}

// ================================================================================================
// Shifting
// ================================================================================================
namespace {
// Also the size of ShiftState::pins, so readShiftPins must check a group against it before filling
// the array.
constexpr JsVarInt MAX_SHIFT_PINS = 8;

// Settings of one shiftOut call, handed to shiftValue through its user pointer for each data
// value.
struct ShiftState {
  Pin pins[MAX_SHIFT_PINS];
  unsigned count;
  Pin clk;
  bool clkPol;
  JsVarInt repeat;
};

// Each repetition gives every pin, from the last to the first, the next bit of the value; the
// shifted value carries over to the next repetition.
void shiftValue(int value, void *user) {
  auto *s = static_cast<ShiftState *>(user);
  // Unsigned, so zeros follow once the value's bits are used up.
  auto bits = static_cast<unsigned>(value);
  for (JsVarInt r = 0; r < s->repeat; r++) {
    // With four pins and repeat 2, the value 0xA5 puts out 5 and then 0xA. The shift sits in the
    // loop header, so an invalid pin still uses up its bit.
    for (unsigned i = s->count; i-- > 0; bits >>= 1)
      if (jshIsPinValid(s->pins[i])) jshPinSetValue(s->pins[i], bits & 1);
    if (s->clk == NO_PIN) continue;
    // The clock moves only after all data pins are set: first to clkPol, then back to the opposite
    // level, where it rests.
    jshPinSetValue(s->clk, s->clkPol);
    jshPinSetValue(s->clk, !s->clkPol);
  }
}

// A value that is not an array counts as a group of one. Pins are not validated here; shiftOut and
// shiftValue pass over invalid ones.
bool readShiftPins(JsVar *pins, ShiftState *s) {
  if (!jsvIsArray(pins)) {
    s->pins[0] = jshGetPinFromVar(pins);
    s->count = 1;
    return true;
  }
  if (!groupSizeOk(pins, MAX_SHIFT_PINS)) return false;
  s->count = static_cast<unsigned>(jsvGetArrayLength(pins));
  for (unsigned i = 0; i < s->count; i++) s->pins[i] = arrayPin(pins, static_cast<JsVarInt>(i));
  return true;
}
} // namespace

JSW_FUNCTION("shiftOut", jswrap_io_shiftOut, 0x0248);
void jswrap_io_shiftOut(JsVar *pins, JsVar *options, JsVar *data) {
  // Defaults for options left out: no clock, polarity false, one repetition per value.
  ShiftState s{{}, 0, NO_PIN, false, 1};
  jsvConfigObject configs[] = {{"clk", JSV_PIN, &s.clk},
                               {"clkPol", JSV_BOOLEAN, &s.clkPol},
                               {"repeat", JSV_INTEGER, &s.repeat}};
  // Options and pins are both read before any pin is configured, so a failure in either changes no
  // hardware.
  if (!jsvReadConfigObject(options, configs, 3) || !readShiftPins(pins, &s)) return;
  if (s.repeat < 1) s.repeat = 1;
  // shiftValue compares the clock with NO_PIN only, so any other invalid pin is turned into that
  // value.
  if (!jshIsPinValid(s.clk)) s.clk = NO_PIN;
  for (unsigned i = 0; i < s.count; i++)
    if (jshIsPinValid(s.pins[i]) && !jshGetPinStateIsManual(s.pins[i]))
      jshPinSetState(s.pins[i], JSHPINSTATE_GPIO_OUT);
  // Unlike the data pins, the clock is made an output even when its mode was set manually.
  if (s.clk != NO_PIN) jshPinSetState(s.clk, JSHPINSTATE_GPIO_OUT);
  jsvIterateCallback(data, shiftValue, &s);
}

// ================================================================================================
// Analog
// ================================================================================================
JSW_FUNCTION("analogRead", jswrap_io_analogRead, 0x002E);
JsVarFloat jswrap_io_analogRead(Pin pin) { return jshPinAnalog(pin); }

// The board has no analog output; with "soft" (or "forceSoft") the utility timer drives the pin
// as software PWM instead, at "freq" Hz (100 by default).
JSW_FUNCTION("analogWrite", jswrap_io_analogWrite, 0x03A8);
void jswrap_io_analogWrite(Pin pin, JsVarFloat value, JsVar *options) {
  JsVarFloat freq = 0;
  bool soft = false, forceSoft = false;
  if (jsvIsObject(options)) {
    freq = jsvGetFloatAndUnLock(jsvObjectGetChild(options, "freq", 0));
    soft = jsvGetBoolAndUnLock(jsvObjectGetChild(options, "soft", 0));
    forceSoft = jsvGetBoolAndUnLock(jsvObjectGetChild(options, "forceSoft", 0));
  }
  if (!jshIsPinValid(pin)) {
    jsExceptionHere(JSET_ERROR, "Invalid pin");
    return;
  }
  if (soft || forceSoft) {
    // A missing, zero, negative or NaN frequency fails the comparison and becomes 100 Hz.
    jstPinPWM(freq > 0 ? freq : 100, value, pin);
    return;
  }
  jshPinAnalogOutput(pin, value, freq, 0);
  jsError("Analog is not supported on this device.");
}

// ================================================================================================
// Memory
// ================================================================================================
// Addresses are the process's own; every access is checked, so a bad one raises an error.
namespace {
using Address = uint64_t;

// Addresses are numbers, exact up to 2^53; fractions are dropped.
bool addressOf(JsVarFloat number, Address *address) {
  // Above this limit neighbouring integers share a double, so an address could silently mean
  // another one.
  constexpr double MAX_ADDRESS = 9007199254740991.0; // 2^53 - 1
  // The range test must come before the cast, since converting NaN or an out-of-range double to an
  // integer is undefined.
  if (std::isfinite(number) && number >= 0 && number <= MAX_ADDRESS) {
    *address = static_cast<Address>(number);
    return true;
  }
  jsExceptionHere(JSET_ERROR, "Invalid address");
  return false;
}

// The buffer fits the longest text: "0x", 16 hex digits and the terminator take 19 characters.
void raiseAt(Address address, const char *what) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
  jsExceptionHere(JSET_ERROR, "Address %s is not %s", text, what);
}

// Any width other than 1 or 2 is taken as 4; the callers pass only 1, 2 and 4.
JsvArrayBufferViewType viewFor(unsigned bytes) {
  return bytes == 1   ? ARRAYBUFFERVIEW_UINT8
         : bytes == 2 ? ARRAYBUFFERVIEW_UINT16
                      : ARRAYBUFFERVIEW_UINT32;
}

// Starts at the highest byte, so the bytes 34 12 give 0x1234 whatever the byte order of the host.
uint32_t littleEndian(const unsigned char *p, unsigned bytes) {
  uint32_t v = 0;
  for (unsigned i = bytes; i-- > 0;) v = v << 8 | p[i];
  return v;
}

// A count below 2, including zero and negatives, gives a plain number; larger counts give a typed
// array of the matching width.
JsVar *peek(JsVarFloat addressNumber, JsVarInt count, unsigned bytes) {
  Address address;
  if (!addressOf(addressNumber, &address)) return nullptr;
  size_t n = count < 2 ? 1 : static_cast<size_t>(count);
  const size_t max = JSH_MEMORY_MAX_ACCESS / bytes; // also the largest typed array
  if (n > max) {
    jsExceptionHere(JSET_ERROR, "Too many values: at most %d", static_cast<int>(max));
    return nullptr;
  }
  // Memory is copied here in one checked read first, so an unreadable range fails before any
  // script array is made.
  std::vector<unsigned char> data(n * bytes);
  if (!jshMemoryRead(address, data.data(), data.size())) {
    raiseAt(address, "readable");
    return nullptr;
  }
  if (count < 2) {
    uint32_t v = littleEndian(data.data(), bytes);
    return jsvNewFromInteger(static_cast<JsVarInt>(v)); // 32 bits read as signed
  }
  JsvLocked array(jsvNewTypedArray(viewFor(bytes), static_cast<JsVarInt>(n)));
  size_t i = 0;
  for (JsvArrayBufferIter it(array.get(), 0); it.has() && i < n; it.next(), i++)
    jsvArrayBufferIteratorSetIntegerValue(
        it.get(), static_cast<JsVarInt>(littleEndian(&data[i * bytes], bytes)));
  // Passes the lock on to the caller instead of dropping it at the end of the scope.
  return array.release();
}

// Keeps only the low bytes: 0x12345 at two bytes is stored as 45 23, and -1 as FF FF.
void putLittleEndian(std::vector<unsigned char> *out, int64_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; i++) out->push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Gathers all values and writes them in one call, so too many values raise an error with nothing
// written. Elements land one after another: [1, 2] at two bytes each becomes 01 00 02 00.
void poke(JsVarFloat addressNumber, JsVar *value, unsigned bytes) {
  Address address;
  if (!addressOf(addressNumber, &address)) return;
  const size_t max = JSH_MEMORY_MAX_ACCESS / bytes; // values in one call
  std::vector<unsigned char> data;
  if (jsvIsNumeric(value)) {
    putLittleEndian(&data, jsvGetLongInteger(value), bytes);
  } else if (jsvIsIterable(value)) {
    for (JsvGenericIter it(value); it.has(); it.next()) {
      // Tested before appending, so exactly the maximum number of values is still accepted.
      if (data.size() >= max * bytes) {
        jsExceptionHere(JSET_ERROR, "Too many values: at most %d", static_cast<int>(max));
        return;
      }
      putLittleEndian(&data, jsvIteratorGetIntegerValue(it.get()), bytes);
    }
  }
  if (!jshMemoryWrite(address, data.data(), data.size())) raiseAt(address, "writable");
}
} // namespace

JSW_FUNCTION("peek8", jswrap_io_peek8, 0x0131);
JsVar *jswrap_io_peek8(JsVarFloat address, JsVarInt count) { return peek(address, count, 1); }

JSW_FUNCTION("peek16", jswrap_io_peek16, 0x0131);
JsVar *jswrap_io_peek16(JsVarFloat address, JsVarInt count) { return peek(address, count, 2); }

JSW_FUNCTION("peek32", jswrap_io_peek32, 0x0131);
JsVar *jswrap_io_peek32(JsVarFloat address, JsVarInt count) { return peek(address, count, 4); }

JSW_FUNCTION("poke8", jswrap_io_poke8, 0x0070);
// The poke functions differ only in the width they pass on; 0x1FF given to this one stores FF.
void jswrap_io_poke8(JsVarFloat address, JsVar *value) { poke(address, value, 1); }

JSW_FUNCTION("poke16", jswrap_io_poke16, 0x0070);
void jswrap_io_poke16(JsVarFloat address, JsVar *value) { poke(address, value, 2); }

JSW_FUNCTION("poke32", jswrap_io_poke32, 0x0070);
void jswrap_io_poke32(JsVarFloat address, JsVar *value) { poke(address, value, 4); }

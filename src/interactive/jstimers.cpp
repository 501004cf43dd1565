// Queued callbacks, timers and watches: the event queue the libraries deliver through (never
// saved), the hidden-root arrays "timers" and "watches" (saved with the pool) and what runs them,
// the debounce of pin edges and the batching of serial input. Main thread only. Cells returned are
// locked; arguments are borrowed.
#include "jstimers.h"

#include <cstdint>
#include <vector>

#include "jsconsole.h"
#include "jshardware.h"
#include "jsinteractive.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvar.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrap_stream.h"

JsSysTime jsiLastIdleTime = 0;
uint32_t jsiTimeSinceCtrlC = 0xFFFFFFFF;

namespace {
JsVar *events = nullptr; // queued callback records, locked while up
JsVarRef timerArray = 0; // hidden-root "timers", held with an extra reference while up
JsVarRef watchArray = 0; // hidden-root "watches", likewise
bool interruptedDuringEvent = false;
} // namespace

// ================================================================================================
// Callbacks and the event queue
// ================================================================================================
bool jsiExecuteEventCallback(JsVar *thisVar, JsVar *callback, unsigned argCount, JsVar **args) {
  JsvLocked cb(jsvSkipName(callback));
  if (!cb) return true;
  if (jsvIsArray(cb.get())) {
    for (JsVarRef r = cb->firstChild; r;) {
      JsvLocked name(jsvLock(r));
      JsvLocked element(jsvSkipName(name.get()));
      if (!jsiExecuteEventCallback(thisVar, element.get(), argCount, args)) {
        interruptedDuringEvent = true;
        return false;
      }
      r = name->nextSibling;
    }
    return true;
  }
  if (jsvIsFunction(cb.get())) {
    jsvUnLock(jspExecuteFunction(cb.get(), thisVar, static_cast<int>(argCount), args));
  } else if (jsvIsString(cb.get())) {
    jsvUnLock(jspEvaluateVar(cb.get(), nullptr, 0));
  } else {
    jsError("Unknown type of callback in Event Queue");
  }
  if (jspIsInterrupted() || jsiTimeSinceCtrlC < jshGetTimeFromMilliseconds(100)) {
    interruptedDuringEvent = true;
    return false;
  }
  return true;
}

bool jsiExecuteEventCallbackArgsArray(JsVar *thisVar, JsVar *callback, JsVar *argsArray) {
  unsigned count = jsvIsArray(argsArray) ? static_cast<unsigned>(jsvGetArrayLength(argsArray)) : 0;
  std::vector<JsVar *> args(count);
  if (count) jsvGetArrayItems(argsArray, count, args.data());
  bool completed = jsiExecuteEventCallback(thisVar, callback, count, args.data());
  jsvUnLockMany(count, args.data());
  return completed;
}

void jsiQueueEvents(JsVar *thisVar, JsVar *callback, JsVar **args, int argCount) {
  if (!events) return;
  JsvLocked event(jsvNewWithFlags(JSV_OBJECT));
  JsvLocked func(jsvSkipName(callback));
  if (!event) return;
  if (argCount > 0)
    jsvObjectSetChildAndUnLock(event.get(), "args",
                               jsvNewArray(args, static_cast<unsigned>(argCount)));
  if (thisVar) jsvObjectSetChild(event.get(), "this", thisVar);
  jsvObjectSetChild(event.get(), "func", func.get());
  jsvArrayPush(events, event.get());
}

void jsiQueueObjectCallbacks(JsVar *object, const char *callbackName, JsVar **args, int argCount) {
  JsvLocked callback(jsvObjectGetChild(object, callbackName, 0));
  if (callback) jsiQueueEvents(object, callback.get(), args, argCount);
}

bool jsiObjectHasCallbacks(JsVar *object, const char *callbackName) {
  JsvLocked callback(jsvObjectGetChild(object, callbackName, 0));
  return callback.get() != nullptr;
}

void jsiExecuteObjectCallbacks(JsVar *object, const char *callbackName, JsVar **args,
                               int argCount) {
  JsvLocked callback(jsvObjectGetChild(object, callbackName, 0));
  if (callback)
    jsiExecuteEventCallback(object, callback.get(), static_cast<unsigned>(argCount), args);
}

// Runs queued records in order, those that callbacks queue included; an interrupted callback
// leaves the rest for later passes.
void jsiExecuteEvents() {
  if (!jsvHasChildren(events) || !events->firstChild) return;
  jsiSetBusy(BUSY_EXECUTING, true);
  bool completed = true;
  while (completed && events->firstChild) {
    JsvLocked name(jsvArrayPopFirst(events));
    JsvLocked event(jsvSkipName(name.get()));
    JsvLocked func(jsvObjectGetChild(event.get(), "func", 0));
    JsvLocked thisVar(jsvObjectGetChild(event.get(), "this", 0));
    JsvLocked args(jsvObjectGetChild(event.get(), "args", 0));
    completed = jsiExecuteEventCallbackArgsArray(thisVar.get(), func.get(), args.get());
    jsiReportUncaught();
  }
  jsiSetBusy(BUSY_EXECUTING, false);
  if (jspIsInterrupted() || jsiTimeSinceCtrlC < jshGetTimeFromMilliseconds(100))
    interruptedDuringEvent = true;
}

bool jsiHasQueuedEvents() { return jsvHasChildren(events) && events->firstChild; }

bool jsiTakeInterruptedDuringEvent() {
  bool was = interruptedDuringEvent;
  interruptedDuringEvent = false;
  return was;
}

// ================================================================================================
// Timers and watches
// ================================================================================================
namespace {
int64_t getLongChild(JsVar *obj, const char *name) {
  return jsvGetLongIntegerAndUnLock(jsvObjectGetChild(obj, name, 0));
}
void setLongChild(JsVar *obj, const char *name, int64_t value) {
  jsvObjectSetChildAndUnLock(obj, name, jsvNewFromLongInteger(value));
}
bool getBoolChild(JsVar *obj, const char *name) {
  return jsvGetBoolAndUnLock(jsvObjectGetChild(obj, name, 0));
}
Pin getPinChild(JsVar *obj, const char *name) {
  return jshGetPinFromVarAndUnLock(jsvObjectGetChild(obj, name, 0));
}
double secondsFromTime(JsSysTime time) { return jshGetMillisecondsFromTime(time) / 1000; }

// The array element (its name, locked) whose value is this very record.
[[nodiscard]] JsVar *findRecordName(JsVar *array, JsVar *record) {
  if (!jsvHasChildren(array) || !record) return nullptr;
  for (JsVarRef r = array->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling)
    if (_jsvGetAddressOf(r)->firstChild == jsvGetRef(record)) return jsvLock(r);
  return nullptr;
}

void stopWatchingUnusedPin(Pin pin) {
  if (!jsiIsWatchingPin(pin)) jshPinWatch(pin, false);
}

// Takes a watch out of "watches" and stops watching its pin unless another watch uses it.
void removeWatch(JsVar *watch) {
  JsvLocked watches(jsiGetWatchArray());
  if (JsvLocked name{findRecordName(watches.get(), watch)})
    jsvRemoveChild(watches.get(), name.get());
  stopWatchingUnusedPin(getPinChild(watch, "pin"));
}

[[nodiscard]] JsVar *newWatchEvent(JsVar *lastTime, double time, Pin pin, bool state) {
  JsVar *event = jsvNewWithFlags(JSV_OBJECT);
  if (!event) return nullptr;
  jsvObjectSetChild(event, "lastTime", lastTime);
  jsvObjectSetChildAndUnLock(event, "time", jsvNewFromFloat(time));
  jsvObjectSetChildAndUnLock(event, "pin", jsvNewFromPin(pin));
  jsvObjectSetChildAndUnLock(event, "state", jsvNewFromBool(state));
  return event;
}

// Step 2 and 3 of a watch event: the edge filter, then the callback with the event object.
void runWatch(JsVar *watch, Pin pin, bool state, double time) {
  if (!jsiShouldExecuteWatch(watch, state)) {
    jsvObjectSetChildAndUnLock(watch, "lastTime", jsvNewFromFloat(time));
    return;
  }
  JsvLocked lastTime(jsvObjectGetChild(watch, "lastTime", 0));
  JsvLocked event(newWatchEvent(lastTime.get(), time, pin, state));
  JsvLocked callback(jsvObjectGetChild(watch, "callback", 0));
  JsVar *arg = event.get();
  bool completed = jsiExecuteEventCallback(nullptr, callback.get(), 1, &arg);
  jsiReportUncaught();
  bool repeats = getBoolChild(watch, "recur");
  if (!completed && repeats) {
    jsError("Ctrl-C while processing watch - removing it.");
    jsErrorFlagsSet(JSERR_CALLBACK);
  }
  if (!completed || !repeats) removeWatch(watch);
  jsvObjectSetChildAndUnLock(watch, "lastTime", jsvNewFromFloat(time));
}

// A debounced edge: restarts the debounce timer, or starts one; an edge that arrives after the
// pending timer was already due first delivers the state that timer was waiting to report.
void debounceWatch(JsVar *watch, Pin pin, bool state, JsSysTime t, JsSysTime debounce) {
  bool oldState = getBoolChild(watch, "state");
  jsvObjectSetChildAndUnLock(watch, "state", jsvNewFromBool(state));
  if (JsvLocked timeout{jsvObjectGetChild(watch, "timeout", 0)}) {
    JsSysTime due = jsiLastIdleTime + getLongChild(timeout.get(), "time");
    setLongChild(timeout.get(), "time", t + debounce - jsiLastIdleTime);
    if (due >= t) return;
    runWatch(watch, pin, oldState, secondsFromTime(due - debounce));
    return;
  }
  JsvLocked timer(jsvNewWithFlags(JSV_OBJECT));
  if (!timer) return;
  jsvObjectSetChild(timer.get(), "watch", watch);
  setLongChild(timer.get(), "time", t + debounce - jsiLastIdleTime);
  JsvLocked callback(jsvObjectGetChild(watch, "callback", 0));
  jsvObjectSetChild(timer.get(), "callback", callback.get());
  jsvObjectSetChildAndUnLock(timer.get(), "pin", jsvNewFromPin(pin));
  if (jsiTimerAdd(timer.get()) >= 0) jsvObjectSetChild(watch, "timeout", timer.get());
}

} // namespace

// The watches of the event's channel, by id. Ids are read first so that callbacks may add and
// remove watches while the event is handled.
void jsiHandleWatchEvent(const IOEvent &ev) {
  JsSysTime t = jshGetEventTime(ev, jshGetSystemTime());
  bool state = ev.flags & EV_WATCH_STATE;
  std::vector<JsVarInt> ids;
  {
    JsvLocked watches(jsiGetWatchArray());
    if (!watches) return;
    for (JsVarRef r = watches->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling)
      if (jsvIsIntegerKeyName(_jsvGetAddressOf(r)))
        ids.push_back(jsvGetNameIndex(_jsvGetAddressOf(r)));
  }
  for (JsVarInt id : ids) {
    JsvLocked watches(jsiGetWatchArray());
    JsvLocked watch(jsvGetArrayItem(watches.get(), id));
    if (!jsvIsObject(watch.get())) continue;
    Pin pin = getPinChild(watch.get(), "pin");
    if (!jshIsEventForPin(&ev, pin)) continue;
    JsSysTime debounce = getLongChild(watch.get(), "debounce");
    if (debounce > 0) debounceWatch(watch.get(), pin, state, t, debounce);
    else runWatch(watch.get(), pin, state, secondsFromTime(t));
  }
}

namespace {
// A due debounce timer reports the state of the edge that started it, at that edge's time.
bool runDebounceTimer(JsVar *timer, JsVar *watch, JsSysTime time, JsVar *callback) {
  JsSysTime debounce = getLongChild(watch, "debounce");
  double edgeTime = secondsFromTime(jsiLastIdleTime + time - debounce);
  bool state = getBoolChild(watch, "state");
  JsvLocked lastTime(jsvObjectGetChild(watch, "lastTime", 0));
  jsvObjectSetChildAndUnLock(watch, "lastTime", jsvNewFromFloat(edgeTime));
  bool completed = true;
  if (jsiShouldExecuteWatch(watch, state)) {
    JsvLocked event(newWatchEvent(lastTime.get(), edgeTime, getPinChild(timer, "pin"), state));
    JsVar *arg = event.get();
    completed = jsiExecuteEventCallback(nullptr, callback, 1, &arg);
    jsiReportUncaught();
    if (!getBoolChild(watch, "recur")) removeWatch(watch);
  }
  jsvRemoveNamedChild(watch, "timeout");
  return completed;
}

// One due timer: its callback, then the next due time of an interval or its removal.
void runTimer(JsVar *timers, JsVar *timerName, JsVar *timer, JsSysTime time,
              JsSysTime *timeUntilNext) {
  JsvLocked callback(jsvObjectGetChild(timer, "callback", 0));
  JsvLocked watch(jsvObjectGetChild(timer, "watch", 0));
  bool completed;
  if (watch) {
    completed = runDebounceTimer(timer, watch.get(), time, callback.get());
  } else {
    JsvLocked args(jsvObjectGetChild(timer, "args", 0));
    completed = jsiExecuteEventCallbackArgsArray(nullptr, callback.get(), args.get());
    jsiReportUncaught();
  }
  JsvLocked interval(jsvObjectGetChild(timer, "interval", 0));
  if (interval && !completed) {
    jsError("Ctrl-C while processing interval - removing it.");
    jsErrorFlagsSet(JSERR_CALLBACK);
  }
  if (interval && completed) {
    // changeInterval inside the callback has already set the next time.
    JsSysTime stored = getLongChild(timer, "time");
    if (stored == time) {
      time += jsvGetLongInteger(interval.get());
      setLongChild(timer, "time", time);
    } else {
      time = stored;
    }
    if (time < *timeUntilNext) *timeUntilNext = time > 0 ? time : 0;
    return;
  }
  if (jsvIsChild(timers, timerName)) jsvRemoveChild(timers, timerName);
}

} // namespace

// Every timer's time is brought to the new idle time first, so a walk cut short by a callback
// that changed the timers delays none of the timers it did not reach; those that are due run in
// id order until the list changes, the rest on the next pass.
bool jsiRunTimers(JsSysTime delta, JsSysTime *timeUntilNext) {
  JsvLocked timers(jsiGetTimerArray());
  if (!timers) return false;
  for (JsVarRef r = delta ? timers->firstChild : 0; r; r = _jsvGetAddressOf(r)->nextSibling) {
    JsvLocked timer(jsvSkipName(_jsvGetAddressOf(r)));
    if (jsvIsObject(timer.get()))
      setLongChild(timer.get(), "time", getLongChild(timer.get(), "time") - delta);
  }
  bool didWork = false;
  JsvObjectIter it(timers.get());
  while (it.has() && !(jsiStatus & JSI_STATUS_TIMERS_CHANGED)) {
    JsvLocked name(it.key());
    JsvLocked timer(it.value());
    it.next(); // a callback that removes timers also sets TIMERS_CHANGED
    if (!jsvIsObject(timer.get())) continue;
    JsSysTime time = getLongChild(timer.get(), "time");
    if (time > 0) {
      if (time < *timeUntilNext) *timeUntilNext = time;
      continue;
    }
    didWork = true;
    jsiSetBusy(BUSY_EXECUTING, true);
    runTimer(timers.get(), name.get(), timer.get(), time, timeUntilNext);
  }
  bool cutShort = it.has();
  if (cutShort) *timeUntilNext = 0; // not all were looked at: another pass follows at once
  return didWork;
}

int jsiTimerAdd(JsVar *timer) {
  JsvLocked timers(jsiGetTimerArray());
  if (!timers) return -1;
  JsVarInt next = jsvArrayAddToEnd(timers.get(), timer, 1);
  return next > 0 ? static_cast<int>(next - 1) : -1;
}

void jsiTimersChanged() { jsiStatus |= JSI_STATUS_TIMERS_CHANGED; }

JsVar *jsiGetTimerArray() { return jsvLockSafe(timerArray); }
JsVar *jsiGetWatchArray() { return jsvLockSafe(watchArray); }

bool jsiIsWatchingPin(Pin pin) {
  JsvLocked watches(jsiGetWatchArray());
  if (!watches) return false;
  for (JsVarRef r = watches->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling) {
    JsvLocked watch(jsvSkipName(_jsvGetAddressOf(r)));
    if (jsvIsObject(watch.get()) && getPinChild(watch.get(), "pin") == pin) return true;
  }
  return false;
}

bool jsiShouldExecuteWatch(JsVar *watch, bool state) {
  JsVarInt edge = jsvGetIntegerAndUnLock(jsvObjectGetChild(watch, "edge", 0));
  return edge == 0 || (edge > 0 && state) || (edge < 0 && !state);
}

bool jsiHasTimers() {
  JsvLocked timers(jsiGetTimerArray());
  return timers && timers->firstChild != 0;
}

// ================================================================================================
// Serial input
// ================================================================================================
namespace {
void appendEventChars(JsVar *str, const IOEvent &ev, unsigned bytesize) {
  char chars[4];
  unsigned n = jshEventCharCount(ev);
  for (unsigned i = 0; i < n; i++)
    chars[i] = static_cast<char>(bytesize < 8 ? ev.data[i] & ((1u << bytesize) - 1) : ev.data[i]);
  jsvAppendStringBuf(str, chars, n);
}
} // namespace

int jsiHandleIOEventForUSART(JsVar *usartClass, const IOEvent *event) {
  unsigned bytesize = 8;
  if (JsvLocked options{jsvObjectGetChild(usartClass, "_options", 0)}) {
    JsVarInt bs = jsvGetIntegerAndUnLock(jsvObjectGetChild(options.get(), "bytesize", 0));
    if (bs >= 7 && bs <= 9) bytesize = static_cast<unsigned>(bs);
  }
  JsvLocked data(jsvNewFromEmptyString());
  if (!data) return 0;
  appendEventChars(data.get(), *event, bytesize);
  IOEventFlags device = jshDeviceOf(event->flags);
  int more = 0;
  IOEvent next;
  while (jshIsTopEvent(device) && jshPopIOEvent(&next)) {
    appendEventChars(data.get(), next, bytesize);
    more++;
  }
  jswrap_stream_pushData(usartClass, data.get(), true);
  return more;
}

// ================================================================================================
// Start and stop
// ================================================================================================
namespace {
JsVarRef holdHiddenArray(const char *name) {
  JsvLocked arr(jsvObjectGetChild(execInfo.hiddenRoot, name, JSV_ARRAY));
  if (!arr) return 0;
  jsvRef(arr.get());
  return jsvGetRef(arr.get());
}

void dropHiddenArray(JsVarRef &ref) {
  if (ref) jsvUnRefRef(ref);
  ref = 0;
}

void forEachWatchedPin(bool watch) {
  JsvLocked watches(jsiGetWatchArray());
  if (!watches) return;
  for (JsVarRef r = watches->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling) {
    JsvLocked record(jsvSkipName(_jsvGetAddressOf(r)));
    Pin pin = getPinChild(record.get(), "pin");
    if (jshIsPinValid(pin)) jshPinWatch(pin, watch);
  }
}
} // namespace

void jsiTimersInit() {
  events = jsvNewArray(nullptr, 0);
  timerArray = holdHiddenArray("timers");
  watchArray = holdHiddenArray("watches");
  jsiLastIdleTime = jshGetSystemTime();
  jsiTimeSinceCtrlC = 0xFFFFFFFF;
}

void jsiTimersKill() {
  jsvUnLock(events);
  events = nullptr;
  dropHiddenArray(timerArray);
  forEachWatchedPin(false);
  dropHiddenArray(watchArray);
}

void jsiTimersWatchPins() { forEachWatchedPin(true); }

void jsiTimersReset() { interruptedDuringEvent = false; }

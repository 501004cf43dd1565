/*
 * Starts sampling tasks on the utility timer and tracks them from the idle loop. A waveform's
 * "buffer" variable identifies its task, the "running" flag tells whether a start is in force, and
 * the list holds the waveforms to look at. start() sets flag and list entry together; the idle
 * pass compares them with the timer's own state, queues the events, then clears both. stop() ends
 * the task and runs that same pass at once, while the kill hook clears up without events.
 */
#include "jswrap_waveform.h"

#include <cmath>

#include "jsevents.h"
#include "jshardware.h"
#include "jsparse.h"
#include "jstimer.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrapper.h"

namespace {
constexpr const char *WAVEFORM_LIST = "wave";

[[nodiscard]] JsVar *waveformList(bool create) {
  // Without a hidden root there can be no list; callers take null as nothing to do.
  if (!execInfo.hiddenRoot) return nullptr;
  return jsvObjectGetChild(execInfo.hiddenRoot, WAVEFORM_LIST, create ? JSV_ARRAY : 0);
}

bool isRunning(JsVar *waveform) {
  return jsvGetBoolAndUnLock(jsvObjectGetChild(waveform, "running", 0));
}

// The task is looked up by "buffer" even while "buffer2" is the one playing.
bool stopTask(JsVar *waveform) {
  JsvLocked buffer(jsvObjectGetChild(waveform, "buffer", 0));
  return jstStopBufferTimerTask(buffer.get());
}
} // namespace

JSW_CLASS(Waveform, jswrap_waveform_constructor, 0x0061);
JsVar *jswrap_waveform_constructor(JsVarInt samples, JsVar *options) {
  if (samples <= 0) {
    jsExceptionHere(JSET_ERROR, "Samples must be greater than 0");
    return nullptr;
  }
  bool doubleBuffer = false;
  JsVarInt bits = 8;
  if (jsvIsObject(options)) {
    doubleBuffer = jsvGetBoolAndUnLock(jsvObjectGetChild(options, "doubleBuffer", 0));
    JsvLocked b(jsvObjectGetChild(options, "bits", 0));
    bits = b ? jsvGetInteger(b.get()) : 8;
    // Zero counts as not given, so it means 8 bits like a missing key.
    if (bits == 0) bits = 8;
    if (bits != 8 && bits != 16) {
      jsExceptionHere(JSET_ERROR, "Invalid number of bits");
      return nullptr;
    }
  } else if (!jsvIsUndefined(options)) {
    jsExceptionHere(JSET_ERROR, "Expecting options to be undefined or an Object, not %t", options);
  }
  // The sample width is not stored separately: start() derives it again from the view type chosen
  // here.
  JsvArrayBufferViewType type = bits == 16 ? ARRAYBUFFERVIEW_UINT16 : ARRAYBUFFERVIEW_UINT8;
  JsvLocked buffer(jsvNewTypedArray(type, samples));
  JsvLocked buffer2(doubleBuffer ? jsvNewTypedArray(type, samples) : nullptr);
  // Both buffers must exist before the object is made, so running out of memory does not leave a
  // waveform with half its storage.
  if (!buffer || (doubleBuffer && !buffer2)) return nullptr;
  JsvLocked waveform(jspNewObject(nullptr, "Waveform"));
  if (!waveform) return nullptr;
  jsvObjectSetChild(waveform.get(), "buffer", buffer.get());
  if (buffer2) jsvObjectSetChild(waveform.get(), "buffer2", buffer2.get());
  return waveform.release();
}

namespace {
void start(JsVar *waveform, Pin pin, JsVarFloat freq, JsVar *options, bool isInput) {
  if (isRunning(waveform)) {
    jsExceptionHere(JSET_ERROR, "Waveform is already running");
    return;
  }
  if (!jshIsPinValid(pin)) {
    jsExceptionHere(JSET_ERROR, "Invalid pin");
    return;
  }
  // The isfinite test is needed because NaN compares false with everything and would slip past
  // `freq < 0.001`.
  if (!std::isfinite(freq) || freq < 0.001) {
    jsExceptionHere(JSET_ERROR, "Frequency must be above 0.001Hz");
    return;
  }
  JsSysTime startTime = jshGetSystemTime();
  bool repeat = false;
  if (jsvIsObject(options)) {
    JsVarFloat t = jsvGetFloatAndUnLock(jsvObjectGetChild(options, "time", 0));
    // "time" is an absolute system time in seconds: 12.5 becomes 12500 ms. A missing key reads as
    // NaN, fails the test and leaves the start at now.
    if (std::isfinite(t) && t > 0) startTime = jshGetTimeFromMilliseconds(t * 1000);
    repeat = jsvGetBoolAndUnLock(jsvObjectGetChild(options, "repeat", 0));
  } else if (!jsvIsUndefined(options)) {
    jsExceptionHere(JSET_ERROR, "Expecting options to be undefined or an Object, not %t", options);
    return;
  }
  JsvLocked buffer(jsvObjectGetChild(waveform, "buffer", 0));
  JsvLocked buffer2(jsvObjectGetChild(waveform, "buffer2", 0));
  // What follows the first buffer decides how the task runs: null ends it after one pass, the same
  // buffer loops it, and "buffer2" makes the two alternate. Without "repeat" the second buffer is
  // therefore not used.
  JsVar *next = repeat ? (buffer2 ? buffer2.get() : buffer.get()) : nullptr;
  bool isShort = jsvArrayBufferViewSize(jsvGetArrayBufferViewType(buffer.get())) == 2;
  UtilTimerTaskType type = isInput ? (isShort ? UET_READ_SHORT : UET_READ_BYTE)
                                   : (isShort ? UET_WRITE_SHORT : UET_WRITE_BYTE);
  // Time between samples, not between buffers: 4000 Hz gives 0.25 ms.
  JsSysTime period = jshGetTimeFromMilliseconds(1000.0 / freq);
  if (period < JST_MIN_PERIOD)
    jsWarn("%f Hz is above the %d Hz this board can sample at: the rate is lowered", freq,
           static_cast<int>(1000000 / JST_MIN_PERIOD));
  if (!jstStartSignal(startTime, period, pin, buffer.get(), next, type))
    jsWarn("Unable to schedule a timer");
  jsvObjectSetChildAndUnLock(waveform, "running", jsvNewFromBool(true));
  jsvObjectSetChildAndUnLock(waveform, "freq", jsvNewFromFloat(freq));
  JsvLocked list(waveformList(true));
  // The list entry keeps the waveform and its buffers referenced while the timer works on them,
  // even if the script drops its own variable.
  if (list) jsvArrayPush(list.get(), waveform);
}
} // namespace

// Output is digital: samples in the upper half of their range drive the pin high.
JSW_METHOD(Waveform, "startOutput", jswrap_waveform_startOutput, 0x83A8);
void jswrap_waveform_startOutput(JsVar *waveform, Pin pin, JsVarFloat freq, JsVar *options) {
  start(waveform, pin, freq, options, false);
}

// Input records the pin's level: 0, or 255 (65535 for 16-bit samples) while it is high.
JSW_METHOD(Waveform, "startInput", jswrap_waveform_startInput, 0x83A8);
void jswrap_waveform_startInput(JsVar *waveform, Pin pin, JsVarFloat freq, JsVar *options) {
  start(waveform, pin, freq, options, true);
}

JSW_METHOD(Waveform, "stop", jswrap_waveform_stop, 0x8000);
void jswrap_waveform_stop(JsVar *waveform) {
  if (!isRunning(waveform)) {
    jsExceptionHere(JSET_ERROR, "Waveform is not running");
    return;
  }
  stopTask(waveform); // a task that already ended needs no stopping
  // Running the idle pass here queues "#onfinish" and clears "running" before stop returns, so the
  // script can start the waveform again on its next line.
  jswrap_waveform_idle();
}

namespace {
// Which buffer a double-buffered task plays now; queues "buffer" with the other one when that
// changed. False when the task has ended.
bool followTask(JsVar *waveform) {
  JsvLocked buffer(jsvObjectGetChild(waveform, "buffer", 0));
  UtilTimerTask task;
  if (!jstGetLastBufferTimerTask(buffer.get(), &task)) return false;
  const UtilTimerTaskBuffer &b = task.data.buffer;
  // A one-shot task or a loop over a single buffer has no swap to report, but it is still alive.
  if (!b.nextBuffer || b.nextBuffer == b.currentBuffer) return true;
  // 0 stands for "buffer" and 1 for "buffer2"; a "currentBuffer" not yet stored reads as 0, which
  // matches a first start.
  JsVarInt playing = b.currentBuffer != buffer.get();
  JsVarInt known = jsvGetIntegerAndUnLock(jsvObjectGetChild(waveform, "currentBuffer", 0));
  // Swaps are found by comparing states, so two swaps between passes look like none; a pass is
  // needed for each buffer played.
  if (playing == known) return true;
  jsvObjectSetChildAndUnLock(waveform, "currentBuffer", jsvNewFromInteger(playing));
  // The listener gets the buffer that is not playing, the one it may refill or read. jsvLockAgain
  // gives `free` a lock of its own to release.
  JsvLocked free(playing ? jsvLockAgain(buffer.get()) : jsvObjectGetChild(waveform, "buffer2", 0));
  JsVar *arg = free.get();
  jseQueueObjectCallbacks(waveform, "#onbuffer", &arg, 1);
  return true;
}
} // namespace

JSW_IDLE(waveform, jswrap_waveform_idle);
bool jswrap_waveform_idle() {
  JsvLocked list(waveformList(false));
  if (!list) return false;
  bool didWork = false;
  JsvObjectIter it(list.get());
  while (it.has()) {
    JsvLocked waveform(it.value());
    bool keep = isRunning(waveform.get()) && followTask(waveform.get());
    // Separates a task that has just ended, which gets its event, from an entry already marked
    // stopped, which is merely removed.
    if (!keep && isRunning(waveform.get())) {
      JsvLocked buffer(jsvObjectGetChild(waveform.get(), "buffer", 0));
      JsVar *arg = buffer.get();
      jseQueueObjectCallbacks(waveform.get(), "#onfinish", &arg, 1);
      // The event is only queued above, so "running" is already false when the listener runs and
      // it may restart the waveform.
      jsvObjectSetChildAndUnLock(waveform.get(), "running", jsvNewFromBool(false));
      didWork = true;
    }
    // Removal moves the iterator on by itself; calling next() as well would skip an entry.
    if (keep) it.next();
    else jsvObjectIteratorRemoveAndGotoNext(it.get(), list.get());
  }
  return didWork;
}

// Never raises: it runs on the way through save, load and reset. The waveforms are marked
// stopped, so that after a load they can be started again.
JSW_KILL(waveform, jswrap_waveform_kill);
void jswrap_waveform_kill() {
  JsvLocked list(waveformList(false));
  if (!list) return;
  for (JsvObjectIter it(list.get()); it.has(); it.next()) {
    JsvLocked waveform(it.value());
    if (!isRunning(waveform.get())) continue;
    // The task refers to the buffer variables, so it has to end before they are saved or released.
    // No "#onfinish" is queued here.
    stopTask(waveform.get());
    jsvObjectSetChildAndUnLock(waveform.get(), "running", jsvNewFromBool(false));
  }
  jsvRemoveAllChildren(list.get());
}

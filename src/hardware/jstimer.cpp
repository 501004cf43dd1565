#include "jstimer.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "jsevents.h"
#include "jshardware.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvar.h"
#include "jsvariterator.h"

// ================================================================================================
// State
// ================================================================================================
// The lock stands where a microcontroller masks interrupts: the handler runs with it held, and
// every other operation on the queue takes it. It is recursive so that a task's native function
// may queue tasks itself.
struct JstSegment {
  char *data;
  size_t len;
};
struct JstSignal {
  std::vector<JstSegment> segs[2]; // current buffer's bytes, next buffer's bytes
  unsigned current = 0;            // which of segs is playing
  size_t seg = 0, offset = 0;      // position of the next sample
  bool hasNext = false;
  int lastOutput = -1;
};

namespace {
std::recursive_mutex utilTimerLock;
std::condition_variable_any timerWake; // the thread waits here; the queue's changes notify it
std::condition_variable_any slotFreed; // a waiting insertion waits here
UtilTimerTask utilTimerTasks[UTILTIMERTASK_TASKS];
uint8_t utilTimerTasksHead = 0; // next free slot
uint8_t utilTimerTasksTail = 0; // the earliest task
bool utilTimerOn = false;

// Cells of buffer tasks that ended on the thread, released by the main thread.
struct Released {
  JsVar *current, *next;
  JstSignal *signal;
};
std::vector<Released> released;

std::thread timerThread;
bool timerThreadStop = false;

constexpr uint8_t wrap(unsigned i) { return static_cast<uint8_t>(i & (UTILTIMERTASK_TASKS - 1)); }
bool queueEmpty() { return utilTimerTasksHead == utilTimerTasksTail; }
bool queueFull() { return wrap(utilTimerTasksHead + 1u) == utilTimerTasksTail; }
} // namespace

// ================================================================================================
// The timer thread
// ================================================================================================
namespace {
// Waits are cut at 100 ms so that a step of the wall clock, which task times follow, is noticed.
constexpr JsSysTime MAX_WAIT = 100000;

void timerThreadMain() {
  std::unique_lock<std::recursive_mutex> lock(utilTimerLock);
  while (!timerThreadStop) {
    if (!utilTimerOn || queueEmpty()) {
      timerWake.wait(lock);
      continue;
    }
    JsSysTime wait = utilTimerTasks[utilTimerTasksTail].time - jshGetSystemTime();
    if (wait <= 0) {
      jstUtilTimerInterruptHandler();
      continue;
    }
    timerWake.wait_for(lock, std::chrono::microseconds(wait < MAX_WAIT ? wait : MAX_WAIT));
  }
}

void armTimer() {
  utilTimerOn = true;
  if (!timerThread.joinable()) {
    timerThreadStop = false;
    timerThread = std::thread(timerThreadMain);
  }
  timerWake.notify_all();
}
} // namespace

// The hardware timer of this board is the thread; the period is recomputed from the queue.
void jshUtilTimerStart(JsSysTime) {
  std::lock_guard<std::recursive_mutex> guard(utilTimerLock);
  armTimer();
}
void jshUtilTimerReschedule(JsSysTime) { timerWake.notify_all(); }
void jshUtilTimerDisable() {
  std::lock_guard<std::recursive_mutex> guard(utilTimerLock);
  utilTimerOn = false;
  timerWake.notify_all();
}

// ================================================================================================
// The queue
// ================================================================================================
namespace {
// Unlocked: the caller holds utilTimerLock.
bool insertLocked(const UtilTimerTask &task) {
  if (queueFull()) return false;
  uint8_t insertPos = utilTimerTasksTail;
  while (insertPos != utilTimerTasksHead && utilTimerTasks[insertPos].time <= task.time)
    insertPos = wrap(insertPos + 1u);
  bool earliest = insertPos == utilTimerTasksTail;
  for (uint8_t i = utilTimerTasksHead; i != insertPos; i = wrap(i + UTILTIMERTASK_TASKS - 1u))
    utilTimerTasks[i] = utilTimerTasks[wrap(i + UTILTIMERTASK_TASKS - 1u)];
  utilTimerTasks[insertPos] = task;
  utilTimerTasksHead = wrap(utilTimerTasksHead + 1u);
  if (!utilTimerOn || earliest) armTimer();
  return true;
}

// Removes the task in slot `pos`, closing the gap.
void removeAtLocked(uint8_t pos) {
  for (uint8_t i = pos; wrap(i + 1u) != utilTimerTasksHead; i = wrap(i + 1u))
    utilTimerTasks[i] = utilTimerTasks[wrap(i + 1u)];
  utilTimerTasksHead = wrap(utilTimerTasksHead + UTILTIMERTASK_TASKS - 1u);
  if (queueEmpty()) utilTimerOn = false;
  slotFreed.notify_all();
}

void releaseLater(const UtilTimerTaskBuffer &b) {
  released.push_back({b.currentBuffer, b.nextBuffer, b.signal});
}

// The newest matching slot, or UTILTIMERTASK_TASKS.
unsigned findLastLocked(UtilTimerTaskChecker checker, void *data) {
  if (queueEmpty()) return UTILTIMERTASK_TASKS;
  uint8_t i = utilTimerTasksHead;
  do {
    i = wrap(i + UTILTIMERTASK_TASKS - 1u);
    if (checker(&utilTimerTasks[i], data)) return i;
  } while (i != utilTimerTasksTail);
  return UTILTIMERTASK_TASKS;
}
} // namespace

bool utilTimerInsertTask(const UtilTimerTask *task) {
  std::lock_guard<std::recursive_mutex> guard(utilTimerLock);
  return insertLocked(*task);
}

bool utilTimerRemoveTask(UtilTimerTaskChecker checker, void *data) {
  {
    std::lock_guard<std::recursive_mutex> guard(utilTimerLock);
    unsigned i = findLastLocked(checker, data);
    if (i == UTILTIMERTASK_TASKS) return false;
    if (jstIsBufferTask(utilTimerTasks[i].type)) releaseLater(utilTimerTasks[i].data.buffer);
    removeAtLocked(static_cast<uint8_t>(i));
    timerWake.notify_all();
  }
  jstIdle();
  return true;
}

bool utilTimerGetLastTask(UtilTimerTaskChecker checker, void *data, UtilTimerTask *task) {
  std::lock_guard<std::recursive_mutex> guard(utilTimerLock);
  unsigned i = findLastLocked(checker, data);
  if (i == UTILTIMERTASK_TASKS) return false;
  *task = utilTimerTasks[i];
  return true;
}

bool jstPinTaskChecker(const UtilTimerTask *task, void *data) {
  if (task->type != UET_SET) return false;
  Pin pin = *static_cast<Pin *>(data);
  for (Pin p : task->data.set.pins)
    if (p == pin) return true;
  return false;
}

bool jstBufferTaskChecker(const UtilTimerTask *task, void *data) {
  if (!jstIsBufferTask(task->type)) return false;
  auto *buffer = static_cast<JsVar *>(data);
  return task->data.buffer.currentBuffer == buffer || task->data.buffer.nextBuffer == buffer;
}

bool jstExecuteTaskChecker(const UtilTimerTask *task, void *data) {
  return task->type == UET_EXECUTE &&
         task->data.execute.fn == *static_cast<UtilTimerTaskExecFn *>(data);
}

bool jstGetLastPinTimerTask(Pin pin, UtilTimerTask *task) {
  return utilTimerGetLastTask(jstPinTaskChecker, &pin, task);
}

bool jstGetLastBufferTimerTask(JsVar *buffer, UtilTimerTask *task) {
  return buffer && utilTimerGetLastTask(jstBufferTaskChecker, buffer, task);
}

unsigned jstGetTaskCount() {
  std::lock_guard<std::recursive_mutex> guard(utilTimerLock);
  return wrap(utilTimerTasksHead + UTILTIMERTASK_TASKS - utilTimerTasksTail);
}

// ================================================================================================
// The handler
// ================================================================================================
namespace {
int readByte(JstSignal &s, bool *ok) {
  const std::vector<JstSegment> &segs = s.segs[s.current];
  if (s.seg >= segs.size()) {
    *ok = false;
    return 0;
  }
  int b = static_cast<unsigned char>(segs[s.seg].data[s.offset]);
  if (++s.offset >= segs[s.seg].len) {
    s.seg++;
    s.offset = 0;
  }
  return b;
}

void writeByte(JstSignal &s, int b, bool *ok) {
  const std::vector<JstSegment> &segs = s.segs[s.current];
  if (s.seg >= segs.size()) {
    *ok = false;
    return;
  }
  segs[s.seg].data[s.offset] = static_cast<char>(b);
  if (++s.offset >= segs[s.seg].len) {
    s.seg++;
    s.offset = 0;
  }
}

bool atEnd(const JstSignal &s) { return s.seg >= s.segs[s.current].size(); }

// Output is digital: high for samples in the upper half of their range. The value file is only
// written when the level changes.
void outputSample(UtilTimerTaskBuffer &b, JstSignal &s, int sample, bool isShort) {
  if (sample < 0) return;
  int high = sample >= (isShort ? 0x8000 : 0x80);
  if (high == s.lastOutput) return;
  s.lastOutput = high;
  jshPinSetValue(b.pin, high);
}

// One sample per period; `periods` counts the missed ones as well, so the buffer stays in time
// (an output plays only the latest of them, an input records the level it reads into each).
// False when the buffer ran out and no next buffer follows: the task ends.
bool runBufferTask(UtilTimerTask &task, unsigned periods) {
  UtilTimerTaskBuffer &b = task.data.buffer;
  JstSignal &s = *b.signal;
  bool isShort = task.type == UET_WRITE_SHORT || task.type == UET_READ_SHORT;
  bool isInput = task.type == UET_READ_BYTE || task.type == UET_READ_SHORT;
  int level = isInput && jshPinGetValue(b.pin) ? (isShort ? 0xFFFF : 0xFF) : 0;
  int sample = -1;
  bool more = true;
  for (unsigned k = 0; k < periods && more; k++) {
    bool ok = true;
    if (isInput) {
      writeByte(s, level & 0xFF, &ok);
      if (isShort) writeByte(s, level >> 8, &ok);
    } else {
      sample = readByte(s, &ok);
      if (isShort) sample |= readByte(s, &ok) << 8;
    }
    if (!atEnd(s)) continue;
    if (!s.hasNext) {
      more = false;
      break;
    }
    s.current ^= 1u;
    s.seg = s.offset = 0;
    std::swap(b.currentBuffer, b.nextBuffer);
    jseWake(); // the loop tells the program which buffer to refill
  }
  if (!isInput) outputSample(b, s, sample, isShort);
  return more;
}

// Runs one due task; false when it is over (not to be queued again).
bool runTask(UtilTimerTask &task, unsigned periods) {
  switch (task.type) {
  case UET_WAKEUP: jseWake(); return true;
  case UET_SET:
    for (unsigned i = 0; i < UTILTIMERTASK_PIN_COUNT; i++)
      if (task.data.set.pins[i] != NO_PIN)
        jshPinSetValue(task.data.set.pins[i], (task.data.set.value >> i) & 1);
    return true;
  case UET_EXECUTE:
    if (task.data.execute.fn) task.data.execute.fn(task.time, task.data.execute.userdata);
    return true;
  default: return runBufferTask(task, periods);
  }
}
} // namespace

void jstUtilTimerInterruptHandler() {
  std::lock_guard<std::recursive_mutex> guard(utilTimerLock);
  if (!utilTimerOn) return;
  JsSysTime now = jshGetSystemTime();
  while (!queueEmpty() && utilTimerTasks[utilTimerTasksTail].time <= now) {
    UtilTimerTask task = utilTimerTasks[utilTimerTasksTail];
    utilTimerTasksTail = wrap(utilTimerTasksTail + 1u);
    // Missed periods are skipped, not replayed: the task comes back at its next period after now.
    unsigned periods = 1;
    if (task.repeatInterval)
      periods += static_cast<unsigned>((now - task.time) / task.repeatInterval);
    bool more = runTask(task, periods);
    if (task.repeatInterval && more) {
      task.time += static_cast<JsSysTime>(periods) * task.repeatInterval;
      insertLocked(task); // a slot was just freed
    } else {
      if (jstIsBufferTask(task.type)) {
        releaseLater(task.data.buffer);
        jseWake();
      }
      slotFreed.notify_all();
    }
  }
  if (queueEmpty() && utilTimerOn) {
    utilTimerOn = false;
    jseWake(); // a program waiting only for these tasks can end now
  }
}

// ================================================================================================
// Making tasks
// ================================================================================================
namespace {
// A slot frees only when a task that does not repeat runs; one due within this long is waited for.
constexpr JsSysTime SLOT_WAIT_LIMIT = 2000000;
constexpr auto WAIT_SLICE = std::chrono::milliseconds(10);

bool slotCanFreeByLocked(JsSysTime limit) {
  for (uint8_t i = utilTimerTasksTail; i != utilTimerTasksHead; i = wrap(i + 1u))
    if (!utilTimerTasks[i].repeatInterval && utilTimerTasks[i].time <= limit) return true;
  return false;
}

// Inserts, waiting while the queue is full for a task due soon to run; Ctrl-C ends the wait.
bool insertWaiting(const UtilTimerTask &task) {
  std::unique_lock<std::recursive_mutex> lock(utilTimerLock);
  JsSysTime giveUpAt = jshGetSystemTime() + SLOT_WAIT_LIMIT;
  while (queueFull()) {
    if (jspIsInterrupted()) return false;
    if (!slotCanFreeByLocked(giveUpAt) || jshGetSystemTime() > giveUpAt) {
      lock.unlock();
      jsExceptionHere(JSET_INTERNALERROR, "Timeout on Utility Timer");
      return false;
    }
    slotFreed.wait_for(lock, WAIT_SLICE);
  }
  return insertLocked(task);
}

UtilTimerTask pinTask(JsSysTime time, const Pin *pins, unsigned pinCount, uint8_t value) {
  UtilTimerTask task{};
  task.time = time;
  task.type = UET_SET;
  for (unsigned i = 0; i < UTILTIMERTASK_PIN_COUNT; i++)
    task.data.set.pins[i] = i < pinCount ? pins[i] : NO_PIN;
  task.data.set.value = value;
  return task;
}

// The timer thread only writes values; the direction is set here, on the main thread.
void makeOutput(Pin pin) {
  if (!jshIsPinValid(pin) || jshGetPinStateIsManual(pin)) return;
  if (!jshPinStateIsOutput(jshPinGetState(pin))) jshPinSetState(pin, JSHPINSTATE_GPIO_OUT);
}

uint32_t clampPeriod(JsSysTime period) {
  if (period < JST_MIN_PERIOD) return JST_MIN_PERIOD;
  return period > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(period);
}
} // namespace

bool jstPinOutputAtTime(JsSysTime time, const Pin *pins, unsigned pinCount, uint8_t value) {
  if (pinCount > UTILTIMERTASK_PIN_COUNT) pinCount = UTILTIMERTASK_PIN_COUNT;
  for (unsigned i = 0; i < pinCount; i++) makeOutput(pins[i]);
  return insertWaiting(pinTask(time, pins, pinCount, value));
}

void jstPinPWM(double freq, double dutyCycle, Pin pin) {
  while (utilTimerRemoveTask(jstPinTaskChecker, &pin)) {}
  if (!(dutyCycle > 0 && dutyCycle < 1) || !(freq > 0)) {
    jshPinOutput(pin, dutyCycle >= 0.5);
    return;
  }
  JsSysTime period = jshGetTimeFromMilliseconds(1000.0 / freq);
  if (period > UINT32_MAX) {
    jsWarn("Frequency of %f Hz is too slow", freq);
    period = UINT32_MAX;
  }
  uint32_t interval = clampPeriod(period);
  makeOutput(pin);
  JsSysTime now = jshGetSystemTime();
  UtilTimerTask high = pinTask(now, &pin, 1, 1), low = pinTask(now, &pin, 1, 0);
  low.time = now + static_cast<JsSysTime>(dutyCycle * static_cast<double>(interval));
  high.repeatInterval = low.repeatInterval = interval;
  if (insertWaiting(high)) insertWaiting(low);
}

bool jstExecuteFn(UtilTimerTaskExecFn fn, void *userdata, JsSysTime period) {
  UtilTimerTask task{};
  task.repeatInterval = clampPeriod(period);
  task.time = jshGetSystemTime() + task.repeatInterval;
  task.type = UET_EXECUTE;
  task.data.execute = {fn, userdata};
  return utilTimerInsertTask(&task);
}

bool jstStopExecuteFn(UtilTimerTaskExecFn fn) {
  if (fn) return utilTimerRemoveTask(jstExecuteTaskChecker, &fn);
  std::lock_guard<std::recursive_mutex> guard(utilTimerLock);
  for (uint8_t i = utilTimerTasksTail; i != utilTimerTasksHead; i = wrap(i + 1u))
    if (utilTimerTasks[i].type == UET_EXECUTE) utilTimerTasks[i].data.execute.fn = nullptr;
  return true;
}

bool jstSetWakeUp(JsSysTime period) {
  std::lock_guard<std::recursive_mutex> guard(utilTimerLock);
  JsSysTime at = jshGetSystemTime() + period;
  if (!queueEmpty() && utilTimerTasks[utilTimerTasksTail].time <= at) return false;
  UtilTimerTask task{};
  task.time = at;
  task.type = UET_WAKEUP;
  return insertLocked(task);
}

void jstClearWakeUp() {
  std::lock_guard<std::recursive_mutex> guard(utilTimerLock);
  while (!queueEmpty() && utilTimerTasks[utilTimerTasksTail].type == UET_WAKEUP)
    removeAtLocked(utilTimerTasksTail);
  if (queueEmpty() && utilTimerOn) {
    utilTimerOn = false;
    jseWake(); // a program waiting only for these tasks can end now
  }
}

// ---- buffer tasks -------------------------------------------------------------------------------
namespace {
// The bytes of a typed array as runs of memory inside its backing string's cells. Cells never
// move, and the task keeps the array locked, so the runs stay valid until it is released.
bool resolveBytes(JsVar *view, std::vector<JstSegment> *segs) {
  uint32_t offset = 0;
  JsvLocked str(jsvGetArrayBufferBackingString(view, &offset));
  if (!str) return false;
  size_t want = static_cast<size_t>(jsvGetArrayBufferLength(view)) *
                jsvArrayBufferViewSize(jsvGetArrayBufferViewType(view));
  for (JsVar *cell = str.get(); cell && want;) {
    size_t n = jsvGetCharactersInVar(cell);
    char *data = jsvGetCharactersPointer(cell);
    if (offset < n) {
      size_t take = n - offset < want ? n - offset : want;
      segs->push_back({data + offset, take});
      want -= take;
      offset = 0;
    } else {
      offset -= static_cast<uint32_t>(n);
    }
    if (jsvIsFlatString(cell) || jsvIsNativeString(cell) || !cell->lastChild) break;
    cell = _jsvGetAddressOf(cell->lastChild);
  }
  return !segs->empty();
}
} // namespace

bool jstStartSignal(JsSysTime startTime, JsSysTime period, Pin pin, JsVar *currentBuffer,
                    JsVar *nextBuffer, UtilTimerTaskType type) {
  if (!jshIsPinValid(pin) || !jstIsBufferTask(type) || !jsvIsArrayBuffer(currentBuffer))
    return false;
  auto *signal = new JstSignal;
  bool ok = resolveBytes(currentBuffer, &signal->segs[0]);
  signal->hasNext = jsvIsArrayBuffer(nextBuffer);
  if (signal->hasNext) ok = ok && resolveBytes(nextBuffer, &signal->segs[1]);
  if (!ok) {
    delete signal;
    return false;
  }
  bool isInput = type == UET_READ_BYTE || type == UET_READ_SHORT;
  if (isInput && !jshGetPinStateIsManual(pin)) jshPinSetState(pin, JSHPINSTATE_GPIO_IN);
  if (!isInput) makeOutput(pin);
  UtilTimerTask task{};
  task.repeatInterval = clampPeriod(period);
  task.time = startTime + task.repeatInterval;
  task.type = type;
  task.data.buffer = {jsvLockAgain(currentBuffer),
                      signal->hasNext ? jsvLockAgain(nextBuffer) : nullptr, signal, pin};
  if (utilTimerInsertTask(&task)) return true;
  jsvUnLock2(task.data.buffer.currentBuffer, task.data.buffer.nextBuffer);
  delete signal;
  return false;
}

bool jstStopBufferTimerTask(JsVar *buffer) {
  return buffer && utilTimerRemoveTask(jstBufferTaskChecker, buffer);
}

// ================================================================================================
// Life cycle, waiting and the dump
// ================================================================================================
void jstIdle() {
  std::vector<Released> done;
  {
    std::lock_guard<std::recursive_mutex> guard(utilTimerLock);
    if (released.empty()) return;
    done.swap(released);
  }
  for (const Released &r : done) {
    jsvUnLock2(r.current, r.next);
    delete r.signal;
  }
}

void jstReset() {
  {
    std::lock_guard<std::recursive_mutex> guard(utilTimerLock);
    for (uint8_t i = utilTimerTasksTail; i != utilTimerTasksHead; i = wrap(i + 1u))
      if (jstIsBufferTask(utilTimerTasks[i].type)) releaseLater(utilTimerTasks[i].data.buffer);
    utilTimerTasksHead = utilTimerTasksTail = 0;
    utilTimerOn = false;
    slotFreed.notify_all();
  }
  jstIdle();
}

void jstKill() {
  jstReset();
  {
    std::lock_guard<std::recursive_mutex> guard(utilTimerLock);
    timerThreadStop = true;
    timerWake.notify_all();
  }
  if (timerThread.joinable()) timerThread.join();
}

bool jstUtilTimerIsRunning() {
  std::lock_guard<std::recursive_mutex> guard(utilTimerLock);
  return utilTimerOn;
}

void jstUtilTimerWaitEmpty() {
  std::unique_lock<std::recursive_mutex> lock(utilTimerLock);
  JsSysTime giveUpAt = jshGetSystemTime() + SLOT_WAIT_LIMIT;
  while (!queueEmpty() && !jspIsInterrupted()) {
    bool repeating = false;
    for (uint8_t i = utilTimerTasksTail; i != utilTimerTasksHead; i = wrap(i + 1u))
      repeating |= utilTimerTasks[i].repeatInterval != 0;
    if (repeating || jshGetSystemTime() > giveUpAt) {
      lock.unlock();
      jsExceptionHere(JSET_INTERNALERROR, "Timeout on Utility Timer");
      return;
    }
    slotFreed.wait_for(lock, WAIT_SLICE);
  }
}

namespace {
void dumpTask(const UtilTimerTask &t, JsSysTime relativeTo) {
  jsConsolePrintf("%08d us, repeat %08d us : ", static_cast<int>(t.time - relativeTo),
                  static_cast<int>(t.repeatInterval));
  switch (t.type) {
  case UET_WAKEUP: jsConsolePrintString("WAKEUP\n"); return;
  case UET_SET:
    jsConsolePrintString("SET ");
    for (unsigned i = 0; i < UTILTIMERTASK_PIN_COUNT; i++)
      jsConsolePrintf("%p=%d,", t.data.set.pins[i], (t.data.set.value >> i) & 1);
    jsConsolePrintString("\n");
    return;
  case UET_EXECUTE:
    jsConsolePrintf("EXECUTE %x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(
                                        reinterpret_cast<void *>(t.data.execute.fn))));
    return;
  case UET_WRITE_BYTE: jsConsolePrintString("WRITE_BYTE\n"); return;
  case UET_READ_BYTE: jsConsolePrintString("READ_BYTE\n"); return;
  case UET_WRITE_SHORT: jsConsolePrintString("WRITE_SHORT\n"); return;
  case UET_READ_SHORT: jsConsolePrintString("READ_SHORT\n"); return;
  }
  jsConsolePrintf("Unknown type %d\n", static_cast<int>(t.type));
}
} // namespace

void jstDumpUtilityTimers(JsSysTime relativeTo) {
  UtilTimerTask copy[UTILTIMERTASK_TASKS];
  unsigned n = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(utilTimerLock);
    for (uint8_t i = utilTimerTasksTail; i != utilTimerTasksHead; i = wrap(i + 1u))
      copy[n++] = utilTimerTasks[i];
  }
  if (!n) jsConsolePrintString("No Timers found.\n");
  for (unsigned i = 0; i < n; i++) dumpTask(copy[i], relativeTo);
}

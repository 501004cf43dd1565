// The utility timer: a queue of precisely timed low-level tasks (set pins at a time, play or
// record a buffer of samples on a pin at a fixed rate, call a native function, wake the loop)
// run by a timer thread without the interpreter. Owns the task queue, its lock and the thread
// (started on first use, stopped by jstKill). The thread never touches cells: buffer tasks read
// and write sample bytes through pointers resolved on the main thread, and the cells behind them
// stay locked by the task until the main thread releases them (jstIdle, removal, jstReset).
// Everything but the thread's own handler runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jsdevices.h"
#include "jspin.h"

struct JsVar;

// ---- tasks --------------------------------------------------------------------------------------
enum UtilTimerTaskType : uint8_t {
  UET_WAKEUP = 0,     // only wakes the event loop
  UET_SET = 1,        // sets up to 4 pins
  UET_EXECUTE = 2,    // calls a native function (on the timer thread)
  UET_WRITE_BYTE = 3, // buffer tasks: 8-bit samples out / in, 16-bit out / in
  UET_READ_BYTE = 4,
  UET_WRITE_SHORT = 5,
  UET_READ_SHORT = 6,
};
inline bool jstIsBufferTask(UtilTimerTaskType t) {
  return t >= UET_WRITE_BYTE && t <= UET_READ_SHORT;
}

constexpr unsigned UTILTIMERTASK_PIN_COUNT = 4;
constexpr unsigned UTILTIMERTASK_TASKS = 16; // ring slots: at most 15 tasks queued
// Repeating tasks run at most this often (µs): a sysfs write costs tens of microseconds.
constexpr uint32_t JST_MIN_PERIOD = 100;

// Called on the timer thread with the time the task was due, the queue's lock held: it must not
// touch cells, nor take a lock that is held elsewhere while calling into this module.
using UtilTimerTaskExecFn = void (*)(JsSysTime time, void *userdata);

struct JstSignal; // a buffer task's sample positions (outside the pool)

struct UtilTimerTaskSet {
  Pin pins[UTILTIMERTASK_PIN_COUNT]; // NO_PIN for an empty slot
  uint8_t value;                     // bit i for pins[i]
};
struct UtilTimerTaskExec {
  UtilTimerTaskExecFn fn;
  void *userdata;
};
struct UtilTimerTaskBuffer {
  JsVar *currentBuffer; // the typed arrays being played or recorded, locked by the task
  JsVar *nextBuffer;    // none without one; with double buffering the two alternate
  JstSignal *signal;
  Pin pin;
};
struct UtilTimerTask {
  JsSysTime time;          // system time at which it runs
  uint32_t repeatInterval; // µs; 0 runs once
  UtilTimerTaskType type;
  union {
    UtilTimerTaskSet set;
    UtilTimerTaskExec execute;
    UtilTimerTaskBuffer buffer;
  } data;
};

// ---- the queue ----------------------------------------------------------------------------------
// False when the queue is full. Keeps the queue sorted by time (a task goes after those due at
// the same time) and arms the timer for the earliest.
bool utilTimerInsertTask(const UtilTimerTask *task);
using UtilTimerTaskChecker = bool (*)(const UtilTimerTask *task, void *data);
// Removes the newest task the checker accepts; a buffer task's cells are released.
bool utilTimerRemoveTask(UtilTimerTaskChecker checker, void *data);
// Copies the newest task the checker accepts.
bool utilTimerGetLastTask(UtilTimerTaskChecker checker, void *data, UtilTimerTask *task);
bool jstPinTaskChecker(const UtilTimerTask *task, void *pin);       // data: Pin*
bool jstBufferTaskChecker(const UtilTimerTask *task, void *buffer); // data: JsVar* view
bool jstExecuteTaskChecker(const UtilTimerTask *task, void *fn);    // data: UtilTimerTaskExecFn*
bool jstGetLastPinTimerTask(Pin pin, UtilTimerTask *task);
bool jstGetLastBufferTimerTask(JsVar *buffer, UtilTimerTask *task);
unsigned jstGetTaskCount();

// ---- making tasks -------------------------------------------------------------------------------
// Sets the pins to `value` (bit i for pins[i]) at `time`. A pin that is not an output is made one
// first (unless its mode was set by hand). While the queue is full it waits for a task that is
// due soon, honouring Ctrl-C; when none can free a slot in time it raises the InternalError
// "Timeout on Utility Timer". False when the task was not queued.
bool jstPinOutputAtTime(JsSysTime time, const Pin *pins, unsigned pinCount, uint8_t value);
// Software PWM on the timer thread: a high and a low task repeating every period.
void jstPinPWM(double freq, double dutyCycle, Pin pin);
bool jstExecuteFn(UtilTimerTaskExecFn fn, void *userdata, JsSysTime period);
bool jstStopExecuteFn(UtilTimerTaskExecFn fn);
bool jstSetWakeUp(JsSysTime period);
void jstClearWakeUp();
// A buffer task first due at startTime + period, repeating every period. Output drives the pin
// high for samples in the upper half of the range; input records 0 or full scale by the pin's
// level (the board has no analog converter). `currentBuffer` and `nextBuffer` are typed arrays
// (nextBuffer may be null); the task locks them until it ends.
bool jstStartSignal(JsSysTime startTime, JsSysTime period, Pin pin, JsVar *currentBuffer,
                    JsVar *nextBuffer, UtilTimerTaskType type);
bool jstStopBufferTimerTask(JsVar *buffer);
// Releases the cells of buffer tasks that ended on the timer thread. Main thread, every pass.
void jstIdle();
// Empties the queue (soft kill) and disarms the timer; jstKill also stops the thread.
void jstReset();
void jstKill();
bool jstUtilTimerIsRunning();
// Waits, honouring Ctrl-C, until the queue is empty; raises "Timeout on Utility Timer" when a
// repeating task keeps it from ever emptying or it takes longer than a few seconds.
void jstUtilTimerWaitEmpty();
// "No Timers found." or one line per task from the earliest, times relative to `relativeTo`.
void jstDumpUtilityTimers(JsSysTime relativeTo);
// Runs every task that is due; the timer thread calls it with the queue's lock held.
void jstUtilTimerInterruptHandler();

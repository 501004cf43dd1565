// The event seam: everything a library needs of the event loop. Queue a callback for the loop's
// next pass, register a file descriptor whose readiness the loop waits for, and ask the loop to
// wake by a given time. The loop (interactive layer) installs the callback hooks at start-up and
// sleeps in jseWait, one poll() over the registered descriptors and a wake-up descriptor that other
// threads write when they hand the main thread work. Owns the descriptor table and the wake-up
// descriptor, outside the pool: nothing here is saved. Main thread only, except jseWake.
// Lock contract: arguments are borrowed.
#pragma once

#include <cstdint>

#include "jsdevices.h"

struct JsVar;

// ---- callbacks ----------------------------------------------------------------------------------
// Queues `callback` (a function, a code string or an array of them) to run on the loop's next
// pass with `this` and the arguments; queued callbacks run in order.
void jseQueueCallback(JsVar *thisVar, JsVar *callback, JsVar **args, int argCount);
// The same for the listeners an object keeps under a hidden name ("#ondata", see the events of
// Object): nothing when it has none.
void jseQueueObjectCallbacks(JsVar *object, const char *callbackName, JsVar **args, int argCount);
bool jseObjectHasCallbacks(JsVar *object, const char *callbackName);
// Runs the listeners now rather than on the next pass; false when they were interrupted.
bool jseExecuteObjectCallbacks(JsVar *object, const char *callbackName, JsVar **args, int argCount);

// How the seam reaches the loop; set by the loop at start-up. Unset, callbacks are dropped.
struct JseLoopHooks {
  void (*queue)(JsVar *thisVar, JsVar *callback, JsVar **args, int argCount);
  bool (*execute)(JsVar *thisVar, JsVar *callback, unsigned argCount, JsVar **args);
};
extern JseLoopHooks jseLoopHooks;

// ---- descriptors --------------------------------------------------------------------------------
enum : uint8_t {
  JSE_READABLE = 1,
  JSE_WRITABLE = 2,
  JSE_HANGUP = 4, // an error or hang-up: always reported, whatever was asked for
};
// Called on the main thread with the events that happened; it may add and remove descriptors,
// itself included.
using JseFdCallback = void (*)(int fd, uint8_t events, void *context);
// The loop waits for `events` on fd and calls `callback` when one happens. While a keepAlive
// descriptor is registered a script does not end (a listening server, an open socket). False when
// fd is negative or already registered.
bool jseAddFd(int fd, uint8_t events, JseFdCallback callback, void *context, bool keepAlive);
// What to wait for from now on (0: nothing, while staying registered).
void jseSetFdEvents(int fd, uint8_t events);
void jseRemoveFd(int fd);
bool jseHasFd(int fd);
// Whether a registered descriptor keeps a script running.
bool jseHasKeepAlive();

// ---- time ---------------------------------------------------------------------------------------
// The next wait ends no later than `time` (system time), whatever the timers say. A request holds
// for one wait; a library that needs more asks again.
void jseWakeAt(JsSysTime time);

// ---- the loop's side ----------------------------------------------------------------------------
// Ends the current wait at once, or the next one before it starts. Any thread, and signal handlers.
void jseWake();
// Waits up to `timeout` (microseconds; < 0 for no limit) for a registered descriptor, a wake-up or
// a requested time, then runs the callbacks of the descriptors that are ready. True when any ran.
bool jseWait(JsSysTime timeout);
// The callbacks of descriptors ready now, without waiting; cheap when none is registered.
bool jseDispatch();
// Waits up to `timeout` (microseconds) for a wake-up alone, running no callbacks: for a loop that
// must let nothing else run meanwhile (the stopped debugger waiting for console input).
void jseWaitForWake(JsSysTime timeout);
// How many times a wait has ended since start-up (for measuring how often an idle loop wakes).
uint64_t jseGetWakeCount();

void jseInit();
// Drops every registration (the owners close their descriptors in their kill hooks).
void jseKill();

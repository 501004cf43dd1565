// Queued callbacks, timers and watches: the event queue (never saved), the hidden-root arrays
// "timers" and "watches" (saved with the pool) and what runs them. Main thread only. Cells
// returned are locked; arguments are borrowed.
#pragma once

#include <cstdint>

#include "jsdevices.h"
#include "jspin.h"

struct JsVar;

// ---- timers and watches -------------------------------------------------------------------------
// System time of the last timer walk; every timer's "time" is relative to it.
extern JsSysTime jsiLastIdleTime;
// Adds a timer record to "timers"; its id, or -1 when no cell could be had.
int jsiTimerAdd(JsVar *timer);
void jsiTimersChanged();
bool jsiIsWatchingPin(Pin pin);
bool jsiShouldExecuteWatch(JsVar *watch, bool state);
// The locked "timers" / "watches" array (none while the interpreter is down).
[[nodiscard]] JsVar *jsiGetTimerArray();
[[nodiscard]] JsVar *jsiGetWatchArray();

// ---- callbacks ----------------------------------------------------------------------------------
void jsiQueueEvents(JsVar *thisVar, JsVar *callback, JsVar **args, int argCount);
void jsiQueueObjectCallbacks(JsVar *object, const char *callbackName, JsVar **args, int argCount);
bool jsiObjectHasCallbacks(JsVar *object, const char *callbackName);
// Runs a function, a code string or an array of them now; false when interrupted (or cut short
// by a recent Ctrl-C at the prompt).
bool jsiExecuteEventCallback(JsVar *thisVar, JsVar *callback, unsigned argCount, JsVar **args);
bool jsiExecuteEventCallbackArgsArray(JsVar *thisVar, JsVar *callback, JsVar *argsArray);
void jsiExecuteObjectCallbacks(JsVar *object, const char *callbackName, JsVar **args, int argCount);
int jsiHandleIOEventForUSART(JsVar *usartClass, const IOEvent *event);

// ---- the loop's side ----------------------------------------------------------------------------
// Time since the last Ctrl-C at an empty prompt, in microseconds (saturating): callbacks of the
// following 100 ms are cut short.
extern uint32_t jsiTimeSinceCtrlC;
// Runs the timers that are due after `delta` has passed, keeping the nearest future time in
// *timeUntilNext; true when any ran.
bool jsiRunTimers(JsSysTime delta, JsSysTime *timeUntilNext);
void jsiHandleWatchEvent(const IOEvent &ev);
void jsiExecuteEvents();
bool jsiHasQueuedEvents();
// Whether a callback was interrupted since the last call (cleared by asking).
bool jsiTakeInterruptedDuringEvent();

void jsiTimersInit();
void jsiTimersKill();
void jsiTimersWatchPins(); // every watch's pin watched again (after soft init)
void jsiTimersReset();

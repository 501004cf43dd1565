// The interactive system: console output and the line editor (input line, history, completion),
// the event loop with its timers, watches and queued callbacks, and start, soft restart and stop.
// Owns the editor state, `jsiStatus`, the event queue (`events`, never saved) and the references
// to the hidden-root arrays "timers" and "watches" (saved with the pool); device queues are
// jsdevices', the executor's state jsparse's. Main thread only, except jsiGetConsoleDevice.
// Cells returned are locked; arguments are borrowed unless a name ends in AndUnLock.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "jsdevices.h"
#include "jspin.h"

struct JsVar;
struct JsLex;

// ---- status -------------------------------------------------------------------------------------
enum JsiStatus : uint16_t {
  JSI_STATUS_ECHO_OFF = 0x001,        // echo(false)
  JSI_STATUS_ECHO_OFF_LINE = 0x002,   // Ctrl-P on an empty line: until that line has run
  JSI_STATUS_DEEP_SLEEP = 0x004,      // setDeepSleep(true); nothing on this platform
  JSI_STATUS_TIMERS_CHANGED = 0x008,  // the timer list changed: the timer walk stops
  JSI_STATUS_IN_DEBUGGER = 0x010,
  JSI_STATUS_LEAVE_DEBUGGER = 0x020,
  JSI_STATUS_SAVE_PENDING = 0x040,    // save() asked the loop to write the state
  JSI_STATUS_LOAD_PENDING = 0x080,
  JSI_STATUS_RESET_PENDING = 0x100,
};
extern uint16_t jsiStatus;
inline bool jsiEcho() { return (jsiStatus & (JSI_STATUS_ECHO_OFF | JSI_STATUS_ECHO_OFF_LINE)) == 0; }

// Reasons for being busy, shown on the busy indicator pin.
enum JsiBusyDevice : uint8_t {
  BUSY_EXECUTING = 1,    // handling console input or running queued events
  BUSY_TRANSMITTING = 2, // waiting for room in the transmit queue
};
// Indicator pins (NO_PIN when unset): high while busy / while awake.
extern Pin pinBusyIndicator;
extern Pin pinSleepIndicator;
void jsiSetBusy(uint8_t device, bool isBusy);
uint8_t jsiGetBusy(); // the JsiBusyDevice bits now set
void jsiSetSleep(bool isSleeping);

// ---- console output -----------------------------------------------------------------------------
// Everything goes to the console device byte by byte; the text forms send each "\n" as "\r\n".
void jsiConsolePrintChar(char ch);
void jsiConsolePrintString(const char *text);
void jsiConsolePrintf(const char *fmt, ...);
void jsiConsolePrintStringVar(JsVar *str);
// From startIdx on; each "\n" as "\r\n" followed by `prefix` when it is not 0.
void jsiConsolePrintStringVarWithNewLineChar(JsVar *str, size_t startIdx, char prefix);
void jsiConsolePrintPosition(JsLex *lex, size_t tokenPos);

// The console device: DEV_TERMINAL unless Serial.setConsole moved it. Read by the input thread.
IOEventFlags jsiGetConsoleDevice();
void jsiSetConsoleDevice(IOEventFlags device);

// ---- the line editor ----------------------------------------------------------------------------
void jsiHandleChar(char ch);
void jsiHandleIOEventForConsole(const IOEvent *event);
// Takes the prompt and input line off the screen (before any output that is not the editor's);
// the loop puts them back on its next pass.
void jsiConsoleRemoveInputLine();
void jsiConsoleReturnInputLine();
void jsiClearInputLine();
// The new text (locked again, not consumed) becomes the input line, the cursor at its end.
void jsiReplaceInputLine(JsVar *newLine);
void jsiTabComplete();
void jsiHistoryAddLine(JsVar *newLine);
// Called by the pool when it is exhausted even after a collection: drops the oldest console
// history line and reports whether it dropped one.
bool jsiFreeMoreMemory();

// The text being edited and the cursor in it (for tests and the debugger); the cell is borrowed.
JsVar *jsiGetInputLine();
size_t jsiGetInputCursorPos();

// ---- start and stop -----------------------------------------------------------------------------
// The hooks through which the lower layers reach the console, the history and the loop (console
// output, freeing memory, the transmit-busy indicator, queued callbacks); jsiInit and
// jsiSoftInit install them.
void jsiInstallHooks();
void jsiInit(bool autoLoad);
void jsiSemiInit(bool autoLoad); // as jsiInit, keeping the console device
void jsiKill();
void jsiSoftInit();
void jsiSoftKill();

// ---- the loop -----------------------------------------------------------------------------------
bool jsiLoop(); // one pass; true when it did some work
void jsiIdle();
bool jsiHasTimers();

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
void jsiExecuteObjectCallbacks(JsVar *object, const char *callbackName, JsVar **args,
                               int argCount);
int jsiHandleIOEventForUSART(JsVar *usartClass, const IOEvent *event);

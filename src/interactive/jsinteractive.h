// The interactive system: start, soft restart and stop, `jsiStatus`, the busy indicators and the
// event loop. Its console (jsconsole) and its timers, watches and queued callbacks (jstimers) have
// headers of their own, included here for the callers of the whole. Main thread only, except
// jsiGetBusy. Cells returned are locked; arguments are borrowed unless a name ends in AndUnLock.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "jsconsole.h"
#include "jsdevices.h"
#include "jspin.h"
#include "jstimers.h"

struct JsVar;
struct JsLex;

// ---- status -------------------------------------------------------------------------------------
enum JsiStatus : uint16_t {
  JSI_STATUS_ECHO_OFF = 0x001,       // echo(false)
  JSI_STATUS_ECHO_OFF_LINE = 0x002,  // Ctrl-P on an empty line: until that line has run
  JSI_STATUS_DEEP_SLEEP = 0x004,     // setDeepSleep(true); nothing on this platform
  JSI_STATUS_TIMERS_CHANGED = 0x008, // the timer list changed: the timer walk stops
  JSI_STATUS_IN_DEBUGGER = 0x010,
  JSI_STATUS_LEAVE_DEBUGGER = 0x020,
  JSI_STATUS_SAVE_PENDING = 0x040, // save() asked the loop to write the state
  JSI_STATUS_LOAD_PENDING = 0x080,
  JSI_STATUS_RESET_PENDING = 0x100,
};
extern uint16_t jsiStatus;
// Set by the host when a script or expression writes to something other than a terminal: the
// banner, the prompt and the echo of typed lines are left out of the output.
extern bool jsiQuiet;
inline bool jsiEcho() {
  return !jsiQuiet && (jsiStatus & (JSI_STATUS_ECHO_OFF | JSI_STATUS_ECHO_OFF_LINE)) == 0;
}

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

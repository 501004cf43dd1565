// The interactive system's start, stop and loop: bringing the console, the libraries and the
// event loop up and down (also around save, load and reset), and one pass of the loop, which
// hands queued input to the console, serial objects and watches, runs timers, idle hooks and
// queued callbacks, writes its console output in one go and sleeps until there is something to
// do. Owns `jsiStatus`, the busy and sleep indicators and the idle count; the editor is
// jsconsole's, the queues and timers jstimers'.
// Main thread only, except jsiGetBusy.
#include "jsinteractive.h"

#include <atomic>
#include <cstdint>

#include "jsdebugger.h"
#include "jsevents.h"
#include "jshardware.h"
#include "jshmemory.h"
#include "jsparse.h"
#include "jstimer.h"
#include "jsutils.h"
#include "jsvar.h"
#include "jsvariterator.h"
#include "jswrap_flash.h"
#include "jswrap_quorvane.h"
#include "jswrapper.h"

uint16_t jsiStatus = 0;
bool jsiQuiet = false;
Pin pinBusyIndicator = NO_PIN;
Pin pinSleepIndicator = NO_PIN;

namespace {
std::atomic<uint8_t> business{0}; // JsiBusyDevice bits; read by any thread
uint8_t loopsIdling = 0;
constexpr JsSysTime TIME_FOREVER = INT64_MAX;
} // namespace

// ================================================================================================
// Busy and sleep indicators
// ================================================================================================
void jsiSetBusy(uint8_t device, bool isBusy) {
  if (isBusy) business |= device;
  else business &= static_cast<uint8_t>(~device);
  if (pinBusyIndicator != NO_PIN) jshPinOutput(pinBusyIndicator, business != 0);
}

uint8_t jsiGetBusy() { return business.load(); }

void jsiSetSleep(bool isSleeping) {
  if (pinSleepIndicator != NO_PIN) jshPinOutput(pinSleepIndicator, !isSleeping);
}

// ================================================================================================
// Start and stop
// ================================================================================================
namespace {
constexpr const char *BANNER = R"(
  ___  _   _  ___  ____  _   _   _   _   _ _____
 / _ \| | | |/ _ \|  _ \| | | | / \ | \ | | ____|
| | | | | | | | | | |_) | | | |/ _ \|  \| |  _|
| |_| | |_| | |_| |  _ < \ V // ___ \ |\  | |___
 \__\_\\___/ \___/|_| \_\ \_//_/   \_\_| \_|_____|
 1v85 (c) 2026 the quorvane developers

 quorvane is free software, kept going by the people who use it.
 Type quit() or press Ctrl-D on an empty line to leave.
)";

void runInitCode() {
  JsvLocked code(jsvObjectGetChild(execInfo.hiddenRoot, "init", 0));
  if (!code) return;
  jsvUnLock(jspEvaluateVar(code.get(), nullptr, 0));
  jsvRemoveNamedChild(execInfo.hiddenRoot, "init");
}

void runOnInit() {
  if (JsvLocked onInit{jsvObjectGetChild(execInfo.root, "onInit", 0)}) {
    jsiConsoleRemoveInputLine();
    if (jsiEcho()) jsiConsolePrintString("Running onInit()...\n");
    jsiExecuteEventCallback(nullptr, onInit.get(), 0, nullptr);
  }
  JsvLocked q(jsvObjectGetChild(execInfo.root, "Q", 0));
  if (JsvLocked onInit{jsvHasChildren(q.get()) ? jsvObjectGetChild(q.get(), "#oninit", 0)
                                               : nullptr})
    jsiExecuteEventCallback(nullptr, onInit.get(), 0, nullptr);
}

void printBanner() {
  jsiConsolePrintString(BANNER);
  jsiConsolePrintString("\n");
  jsiConsoleInputLineOverwritten();
}

// Takes the interpreter down to its bare pool, runs `between` (which may replace the pool's
// contents: save, load) and brings it up again. At start-up nothing above the pool is up yet.
void softRestart(void (*between)(), bool interactiveIsUp) {
  if (interactiveIsUp) jsiSoftKill();
  jspSoftKill();
  jsvSoftKill();
  between();
  jsvSoftInit();
  jspSoftInit();
  jsiSoftInit();
}
} // namespace

void jsiSoftInit() {
  jsiInstallHooks();
  jsErrorFlags = 0;
  jsiConsoleInit();
  jsiStatus &= static_cast<uint16_t>(~JSI_STATUS_DEEP_SLEEP);
  pinBusyIndicator = NO_PIN;
  pinSleepIndicator = NO_PIN;
  jsiTimersInit();
  jswInit();
  runInitCode();
  jsiTimersWatchPins();
  runOnInit();
}

void jsiSoftKill() {
  jsiConsoleKill();
  jswKill();
  jstReset();             // timed tasks hold cells of the pool being taken down
  jshMemoryReleaseCode(); // no native code runs between soft restarts
  jsiTimersKill();
  // The hardware set-up is written down as code, run again by the next jsiSoftInit.
  if (execInfo.hiddenRoot) {
    JsvLocked init(jsvNewFromEmptyString());
    if (init) {
      JsvStringIter it(init.get(), 0);
      jsiDumpHardwareInitialisation(jsvStringIteratorPrintfCallback, it.get(), false);
      jsvObjectSetChild(execInfo.hiddenRoot, "init", init.get());
    }
  }
}

void jsiSemiInit(bool autoLoad) {
  jspInit();
  pinBusyIndicator = NO_PIN;
  jsiTimersReset();
  jsiStatus = 0;
  loopsIdling = 0;
  if (autoLoad && jsfFlashContainsCode()) {
    softRestart([] { jsfLoadFromFlash(); }, false);
    if (jsiEcho()) jsiConsolePrintString("\n");
    jsiConsoleInputLineOverwritten();
    return;
  }
  jsiSoftInit();
  if (jsiEcho()) printBanner();
}

namespace {
void printToConsole(const char *text) { jsiConsolePrintString(text); }
void showTransmitBusy(bool busy) { jsiSetBusy(BUSY_TRANSMITTING, busy); }
} // namespace

void jsiInstallHooks() {
  jsConsoleHooks = {printToConsole, jsiConsoleRemoveInputLine};
  jsvPoolHooks = {jsiFreeMoreMemory};
  jshDeviceHooks = {showTransmitBusy};
  jseLoopHooks = {jsiQueueEvents, jsiExecuteEventCallback};
  jsvNativeCodeHooks = {jswrap_quorvane_nativeCodeEntry};
  jsiDebuggerInstall();
}

void jsiInit(bool autoLoad) {
  jsiInstallHooks(); // a state file loaded at start-up already reports through the console
  jshSetConsoleDevice(DEV_TERMINAL);
  jsiSemiInit(autoLoad);
}

void jsiKill() {
  jsiSoftKill();
  jspKill();
}

// ================================================================================================
// The loop
// ================================================================================================
namespace {
bool handleInputEvents() {
  bool didWork = false;
  unsigned n = jshGetEventsUsed();
  IOEvent ev;
  while (n > 0 && jshPopIOEvent(&ev)) {
    n--;
    didWork = true;
    jsiSetBusy(BUSY_EXECUTING, true);
    loopsIdling = 0;
    IOEventFlags device = jshDeviceOf(ev.flags);
    if (device == jsiGetConsoleDevice()) {
      jsiHandleIOEventForConsole(&ev);
    } else if (jshIsSerialDevice(device)) {
      JsvLocked serial(jsvObjectGetChild(execInfo.root, jshGetDeviceString(device), 0));
      if (serial) {
        auto more = static_cast<unsigned>(jsiHandleIOEventForUSART(serial.get(), &ev));
        n = more < n ? n - more : 0;
      }
    } else if (jshIsSerialStatusDevice(device)) {
      auto port = static_cast<IOEventFlags>(device - 6);
      JsvLocked serial(jsvObjectGetChild(execInfo.root, jshGetDeviceString(port), 0));
      if (serial && (ev.flags & EV_SERIAL_STATUS_FRAMING_ERR))
        jsiExecuteObjectCallbacks(serial.get(), "#onframing", nullptr, 0);
      if (serial && (ev.flags & EV_SERIAL_STATUS_PARITY_ERR))
        jsiExecuteObjectCallbacks(serial.get(), "#onparity", nullptr, 0);
    } else if (jshIsWatchDevice(device)) {
      jsiHandleWatchEvent(ev);
    }
    jsiSetBusy(BUSY_EXECUTING, false);
  }
  return didWork;
}

bool hasPendingRequest() {
  return jsiStatus & (JSI_STATUS_RESET_PENDING | JSI_STATUS_SAVE_PENDING | JSI_STATUS_LOAD_PENDING);
}

// A reset, save or load asked for by a built-in: run here, with no cell held by the pass.
void handlePendingRequests() {
  uint16_t pending = jsiStatus;
  if (!hasPendingRequest()) return;
  jsiSetBusy(BUSY_EXECUTING, true);
  jsiConsoleRemoveInputLine(); // the line being typed does not survive the cycle
  if (pending & JSI_STATUS_RESET_PENDING) {
    // A fresh pool: everything is stopped and started again as at start-up.
    jsiKill();
    jsvKill();
    jshReset();
    jsvInit();
    jsiSemiInit(false);
  }
  if (pending & JSI_STATUS_SAVE_PENDING) {
    jsiStatus &= static_cast<uint16_t>(~JSI_STATUS_SAVE_PENDING);
    jsvGarbageCollect();
    softRestart(
        [] {
          jsfSaveToFlash();
          jshReset();
        },
        true);
  }
  if (pending & JSI_STATUS_LOAD_PENDING) {
    jsiStatus &= static_cast<uint16_t>(~JSI_STATUS_LOAD_PENDING);
    softRestart(
        [] {
          jshReset();
          jsfLoadFromFlash();
        },
        true);
  }
  jsiSetBusy(BUSY_EXECUTING, false);
}
} // namespace

void jsiIdle() {
  jsvEndAllocationBackOff(); // each pass may try a collection again when the pool runs dry
  if (loopsIdling < 255) loopsIdling++;
  // A save, load or reset asked for by code that ran outside the loop (the script, an -e
  // expression) comes before any timer: on a loaded machine a 1 ms timeout is already due here,
  // and it must not run in the state that is about to be saved. The events that code queued
  // still run first, as they would in the pass that asked.
  if (hasPendingRequest()) {
    if (!jspIsInterrupted()) jsiExecuteEvents();
    handlePendingRequests();
  }
  bool didWork = handleInputEvents();
  didWork |= jseDispatch();

  if (jshGetEventsUsed() <= IOBUFFER_XON) {
    jshSetFlowControlXON(DEV_TERMINAL, true);
    jshSetFlowControlXON(DEV_SERIAL1, true);
  }

  JsSysTime now = jshGetSystemTime();
  JsSysTime delta = now - jsiLastIdleTime;
  uint64_t sinceCtrlC = uint64_t{jsiTimeSinceCtrlC} + static_cast<uint64_t>(delta > 0 ? delta : 0);
  jsiTimeSinceCtrlC = sinceCtrlC > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(sinceCtrlC);
  jsiLastIdleTime = now;
  jsiStatus &= static_cast<uint16_t>(~JSI_STATUS_TIMERS_CHANGED);

  JsSysTime timeUntilNext = TIME_FOREVER;
  didWork |= jsiRunTimers(delta, &timeUntilNext);

  if (jswIdle() || didWork) {
    jsiSetBusy(BUSY_EXECUTING, false);
    loopsIdling = 0;
  } else if (jsiHasQueuedEvents()) {
    loopsIdling = 0;
  }

  if (!jspIsInterrupted()) jsiExecuteEvents();
  if (jsiTakeInterruptedDuringEvent()) {
    jspSetInterrupted(false);
    jsiConsoleRemoveInputLine();
    jsiConsolePrintString("Execution Interrupted during event processing.\n");
  }

  handlePendingRequests();

  if (loopsIdling == 1 && jshGetTimeFromMilliseconds(10) < timeUntilNext &&
      jsvMoreFreeVariablesThan(32)) {
    jsiSetBusy(BUSY_EXECUTING, true);
    jsvGarbageCollect();
    jsiSetBusy(BUSY_EXECUTING, false);
  }

  // A Ctrl-C at the prompt is dealt with by jsiLoop before the input thread turns it into an
  // interruption, so the loop does not sleep on one.
  bool ctrlC = execInfo.execute.load() & (EXF_CTRL_C | EXF_CTRL_C_WAIT);
  if (loopsIdling >= 2 && !jshHasEvents() && !ctrlC) jshSleep(timeUntilNext);
}

namespace {
bool loopPass() {
  jshIdle();
  jsiIdle();
  jsiCheckErrors();
  // Ctrl-C with nothing running: the line is dropped; on an empty line it also cancels the
  // callbacks of the next 100 ms.
  if (execInfo.execute.load() & (EXF_CTRL_C | EXF_CTRL_C_WAIT)) {
    execInfo.execute.clear(EXF_CTRL_C | EXF_CTRL_C_WAIT);
    if (jsiInputLineIsEmpty()) jsiTimeSinceCtrlC = 0;
    jsiClearInputLine();
  }
  jsiConsoleReturnInputLine();
  return loopsIdling == 0;
}
} // namespace

// The console output of a pass is held and written in one go at its end, or before the loop
// sleeps (see jshTerminalHold).
bool jsiLoop() {
  jshTerminalHold();
  bool busy = loopPass();
  jshTerminalRelease();
  return busy;
}

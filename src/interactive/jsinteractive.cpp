#include "jsinteractive.h"

#include <cstdio>

#include "jsparse.h"
#include "jsutils.h"
#include "jsvar.h"
#include "jswrapper.h"

// ================================================================================================
// Console output
// ================================================================================================
// Until the device queues carry console output, it is written straight to standard output.
void jsiConsolePrintChar(char ch) { std::fputc(ch, stdout); }

void jsiConsolePrintString(const char *text) {
  for (; *text; text++) {
    if (*text == '\n') jsiConsolePrintChar('\r');
    jsiConsolePrintChar(*text);
  }
}

namespace {
void consolePut(const char *text, void *) { jsiConsolePrintString(text); }
} // namespace

void jsiConsolePrintf(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vcbprintf(consolePut, nullptr, fmt, args);
  va_end(args);
}

void jsiConsolePrintStringVar(JsVar *str) { jsiConsolePrintf("%v", str); }

// There is no input line to hide until the line editor exists.
void jsiConsoleRemoveInputLine() {}

// There is no console history to give back until the line editor exists.
bool jsiFreeMoreMemory() { return false; }

// ================================================================================================
// Start and stop
// ================================================================================================
namespace {
JsVar *events = nullptr;   // queued callback records, locked while the interpreter is up
JsVarRef timerArray = 0;   // hidden-root "timers", held with an extra reference while up
JsVarRef watchArray = 0;   // hidden-root "watches", likewise
unsigned char loopsIdling = 0;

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
} // namespace

void jsiSoftInit() {
  jsErrorFlags = 0;
  events = jsvNewArray(nullptr, 0);
  timerArray = holdHiddenArray("timers");
  watchArray = holdHiddenArray("watches");
  jswInit();
}

void jsiSoftKill() {
  jswKill();
  jsvUnLock(events);
  events = nullptr;
  dropHiddenArray(timerArray);
  dropHiddenArray(watchArray);
}

// Loading a saved state at start-up comes with the state file; until then every start is fresh.
void jsiInit(bool /*autoLoad*/) {
  jspInit();
  loopsIdling = 0;
  jsiSoftInit();
}

void jsiKill() {
  jsiSoftKill();
  jspKill();
}

// ================================================================================================
// The loop
// ================================================================================================
void jsiIdle() {
  if (loopsIdling < 255) loopsIdling++;
  if (jswIdle()) loopsIdling = 0;
}

bool jsiLoop() {
  jsiIdle();
  if (JsvLocked exception{jspGetException()}) {
    jsiConsolePrintf("Uncaught %v\n", exception.get());
  }
  if (execInfo.execute.load() & EXF_INTERRUPTED) {
    jsiConsoleRemoveInputLine();
    jsiConsolePrintString("Execution Interrupted\n");
    execInfo.execute.clear(EXF_INTERRUPTED);
  }
  if (JsvLocked trace{jspGetStackTrace()}) jsiConsolePrintStringVar(trace.get());
  return loopsIdling == 0;
}

bool jsiHasTimers() {
  if (!timerArray) return false;
  JsvLocked timers(jsvLock(timerArray));
  return timers->firstChild != 0;
}

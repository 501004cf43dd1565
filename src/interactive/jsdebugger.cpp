// The console debugger. A stop runs a small loop of its own inside the executor: it feeds console
// characters to the line editor, whose complete lines come back here as commands, and waits on
// the event seam's wake-up between them, so a stopped program costs no CPU. Nothing else runs
// while stopped: other input events wait in the queue (dropped only when it is nearly full), and
// no timer, listener or descriptor callback is called.
#include "jsdebugger.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "jsevents.h"
#include "jshardware.h"
#include "jsinteractive.h"
#include "jsjson.h"
#include "jslex.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvar.h"
#include "jsvarconv.h"
#include "jsvariterator.h"

namespace {

constexpr uint32_t CTRL_C_BITS = EXF_CTRL_C | EXF_CTRL_C_WAIT;
constexpr uint32_t STEP_BITS = EXF_DEBUG_NEXT | EXF_DEBUG_STEP | EXF_DEBUG_FINISH;
// Events queued at which anything but console input is thrown away, so typing still gets in.
constexpr unsigned EVENTS_NEARLY_FULL = 128;
// How long one wait lasts: a wake-up ends it at once when input arrives in an empty queue; with
// other events already queued none comes, so the queue is looked at again soon.
constexpr JsSysTime WAIT_IDLE_US = 100000, WAIT_BUSY_US = 1000;
constexpr const char *RULE = "--------------------------------\n";
constexpr const char *NOT_A_COMMAND =
    "In debug mode: Expected a simple ID, type 'help' for more info.\n";

void consolePut(const char *text, void *) { jsiConsolePrintString(text); }

// A Ctrl-C or an interruption ends the stop as surely as a command that resumes.
bool shouldLeave() {
  return (jsiStatus & JSI_STATUS_LEAVE_DEBUGGER) ||
         (execInfo.execute.load() & (CTRL_C_BITS | EXF_INTERRUPTED));
}

void leaveWith(uint32_t stepBits) {
  jsiStatus |= JSI_STATUS_LEAVE_DEBUGGER;
  execInfo.execute.set(stepBits);
}

// Where execution stands: the source line with a marker under the current statement, after the
// line number when the lexer knows the text's place in a larger one.
void printPosition() {
  JsLex *lex = execInfo.lex;
  if (!lex) return;
  char prefix[16] = "";
  if (lex->lineOffset)
    std::snprintf(prefix, sizeof prefix, "%-8u", jslGetLineNumber(lex) + lex->lineOffset - 1u);
  auto at = static_cast<size_t>(lex->prevTokStart > 0 ? lex->prevTokStart : 0);
  jslPrintTokenLineMarker(consolePut, nullptr, lex, at, prefix);
}

// Console characters to the line editor, the oldest first; true if there were any.
bool takeConsoleInput() {
  IOEventFlags console = jsiGetConsoleDevice();
  bool any = false;
  IOEvent ev;
  while (jshGetEventsUsed() >= EVENTS_NEARLY_FULL && !shouldLeave() && jshPopIOEvent(&ev)) {
    any = true;
    if (jshDeviceOf(ev.flags) == console) jsiHandleIOEventForConsole(&ev);
  }
  while (!shouldLeave() && jshPopIOEventOfType(console, &ev)) {
    any = true;
    jsiHandleIOEventForConsole(&ev);
  }
  return any;
}

// ---- commands -----------------------------------------------------------------------------------
void printHelp() {
  jsiConsolePrintString("Commands:\n"
                        "help / h           - this information\n"
                        "quit / q / Ctrl-C  - Quit debug mode, break execution\n"
                        "reset              - Soft-reset Quorvane\n"
                        "continue / c       - Continue execution\n"
                        "next / n           - execute to next line\n"
                        "step / s           - execute to next line, or step into function call\n"
                        "finish / f         - finish execution of the function call\n"
                        "print ... / p ...  - evaluate and print the next argument\n"
                        "info ... / i ...   - print information. Type 'info' for help \n");
}

// Evaluates the text in the stopped code's scopes. Whatever it raises is reported and dropped, and
// the flag word is put back, so a mistyped expression cannot unwind the program being debugged.
void printExpression(JsVar *text) {
  uint32_t saved = execInfo.execute.load();
  JsvLocked value(jspEvaluateVar(text, nullptr, 0));
  bool interrupted = execInfo.execute.load() & EXF_INTERRUPTED;
  JsvLocked exception(jspGetException());
  JsvLocked trace(jspGetStackTrace());
  if (exception) {
    jsiConsolePrintf("Uncaught %v\n", exception.get());
  } else if (interrupted) {
    jsiConsolePrintString("Execution Interrupted\n");
  } else {
    jsiConsolePrintChar('=');
    jsfPrintJSON(value.get(), JSONF_FOR_CONSOLE);
    jsiConsolePrintString("\n");
  }
  // A Ctrl-C that interrupted the evaluation was spent on it.
  execInfo.execute.replace(~CTRL_C_BITS, saved);
  execInfo.execute.clear(CTRL_C_BITS);
}

void printInfo(JsLex *lex) {
  const char *what = lex->tok == TK_ID ? jslGetTokenValueAsString(lex) : "";
  uint32_t count = execInfo.scopeCount;
  if (!std::strcmp(what, "locals") || !std::strcmp(what, "l")) {
    if (count == 0) {
      jsiConsolePrintString("No locals found\n");
      return;
    }
    jsiConsolePrintf("Locals:\n%s", RULE);
    jsiDebuggerPrintScope(execInfo.scopes[count - 1]);
    jsiConsolePrintString("\n\n");
  } else if (!std::strcmp(what, "scopechain") || !std::strcmp(what, "s")) {
    if (count == 0) jsiConsolePrintString("No scopes found\n");
    for (uint32_t i = 0; i < count; i++) {
      jsiConsolePrintf("Scope %d:\n%s", static_cast<int>(i), RULE);
      jsiDebuggerPrintScope(execInfo.scopes[i]);
      jsiConsolePrintString("\n\n");
    }
  } else {
    jsiConsolePrintString("Unknown command:\n"
                          "info locals     (l) - output local variables\n"
                          "info scopechain (s) - output all variables in all scopes\n");
  }
}

void requestReset() {
  jsiStatus &= static_cast<uint16_t>(
      ~(JSI_STATUS_SAVE_PENDING | JSI_STATUS_LOAD_PENDING | JSI_STATUS_RESET_PENDING));
  jsiStatus |= JSI_STATUS_LEAVE_DEBUGGER | JSI_STATUS_RESET_PENDING;
  execInfo.execute.set(EXF_INTERRUPTED);
}

bool is(const char *id, const char *full, const char *shortForm) {
  return !std::strcmp(id, full) || (shortForm && !std::strcmp(id, shortForm));
}

void runCommand(JsLex *lex, JsVar *line) {
  const char *id = jslGetTokenValueAsString(lex);
  if (lex->tok == TK_CONTINUE || is(id, "continue", "c")) return leaveWith(0);
  if (is(id, "help", "h")) return printHelp();
  if (is(id, "quit", "q")) return leaveWith(EXF_INTERRUPTED);
  if (is(id, "reset", nullptr)) return requestReset();
  if (is(id, "next", "n")) return leaveWith(EXF_DEBUG_NEXT);
  if (is(id, "step", "s")) return leaveWith(EXF_DEBUG_NEXT | EXF_DEBUG_STEP);
  if (is(id, "finish", "f")) return leaveWith(EXF_DEBUG_FINISH);
  if (is(id, "print", "p")) {
    jslGetNextToken(lex);
    JsvLocked text(jsvNewFromStringVar(line, jslGetTokenStartIndex(lex), SIZE_MAX));
    if (text) printExpression(text.get());
    return;
  }
  if (is(id, "info", "i")) {
    jslGetNextToken(lex);
    return printInfo(lex);
  }
  jsiConsolePrintString(NOT_A_COMMAND);
}

} // namespace

void jsiDebuggerInstall() { jspDebuggerHooks = {jsiDebuggerLoop}; }

bool jsiDebuggerCanStop() {
  IOEventFlags console = jsiGetConsoleDevice();
  if (console == DEV_TERMINAL) return jshHasInputThread() && isatty(STDIN_FILENO);
  return jshIsSerialDevice(console) && jshIsDeviceOpen(console);
}

void jsiDebuggerLoop() {
  if ((jsiStatus & JSI_STATUS_IN_DEBUGGER) || !jsiDebuggerCanStop()) return;
  execInfo.execute.clear(CTRL_C_BITS | STEP_BITS);
  jsiClearInputLine();
  jsiStatus &= static_cast<uint16_t>(~(JSI_STATUS_ECHO_OFF | JSI_STATUS_ECHO_OFF_LINE));
  jsiStatus |= JSI_STATUS_IN_DEBUGGER;
  printPosition();
  while (!shouldLeave()) {
    jsiConsoleReturnInputLine();
    jshIdle();
    if (!takeConsoleInput() && !shouldLeave())
      jseWaitForWake(jshHasEvents() ? WAIT_BUSY_US : WAIT_IDLE_US);
  }
  jsiConsoleRemoveInputLine();
  if (execInfo.execute.load() & CTRL_C_BITS) {
    execInfo.execute.clear(CTRL_C_BITS);
    execInfo.execute.set(EXF_INTERRUPTED);
  }
  jsiStatus &= static_cast<uint16_t>(~(JSI_STATUS_IN_DEBUGGER | JSI_STATUS_LEAVE_DEBUGGER));
}

void jsiDebuggerLine(JsVar *line) {
  JsLex lex;
  jslInit(&lex, line);
  if (lex.tok == TK_ID || lex.tok == TK_CONTINUE) runCommand(&lex, line);
  else jsiConsolePrintString(NOT_A_COMMAND);
  jslKill(&lex);
}

void jsiDebuggerPrintScope(JsVar *scope) {
  constexpr size_t NAME_WIDTH = 20;
  bool printed = false;
  for (JsvObjectIter it(scope); it.has(); it.next()) {
    JsvLocked name(it.key());
    if (jsvIsStringEqual(name.get(), JSPARSE_RETURN_VAR)) continue;
    if (jsvIsString(name.get()) && jsvGetCharInString(name.get(), 0) == '\xFF') continue;
    JsvLocked text(jsvAsString(name.get()));
    size_t width = jsvGetStringLength(text.get());
    jsiConsolePrintChar(' ');
    if (jsvIsFunctionParameter(name.get())) {
      jsiConsolePrintString("param ");
      width += 6;
    }
    jsiConsolePrintStringVar(text.get());
    for (; width < NAME_WIDTH; width++) jsiConsolePrintChar(' ');
    jsiConsolePrintString(" : ");
    JsvLocked value(it.value());
    jsfPrintJSON(value.get(), JSONF_FOR_CONSOLE);
    jsiConsolePrintString("\n");
    printed = true;
  }
  if (!printed) jsiConsolePrintString(" [No variables]\n");
}

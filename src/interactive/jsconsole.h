// The console: output towards the console device (text forms send each "\n" as "\r\n"), and the
// line editor: the input line, cursor keys, history, tab completion, running complete lines and
// reporting what they left (an exception, an interruption, a trace). Main thread only, except
// jsiGetConsoleDevice. Cells returned are locked; arguments are borrowed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jsdevices.h"

struct JsVar;
struct JsLex;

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
// Ctrl-D was typed on an empty line: the console host ends the session.
bool jsiConsoleEndRequested();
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

// Reports what the last run left: an exception ("Uncaught ..."), an interruption, a stack trace;
// jsiReportUncaught only the exception and its trace, after each callback the loop runs.
void jsiCheckErrors();
void jsiReportUncaught();

// ---- start and stop -----------------------------------------------------------------------------
// A new empty input line (soft init) / none (soft kill).
void jsiConsoleInit();
void jsiConsoleKill();
// Something was printed over the prompt and line: the loop draws them again.
void jsiConsoleInputLineOverwritten();
bool jsiInputLineIsEmpty();

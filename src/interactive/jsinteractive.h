// The interactive system: console output and the line editor, the event loop, timers and watches.
// Owns the event queue (`events`, never saved) and the references to the hidden-root arrays
// "timers" and "watches" (saved with the pool). Console output goes through jsiConsolePrintString,
// which sends every "\n" as "\r\n". Cells returned are locked; arguments are borrowed.
#pragma once

#include <cstdarg>

struct JsVar;

// ---- console output -----------------------------------------------------------------------------
void jsiConsolePrintChar(char ch);
void jsiConsolePrintString(const char *text);
void jsiConsolePrintf(const char *fmt, ...);
void jsiConsolePrintStringVar(JsVar *str);
void jsiConsoleRemoveInputLine();

// Called by the pool when it is exhausted even after a collection: drops the oldest console
// history line and reports whether it dropped one.
bool jsiFreeMoreMemory();

// ---- start and stop -----------------------------------------------------------------------------
void jsiInit(bool autoLoad);
void jsiKill();
void jsiSoftInit();
void jsiSoftKill();

// ---- the loop -----------------------------------------------------------------------------------
bool jsiLoop(); // one pass; true when it did some work
void jsiIdle();
bool jsiHasTimers();

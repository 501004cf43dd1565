// The interactive system: console output and the line editor, the event loop, timers and watches.
// Console output goes through jsiConsolePrintString, which sends every "\n" as "\r\n".
#pragma once

#include <cstdarg>

void jsiConsolePrintChar(char ch);
void jsiConsolePrintString(const char *text);
void jsiConsolePrintf(const char *fmt, ...);
void jsiConsoleRemoveInputLine();

// Called by the pool when it is exhausted even after a collection: drops the oldest console
// history line and reports whether it dropped one.
bool jsiFreeMoreMemory();

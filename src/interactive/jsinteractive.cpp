#include "jsinteractive.h"

#include <cstdio>

#include "jsutils.h"

// Until the device queues exist, console output is written straight to standard output.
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

// There is no input line to hide until the line editor exists.
void jsiConsoleRemoveInputLine() {}

// There is no console history to give back until the line editor exists.
bool jsiFreeMoreMemory() { return false; }

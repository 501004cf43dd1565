// The console debugger: the stop the executor makes at `debugger;`, at a Ctrl-C in a running loop
// and after a step, with the "debug>" prompt, its commands (step, continue, print, info, quit)
// and the listing of scopes. Its only state is the status bits JSI_STATUS_IN_DEBUGGER and
// JSI_STATUS_LEAVE_DEBUGGER and the stepping bits of the flag word; the executor reaches it only
// through jspDebuggerHooks. Main thread only, inside the execution of JavaScript. Arguments are
// borrowed.
#pragma once

struct JsVar;

// Fills jspDebuggerHooks.
void jsiDebuggerInstall();

// Stops: shows where execution stands and reads commands from the console until one resumes or
// aborts. Nothing when already stopped or when no one can answer (no terminal on standard input).
void jsiDebuggerLoop();
// Runs one command line typed at the "debug>" prompt.
void jsiDebuggerLine(JsVar *line);
// Lists the variables of one scope object, one per line.
void jsiDebuggerPrintScope(JsVar *scope);
// Whether a stop would wait for commands: the console is a terminal (or a serial port).
bool jsiDebuggerCanStop();

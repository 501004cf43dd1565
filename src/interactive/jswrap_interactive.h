// The timer, watch and console built-ins: setTimeout and its relatives, setWatch and clearWatch,
// print and console.log, echo, edit, trace, the indicator pins, the clock, the board serial and
// reset. They build and edit the records the event loop (jsinteractive) consumes and run no
// callback themselves. Lock contract: arguments are borrowed; results are new locked cells.
#pragma once

#include "jspin.h"
#include "jsvar.h"

// ---- timers -------------------------------------------------------------------------------------
[[nodiscard]] JsVar *jswrap_interface_setTimeout(JsVar *func, JsVarFloat timeout, JsVar *args);
[[nodiscard]] JsVar *jswrap_interface_setInterval(JsVar *func, JsVarFloat timeout, JsVar *args);
void jswrap_interface_clearTimeout(JsVar *idVar);
void jswrap_interface_clearInterval(JsVar *idVar);
void jswrap_interface_changeInterval(JsVar *idVar, JsVarFloat interval);

// ---- watches ------------------------------------------------------------------------------------
[[nodiscard]] JsVar *jswrap_interface_setWatch(JsVar *func, Pin pin, JsVar *options);
void jswrap_interface_clearWatch(JsVar *idVar);

// ---- console ------------------------------------------------------------------------------------
void jswrap_interface_print(JsVar *args);
void jswrap_console_log(JsVar *args);
void jswrap_interface_echo(bool echoOn);
void jswrap_interface_edit(JsVar *funcName);
void jswrap_interface_trace(JsVar *root);

// ---- board --------------------------------------------------------------------------------------
void jswrap_interface_setBusyIndicator(JsVar *pinVar);
void jswrap_interface_setSleepIndicator(JsVar *pinVar);
void jswrap_interface_setDeepSleep(bool sleep);
void jswrap_interface_setTime(JsVarFloat time);
JsVarFloat jswrap_interface_getTime();
[[nodiscard]] JsVar *jswrap_interface_getSerial();
void jswrap_interface_reset();

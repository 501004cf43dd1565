// The Pin class: pin values' own methods (read, write, timed write, mode, information). They
// work on the pin a value names, through the hardware layer's automatic modes (jspininfo) and
// the utility timer (jstimer). Lock contract: `this` and arguments are borrowed; every JsVar*
// returned is a new lock.
#pragma once

#include "jsvar.h"

JsVar *jswrap_pin_constructor(JsVar *value);
bool jswrap_pin_read(JsVar *parent);
void jswrap_pin_set(JsVar *parent);
void jswrap_pin_reset(JsVar *parent);
void jswrap_pin_write(JsVar *parent, bool value);
void jswrap_pin_writeAtTime(JsVar *parent, bool value, JsVarFloat time);
JsVar *jswrap_pin_getMode(JsVar *parent);
void jswrap_pin_mode(JsVar *parent, JsVar *mode);
JsVar *jswrap_pin_getInfo(JsVar *parent);

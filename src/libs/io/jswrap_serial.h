// The Serial class: device objects (USB, LoopbackA/B, Serial1-Serial6) and their set-up over the
// device files named by "path", with the line settings the hardware layer applies (jshardware),
// and output through the transmit queue (jsdevices). Received bytes reach the objects' "data"
// listeners through the event loop. Lock contract: `this` and arguments are borrowed; every
// JsVar* returned is a new lock.
#pragma once

#include "jspin.h"
#include "jsvar.h"

JsVar *jswrap_serial_constructor();
void jswrap_serial_setup(JsVar *parent, JsVar *baud, JsVar *options);
void jswrap_serial_print(JsVar *parent, JsVar *data);
void jswrap_serial_println(JsVar *parent, JsVar *data);
void jswrap_serial_write(JsVar *parent, JsVar *args);
void jswrap_serial_onData(JsVar *parent, JsVar *func);
JsVar *jswrap_serial_find(Pin pin);

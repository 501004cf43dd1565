// The global functions for direct pin and memory access: single pins and groups of pins,
// pulses, modes, bit-banged shifting, analog input and output, and checked peek/poke of the
// process's memory. Pin operations are the hardware layer's (jshardware, jspininfo), timed ones
// the utility timer's (jstimer), memory access jshmemory's. Lock contract: arguments are
// borrowed; every JsVar* returned is a new lock.
#pragma once

#include "jspin.h"
#include "jsvar.h"

void jswrap_io_digitalWrite(JsVar *pinVar, JsVarInt value);
JsVarInt jswrap_io_digitalRead(JsVar *pinVar);
void jswrap_io_digitalPulse(Pin pin, bool value, JsVar *times);
void jswrap_io_pinMode(Pin pin, JsVar *mode);
JsVar *jswrap_io_getPinMode(Pin pin);
void jswrap_io_shiftOut(JsVar *pins, JsVar *options, JsVar *data);
JsVarFloat jswrap_io_analogRead(Pin pin);
void jswrap_io_analogWrite(Pin pin, JsVarFloat value, JsVar *options);
JsVar *jswrap_io_peek8(JsVarFloat address, JsVarInt count);
JsVar *jswrap_io_peek16(JsVarFloat address, JsVarInt count);
JsVar *jswrap_io_peek32(JsVarFloat address, JsVarInt count);
void jswrap_io_poke8(JsVarFloat address, JsVar *value);
void jswrap_io_poke16(JsVarFloat address, JsVar *value);
void jswrap_io_poke32(JsVarFloat address, JsVar *value);

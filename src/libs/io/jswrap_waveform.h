// The Waveform class: plays a buffer of samples out of a pin, or records a pin into one, at a
// fixed rate through buffer tasks of the utility timer (jstimer), with double buffering. Running
// waveforms are listed in the hidden root's "wave" array; the idle hook turns the tasks' progress
// into "buffer" and "finish" events and the kill hook stops them. Lock contract: `this` and
// arguments are borrowed; every JsVar* returned is a new lock.
#pragma once

#include "jspin.h"
#include "jsvar.h"

JsVar *jswrap_waveform_constructor(JsVarInt samples, JsVar *options);
void jswrap_waveform_startOutput(JsVar *waveform, Pin pin, JsVarFloat freq, JsVar *options);
void jswrap_waveform_startInput(JsVar *waveform, Pin pin, JsVarFloat freq, JsVar *options);
void jswrap_waveform_stop(JsVar *waveform);
bool jswrap_waveform_idle();
void jswrap_waveform_kill();

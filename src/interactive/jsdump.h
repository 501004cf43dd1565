// The dump writer: JavaScript source that rebuilds the running state (global variables and
// functions, their properties and listeners, timers, watches) and the hardware set-up (echo,
// indicator pins, serial and bus configuration, pin modes), whose compact form is the "init" code
// carried across a soft restart. Owns no state; reads the root scope, the hidden root's "timers"
// and "watches", jsiStatus and the pin states. Text goes to an output function, piece by piece.
// Lock contract: arguments are borrowed; nothing stays locked after a call.
#pragma once

#include "jsutils.h"
#include "jsvar.h"

// Everything: the root scope's variables, the timers, the watches, then the hardware part in its
// human-readable form. Never fails: what cannot be expressed is written as its JSON text.
void jsiDumpState(vcbprintf_callback out, void *context);

// Only the hardware set-up. The human-readable form also lists the serial objects' listeners and
// properties; the compact form (humanReadable false) is the "init" code.
void jsiDumpHardwareInitialisation(vcbprintf_callback out, void *context, bool humanReadable);

// The changes made to one object that its own text does not show: "name.key = value;" per
// property, "name.on(...)" per listener, and the same for "name.prototype". `name` is a string.
void jsiDumpObjectState(vcbprintf_callback out, void *context, JsVar *name, JsVar *object);

// "objectName.on('eventName', listener);"; both names are strings.
void jsiDumpEvent(vcbprintf_callback out, void *context, JsVar *objectName, JsVar *eventName,
                  JsVar *listener);

// "USB" or "Serial1": its setup call (with its listeners and properties first when human-readable).
void jsiDumpSerialInitialisation(vcbprintf_callback out, void *context, const char *deviceName,
                                 bool humanReadable);

// "SPI1" or "I2C1": its setup call.
void jsiDumpDeviceInitialisation(vcbprintf_callback out, void *context, const char *deviceName);

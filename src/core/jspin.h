// Pins as values: the pin number type, the names scripts use for pins (D0-D31, LED1) and the
// conversion of cells to pin numbers. A pin is a cell value type (JSV_PIN), so its names belong
// with the cells; what a pin can do and how it is driven is the hardware layer's (jspininfo).
// Lock contract: value arguments are borrowed, except in ...AndUnLock.
#pragma once

#include <cstddef>
#include <cstdint>

struct JsVar;

using Pin = uint8_t;
constexpr Pin NO_PIN = 255;
constexpr unsigned JSH_PIN_COUNT = 32;
constexpr Pin LED1_PININDEX = 16;
// Every pin of this board is pin n of port D (port letter = port + 64).
constexpr uint8_t JSH_PORTD = 4;

bool jshIsPinValid(Pin pin);
// "D0"-"D31", "LED" and "LED1"; NO_PIN for anything else.
Pin jshGetPinFromString(const char *s);
// A pin name string, or the low 8 bits of an integer or pin value (unchecked); NO_PIN otherwise.
Pin jshGetPinFromVar(JsVar *v);
Pin jshGetPinFromVarAndUnLock(JsVar *v);
// "D0"-"D31", "undefined" for 32 and up; the buffer needs JSH_PIN_NAME_SIZE bytes.
constexpr size_t JSH_PIN_NAME_SIZE = 10;
void jshGetPinString(char *buffer, Pin pin);

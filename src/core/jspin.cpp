/*
 * Converts pin names and script values to pin numbers and back, with NO_PIN as the failure result;
 * string cells are copied out and handed to the plain text parser.
 */
#include "jspin.h"

#include <cstdio>
#include <cstring>

#include "jsvar.h"

bool jshIsPinValid(Pin pin) { return pin < JSH_PIN_COUNT; }

Pin jshGetPinFromString(const char *s) {
  if (std::strcmp(s, "LED") == 0 || std::strcmp(s, "LED1") == 0) return LED1_PININDEX;
  if (s[0] < 'A' || s[0] > 'H') return NO_PIN;
  unsigned n = 0, digits = 0;
  for (const char *p = s + 1; *p; p++, digits++) {
    // Refusing a fourth digit keeps n at 999 or less, so "D007" gives 7 but "D0007" gives NO_PIN.
    if (*p < '0' || *p > '9' || digits == 3) return NO_PIN;
    n = n * 10 + static_cast<unsigned>(*p - '0');
  }
  // 'D' is 68, and 68 - 64 matches port 4; the other letters up to H fail here.
  if (digits == 0 || s[0] - 64 != JSH_PORTD || n >= JSH_PIN_COUNT) return NO_PIN;
  return static_cast<Pin>(n);
}

Pin jshGetPinFromVar(JsVar *v) {
  if (jsvIsString(v)) {
    constexpr size_t MAX_NAME = 5;
    if (jsvGetStringLength(v) > MAX_NAME) return NO_PIN;
    char name[MAX_NAME + 1];
    size_t n = jsvGetStringChars(v, 0, name, MAX_NAME);
    name[n] = 0;
    if (std::strlen(name) != n) return NO_PIN; // an embedded zero byte is not part of a name
    return jshGetPinFromString(name);
  }
  // Integers and pin values: the low 8 bits, unchecked (the I/O built-ins check validity).
  if (jsvIsInt(v)) return static_cast<Pin>(v->varData & 0xFF);
  return NO_PIN;
}

Pin jshGetPinFromVarAndUnLock(JsVar *v) {
  Pin pin = jshGetPinFromVar(v);
  // Unlocked only after the pin is read, since the cell may be freed here.
  jsvUnLock(v);
  return pin;
}

void jshGetPinString(char *buffer, Pin pin) {
  if (jshIsPinValid(pin)) std::snprintf(buffer, JSH_PIN_NAME_SIZE, "%c%u", JSH_PORTD + 64, pin);
  else std::snprintf(buffer, JSH_PIN_NAME_SIZE, "undefined");
}

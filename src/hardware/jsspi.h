// Software SPI: bytes bit-banged on any three pins in any of the four modes and either bit
// order, and the fast path for the common write-only case. The pins are driven through a small
// table of operations so that the timing-free protocol can be checked on its own; the sysfs
// table is the one the built-ins use. No state; no cells.
#pragma once

#include "jshbus.h"

struct JsspiPinOps {
  void (*set)(Pin pin, bool value);
  bool (*get)(Pin pin);
};
extern const JsspiPinOps jsspiSysfsPins;

// MOSI and SCK set, no MISO, mode 0, MSB first: the fast routine applies.
bool jsspiIsFastCase(const JshSPIInfo *info);
// For bits 7 to 0: MOSI = bit, SCK high, SCK low. Returns 255 (nothing is received).
int jsspiFastSoftwareFunc(int data, const JshSPIInfo *info, const JsspiPinOps *ops);
// A full-duplex byte; unset pins are skipped. A negative input (receive only) returns -1.
int jsspiSoftwareFunc(int data, const JshSPIInfo *info, const JsspiPinOps *ops);

// The OneWire class: a 1-Wire bus bit-banged on one pin (open drain, emulated by the hardware
// layer) with reset, ROM select and skip, byte reads and writes and the ROM search. The search
// runs over a small table of bus operations so that it can be checked against simulated
// devices. Lock contract: `this` and arguments are borrowed; every JsVar* returned is new.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jspin.h"
#include "jsvar.h"

struct JsowBus {
  bool (*reset)(void *ctx); // true when a device answered
  void (*writeBit)(void *ctx, bool bit);
  bool (*readBit)(void *ctx);
  void *ctx;
};
// Dallas/Maxim CRC-8 (polynomial x^8 + x^5 + x^4 + 1) of the bytes.
uint8_t jsowCrc8(const uint8_t *data, unsigned len);
// Every ROM address on the bus, as 16 hex digits with the first byte first. Ends when no branch
// is left, no device answers, or an address has family byte 0 or a bad CRC (a line stuck low or
// noise), or on Ctrl-C.
std::vector<std::string> jsowSearch(const JsowBus *bus, uint8_t command);

JsVar *jswrap_onewire_constructor(Pin pin);
bool jswrap_onewire_reset(JsVar *parent);
void jswrap_onewire_select(JsVar *parent, JsVar *rom);
void jswrap_onewire_skip(JsVar *parent);
void jswrap_onewire_write(JsVar *parent, JsVar *data, bool power);
JsVar *jswrap_onewire_read(JsVar *parent, JsVar *count);
JsVar *jswrap_onewire_search(JsVar *parent, JsVarInt command);

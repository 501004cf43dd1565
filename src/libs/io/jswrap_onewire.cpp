/*
 * Runs the 1-Wire protocol in two layers: bytes, CRC and search go through a JsowBus table, and
 * the pin functions behind it time the line changes. Script methods other than the constructor
 * have busOf look up the object's pin and build the table on their own stack, so between calls
 * only the wire and the pin's mode carry state. A transaction is a reset, a ROM command, then
 * data. select and search issue the reset themselves, while skip, write and read continue from
 * whatever was sent before.
 */
#include "jswrap_onewire.h"

#include <cstdio>

#include "jshardware.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrapper.h"

// ================================================================================================
// The protocol over bus operations
// ================================================================================================
namespace {
void writeByte(const JsowBus *bus, unsigned byte) {
  for (int i = 0; i < 8; i++) bus->writeBit(bus->ctx, (byte >> i) & 1); // lowest bit first
}

// The first bit read lands in bit 0, matching writeByte, so a 1 followed by seven 0s gives 1.
unsigned readByte(const JsowBus *bus) {
  unsigned byte = 0;
  for (int i = 0; i < 8; i++) byte |= static_cast<unsigned>(bus->readBit(bus->ctx)) << i;
  return byte;
}

std::string romText(const uint8_t (&rom)[8]) {
  // Sixteen digits and a terminator: each snprintf writes two digits and a zero that the next one
  // overwrites.
  char text[17];
  for (int i = 0; i < 8; i++) std::snprintf(text + 2 * i, 3, "%02x", rom[i]);
  return text;
}

// One pass of the search, following the branches left by the previous one; the position of the
// highest branch where 0 was taken, 0 when none, or -1 when the devices stopped answering.
int searchPass(const JsowBus *bus, uint8_t command, uint8_t (&rom)[8], int lastConflict) {
  writeByte(bus, command);
  int lastZero = 0;
  for (int bit = 1; bit <= 64; bit++) {
    // Devices still taking part send their address bit, then its complement, and a 0 from one of
    // them overrides a 1. Both reading 1 therefore means nobody answered, and both reading 0 means
    // the addresses split here.
    bool id = bus->readBit(bus->ctx), complement = bus->readBit(bus->ctx);
    if (id && complement) return -1;
    uint8_t &byte = rom[(bit - 1) / 8];
    uint8_t mask = static_cast<uint8_t>(1u << ((bit - 1) % 8));
    bool dir = id;
    if (id == complement) { // devices differ here
      // Before the last conflict the old path in rom is repeated, at it the 1 branch is taken, and
      // past it 0 comes first. With two devices that differ only at bit 3, pass one takes 0 there
      // and returns 3; pass two takes 1 there and returns 0, ending the search.
      dir = bit < lastConflict ? (byte & mask) != 0 : bit == lastConflict;
      if (!dir) lastZero = bit;
    }
    byte = static_cast<uint8_t>(dir ? byte | mask : byte & ~mask);
    // Sending the chosen bit makes devices with the other value drop out until the next reset.
    bus->writeBit(bus->ctx, dir);
  }
  return lastZero;
}
} // namespace

uint8_t jsowCrc8(const uint8_t *data, unsigned len) {
  // Works lowest bit first, so 0x8C is the polynomial with its bits reversed. The single byte 0x01
  // gives 0x5E.
  uint8_t crc = 0;
  for (unsigned i = 0; i < len; i++) {
    uint8_t b = data[i];
    for (int k = 0; k < 8; k++, b >>= 1) {
      bool mix = (crc ^ b) & 1;
      crc >>= 1;
      if (mix) crc ^= 0x8C;
    }
  }
  return crc;
}

std::vector<std::string> jsowSearch(const JsowBus *bus, uint8_t command) {
  std::vector<std::string> found;
  uint8_t rom[8] = {};
  int lastConflict = 0;
  do {
    // Each pass needs its own reset, since devices take a new command only after one.
    if (jspIsInterrupted() || !bus->reset(bus->ctx)) break;
    lastConflict = searchPass(bus, command, rom, lastConflict);
    // The family byte is tested separately because a line stuck low reads as all zeros, and the
    // CRC of seven zeros is 0, which would match the last byte.
    if (lastConflict < 0 || rom[0] == 0 || jsowCrc8(rom, 7) != rom[7]) break;
    found.push_back(romText(rom));
  } while (lastConflict > 0);
  return found;
}

// ================================================================================================
// The bus on a pin
// ================================================================================================
// Times in microseconds. Low is the pin driven low; high is the pin released (open drain).
namespace {
struct PinBus {
  Pin pin;
};

void drive(Pin pin, bool high) { jshPinSetValue(pin, high); }

void openDrain(Pin pin) {
  if (jshPinGetState(pin) != JSHPINSTATE_GPIO_OUT_OPENDRAIN)
    jshPinSetState(pin, JSHPINSTATE_GPIO_OUT_OPENDRAIN);
}

// Devices answer the long low pulse by pulling the line low, so the sample 80 us after release is
// inverted. The final 420 us completes 500 us of released line before any slot begins.
bool pinReset(void *ctx) {
  Pin pin = static_cast<PinBus *>(ctx)->pin;
  drive(pin, false);
  jshDelayMicroseconds(500);
  drive(pin, true);
  jshDelayMicroseconds(80);
  bool present = !jshPinGetValue(pin);
  jshDelayMicroseconds(420);
  return present;
}

// The length of the low pulse carries the bit: 10 us for 1, 65 us for 0. The released time after
// it fills the slot to 65 or 70 us and lets the line recover.
void pinWriteBit(void *ctx, bool bit) {
  Pin pin = static_cast<PinBus *>(ctx)->pin;
  drive(pin, false);
  jshDelayMicroseconds(bit ? 10 : 65);
  drive(pin, true);
  jshDelayMicroseconds(bit ? 55 : 5);
}

// A short low pulse opens the slot; a device sending 0 then holds the line low. The sample comes
// about 13 us after the start, and the last delay brings the slot to 66 us.
bool pinReadBit(void *ctx) {
  Pin pin = static_cast<PinBus *>(ctx)->pin;
  drive(pin, false);
  jshDelayMicroseconds(3);
  drive(pin, true);
  jshDelayMicroseconds(10);
  bool bit = jshPinGetValue(pin);
  jshDelayMicroseconds(53);
  return bit;
}

// The bus of a OneWire object, its pin made open drain; false for an invalid pin.
bool busOf(JsVar *ow, PinBus *ctx, JsowBus *bus) {
  ctx->pin = jshGetPinFromVarAndUnLock(jsvObjectGetChild(ow, "pin", 0));
  if (!jshIsPinValid(ctx->pin)) {
    jsExceptionHere(JSET_ERROR, "Invalid pin!");
    return false;
  }
  // Needed on every call, because write leaves the pin as a plain output or input. The table keeps
  // a pointer to ctx, so the caller's PinBus must live as long as its bus.
  openDrain(ctx->pin);
  *bus = {pinReset, pinWriteBit, pinReadBit, ctx};
  return true;
}

void writeValue(int value, void *bus) { writeByte(static_cast<const JsowBus *>(bus), value); }
} // namespace

// Only stores the pin; it is checked and configured when a method first calls busOf.
JSW_CLASS(OneWire, jswrap_onewire_constructor, 0x0029);
JsVar *jswrap_onewire_constructor(Pin pin) {
  JsvLocked ow(jspNewObject(nullptr, "OneWire"));
  if (ow) jsvObjectSetChildAndUnLock(ow.get(), "pin", jsvNewFromPin(pin));
  return ow.release();
}

JSW_METHOD(OneWire, "reset", jswrap_onewire_reset, 0x8003);
bool jswrap_onewire_reset(JsVar *parent) {
  PinBus ctx;
  JsowBus bus;
  return busOf(parent, &ctx, &bus) && bus.reset(bus.ctx);
}

JSW_METHOD(OneWire, "select", jswrap_onewire_select, 0x8008);
void jswrap_onewire_select(JsVar *parent, JsVar *rom) {
  char text[18] = {};
  uint8_t bytes[8];
  bool ok = jsvIsString(rom) && jsvGetStringLength(rom) == 16;
  if (ok) jsvGetString(rom, text, sizeof text);
  // All 16 digits are checked before the bus is touched, so a bad address sends nothing. "28"
  // becomes 2 << 4 | 8 = 0x28.
  for (int i = 0; ok && i < 8; i++) {
    int hi = chtod(text[2 * i]), lo = chtod(text[2 * i + 1]);
    ok = hi >= 0 && hi < 16 && lo >= 0 && lo < 16;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (!ok) {
    jsWarn("Invalid OneWire device address");
    return;
  }
  PinBus ctx;
  JsowBus bus;
  if (!busOf(parent, &ctx, &bus)) return;
  bus.reset(bus.ctx);
  writeByte(&bus, 0x55);
  for (uint8_t b : bytes) writeByte(&bus, b);
}

// Addresses all devices at once and sends no reset, so the script must call reset first.
JSW_METHOD(OneWire, "skip", jswrap_onewire_skip, 0x8000);
void jswrap_onewire_skip(JsVar *parent) {
  PinBus ctx;
  JsowBus bus;
  if (busOf(parent, &ctx, &bus)) writeByte(&bus, 0xCC);
}

// With power the pin is driven high afterwards, to feed parasite-powered devices.
JSW_METHOD(OneWire, "write", jswrap_onewire_write, 0x80C8);
void jswrap_onewire_write(JsVar *parent, JsVar *data, bool power) {
  PinBus ctx;
  JsowBus bus;
  if (!busOf(parent, &ctx, &bus)) return;
  jsvIterateCallback(data, writeValue, &bus);
  if (power) {
    jshPinSetState(ctx.pin, JSHPINSTATE_GPIO_OUT);
    jshPinSetValue(ctx.pin, true);
  } else {
    jshPinSetState(ctx.pin, JSHPINSTATE_GPIO_IN);
  }
}

JSW_METHOD(OneWire, "read", jswrap_onewire_read, 0x8009);
JsVar *jswrap_onewire_read(JsVar *parent, JsVar *count) {
  PinBus ctx;
  JsowBus bus;
  if (!busOf(parent, &ctx, &bus)) return nullptr;
  // Without a numeric count the result is one plain integer. With one it is a Uint8Array, empty
  // for zero or a negative count.
  if (!jsvIsNumeric(count)) return jsvNewFromInteger(static_cast<JsVarInt>(readByte(&bus)));
  JsVarInt n = jsvGetInteger(count);
  JsvLocked array(jsvNewTypedArray(ARRAYBUFFERVIEW_UINT8, n > 0 ? n : 0));
  for (JsvArrayBufferIter it(array.get(), 0); it.has() && !jspIsInterrupted(); it.next())
    jsvArrayBufferIteratorSetIntegerValue(it.get(), static_cast<JsVarInt>(readByte(&bus)));
  return array.release();
}

JSW_METHOD(OneWire, "search", jswrap_onewire_search, 0x8021);
JsVar *jswrap_onewire_search(JsVar *parent, JsVarInt command) {
  PinBus ctx;
  JsowBus bus;
  if (!busOf(parent, &ctx, &bus)) return nullptr;
  JsvLocked result(jsvNewArray(nullptr, 0));
  // A command outside 1 to 255, 0 included, falls back to the ordinary ROM search, 0xF0.
  uint8_t cmd = command >= 1 && command <= 255 ? static_cast<uint8_t>(command) : 0xF0;
  for (const std::string &rom : jsowSearch(&bus, cmd))
    jsvArrayPushAndUnLock(result.get(), jsvNewFromString(rom.c_str()));
  return result.release();
}

/*
 * Answers questions about pins from constant tables and keeps one mutable word, the set of pins
 * whose state was chosen by hand. Reads and writes consult that word first: an unmarked pin is
 * switched to input or output before its value is touched, a marked one keeps its state. Function
 * lookups all decode the same 16-bit word from the pin table, and the text built from such a word
 * also serves as the name under which the device's object is looked up.
 */
#include "jspininfo.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "jshardware.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvar.h"
#include "jswrapper.h"

// ---- the table ----------------------------------------------------------------------------------
namespace {
// Every pin made here sits on port D with no analog channel, so entries differ only in number and
// function word.
constexpr JshPinInfo plainPin(uint8_t n, uint16_t function = JSH_NOTHING) {
  return JshPinInfo{JSH_PORTD, n, 0, function};
}
} // namespace

// Indexed directly by pin number, so entry n must describe pin n. Device and role are or-ed
// together: pin 2 holds 0x280 | 0x1000 = 0x1280, I2C1 as SDA.
const JshPinInfo pinInfo[JSH_PIN_COUNT] = {
    plainPin(0, JSH_I2C1 | JSH_I2C_SDA),
    plainPin(1, JSH_I2C1 | JSH_I2C_SCL),
    plainPin(2, JSH_I2C1 | JSH_I2C_SDA),
    plainPin(3, JSH_I2C1 | JSH_I2C_SCL),
    plainPin(4),
    plainPin(5),
    plainPin(6),
    plainPin(7),
    plainPin(8),
    plainPin(9, JSH_SPI1 | JSH_SPI_MISO),
    plainPin(10, JSH_SPI1 | JSH_SPI_MOSI),
    plainPin(11, JSH_SPI1 | JSH_SPI_SCK),
    plainPin(12),
    plainPin(13),
    plainPin(14, JSH_USART1 | JSH_USART_TX),
    plainPin(15, JSH_USART1 | JSH_USART_RX),
    plainPin(16),
    plainPin(17),
    plainPin(18),
    plainPin(19),
    plainPin(20),
    plainPin(21),
    plainPin(22),
    plainPin(23),
    plainPin(24),
    plainPin(25),
    plainPin(26),
    plainPin(27),
    plainPin(28),
    plainPin(29),
    plainPin(30),
    plainPin(31),
};

// ---- state names --------------------------------------------------------------------------------
namespace {
struct StateName {
  uint8_t state;
  const char *name;
};
// Searched in both directions, so names and states must each stay unique. States left out, such as
// the USART ones, have no name.
constexpr StateName kStateNames[] = {
    {JSHPINSTATE_GPIO_OUT, "output"},
    {JSHPINSTATE_GPIO_OUT_OPENDRAIN, "opendrain"},
    {JSHPINSTATE_GPIO_IN, "input"},
    {JSHPINSTATE_GPIO_IN_PULLUP, "input_pullup"},
    {JSHPINSTATE_GPIO_IN_PULLDOWN, "input_pulldown"},
    {JSHPINSTATE_ADC_IN, "analog"},
    {JSHPINSTATE_AF_OUT, "af_output"},
    {JSHPINSTATE_AF_OUT_OPENDRAIN, "af_opendrain"},
};
} // namespace

const char *jshPinStateName(uint8_t state) {
  // The mask drops the flag bits above the code: 0x11 is looked up as 1 and gives "output".
  for (const auto &s : kStateNames)
    if (s.state == (state & JSHPINSTATE_MASK)) return s.name;
  return nullptr;
}

uint8_t jshPinStateFromName(const char *name) {
  for (const auto &s : kStateNames)
    if (std::strcmp(s.name, name) == 0) return s.state;
  return JSHPINSTATE_UNDEFINED;
}

// ---- manual marks and automatic mode ------------------------------------------------------------
// Written by the main thread; atomic because the reset also runs from the hardware layer's init.
namespace {
// Bit n stands for pin n, so one word holds marks for 32 pins at most.
std::atomic<uint32_t> jshPinStateIsManual{0};
}

bool jshGetPinStateIsManual(Pin pin) {
  // The range test has to come first, since shifting a 32-bit word by 32 or more is undefined.
  return pin < JSH_PIN_COUNT && (jshPinStateIsManual.load() >> pin) & 1u;
}

void jshSetPinStateIsManual(Pin pin, bool manual) {
  if (pin >= JSH_PIN_COUNT) return;
  // One atomic step per bit, so a reset running at the same moment is not overwritten with a stale
  // word.
  if (manual) jshPinStateIsManual.fetch_or(1u << pin);
  else jshPinStateIsManual.fetch_and(~(1u << pin));
}

void jshResetPinStateIsManual() { jshPinStateIsManual.store(0); }

bool jshPinInput(Pin pin) {
  if (!jshIsPinValid(pin)) {
    jsExceptionHere(JSET_ERROR, "Invalid pin!");
    return false;
  }
  // Set before the read, so that the value is taken with the pin already an input.
  if (!jshGetPinStateIsManual(pin)) jshPinSetState(pin, JSHPINSTATE_GPIO_IN);
  return jshPinGetValue(pin);
}

void jshPinOutput(Pin pin, bool value) {
  if (!jshIsPinValid(pin)) {
    jsExceptionHere(JSET_ERROR, "Invalid pin!");
    return;
  }
  if (!jshGetPinStateIsManual(pin)) jshPinSetState(pin, JSHPINSTATE_GPIO_OUT);
  jshPinSetValue(pin, value);
}

// ---- peripheral functions -----------------------------------------------------------------------
uint16_t jshGetPinFunctionFromDevice(IOEventFlags device) {
  // Device codes lie 0x10 apart, so the offset from the first device goes into bits 4 and up: the
  // third serial port gives 0x300 + 0x20 = 0x320.
  if (device >= DEV_SERIAL1 && device <= DEV_SERIAL_LAST)
    return static_cast<uint16_t>(JSH_USART1 + ((device - DEV_SERIAL1) << 4));
  if (device >= DEV_SPI1 && device <= DEV_SPI_LAST)
    return static_cast<uint16_t>(JSH_SPI1 + ((device - DEV_SPI1) << 4));
  if (device >= DEV_I2C1 && device <= DEV_I2C_LAST)
    return static_cast<uint16_t>(JSH_I2C1 + ((device - DEV_I2C1) << 4));
  return JSH_NOTHING;
}

uint16_t jshGetPinFunctionForPin(Pin pin, uint16_t deviceCode) {
  if (!jshIsPinValid(pin)) return 0;
  uint16_t f = pinInfo[pin].function;
  // The whole word is returned, role included, not just the device code.
  return (f & JSH_MASK_TYPE) == deviceCode ? f : 0;
}

// The lowest matching pin wins: I2C1 with SDA gives pin 0, although pin 2 can do it too.
Pin jshFindPinForFunction(uint16_t deviceCode, uint16_t role) {
  auto matches = [&](Pin p) {
    uint16_t f = pinInfo[p].function;
    // Without the test for a nonzero word, device code 0 with role 0 would match pins that have no
    // function.
    return f && (f & JSH_MASK_TYPE) == deviceCode && (f & JSH_MASK_INFO) == role;
  };
  // Pins with alternate-function number 0 are preferred; the second pass accepts any number.
  for (Pin p = 0; p < JSH_PIN_COUNT; p++)
    if (matches(p) && (pinInfo[p].function & JSH_AF_MASK) == 0) return p;
  for (Pin p = 0; p < JSH_PIN_COUNT; p++)
    if (matches(p)) return p;
  return NO_PIN;
}

uint16_t jshGetDeviceFor(uint16_t firstCode, uint16_t lastCode, Pin pin) {
  if (!jshIsPinValid(pin)) return 0;
  uint16_t f = pinInfo[pin].function, code = f & JSH_MASK_TYPE;
  return f && code >= firstCode && code <= lastCode ? f : 0;
}

namespace {
struct FunctionClass {
  uint16_t first, last;
  const char *name;
  const char *roles[3]; // by role 0x0000, 0x1000, 0x2000
};
constexpr FunctionClass kFunctionClasses[] = {
    {JSH_USART1, JSH_USART6, "USART", {"RX", "TX", "CK"}},
    {JSH_SPI1, JSH_SPI3, "SPI", {"MISO", "MOSI", "SCK"}},
    {JSH_I2C1, JSH_I2C3, "I2C", {"SCL", "SDA", nullptr}},
    {JSH_DAC, JSH_DAC, "DAC", {"CH1", "CH2", nullptr}},
    {JSH_TIMER1, JSH_TIMER18, "TIM", {nullptr, nullptr, nullptr}},
};

// Text that does not fit is cut short, and the buffer stays terminated. It must already hold a
// terminated string.
void appendText(char *buffer, size_t size, const char *text) {
  size_t used = std::strlen(buffer);
  if (used + 1 < size) std::snprintf(buffer + used, size - used, "%s", text);
}
} // namespace

// Parts are appended in a fixed order whatever the flags: 0x1280 with device, number and type
// gives "I2C1SDA". A word of no known class leaves the buffer empty.
void jshPinFunctionToString(uint16_t function, unsigned flags, char *buffer, size_t size) {
  if (!size) return;
  buffer[0] = 0;
  uint16_t code = function & JSH_MASK_TYPE;
  const FunctionClass *cls = nullptr;
  for (const auto &c : kFunctionClasses)
    if (code >= c.first && code <= c.last) cls = &c;
  if (!cls) return;
  bool serial = cls->first == JSH_USART1;
  if (flags & JSPFTS_DEVICE)
    appendText(buffer, size, serial && (flags & JSPFTS_JS_NAMES) ? "Serial" : cls->name);
  if (flags & JSPFTS_DEVICE_NUMBER) {
    char num[8];
    // Undoes the 0x10 spacing and counts from 1: 0x320 gives (0x20 >> 4) + 1 = 3.
    std::snprintf(num, sizeof num, "%u", unsigned((code - cls->first) >> 4) + 1);
    appendText(buffer, size, num);
  }
  if (flags & JSPFTS_SPACE) appendText(buffer, size, " ");
  // The role field can hold 0 to 15 but the table has three names, hence the bound check below.
  unsigned role = (function & JSH_MASK_INFO) >> 12;
  if ((flags & JSPFTS_TYPE) && role < 3 && cls->roles[role])
    appendText(buffer, size, cls->roles[role]);
}

JsVar *jshGetDeviceObjectFor(uint16_t firstCode, uint16_t lastCode, Pin pin) {
  uint16_t function = jshGetDeviceFor(firstCode, lastCode, pin);
  char name[16];
  jshPinFunctionToString(function, JSPFTS_DEVICE | JSPFTS_DEVICE_NUMBER | JSPFTS_JS_NAMES, name,
                         sizeof name);
  // A pin without a function in the range yields word 0, which has no class and so an empty name.
  if (!name[0] || !execInfo.root) return nullptr;
  // Globals come first, so one defined by the program under this name hides the built-in.
  if (JsVar *obj = jspGetGlobal(name)) return obj;
  return jswFindBuiltInFunction(nullptr, name);
}

void jshPrintCapablePins(Pin existingPin, const char *functionName, uint16_t firstCode,
                         uint16_t lastCode) {
  char name[JSH_PIN_NAME_SIZE];
  jshGetPinString(name, existingPin);
  jsError("Pin %s is not capable of %s\nSuitable pins are:", name, functionName);
  unsigned listed = 0;
  for (Pin p = 0; p < JSH_PIN_COUNT; p++) {
    if (!jshGetDeviceFor(firstCode, lastCode, p)) continue;
    jshGetPinString(name, p);
    jsConsolePrintf("%s ", name);
    // Counts the pins listed, not those examined, so each full line has nine names.
    if (++listed % 9 == 0) jsConsolePrintString("\n");
  }
  jsConsolePrintString("\n");
}

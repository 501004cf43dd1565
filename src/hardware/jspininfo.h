// What pins can do: the constant pin information table, state codes, the manual-state marks, the
// automatic switch to input or output on a read or write, and the peripheral functions of pins.
// Owns `pinInfo` and the manual-mark set; pin numbers and names are core's (jspin), the sysfs
// operations jshardware's. Lock contract: value arguments are borrowed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jsdevices.h"
#include "jspin.h"

struct JsVar;

// ---- state codes (low 4 bits of a pin's state byte) ---------------------------------------------
enum JshPinState : uint8_t {
  JSHPINSTATE_UNDEFINED = 0, // never configured
  JSHPINSTATE_GPIO_OUT = 1,
  JSHPINSTATE_GPIO_OUT_OPENDRAIN = 2,
  JSHPINSTATE_GPIO_IN = 3,
  JSHPINSTATE_GPIO_IN_PULLUP = 4,
  JSHPINSTATE_GPIO_IN_PULLDOWN = 5,
  JSHPINSTATE_ADC_IN = 6,
  JSHPINSTATE_AF_OUT = 7,
  JSHPINSTATE_AF_OUT_OPENDRAIN = 8,
  JSHPINSTATE_USART_IN = 9,
  JSHPINSTATE_USART_OUT = 10,
  JSHPINSTATE_DAC_OUT = 11,
  JSHPINSTATE_I2C = 12,
  JSHPINSTATE_MASK = 0x0F,
  JSHPINSTATE_PIN_IS_ON = 0x10, // the output is on (never set on this platform)
};
// Output states: the hardware layer gives them the "out" direction.
inline bool jshPinStateIsOutput(uint8_t state) {
  state &= JSHPINSTATE_MASK;
  return state == JSHPINSTATE_GPIO_OUT || state == JSHPINSTATE_GPIO_OUT_OPENDRAIN ||
         state == JSHPINSTATE_AF_OUT || state == JSHPINSTATE_AF_OUT_OPENDRAIN ||
         (state >= JSHPINSTATE_USART_OUT && state <= JSHPINSTATE_I2C);
}
// The JavaScript name of a state ("output", "input_pullup"...), null for codes without one; and
// the inverse, JSHPINSTATE_UNDEFINED for an unknown name.
const char *jshPinStateName(uint8_t state);
uint8_t jshPinStateFromName(const char *name);

// ---- the pin information table ------------------------------------------------------------------
// Function word: alternate-function number in bits 0-3, device code in bits 4-11, role in 12-15.
enum : uint16_t {
  JSH_AF_MASK = 0x000F,
  JSH_MASK_TYPE = 0x0FF0,
  JSH_MASK_INFO = 0xF000,
  JSH_NOTHING = 0,
  JSH_TIMER1 = 0x010,
  JSH_TIMER18 = 0x120,
  JSH_DAC = 0x180,
  JSH_SPI1 = 0x200,
  JSH_SPI3 = 0x220,
  JSH_I2C1 = 0x280,
  JSH_I2C3 = 0x2A0,
  JSH_USART1 = 0x300,
  JSH_USART6 = 0x350,
  // roles
  JSH_USART_RX = 0x0000,
  JSH_USART_TX = 0x1000,
  JSH_USART_CK = 0x2000,
  JSH_SPI_MISO = 0x0000,
  JSH_SPI_MOSI = 0x1000,
  JSH_SPI_SCK = 0x2000,
  JSH_I2C_SCL = 0x0000,
  JSH_I2C_SDA = 0x1000,
  JSH_TIMER_CH1 = 0x0000,
  JSH_TIMER_CH2 = 0x1000,
};

struct JshPinInfo {
  uint8_t port;      // 0: the pin does not exist
  uint8_t pin;       // number within the port
  uint16_t analog;   // channel in bits 0-4, ADC flags above; 0 = not analog-capable
  uint16_t function; // peripheral function word, 0 = none
};
static_assert(sizeof(JshPinInfo) == 6, "a pin record is 6 bytes");
extern const JshPinInfo pinInfo[JSH_PIN_COUNT];

// ---- reading and writing with automatic mode ----------------------------------------------------
bool jshPinInput(Pin pin);
void jshPinOutput(Pin pin, bool value);

bool jshGetPinStateIsManual(Pin pin);
void jshSetPinStateIsManual(Pin pin, bool manual);
void jshResetPinStateIsManual();

// ---- peripheral functions -----------------------------------------------------------------------
uint16_t jshGetPinFunctionFromDevice(IOEventFlags device); // device code, 0 for other devices
uint16_t jshGetPinFunctionForPin(Pin pin, uint16_t deviceCode);
Pin jshFindPinForFunction(uint16_t deviceCode, uint16_t role);
uint16_t jshGetDeviceFor(uint16_t firstCode, uint16_t lastCode, Pin pin);
// The object of the device behind the pin's function when its code lies in [firstCode,
// lastCode]: the global named by its class and index ("Serial1", "SPI1"...), else the built-in
// of that name; locked, none when there is neither.
[[nodiscard]] JsVar *jshGetDeviceObjectFor(uint16_t firstCode, uint16_t lastCode, Pin pin);

enum : unsigned {
  JSPFTS_DEVICE = 1,        // the class: "USART", "SPI", "I2C", "DAC", "TIM"
  JSPFTS_DEVICE_NUMBER = 2, // its index, from 1
  JSPFTS_SPACE = 4,
  JSPFTS_TYPE = 8,      // the role: "TX", "MOSI", "SDA"...
  JSPFTS_JS_NAMES = 16, // "Serial" in place of "USART"
};
void jshPinFunctionToString(uint16_t function, unsigned flags, char *buffer, size_t size);
// The error "Pin %p is not capable of %s" followed by the pins whose function lies in
// [firstCode, lastCode], nine to a line.
void jshPrintCapablePins(Pin existingPin, const char *functionName, uint16_t firstCode,
                         uint16_t lastCode);

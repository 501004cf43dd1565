// Pins: names, values from cells, the information table, functions, automatic modes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gpio_tree.h"
#include "jshardware.h"
#include "jsparse.h"
#include "jspin.h"
#include "jsvarconv.h"
#include "pool_check.h"

namespace {
// The array is copied into the returned string, so a caller never holds a pointer into this frame.
std::string pinName(Pin pin) {
  char buf[JSH_PIN_NAME_SIZE];
  jshGetPinString(buf, pin);
  return buf;
}

// Here size is only the limit told to jshPinFunctionToString. The real buffer stays at 32 bytes,
// so a caller must not pass more than 32.
std::string functionText(uint16_t function, unsigned flags, size_t size = 32) {
  char buf[32];
  jshPinFunctionToString(function, flags, buf, size);
  return buf;
}
} // namespace

TEST(JsPin, NamesParseAndPrint) {
  struct Case {
    const char *text;
    Pin pin;
  };
  // One to three digits are accepted after the D, so "D007" is pin 7 while "D0007" is no name.
  // "LED" and "LED1" both mean pin 16, and "D32" is the first number past the last pin.
  const Case cases[] = {
      {"D0", 0},      {"D7", 7},      {"D07", 7},      {"D007", 7},      {"D31", 31},
      {"D16", 16},    {"LED1", 16},   {"LED", 16},     {"D32", NO_PIN},  {"D0007", NO_PIN},
      {"A1", NO_PIN}, {"H3", NO_PIN}, {"I3", NO_PIN},  {"D7x", NO_PIN},  {"D", NO_PIN},
      {"", NO_PIN},   {"d7", NO_PIN}, {"D-1", NO_PIN}, {"LED2", NO_PIN}, {"D255", NO_PIN},
  };
  for (const auto &c : cases) EXPECT_EQ(jshGetPinFromString(c.text), c.pin) << c.text;
  EXPECT_EQ(pinName(0), "D0");
  EXPECT_EQ(pinName(31), "D31");
  // The int cast in the message makes the pin print as a number rather than as a character.
  for (Pin p : {Pin{32}, Pin{40}, NO_PIN}) EXPECT_EQ(pinName(p), "undefined") << int(p);
  // Printing and parsing must be inverse for every valid pin, not just for the names listed above.
  for (Pin p = 0; p < JSH_PIN_COUNT; p++) EXPECT_EQ(jshGetPinFromString(pinName(p).c_str()), p);
  EXPECT_TRUE(jshIsPinValid(31));
  EXPECT_FALSE(jshIsPinValid(32));
  EXPECT_FALSE(jshIsPinValid(NO_PIN));
}

using JsPinVar = PoolTest;

TEST_F(JsPinVar, PinFromValues) {
  struct Case {
    JsVar *value; // consumed
    Pin pin;
  };
  // All the values are created, and so locked, before the loop starts. The three-byte "D1\0" must
  // fail because its trailing zero is part of the string, which a plain C string comparison would
  // overlook. The integer 0x107 is 263 and comes out as 7.
  const Case cases[] = {
      {jsvNewFromString("D7"), 7},
      {jsvNewFromString("LED1"), 16},
      {jsvNewFromString("D0007"), NO_PIN},  // five characters, not a name
      {jsvNewFromString("D00007"), NO_PIN}, // longer than any name
      {jsvNewFromStringBuf("D1\0", 3), NO_PIN},
      {jsvNewFromInteger(5), 5},
      {jsvNewFromInteger(40), 40},   // no validity check
      {jsvNewFromInteger(0x107), 7}, // low 8 bits
      {jsvNewFromPin(12), 12},
      {jsvNewFromFloat(3.0), NO_PIN},
      {jsvNewFromBool(true), NO_PIN},
      {nullptr, NO_PIN},
  };
  for (const auto &c : cases) {
    // jshGetPinFromVarAndUnLock gives up this second lock, so the first one is still there for
    // jsvUnLock at the end of the loop. The null case takes the same path.
    JsVar *locked = jsvLockAgainSafe(c.value);
    EXPECT_EQ(jshGetPinFromVar(locked), c.pin);
    EXPECT_EQ(jshGetPinFromVarAndUnLock(locked), c.pin);
    jsvUnLock(c.value);
  }
}

TEST(JsPin, InformationTableAndFunctions) {
  for (Pin p = 0; p < JSH_PIN_COUNT; p++) {
    EXPECT_EQ(pinInfo[p].port, JSH_PORTD);
    EXPECT_EQ(pinInfo[p].pin, p);
    EXPECT_EQ(pinInfo[p].analog, 0);
  }
  struct Fn {
    Pin pin;
    uint16_t function;
  };
  // The low bits name the device and the top hex digit the signal. Pins 14 and 15 share 0x300,
  // USART1, and differ in 0x1000, which marks TX.
  const Fn withFunctions[] = {{0, 0x1280},  {1, 0x0280},  {2, 0x1280},  {3, 0x0280}, {9, 0x0200},
                              {10, 0x1200}, {11, 0x2200}, {14, 0x1300}, {15, 0x0300}};
  // The loop over the list can't notice a function on an unlisted pin. As the listed entries are
  // nonzero and on different pins, an equal count proves that the other pins have none.
  unsigned count = 0;
  for (Pin p = 0; p < JSH_PIN_COUNT; p++) count += pinInfo[p].function != 0;
  EXPECT_EQ(count, std::size(withFunctions));
  for (const auto &f : withFunctions) EXPECT_EQ(pinInfo[f.pin].function, f.function) << int(f.pin);

  EXPECT_EQ(jshFindPinForFunction(JSH_USART1, JSH_USART_TX), 14);
  // Pins 1 and 3 both carry 0x0280, and the search answers with the lower one.
  EXPECT_EQ(jshFindPinForFunction(JSH_I2C1, JSH_I2C_SCL), 1);
  // No entry in the table has the device code one step past SPI1, so the search ends without a
  // pin.
  EXPECT_EQ(jshFindPinForFunction(JSH_SPI1 + 0x10, JSH_SPI_SCK), NO_PIN);
  EXPECT_EQ(jshGetPinFunctionForPin(14, JSH_USART1), 0x1300);
  EXPECT_EQ(jshGetPinFunctionForPin(14, JSH_SPI1), 0);
  // Pin 200 lies beyond the table and must give 0 instead of an entry read past its end.
  EXPECT_EQ(jshGetPinFunctionForPin(200, JSH_USART1), 0);
  EXPECT_EQ(jshGetDeviceFor(JSH_USART1, JSH_USART6, 15), 0x0300);
  // Pin 9 does have a function, 0x0200, but it lies outside the range asked. Pin 4 has none at
  // all. Both give 0.
  EXPECT_EQ(jshGetDeviceFor(JSH_USART1, JSH_USART6, 9), 0);
  EXPECT_EQ(jshGetDeviceFor(JSH_USART1, JSH_USART6, 4), 0);

  // Neighbouring devices of a class are 0x10 apart, so 0x350 is five steps after 0x300, the sixth
  // USART. The terminal and the loopback have no pin function and give 0.
  const std::pair<IOEventFlags, uint16_t> devices[] = {
      {DEV_SERIAL1, 0x300}, {26, 0x350}, {DEV_SPI1, 0x200}, {35, 0x220},
      {DEV_I2C1, 0x280},    {38, 0x2A0}, {DEV_TERMINAL, 0}, {DEV_LOOPBACKA, 0}};
  for (auto [dev, code] : devices) EXPECT_EQ(jshGetPinFunctionFromDevice(dev), code) << int(dev);
}

// The object behind a pin's function: the global of its class and index, only for the range asked.
class JsPinDevices : public PoolTest {
protected:
  // The pool has to exist before jspInit, which sets up the execInfo.root that the test fills.
  void SetUp() override {
    PoolTest::SetUp();
    jspInit();
  }
  // Reverse order of SetUp: the interpreter lets go of its variables before the pool fixture
  // finishes.
  void TearDown() override {
    jspKill();
    PoolTest::TearDown();
  }
};

TEST_F(JsPinDevices, DeviceObjectForAPin) {
  struct Case {
    Pin pin;
    uint16_t first, last;
    const char *global; // null: none expected
  };
  const Case cases[] = {
      {14, JSH_USART1, JSH_USART6, "Serial1"},   {15, JSH_USART1, JSH_USART6, "Serial1"},
      {9, JSH_SPI1, JSH_SPI3, "SPI1"},           {0, JSH_I2C1, JSH_I2C3, "I2C1"},
      {14, JSH_SPI1, JSH_SPI3, nullptr},         {4, JSH_USART1, JSH_USART6, nullptr},
      {NO_PIN, JSH_USART1, JSH_USART6, nullptr},
  };
  // Each obj gives up its lock at the end of its turn, and from then on the root alone keeps the
  // object alive.
  for (const char *name : {"Serial1", "SPI1", "I2C1"}) {
    JsvLocked obj{jsvNewWithFlags(JSV_OBJECT)};
    jsvObjectSetChild(execInfo.root, name, obj.get());
  }
  for (const auto &c : cases) {
    JsvLocked got{jshGetDeviceObjectFor(c.first, c.last, c.pin)};
    JsvLocked want{c.global ? jsvObjectGetChild(execInfo.root, c.global, 0) : nullptr};
    // Comparing pointers shows that the very object stored as the global comes back, not an equal
    // copy.
    EXPECT_EQ(got.get(), want.get()) << int(c.pin);
    EXPECT_EQ(bool(got), c.global != nullptr) << int(c.pin);
  }
  JsvLocked name{jsvFindChildFromString(execInfo.root, "SPI1", false)};
  jsvRemoveChild(execInfo.root, name.get());
  // Without a global the built-in device object is made, under its name.
  JsvLocked made{jshGetDeviceObjectFor(JSH_SPI1, JSH_SPI3, 9)};
  EXPECT_TRUE(jsvIsObject(made.get()));
  // The object made on demand must also be stored in the root, so that a later lookup finds the
  // same one.
  JsvLocked global{jsvObjectGetChild(execInfo.root, "SPI1", 0)};
  EXPECT_EQ(made.get(), global.get());
}

TEST(JsPin, FunctionText) {
  struct Case {
    uint16_t function;
    unsigned flags;
    const char *text;
  };
  // In 0x0350 the 0x300 selects USART, the 5 counts from zero and gives 6, and the top digit 0
  // means RX: "USART6 RX". With flags 15 the space is written even if no signal name follows,
  // hence "TIM18 " with a trailing space.
  const Case cases[] = {
      {0x1300, JSPFTS_DEVICE | JSPFTS_DEVICE_NUMBER, "USART1"},
      {0x1300, JSPFTS_TYPE, "TX"},
      {0x1300, JSPFTS_DEVICE | JSPFTS_DEVICE_NUMBER | JSPFTS_JS_NAMES, "Serial1"},
      {0x0350, JSPFTS_DEVICE | JSPFTS_DEVICE_NUMBER | JSPFTS_SPACE | JSPFTS_TYPE, "USART6 RX"},
      {0x2200, 15, "SPI1 SCK"},
      {0x1280, 15, "I2C1 SDA"},
      {0x0280, JSPFTS_TYPE, "SCL"},
      {0x0210, JSPFTS_DEVICE | JSPFTS_DEVICE_NUMBER | JSPFTS_JS_NAMES, "SPI2"},
      {0x1180, 15, "DAC1 CH2"},
      {0x0120, 15, "TIM18 "},
      {0x0000, 15, ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(functionText(c.function, c.flags), c.text)
        << std::hex << c.function << " " << c.flags;
  // Size 4 leaves room for three characters of "USART1 TX" and the terminator.
  EXPECT_EQ(functionText(0x1300, 15, 4), "USA") << "cut to the buffer";
}

TEST(JsPin, StateNames) {
  const std::pair<uint8_t, const char *> names[] = {
      {1, "output"},         {2, "opendrain"}, {3, "input"},     {4, "input_pullup"},
      {5, "input_pulldown"}, {6, "analog"},    {7, "af_output"}, {8, "af_opendrain"}};
  for (auto [state, name] : names) {
    EXPECT_STREQ(jshPinStateName(state), name);
    EXPECT_EQ(jshPinStateFromName(name), state);
  }
  EXPECT_EQ(jshPinStateName(0), nullptr);
  EXPECT_EQ(jshPinStateName(12), nullptr);
  // "outputs" begins with a valid name, so this fails if only a prefix is compared.
  EXPECT_EQ(jshPinStateFromName("outputs"), JSHPINSTATE_UNDEFINED);
}

// Reads and writes switch the pin's mode unless it is marked manual; sysfs is a temporary tree.
class JsPinIO : public ::testing::Test {
protected:
  // As a member the tree is built before SetUp calls jshInit and removed after TearDown calls
  // jshKill, so the temporary files outlive the hardware layer's use of them.
  GpioTree tree;
  void SetUp() override { jshInit(); }
  void TearDown() override { jshKill(); }
};

TEST_F(JsPinIO, ReadMakesAnInputUnlessManual) {
  // The value is put in place before the read, which has to export pin 5 and make it an input by
  // itself.
  tree.write(GpioTree::pinFile(5, "value"), "1\n");
  EXPECT_TRUE(jshPinInput(5));
  EXPECT_EQ(jshPinGetState(5), JSHPINSTATE_GPIO_IN);
  EXPECT_EQ(tree.read("export"), "5");

  // The manual mark blocks only the implicit switch made by reads and writes. The explicit
  // jshPinSetState below still takes effect.
  jshSetPinStateIsManual(6, true);
  jshPinSetState(6, JSHPINSTATE_GPIO_OUT);
  EXPECT_FALSE(jshPinInput(6));
  EXPECT_EQ(jshPinGetState(6), JSHPINSTATE_GPIO_OUT);
  EXPECT_EQ(tree.read(GpioTree::pinFile(6, "direction")), "out");
  jshPinOutput(6, true); // manual: the mode stays, the value is written
  EXPECT_EQ(tree.read(GpioTree::pinFile(6, "value")), "1");

  // Clearing the marks doesn't touch the mode itself. Pin 6 becomes an input only at the next
  // read.
  jshResetPinStateIsManual();
  EXPECT_FALSE(jshGetPinStateIsManual(6));
  jshPinInput(6);
  EXPECT_EQ(jshPinGetState(6), JSHPINSTATE_GPIO_IN);
}

TEST_F(JsPinIO, InvalidPinsRaiseAndTouchNothing) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(jshPinInput(32));
  jshPinOutput(NO_PIN, true);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Invalid pin!"), std::string::npos) << out;
  // An empty export file shows that the pin was rejected before anything was written to the tree.
  EXPECT_EQ(tree.read("export"), "");
  EXPECT_FALSE(jshGetPinStateIsManual(200));
  jshSetPinStateIsManual(200, true); // ignored, never shifts past the set
  EXPECT_FALSE(jshGetPinStateIsManual(200));
}

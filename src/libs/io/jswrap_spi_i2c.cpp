/*
 * Runs SPI and I2C exchanges for scripts, each finished before the call returns. Script data is
 * first flattened into a byte vector; a scoped chip select then goes low and transfer() picks the
 * route: a bus device takes the whole block at once, while other objects are clocked byte by byte
 * with pins read afresh from "_options". A software object's transfers therefore depend on what
 * setup stored on it. I2C calls check address and length first, then hand one complete message to
 * the bus layer.
 */
#include "jswrap_spi_i2c.h"

#include <vector>

#include "jsdevices.h"
#include "jshardware.h"
#include "jsparse.h"
#include "jspininfo.h"
#include "jsspi.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrapper.h"

// ================================================================================================
// SPI
// ================================================================================================
JSW_CLASS(SPI, jswrap_spi_constructor, 0x0001);
JsVar *jswrap_spi_constructor() { return jspNewObject(nullptr, "SPI"); }

JSW_FUNCTION("SPI1", jswrap_spi_SPI1, 0x7001);
// Creating under a global name gives back the name variable, so it is swapped for its value; the
// nameless constructor above has nothing to strip.
JsVar *jswrap_spi_SPI1() { return jsvSkipNameAndUnLock(jspNewObject("SPI1", "SPI")); }

namespace {
// Relies on the SPI device flags being consecutive. An object outside the range takes the software
// route in transfer().
bool isSPIDevice(IOEventFlags d) { return d >= DEV_SPI1 && d <= DEV_SPI_LAST; }

// The set-up an options object describes; false (an exception raised) when it is invalid.
bool readSPIOptions(JsVar *options, JshSPIInfo *info) {
  // Defaults go in first because the table below points straight at these fields, and a key
  // missing from the options has to leave them alone.
  jshSPIInitInfo(info);
  // The table writes whole JsVarInt values, so these two pass through locals and are narrowed to
  // the struct's field types afterwards.
  JsVarInt baud = static_cast<JsVarInt>(info->baudRate), mode = 0;
  JsVar *order = nullptr;
  // "path" has no destination: it is listed so that it counts as a known key, and setup fetches it
  // itself.
  jsvConfigObject configs[] = {
      {"sck", JSV_PIN, &info->pinSCK},   {"miso", JSV_PIN, &info->pinMISO},
      {"mosi", JSV_PIN, &info->pinMOSI}, {"baud", JSV_INTEGER, &baud},
      {"mode", JSV_INTEGER, &mode},      {"order", JSV_STRING_0, &order},
      {"path", JSV_STRING_0, nullptr},
  };
  bool ok = jsvReadConfigObject(options, configs, 7);
  // Takes over the lock before `ok` is tested, so the string is released on the failure path too.
  JsvLocked orderVar(order);
  if (!ok) return false;
  // A missing order keeps the default bit order. A value that is not a string matches neither name
  // and raises like a misspelt one.
  if (orderVar) {
    bool msb = jsvIsString(orderVar.get()) && jsvIsStringEqual(orderVar.get(), "msb");
    bool lsb = jsvIsString(orderVar.get()) && jsvIsStringEqual(orderVar.get(), "lsb");
    if (!msb && !lsb) {
      jsExceptionHere(JSET_ERROR, "SPI order should be 'msb' or 'lsb'");
      return false;
    }
    info->spiMSB = msb;
  }
  // Zero or a negative rate is ignored and the default stays.
  if (baud > 0) info->baudRate = static_cast<uint32_t>(baud);
  // Only the low two bits count, so mode 5 acts as mode 1.
  info->spiMode = static_cast<uint8_t>(mode & 3);
  // Every unusable pin becomes NO_PIN, which lets later code test for that one value.
  for (Pin *p : {&info->pinSCK, &info->pinMISO, &info->pinMOSI})
    if (!jshIsPinValid(*p)) *p = NO_PIN;
  return true;
}

void softwarePinModes(const JshSPIInfo &info) {
  if (info.pinSCK != NO_PIN) jshPinSetState(info.pinSCK, JSHPINSTATE_GPIO_OUT);
  if (info.pinMOSI != NO_PIN) jshPinSetState(info.pinMOSI, JSHPINSTATE_GPIO_OUT);
  if (info.pinMISO != NO_PIN) jshPinSetState(info.pinMISO, JSHPINSTATE_GPIO_IN);
}

// Sends `out` and fills `in` with what came back (as many bytes); a bus device does it in one
// transfer, a software object byte by byte until Ctrl-C.
bool transfer(JsVar *spi, const std::vector<uint8_t> &out, std::vector<uint8_t> *in) {
  IOEventFlags device = jsiGetDeviceFromClass(spi);
  // Sized before the transfer because the bus call writes its reply directly into this buffer, one
  // byte for each byte sent.
  in->assign(out.size(), 0);
  if (isSPIDevice(device)) return jshBusSPITransfer(device, out.data(), in->data(), out.size());
  JshSPIInfo info;
  // The set-up is parsed again for each transfer instead of being cached, so an object restored
  // with its "_options" works without another setup call.
  JsvLocked options(jsvObjectGetChild(spi, "_options", 0));
  if (!readSPIOptions(options.get(), &info)) return false;
  bool fast = jsspiIsFastCase(&info);
  for (size_t i = 0; i < out.size(); i++) {
    if (jspIsInterrupted()) {
      // Cuts the result to the bytes really exchanged: an interrupt seen before the fourth byte
      // leaves three.
      in->resize(i);
      return false;
    }
    int r = fast ? jsspiFastSoftwareFunc(out[i], &info, &jsspiSysfsPins)
                 : jsspiSoftwareFunc(out[i], &info, &jsspiSysfsPins);
    (*in)[i] = static_cast<uint8_t>(r);
  }
  return true;
}

// Callback for jsvIterateCallback; `out` must point to a std::vector<uint8_t>. Values keep their
// low 8 bits, so 300 is stored as 44.
void collectByte(int value, void *out) {
  static_cast<std::vector<uint8_t> *>(out)->push_back(static_cast<uint8_t>(value));
}

// Appends the data's bytes to `out`. On false the caller must give up, since `out` may be
// incomplete.
bool bytesOf(JsVar *data, std::vector<uint8_t> *out) {
  if (!jsvIsNumeric(data) && !jsvIsIterable(data)) {
    jsExceptionHere(JSET_ERROR, "Variable type %t not suited to transmit operation", data);
    return false;
  }
  return jsvIterateCallback(data, collectByte, out);
}

// Chip select: low for the transfer, high after it.
struct ChipSelect {
  // NO_PIN when no usable pin was given; constructor and destructor then do nothing.
  Pin pin;
  explicit ChipSelect(Pin p) : pin(jshIsPinValid(p) ? p : NO_PIN) {
    if (pin != NO_PIN) jshPinOutput(pin, false);
  }
  // Being a destructor, it raises the line on every way out of the caller, failed or interrupted
  // transfers included.
  ~ChipSelect() {
    if (pin != NO_PIN) jshPinOutput(pin, true);
  }
  // A copy would raise the line when it died, in the middle of the owner's transfer.
  ChipSelect(const ChipSelect &) = delete;
  ChipSelect &operator=(const ChipSelect &) = delete;
};

// The reply takes the shape of what was sent: a number for a number, a string for a string, and a
// Uint8Array for other data.
[[nodiscard]] JsVar *bytesAsResult(JsVar *data, const std::vector<uint8_t> &in) {
  if (jsvIsNumeric(data)) return in.empty() ? nullptr : jsvNewFromInteger(in[0]);
  if (jsvIsString(data))
    return jsvNewFromStringBuf(reinterpret_cast<const char *>(in.data()), in.size());
  JsvLocked array(jsvNewTypedArray(ARRAYBUFFERVIEW_UINT8, static_cast<JsVarInt>(in.size())));
  size_t i = 0;
  for (JsvArrayBufferIter it(array.get(), 0); it.has() && i < in.size(); it.next(), i++)
    jsvArrayBufferIteratorSetIntegerValue(it.get(), in[i]);
  return array.release();
}
} // namespace

JSW_METHOD(SPI, "setup", jswrap_spi_setup, 0x8008);
void jswrap_spi_setup(JsVar *parent, JsVar *options) {
  JshSPIInfo info;
  // Options are checked before anything is stored, so a rejected call leaves the earlier set-up in
  // force.
  if (!readSPIOptions(options, &info)) return;
  IOEventFlags device = jsiGetDeviceFromClass(parent);
  if (isSPIDevice(device)) {
    JsvLocked path(jsvIsObject(options) ? jsvObjectGetChild(options, "path", 0) : nullptr);
    // Stored ahead of jshSPISetup so the object already carries the new file name when the device
    // is set up. Options without a path leave the earlier one in place.
    if (path) jsvObjectSetChild(parent, "path", path.get());
    jshSPISetup(device, &info);
  } else {
    softwarePinModes(info);
  }
  // Calling setup without an object drops the old options, so a software object returns to the
  // defaults and not to its previous pins.
  if (jsvIsObject(options)) jsvObjectSetChild(parent, "_options", options);
  else jsvRemoveNamedChild(parent, "_options");
}

JSW_METHOD(SPI, "send", jswrap_spi_send, 0x8149);
JsVar *jswrap_spi_send(JsVar *parent, JsVar *data, Pin csPin) {
  std::vector<uint8_t> out, in;
  if (jsvIsNumeric(data)) out.push_back(static_cast<uint8_t>(jsvGetInteger(data)));
  else if (!bytesOf(data, &out)) return nullptr;
  // Created after the data has been read, so an unsuitable argument does not pulse the select
  // line.
  ChipSelect cs(csPin);
  if (!transfer(parent, out, &in) && in.empty()) return nullptr;
  return bytesAsResult(data, in);
}

JSW_METHOD(SPI, "write", jswrap_spi_write, 0x8010);
void jswrap_spi_write(JsVar *parent, JsVar *args) {
  JsvLocked last(jsvGetArrayItem(args, jsvGetArrayLength(args) - 1));
  Pin csPin = NO_PIN;
  // A Pin as last argument is the chip select and is popped, or it would be sent as data: write(1,
  // 2, pin) sends two bytes.
  if (jsvIsPin(last.get())) {
    csPin = jshGetPinFromVar(last.get());
    JsvLocked popped(jsvArrayPop(args));
  }
  std::vector<uint8_t> out, in;
  if (!bytesOf(args, &out)) return;
  ChipSelect cs(csPin);
  transfer(parent, out, &in);
}

namespace {
// Each data bit becomes a pattern of `width` bits, most significant data bit first.
void sendPatterns(JsVar *parent, JsVar *data, unsigned bit0, unsigned bit1, Pin csPin,
                  unsigned width, const char *name) {
  // The patterns encode timing, so software objects, which are clocked bit by bit from code, are
  // refused before any data is read.
  if (!isSPIDevice(jsiGetDeviceFromClass(parent))) {
    jsExceptionHere(JSET_ERROR, "SPI.%s only works on hardware SPI", name);
    return;
  }
  std::vector<uint8_t> bytes, out, in;
  if (!bytesOf(data, &bytes)) return;
  for (uint8_t b : bytes) {
    // Eight patterns of `width` bits fill exactly `width` bytes, and 64 bits limit `width` to 8.
    // With width 4, bit0 1 and bit1 3, the byte 0xA0 (10100000) becomes 0x31311111 and goes out as
    // 31 31 11 11.
    uint64_t bits = 0;
    for (int i = 7; i >= 0; i--) bits = bits << width | (((b >> i) & 1) ? bit1 : bit0);
    for (int k = static_cast<int>(width) - 1; k >= 0; k--)
      out.push_back(static_cast<uint8_t>(bits >> (8 * k)));
  }
  ChipSelect cs(csPin);
  transfer(parent, out, &in);
}
} // namespace

JSW_METHOD(SPI, "send4bit", jswrap_spi_send4bit, 0xD908);
void jswrap_spi_send4bit(JsVar *parent, JsVar *data, JsVarInt bit0, JsVarInt bit1, Pin csPin) {
  // Both zero means "not given" and selects 0001 and 0011; a single zero is kept as a pattern.
  if (!bit0 && !bit1) bit0 = 1, bit1 = 3;
  // Masking to 4 bits matters: a wider value would be ORed into the pattern before it.
  sendPatterns(parent, data, bit0 & 15, bit1 & 15, csPin, 4, "send4bit");
}

JSW_METHOD(SPI, "send8bit", jswrap_spi_send8bit, 0xD908);
void jswrap_spi_send8bit(JsVar *parent, JsVar *data, JsVarInt bit0, JsVarInt bit1, Pin csPin) {
  // The same rule with 8-bit patterns: 00000011 for a zero and 00001111 for a one.
  if (!bit0 && !bit1) bit0 = 3, bit1 = 15;
  sendPatterns(parent, data, bit0 & 255, bit1 & 255, csPin, 8, "send8bit");
}

JSW_STATIC(SPI, "find", jswrap_spi_find, 0x0029);
JsVar *jswrap_spi_find(Pin pin) { return jshGetDeviceObjectFor(JSH_SPI1, JSH_SPI3, pin); }

// ================================================================================================
// I2C
// ================================================================================================
JSW_CLASS(I2C, jswrap_i2c_constructor, 0x0001);
JsVar *jswrap_i2c_constructor() { return jspNewObject(nullptr, "I2C"); }

JSW_FUNCTION("I2C1", jswrap_i2c_I2C1, 0x7001);
JsVar *jswrap_i2c_I2C1() { return jsvSkipNameAndUnLock(jspNewObject("I2C1", "I2C")); }

namespace {
// A number, or {address, stop} (stop true unless given).
bool addressOf(JsVar *v, unsigned *address, bool *stop) {
  *stop = true;
  JsVarInt a;
  if (jsvIsObject(v)) {
    a = jsvGetIntegerAndUnLock(jsvObjectGetChild(v, "address", 0));
    JsvLocked s(jsvObjectGetChild(v, "stop", 0));
    // Tests that the key exists before reading it, so a missing "stop" is not taken for false.
    if (s) *stop = jsvGetBool(s.get());
  } else {
    a = jsvGetInteger(v);
  }
  // Addresses exclude the read/write bit: 0x50 passes, while its shifted form 0xA0 (160) is
  // refused.
  if (a >= 0 && a <= 0x7F) {
    *address = static_cast<unsigned>(a);
    return true;
  }
  jsExceptionHere(JSET_ERROR, "Invalid I2C address %d: addresses are 7-bit (0 to 127)",
                  static_cast<int>(a));
  return false;
}
} // namespace

JSW_METHOD(I2C, "setup", jswrap_i2c_setup, 0x8008);
void jswrap_i2c_setup(JsVar *parent, JsVar *options) {
  Pin scl = NO_PIN, sda = NO_PIN;
  JsVarInt bitrate = 50000;
  jsvConfigObject configs[] = {{"scl", JSV_PIN, &scl},
                               {"sda", JSV_PIN, &sda},
                               {"bitrate", JSV_INTEGER, &bitrate},
                               {"path", JSV_STRING_0, nullptr}};
  // Returns before the object is touched, so bad options keep the earlier set-up.
  if (!jsvReadConfigObject(options, configs, 4)) return;
  IOEventFlags device = jsiGetDeviceFromClass(parent);
  if (device >= DEV_I2C1 && device <= DEV_I2C_LAST) {
    JsvLocked path(jsvIsObject(options) ? jsvObjectGetChild(options, "path", 0) : nullptr);
    if (path) jsvObjectSetChild(parent, "path", path.get());
    jshI2CSetup(device); // the bus speed is the kernel's (device tree), not set from here
  }
  if (jsvIsObject(options)) jsvObjectSetChild(parent, "_options", options);
  else jsvRemoveNamedChild(parent, "_options");
}

JSW_METHOD(I2C, "writeTo", jswrap_i2c_writeTo, 0x8088);
void jswrap_i2c_writeTo(JsVar *parent, JsVar *address, JsVar *args) {
  unsigned addr;
  bool stop;
  if (!addressOf(address, &addr, &stop)) return;
  std::vector<uint8_t> data;
  // With no bytes to send the bus is left alone, so an empty write cannot be used to probe for a
  // device.
  if (!jsvIterateCallback(args, collectByte, &data) || data.empty()) return;
  jshBusI2CWrite(jsiGetDeviceFromClass(parent), addr, data.data(), data.size(), stop);
}

JSW_METHOD(I2C, "readFrom", jswrap_i2c_readFrom, 0x8109);
JsVar *jswrap_i2c_readFrom(JsVar *parent, JsVar *address, JsVarInt quantity) {
  unsigned addr;
  bool stop;
  // A quantity of zero or less gives undefined without an exception, even if the address is
  // invalid too.
  if (quantity <= 0 || !addressOf(address, &addr, &stop)) return nullptr;
  constexpr JsVarInt MAX_READ = 8192; // i2c-dev's limit for one message
  // Checked before the buffer is allocated; exactly 8192 bytes is still allowed.
  if (quantity > MAX_READ) {
    jsExceptionHere(JSET_ERROR, "Too much data for one I2C transfer (at most %d bytes)", MAX_READ);
    return nullptr;
  }
  // The reply lands in a plain buffer first, and the script's array is created once the read has
  // succeeded.
  std::vector<uint8_t> data(static_cast<size_t>(quantity));
  if (!jshBusI2CRead(jsiGetDeviceFromClass(parent), addr, data.data(), data.size(), stop))
    return nullptr; // never data the device did not send
  JsvLocked array(jsvNewTypedArray(ARRAYBUFFERVIEW_UINT8, quantity));
  size_t i = 0;
  for (JsvArrayBufferIter it(array.get(), 0); it.has() && i < data.size(); it.next(), i++)
    jsvArrayBufferIteratorSetIntegerValue(it.get(), data[i]);
  return array.release();
}

JSW_STATIC(I2C, "find", jswrap_i2c_find, 0x0029);
JsVar *jswrap_i2c_find(Pin pin) { return jshGetDeviceObjectFor(JSH_I2C1, JSH_I2C3, pin); }

// The pin, memory, serial and bus built-ins, run as scripts against a temporary GPIO tree and
// pseudo-terminals; software SPI and the OneWire search against simulated devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device_fixture.h"
#include "jshardware.h"
#include "jshbaud.h"
#include "jsspi.h"
#include "jstimer.h"
#include "jswrap_onewire.h"
#include "jswrap_waveform.h"

namespace {
using namespace std::chrono_literals;

// Runs short scripts against a fake GPIO tree or a pseudo-terminal and compares the text they
// return, the errors they raise and the pin files they leave behind. A script goes in through
// run() when its result matters and through error() when its message does, while dir() and value()
// read the tree from outside the interpreter. Software SPI and the OneWire search are also called
// directly, with simulated devices behind function pointers. Those callbacks find their device
// through the file-level pointers slave and wire, which a test must set before it starts a
// transfer. Steps inside a test build on one another, so reordering them changes what the later
// checks see.
class IoTest : public DeviceTest {
protected:
  std::string dir(Pin p) { return tree.read(GpioTree::pinFile(p, "direction")); }
  std::string value(Pin p) { return tree.read(GpioTree::pinFile(p, "value")); }
  // The result is locked while textOf reads it and let go on return. An undefined result comes
  // back as the word "undefined". Errors are not examined here, so a script expected to fail goes
  // through error() or is wrapped in raised().
  std::string run(const std::string &code) {
    JsvLocked v(eval(code.c_str()));
    return textOf(v.get());
  }
  // The script's value is dropped and the text of what it raised is returned, so an empty string
  // means that it ran without an error.
  std::string error(const std::string &code) {
    return raised([&] { JsvLocked v(eval(code.c_str())); });
  }
  // Waits, bounded, for a pin's value file to read `want`.
  bool valueBecomes(Pin p, const std::string &want) {
    // A steady clock keeps the three second limit independent of changes to the system time. The
    // file is read once more after the loop, so a level that arrives right at the deadline still
    // counts.
    auto end = std::chrono::steady_clock::now() + 3s;
    while (value(p) != want && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(1ms);
    return value(p) == want;
  }
};
} // namespace

// ---- digital pins -------------------------------------------------------------------------------
TEST_F(IoTest, PinGroupsCarryOneBitPerPinLastPinLowest) {
  // 5 is binary 101: D1 takes bit 2, D2 bit 1 and D3 bit 0, which leaves the levels 1, 0 and 1.
  run("digitalWrite([D1,D2,D3], 5)");
  EXPECT_EQ(value(1) + value(2) + value(3), "101");
  EXPECT_EQ(run("digitalRead([D1,D2,D3])"), "5");
  EXPECT_EQ(run("D2.set(); digitalRead([D3,D2,D1])"), "7");
  std::string many = "[";
  // The loop adds 33 entries and the next line one more. Repeats of the same pin count separately,
  // so this group of 34 is over the limit of 32.
  for (int i = 0; i < 33; i++) many += "D1,";
  many += "D1]";
  EXPECT_EQ(error("digitalWrite(" + many + ", 1)"), "Too many pins! 32 Maximum.");
  EXPECT_EQ(error("digitalRead(" + many + ")"), "Too many pins! 32 Maximum.");
  EXPECT_EQ(error("digitalWrite(40, 1)"), "Invalid pin!");
}

TEST_F(IoTest, ModesSetByHandStayUntilCleared) {
  run("pinMode(D1, 'input'); digitalWrite(D1, 1)");
  EXPECT_EQ(dir(1), "in") << "a manual mode is kept";
  EXPECT_EQ(run("getPinMode(D1)"), "input");
  // This failing call has to sit between the two writes to D1: the first write must leave the
  // direction alone, and the second may change it since the manual mark is gone by then.
  EXPECT_EQ(error("pinMode(D1, 'sideways')"), "Unknown pin mode");
  run("digitalWrite(D1, 1)");
  EXPECT_EQ(dir(1), "out") << "the failed call cleared the manual mark";
  EXPECT_EQ(run("digitalWrite(D2, 0); getPinMode(D2)"), "output");
  EXPECT_EQ(run("D2.getMode()"), "output");
  EXPECT_EQ(run("getPinMode(D9)"), "undefined") << "never configured";
  EXPECT_EQ(error("pinMode(40, 'input')"), "Invalid pin");
  EXPECT_EQ(error("pinMode(D1, 5)"), "Unknown pin mode");
  // Open drain: low drives the line, high releases it; the pull-up warning comes once.
  std::string warning = raised([&] { run("pinMode(D4, 'opendrain'); D4.write(0)"); });
  EXPECT_NE(warning.find("cannot be set through sysfs GPIO"), std::string::npos) << warning;
  // Writing "low" to a sysfs direction file selects output and level 0 in one step, so the line
  // has no moment at the wrong level. The file in the fake tree still holds the word as written.
  EXPECT_EQ(dir(4), "low");
  // D5 also asks for a pull-up, but the warning was used up by D4 above, so nothing is printed
  // here. Run on its own, this line would see the warning.
  EXPECT_EQ(raised([&] { run("D4.write(1); pinMode(D5, 'input_pullup')"); }), "");
  EXPECT_EQ(dir(4), "in");
}

TEST_F(IoTest, ShiftOutInParallelAndInSeries) {
  run("shiftOut([D1,D2,D3,D4,D5,D6,D7,D8], {clk:D9}, 0xA5)");
  std::string bits;
  for (Pin p = 1; p <= 8; p++) bits += value(p);
  EXPECT_EQ(bits, "10100101") << "the first pin takes bit 7";
  EXPECT_EQ(value(9), "1") << "the clock ends at the inverse of clkPol";
  // One pin, eight repetitions: the byte goes out lowest bit first, so bit 7 is last.
  run("shiftOut(D10, {repeat:8}, [0x80, 0x7F])");
  // The value file shows just the last level written. The final byte is 0x7F, whose bit 7 is 0;
  // the 0x80 sent next has bit 7 set and leaves the pin high. Highest bit first would give the
  // opposite levels.
  EXPECT_EQ(value(10), "0");
  run("shiftOut(D10, {repeat:8}, 0x80)");
  EXPECT_EQ(value(10), "1");
  EXPECT_EQ(error("shiftOut([D1,D1,D1,D1,D1,D1,D1,D1,D1], {}, 1)"), "Too many pins! 8 Maximum.");
  EXPECT_EQ(error("shiftOut(D1, {speed:1}, 1)"), "Unknown option \"speed\"");
}

TEST_F(IoTest, PulsesAndTimedWritesHappenAtTheirTimes) {
  auto t0 = std::chrono::steady_clock::now();
  run("digitalPulse(D6, 1, 0.02)");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms) << "the call lasts the pulse";
  EXPECT_EQ(value(6), "0");
  EXPECT_EQ(dir(6), "out");
  run("digitalPulse(D6, 1, [0.005, -1, 0.005, 'x', 0.005])"); // skipped times still invert
  EXPECT_EQ(value(6), "0");
  // The level flips after every entry: 1 for 5 ms, 0 for 5 ms, then back to 1. An even number of
  // times therefore ends at the level that was passed in.
  run("digitalPulse(D6, 1, [0.005, 0.005])");
  EXPECT_EQ(value(6), "1");
  // Forty edges: more than the timer's queue holds at once.
  run("var train = []; for (var i = 0; i < 20; i++) train.push(0.001); digitalPulse(D6, 1, train)");
  EXPECT_EQ(value(6), "1");
  for (const char *bad : {"-1", "NaN", "Infinity"})
    EXPECT_EQ(error(std::string("digitalPulse(D6, 1, ") + bad + ")"),
              "Pulse Time given for digitalPulse is less than 0, or not a number")
        << bad;
  EXPECT_EQ(error("digitalPulse(D6, 1, null)"), "Expecting a number or array, got null");
  // Neither the finished pulses nor the refused calls may leave a task in the timer queue.
  EXPECT_EQ(jstGetTaskCount(), 0u);

  // The time is absolute and in seconds, so this asks for a write 30 ms from now. The next two
  // checks rely on running inside that gap.
  run("D7.writeAtTime(1, getTime() + 0.03)");
  EXPECT_EQ(dir(7), "out") << "made an output at once";
  EXPECT_EQ(value(7), "0") << "not yet";
  EXPECT_TRUE(valueBecomes(7, "1"));
  EXPECT_EQ(jstGetTaskCount(), 0u);
}

// ---- memory -------------------------------------------------------------------------------------
TEST_F(IoTest, PeekAndPokeTheProcessMemoryChecked) {
  // The alignment makes the 16-bit and 32-bit accesses below fall on their natural boundaries.
  // Read lowest byte first, 1 and 2 give 1 + 2 * 256 = 513, and FE FF FF FF gives 0xFFFFFFFE,
  // which is -2 as a signed number.
  alignas(8) unsigned char buf[8] = {1, 2, 3, 4, 0xFE, 0xFF, 0xFF, 0xFF};
  // The address travels as decimal digits in the script text. A process address fits below 2^53,
  // so it stays exact as a JavaScript number.
  std::string at = std::to_string(reinterpret_cast<uintptr_t>(buf));
  EXPECT_EQ(run("peek8(" + at + ")"), "1");
  EXPECT_EQ(run("peek16(" + at + ", 1)"), "513");
  EXPECT_EQ(run("peek32(" + at + " + 4)"), "-2") << "32 bits read as signed";
  EXPECT_EQ(run("peek8(" + at + ", 4).join()"), "1,2,3,4");
  EXPECT_EQ(run("peek16(" + at + ", 2) instanceof Uint16Array"), "true");
  run("poke16(" + at + ", 0x1234); poke8(" + at + " + 2, [9, 8]); poke32(" + at + " + 4, -1)");
  EXPECT_EQ(buf[0], 0x34);
  EXPECT_EQ(buf[1], 0x12);
  EXPECT_EQ(buf[2], 9);
  EXPECT_EQ(buf[3], 8);
  EXPECT_EQ(buf[7], 0xFF);

  // A readable page followed by one that is not: a range running into it is refused whole.
  long page = sysconf(_SC_PAGESIZE);
  // Both pages come from one mapping, which guarantees that they are neighbours. Making the second
  // one inaccessible afterwards puts the boundary at a known address.
  auto *map = static_cast<unsigned char *>(
      mmap(nullptr, 2 * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  mprotect(map + page, page, PROT_NONE);
  char nearEndHex[32];
  std::snprintf(nearEndHex, sizeof nearEndHex, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(map + page - 2)));
  std::string nearEnd = std::to_string(reinterpret_cast<uintptr_t>(map + page - 2));
  // Two bytes from two before the boundary end exactly on it and read as the zeros of a new
  // anonymous page. Asking for four crosses it, and the error then names the start of the range,
  // not the first byte that failed.
  EXPECT_EQ(run("peek8(" + nearEnd + ", 2).join()"), "0,0");
  EXPECT_EQ(error("peek8(" + nearEnd + ", 4)"),
            std::string("Address ") + nearEndHex + " is not readable");
  EXPECT_EQ(error("poke8(" + nearEnd + ", 1)"),
            std::string("Address ") + nearEndHex + " is not writable")
      << "read-only memory";
  munmap(map, 2 * page);
  EXPECT_EQ(error("peek32(0)"), "Address 0x0 is not readable");
  EXPECT_EQ(error("poke8(8, [1])"), "Address 0x8 is not writable");
  for (const char *bad : {"-1", "NaN", "Math.pow(2, 54)"})
    EXPECT_EQ(error(std::string("peek8(") + bad + ")"), "Invalid address") << bad;
  EXPECT_EQ(error("peek8(" + at + ", 70000)"), "Too many values: at most 65535");
  // The limit is in bytes: 16383 values of 4 bytes make 65532, the most that fit in 65535. The
  // source array is counted by elements, so its 20000 bytes would become 80000.
  EXPECT_EQ(error("poke32(" + at + ", new Uint8Array(20000))"), "Too many values: at most 16383");
}

// ---- serial -------------------------------------------------------------------------------------
TEST_F(IoTest, SerialSetupAppliesTheLineSettingsAndRefusesBadOnes) {
  Pty pty;
  ASSERT_FALSE(pty.name.empty());
  const std::string path = "'" + pty.name + "'";
  run("Serial2.setup(31250, {path:" + path + ", stopbits:2, flow:'xon'})");
  // Line settings belong to the terminal and not to one descriptor, so the test's own slave
  // descriptor shows what the port has set.
  EXPECT_EQ(jshGetBaudRate(pty.slave), 31250u) << "a rate outside the termios table";
  struct termios t;
  ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
  EXPECT_TRUE(t.c_iflag & IXON);
  // With canonical input or echo left on, the terminal would hold bytes back until a newline and
  // send them back to the other side.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);

  run("Serial2.println('A'); Serial2.write([66, 67], 'de'); Serial2.print(12)");
  // The nine bytes are A, CR and LF from println, B and C from the numbers 66 and 67, the text de,
  // and the digits 1 and 2.
  EXPECT_EQ(pty.readMaster(9), "A\r\nBCde12");

  // Refused options leave the port as it was; a bad rate still sets it up, at 9600.
  struct Case {
    const char *code, *message;
    uint32_t rate;
  };
  // The refused setups ask for 9600 while the port runs at 31250, so a partly applied one would
  // show in the rate. The bad baud rate really changes the port and must stay last.
  const Case cases[] = {
      {"Serial2.setup(9600, {path:P, parity:3})", "Invalid parity 3", 31250},
      {"Serial2.setup(9600, {path:P, bytesize:9})", "Invalid bytesize 9: 5 to 8 bits", 31250},
      {"Serial2.setup(9600, {path:P, flow:'rts'})", "Invalid flow control: \"rts\"", 31250},
      {"Serial2.setup(9600, {path:P, speed:1})", "Unknown option \"speed\"", 31250},
      {"Serial2.setup(100)", "Invalid baud rate specified", 9600},
  };
  for (const Case &c : cases) {
    std::string code = c.code;
    // Just the letter P after the colon is replaced by the quoted path. The last case has no path
    // and goes through unchanged, which makes it depend on the options stored by the first setup.
    if (size_t at = code.find(":P"); at != std::string::npos) code.replace(at + 1, 1, path);
    EXPECT_EQ(error(code), c.message) << c.code;
    EXPECT_EQ(jshGetBaudRate(pty.slave), c.rate) << c.code;
  }
  EXPECT_EQ(run("Serial2._baudrate"), "9600");
  EXPECT_EQ(run("Serial2._options.path == " + path), "true") << "set up again from _options";
  EXPECT_EQ(run("Serial.find(D14) === Serial1"), "true");
}

// ---- buses --------------------------------------------------------------------------------------
TEST_F(IoTest, BusesWithoutADeviceRaiseErrorsNamingIt) {
  EXPECT_EQ(error("SPI1.send([1,2])"),
            "SPI1 has no device: set it up with a \"path\" such as \"/dev/spidev0.0\"");
  EXPECT_EQ(error("I2C1.readFrom(0x20, 2)"),
            "I2C1 has no device: set it up with a \"path\" such as \"/dev/i2c-1\"");
  // I2C1 still has no device here, yet the address is what gets reported: the arguments are
  // checked before the device. 128 is the first value that needs an eighth bit, and the 9000 bytes
  // below exceed the limit in the same way.
  EXPECT_EQ(error("I2C1.writeTo(0x80, 1)"),
            "Invalid I2C address 128: addresses are 7-bit (0 to 127)");
  EXPECT_EQ(error("I2C1.readFrom({address:0x20, stop:false}, 9000)"),
            "Too much data for one I2C transfer (at most 8192 bytes)");
  EXPECT_NE(raised([&] {
              run("SPI1.setup({path:'/nonexistent/spidev0.0'})");
            }).find("Open of path /nonexistent/spidev0.0 failed"),
            std::string::npos);
  EXPECT_EQ(error("SPI1.setup({order:'middle'})"), "SPI order should be 'msb' or 'lsb'");
  EXPECT_EQ(error("new SPI().send4bit([1])"), "SPI.send4bit only works on hardware SPI");
}

// Software SPI on the fake tree: pins get their directions and a high MISO reads as 0xFF.
TEST_F(IoTest, SoftwareSPIOnSysfsPins) {
  // The level must be in place before the transfer, since no device drives this pin. Sixteen
  // samples of 1 make two bytes of 255.
  tree.write(GpioTree::pinFile(12, "value"), "1");
  EXPECT_EQ(run("var s = new SPI(); s.setup({mosi:D10, sck:D11, miso:D12, mode:1});"
                "E = s.send([0x81, 2], D13); E.join()"),
            "255,255");
  EXPECT_EQ(dir(10) + dir(11) + dir(12) + dir(13), "outoutinout");
  EXPECT_EQ(value(13), "1") << "chip select released";
  EXPECT_EQ(run("var f = new SPI(); f.setup({mosi:D10, sck:D11}); f.send(0x80)"), "255");
  // 0x80 goes out highest bit first, so seven zeros follow the single 1 and the pin ends low.
  // Without a MISO pin the received byte is 255.
  EXPECT_EQ(value(10), "0") << "last bit sent";
}

namespace {
// A slave device on the bus: it samples MOSI and shifts out its own byte on the clock edges that
// the mode gives (phase 0: sample on the leading edge, shift on the trailing one).
struct SpiSlave {
  JshSPIInfo info;
  uint8_t out = 0, in = 0;
  int sent = 0, received = 0;
  bool sck = false, mosi = false, miso = false;
  // Maps the position on the wire to a bit number: the bit sent first is 7 when the highest goes
  // first, otherwise 0.
  int busBit(int i) const { return info.spiMSB ? 7 - i : i; }
  // The count is tested before it is advanced, so it stops at 8 and further edges put a 0 on MISO
  // instead of shifting by a negative amount.
  void shift() { miso = sent < 8 && ((out >> busBit(sent++)) & 1); }
  void sample() {
    if (received < 8) in = static_cast<uint8_t>(in | (mosi << busBit(received++)));
  }
};
SpiSlave *slave;

void slaveSet(Pin pin, bool value) {
  SpiSlave &s = *slave;
  if (pin == s.info.pinMOSI) s.mosi = value;
  // MOSI is stored above before this test, so a clock edge samples the current data level. Writing
  // the clock level it already has is no edge and must not advance the slave.
  if (pin != s.info.pinSCK || value == s.sck) return;
  s.sck = value;
  // The leading edge is the one that leaves the idle level. In mode 3 the clock idles high, so the
  // falling edge leads and shifts, and the rising edge samples.
  bool polarity = s.info.spiMode & 2, leading = value != polarity;
  bool phase = s.info.spiMode & 1;
  if (leading == !phase) s.sample();
  else s.shift();
}
bool slaveGet(Pin) { return slave->miso; }
} // namespace

TEST(SoftwareSPI, EveryModeAndBitOrderExchangesBytes) {
  const JsspiPinOps ops{slaveSet, slaveGet};
  for (uint8_t mode = 0; mode < 4; mode++) {
    for (bool msb : {true, false}) {
      // A new slave for each combination, because its bit counters stop at 8 and its received byte
      // is built up by OR from zero.
      SpiSlave s;
      jshSPIInitInfo(&s.info);
      s.info.pinMOSI = 1;
      s.info.pinMISO = 2;
      s.info.pinSCK = 3;
      s.info.spiMode = mode;
      s.info.spiMSB = msb;
      s.out = 0x3C;
      s.sck = mode & 2;           // the clock idles at its polarity
      if (!(mode & 1)) s.shift(); // phase 0: the first bit is out before the first edge
      slave = &s;
      int got = jsspiSoftwareFunc(0xA6, &s.info, &ops);
      // 0xA6 with its bits reversed is 0x65, so a master using the wrong bit order is caught here.
      EXPECT_EQ(s.in, 0xA6) << "mode " << int(mode) << (msb ? " msb" : " lsb");
      EXPECT_EQ(got, 0x3C) << "mode " << int(mode) << (msb ? " msb" : " lsb");
    }
  }
  SpiSlave s;
  jshSPIInitInfo(&s.info);
  s.info.pinMOSI = 1;
  s.info.pinSCK = 3;
  slave = &s;
  ASSERT_TRUE(jsspiIsFastCase(&s.info));
  EXPECT_EQ(jsspiFastSoftwareFunc(0xA6, &s.info, &ops), 255);
  EXPECT_EQ(s.in, 0xA6);
  EXPECT_EQ(jsspiSoftwareFunc(-1, &s.info, &ops), -1);
}

// ---- OneWire ------------------------------------------------------------------------------------
namespace {
// Devices on a 1-Wire bus during a ROM search: each read gives the wired AND of the devices
// still taking part; a written bit drops those whose address differs there.
struct OneWireBus {
  std::vector<std::vector<uint8_t>> roms;
  std::vector<bool> active;
  // bit is the position in the 64-bit address, phase counts the reads since the last written bit,
  // and commandBits separates the search command from the direction bits after it.
  int bit = 0, phase = 0, commandBits = 0;
  bool stuck = false, stuckLevel = false;
  bool romBit(size_t d) const { return (roms[d][bit / 8] >> (bit % 8)) & 1; }
  // Two devices that differ at this bit pull both the plain and the complement read to 0, which
  // the search sees as a conflict. With no device taking part both reads stay 1, the level of a
  // released line.
  bool wiredAnd(bool complement) const {
    bool v = true;
    for (size_t d = 0; d < roms.size(); d++)
      if (active[d]) v = v && (romBit(d) != complement);
    return v;
  }
};
OneWireBus *wire;

bool busReset(void *) {
  // A line stuck low looks like a presence pulse and one stuck high like an empty bus.
  if (wire->stuck) return !wire->stuckLevel;
  wire->active.assign(wire->roms.size(), true);
  wire->bit = wire->phase = wire->commandBits = 0;
  return !wire->roms.empty();
}
void busWrite(void *, bool b) {
  // The first eight writes after a reset are the command byte and drop nobody. From the ninth on,
  // a write picks the branch of the search and moves to the next address bit.
  if (wire->stuck || wire->commandBits++ < 8) return;
  for (size_t d = 0; d < wire->roms.size(); d++)
    if (wire->romBit(d) != b) wire->active[d] = false;
  wire->bit++;
  wire->phase = 0;
}
bool busRead(void *) {
  if (wire->stuck) return wire->stuckLevel;
  // The first read at a position gives the bit itself and the second its complement; busWrite sets
  // phase back to 0 for the next position.
  return wire->wiredAnd(wire->phase++ == 1);
}

std::vector<uint8_t> rom(uint8_t family, uint64_t serial) {
  std::vector<uint8_t> r{family};
  for (int i = 0; i < 6; i++) r.push_back(static_cast<uint8_t>(serial >> (8 * i)));
  r.push_back(jsowCrc8(r.data(), 7));
  return r;
}

std::string hexOf(const std::vector<uint8_t> &r) {
  std::string s;
  char b[3];
  for (uint8_t x : r) std::snprintf(b, sizeof b, "%02x", x), s += b;
  return s;
}
} // namespace

TEST(OneWireSearch, FindsEveryDeviceOnceAndStopsOnABrokenLine) {
  EXPECT_EQ(jsowCrc8(rom(0x28, 0).data(), 8), 0) << "a ROM with its CRC checks to 0";
  OneWireBus bus;
  // The first two serials differ just in their lowest bit, and the families part at other
  // positions, so the search has to return to conflicts at several depths.
  bus.roms = {rom(0x28, 0x1234), rom(0x28, 0x1235), rom(0x10, 0xFFFFFFFFFFFF), rom(0x28, 0),
              rom(0x3B, 0x800000000000)};
  wire = &bus;
  const JsowBus ops{busReset, busWrite, busRead, nullptr};
  std::vector<std::string> found = jsowSearch(&ops, 0xF0);
  std::set<std::string> want, got(found.begin(), found.end());
  for (const auto &r : bus.roms) want.insert(hexOf(r));
  EXPECT_EQ(got, want);
  // The set comparison above would hide an address reported twice, so the length is checked as
  // well.
  EXPECT_EQ(found.size(), bus.roms.size()) << "each once";

  bus.roms = {rom(0x28, 0x42)};
  EXPECT_EQ(jsowSearch(&ops, 0xF0), std::vector<std::string>{hexOf(bus.roms[0])});
  bus.roms.clear();
  EXPECT_TRUE(jsowSearch(&ops, 0xF0).empty()) << "nobody answers";
  for (bool level : {false, true}) { // a line stuck low looks like endless conflicts
    bus.stuck = true;
    bus.stuckLevel = level;
    EXPECT_TRUE(jsowSearch(&ops, 0xF0).empty()) << level;
  }
}

TEST_F(IoTest, OneWireOnAPinDrivesItOpenDrain) {
  tree.write(GpioTree::pinFile(9, "value"), "1"); // pulled up, nobody answers
  EXPECT_EQ(run("var ow = new OneWire(D9); ow.reset()"), "false");
  EXPECT_EQ(dir(9), "in") << "released";
  EXPECT_EQ(run("ow.search().length"), "0");
  EXPECT_EQ(run("ow.read()"), "255");
  // Fourteen hex digits are seven bytes, one short of a full address with its CRC.
  EXPECT_EQ(raised([&] { run("ow.select('28000000000000')"); }), "Invalid OneWire device address");
  run("ow.write([0xCC, 0x44], true)");
  EXPECT_EQ(dir(9) + value(9), "out1") << "powered for a parasite device";
}

// ---- Waveform -----------------------------------------------------------------------------------
// The kill hook (save, load, reset) stops waveforms quietly and leaves them ready to start again.
TEST_F(IoTest, KilledWaveformsCanStartAgain) {
  run("var w = new Waveform(100); w.startOutput(D9, 100)");
  EXPECT_EQ(jstGetTaskCount(), 1u);
  EXPECT_EQ(dir(9), "out");
  // The hook is called straight from C++, as no script is running, and must not report the
  // waveform it stops.
  EXPECT_EQ(raised([] { jswrap_waveform_kill(); }), "");
  EXPECT_EQ(jstGetTaskCount(), 0u);
  EXPECT_EQ(run("w.running"), "false");
  // The empty string says that starting and stopping raised no error; the value of w.running is
  // dropped by error().
  EXPECT_EQ(error("w.startOutput(D9, 100); w.stop(); w.running"), "");
  EXPECT_EQ(raised([] { jswrap_waveform_kill(); }), "") << "nothing listed any more";
}

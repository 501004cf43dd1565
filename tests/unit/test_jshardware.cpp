// The Linux hardware layer against a temporary GPIO tree, pseudo-terminals and child processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device_fixture.h"
#include "gpio_tree.h"
#include "jsdevices.h"
#include "jshardware.h"
#include "jshbaud.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "pool_check.h"

namespace {
using namespace std::chrono_literals;

// Waits (bounded) for the input thread to queue an event.
bool waitForEvent(IOEvent *ev, std::chrono::milliseconds limit = 3000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (jshPopIOEvent(ev)) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

void drainQueues() {
  IOEvent ev;
  while (jshPopIOEvent(&ev)) {}
}

// Standard input is /dev/null here, so the input thread never reads the terminal of whoever
// runs the tests.
class JsHardware : public ::testing::Test {
protected:
  GpioTree tree;
  void SetUp() override {
    quietStandardInput();
    drainQueues();
    jsErrorFlags = 0;
    jshInit();
  }
  void TearDown() override {
    jshKill();
    drainQueues();
  }
  std::string dir(Pin p) { return tree.read(GpioTree::pinFile(p, "direction")); }
  std::string value(Pin p) { return tree.read(GpioTree::pinFile(p, "value")); }
};

bool sameMode(const termios &a, const termios &b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag;
}

std::string captured(void (*body)()) {
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}
} // namespace

TEST_F(JsHardware, FirstWriteExportsAndSetsDirectionLaterWritesOnlyTheValue) {
  jshPinOutput(4, true);
  EXPECT_EQ(tree.read("export"), "4");
  EXPECT_EQ(dir(4), "out");
  EXPECT_EQ(value(4), "1");
  tree.write("export", "");
  tree.write(GpioTree::pinFile(4, "direction"), "untouched");
  jshPinOutput(4, false);
  EXPECT_EQ(tree.read("export"), "");
  EXPECT_EQ(dir(4), "untouched");
  EXPECT_EQ(value(4), "0");
  // Changing the mode rewrites the direction but does not export again.
  jshPinSetState(4, JSHPINSTATE_GPIO_IN_PULLUP);
  EXPECT_EQ(dir(4), "in");
  EXPECT_EQ(tree.read("export"), "");
  EXPECT_EQ(jshPinGetState(4), JSHPINSTATE_GPIO_IN_PULLUP);
}

TEST_F(JsHardware, DirectionOfEveryStateCode) {
  for (uint8_t state = 1; state <= 12; state++) {
    Pin pin = static_cast<Pin>(state + 10);
    jshPinSetState(pin, state);
    // Open drain (2, 8) starts released: an input, which the line's pull-up holds high.
    bool out = state == 1 || state == 7 || state >= 10;
    EXPECT_EQ(dir(pin), out ? "out" : "in") << "state " << int(state);
  }
}

// An open-drain pin is never driven high: low drives it ("low" sets output and 0 at once),
// high lets it go; its value file is left to the line.
TEST_F(JsHardware, OpenDrainIsEmulatedThroughTheDirection) {
  jshPinSetState(5, JSHPINSTATE_GPIO_OUT_OPENDRAIN);
  tree.write(GpioTree::pinFile(5, "value"), "untouched");
  jshPinSetValue(5, false);
  EXPECT_EQ(dir(5), "low");
  jshPinSetValue(5, true);
  EXPECT_EQ(dir(5), "in");
  EXPECT_EQ(value(5), "untouched");
  jshPinSetState(5, JSHPINSTATE_GPIO_OUT);
  jshPinSetValue(5, true);
  EXPECT_EQ(dir(5), "out");
  EXPECT_EQ(value(5), "1");
}

// Current kernels number the header's GPIOs from the pin controller's base; the other chips
// (an expander with a higher base, a small one with a lower base) are not it.
TEST(JsHardwareGpioBase, PinsAreNumberedFromThePinControllersBase) {
  GpioTree tree(512);
  tree.addChip(500, "gpio-small", 8);
  tree.addChip(570, "raspberrypi-exp-gpio", 8);
  jshInit();
  jshPinOutput(17, true);
  EXPECT_EQ(tree.read("export"), "529");
  EXPECT_EQ(tree.read("gpio529/direction"), "out");
  EXPECT_EQ(tree.read("gpio529/value"), "1");
  tree.write("gpio529/value", "0");
  EXPECT_FALSE(jshPinGetValue(17));
  jshKill();
  EXPECT_EQ(tree.read("unexport"), "529");
}

TEST_F(JsHardware, ValueFilesParseAsDecimal) {
  const std::pair<const char *, bool> cases[] = {{"1\n", true}, {"0\n", false}, {"17", true},
                                                 {"", false},   {"x", false},   {" 1", true}};
  for (auto [text, expected] : cases) {
    tree.write(GpioTree::pinFile(3, "value"), text);
    EXPECT_EQ(jshPinGetValue(3), expected) << '"' << text << '"';
  }
  std::filesystem::remove(tree.root() + "/" + GpioTree::pinFile(3, "value"));
  EXPECT_FALSE(jshPinGetValue(3)) << "a missing file reads as 0";
  jshPinSetValue(3, true); // and writing it is skipped, not created
  EXPECT_FALSE(std::filesystem::exists(tree.root() + "/" + GpioTree::pinFile(3, "value")));
}

TEST_F(JsHardware, KillUnexportsConfiguredPins) {
  jshPinSetState(9, JSHPINSTATE_GPIO_OUT);
  jshKill();
  EXPECT_EQ(tree.read("unexport"), "9");
  EXPECT_EQ(jshPinGetState(9), 0);
  jshInit(); // a second life in the same process
  jshPinOutput(9, true);
  EXPECT_EQ(tree.read("export"), "9");
}

TEST_F(JsHardware, PulseLeavesTheInverseValue) {
  jshPinPulse(8, true, 0.001);
  EXPECT_EQ(jshPinGetState(8), JSHPINSTATE_GPIO_OUT);
  EXPECT_EQ(value(8), "0");
  EXPECT_NE(captured([] { jshPinPulse(32, true, 0); }).find("Invalid pin!"), std::string::npos);
}

TEST_F(JsHardware, SixteenWatchesAtMost) {
  for (Pin p = 0; p < 16; p++) {
    EXPECT_TRUE(jshCanWatch(p));
    EXPECT_EQ(jshPinWatch(p, true), DEV_WATCH_1 + p);
    EXPECT_EQ(jshPinGetState(p), JSHPINSTATE_GPIO_IN);
  }
  EXPECT_FALSE(jshCanWatch(20));
  std::string out = captured([] { EXPECT_EQ(jshPinWatch(20, true), DEV_NONE); });
  EXPECT_NE(out.find("You can only have a maximum of 16 watches!"), std::string::npos) << out;
  // Freeing a channel hands out the lowest free one next.
  EXPECT_EQ(jshPinWatch(3, false), DEV_NONE);
  EXPECT_EQ(jshPinWatch(20, true), DEV_WATCH_1 + 3);
  IOEvent ev{static_cast<IOEventFlags>(DEV_WATCH_1 + 3), {}};
  EXPECT_TRUE(jshIsEventForPin(&ev, 20));
  EXPECT_FALSE(jshIsEventForPin(&ev, 3));
  EXPECT_FALSE(jshIsEventForPin(&ev, 200));
  EXPECT_NE(captured([] { EXPECT_EQ(jshPinWatch(33, true), DEV_NONE); }).find("Invalid pin!"),
            std::string::npos);
}

// Edges are fed by rewriting the value file; the input thread queues one event per change.
TEST_F(JsHardware, WatchedPinEdgesBecomeTimestampedEvents) {
  IOEventFlags channel = jshPinWatch(6, true);
  ASSERT_NE(channel, DEV_NONE);
  EXPECT_EQ(jshGetWatchedPinState(channel), false);
  for (bool high : {true, false, true}) {
    JsSysTime before = jshGetSystemTime();
    tree.write(GpioTree::pinFile(6, "value"), high ? "1\n" : "0\n");
    IOEvent ev;
    ASSERT_TRUE(waitForEvent(&ev)) << "edge to " << high;
    JsSysTime after = jshGetSystemTime();
    EXPECT_EQ(ev.flags, channel | (high ? EV_WATCH_STATE : 0));
    JsSysTime at = jshGetEventTime(ev, after);
    EXPECT_GE(at, before);
    EXPECT_LE(at, after);
    EXPECT_EQ(jshGetWatchedPinState(channel), high);
  }
  std::this_thread::sleep_for(20ms);
  IOEvent extra;
  EXPECT_FALSE(jshPopIOEvent(&extra)) << "no event without a change";
  jshPinWatch(6, false);
  tree.write(GpioTree::pinFile(6, "value"), "0\n");
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(jshPopIOEvent(&extra)) << "unwatched";
}

// Edges are still seen when the value file is replaced, or goes and comes back later; an "edge"
// file, where the tree has one, is told to report both edges while the pin is watched.
TEST_F(JsHardware, WatchedValueFilesThatAreReplacedOrComeBack) {
  std::string file = tree.root() + "/" + GpioTree::pinFile(7, "value");
  std::string edgeFile = GpioTree::pinFile(7, "edge");
  tree.write(edgeFile, "none");
  IOEventFlags channel = jshPinWatch(7, true);
  ASSERT_NE(channel, DEV_NONE);
  EXPECT_EQ(tree.read(edgeFile), "both");
  struct Change {
    const char *how;
    std::function<void(const char *)> apply;
  };
  const Change changes[] = {
      {"renamed over",
       [&](const char *text) {
         std::ofstream(file + ".new") << text;
         std::filesystem::rename(file + ".new", file);
       }},
      {"gone, then back",
       [&](const char *text) {
         std::filesystem::remove(file);
         std::this_thread::sleep_for(100ms); // noticed as gone before it comes back
         std::ofstream(file) << text;
       }},
  };
  bool high = false;
  for (const auto &c : changes) {
    for (int i = 0; i < 2; i++) {
      high = !high;
      c.apply(high ? "1\n" : "0\n");
      IOEvent ev;
      ASSERT_TRUE(waitForEvent(&ev)) << c.how << " to " << high;
      EXPECT_EQ(ev.flags, channel | (high ? EV_WATCH_STATE : 0)) << c.how;
    }
  }
  jshPinWatch(7, false);
  EXPECT_EQ(tree.read(edgeFile), "none");
}

// The line settings for each configuration (a pseudo-terminal keeps 8 bits and no parity
// whatever it is told, so those are checked on the settings themselves).
TEST(JsHardwareSerial, LineSettings) {
  struct Case {
    uint32_t baud;
    speed_t speed;
    uint8_t bytesize, parity, stopbits;
    tcflag_t size;
  };
  const Case cases[] = {{9600, B9600, 8, 0, 1, CS8},
                        {115200, B115200, 7, 2, 2, CS7},
                        {50, B50, 6, 1, 1, CS6},
                        {4000000, B4000000, 9, 0, 1, CS5}};
  for (const auto &c : cases) {
    JshUSARTInfo info;
    jshUSARTInitInfo(&info);
    info.baudRate = c.baud;
    info.bytesize = c.bytesize;
    info.parity = c.parity;
    info.stopbits = c.stopbits;
    struct termios t {};
    t.c_lflag = ICANON | ECHO;
    t.c_cflag = CSTOPB | PARODD;
    ASSERT_TRUE(jshUSARTSettings(&t, &info)) << c.baud;
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(bool(t.c_cflag & PARENB), c.parity != 0);
    EXPECT_EQ(bool(t.c_cflag & PARODD), c.parity == 1);
    EXPECT_EQ(bool(t.c_cflag & CSTOPB), c.stopbits == 2);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "raw";
  }
  JshUSARTInfo odd;
  jshUSARTInitInfo(&odd);
  odd.baudRate = 12345;
  struct termios t {};
  EXPECT_FALSE(jshUSARTSettings(&t, &odd));
}

// Serial device files at two speeds: bytes carried both ways through a pseudo-terminal.
TEST_F(JsHardware, SerialOverAPseudoTerminal) {
  for (auto [baud, speed] : {std::pair{9600u, B9600}, std::pair{115200u, B115200}}) {
    Pty pty;
    ASSERT_FALSE(pty.name.empty());
    JshUSARTInfo info;
    jshUSARTInitInfo(&info);
    info.baudRate = baud;
    jshUSARTOpen(DEV_SERIAL1, pty.name.c_str(), &info);
    ASSERT_TRUE(jshIsDeviceOpen(DEV_SERIAL1));
    struct termios t;
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "raw";

    const std::string in = "hello\x03\x11\xff";
    ASSERT_EQ(write(pty.master, in.data(), in.size()), ssize_t(in.size()));
    std::string got;
    IOEvent ev;
    while (got.size() < in.size() && waitForEvent(&ev)) {
      EXPECT_EQ(jshDeviceOf(ev.flags), DEV_SERIAL1);
      got += static_cast<char>(ev.data[0]);
    }
    EXPECT_EQ(got, in);

    for (char ch : std::string("world\n")) jshTransmit(DEV_SERIAL1, static_cast<uint8_t>(ch));
    EXPECT_EQ(pty.readMaster(6), "world\n") << "raw output: no CR added";
    jshDeviceClose(DEV_SERIAL1);
  }
}

// More than the input queue holds: the input thread stops reading while the queue is full and is
// woken to read on once it has drained, with nothing lost.
TEST_F(JsHardware, SerialInputResumesOnceTheQueueDrains) {
  Pty pty;
  JshUSARTInfo info;
  jshUSARTInitInfo(&info);
  jshUSARTOpen(DEV_SERIAL1, pty.name.c_str(), &info);
  std::string in;
  for (int i = 0; i < 1000; i++) in += static_cast<char>('a' + i % 26);
  ASSERT_EQ(write(pty.master, in.data(), in.size()), ssize_t(in.size()));
  std::this_thread::sleep_for(50ms); // the queue fills meanwhile
  std::string got;
  IOEvent ev;
  while (got.size() < in.size() && waitForEvent(&ev)) got += static_cast<char>(ev.data[0]);
  EXPECT_EQ(got.size(), in.size());
  EXPECT_TRUE(got == in);
  EXPECT_EQ(jsErrorFlags & JSERR_FIFO_FULL, 0);
}

// A device that cannot take more for a while gets every byte once it can, in order; the
// transmitter waits meanwhile.
TEST_F(JsHardware, SerialOutputWaitsForASlowDevice) {
  Pty pty;
  JshUSARTInfo info;
  jshUSARTInitInfo(&info);
  jshUSARTOpen(DEV_SERIAL1, pty.name.c_str(), &info);
  std::string out;
  for (int i = 0; i < 200000; i++) out += static_cast<char>('A' + i % 23);
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(200ms); // the pseudo-terminal fills up first
    got = pty.readMaster(out.size(), 10000ms);
  });
  for (char ch : out) jshTransmit(DEV_SERIAL1, static_cast<uint8_t>(ch));
  reader.join();
  EXPECT_EQ(got.size(), out.size());
  EXPECT_TRUE(got == out);
}

// A device whose other end has gone is left alone: the input thread does not spin on it, and
// bytes for it are dropped rather than waited for.
TEST_F(JsHardware, AHungUpDeviceIsNotSpunOn) {
  Pty pty;
  JshUSARTInfo info;
  jshUSARTInitInfo(&info);
  jshUSARTOpen(DEV_SERIAL1, pty.name.c_str(), &info);
  close(pty.slave);
  pty.slave = -1;
  close(pty.master);
  pty.master = -1;
  for (int i = 0; i < 2000; i++) jshTransmit(DEV_SERIAL1, 'x');
  auto cpu = [] {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
  };
  std::this_thread::sleep_for(50ms);
  double before = cpu();
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(cpu() - before, 100.0) << "milliseconds of CPU in 300 ms";
  jshTransmitFlush(); // returns: nothing waits for the device
}

// Ctrl-C that nothing takes moves one stage per step even while the input thread is otherwise
// idle: EXF_CTRL_C, then EXF_CTRL_C_WAIT, then EXF_INTERRUPTED.
TEST_F(JsHardware, CtrlCStagesAdvanceWhileNothingTakesThem) {
  execInfo.execute.clear(EXF_CTRL_C | EXF_CTRL_C_WAIT | EXF_INTERRUPTED);
  auto start = std::chrono::steady_clock::now();
  jshPushIOCharEvent(DEV_TERMINAL, 3);
  bool sawWait = false;
  while (!(execInfo.execute.load() & EXF_INTERRUPTED) &&
         std::chrono::steady_clock::now() - start < 3s) {
    sawWait |= (execInfo.execute.load() & EXF_CTRL_C_WAIT) != 0;
    std::this_thread::sleep_for(1ms);
  }
  auto took = std::chrono::steady_clock::now() - start;
  uint32_t bits = execInfo.execute.load();
  execInfo.execute.clear(EXF_CTRL_C | EXF_CTRL_C_WAIT | EXF_INTERRUPTED);
  ASSERT_TRUE(bits & EXF_INTERRUPTED);
  EXPECT_FALSE(bits & (EXF_CTRL_C | EXF_CTRL_C_WAIT));
  EXPECT_TRUE(sawWait);
  EXPECT_GE(took, 90ms) << "two steps of about 50 ms";
}

TEST_F(JsHardware, SerialSetupFailures) {
  JshUSARTInfo info;
  jshUSARTInitInfo(&info);
  std::string out = captured([] {
    JshUSARTInfo i;
    jshUSARTInitInfo(&i);
    jshUSARTOpen(DEV_SERIAL2, "/nonexistent/tty", &i);
  });
  EXPECT_NE(out.find("Open of path /nonexistent/tty failed"), std::string::npos) << out;
  EXPECT_FALSE(jshIsDeviceOpen(DEV_SERIAL2));

  // A path is used whole or not at all.
  std::string longPath = "/tmp/" + std::string(260, 'x');
  out = captured([] {
    JshUSARTInfo i;
    jshUSARTInitInfo(&i);
    jshUSARTOpen(DEV_SERIAL2, ("/tmp/" + std::string(260, 'x')).c_str(), &i);
  });
  EXPECT_NE(out.find("Device path is too long"), std::string::npos) << out;
  EXPECT_FALSE(jshIsDeviceOpen(DEV_SERIAL2));
}

// Rates outside the termios table, and XON/XOFF, as the other end of the line sees them.
TEST_F(JsHardware, SerialAtAnyRateWithSoftwareFlowControl) {
  for (uint32_t rate : {12345u, 250000u, 9600u}) {
    Pty pty;
    JshUSARTInfo info;
    jshUSARTInitInfo(&info);
    info.baudRate = rate;
    info.xOnXOff = rate == 250000;
    testing::internal::CaptureStdout();
    jshUSARTOpen(DEV_SERIAL2, pty.name.c_str(), &info);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "") << rate;
    ASSERT_TRUE(jshIsDeviceOpen(DEV_SERIAL2));
    EXPECT_EQ(jshGetBaudRate(pty.slave), rate);
    struct termios t;
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(bool(t.c_iflag & IXON) && bool(t.c_iflag & IXOFF), info.xOnXOff) << rate;
    EXPECT_EQ(bool(jshGetSerialDeviceState(DEV_SERIAL2) & SDS_FLOW_CONTROL_XON_XOFF), info.xOnXOff);
    jshDeviceClose(DEV_SERIAL2);
  }
}

// An XOFF asked for by a filling queue is sent even when nothing else waits to be transmitted.
TEST_F(JsHardware, FlowControlCharactersReachTheDevice) {
  Pty pty;
  JshUSARTInfo info;
  jshUSARTInitInfo(&info);
  jshUSARTOpen(DEV_SERIAL1, pty.name.c_str(), &info);
  jshSetFlowControlEnabled(DEV_SERIAL1, true);
  for (unsigned i = 0; i < IOBUFFER_XOFF; i++) jshPushIOCharEvent(DEV_SERIAL1, 'x');
  EXPECT_EQ(pty.readMaster(1), std::string(1, CHAR_XOFF));
  drainQueues();
  jshSetFlowControlXON(DEV_SERIAL1, true);
  EXPECT_EQ(pty.readMaster(1), std::string(1, CHAR_XON));
}

TEST(JsHardwareInfo, SerialNumberFromCpuinfo) {
  char path[] = "/tmp/quorvane-cpuinfo-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  auto serialOf = [&](const std::string &text) {
    std::ofstream(path, std::ios::trunc) << text;
    std::vector<unsigned char> buf(12, 0x55);
    EXPECT_EQ(jshGetSerialNumberFrom(path, buf.data(), 12), 12);
    return buf;
  };
  using B = std::vector<unsigned char>;
  EXPECT_EQ(serialOf("processor\t: 0\nSerial\t\t: 00000000abcdef12\n"),
            (B{0, 0, 0, 0, 0x12, 0xef, 0xcd, 0xab, 0, 0, 0, 0}));
  EXPECT_EQ(serialOf("Serial\t\t: 1\nHardware\t: x\nSerial\t\t: 0123456789abcdef\n"),
            (B{0, 0, 0, 0, 0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01}))
      << "the last line wins";
  const B dead{0, 0, 0, 0, 0xAD, 0xDE, 0xAD, 0xDE, 0xAD, 0xDE, 0xAD, 0xDE};
  EXPECT_EQ(serialOf("processor\t: 0\nmodel name\t: x86\n"), dead);
  unlink(path);
  std::vector<unsigned char> buf(12);
  EXPECT_EQ(jshGetSerialNumberFrom(path, buf.data(), 12), 12);
  EXPECT_EQ(buf, dead) << "no file";
  EXPECT_EQ(jshGetSerialNumber(buf.data(), 12), 12);
}

TEST(JsHardwareInfo, TimeConversionsAndInertOperations) {
  EXPECT_EQ(jshGetTimeFromMilliseconds(1.5), 1500);
  EXPECT_EQ(jshGetTimeFromMilliseconds(-1.9999), -1999) << "toward zero";
  EXPECT_EQ(jshGetTimeFromMilliseconds(1e12), 1000000000000000LL);
  EXPECT_DOUBLE_EQ(jshGetMillisecondsFromTime(1500), 1.5);
  JsSysTime t = jshGetSystemTime();
  EXPECT_GT(t, JsSysTime{1600000000} * 1000000) << "microseconds since the epoch";
  jshSetSystemTime(0);
  EXPECT_GE(jshGetSystemTime(), t);

  EXPECT_TRUE(std::isnan(jshReadTemperature()));
  EXPECT_TRUE(std::isnan(jshReadVRef()));
  unsigned char flash[8];
  std::memset(flash, 0x77, sizeof flash);
  jshFlashRead(flash, 0x1000, sizeof flash);
  for (unsigned char b : flash) EXPECT_EQ(b, 0);
  uint32_t start = 1, size = 1;
  EXPECT_FALSE(jshFlashGetPage(0, &start, &size));
  testing::internal::CaptureStdout();
  EXPECT_EQ(jshPinAnalog(3), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Analog is not supported on this device."),
            std::string::npos);
  EXPECT_TRUE(jshIsDeviceInitialised(DEV_SERIAL1));
  EXPECT_FALSE(jshIsUSBSERIALConnected());
  EXPECT_TRUE(jshSleep(0));
}

// ---- the console, in child processes whose standard input is a pseudo-terminal ------------------
namespace {
enum class Ending { Exit, Terminate, Crash };

// Runs jshInit in a child whose console is `pty`, lets `body` check things (its result is the
// exit status), then ends the child as asked. Returns the child's wait status.
int runConsoleChild(const Pty &pty, Ending ending, int (*body)()) {
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit noCore {
      0, 0
    };
    setrlimit(RLIMIT_CORE, &noCore);
    dup2(pty.slave, STDIN_FILENO);
    dup2(pty.slave, STDOUT_FILENO);
    jshInit();
    int status = body();
    if (ending == Ending::Terminate) kill(getpid(), SIGTERM);
    if (ending == Ending::Crash) raise(SIGILL);
    std::exit(status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Leaves console output held when the child ends: it must reach the terminal all the same.
int consoleIsRawAndOutputHeld() {
  struct termios t;
  if (tcgetattr(STDIN_FILENO, &t) != 0) return 10;
  jshTerminalHold();
  for (char ch : std::string("held output")) jshTransmit(DEV_TERMINAL, static_cast<uint8_t>(ch));
  return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0 && !(t.c_oflag & OPOST) ? 0 : 11;
}
} // namespace

TEST(JsHardwareConsole, RawModeIsRestoredHoweverTheProcessEnds) {
  for (Ending ending : {Ending::Exit, Ending::Terminate, Ending::Crash}) {
    Pty pty;
    struct termios before;
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);
    int status = runConsoleChild(pty, ending, consoleIsRawAndOutputHeld);
    if (ending == Ending::Exit) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "raw in the child: " << status;
    } else {
      EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not die";
    }
    struct termios after;
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_TRUE(sameMode(before, after)) << "ending " << int(ending);
    EXPECT_EQ(pty.readMaster(11, 1000ms), "held output") << "ending " << int(ending);
  }
}

// Typed only once the child is in raw mode, so the line discipline passes "\r" through as is.
TEST(JsHardwareConsole, KeysArriveAsTerminalCharacters) {
  Pty pty;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pty.slave, STDIN_FILENO);
    jshInit();
    ssize_t ignored = write(ready[1], "r", 1);
    (void)ignored;
    std::string got;
    IOEvent ev;
    while (got.size() < 3 && waitForEvent(&ev)) {
      if (jshDeviceOf(ev.flags) != DEV_TERMINAL) std::exit(20);
      got += static_cast<char>(ev.data[0]);
    }
    jshKill();
    std::exit(got == "ab\r" ? 0 : 21);
  }
  char r;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  ASSERT_EQ(write(pty.master, "ab\r", 3), 3);
  int status = 0;
  waitpid(pid, &status, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(JsHardwareConsole, StandardInputAtEndGivesNothing) {
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, STDIN_FILENO);
    jshInit();
    std::this_thread::sleep_for(100ms);
    IOEvent ev;
    bool any = jshPopIOEvent(&ev);
    jshKill();
    std::exit(any ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// ---- setup from the device objects --------------------------------------------------------------
namespace {
// The hardware layer with an interpreter around it, so that device objects exist.
class JsHardwareDevices : public JsHardware {
protected:
  void SetUp() override {
    JsHardware::SetUp();
    jsvInit();
    jspInit();
  }
  void TearDown() override {
    jspKill();
    jsvGarbageCollect();
    EXPECT_EQ(jsvGetMemoryUsage(), 0u) << "cells leaked";
    EXPECT_EQ(poolCheck(), "");
    jsvKill();
    JsHardware::TearDown();
  }
  // The global device object `name`, with a "path" child when `path` is given.
  void makeDevice(const char *name, JsVar *path) {
    JsvLocked obj{jsvNewWithFlags(JSV_OBJECT)};
    if (path) jsvObjectSetChild(obj.get(), "path", path);
    jsvObjectSetChild(execInfo.root, name, obj.get());
  }
  void makeDevice(const char *name, const std::string &path) {
    JsvLocked p{jsvNewFromString(path.c_str())};
    makeDevice(name, p.get());
  }
};
} // namespace

TEST_F(JsHardwareDevices, SerialSetupOpensThePathOfTheDeviceObject) {
  Pty pty;
  ASSERT_FALSE(pty.name.empty());
  makeDevice("Serial1", pty.name);
  char path[128];
  ASSERT_TRUE(jshGetDevicePath(DEV_SERIAL1, path, sizeof path));
  EXPECT_EQ(std::string(path), pty.name);
  char cut[6];
  ASSERT_TRUE(jshGetDevicePath(DEV_SERIAL1, cut, sizeof cut));
  EXPECT_EQ(std::string(cut), pty.name.substr(0, 5));

  JshUSARTInfo info;
  jshUSARTInitInfo(&info);
  info.baudRate = 57600;
  info.stopbits = 2;
  jshUSARTSetup(DEV_SERIAL1, &info);
  ASSERT_TRUE(jshIsDeviceOpen(DEV_SERIAL1));
  struct termios t;
  ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), speed_t{B57600});
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "raw";
  ASSERT_EQ(write(pty.master, "in", 2), 2);
  IOEvent ev;
  ASSERT_TRUE(waitForEvent(&ev));
  EXPECT_EQ(jshDeviceOf(ev.flags), DEV_SERIAL1);
  EXPECT_EQ(ev.data[0], 'i');
  jshTransmit(DEV_SERIAL1, 'o');
  EXPECT_EQ(pty.readMaster(1), "o");
}

// SPI and I2C need the kernel's bus files: anything else is refused and left closed, and a
// transfer without a bus raises an error naming it instead of inventing data.
TEST_F(JsHardwareDevices, BusesRefuseFilesThatAreNotBuses) {
  Pty pty;
  makeDevice("SPI1", pty.name);
  makeDevice("I2C1", std::string("/dev/null"));
  JshSPIInfo info;
  jshSPIInitInfo(&info);
  testing::internal::CaptureStdout();
  jshSPISetup(DEV_SPI1, &info);
  jshI2CSetup(DEV_I2C1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(pty.name + " is not an SPI device"), std::string::npos) << out;
  EXPECT_NE(out.find("/dev/null is not an I2C bus"), std::string::npos) << out;
  EXPECT_FALSE(jshIsDeviceOpen(DEV_SPI1));
  EXPECT_FALSE(jshIsDeviceOpen(DEV_I2C1));
  uint8_t data[2] = {0x55, 0x55};
  EXPECT_EQ(jshSPISend(DEV_SPI1, 0x41), -1);
  JsvLocked e{jspGetException()};
  EXPECT_NE(textOf(e.get()).find("SPI1 has no device"), std::string::npos) << textOf(e.get());
  execInfo.execute.replace(~0u, EXF_RUN);
  jshI2CRead(DEV_I2C1, 0x20, 2, data, true);
  EXPECT_EQ(data[0], 0);
  JsvLocked e2{jspGetException()};
  EXPECT_NE(textOf(e2.get()).find("I2C1 has no device"), std::string::npos) << textOf(e2.get());
  execInfo.execute.replace(~0u, EXF_RUN);
}

// Every failure leaves the device closed, even one that was open before the setup.
TEST_F(JsHardwareDevices, SetupWithoutAUsablePathReportsAndStaysClosed) {
  enum Kind { NO_OBJECT, NO_PATH, NUMBER_PATH, BAD_PATH };
  struct Case {
    Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {NO_OBJECT, "No path defined for device"},
      {NO_PATH, "No path defined for device"},
      {NUMBER_PATH, "No path defined for device"},
      {BAD_PATH, "Open of path /nonexistent/tty failed"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.kind));
    for (const char *name : {"Serial2", "SPI1"}) {
      JsvLocked old{jsvFindChildFromString(execInfo.root, name, false)};
      if (old) jsvRemoveChild(execInfo.root, old.get());
      JsvLocked number{jsvNewFromInteger(5)};
      if (c.kind == NO_PATH) makeDevice(name, static_cast<JsVar *>(nullptr));
      if (c.kind == NUMBER_PATH) makeDevice(name, number.get());
      if (c.kind == BAD_PATH) makeDevice(name, std::string("/nonexistent/tty"));
    }
    Pty pty;
    JshUSARTInfo info;
    jshUSARTInitInfo(&info);
    for (IOEventFlags device : {DEV_SERIAL2, DEV_SPI1}) {
      jshUSARTOpen(device, pty.name.c_str(), &info);
      ASSERT_TRUE(jshIsDeviceOpen(device));
      testing::internal::CaptureStdout();
      if (device == DEV_SPI1) jshSPISetup(device, nullptr);
      else jshUSARTSetup(device, &info);
      std::string out = testing::internal::GetCapturedStdout();
      EXPECT_NE(out.find(c.message), std::string::npos) << int(device) << ": " << out;
      EXPECT_FALSE(jshIsDeviceOpen(device)) << int(device);
    }
  }
}

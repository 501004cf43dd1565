#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "jsdevices.h"
#include "jshardware.h"
#include "jsinteractive.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "pool_check.h"

namespace {
// The queues are process-wide: each test starts from empty queues, initial flow-control states
// and clear error flags. No input thread runs here; the tests play its part.
class JsDevices : public ::testing::Test {
protected:
  void SetUp() override {
    IOEvent ev;
    while (jshPopIOEvent(&ev)) {}
    while (jshHasTransmitData()) (void)jshGetCharToTransmit(jshGetDeviceToTransmit());
    jshInitDevices();
    jsiInstallHooks(); // the busy indicator
    jsErrorFlags = 0;
  }
};

std::vector<int> popChars() {
  std::vector<int> out;
  IOEvent ev;
  while (jshPopIOEvent(&ev)) out.push_back(ev.data[0]);
  return out;
}
} // namespace

TEST_F(JsDevices, DeviceNamesAndTheirInverse) {
  struct Case {
    IOEventFlags device;
    const char *name;
    IOEventFlags fromName; // what the name maps back to
  };
  const Case cases[] = {
      {DEV_NONE, "", DEV_NONE},
      {DEV_WATCH_1, "", DEV_NONE},
      {DEV_LOOPBACKA, "LoopbackA", DEV_LOOPBACKA},
      {DEV_LOOPBACKB, "LoopbackB", DEV_LOOPBACKB},
      {DEV_LIMBO, "Limbo", DEV_NONE},
      {DEV_TERMINAL, "", DEV_NONE},
      {DEV_SERIAL1, "Serial1", DEV_SERIAL1},
      {DEV_SERIAL3, "Serial3", DEV_SERIAL3},
      {24, "Serial4", 24},
      {DEV_SERIAL1_STATUS, "", DEV_NONE},
      {DEV_SPI1, "SPI1", DEV_SPI1},
      {34, "", DEV_NONE},
      {DEV_I2C1, "I2C1", DEV_I2C1},
      {37, "", DEV_NONE},
      {63, "", DEV_NONE},
  };
  for (const auto &c : cases) {
    EXPECT_STREQ(jshGetDeviceString(c.device), c.name) << int(c.device);
    EXPECT_EQ(jshFromDeviceString(jshGetDeviceString(c.device)), c.fromName) << int(c.device);
  }
  EXPECT_EQ(jshFromDeviceString("Serial6"), DEV_SERIAL_LAST);
  EXPECT_EQ(jshFromDeviceString("Serial7"), DEV_NONE);
  EXPECT_EQ(jshFromDeviceString("serial1"), DEV_NONE);
}

TEST_F(JsDevices, CtrlCOnTheConsoleIsARequestAndKeepsItsPlaceInTheInput) {
  execInfo.execute.clear(EXF_CTRL_C | EXF_CTRL_C_WAIT);
  jshPushIOCharEvent(jsiGetConsoleDevice(), 'a');
  jshPushIOCharEvent(jsiGetConsoleDevice(), 3);
  EXPECT_TRUE(execInfo.execute.load() & EXF_CTRL_C) << "the executor sees it at once";
  IOEvent ev;
  ASSERT_TRUE(jshPopIOEvent(&ev));
  ASSERT_TRUE(jshPopIOEvent(&ev));
  EXPECT_EQ(ev.data[0], 3) << "and the line editor after the text typed before it";
  execInfo.execute.clear(EXF_CTRL_C);
  IOEventFlags other = jsiGetConsoleDevice() == DEV_SERIAL1 ? DEV_SERIAL2 : DEV_SERIAL1;
  jshPushIOCharEvent(other, 3);
  EXPECT_EQ(jshGetEventsUsed(), 1u) << "on any other device it is a plain byte";
  EXPECT_FALSE(execInfo.execute.load() & EXF_CTRL_C);
}

TEST_F(JsDevices, InputQueueKeepsOrderAcrossWrapAround) {
  int next = 0, expected = 0;
  for (int round = 0; round < 12; round++) { // 12 x 100 events pass index 255 several times
    for (int i = 0; i < 100; i++) jshPushIOCharEvent(DEV_SERIAL2, static_cast<char>(next++));
    EXPECT_EQ(jshGetEventsUsed(), 100u);
    for (int c : popChars()) EXPECT_EQ(c, expected++ & 0xFF);
  }
  EXPECT_EQ(expected, next);
  EXPECT_FALSE(jshHasEvents());
  EXPECT_EQ(jsErrorFlags, 0);
}

TEST_F(JsDevices, FullQueueDropsNewEventsAndNeverOverwrites) {
  for (int i = 0; i < 255; i++) jshPushIOEvent(DEV_WATCH_1, i);
  EXPECT_EQ(jsErrorFlags & JSERR_FIFO_FULL, 0) << "255 events fit";
  jshPushIOEvent(DEV_WATCH_1 + 1, 999); // the 256th
  EXPECT_EQ(jsErrorFlags & JSERR_FIFO_FULL, JSERR_FIFO_FULL);
  EXPECT_EQ(jshGetEventsUsed(), 255u);
  EXPECT_FALSE(jshHasEventSpaceForChars(0));
  IOEvent ev;
  for (int i = 0; i < 255; i++) {
    ASSERT_TRUE(jshPopIOEvent(&ev));
    EXPECT_EQ(ev.flags, DEV_WATCH_1);
    EXPECT_EQ(jshGetEventTime(ev, 1000), i);
  }
  EXPECT_FALSE(jshPopIOEvent(&ev));
}

TEST_F(JsDevices, SpaceForCharacters) {
  // n / 4 + 4 must be less than the free slots.
  struct Case {
    unsigned used, n;
    bool room;
  };
  const Case cases[] = {{0, 0, true},    {0, 1003, true},  {0, 1004, false}, {250, 0, true},
                        {251, 0, false}, {200, 203, true}, {200, 204, false}};
  for (const auto &c : cases) {
    SetUp();
    for (unsigned i = 0; i < c.used; i++) jshPushIOCharEvent(DEV_SERIAL2, 'x');
    EXPECT_EQ(jshHasEventSpaceForChars(c.n), c.room) << c.used << " used, " << c.n << " chars";
  }
}

TEST_F(JsDevices, PopOfTypeTakesTheOldestOfThatDeviceAndKeepsTheRest) {
  const std::pair<IOEventFlags, char> pushed[] = {
      {DEV_TERMINAL, 'a'}, {DEV_SERIAL1, '1'}, {DEV_TERMINAL, 'b'}, {DEV_SERIAL1, '2'}};
  for (auto [dev, ch] : pushed) jshPushIOCharEvent(dev, ch);
  EXPECT_TRUE(jshIsTopEvent(DEV_TERMINAL));
  EXPECT_FALSE(jshIsTopEvent(DEV_SERIAL1));
  IOEvent ev;
  ASSERT_TRUE(jshPopIOEventOfType(DEV_SERIAL1, &ev));
  EXPECT_EQ(ev.data[0], '1');
  EXPECT_FALSE(jshPopIOEventOfType(DEV_SERIAL2, &ev));
  ASSERT_TRUE(jshPopIOEventOfType(DEV_TERMINAL, &ev)); // at the tail: a normal pop
  EXPECT_EQ(ev.data[0], 'a');
  EXPECT_EQ(popChars(), (std::vector<int>{'b', '2'}));
}

TEST_F(JsDevices, WatchEventTimeSurvivesWrapOfTheLowWord) {
  const JsSysTime base = JsSysTime{0x1234} << 32;
  struct Case {
    JsSysTime event, now;
  };
  const Case cases[] = {
      {base + 5, base + 100},                                  // same high word
      {base + 0xFFFFFFF0, base + (JsSysTime{1} << 32) + 0x10}, // low word wrapped since
      {base, base},
  };
  for (const auto &c : cases) {
    jshPushIOEvent(DEV_WATCH_1 | EV_WATCH_STATE, c.event);
    IOEvent ev;
    ASSERT_TRUE(jshPopIOEvent(&ev));
    EXPECT_EQ(ev.flags, DEV_WATCH_1 | EV_WATCH_STATE);
    EXPECT_EQ(jshGetEventTime(ev, c.now), c.event);
  }
}

TEST_F(JsDevices, LoopbackBytesArriveOnTheOtherSide) {
  jshTransmit(DEV_LOOPBACKA, 'x');
  jshTransmit(DEV_LOOPBACKB, 'y');
  jshTransmit(DEV_NONE, 'z');
  IOEvent ev;
  ASSERT_TRUE(jshPopIOEvent(&ev));
  EXPECT_EQ(jshDeviceOf(ev.flags), DEV_LOOPBACKB);
  EXPECT_EQ(jshEventCharCount(ev), 1u);
  EXPECT_EQ(ev.data[0], 'x');
  ASSERT_TRUE(jshPopIOEvent(&ev));
  EXPECT_EQ(jshDeviceOf(ev.flags), DEV_LOOPBACKA);
  EXPECT_EQ(ev.data[0], 'y');
  EXPECT_FALSE(jshHasEvents());
  EXPECT_FALSE(jshHasTransmitData());
}

TEST_F(JsDevices, TransmitQueueHandsEachDeviceItsOwnBytesInOrder) {
  const std::pair<IOEventFlags, char> queued[] = {{DEV_SERIAL1, 'a'}, {DEV_SERIAL2, 'X'},
                                                  {DEV_SERIAL1, 'b'}, {DEV_LIMBO, '-'},
                                                  {DEV_SERIAL2, 'Y'}, {DEV_SERIAL1, 'c'}};
  for (auto [dev, ch] : queued) jshTransmit(dev, static_cast<uint8_t>(ch));
  EXPECT_EQ(jshGetDeviceToTransmit(), DEV_SERIAL1);
  // Serial2's bytes come out of the middle; the others keep their order.
  EXPECT_EQ(jshGetCharToTransmit(DEV_SERIAL2), 'X');
  EXPECT_EQ(jshGetCharToTransmit(DEV_SERIAL2), 'Y');
  EXPECT_EQ(jshGetCharToTransmit(DEV_SERIAL2), -1);
  EXPECT_EQ(jshGetCharToTransmit(DEV_SERIAL1), 'a');
  EXPECT_EQ(jshGetCharToTransmit(DEV_SERIAL1), 'b');
  EXPECT_EQ(jshGetDeviceToTransmit(), DEV_LIMBO);
  EXPECT_EQ(jshGetCharToTransmit(DEV_LIMBO), '-');
  EXPECT_EQ(jshGetCharToTransmit(DEV_SERIAL1), 'c');
  EXPECT_FALSE(jshHasTransmitData());
  EXPECT_EQ(jshGetDeviceToTransmit(), DEV_NONE);

  // Wrap-around of the 256-entry ring.
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < 200; i++) jshTransmit(DEV_SERIAL3, static_cast<uint8_t>(i));
    for (int i = 0; i < 200; i++) ASSERT_EQ(jshGetCharToTransmit(DEV_SERIAL3), i);
  }
}

// A burst for one device: its pending XOFF first, then its bytes from anywhere in the queue up
// to the limit, while the bytes of the other devices keep their order, across the ring's end too.
TEST_F(JsDevices, BurstsTakeOneDevicesBytesAndLeaveTheRest) {
  uint8_t buf[300];
  for (int i = 0; i < 200; i++) jshTransmit(DEV_SERIAL3, 'w'); // the next bytes wrap the ring
  ASSERT_EQ(jshGetCharsToTransmit(DEV_SERIAL3, buf, sizeof buf), 200u);
  const IOEventFlags devices[] = {DEV_SERIAL1, DEV_SERIAL2, DEV_LIMBO};
  std::vector<int> want[3];
  for (int i = 0; i < 90; i++) {
    jshTransmit(devices[i % 3], static_cast<uint8_t>(i));
    want[i % 3].push_back(i);
  }
  jshSetFlowControlEnabled(DEV_SERIAL1, true);
  jshSetFlowControlXON(DEV_SERIAL1, false);
  EXPECT_EQ(jshGetDevicesToTransmit(),
            (1ull << DEV_SERIAL1) | (1ull << DEV_SERIAL2) | (1ull << DEV_LIMBO));
  ASSERT_EQ(jshGetCharsToTransmit(DEV_SERIAL1, buf, 3), 3u);
  EXPECT_EQ(std::vector<int>(buf, buf + 3), (std::vector<int>{CHAR_XOFF, 0, 3}));
  want[0].erase(want[0].begin(), want[0].begin() + 2);
  std::vector<int> got[3];
  for (int d : {1, 0, 2}) // Serial2 in small bursts from the middle, then the others
    for (size_t n; (n = jshGetCharsToTransmit(devices[d], buf, d == 1 ? 7 : sizeof buf)) > 0;)
      got[d].insert(got[d].end(), buf, buf + n);
  for (int d = 0; d < 3; d++) EXPECT_EQ(got[d], want[d]) << int(devices[d]);
  EXPECT_FALSE(jshHasTransmitData());
  EXPECT_EQ(jshGetDevicesToTransmit(), 0u);
}

TEST_F(JsDevices, TransmitMoveAndClearDevice) {
  for (char ch : std::string("a1b2c3")) jshTransmit(ch >= 'a' ? DEV_SERIAL1 : DEV_SERIAL2, ch);
  jshTransmitMove(DEV_SERIAL1, DEV_SERIAL3);
  EXPECT_EQ(jshGetCharToTransmit(DEV_SERIAL1), -1);
  jshTransmitClearDevice(DEV_SERIAL2);
  std::string rest;
  while (jshHasTransmitData()) {
    IOEventFlags dev = jshGetDeviceToTransmit();
    EXPECT_EQ(dev, DEV_SERIAL3);
    rest += static_cast<char>(jshGetCharToTransmit(dev));
  }
  EXPECT_EQ(rest, "abc");
}

TEST_F(JsDevices, XoffWhenTheQueueFillsAndXonOnceDrained) {
  jshSetFlowControlEnabled(DEV_SERIAL1, true);
  for (unsigned i = 1; i < IOBUFFER_XOFF; i++) jshPushIOCharEvent(DEV_SERIAL1, 'x');
  EXPECT_EQ(jshGetCharToTransmit(DEV_SERIAL1), -1) << "191 events ask nothing";
  jshPushIOCharEvent(DEV_SERIAL1, 'x'); // the 192nd
  EXPECT_EQ(jshGetCharToTransmit(DEV_SERIAL1), CHAR_XOFF);
  EXPECT_EQ(jshGetSerialDeviceState(DEV_SERIAL1), SDS_FLOW_CONTROL_XON_XOFF | SDS_XOFF_SENT);
  for (int i = 0; i < 70; i++) jshPushIOCharEvent(DEV_SERIAL1, 'x'); // up to full and past it
  EXPECT_EQ(jshGetCharToTransmit(DEV_SERIAL1), -1) << "one XOFF only";

  // A byte waiting for the device still goes after the pending XON.
  jshTransmit(DEV_SERIAL1, 'q');
  IOEvent ev;
  while (jshGetEventsUsed() > IOBUFFER_XON) ASSERT_TRUE(jshPopIOEvent(&ev));
  jshSetFlowControlXON(DEV_SERIAL1, true);
  EXPECT_EQ(jshGetCharToTransmit(DEV_SERIAL1), CHAR_XON);
  EXPECT_EQ(jshGetCharToTransmit(DEV_SERIAL1), 'q');
  EXPECT_EQ(jshGetSerialDeviceState(DEV_SERIAL1), SDS_FLOW_CONTROL_XON_XOFF);
  jshSetFlowControlXON(DEV_SERIAL1, true);
  EXPECT_EQ(jshGetCharToTransmit(DEV_SERIAL1), -1) << "no XON without an XOFF before it";
}

TEST_F(JsDevices, FlowControlOnlyWhereEnabled) {
  // After initialisation only the terminal has flow control.
  EXPECT_EQ(jshGetSerialDeviceState(DEV_TERMINAL), SDS_FLOW_CONTROL_XON_XOFF);
  EXPECT_EQ(jshGetSerialDeviceState(DEV_SERIAL1), 0);
  for (unsigned i = 0; i < 200; i++) {
    jshPushIOCharEvent(DEV_SERIAL2, 'x');
    jshPushIOCharEvent(DEV_TERMINAL, 'y');
  }
  EXPECT_EQ(jshGetCharToTransmit(DEV_SERIAL2), -1);
  EXPECT_EQ(jshGetSerialDeviceState(DEV_TERMINAL) & SDS_XOFF_PENDING, SDS_XOFF_PENDING);
  // Clearing a device drops its pending flow-control character too.
  jshTransmitClearDevice(DEV_TERMINAL);
  EXPECT_EQ(jshGetCharToTransmit(DEV_TERMINAL), -1);
  // Non-serial devices have no flow control at all.
  jshSetFlowControlEnabled(DEV_SPI1, true);
  EXPECT_EQ(jshGetSerialDeviceState(DEV_SPI1), 0);
}

namespace {
std::vector<std::pair<bool, IOEventFlags>> callbackCalls;
void recordCallback(bool state, IOEventFlags channel) { callbackCalls.push_back({state, channel}); }
} // namespace

TEST_F(JsDevices, NativeWatchCallbackReplacesTheEvent) {
  callbackCalls.clear();
  jshSetEventCallback(3, recordCallback);
  jshPushIOWatchEvent(3);
  EXPECT_FALSE(jshHasEvents());
  ASSERT_EQ(callbackCalls.size(), 1u);
  EXPECT_EQ(callbackCalls[0].second, 3);

  jshPushIOWatchEvent(4); // no callback there: an event with the current time
  IOEvent ev;
  ASSERT_TRUE(jshPopIOEvent(&ev));
  EXPECT_EQ(ev.flags, 4);
  JsSysTime now = jshGetSystemTime();
  EXPECT_LE(jshGetEventTime(ev, now), now);
  EXPECT_GT(jshGetEventTime(ev, now), now - 10000000);

  jshResetDevices(); // clears the callbacks
  jshPushIOWatchEvent(3);
  EXPECT_EQ(callbackCalls.size(), 1u);
  EXPECT_TRUE(jshPopIOEvent(&ev));
}

// Two producers (as the input thread and the main thread's loopback) push while the consumer
// pops; every event arrives exactly once and each producer's events stay in order.
TEST_F(JsDevices, TwoProducersAndAConsumer) {
  constexpr int PER_PRODUCER = 20000;
  auto produce = [](IOEventFlags device) {
    for (int i = 0; i < PER_PRODUCER; i++) {
      while (!jshHasEventSpaceForChars(1)) std::this_thread::yield();
      jshPushIOCharEvent(device, static_cast<char>(i));
    }
  };
  std::thread a(produce, DEV_SERIAL2), b(produce, DEV_LOOPBACKB);
  int seen[2] = {0, 0};
  IOEvent ev;
  while (seen[0] < PER_PRODUCER || seen[1] < PER_PRODUCER) {
    if (!jshPopIOEvent(&ev)) {
      std::this_thread::yield();
      continue;
    }
    int which = jshDeviceOf(ev.flags) == DEV_SERIAL2 ? 0 : 1;
    ASSERT_TRUE(jshDeviceOf(ev.flags) == DEV_SERIAL2 || jshDeviceOf(ev.flags) == DEV_LOOPBACKB);
    ASSERT_EQ(ev.data[0], seen[which] & 0xFF) << "producer " << which;
    seen[which]++;
  }
  a.join();
  b.join();
  EXPECT_FALSE(jshPopIOEvent(&ev));
  EXPECT_EQ(jsErrorFlags, 0);
}

// The main thread transmits more than the ring holds while another thread drains it, as the
// input thread does: jshTransmit waits for room and no byte is lost or reordered.
TEST_F(JsDevices, TransmitterWaitsForTheConsumer) {
  constexpr int COUNT = 5000;
  std::vector<int> received;
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    while (!done.load() || jshHasTransmitData()) {
      IOEventFlags dev = jshGetDeviceToTransmit();
      int ch = dev ? jshGetCharToTransmit(dev) : -1;
      if (ch < 0) std::this_thread::yield();
      else received.push_back(ch);
    }
  });
  for (int i = 0; i < COUNT; i++) jshTransmit(DEV_SERIAL1, static_cast<uint8_t>(i));
  done.store(true);
  consumer.join();
  ASSERT_EQ(received.size(), size_t{COUNT});
  for (int i = 0; i < COUNT; i++) ASSERT_EQ(received[i], i & 0xFF);
}

namespace {
// Fills the transmit queue with bytes for `device` (255 fit; no consumer runs).
void fillTransmitQueue(IOEventFlags device) {
  for (unsigned i = 0; i < TXBUFFERMASK; i++) jshTransmit(device, 'f');
  ASSERT_TRUE(jshHasTransmitData());
}

// A consumer that waits until the transmitter shows BUSY_TRANSMITTING, runs `meanwhile`, then
// frees one slot. Records whether the busy bit was seen.
struct SlowConsumer {
  std::atomic<bool> sawBusy{false};
  std::thread thread;
  template <typename F> explicit SlowConsumer(IOEventFlags drainDevice, F meanwhile) {
    thread = std::thread([this, drainDevice, meanwhile] {
      for (int i = 0; i < 5000 && !(jsiGetBusy() & BUSY_TRANSMITTING); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      sawBusy.store(jsiGetBusy() & BUSY_TRANSMITTING);
      meanwhile();
      (void)jshGetCharToTransmit(drainDevice);
    });
  }
  bool join() { // whether the busy bit was seen
    if (thread.joinable()) thread.join();
    return sawBusy.load();
  }
  ~SlowConsumer() { join(); }
};

std::vector<int> drainDevice(IOEventFlags device) {
  std::vector<int> out;
  for (int ch; (ch = jshGetCharToTransmit(device)) >= 0;) out.push_back(ch);
  return out;
}
} // namespace

TEST_F(JsDevices, FullTransmitQueueWaitsMarkedBusy) {
  fillTransmitQueue(DEV_SERIAL1);
  EXPECT_FALSE(jsiGetBusy() & BUSY_TRANSMITTING);
  SlowConsumer consumer(DEV_SERIAL1, [] {});
  jshTransmit(DEV_SERIAL2, 'x');
  EXPECT_TRUE(consumer.join()) << "busy while waiting for a slot";
  EXPECT_FALSE(jsiGetBusy() & BUSY_TRANSMITTING) << "cleared once the byte is queued";
  EXPECT_EQ(drainDevice(DEV_SERIAL1).size(), size_t{TXBUFFERMASK - 1});
  EXPECT_EQ(drainDevice(DEV_SERIAL2), std::vector<int>{'x'});

  // A flush waits the same way until the queue is empty.
  fillTransmitQueue(DEV_SERIAL1);
  std::atomic<bool> sawBusy{false};
  std::thread drainer([&] {
    for (int i = 0; i < 5000 && !(jsiGetBusy() & BUSY_TRANSMITTING); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sawBusy.store(jsiGetBusy() & BUSY_TRANSMITTING);
    drainDevice(DEV_SERIAL1);
  });
  jshTransmitFlush();
  drainer.join();
  EXPECT_TRUE(sawBusy.load());
  EXPECT_FALSE(jsiGetBusy() & BUSY_TRANSMITTING);
  EXPECT_FALSE(jshHasTransmitData());
}

// A byte for Limbo while Limbo is the console follows the console when it moves during the wait,
// to a queued device or to one that is not queued (loopback); otherwise it stays Limbo's.
TEST_F(JsDevices, LimboByteFollowsTheConsoleThatMovedWhileWaiting) {
  uint16_t savedStatus = jsiStatus;
  IOEventFlags savedConsole = jsiGetConsoleDevice();
  jsiStatus |= JSI_STATUS_ECHO_OFF; // moving the console prints nothing
  struct Case {
    IOEventFlags consoleBefore, consoleAfter, expectQueuedOn;
    bool expectLoopbackInput;
  };
  const Case cases[] = {
      {DEV_LIMBO, DEV_SERIAL2, DEV_SERIAL2, false},
      {DEV_LIMBO, DEV_LOOPBACKA, DEV_NONE, true},
      {DEV_LIMBO, DEV_LIMBO, DEV_LIMBO, false},     // the console stayed
      {DEV_SERIAL3, DEV_SERIAL2, DEV_LIMBO, false}, // Limbo was not the console
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.consoleBefore) * 100 + int(c.consoleAfter));
    jsiSetConsoleDevice(c.consoleBefore);
    fillTransmitQueue(DEV_SERIAL1);
    IOEventFlags after = c.consoleAfter;
    SlowConsumer consumer(DEV_SERIAL1, [after] { jsiSetConsoleDevice(after); });
    jshTransmit(DEV_LIMBO, 'z');
    EXPECT_TRUE(consumer.join());
    EXPECT_EQ(drainDevice(DEV_SERIAL1).size(), size_t{TXBUFFERMASK - 1});
    for (IOEventFlags d : {DEV_LIMBO, DEV_SERIAL2})
      EXPECT_EQ(drainDevice(d), d == c.expectQueuedOn ? std::vector<int>{'z'} : std::vector<int>{})
          << int(d);
    EXPECT_EQ(popChars(), c.expectLoopbackInput ? std::vector<int>{'z'} : std::vector<int>{});
    EXPECT_FALSE(jshHasTransmitData());
  }
  jsiSetConsoleDevice(savedConsole);
  jsiStatus = savedStatus;
}

namespace {
// Standard output goes to a pipe while this lives, so that a test sees what is written when.
class StdoutPipe {
public:
  StdoutPipe() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (pipe2(fds_, O_CLOEXEC) == 0) dup2(fds_[1], STDOUT_FILENO);
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~StdoutPipe() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(fds_[0]);
    close(fds_[1]);
  }
  StdoutPipe(const StdoutPipe &) = delete;
  StdoutPipe &operator=(const StdoutPipe &) = delete;
  std::string take() {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    return got;
  }

private:
  int saved_ = -1, fds_[2] = {-1, -1};
};

void print(const std::string &text) {
  for (char ch : text) jshTransmit(DEV_TERMINAL, static_cast<uint8_t>(ch));
}
} // namespace

TEST_F(JsDevices, ConsoleOutputIsWrittenWhenTheLastHoldEnds) {
  StdoutPipe out;
  print("a");
  EXPECT_EQ(out.take(), "a") << "unheld: at once";
  std::printf("b");
  print("c");
  EXPECT_EQ(out.take(), "bc") << "what stdio holds was printed first";
  jshTerminalHold();
  jshTerminalHold();
  print("de\n");
  jshTerminalRelease();
  EXPECT_EQ(out.take(), "") << "held while a hold lasts";
  jshTerminalRelease();
  EXPECT_EQ(out.take(), "de\n");
  jshTerminalRelease(); // one too many changes nothing
  print("f");
  EXPECT_EQ(out.take(), "f");

  jshTerminalHold();
  print("g");
  jshTerminalFlush();
  EXPECT_EQ(out.take(), "g") << "a flush while held";
  std::string big(9000, 'x');
  print(big);
  EXPECT_EQ(out.take().size(), 8192u) << "a full buffer is written";
  jshTerminalFlush();
  EXPECT_EQ(out.take().size(), big.size() - 8192);
  jshTerminalRelease();
}

// Held bytes that have waited too long: the next newline writes them, and the timer the input
// thread polls fires once (no input thread runs here: the test plays its part).
TEST_F(JsDevices, HeldConsoleOutputThatWaitedIsWritten) {
  StdoutPipe out;
  jshTerminalHold();
  print("h");
  std::this_thread::sleep_for(std::chrono::milliseconds(JSH_TERMINAL_HOLD_MS + 1));
  print("i\n");
  EXPECT_EQ(out.take(), "hi\n") << "a line after the wait";
  print("j");
  ASSERT_GE(jshTerminalLateFd(), 0);
  struct pollfd late {
    jshTerminalLateFd(), POLLIN, 0
  };
  ASSERT_EQ(poll(&late, 1, 2000), 1) << "the timer fires";
  EXPECT_EQ(out.take(), "");
  jshTerminalFlushLate();
  EXPECT_EQ(out.take(), "j");
  EXPECT_EQ(poll(&late, 1, 3 * JSH_TERMINAL_HOLD_MS), 0) << "nothing waits: the timer is off";
  print("k");
  jshTerminalRelease();
  EXPECT_EQ(out.take(), "k");
  EXPECT_EQ(poll(&late, 1, 3 * JSH_TERMINAL_HOLD_MS), 0) << "written: the timer is off";
}

// Device objects: the root's child under the device's name, and the "DEV" mark that a named
// built-in object carries.
class JsDeviceObjects : public PoolTest {
protected:
  void SetUp() override {
    PoolTest::SetUp();
    jspInit();
    jshInitDevices();
  }
  void TearDown() override {
    jspKill();
    PoolTest::TearDown();
  }
};

TEST_F(JsDeviceObjects, FoundInTheRootByDeviceName) {
  EXPECT_EQ(jshGetDeviceObject(DEV_SERIAL1), nullptr) << "nothing of that name yet";
  JsvLocked serial{jsvNewWithFlags(JSV_OBJECT)};
  jsvObjectSetChild(execInfo.root, "Serial1", serial.get());
  JsvLocked limbo{jsvNewWithFlags(JSV_OBJECT)};
  jsvObjectSetChild(execInfo.root, "Limbo", limbo.get());
  JsvLocked found{jshGetDeviceObject(DEV_SERIAL1)};
  EXPECT_EQ(found.get(), serial.get());
  JsvLocked limboFound{jshGetDeviceObject(DEV_LIMBO)};
  EXPECT_EQ(limboFound.get(), limbo.get()) << "Limbo has a name, so an object";
  for (IOEventFlags d : {DEV_NONE, DEV_TERMINAL, DEV_WATCH_1, IOEventFlags{24}, DEV_SERIAL2})
    EXPECT_EQ(jshGetDeviceObject(d), nullptr) << int(d);
}

TEST_F(JsDeviceObjects, DeviceNumberReadBackFromTheMark) {
  for (const char *name : {"Serial1", "Serial3", "SPI1", "I2C1", "LoopbackB"}) {
    JsvLocked named{jspNewObject(name, "Object")};
    ASSERT_TRUE(named) << name;
    JsvLocked obj{jsvSkipName(named.get())};
    EXPECT_EQ(jsiGetDeviceFromClass(obj.get()), jshFromDeviceString(name)) << name;
    JsvLocked viaDevice{jshGetDeviceObject(jshFromDeviceString(name))};
    EXPECT_EQ(viaDevice.get(), obj.get()) << name;
  }
  JsvLocked plainNamed{jspNewObject("Thing", "Object")};
  JsvLocked plain{jsvSkipName(plainNamed.get())};
  JsvLocked unnamed{jspNewObject(nullptr, "Object")};
  JsvLocked text{jsvNewFromString("DEV\x15")}; // the characters, but not an object
  JsvLocked number{jsvNewFromInteger(0x15564544)};
  for (JsVar *v : {plain.get(), unnamed.get(), text.get(), number.get(), execInfo.root,
                   static_cast<JsVar *>(nullptr)})
    EXPECT_EQ(jsiGetDeviceFromClass(v), DEV_NONE);
}

#include "jsdevices.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "jsevents.h"
#include "jshardware.h"
#include "jsparse.h"
#include "jspininfo.h"
#include "jsutils.h"

JshDeviceHooks jshDeviceHooks{};

// ---- device names -------------------------------------------------------------------------------
namespace {
struct DeviceName {
  IOEventFlags device;
  const char *name;
};
// Limbo has a name but is not found by it: it is never a device a script addresses.
constexpr DeviceName kDeviceNames[] = {
    {DEV_LOOPBACKA, "LoopbackA"}, {DEV_LOOPBACKB, "LoopbackB"}, {DEV_SERIAL1, "Serial1"},
    {DEV_SERIAL2, "Serial2"},     {DEV_SERIAL3, "Serial3"},     {DEV_SERIAL3 + 1, "Serial4"},
    {DEV_SERIAL3 + 2, "Serial5"}, {DEV_SERIAL_LAST, "Serial6"}, {DEV_SPI1, "SPI1"},
    {DEV_I2C1, "I2C1"},
};
} // namespace

const char *jshGetDeviceString(IOEventFlags device) {
  if (device == DEV_LIMBO) return "Limbo";
  for (const auto &d : kDeviceNames)
    if (d.device == device) return d.name;
  return "";
}

IOEventFlags jshFromDeviceString(const char *name) {
  for (const auto &d : kDeviceNames)
    if (std::strcmp(d.name, name) == 0) return d.device;
  return DEV_NONE;
}

// ---- device objects -----------------------------------------------------------------------------
JsVar *jshGetDeviceObject(IOEventFlags device) {
  const char *name = jshGetDeviceString(device);
  if (!*name || !execInfo.root) return nullptr;
  return jspGetGlobal(name);
}

IOEventFlags jsiGetDeviceFromClass(JsVar *obj) {
  IOEventFlags device = jspGetDeviceFromObject(obj);
  return device < DEV_COUNT ? device : DEV_NONE;
}

// ---- the console device -------------------------------------------------------------------------
namespace {
std::atomic<IOEventFlags> consoleDevice{DEV_TERMINAL};
} // namespace

IOEventFlags jshGetConsoleDevice() { return consoleDevice.load(std::memory_order_relaxed); }
void jshSetConsoleDevice(IOEventFlags device) {
  consoleDevice.store(device, std::memory_order_relaxed);
}

JsSysTime jshGetEventTime(const IOEvent &ev, JsSysTime now) {
  uint32_t low = uint32_t{ev.data[0]} | uint32_t{ev.data[1]} << 8 | uint32_t{ev.data[2]} << 16 |
                 uint32_t{ev.data[3]} << 24;
  uint64_t high = static_cast<uint64_t>(now) & ~uint64_t{0xFFFFFFFF};
  if (low > static_cast<uint32_t>(now)) high -= uint64_t{1} << 32; // the low word wrapped since
  return static_cast<JsSysTime>(high | low);
}

// ---- the input event queue ----------------------------------------------------------------------
// Positions are free-running 32-bit counters (slot = counter & IOBUFFERMASK), so a producer's
// compare-and-swap cannot be fooled by the byte index wrapping while it was preempted.
// A producer claims a slot by advancing ioReserve, writes the record, then publishes it by
// advancing ioHead, in claim order; the consumer reads only below ioHead (acquire) and frees a
// slot by advancing ioTail (at least release; see moveTail).
namespace {
IOEvent ioBuffer[IOBUFFERMASK + 1];
std::atomic<uint32_t> ioReserve{0}, ioHead{0}, ioTail{0};

bool pushEvent(const IOEvent &ev) {
  uint32_t slot;
  for (;;) {
    // Tail before reserve, so the reserve is never below it. A full-looking queue is believed
    // only if the tail did not move meanwhile: a tail gone stale during a preemption would
    // count events the consumer has already taken.
    uint32_t tail = ioTail.load(std::memory_order_acquire);
    slot = ioReserve.load(std::memory_order_relaxed);
    if (slot - tail >= IOBUFFERMASK) {
      if (ioTail.load(std::memory_order_acquire) == tail) return false;
    } else if (ioReserve.compare_exchange_weak(slot, slot + 1, std::memory_order_relaxed)) {
      break;
    }
  }
  ioBuffer[slot & IOBUFFERMASK] = ev;
  // A producer that claimed an earlier slot publishes first; that takes a few instructions.
  while (ioHead.load(std::memory_order_acquire) != slot) std::this_thread::yield();
  ioHead.store(slot + 1, std::memory_order_release);
  // The loop sleeps only with an empty queue and checks it before every wait, so the event that
  // makes it non-empty is the one that must wake it.
  if (ioTail.load(std::memory_order_acquire) == slot) jseWake();
  return true;
}

void pushOrOverflow(const IOEvent &ev) {
  if (!pushEvent(ev)) jshIOEventOverflowed();
}

// The level the input thread waits for the queue to drain to, NO_ROOM_REQUEST when it does not.
// The consumer moves the tail, then reads the request; the input thread writes the request, then
// reads the tail. All four are sequentially consistent, so at least one of them sees the other's
// write: the consumer wakes the input thread, or the input thread sees the room itself.
constexpr unsigned NO_ROOM_REQUEST = ~0u;
std::atomic<unsigned> roomLevel{NO_ROOM_REQUEST};

void moveTail(uint32_t tail) {
  ioTail.store(tail, std::memory_order_seq_cst);
  unsigned level = roomLevel.load(std::memory_order_seq_cst);
  if (level == NO_ROOM_REQUEST || jshGetEventsUsed() > level) return;
  if (roomLevel.compare_exchange_strong(level, NO_ROOM_REQUEST)) jshKickInputThread();
}
} // namespace

// The tail is read first: it only grows towards the head, so the difference cannot go negative.
unsigned jshGetEventsUsed() {
  uint32_t tail = ioTail.load(std::memory_order_acquire);
  return ioHead.load(std::memory_order_acquire) - tail;
}

bool jshWakeInputThreadAt(unsigned level) {
  roomLevel.store(level, std::memory_order_seq_cst);
  uint32_t tail = ioTail.load(std::memory_order_seq_cst);
  if (ioHead.load(std::memory_order_acquire) - tail > level) return false;
  roomLevel.store(NO_ROOM_REQUEST, std::memory_order_relaxed); // a kick sent meanwhile is harmless
  return true;
}

bool jshHasEvents() { return jshGetEventsUsed() != 0; }
bool jshHasEventSpaceForChars(unsigned n) { return n / 4 + 4 < IOBUFFERMASK - jshGetEventsUsed(); }
void jshIOEventOverflowed() { jsErrorFlagsSet(JSERR_FIFO_FULL); }

bool jshIsTopEvent(IOEventFlags device) {
  uint32_t tail = ioTail.load(std::memory_order_relaxed);
  if (tail == ioHead.load(std::memory_order_acquire)) return false;
  return jshDeviceOf(ioBuffer[tail & IOBUFFERMASK].flags) == device;
}

// The sender is asked to stop once this character makes IOBUFFER_XOFF events (or the queue is
// full and it was dropped), so the XOFF goes out while there is still room for what is in flight.
void jshPushIOCharEvent(IOEventFlags device, char ch) {
  // Ctrl-C on the console is a request to the executor, which it sees at once: the input thread's
  // ladder turns it into an interruption if the main thread does not take it first. It is also
  // queued, so that the line editor drops the text typed before it, in order.
  if (ch == 3 && device == jshGetConsoleDevice()) {
    execInfo.execute.set(EXF_CTRL_C);
    jseWake();
    jshKickInputThread(); // its ladder times the stages
  }
  IOEvent ev{device, {static_cast<uint8_t>(ch), 0, 0, 0}};
  pushOrOverflow(ev);
  if (jshIsSerialDevice(device) && jshGetEventsUsed() >= IOBUFFER_XOFF)
    jshSetFlowControlXON(device, false);
}

void jshPushIOEvent(IOEventFlags flags, JsSysTime time) {
  auto low = static_cast<uint32_t>(time);
  IOEvent ev{flags,
             {static_cast<uint8_t>(low), static_cast<uint8_t>(low >> 8),
              static_cast<uint8_t>(low >> 16), static_cast<uint8_t>(low >> 24)}};
  pushOrOverflow(ev);
}

bool jshPopIOEvent(IOEvent *result) {
  uint32_t tail = ioTail.load(std::memory_order_relaxed);
  if (tail == ioHead.load(std::memory_order_acquire)) return false;
  *result = ioBuffer[tail & IOBUFFERMASK];
  moveTail(tail + 1);
  return true;
}

bool jshPopIOEventOfType(IOEventFlags device, IOEvent *result) {
  uint32_t tail = ioTail.load(std::memory_order_relaxed);
  uint32_t head = ioHead.load(std::memory_order_acquire);
  for (uint32_t i = tail; i != head; i++) {
    if (jshDeviceOf(ioBuffer[i & IOBUFFERMASK].flags) != device) continue;
    *result = ioBuffer[i & IOBUFFERMASK];
    // Close the gap from below: the older events each move up one slot, keeping their order.
    for (uint32_t j = i; j != tail; j--)
      ioBuffer[j & IOBUFFERMASK] = ioBuffer[(j - 1) & IOBUFFERMASK];
    moveTail(tail + 1);
    return true;
  }
  return false;
}

// ---- flow control -------------------------------------------------------------------------------
// One state per serial-type number (17-26); both threads change bits, so every change is atomic.
namespace {
constexpr unsigned SERIAL_STATE_COUNT = DEV_SERIAL_LAST - DEV_LOOPBACKA + 1;
std::atomic<uint8_t> jshSerialDeviceStates[SERIAL_STATE_COUNT];

std::atomic<uint8_t> *serialState(IOEventFlags device) {
  return jshIsSerialDevice(device) ? &jshSerialDeviceStates[device - DEV_LOOPBACKA] : nullptr;
}

// Applies `change` to the state when `when` holds for it; true if it did.
template <typename When, typename Change>
bool updateStateIf(std::atomic<uint8_t> &state, When when, Change change) {
  uint8_t old = state.load(std::memory_order_relaxed);
  do {
    if (!when(old)) return false;
  } while (!state.compare_exchange_weak(old, change(old), std::memory_order_acq_rel));
  return true;
}
} // namespace

uint8_t jshGetSerialDeviceState(IOEventFlags device) {
  auto *state = serialState(device);
  return state ? state->load(std::memory_order_acquire) : 0;
}

void jshSetFlowControlEnabled(IOEventFlags device, bool enabled) {
  if (auto *state = serialState(device)) {
    if (enabled) state->fetch_or(SDS_FLOW_CONTROL_XON_XOFF);
    else state->fetch_and(static_cast<uint8_t>(~SDS_FLOW_CONTROL_XON_XOFF));
  }
}

void jshSetFlowControlXON(IOEventFlags device, bool hostShouldTransmit) {
  auto *state = serialState(device);
  if (!state) return;
  bool changed;
  if (hostShouldTransmit) {
    changed = updateStateIf(
        *state,
        [](uint8_t s) {
          return (s & SDS_FLOW_CONTROL_XON_XOFF) &&
                 (s & (SDS_XON_PENDING | SDS_XOFF_SENT)) == SDS_XOFF_SENT;
        },
        [](uint8_t s) { return static_cast<uint8_t>(s | SDS_XON_PENDING); });
  } else {
    changed = updateStateIf(
        *state,
        [](uint8_t s) {
          return (s & SDS_FLOW_CONTROL_XON_XOFF) && !(s & (SDS_XOFF_PENDING | SDS_XOFF_SENT));
        },
        [](uint8_t s) { return static_cast<uint8_t>(s | SDS_XOFF_PENDING); });
  }
  if (changed) jshUSARTKick(device);
}

namespace {
// A pending XOFF or XON goes out before any queued byte; -1 when none is pending.
int takeFlowControlChar(IOEventFlags device) {
  auto *state = serialState(device);
  if (!state) return -1;
  uint8_t old = state->load(std::memory_order_relaxed), next;
  int ch;
  do {
    if (old & SDS_XOFF_PENDING) {
      next = static_cast<uint8_t>((old & ~SDS_XOFF_PENDING) | SDS_XOFF_SENT);
      ch = CHAR_XOFF;
    } else if (old & SDS_XON_PENDING) {
      next = static_cast<uint8_t>(old & ~(SDS_XON_PENDING | SDS_XOFF_SENT));
      ch = CHAR_XON;
    } else {
      return -1;
    }
  } while (!state->compare_exchange_weak(old, next, std::memory_order_acq_rel));
  return ch;
}
} // namespace

// ---- the transmit queue -------------------------------------------------------------------------
// The main thread appends at txHead (release after the slot is written); the input thread takes
// from txTail. Operations that rewrite entries in the middle (taking a byte that is not the
// oldest, re-addressing, clearing a device) are serialised by txReorganise; appending is not.
// A producer waiting for room sleeps on txTail (an atomic wait), which every take notifies.
namespace {
void transmitBusy(bool busy) {
  if (jshDeviceHooks.transmitBusy) jshDeviceHooks.transmitBusy(busy);
}

struct TxEntry {
  uint8_t flags; // device in bits 0-5; bits 6-7 travel with the byte
  uint8_t data;
};
TxEntry txBuffer[TXBUFFERMASK + 1];
std::atomic<uint8_t> txHead{0}, txTail{0};
std::mutex txReorganise;

bool transmitQueueFull() {
  return static_cast<uint8_t>(txHead.load(std::memory_order_relaxed) + 1) ==
         txTail.load(std::memory_order_acquire);
}

// Sleeps while `blocked()` holds, looking again each time the consumer takes bytes.
template <typename Blocked> void waitForConsumer(Blocked blocked) {
  for (;;) {
    uint8_t tail = txTail.load(std::memory_order_acquire);
    if (!blocked()) return;
    txTail.wait(tail, std::memory_order_acquire);
  }
}

void setTail(uint8_t tail) {
  txTail.store(tail, std::memory_order_release);
  txTail.notify_all();
}

// Waits for a free slot, shown as busy. Returns the device the byte now goes to: a byte for Limbo
// while Limbo was the console follows the console if it moved during the wait.
IOEventFlags waitForTransmitSlot(IOEventFlags device) {
  if (!transmitQueueFull()) return device;
  bool forConsoleInLimbo = device == DEV_LIMBO && jshGetConsoleDevice() == DEV_LIMBO;
  transmitBusy(true);
  waitForConsumer(transmitQueueFull);
  if (forConsoleInLimbo) device = jshGetConsoleDevice();
  transmitBusy(false);
  return device;
}

void terminalPut(uint8_t byte);
} // namespace

void jshTransmit(IOEventFlags device, uint8_t data) {
  switch (device) {
  case DEV_LOOPBACKA: jshPushIOCharEvent(DEV_LOOPBACKB, static_cast<char>(data)); return;
  case DEV_LOOPBACKB: jshPushIOCharEvent(DEV_LOOPBACKA, static_cast<char>(data)); return;
  case DEV_TERMINAL: terminalPut(data); return;
  case DEV_NONE: return;
  default: break;
  }
  IOEventFlags to = waitForTransmitSlot(device);
  if (to != device) { // the console's new device may be one that is not queued (terminal, loopback)
    jshTransmit(to, data);
    return;
  }
  uint8_t head = txHead.load(std::memory_order_relaxed);
  txBuffer[head] = {device, data};
  txHead.store(static_cast<uint8_t>(head + 1), std::memory_order_release);
  jshUSARTKick(device);
}

bool jshHasTransmitData() {
  return txHead.load(std::memory_order_acquire) != txTail.load(std::memory_order_acquire);
}

IOEventFlags jshGetDeviceToTransmit() {
  std::lock_guard<std::mutex> guard(txReorganise);
  uint8_t tail = txTail.load(std::memory_order_relaxed);
  if (tail == txHead.load(std::memory_order_acquire)) return DEV_NONE;
  return jshDeviceOf(txBuffer[tail].flags);
}

int jshGetCharToTransmit(IOEventFlags device) {
  uint8_t byte;
  return jshGetCharsToTransmit(device, &byte, 1) ? byte : -1;
}

// The first `taken` entries of the device are removed from the oldest part of the queue: the
// other entries below the last one taken move up over the gaps, keeping their order, and the
// tail moves up by `taken`.
size_t jshGetCharsToTransmit(IOEventFlags device, uint8_t *buffer, size_t max) {
  size_t n = 0;
  int flow = max ? takeFlowControlChar(device) : -1;
  if (flow >= 0) buffer[n++] = static_cast<uint8_t>(flow);
  if (n == max) return n;
  std::lock_guard<std::mutex> guard(txReorganise);
  uint8_t tail = txTail.load(std::memory_order_relaxed);
  uint8_t head = txHead.load(std::memory_order_acquire);
  uint8_t last = tail;
  size_t taken = 0;
  for (uint8_t i = tail; i != head && n < max; i++) {
    if (jshDeviceOf(txBuffer[i].flags) != device) continue;
    buffer[n++] = txBuffer[i].data;
    last = i;
    taken++;
  }
  if (!taken) return n;
  uint8_t to = last;
  for (uint8_t i = last;; i--) {
    if (jshDeviceOf(txBuffer[i].flags) != device) txBuffer[to--] = txBuffer[i];
    if (i == tail) break;
  }
  setTail(static_cast<uint8_t>(tail + taken));
  return n;
}

uint64_t jshGetDevicesToTransmit() {
  uint64_t devices = 0;
  for (IOEventFlags d = DEV_LOOPBACKA; d <= DEV_SERIAL_LAST; d++)
    if (jshGetSerialDeviceState(d) & (SDS_XOFF_PENDING | SDS_XON_PENDING)) devices |= 1ull << d;
  std::lock_guard<std::mutex> guard(txReorganise);
  uint8_t head = txHead.load(std::memory_order_acquire);
  for (uint8_t i = txTail.load(std::memory_order_relaxed); i != head; i++)
    devices |= 1ull << jshDeviceOf(txBuffer[i].flags);
  return devices;
}

void jshTransmitFlush() {
  if (!jshHasTransmitData()) return;
  transmitBusy(true);
  waitForConsumer(jshHasTransmitData);
  transmitBusy(false);
}

void jshTransmitClearDevice(IOEventFlags device) {
  if (auto *state = serialState(device))
    state->fetch_and(static_cast<uint8_t>(~(SDS_XOFF_PENDING | SDS_XON_PENDING)));
  std::lock_guard<std::mutex> guard(txReorganise);
  // Only the main thread appends, and it is here, so the head may move back.
  uint8_t tail = txTail.load(std::memory_order_relaxed);
  uint8_t head = txHead.load(std::memory_order_relaxed);
  uint8_t kept = tail;
  for (uint8_t i = tail; i != head; i++)
    if (jshDeviceOf(txBuffer[i].flags) != device) txBuffer[kept++] = txBuffer[i];
  txHead.store(kept, std::memory_order_release);
}

void jshTransmitMove(IOEventFlags from, IOEventFlags to) {
  std::lock_guard<std::mutex> guard(txReorganise);
  uint8_t head = txHead.load(std::memory_order_relaxed);
  for (uint8_t i = txTail.load(std::memory_order_relaxed); i != head; i++)
    if (jshDeviceOf(txBuffer[i].flags) == from)
      txBuffer[i].flags = static_cast<uint8_t>((txBuffer[i].flags & EV_CHARS_MASK) | to);
}

// ---- console output -----------------------------------------------------------------------------
// terminalLock guards the buffer, the timer's state and the write itself, so bytes reach the
// terminal in the order they came whichever thread writes them. Bytes that stdio holds for
// standard output were printed earlier and go first.
namespace {
constexpr size_t TERMINAL_BUFFER_SIZE = 8192;
std::mutex terminalLock;
char terminalBuffer[TERMINAL_BUFFER_SIZE];
std::atomic<size_t> terminalUsed{0}; // read without the lock only on the way to a crash
JsSysTime terminalSince = 0;         // when the oldest buffered byte came
unsigned terminalHolds = 0;          // main thread only
int terminalTimer = -1;              // a timerfd, armed while held bytes wait
bool terminalTimerArmed = false;

// Blocks while the terminal cannot take more; on any other error the rest is dropped.
void writeAll(int fd, const char *data, size_t n) {
  while (n) {
    ssize_t done = write(fd, data, n);
    if (done > 0) {
      data += done;
      n -= static_cast<size_t>(done);
    } else if (done < 0 && errno == EAGAIN) {
      struct pollfd p {
        fd, POLLOUT, 0
      };
      poll(&p, 1, -1);
    } else if (done == 0 || errno != EINTR) {
      return;
    }
  }
}

void setTimer(bool arm) {
  if (terminalTimer < 0 || arm == terminalTimerArmed) return;
  struct itimerspec when {}; // all zero: disarmed
  if (arm) when.it_value.tv_nsec = JSH_TERMINAL_HOLD_MS * 1000000L;
  timerfd_settime(terminalTimer, 0, &when, nullptr);
  terminalTimerArmed = arm;
}

void flushLocked() {
  size_t n = terminalUsed.load(std::memory_order_relaxed);
  if (n) writeAll(STDOUT_FILENO, terminalBuffer, n);
  terminalUsed.store(0, std::memory_order_relaxed);
  setTimer(false);
}

// Appends one byte; true when the buffer must be written now.
bool appendLocked(uint8_t byte, bool held) {
  size_t n = terminalUsed.load(std::memory_order_relaxed);
  if (n == 0 && held) {
    terminalSince = jshGetSystemTime();
    setTimer(true);
  }
  terminalBuffer[n++] = static_cast<char>(byte);
  terminalUsed.store(n, std::memory_order_release);
  if (!held || n == TERMINAL_BUFFER_SIZE) return true;
  // Lines printed by long-running code show without waiting for the input thread.
  return byte == '\n' &&
         jshGetSystemTime() - terminalSince >= jshGetTimeFromMilliseconds(JSH_TERMINAL_HOLD_MS);
}

void terminalPut(uint8_t byte) {
  bool held = terminalHolds > 0;
  if (!held) std::fflush(stdout);
  std::lock_guard<std::mutex> guard(terminalLock);
  if (appendLocked(byte, held)) {
    if (held) std::fflush(stdout);
    flushLocked();
  }
}

void flushAtExit() { jshTerminalFlush(); }
} // namespace

void jshTerminalHold() { terminalHolds++; }

void jshTerminalRelease() {
  if (terminalHolds && --terminalHolds == 0) jshTerminalFlush();
}

void jshTerminalFlush() {
  if (terminalUsed.load(std::memory_order_acquire) == 0) return;
  std::fflush(stdout);
  std::lock_guard<std::mutex> guard(terminalLock);
  flushLocked();
}

void jshTerminalWrite(const uint8_t *data, size_t n) {
  std::lock_guard<std::mutex> guard(terminalLock);
  while (n) {
    size_t used = terminalUsed.load(std::memory_order_relaxed);
    size_t chunk = std::min(n, TERMINAL_BUFFER_SIZE - used);
    std::memcpy(terminalBuffer + used, data, chunk);
    terminalUsed.store(used + chunk, std::memory_order_release);
    data += chunk;
    n -= chunk;
    if (n) flushLocked();
  }
  flushLocked();
}

int jshTerminalLateFd() { return terminalTimer; }

void jshTerminalFlushLate() {
  uint64_t expirations;
  ssize_t ignored = read(terminalTimer, &expirations, sizeof expirations);
  (void)ignored;
  std::lock_guard<std::mutex> guard(terminalLock);
  flushLocked();
}

void jshTerminalFlushFromSignal() {
  size_t n = terminalUsed.exchange(0);
  if (n > TERMINAL_BUFFER_SIZE) return;
  ssize_t ignored = write(STDOUT_FILENO, terminalBuffer, n);
  (void)ignored;
}

// ---- native watch callbacks and initialisation --------------------------------------------------
namespace {
std::atomic<JshEventCallback> jshEventCallbacks[DEV_WATCH_COUNT];
}

void jshSetEventCallback(IOEventFlags channel, JshEventCallback callback) {
  if (jshIsWatchDevice(channel)) jshEventCallbacks[channel - DEV_WATCH_1].store(callback);
}

void jshPushIOWatchEvent(IOEventFlags channel) {
  if (!jshIsWatchDevice(channel)) return;
  bool state = jshGetWatchedPinState(channel);
  if (JshEventCallback cb = jshEventCallbacks[channel - DEV_WATCH_1].load()) {
    cb(state, channel);
    return;
  }
  jshPushIOEvent(static_cast<IOEventFlags>(channel | (state ? EV_WATCH_STATE : 0)),
                 jshGetSystemTime());
}

// Also called by reset in the middle of a pass: buffered console output and its holds stay.
void jshInitDevices() {
  if (terminalTimer < 0) {
    terminalTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    std::atexit(flushAtExit);
  }
  jspDeviceHooks = {jshFromDeviceString, jshGetDeviceString};
  jshResetPinStateIsManual();
  for (auto &s : jshSerialDeviceStates) s.store(0);
  jshSerialDeviceStates[DEV_TERMINAL - DEV_LOOPBACKA].store(SDS_FLOW_CONTROL_XON_XOFF);
  for (auto &cb : jshEventCallbacks) cb.store(nullptr);
}

void jshResetDevices() { jshInitDevices(); }

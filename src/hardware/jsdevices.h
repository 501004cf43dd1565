// Device I/O queues: device numbers and names, the input event queue (received characters and
// timestamped pin edges, towards the event loop), the transmit queue (bytes towards devices),
// XON/XOFF flow control of serial input, the native per-channel watch callbacks and the console's
// output buffer. Owns the static queues, flow-control states and the output buffer; the hardware
// layer services the devices. The console output has its own lock (any thread may write it).
// Threads: the input queue has two producers (input thread, main thread via loopback) and one
// consumer (main thread); the transmit queue one producer (main) and one consumer (input thread).
// Cells only in the device-object lookups (main thread), which return their result locked.
#pragma once

#include <cstddef>
#include <cstdint>

// The system time: signed microseconds since the Unix epoch (read by jshGetSystemTime).
using JsSysTime = int64_t;

// ---- device numbers (low 6 bits of an event's flags byte) ---------------------------------------
using IOEventFlags = uint8_t;

constexpr IOEventFlags DEV_NONE = 0;
constexpr IOEventFlags DEV_WATCH_1 = 1;
constexpr IOEventFlags DEV_WATCH_16 = 16;
constexpr unsigned DEV_WATCH_COUNT = 16;
constexpr IOEventFlags DEV_LOOPBACKA = 17;
constexpr IOEventFlags DEV_LOOPBACKB = 18;
constexpr IOEventFlags DEV_LIMBO = 19;
constexpr IOEventFlags DEV_TERMINAL = 20;
constexpr IOEventFlags DEV_SERIAL1 = 21;
constexpr IOEventFlags DEV_SERIAL2 = 22;
constexpr IOEventFlags DEV_SERIAL3 = 23;
constexpr IOEventFlags DEV_SERIAL_LAST = 26;    // last serial-type number
constexpr IOEventFlags DEV_SERIAL1_STATUS = 27; // status of port (number - 6)
constexpr IOEventFlags DEV_SERIAL_STATUS_LAST = 32;
constexpr IOEventFlags DEV_SPI1 = 33;
constexpr IOEventFlags DEV_SPI_LAST = 35;
constexpr IOEventFlags DEV_I2C1 = 36;
constexpr IOEventFlags DEV_I2C_LAST = 38;
constexpr unsigned DEV_COUNT = DEV_I2C_LAST + 1;

// Flags byte: device in bits 0-5, bits 6-7 by kind of event.
constexpr IOEventFlags EV_DEVICE_MASK = 0x3F;
constexpr unsigned EV_CHARS_SHIFT = 6; // characters: count - 1
constexpr IOEventFlags EV_CHARS_MASK = 0xC0;
constexpr IOEventFlags EV_WATCH_STATE = 0x40; // pin watch: the new state is high
constexpr IOEventFlags EV_SERIAL_STATUS_FRAMING_ERR = 0x40;
constexpr IOEventFlags EV_SERIAL_STATUS_PARITY_ERR = 0x80;

inline IOEventFlags jshDeviceOf(IOEventFlags flags) { return flags & EV_DEVICE_MASK; }
inline bool jshIsWatchDevice(IOEventFlags d) { return d >= DEV_WATCH_1 && d <= DEV_WATCH_16; }
// Serial-type devices take part in flow control and feed the Serial objects.
inline bool jshIsSerialDevice(IOEventFlags d) { return d >= DEV_LOOPBACKA && d <= DEV_SERIAL_LAST; }
inline bool jshIsSerialStatusDevice(IOEventFlags d) {
  return d >= DEV_SERIAL1_STATUS && d <= DEV_SERIAL_STATUS_LAST;
}

const char *jshGetDeviceString(IOEventFlags device); // "" when the number has no name
IOEventFlags jshFromDeviceString(const char *name);  // 0 for anything not a named device

struct JsVar;
// The device's object: the root's child named jshGetDeviceString(device), locked; none when the
// device has no name or nothing of that name exists.
[[nodiscard]] JsVar *jshGetDeviceObject(IOEventFlags device);
// The device number an object made under a device name carries ("DEV" + number in its first four
// data bytes, see jspNewObject); 0 for anything else.
IOEventFlags jsiGetDeviceFromClass(JsVar *obj);

// The console's device: DEV_TERMINAL unless Serial.setConsole moved it (the console's
// jsiSetConsoleDevice does, with its messages). Read by the input thread for Ctrl-C.
IOEventFlags jshGetConsoleDevice();
void jshSetConsoleDevice(IOEventFlags device);

// What the queues tell the layers above, set at start-up: transmitBusy while the main thread
// waits for room in the transmit queue (the console shows it on the busy indicator).
struct JshDeviceHooks {
  void (*transmitBusy)(bool busy);
};
extern JshDeviceHooks jshDeviceHooks;

// ---- the input event record ---------------------------------------------------------------------
struct IOEvent {
  IOEventFlags flags;
  uint8_t data[4]; // characters, first in data[0]; or the low 32 bits of the time, little-endian
};
static_assert(sizeof(IOEvent) == 5, "an event record is 5 bytes");

constexpr unsigned IOBUFFERMASK = 255; // 256 slots, at most 255 events
constexpr unsigned TXBUFFERMASK = 255;

inline unsigned jshEventCharCount(const IOEvent &ev) { return 1u + (ev.flags >> EV_CHARS_SHIFT); }
// The full time of a watch event, rebuilt from its low 32 bits and the current time; right for
// events younger than 2^32 us (about 71 minutes).
JsSysTime jshGetEventTime(const IOEvent &ev, JsSysTime now);

// ---- input side ---------------------------------------------------------------------------------
void jshPushIOCharEvent(IOEventFlags device, char ch);
void jshPushIOEvent(IOEventFlags flags, JsSysTime time);
void jshPushIOWatchEvent(IOEventFlags channel);
bool jshPopIOEvent(IOEvent *result);
bool jshPopIOEventOfType(IOEventFlags device, IOEvent *result);
bool jshHasEvents();
bool jshIsTopEvent(IOEventFlags device);
unsigned jshGetEventsUsed();
bool jshHasEventSpaceForChars(unsigned n);
void jshIOEventOverflowed();

// The input thread stops reading while the queue is too full. It asks to be woken
// (jshKickInputThread) once at most `level` events are in use; true when that is already so, in
// which case no wake-up is promised and it reads on.
bool jshWakeInputThreadAt(unsigned level);

// ---- transmit side ------------------------------------------------------------------------------
// Main thread only. Waits, marked BUSY_TRANSMITTING, while the queue is full; a byte for Limbo
// as the console goes to the console's new device if the console moved meanwhile. The terminal
// is not queued: its bytes go to the console output below.
void jshTransmit(IOEventFlags device, uint8_t data);
IOEventFlags jshGetDeviceToTransmit();
int jshGetCharToTransmit(IOEventFlags device); // -1 when nothing waits for the device
// Up to `max` bytes for the device in one go: a pending XOFF/XON first, then queued bytes in order.
size_t jshGetCharsToTransmit(IOEventFlags device, uint8_t *buffer, size_t max);
// Bit d set: bytes are queued for device d, or it has an XOFF/XON pending.
uint64_t jshGetDevicesToTransmit();
bool jshHasTransmitData();
void jshTransmitFlush(); // waits until the input thread has taken every queued byte
void jshTransmitClearDevice(IOEventFlags device);
void jshTransmitMove(IOEventFlags from, IOEventFlags to);

// ---- flow control and callbacks -----------------------------------------------------------------
constexpr uint8_t SDS_XOFF_PENDING = 0x01;
constexpr uint8_t SDS_XON_PENDING = 0x02;
constexpr uint8_t SDS_XOFF_SENT = 0x04;
constexpr uint8_t SDS_FLOW_CONTROL_XON_XOFF = 0x08;
constexpr char CHAR_XON = 17, CHAR_XOFF = 19;
constexpr unsigned IOBUFFER_XOFF = 192; // events in use that ask the sender to stop
constexpr unsigned IOBUFFER_XON = 94;   // events in use at or below which it may resume

uint8_t jshGetSerialDeviceState(IOEventFlags device); // 0 for non-serial devices
void jshSetFlowControlEnabled(IOEventFlags device, bool enabled);
void jshSetFlowControlXON(IOEventFlags device, bool hostShouldTransmit);

using JshEventCallback = void (*)(bool state, IOEventFlags channel);
void jshSetEventCallback(IOEventFlags channel, JshEventCallback callback);

// ---- console output -----------------------------------------------------------------------------
// The terminal's bytes are collected in a buffer while output is held (a pass of the event loop,
// a script's top level: jshTerminalHold ... jshTerminalRelease) and written with one write() when
// the last hold ends, when the buffer is full, before the loop sleeps (jshTerminalFlush) and once
// the oldest byte has waited JSH_TERMINAL_HOLD_MS: the input thread writes them then, so that code
// running for long still shows its output. Unheld, every byte is written at once.
constexpr int JSH_TERMINAL_HOLD_MS = 5;
void jshTerminalHold();    // main thread
void jshTerminalRelease(); // main thread
void jshTerminalFlush();   // any thread
// Appends bytes and writes them at once (the input thread, for terminal bytes it was queued).
void jshTerminalWrite(const uint8_t *data, size_t n);
// A descriptor that becomes readable when buffered output has waited too long; the input thread
// polls it and then calls jshTerminalFlushLate. -1 when there is none.
int jshTerminalLateFd();
void jshTerminalFlushLate();
// What is buffered, written without locking: only for a signal handler before the process dies.
void jshTerminalFlushFromSignal();

// Empty queues and flow-control states; also installs the device names in the executor, which
// marks objects made under a device's name.
void jshInitDevices();
void jshResetDevices();

#include "jshardware.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "jsevents.h"
#include "jshbaud.h"
#include "jsparse.h"
#include "jstimer.h"
#include "jsutils.h"
#include "jsvarconv.h"

// ================================================================================================
// State
// ================================================================================================
// The main thread writes the per-pin tables when it configures or watches pins; the input thread
// reads them (and owns gpioLastState while a pin is watched). Each entry is one atomic byte.
namespace {
std::atomic<uint8_t> gpioState[JSH_PIN_COUNT]; // also read by the timer thread's pin writes
std::atomic<uint8_t> gpioEventFlags[JSH_PIN_COUNT];
std::atomic<bool> gpioShouldWatch[JSH_PIN_COUNT];
std::atomic<uint8_t> gpioLastState[JSH_PIN_COUNT];
std::atomic<bool> gpioEdgeArmed[JSH_PIN_COUNT]; // "both" was written to the pin's "edge" file

// Open device files by device number, -1 when closed. ioDevicesLock is held by the main thread
// while it opens or closes a file and by the input thread while it reads or writes them, so a
// descriptor is never used after its number was closed and reused.
int ioDevices[DEV_COUNT];
std::mutex ioDevicesLock;
// Counts the opens and closes of each device (under ioDevicesLock), so that the input thread
// knows a file from an earlier one that had the same descriptor number.
unsigned ioDeviceGeneration[DEV_COUNT];

std::string gpioRoot = JSH_GPIO_ROOT_DEFAULT;
unsigned gpioBase = 0; // sysfs number of pin 0: the GPIO chip's base

std::atomic<bool> isInitialised{false};
pthread_t inputThread;
bool inputThreadRunning = false;
int wakePipe[2] = {-1, -1}; // a byte written here ends the input thread's wait at once

struct termios orig_termios;
bool terminal_set = false;
} // namespace

// ================================================================================================
// Terminal
// ================================================================================================
namespace {
// Buffered console output is written first, while the terminal is still raw.
void reset_terminal_mode() {
  jshTerminalFlush();
  if (terminal_set) tcsetattr(STDIN_FILENO, TCSANOW, &orig_termios);
}

// Crash and termination signals write the buffered console output and put the terminal back
// before the process dies. Termination signals are only taken over while nobody else handles them
// (the console host catches its own); crash signals too, unless a terminal must be restored.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// SIGPIPE ends a program whose output went to a reader that left (`quorvane x.js | head -1`).
constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE};
struct sigaction previousAction[NSIG];

void restoreTerminalAndRedeliver(int sig) {
  jshTerminalFlushFromSignal();
  if (terminal_set) tcsetattr(STDIN_FILENO, TCSANOW, &orig_termios);
  sigaction(sig, &previousAction[sig], nullptr);
  raise(sig); // delivered with the previous disposition once this handler returns
}

void hookSignal(int sig, bool onlyIfDefault) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return;
  if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == restoreTerminalAndRedeliver) return;
  if (onlyIfDefault && ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)) return;
  previousAction[sig] = old;
  struct sigaction action {};
  action.sa_handler = restoreTerminalAndRedeliver;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(sig, &action, nullptr);
}

// A write past the file-size limit (ulimit -f) fails with EFBIG instead of ending the process, so
// that file writes and save() report it like any other failed write and nothing is left half
// done. Left alone when someone else already decided.
void ignoreFileSizeSignal() {
  struct sigaction old {};
  if (sigaction(SIGXFSZ, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
      old.sa_handler != SIG_DFL)
    return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void hookSignals(bool forTerminal) {
  for (int sig : kCrashSignals) hookSignal(sig, !forTerminal);
  for (int sig : kTerminationSignals) hookSignal(sig, true);
  ignoreFileSizeSignal();
}

void enterRawMode() {
  if (terminal_set) return;                          // once per process
  if (tcgetattr(STDIN_FILENO, &orig_termios) != 0) { // not a terminal: nothing to change
    hookSignals(false);
    return;
  }
  terminal_set = true;
  std::atexit(reset_terminal_mode);
  hookSignals(true);
  struct termios raw = orig_termios;
  cfmakeraw(&raw);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}
} // namespace

// ================================================================================================
// Sysfs GPIO
// ================================================================================================
namespace {
std::string gpioPath(Pin pin, const char *suffix) {
  return gpioRoot + "/gpio" + std::to_string(gpioBase + pin) + suffix;
}

// Files that cannot be opened are skipped: a pin without permission simply does nothing.
bool writeFile(const std::string &path, const char *text) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  size_t length = std::strlen(text);
  bool written = write(fd, text, length) == static_cast<ssize_t>(length);
  close(fd);
  return written;
}

void writeNumber(const std::string &path, unsigned n) {
  writeFile(path, std::to_string(n).c_str());
}

std::string readSmallFile(const std::string &path) {
  char buf[64];
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return "";
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == ' ')) n--;
  return std::string(buf, static_cast<size_t>(n));
}

// Current kernels number sysfs GPIOs from each chip's base (512 and up), older ones from 0. The
// header's pins are the SoC's pin controller (label "pinctrl-..."); failing that, the chip with
// the lowest base that has at least 32 lines. No chip listed: numbers start at 0.
unsigned findGpioBase(const std::string &root) {
  DIR *dir = opendir(root.c_str());
  if (!dir) return 0;
  long best = -1, pinctrl = -1;
  while (const dirent *e = readdir(dir)) {
    if (std::strncmp(e->d_name, "gpiochip", 8) != 0) continue;
    std::string chip = root + "/" + e->d_name;
    std::string baseText = readSmallFile(chip + "/base");
    if (baseText.empty()) continue;
    long base = std::strtol(baseText.c_str(), nullptr, 10);
    long lines = std::strtol(readSmallFile(chip + "/ngpio").c_str(), nullptr, 10);
    if (base < 0 || lines < static_cast<long>(JSH_PIN_COUNT)) continue;
    if (readSmallFile(chip + "/label").rfind("pinctrl-", 0) == 0 && (pinctrl < 0 || base < pinctrl))
      pinctrl = base;
    if (best < 0 || base < best) best = base;
  }
  closedir(dir);
  long base = pinctrl >= 0 ? pinctrl : best;
  return base > 0 ? static_cast<unsigned>(base) : 0;
}

bool isOpenDrain(uint8_t state) {
  state &= JSHPINSTATE_MASK;
  return state == JSHPINSTATE_GPIO_OUT_OPENDRAIN || state == JSHPINSTATE_AF_OUT_OPENDRAIN;
}

bool pinIsValidOrError(Pin pin) {
  if (jshIsPinValid(pin)) return true;
  jsError("Invalid pin!");
  return false;
}
} // namespace

// Open drain is emulated, since sysfs cannot configure it: a released pin is an input (the
// line's pull-up takes it high), a low one an output driven low, so it never drives high.
void jshPinSetState(Pin pin, uint8_t state) {
  if (!jshIsPinValid(pin)) return;
  if (state != gpioState[pin]) {
    if (gpioState[pin] == JSHPINSTATE_UNDEFINED) writeNumber(gpioRoot + "/export", gpioBase + pin);
    bool out = jshPinStateIsOutput(state) && !isOpenDrain(state);
    writeFile(gpioPath(pin, "/direction"), out ? "out" : "in");
  }
  gpioState[pin] = state;
}

uint8_t jshPinGetState(Pin pin) { return jshIsPinValid(pin) ? gpioState[pin].load() : 0; }

void jshPinSetValue(Pin pin, bool value) {
  if (!jshIsPinValid(pin)) return;
  if (isOpenDrain(gpioState[pin])) writeFile(gpioPath(pin, "/direction"), value ? "in" : "low");
  else writeFile(gpioPath(pin, "/value"), value ? "1" : "0");
}

bool jshPinGetValue(Pin pin) {
  if (!jshIsPinValid(pin)) return false;
  int fd = open(gpioPath(pin, "/value").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[20];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  return std::strtol(buf, nullptr, 10) != 0;
}

void jshPinPulse(Pin pin, bool value, double seconds) {
  if (!pinIsValidOrError(pin)) return;
  jshPinSetState(pin, JSHPINSTATE_GPIO_OUT);
  jshPinSetValue(pin, value);
  // In slices, so that Ctrl-C ends even a long pulse; times that are not finite are no pulse.
  if (std::isfinite(seconds) && seconds > 0) {
    JsSysTime end = jshGetSystemTime() + static_cast<JsSysTime>(seconds * 1000000);
    for (JsSysTime left; !jspIsInterrupted() && (left = end - jshGetSystemTime()) > 0;)
      usleep(static_cast<useconds_t>(left < 10000 ? left : 10000));
  }
  jshPinSetValue(pin, !value);
}

double jshPinAnalog(Pin) {
  jsError("Analog is not supported on this device.");
  return 0;
}
int jshPinAnalogFast(Pin) { return 0; }
uint16_t jshPinAnalogOutput(Pin, double, double, unsigned) { return 0; }
uint16_t jshGetCurrentPinFunction(Pin) { return 0; }
void jshSetOutputValue(uint16_t, int) {}
double jshReadTemperature() { return std::numeric_limits<double>::quiet_NaN(); }
double jshReadVRef() { return std::numeric_limits<double>::quiet_NaN(); }
unsigned jshGetRandomNumber() { return static_cast<unsigned>(std::rand()); }

// ================================================================================================
// Watching pins
// ================================================================================================
namespace {
// The lowest channel no pin holds, 0 when all 16 are taken.
IOEventFlags freeChannel() {
  for (IOEventFlags ch = DEV_WATCH_1; ch <= DEV_WATCH_16; ch++) {
    bool used = false;
    for (Pin p = 0; p < JSH_PIN_COUNT && !used; p++) used = gpioEventFlags[p].load() == ch;
    if (!used) return ch;
  }
  return DEV_NONE;
}

void stopWatching(Pin pin) {
  bool wasWatched = gpioShouldWatch[pin].exchange(false);
  gpioEventFlags[pin].store(DEV_NONE);
  if (gpioEdgeArmed[pin].exchange(false)) writeFile(gpioPath(pin, "/edge"), "none");
  if (wasWatched) jshKickInputThread(); // it closes the value file
}
} // namespace

bool jshCanWatch(Pin pin) { return jshIsPinValid(pin) && freeChannel() != DEV_NONE; }

IOEventFlags jshPinWatch(Pin pin, bool shouldWatch) {
  if (!pinIsValidOrError(pin)) return DEV_NONE;
  if (!shouldWatch) {
    stopWatching(pin);
    return DEV_NONE;
  }
  IOEventFlags channel = gpioEventFlags[pin].load();
  if (channel == DEV_NONE) channel = freeChannel();
  if (channel == DEV_NONE) {
    jsError("You can only have a maximum of 16 watches!");
    stopWatching(pin);
    return DEV_NONE;
  }
  jshPinSetState(pin, JSHPINSTATE_GPIO_IN);
  // A sysfs value file reports both edges to poll() (POLLPRI) once its "edge" file says so.
  if (!gpioEdgeArmed[pin].load())
    gpioEdgeArmed[pin].store(writeFile(gpioPath(pin, "/edge"), "both"));
  // The input thread compares against the value seen now, so it is stored before it starts.
  gpioLastState[pin].store(jshPinGetValue(pin));
  gpioEventFlags[pin].store(channel);
  if (!gpioShouldWatch[pin].exchange(true)) jshKickInputThread(); // it opens the value file
  return channel;
}

bool jshGetWatchedPinState(IOEventFlags channel) {
  if (channel == DEV_NONE) return false;
  for (Pin p = 0; p < JSH_PIN_COUNT; p++)
    if (gpioEventFlags[p].load() == channel) return jshPinGetValue(p);
  return false;
}

bool jshIsEventForPin(const IOEvent *event, Pin pin) {
  if (!jshIsPinValid(pin)) return false;
  IOEventFlags channel = gpioEventFlags[pin].load();
  return channel != DEV_NONE && jshDeviceOf(event->flags) == channel;
}

// ================================================================================================
// Serial, SPI and I2C device files
// ================================================================================================
namespace {
struct BaudRate {
  uint32_t rate;
  speed_t speed;
};
constexpr BaudRate kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool speedForRate(uint32_t rate, speed_t *speed) {
  for (const auto &b : kBaudRates)
    if (b.rate == rate) {
      *speed = b.speed;
      return true;
    }
  return false;
}

tcflag_t characterSize(uint8_t bytesize) {
  switch (bytesize) {
  case 6: return CS6;
  case 7: return CS7;
  case 8: return CS8;
  default: return CS5;
  }
}

void closeDeviceLocked(IOEventFlags device) {
  if (ioDevices[device] >= 0) {
    close(ioDevices[device]);
    jshKickInputThread(); // it stops polling the file
  }
  ioDevices[device] = -1;
  ioDeviceGeneration[device]++;
}

constexpr size_t MAX_PATH_LENGTH = 255;

bool pathLengthOk(const char *path) {
  if (std::strlen(path) <= MAX_PATH_LENGTH) return true;
  jsError("Device path is too long (at most %d bytes)", static_cast<int>(MAX_PATH_LENGTH));
  return false;
}

// Opens the device file; -1 and the error when it fails (a longer path is refused, not cut).
int openDevice(IOEventFlags device, const char *path) {
  int fd = pathLengthOk(path) ? open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -2;
  if (fd == -1) jsError("Open of path %s failed", path);
  std::lock_guard<std::mutex> guard(ioDevicesLock);
  closeDeviceLocked(device);
  ioDevices[device] = fd < 0 ? -1 : fd;
  if (fd >= 0) jshKickInputThread(); // it polls the new file
  return fd;
}

// A rate outside the fixed table goes through termios2; a rate the line refuses closes the
// device rather than leaving it at some other speed.
bool applySerialSettings(int fd, const JshUSARTInfo *info) {
  struct termios settings;
  if (tcgetattr(fd, &settings) != 0) return true; // a pipe or plain file has no line settings
  bool standard = jshUSARTSettings(&settings, info);
  if (tcsetattr(fd, TCSANOW, &settings) == 0 &&
      (standard || jshSetCustomBaudRate(fd, info->baudRate)))
    return true;
  jsError("No baud rate defined for device");
  return false;
}
} // namespace

bool jshUSARTSettings(struct termios *settings, const JshUSARTInfo *info) {
  speed_t speed;
  bool standard = speedForRate(info->baudRate, &speed);
  if (standard) {
    cfsetispeed(settings, speed);
    cfsetospeed(settings, speed);
  }
  cfmakeraw(settings);
  // The kernel keeps to XOFF/XON from the other end and sends them when its own buffer fills.
  if (info->xOnXOff) settings->c_iflag |= IXON | IXOFF;
  settings->c_cflag |= CREAD | CLOCAL;
  settings->c_cflag = (settings->c_cflag & ~CSIZE) | characterSize(info->bytesize);
  settings->c_cflag &= ~(PARENB | PARODD);
  if (info->parity == 1) settings->c_cflag |= PARENB | PARODD;
  if (info->parity == 2) settings->c_cflag |= PARENB;
  if (info->stopbits == 2) settings->c_cflag |= CSTOPB;
  else settings->c_cflag &= ~CSTOPB;
  return standard;
}

void jshUSARTInitInfo(JshUSARTInfo *info) {
  *info = JshUSARTInfo{9600, NO_PIN, NO_PIN, NO_PIN, 8, 0, 1, false};
}

void jshUSARTOpen(IOEventFlags device, const char *path, const JshUSARTInfo *info) {
  if (device >= DEV_COUNT) return;
  int fd = openDevice(device, path);
  if (fd >= 0 && !applySerialSettings(fd, info)) jshDeviceClose(device);
  jshSetFlowControlEnabled(device, info->xOnXOff);
}

void jshSPIOpen(IOEventFlags device, const char *path, const JshSPIInfo *info) {
  if (pathLengthOk(path)) jshBusOpenSPI(device, path, info);
}

bool jshGetDevicePath(IOEventFlags device, char *buffer, size_t size) {
  JsvLocked obj{jshGetDeviceObject(device)};
  if (!obj || size == 0) return false;
  JsvLocked path{jsvObjectGetChild(obj.get(), "path", 0)};
  if (!jsvIsString(path.get())) return false;
  jsvGetString(path.get(), buffer, size);
  return true;
}

namespace {
// Closes the device and finds the path of its file; reports a missing or too long one.
bool closeAndGetPath(IOEventFlags device, char (&path)[MAX_PATH_LENGTH + 2]) {
  jshDeviceClose(device);
  if (!jshGetDevicePath(device, path, sizeof path)) {
    jsError("No path defined for device");
    return false;
  }
  return pathLengthOk(path);
}
} // namespace

void jshUSARTSetup(IOEventFlags device, const JshUSARTInfo *info) {
  char path[MAX_PATH_LENGTH + 2];
  if (device < DEV_COUNT && closeAndGetPath(device, path)) jshUSARTOpen(device, path, info);
}

void jshSPISetup(IOEventFlags device, const JshSPIInfo *info) {
  char path[MAX_PATH_LENGTH + 2];
  if (device < DEV_COUNT && closeAndGetPath(device, path)) jshSPIOpen(device, path, info);
}

void jshI2CSetup(IOEventFlags device) {
  char path[MAX_PATH_LENGTH + 2];
  if (device < DEV_COUNT && closeAndGetPath(device, path)) jshBusOpenI2C(device, path);
}

bool jshIsDeviceOpen(IOEventFlags device) {
  if (jshBusIsOpen(device)) return true;
  std::lock_guard<std::mutex> guard(ioDevicesLock);
  return device < DEV_COUNT && ioDevices[device] >= 0;
}

void jshDeviceClose(IOEventFlags device) {
  if (device >= DEV_COUNT) return;
  jshBusClose(device);
  std::lock_guard<std::mutex> guard(ioDevicesLock);
  closeDeviceLocked(device);
}

// Wakes the input thread, which sends queued bytes and pending flow-control characters.
void jshUSARTKick(IOEventFlags) { jshKickInputThread(); }

// Transfers are synchronous (jshbus), so there is nothing to switch on or wait for.
int jshSPISend(IOEventFlags device, int data) {
  uint8_t out = static_cast<uint8_t>(data < 0 ? 0xFF : data), in = 0;
  return jshBusSPITransfer(device, &out, &in, 1) ? in : -1;
}
void jshSPISend16(IOEventFlags device, int data) {
  uint8_t out[2] = {static_cast<uint8_t>(data >> 8), static_cast<uint8_t>(data)};
  jshBusSPITransfer(device, out, nullptr, 2);
}
void jshSPISet16(IOEventFlags, bool) {}
void jshSPISetReceive(IOEventFlags, bool) {}
void jshSPIWait(IOEventFlags) {}
void jshI2CWrite(IOEventFlags device, unsigned char address, int nBytes, const unsigned char *data,
                 bool sendStop) {
  if (nBytes >= 0) jshBusI2CWrite(device, address, data, static_cast<size_t>(nBytes), sendStop);
}
void jshI2CRead(IOEventFlags device, unsigned char address, int nBytes, unsigned char *data,
                bool sendStop) {
  if (nBytes <= 0) return;
  if (!jshBusI2CRead(device, address, data, static_cast<size_t>(nBytes), sendStop))
    std::memset(data, 0, static_cast<size_t>(nBytes));
}

// ================================================================================================
// The input thread
// ================================================================================================
// Each round services what the last poll() reported, then sleeps in one poll() over the wake-up
// pipe, the console, the device files, the console output's timer and the watched pins. It has a
// timeout only while a Ctrl-C stage is due or a watched pin can only be compared periodically, so
// an idle console does not wake at all.
namespace {
constexpr unsigned DEVICE_READ_MAX_EVENTS = 126; // device files wait while more events queue
constexpr unsigned READ_CHUNK = 32;
constexpr unsigned CONSOLE_CHUNK = 256;
constexpr size_t WRITE_CHUNK = 256;
constexpr int CTRL_C_STEP_MS = 50;
constexpr int COMPARE_PERIOD_MS = 1; // pins whose value file neither reports edges nor notifies
constexpr int REOPEN_PERIOD_MS = 50; // watched pins whose value file cannot be opened
constexpr long SYSFS_MAGIC_NUMBER = 0x62656572;

// Set by the first kick of a round, cleared when the round starts: one pipe write per round.
std::atomic<bool> kickPending{false};

// ---- what the input thread keeps (input thread only) --------------------------------------------
bool consoleAtEnd = false;
short consoleEvents = 0; // what the last poll said of standard input
// Published once every byte read before the end is in the input queue (read by the main thread).
std::atomic<bool> consoleInputEnded{false};

void markConsoleAtEnd() {
  consoleAtEnd = true;
  consoleInputEnded.store(true);
  jseWake();
}

// A device file as the input thread sees it. A new generation of the device (opened or closed
// since) starts afresh: bytes taken for the old file are dropped with it.
struct DeviceIo {
  unsigned generation = 0;
  bool hungUp = false; // end of file or an error: not read, written or polled until reopened
  short events = 0;    // what the last poll said
  uint8_t pending[WRITE_CHUNK]; // taken from the transmit queue, not yet written
  size_t pendingAt = 0, pendingEnd = 0;
};
DeviceIo deviceIo[DEV_COUNT];

// How a watched pin's changes are noticed: POLLPRI on a sysfs value file with edges armed, an
// inotify watch on any other value file (the fake trees of tests), or comparing every period.
enum class PinSeam : uint8_t { None, Edge, Notify, Compare };
struct PinIo {
  PinSeam seam = PinSeam::None;
  int fd = -1;       // the value file, kept open and re-read from its start
  int wd = -1;       // inotify watch
  bool look = false; // compare on this round
};
PinIo pinIo[JSH_PIN_COUNT];
int inotifyFd = -1;
bool inotifyReady = false, lateOutput = false;
bool ctrlCPending = false;   // a Ctrl-C stage was seen and is being timed
JsSysTime ctrlCLastStep = 0; // when it was first seen, or last moved on

// ---- the console --------------------------------------------------------------------------------
// Room for more characters, keeping a few slots for pin edges and the other producer.
unsigned consoleRoom() {
  unsigned used = jshGetEventsUsed();
  return used + 8 < IOBUFFERMASK ? IOBUFFERMASK - 8 - used : 0;
}

// What does not fit stays in the terminal's own buffer rather than being dropped.
void readConsole() {
  if (consoleAtEnd || !consoleEvents) return;
  if (consoleEvents & POLLNVAL) {
    markConsoleAtEnd(); // no standard input at all
    return;
  }
  unsigned room = consoleRoom();
  if (room == 0) return;
  consoleEvents = 0;
  char buf[CONSOLE_CHUNK];
  ssize_t n = read(STDIN_FILENO, buf, room < sizeof buf ? room : sizeof buf);
  for (ssize_t i = 0; i < n; i++) jshPushIOCharEvent(DEV_TERMINAL, buf[i]);
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) markConsoleAtEnd();
}

// ---- device files -------------------------------------------------------------------------------
void syncDevicesLocked() {
  for (unsigned d = 0; d < DEV_COUNT; d++) {
    DeviceIo &io = deviceIo[d];
    if (io.generation == ioDeviceGeneration[d]) continue;
    io.generation = ioDeviceGeneration[d];
    io.hungUp = false;
    io.events = 0;
    io.pendingAt = io.pendingEnd = 0;
  }
}

bool readable(const DeviceIo &io) {
  return !io.hungUp && (io.events & (POLLIN | POLLHUP | POLLERR | POLLNVAL));
}

// Up to 32 bytes from each device poll() found readable, while the queue is not too full.
void readDevicesLocked() {
  for (unsigned d = 0; d < DEV_COUNT; d++) {
    DeviceIo &io = deviceIo[d];
    if (ioDevices[d] < 0 || !readable(io) || jshGetEventsUsed() > DEVICE_READ_MAX_EVENTS) continue;
    char buf[READ_CHUNK];
    ssize_t n = read(ioDevices[d], buf, sizeof buf);
    for (ssize_t i = 0; i < n; i++) jshPushIOCharEvent(static_cast<IOEventFlags>(d), buf[i]);
    bool failed = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
    // A device that hangs up stays readable for ever: it is left alone rather than spun on.
    if (failed || (n < 0 && (io.events & (POLLHUP | POLLERR | POLLNVAL)))) io.hungUp = true;
    io.events = 0;
  }
}

// Whether the console or a device file is left unread for want of room in the queue.
bool needsRoomLocked() {
  if (!consoleAtEnd && consoleRoom() == 0) return true;
  if (jshGetEventsUsed() <= DEVICE_READ_MAX_EVENTS) return false;
  for (unsigned d = 0; d < DEV_COUNT; d++)
    if (ioDevices[d] >= 0 && !deviceIo[d].hungUp) return true;
  return false;
}

// Writes what the device has pending; what it cannot take yet waits for POLLOUT. Bytes for a
// closed or hung-up device are discarded, as for Limbo.
void writePendingLocked(IOEventFlags device) {
  DeviceIo &io = deviceIo[device];
  int fd = ioDevices[device];
  while (io.pendingAt < io.pendingEnd && fd >= 0 && !io.hungUp) {
    ssize_t n = write(fd, io.pending + io.pendingAt, io.pendingEnd - io.pendingAt);
    if (n > 0) io.pendingAt += static_cast<size_t>(n);
    else if (n < 0 && errno == EAGAIN) return;
    else if (n == 0 || errno != EINTR) io.hungUp = true;
  }
  io.pendingAt = io.pendingEnd = 0;
}

// Queued bytes go out in one write per device, pending XON/XOFF characters first; a device still
// busy with its last burst is left for POLLOUT. Terminal bytes (moved there from Limbo) join the
// console output.
void transmitLocked() {
  uint64_t devices = jshGetDevicesToTransmit();
  for (IOEventFlags d = 0; d < DEV_COUNT; d++) {
    DeviceIo &io = deviceIo[d];
    if (io.pendingEnd) writePendingLocked(d);
    if (!((devices >> d) & 1) || io.pendingEnd) continue;
    io.pendingEnd = jshGetCharsToTransmit(d, io.pending, sizeof io.pending);
    if (d == DEV_TERMINAL) {
      jshTerminalWrite(io.pending, io.pendingEnd);
      io.pendingEnd = 0;
    } else {
      writePendingLocked(d);
    }
  }
}

// ---- watched pins -------------------------------------------------------------------------------
bool isSysfs(int fd) {
  struct statfs fs;
  return fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == SYSFS_MAGIC_NUMBER;
}

void startPin(Pin p) {
  PinIo &io = pinIo[p];
  std::string path = gpioPath(p, "/value");
  io.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  io.look = true; // an edge may have come between jshPinWatch and now
  if (io.fd < 0) {
    io.seam = PinSeam::Compare; // tried again every REOPEN_PERIOD_MS
    return;
  }
  bool sysfs = isSysfs(io.fd);
  if (sysfs && gpioEdgeArmed[p].load()) {
    io.seam = PinSeam::Edge;
    return;
  }
  // Sysfs files change without inotify hearing of it.
  constexpr uint32_t changes =
      IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
  if (!sysfs && inotifyFd >= 0) io.wd = inotify_add_watch(inotifyFd, path.c_str(), changes);
  if (io.wd >= 0) {
    // Opened again after the watch: a file put in its place between the first open and the watch
    // would otherwise be watched while the old one is read, and its changes never seen. One put
    // there from now on is a change of the watched file, which restarts the pin.
    close(io.fd);
    io.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (io.fd < 0) {
      inotify_rm_watch(inotifyFd, io.wd);
      io.wd = -1;
      io.seam = PinSeam::Compare;
      return;
    }
  }
  io.seam = io.wd >= 0 ? PinSeam::Notify : PinSeam::Compare;
}

void stopPin(Pin p) {
  PinIo &io = pinIo[p];
  if (io.wd >= 0) inotify_rm_watch(inotifyFd, io.wd);
  if (io.fd >= 0) close(io.fd);
  io = PinIo{};
}

// The value now, or nothing while the file is empty (being rewritten) or unreadable: one that was
// unexported meanwhile is opened afresh later (a sysfs file then reports POLLERR for ever).
std::optional<bool> readWatchedValue(Pin p) {
  char buf[20];
  ssize_t n = pread(pinIo[p].fd, buf, sizeof buf - 1, 0);
  if (n < 0) {
    stopPin(p);
    pinIo[p].seam = PinSeam::Compare;
  }
  if (n <= 0) return std::nullopt;
  buf[n] = 0;
  return std::strtol(buf, nullptr, 10) != 0;
}

// One event per observed change.
void comparePin(Pin p) {
  std::optional<bool> value = readWatchedValue(p);
  if (!value || *value == static_cast<bool>(gpioLastState[p].load(std::memory_order_relaxed)))
    return;
  IOEventFlags channel = gpioEventFlags[p].load();
  if (channel == DEV_NONE) return;
  jshPushIOEvent(static_cast<IOEventFlags>(channel | (*value ? EV_WATCH_STATE : 0)),
                 jshGetSystemTime());
  gpioLastState[p].store(*value, std::memory_order_relaxed);
}

// Whether the file the pin watches is no longer the one its path names: moved, or unlinked
// (removed, or replaced by a rename; the open descriptor keeps it from being deleted).
bool pinFileWentAway(const PinIo &io, uint32_t mask) {
  if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) return true;
  struct stat st;
  return (mask & IN_ATTRIB) && fstat(io.fd, &st) == 0 && st.st_nlink == 0;
}

// A file that went away is watched afresh under its path.
void readNotifications() {
  alignas(struct inotify_event) char buf[4096];
  ssize_t n;
  while ((n = read(inotifyFd, buf, sizeof buf)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto *ev = reinterpret_cast<const struct inotify_event *>(buf + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      for (Pin p = 0; p < JSH_PIN_COUNT; p++) {
        if (pinIo[p].wd != ev->wd || pinIo[p].seam != PinSeam::Notify) continue;
        if (pinFileWentAway(pinIo[p], ev->mask)) {
          stopPin(p);
          startPin(p);
        }
        pinIo[p].look = true;
      }
    }
  }
}

void servicePins() {
  if (inotifyReady) readNotifications();
  inotifyReady = false;
  for (Pin p = 0; p < JSH_PIN_COUNT; p++) {
    PinIo &io = pinIo[p];
    bool watched = gpioShouldWatch[p].load(std::memory_order_acquire);
    if (!watched) {
      if (io.seam != PinSeam::None) stopPin(p);
      continue;
    }
    if (io.seam == PinSeam::Compare && io.fd < 0) io.seam = PinSeam::None;
    if (io.seam == PinSeam::None) startPin(p);
    if (io.fd >= 0 && (io.look || io.seam == PinSeam::Compare)) comparePin(p);
    io.look = false;
  }
}

bool anyPin(PinSeam seam, bool open = true) {
  for (const PinIo &io : pinIo)
    if (io.seam == seam && (io.fd >= 0) == open) return true;
  return false;
}

// ---- Ctrl-C -------------------------------------------------------------------------------------
// A Ctrl-C the main thread has not taken within a step becomes EXF_CTRL_C_WAIT, one still there a
// step later EXF_INTERRUPTED. Returns when the next step is due, 0 when no stage is pending.
JsSysTime ctrlCLadder() {
  uint32_t bits = execInfo.execute.load();
  if (!(bits & (EXF_CTRL_C | EXF_CTRL_C_WAIT))) {
    ctrlCPending = false;
    return 0;
  }
  JsSysTime now = jshGetSystemTime(), step = jshGetTimeFromMilliseconds(CTRL_C_STEP_MS);
  if (!ctrlCPending) {
    ctrlCPending = true;
    ctrlCLastStep = now;
  } else if (now - ctrlCLastStep >= step) {
    ctrlCLastStep = now;
    if (bits & EXF_CTRL_C_WAIT) {
      execInfo.execute.clear(EXF_CTRL_C_WAIT);
      execInfo.execute.set(EXF_INTERRUPTED);
    }
    if (bits & EXF_CTRL_C) execInfo.execute.replace(EXF_CTRL_C | EXF_CTRL_C_WAIT, EXF_CTRL_C_WAIT);
    jseWake();
  }
  return ctrlCLastStep + step;
}

// ---- the wait -----------------------------------------------------------------------------------
int timeoutMs(JsSysTime ladderDue) {
  int ms = -1;
  if (ladderDue) {
    JsSysTime left = ladderDue - jshGetSystemTime();
    ms = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
  }
  auto atMost = [&ms](int period) { ms = ms < 0 || ms > period ? period : ms; };
  if (anyPin(PinSeam::Compare, true)) atMost(COMPARE_PERIOD_MS);
  if (anyPin(PinSeam::Compare, false)) atMost(REOPEN_PERIOD_MS);
  return ms;
}

enum class Source : uint8_t { Wake, Console, Device, Output, Notify, Pin };
struct Polled {
  Source source;
  unsigned index;
  unsigned generation;
};

void waitForWork(int timeout) {
  constexpr size_t MAX = 4 + DEV_COUNT + JSH_PIN_COUNT;
  struct pollfd fds[MAX];
  Polled what[MAX];
  nfds_t n = 0;
  auto add = [&](int fd, short events, Source source, unsigned index = 0, unsigned gen = 0) {
    fds[n] = {fd, events, 0};
    what[n++] = {source, index, gen};
  };
  add(wakePipe[0], POLLIN, Source::Wake);
  if (!consoleAtEnd && consoleRoom() > 0) add(STDIN_FILENO, POLLIN, Source::Console);
  if (jshTerminalLateFd() >= 0) add(jshTerminalLateFd(), POLLIN, Source::Output);
  if (anyPin(PinSeam::Notify)) add(inotifyFd, POLLIN, Source::Notify);
  for (Pin p = 0; p < JSH_PIN_COUNT; p++)
    if (pinIo[p].seam == PinSeam::Edge) add(pinIo[p].fd, POLLPRI | POLLERR, Source::Pin, p);
  {
    std::lock_guard<std::mutex> guard(ioDevicesLock);
    bool canRead = jshGetEventsUsed() <= DEVICE_READ_MAX_EVENTS;
    for (unsigned d = 0; d < DEV_COUNT; d++) {
      const DeviceIo &io = deviceIo[d];
      if (ioDevices[d] < 0 || io.hungUp || io.generation != ioDeviceGeneration[d]) continue;
      short events = static_cast<short>((canRead ? POLLIN : 0) | (io.pendingEnd ? POLLOUT : 0));
      if (events) add(ioDevices[d], events, Source::Device, d, io.generation);
    }
  }
  if (poll(fds, n, timeout) <= 0) return;
  for (nfds_t i = 0; i < n; i++) {
    short revents = fds[i].revents;
    if (!revents) continue;
    switch (what[i].source) {
    case Source::Wake: {
      char drain[64];
      while (read(wakePipe[0], drain, sizeof drain) > 0) {}
      break;
    }
    case Source::Console: consoleEvents = revents; break;
    case Source::Output: lateOutput = true; break;
    case Source::Notify: inotifyReady = true; break;
    case Source::Pin: pinIo[what[i].index].look = true; break;
    case Source::Device:
      // Only for the file that was polled: one opened meanwhile may have the same number.
      if (deviceIo[what[i].index].generation == what[i].generation)
        deviceIo[what[i].index].events = revents;
      break;
    }
  }
}

void *jshInputThread(void *) {
  consoleAtEnd = false;
  consoleInputEnded.store(false);
  consoleEvents = 0;
  ctrlCPending = false;
  for (auto &io : deviceIo) io = DeviceIo{};
  for (auto &io : pinIo) io = PinIo{};
  inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  while (isInitialised.load()) {
    kickPending.exchange(false, std::memory_order_acq_rel);
    readConsole();
    bool waitingForRoom;
    {
      std::lock_guard<std::mutex> guard(ioDevicesLock);
      syncDevicesLocked();
      readDevicesLocked();
      transmitLocked();
      waitingForRoom = needsRoomLocked();
    }
    servicePins();
    if (lateOutput) jshTerminalFlushLate();
    lateOutput = false;
    JsSysTime ladderDue = ctrlCLadder();
    if (!isInitialised.load()) break;
    // Room may have come while this round looked; then it reads on at once.
    if (waitingForRoom && jshWakeInputThreadAt(DEVICE_READ_MAX_EVENTS)) continue;
    waitForWork(timeoutMs(ladderDue));
  }
  for (Pin p = 0; p < JSH_PIN_COUNT; p++) stopPin(p);
  if (inotifyFd >= 0) close(inotifyFd);
  inotifyFd = -1;
  return nullptr;
}

bool makeWakePipe() {
  if (wakePipe[0] >= 0) return true;
  if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) == 0) return true;
  wakePipe[0] = wakePipe[1] = -1;
  return false;
}
} // namespace

void jshKickInputThread() {
  if (wakePipe[1] < 0 || kickPending.exchange(true, std::memory_order_acq_rel)) return;
  char b = 0;
  ssize_t ignored = write(wakePipe[1], &b, 1); // a full pipe already means "wake up"
  (void)ignored;
}

// ================================================================================================
// Life cycle
// ================================================================================================
void jshInit() {
  jseInit();
  {
    std::lock_guard<std::mutex> guard(ioDevicesLock);
    for (int &fd : ioDevices) fd = -1;
  }
  jshInitDevices();
  enterRawMode();
  const char *root = std::getenv(JSH_GPIO_ROOT_ENV);
  gpioRoot = root && *root ? root : JSH_GPIO_ROOT_DEFAULT;
  gpioBase = findGpioBase(gpioRoot);
  for (Pin p = 0; p < JSH_PIN_COUNT; p++) {
    gpioState[p] = 0;
    gpioEventFlags[p].store(0);
    gpioShouldWatch[p].store(false);
    gpioLastState[p].store(0);
    gpioEdgeArmed[p].store(false);
  }
  if (inputThreadRunning) return; // already polling
  isInitialised.store(true);
  int err = makeWakePipe() ? pthread_create(&inputThread, nullptr, jshInputThread, nullptr) : errno;
  inputThreadRunning = err == 0;
  if (!inputThreadRunning) jsError("Unable to create input thread, %s", std::strerror(err));
}

void jshReset() { jshResetDevices(); }

// The input thread is told to stop and joined (it wakes at once), so a following jshInit never
// runs two of them; device files are closed and every configured pin is given back.
void jshKill() {
  jstKill(); // no timed pin write may follow the unexport below
  jshBusKill();
  // Bytes still queued for devices (a program's last line) go out before their files close; a
  // device that takes nothing cannot hold this up for more than a second.
  if (inputThreadRunning) {
    jshUSARTKick(DEV_NONE);
    for (int i = 0; i < 1000 && jshHasTransmitData(); i++) usleep(1000);
  }
  isInitialised.store(false);
  if (inputThreadRunning) {
    jshUSARTKick(DEV_NONE);
    pthread_join(inputThread, nullptr);
    inputThreadRunning = false;
  }
  {
    std::lock_guard<std::mutex> guard(ioDevicesLock);
    for (unsigned d = 0; d < DEV_COUNT; d++) closeDeviceLocked(static_cast<IOEventFlags>(d));
  }
  for (Pin p = 0; p < JSH_PIN_COUNT; p++) {
    stopWatching(p);
    if (gpioState[p]) writeNumber(gpioRoot + "/unexport", gpioBase + p);
    gpioState[p] = 0;
  }
}

void jshIdle() { jstIdle(); }
bool jshIsDeviceInitialised(IOEventFlags) { return true; }
bool jshIsUSBSERIALConnected() { return false; }
bool jshHasInputThread() { return inputThreadRunning; }
bool jshConsoleInputEnded() { return consoleInputEnded.load(); }

// ================================================================================================
// Time and sleep
// ================================================================================================
JsSysTime jshGetSystemTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<JsSysTime>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

JsSysTime jshGetTimeFromMilliseconds(double ms) { return static_cast<JsSysTime>(ms * 1000); }
double jshGetMillisecondsFromTime(JsSysTime time) { return static_cast<double>(time) / 1000.0; }
void jshSetSystemTime(JsSysTime) {}

void jshDelayMicroseconds(int microseconds) {
  if (microseconds > 0) usleep(static_cast<useconds_t>(microseconds));
}

// Called by the event loop after two idle passes: one wait in poll() until the next timer, a
// queued input event, a registered descriptor or a wake-up from another thread.
bool jshSleep(JsSysTime timeUntilWake) {
  constexpr JsSysTime FOREVER = 4294967295LL;
  jseWait(timeUntilWake >= FOREVER ? -1 : timeUntilWake);
  return true;
}

// ================================================================================================
// Board identity and inert operations
// ================================================================================================
int jshGetSerialNumberFrom(const char *cpuinfoPath, unsigned char *buffer, int maxChars) {
  uint64_t serial = 0xDEADDEADDEADDEADull;
  if (FILE *f = std::fopen(cpuinfoPath, "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, "Serial", 6) != 0) continue;
      const char *colon = std::strchr(line, ':');
      if (!colon || !colon[1]) continue;
      char digits[20];
      std::snprintf(digits, sizeof digits, "%s", colon + 2);
      serial = std::strtoull(digits, nullptr, 16);
    }
    std::fclose(f);
  }
  unsigned char bytes[JSH_SERIAL_NUMBER_SIZE] = {0, 0, 0, 0};
  for (int i = 0; i < 8; i++) bytes[4 + i] = static_cast<unsigned char>(serial >> (8 * i));
  int n = maxChars < JSH_SERIAL_NUMBER_SIZE ? maxChars : JSH_SERIAL_NUMBER_SIZE;
  if (n > 0) std::memcpy(buffer, bytes, static_cast<size_t>(n));
  return JSH_SERIAL_NUMBER_SIZE;
}

int jshGetSerialNumber(unsigned char *buffer, int maxChars) {
  return jshGetSerialNumberFrom("/proc/cpuinfo", buffer, maxChars);
}

bool jshFlashGetPage(uint32_t, uint32_t *, uint32_t *) { return false; }
void jshFlashErasePage(uint32_t) {}
void jshFlashWrite(const void *, uint32_t, uint32_t) {}
void jshFlashRead(void *buf, uint32_t, uint32_t len) { std::memset(buf, 0, len); }
void jshEnableWatchDog(double) {}

#include "jshardware.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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
#include <mutex>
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

// Open device files by device number, -1 when closed. ioDevicesLock is held by the main thread
// while it opens or closes a file and by the input thread while it reads or writes them, so a
// descriptor is never used after its number was closed and reused.
int ioDevices[DEV_COUNT];
std::mutex ioDevicesLock;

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
void reset_terminal_mode() {
  if (terminal_set) tcsetattr(STDIN_FILENO, TCSANOW, &orig_termios);
}

// Crash and termination signals put the terminal back before the process dies. Termination
// signals are only taken over while nobody else handles them (the console host catches its own).
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
struct sigaction previousAction[NSIG];

void restoreTerminalAndRedeliver(int sig) {
  reset_terminal_mode();
  sigaction(sig, &previousAction[sig], nullptr);
  raise(sig); // delivered with the previous disposition once this handler returns
}

void hookSignal(int sig, bool onlyIfDefault) {
  struct sigaction old{};
  if (sigaction(sig, nullptr, &old) != 0) return;
  if (onlyIfDefault && ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)) return;
  previousAction[sig] = old;
  struct sigaction action{};
  action.sa_handler = restoreTerminalAndRedeliver;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(sig, &action, nullptr);
}

void enterRawMode() {
  if (terminal_set) return; // once per process
  if (tcgetattr(STDIN_FILENO, &orig_termios) != 0) return; // not a terminal: nothing to change
  terminal_set = true;
  std::atexit(reset_terminal_mode);
  for (int sig : kCrashSignals) hookSignal(sig, false);
  for (int sig : kTerminationSignals) hookSignal(sig, true);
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
void writeFile(const std::string &path, const char *text) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t ignored = write(fd, text, std::strlen(text));
  (void)ignored;
  close(fd);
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
double jshReadTemperature() { return NAN; }
double jshReadVRef() { return NAN; }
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
  gpioShouldWatch[pin].store(false);
  gpioEventFlags[pin].store(DEV_NONE);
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
  // The poller compares against the value seen now, so it must be stored before polling starts.
  gpioLastState[pin].store(jshPinGetValue(pin));
  gpioEventFlags[pin].store(channel);
  gpioShouldWatch[pin].store(true);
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
  if (ioDevices[device] >= 0) close(ioDevices[device]);
  ioDevices[device] = -1;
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
void jshUSARTKick(IOEventFlags) {
  if (wakePipe[1] < 0) return;
  char b = 0;
  ssize_t ignored = write(wakePipe[1], &b, 1); // a full pipe already means "wake up"
  (void)ignored;
}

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
void jshI2CWrite(IOEventFlags device, unsigned char address, int nBytes,
                 const unsigned char *data, bool sendStop) {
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
namespace {
constexpr unsigned DEVICE_READ_MAX_EVENTS = 126; // device files wait while more events queue
constexpr unsigned READ_CHUNK = 32;
constexpr int ACTIVE_PERIOD_MS = 1, IDLE_PERIOD_MS = 50;

bool consoleAtEnd = false; // input thread only

// Room for n more characters, keeping a few slots for pin edges and the other producer.
unsigned consoleRoom() {
  unsigned used = jshGetEventsUsed();
  return used + 8 < IOBUFFERMASK ? IOBUFFERMASK - 8 - used : 0;
}

// Step 2: the console, as long as input waits and the queue has room for it. What does not fit
// stays in the terminal's own buffer rather than being dropped.
bool readConsole() {
  bool any = false;
  while (!consoleAtEnd) {
    unsigned room = consoleRoom();
    struct pollfd p{STDIN_FILENO, POLLIN, 0};
    if (room == 0 || poll(&p, 1, 0) <= 0) break;
    if (p.revents & POLLNVAL) consoleAtEnd = true; // no standard input at all
    if (!(p.revents & (POLLIN | POLLHUP))) break;
    char buf[READ_CHUNK];
    ssize_t n = read(STDIN_FILENO, buf, room < READ_CHUNK ? room : READ_CHUNK);
    if (n <= 0) {
      if (n == 0 || (errno != EINTR && errno != EAGAIN)) consoleAtEnd = true;
      break;
    }
    for (ssize_t i = 0; i < n; i++) jshPushIOCharEvent(DEV_TERMINAL, buf[i]);
    any = true;
  }
  return any;
}

// Step 3: every open device file, up to 32 bytes each, while the queue is not too full.
bool readDevicesLocked() {
  if (jshGetEventsUsed() > DEVICE_READ_MAX_EVENTS) return false;
  bool any = false;
  for (unsigned d = 0; d < DEV_COUNT; d++) {
    if (ioDevices[d] < 0) continue;
    char buf[READ_CHUNK];
    ssize_t n = read(ioDevices[d], buf, sizeof buf);
    for (ssize_t i = 0; i < n; i++) jshPushIOCharEvent(static_cast<IOEventFlags>(d), buf[i]);
    any |= n > 0;
  }
  return any;
}

void writeDeviceByte(IOEventFlags device, int ch) {
  if (ch < 0) return;
  auto byte = static_cast<char>(ch);
  int fd = device == DEV_TERMINAL ? STDOUT_FILENO : ioDevices[device];
  if (fd < 0) return; // nowhere to go: discarded, as for Limbo
  for (int attempt = 0; attempt < 2; attempt++) {
    if (write(fd, &byte, 1) == 1) return;
    if (errno != EAGAIN) return;
    struct pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 10); // the device's output buffer is full: give it a moment
  }
}

// Step 4: queued bytes in order, then XON/XOFF characters still pending for devices with nothing
// queued (the transmitter is not otherwise started for them on this platform).
bool transmitLocked() {
  bool any = false;
  while (jshHasTransmitData()) {
    IOEventFlags device = jshGetDeviceToTransmit();
    writeDeviceByte(device, jshGetCharToTransmit(device));
    any = true;
  }
  for (IOEventFlags d = DEV_LOOPBACKA; d <= DEV_SERIAL_LAST; d++) {
    if (!(jshGetSerialDeviceState(d) & (SDS_XOFF_PENDING | SDS_XON_PENDING))) continue;
    writeDeviceByte(d, jshGetCharToTransmit(d));
    any = true;
  }
  return any;
}

// Step 5: watched pins, one event per observed change. Each watched value file stays open and
// is re-read from its start, which costs one system call per pin and poll.
int watchedValueFd[JSH_PIN_COUNT]; // input thread only

bool readWatchedValue(Pin p) {
  int &fd = watchedValueFd[p];
  if (fd < 0) fd = open(gpioPath(p, "/value").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[20];
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) { // unexported meanwhile: open it afresh next time
    close(fd);
    fd = -1;
    return false;
  }
  buf[n] = 0;
  return std::strtol(buf, nullptr, 10) != 0;
}

void closeWatchedValue(Pin p) {
  if (watchedValueFd[p] >= 0) close(watchedValueFd[p]);
  watchedValueFd[p] = -1;
}

bool pollPins() {
  bool polled = false;
  for (Pin p = 0; p < JSH_PIN_COUNT; p++) {
    if (!gpioShouldWatch[p].load(std::memory_order_acquire)) {
      closeWatchedValue(p);
      continue;
    }
    polled = true;
    bool value = readWatchedValue(p);
    if (value == static_cast<bool>(gpioLastState[p].load(std::memory_order_relaxed))) continue;
    IOEventFlags channel = gpioEventFlags[p].load();
    if (channel == DEV_NONE) continue;
    jshPushIOEvent(static_cast<IOEventFlags>(channel | (value ? EV_WATCH_STATE : 0)),
                   jshGetSystemTime());
    gpioLastState[p].store(value, std::memory_order_relaxed);
  }
  return polled;
}

// Step 6: sleep for the period, but wake at once for console or device input or a kick.
void waitForWork(int periodMs) {
  struct pollfd fds[2 + DEV_COUNT];
  nfds_t n = 0;
  fds[n++] = {wakePipe[0], POLLIN, 0};
  if (!consoleAtEnd && consoleRoom() > 0) fds[n++] = {STDIN_FILENO, POLLIN, 0};
  if (jshGetEventsUsed() <= DEVICE_READ_MAX_EVENTS) {
    std::lock_guard<std::mutex> guard(ioDevicesLock);
    for (unsigned d = 0; d < DEV_COUNT; d++)
      if (ioDevices[d] >= 0) fds[n++] = {ioDevices[d], POLLIN, 0};
  }
  if (poll(fds, n, periodMs) > 0 && (fds[0].revents & POLLIN)) {
    char drain[64];
    while (read(wakePipe[0], drain, sizeof drain) > 0) {}
  }
  // A device that hangs up stays readable for ever; let the period pace it.
  for (nfds_t i = 1; i < n; i++)
    if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      usleep(static_cast<useconds_t>(periodMs) * 1000);
      break;
    }
}

// Step 1: a Ctrl-C the main thread has not taken within one pass becomes an interruption on the
// next. Passes come early when output kicks the thread, so the ladder moves at most once per
// period, which is also how long the idle event loop may sleep before it looks at the bits.
void ctrlCLadder(int periodMs) {
  static JsSysTime lastStep = 0;
  JsSysTime now = jshGetSystemTime();
  if (now - lastStep < jshGetTimeFromMilliseconds(periodMs)) return;
  lastStep = now;
  uint32_t bits = execInfo.execute.load();
  if (bits & EXF_CTRL_C_WAIT) {
    execInfo.execute.clear(EXF_CTRL_C_WAIT);
    execInfo.execute.set(EXF_INTERRUPTED);
  }
  if (bits & EXF_CTRL_C) execInfo.execute.replace(EXF_CTRL_C | EXF_CTRL_C_WAIT, EXF_CTRL_C_WAIT);
}

void *jshInputThread(void *) {
  for (int &fd : watchedValueFd) fd = -1;
  int periodMs = IDLE_PERIOD_MS;
  while (isInitialised.load()) {
    ctrlCLadder(periodMs);
    bool active = readConsole();
    {
      std::lock_guard<std::mutex> guard(ioDevicesLock);
      active |= readDevicesLocked();
      active |= transmitLocked();
    }
    active |= pollPins();
    if (!isInitialised.load()) break;
    periodMs = active ? ACTIVE_PERIOD_MS : IDLE_PERIOD_MS;
    waitForWork(periodMs);
  }
  for (Pin p = 0; p < JSH_PIN_COUNT; p++) closeWatchedValue(p);
  return nullptr;
}

bool makeWakePipe() {
  if (wakePipe[0] >= 0) return true;
  if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) == 0) return true;
  wakePipe[0] = wakePipe[1] = -1;
  return false;
}
} // namespace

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
  }
  consoleAtEnd = false;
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

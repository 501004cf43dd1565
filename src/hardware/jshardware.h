// The Linux hardware layer: raw console, the input thread, sysfs GPIO, serial device files, the
// clock and sleep. Operations the board cannot perform exist and do nothing.
// Owns the per-pin tables, the open device files, the terminal mode and the input thread, which
// sleeps in one poll() over the console, the device files and watched pins and moves what they
// give into the queues of jsdevices. Holds no cells. Threads: the main thread configures and
// kicks the input thread when it changed something; the input thread only reads the pin tables,
// pushes input events, drains the transmit queue and steps the Ctrl-C stages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jsdevices.h"
#include "jshbus.h"
#include "jspininfo.h"

struct termios;

// ---- board identity -----------------------------------------------------------------------------
constexpr const char *JSH_BOARD_NAME = "RASPBERRYPI";
constexpr const char *JSH_CHIP_FAMILY = "LINUX";
constexpr const char *JSH_VERSION = "1v85";
// The GPIO directory is QUORVANE_GPIO_ROOT when that is set, read by jshInit.
constexpr const char *JSH_GPIO_ROOT_DEFAULT = "/sys/class/gpio";
constexpr const char *JSH_GPIO_ROOT_ENV = "QUORVANE_GPIO_ROOT";
constexpr int JSH_SERIAL_NUMBER_SIZE = 12;

// Four zero bytes, then the board serial of "/proc/cpuinfo" as 64-bit little-endian; returns 12.
int jshGetSerialNumber(unsigned char *buffer, int maxChars);
// The same from another file: the last line beginning "Serial" wins, 0xDEADDEAD halves without.
int jshGetSerialNumberFrom(const char *cpuinfoPath, unsigned char *buffer, int maxChars);

// ---- life cycle ---------------------------------------------------------------------------------
void jshInit();
void jshReset();
void jshKill();
void jshIdle();
bool jshIsDeviceInitialised(IOEventFlags device);
bool jshIsUSBSERIALConnected();
// Whether the input thread is running (it is not when it could not be created).
bool jshHasInputThread();
// Standard input reached its end (or failed, or was never open); every byte read before it is
// in the input queue by then. The loop is woken when it happens. Any thread.
bool jshConsoleInputEnded();
// Ends the input thread's wait so that it looks at everything again: queued bytes, opened or
// closed devices, watches, a Ctrl-C, room in the input queue. Any thread.
void jshKickInputThread();

// ---- time ---------------------------------------------------------------------------------------
JsSysTime jshGetSystemTime();
JsSysTime jshGetTimeFromMilliseconds(double ms);
double jshGetMillisecondsFromTime(JsSysTime time);
void jshSetSystemTime(JsSysTime time);
void jshDelayMicroseconds(int microseconds);
bool jshSleep(JsSysTime timeUntilWake);

// ---- GPIO ---------------------------------------------------------------------------------------
void jshPinSetState(Pin pin, uint8_t state);
uint8_t jshPinGetState(Pin pin);
void jshPinSetValue(Pin pin, bool value);
bool jshPinGetValue(Pin pin);
void jshPinPulse(Pin pin, bool value, double seconds);
double jshPinAnalog(Pin pin);
int jshPinAnalogFast(Pin pin);
uint16_t jshPinAnalogOutput(Pin pin, double value, double freq, unsigned flags);
uint16_t jshGetCurrentPinFunction(Pin pin);
void jshSetOutputValue(uint16_t function, int value);
double jshReadTemperature();
double jshReadVRef();
unsigned jshGetRandomNumber();

// ---- watching pins ------------------------------------------------------------------------------
bool jshCanWatch(Pin pin);
IOEventFlags jshPinWatch(Pin pin, bool shouldWatch);
bool jshGetWatchedPinState(IOEventFlags channel);
bool jshIsEventForPin(const IOEvent *event, Pin pin);

// ---- serial, SPI and I2C ------------------------------------------------------------------------
struct JshUSARTInfo {
  uint32_t baudRate;
  Pin pinRX, pinTX, pinCK;
  uint8_t bytesize;
  uint8_t parity; // 0 none, 1 odd, 2 even
  uint8_t stopbits;
  bool xOnXOff;
};
void jshUSARTInitInfo(JshUSARTInfo *info); // 9600 baud, 8 bits, no parity, 1 stop bit, no pins
// Raw mode with the character size, parity, stop bits and XON/XOFF of `info`, and its speed when
// that is one of the fixed termios rates; false when the rate is not (it is then set afterwards
// through jshSetCustomBaudRate).
bool jshUSARTSettings(struct termios *settings, const JshUSARTInfo *info);
// Closes the device, then opens the file named by its object's "path" (jshGetDevicePath) and
// applies the settings. Errors, each leaving the device closed: "No path defined for device",
// "Device path is too long", "Open of path %s failed", "No baud rate defined for device" (the
// line refused the rate). A file that is not a terminal is used without line settings.
void jshUSARTSetup(IOEventFlags device, const JshUSARTInfo *info);
// The same with the path given.
void jshUSARTOpen(IOEventFlags device, const char *path, const JshUSARTInfo *info);
void jshUSARTKick(IOEventFlags device);
// As jshUSARTSetup for an spidev file (jshBusOpenSPI); SPI and I2C files are not polled by the
// input thread (a read of an spidev file is a transfer).
void jshSPISetup(IOEventFlags device, const JshSPIInfo *info);
void jshSPIOpen(IOEventFlags device, const char *path, const JshSPIInfo *info);
// One byte through jshBusSPITransfer: the byte received, -1 after an error (raised).
int jshSPISend(IOEventFlags device, int data);
void jshSPISend16(IOEventFlags device, int data);
void jshSPISet16(IOEventFlags device, bool is16);
void jshSPISetReceive(IOEventFlags device, bool isReceive);
void jshSPIWait(IOEventFlags device);
// Opens the i2c-dev file named by the device object's "path" (jshBusOpenI2C).
void jshI2CSetup(IOEventFlags device);
void jshI2CWrite(IOEventFlags device, unsigned char address, int nBytes, const unsigned char *data,
                 bool sendStop);
// Without a bus the exception names it and data is zeroed: nothing is invented.
void jshI2CRead(IOEventFlags device, unsigned char address, int nBytes, unsigned char *data,
                bool sendStop);
// Copies the device object's string child "path" (cut to size - 1 characters); false when the
// device has no object or the object no string "path".
bool jshGetDevicePath(IOEventFlags device, char *buffer, size_t size);
bool jshIsDeviceOpen(IOEventFlags device);
void jshDeviceClose(IOEventFlags device);

// ---- the utility timer's clock (a thread, jstimer) ----------------------------------------------
void jshUtilTimerStart(JsSysTime period);
void jshUtilTimerReschedule(JsSysTime period);
void jshUtilTimerDisable();

// ---- inert operations ---------------------------------------------------------------------------
bool jshFlashGetPage(uint32_t addr, uint32_t *startAddr, uint32_t *pageSize);
void jshFlashErasePage(uint32_t addr);
void jshFlashWrite(const void *buf, uint32_t addr, uint32_t len);
void jshFlashRead(void *buf, uint32_t addr, uint32_t len);
void jshEnableWatchDog(double timeout);

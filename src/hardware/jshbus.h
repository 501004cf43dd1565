// SPI and I2C buses through the kernel's spidev and i2c-dev files: one synchronous transfer per
// call, so chip select, clock and data belong together and what comes back is what the device
// sent. Owns the open bus files by device number (SPI1-3, I2C1-3), outside the pool, and each
// I2C bus's write held back for a repeated start. Main thread only; holds no cells.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jsdevices.h"
#include "jspin.h"

struct JshSPIInfo {
  uint32_t baudRate;    // Hz, 100000 by default
  uint8_t baudRateSpec; // 0: the nearest rate the bus can do
  Pin pinSCK, pinMISO, pinMOSI;
  uint8_t spiMode; // bit 0 clock phase, bit 1 clock polarity
  bool spiMSB;     // most significant bit first
};
void jshSPIInitInfo(JshSPIInfo *info);

// Opens an spidev file for an SPI device and applies mode, speed and 8-bit words. Errors (the
// device stays closed): "Open of path %s failed", "%s is not an SPI device (%s)".
bool jshBusOpenSPI(IOEventFlags device, const char *path, const JshSPIInfo *info);
// Opens an i2c-dev file; errors: "Open of path %s failed", "%s is not an I2C bus (%s)".
bool jshBusOpenI2C(IOEventFlags device, const char *path);
bool jshBusIsOpen(IOEventFlags device);
void jshBusClose(IOEventFlags device);
void jshBusKill();

// Sends len bytes and receives as many (rx may be null); LSB-first buses reverse each byte.
// Raises an exception naming the device when it has no open bus file or the transfer fails.
bool jshBusSPITransfer(IOEventFlags device, const uint8_t *tx, uint8_t *rx, size_t len);
// A write without a stop is held back and sent with the next transfer on the bus as one
// message sequence (a repeated start); a read always ends with a stop. Addresses are 7-bit;
// errors raise exceptions.
bool jshBusI2CWrite(IOEventFlags device, unsigned address, const uint8_t *data, size_t len,
                    bool sendStop);
bool jshBusI2CRead(IOEventFlags device, unsigned address, uint8_t *data, size_t len, bool sendStop);

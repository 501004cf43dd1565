/*
 * Keeps a table of open bus files indexed by device number and carries out each transfer as one
 * ioctl on the device's entry. Opening closes whatever the device had, opens the path and then
 * queries or configures the driver, closing the file again if that fails. Transfers fetch their
 * entry through one helper, which raises the exception when nothing is open. A held I2C write
 * waits in the entry until the next transfer sends it or a close drops it.
 */
#include "jshbus.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "jsutils.h"

namespace {
struct Bus {
  int fd = -1;
  bool lsbFirst = false;
  // I2C: a write that asked for no stop, sent ahead of the next transfer.
  std::vector<uint8_t> held;
  // Meaningful only while held is not empty.
  unsigned heldAddress = 0;
};
Bus buses[DEV_COUNT];

// Guards the indexing of buses, and relies on the SPI and the I2C numbers each being one unbroken
// range.
bool isBusDevice(IOEventFlags d) {
  return (d >= DEV_SPI1 && d <= DEV_SPI_LAST) || (d >= DEV_I2C1 && d <= DEV_I2C_LAST);
}

// "SPI1", or "SPI2" for devices without a global name.
const char *busName(IOEventFlags d, char (&buf)[8]) {
  const char *name = jshGetDeviceString(d);
  if (*name) return name;
  // Enough to tell the two apart because callers pass only bus devices; DEV_SPI1 + 1 gives "SPI2".
  bool spi = d <= DEV_SPI_LAST;
  std::snprintf(buf, sizeof buf, "%s%d", spi ? "SPI" : "I2C", d - (spi ? DEV_SPI1 : DEV_I2C1) + 1);
  return buf;
}

// The caller must have checked the device number. Closing first keeps a second setup from leaking
// the old descriptor.
bool openBus(IOEventFlags device, const char *path) {
  jshBusClose(device);
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    jsError("Open of path %s failed", path);
    return false;
  }
  buses[device].fd = fd;
  return true;
}

void refuse(IOEventFlags device, const char *path, const char *what) {
  jsError("%s is not %s (%s)", path, what, std::strerror(errno));
  jshBusClose(device);
}

Bus *openedBus(IOEventFlags device, const char *example) {
  char buf[8];
  if (isBusDevice(device) && buses[device].fd >= 0) return &buses[device];
  jsExceptionHere(JSET_ERROR, "%s has no device: set it up with a \"path\" such as \"%s\"",
                  isBusDevice(device) ? busName(device, buf) : "This bus", example);
  return nullptr;
}

// Swaps nibbles, then pairs, then single bits: 0x01 becomes 0x10, 0x40 and finally 0x80.
uint8_t reverseBits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// i2c-dev's limit for one message.
constexpr size_t I2C_MAX_MESSAGE = 8192;

// Checks one message at a time; the limit also keeps the length within the 16-bit field of
// i2c_msg.
bool transferOk(unsigned address, size_t len) {
  if (len > I2C_MAX_MESSAGE) {
    jsExceptionHere(JSET_ERROR, "Too much data for one I2C transfer (at most %d bytes)",
                    static_cast<int>(I2C_MAX_MESSAGE));
    return false;
  }
  if (address <= 0x7F) return true;
  jsExceptionHere(JSET_ERROR, "Invalid I2C address 0x%x: addresses are 7-bit (0 to 0x7f)", address);
  return false;
}

// Sends the held write (if any) and then `msg` as one sequence of messages: a repeated start
// between them, a stop after the last (i2c-dev ends every transfer with one).
bool i2cTransfer(IOEventFlags device, Bus &bus, i2c_msg msg) {
  i2c_msg msgs[2];
  unsigned n = 0;
  if (!bus.held.empty())
    msgs[n++] = {static_cast<__u16>(bus.heldAddress), 0, static_cast<__u16>(bus.held.size()),
                 bus.held.data()};
  msgs[n++] = msg;
  i2c_rdwr_ioctl_data data{msgs, n};
  bool ok = ioctl(bus.fd, I2C_RDWR, &data) >= 0;
  // Saved at once, since the calls below may change errno.
  int err = errno;
  // Cleared only after the ioctl, because msgs points into this buffer, and cleared on failure
  // too, so a failed write is not sent again ahead of a later transfer.
  bus.held.clear();
  if (!ok) {
    char buf[8];
    jsExceptionHere(JSET_ERROR, "I2C transfer with 0x%x on %s failed (%s)", msg.addr,
                    busName(device, buf), std::strerror(err));
  }
  return ok;
}
} // namespace

void jshSPIInitInfo(JshSPIInfo *info) {
  *info = JshSPIInfo{100000, 0, NO_PIN, NO_PIN, NO_PIN, 0, true};
}

bool jshBusOpenSPI(IOEventFlags device, const char *path, const JshSPIInfo *info) {
  if (!isBusDevice(device) || !openBus(device, path)) return false;
  int fd = buses[device].fd;
  uint8_t mode = info->spiMode & 3, bits = 8;
  uint32_t speed = info->baudRate;
  if (ioctl(fd, SPI_IOC_WR_MODE, &mode) < 0 || ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0 ||
      ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0) {
    refuse(device, path, "an SPI device");
    return false;
  }
  // Few controllers shift LSB first, so bytes are reversed here instead.
  buses[device].lsbFirst = !info->spiMSB;
  return true;
}

bool jshBusOpenI2C(IOEventFlags device, const char *path) {
  if (!isBusDevice(device) || !openBus(device, path)) return false;
  unsigned long funcs = 0;
  // Transfers use I2C_RDWR, which needs an adapter with plain I2C messages; one offering only
  // SMBus commands is turned away here.
  if (ioctl(buses[device].fd, I2C_FUNCS, &funcs) < 0 || !(funcs & I2C_FUNC_I2C)) {
    refuse(device, path, "an I2C bus");
    return false;
  }
  return true;
}

bool jshBusIsOpen(IOEventFlags device) { return isBusDevice(device) && buses[device].fd >= 0; }

void jshBusClose(IOEventFlags device) {
  if (!isBusDevice(device)) return;
  Bus &bus = buses[device];
  if (bus.fd >= 0) close(bus.fd);
  bus.fd = -1;
  bus.held.clear();
}

void jshBusKill() {
  for (unsigned d = 0; d < DEV_COUNT; d++) jshBusClose(static_cast<IOEventFlags>(d));
}

bool jshBusSPITransfer(IOEventFlags device, const uint8_t *tx, uint8_t *rx, size_t len) {
  Bus *bus = openedBus(device, "/dev/spidev0.0");
  if (!bus) return false;
  // Comes after the lookup, so an empty transfer on a closed bus still raises.
  if (!len) return true;
  // Working on copies leaves the caller's tx unreversed, lets rx be null, and keeps rx untouched
  // when the transfer fails.
  std::vector<uint8_t> out(tx, tx + len), in(len, 0);
  if (bus->lsbFirst)
    for (uint8_t &b : out) b = reverseBits(b);
  spi_ioc_transfer xfer{};
  xfer.tx_buf = reinterpret_cast<uintptr_t>(out.data());
  xfer.rx_buf = reinterpret_cast<uintptr_t>(in.data());
  xfer.len = static_cast<uint32_t>(len);
  if (ioctl(bus->fd, SPI_IOC_MESSAGE(1), &xfer) < 0) {
    char buf[8];
    jsExceptionHere(JSET_ERROR, "SPI transfer on %s failed (%s)", busName(device, buf),
                    std::strerror(errno));
    return false;
  }
  if (rx)
    for (size_t i = 0; i < len; i++) rx[i] = bus->lsbFirst ? reverseBits(in[i]) : in[i];
  return true;
}

bool jshBusI2CWrite(IOEventFlags device, unsigned address, const uint8_t *data, size_t len,
                    bool sendStop) {
  Bus *bus = openedBus(device, "/dev/i2c-1");
  if (!bus || !transferOk(address, len)) return false;
  // Nothing reaches the bus yet, so an absent chip shows up only at the next transfer. Writing one
  // register byte to 0x50 without a stop and then reading two bytes sends two messages in one
  // ioctl. If a write is already held, this one goes out with it immediately.
  if (!sendStop && bus->held.empty()) {
    bus->held.assign(data, data + len);
    bus->heldAddress = address;
    return true;
  }
  std::vector<uint8_t> copy(data, data + len);
  i2c_msg msg{static_cast<__u16>(address), 0, static_cast<__u16>(len), copy.data()};
  return i2cTransfer(device, *bus, msg);
}

bool jshBusI2CRead(IOEventFlags device, unsigned address, uint8_t *data, size_t len, bool) {
  Bus *bus = openedBus(device, "/dev/i2c-1");
  if (!bus || !transferOk(address, len)) return false;
  // The kernel fills data directly. A held write goes first even if its address differs, as each
  // message carries its own.
  i2c_msg msg{static_cast<__u16>(address), I2C_M_RD, static_cast<__u16>(len), data};
  return i2cTransfer(device, *bus, msg);
}

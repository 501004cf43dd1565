// Serial speeds outside the fixed termios table (termios2 with BOTHER): any rate the kernel and
// the line's driver accept. A translation unit of its own because the kernel's termios2 headers
// cannot share one with the C library's <termios.h>. No state; any thread.
#pragma once

#include <cstdint>

// Sets both directions of the terminal `fd` to `rate` baud; false when the kernel refuses it or
// the driver's nearest rate is more than 3% off (too far for the other end to follow).
bool jshSetCustomBaudRate(int fd, uint32_t rate);
// The output rate the line reports; 0 when it cannot be read.
uint32_t jshGetBaudRate(int fd);

/*
 * Edits the line's current termios2 settings in place, so only the speed changes, then reads the
 * rate back to judge what the driver really chose.
 */
#include "jshbaud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool jshSetCustomBaudRate(int fd, uint32_t rate) {
  struct termios2 t;
  if (rate == 0 || ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~CBAUD;
  t.c_cflag |= BOTHER;
  t.c_cflag &= ~(CBAUD << IBSHIFT); // the input rate follows c_ispeed below, not the output's
  t.c_cflag |= BOTHER << IBSHIFT;
  t.c_ispeed = t.c_ospeed = rate;
  if (ioctl(fd, TCSETS2, &t) != 0) return false;
  uint32_t actual = jshGetBaudRate(fd);
  uint32_t diff = actual > rate ? actual - rate : rate - actual;
  // In integers: at 100000 baud a difference of 3000 passes, 3001 fails.
  return actual != 0 && static_cast<uint64_t>(diff) * 100 <= static_cast<uint64_t>(rate) * 3;
}

uint32_t jshGetBaudRate(int fd) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

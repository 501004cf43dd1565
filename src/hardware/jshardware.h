// The Linux hardware layer: raw console, the input thread, sysfs GPIO, serial device files, the
// clock and sleep. Operations the board cannot perform exist and do nothing.
#pragma once

// Interrupt masking guards the free list on a microcontroller; there is nothing to mask here.
inline void jshInterruptOff() {}
inline void jshInterruptOn() {}

// Checked access to this process's own memory, for the built-ins that take raw addresses: reads
// and writes go through process_vm_readv/process_vm_writev on our own pid, so an address that is
// not mapped, or not writable, is reported instead of faulting; whether an address lies in an
// executable mapping; and executable copies of machine code held in the pool, which is not
// executable. Owns those copies (pages outside the pool, kept until jshMemoryReleaseCode). Holds
// no cells. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// The most one read or write moves.
constexpr size_t JSH_MEMORY_MAX_ACCESS = 65535;

// Copy `length` bytes from / to the address; false (nothing copied, or what was copied left as
// it is) when any byte of the range is not readable / writable, or length exceeds the maximum.
bool jshMemoryRead(uint64_t address, void *buffer, size_t length);
bool jshMemoryWrite(uint64_t address, const void *buffer, size_t length);

// Whether the whole range lies in mappings that are executable.
bool jshMemoryIsExecutable(uint64_t address, size_t length);

// An executable copy of `length` bytes of machine code, made once per distinct code and kept
// until released; null when it cannot be made (too much code, mmap refused).
const void *jshMemoryCodeCopy(const void *code, size_t length);
// Unmaps every copy: only when no copied code can be running (between soft restarts).
void jshMemoryReleaseCode();
// Bytes of code copies now mapped (each copy takes whole pages).
size_t jshMemoryCodeBytesMapped();

// Checked memory access: every read and write of a raw address is made by the kernel on our
// behalf (process_vm_readv/writev on our own pid), which reports a bad address as EFAULT instead
// of the fault a plain load or store would take. Where those calls are refused (a seccomp
// profile), a pipe does the same job: write() from the address checks a read, read() into it a
// write. Code copies are mapped writable, filled, then made read+execute, never both at once.
#include "jshmemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// ---- the kernel's copy --------------------------------------------------------------------------
enum class Copy { Done, Fault, Unsupported };

Copy kernelCopy(uint64_t address, void *local, size_t length, bool write) {
  struct iovec mine {
    local, length
  };
  struct iovec theirs {
    reinterpret_cast<void *>(static_cast<uintptr_t>(address)), length
  };
  ssize_t n = write ? process_vm_writev(getpid(), &mine, 1, &theirs, 1, 0)
                    : process_vm_readv(getpid(), &mine, 1, &theirs, 1, 0);
  if (n == static_cast<ssize_t>(length)) return Copy::Done;
  if (n < 0 && (errno == ENOSYS || errno == EPERM)) return Copy::Unsupported;
  return Copy::Fault; // EFAULT, or a range that is only partly mapped
}

// One pipe, made on first use: data passes through it in pieces no larger than its atomic size.
bool pipeCopy(uint64_t address, void *local, size_t length, bool write) {
  static int fds[2] = {-1, -1};
  if (fds[0] < 0 && pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  auto *remote = reinterpret_cast<char *>(static_cast<uintptr_t>(address));
  auto *mine = static_cast<char *>(local);
  for (size_t done = 0; done < length;) {
    size_t piece = length - done < PIPE_BUF ? length - done : PIPE_BUF;
    // Reading: the kernel reads the remote bytes into the pipe; writing: it stores from the pipe.
    const char *from = write ? mine + done : remote + done;
    char *to = write ? remote + done : mine + done;
    if (::write(fds[1], from, piece) != static_cast<ssize_t>(piece)) return false;
    ssize_t got = ::read(fds[0], to, piece);
    if (got != static_cast<ssize_t>(piece)) {
      char drain[PIPE_BUF];
      while (::read(fds[0], drain, sizeof drain) > 0) {}
      return false;
    }
    done += piece;
  }
  return true;
}

bool checkedCopy(uint64_t address, void *local, size_t length, bool write) {
  if (length > JSH_MEMORY_MAX_ACCESS) return false;
  if (length == 0) return true;
  if (address + length < address) return false; // wraps around the address space
  Copy c = kernelCopy(address, local, length, write);
  if (c == Copy::Unsupported) return pipeCopy(address, local, length, write);
  return c == Copy::Done;
}

// ---- mappings -----------------------------------------------------------------------------------
struct Mapping {
  uint64_t start, end;
  bool executable;
};

std::vector<Mapping> readMappings() {
  std::vector<Mapping> maps;
  FILE *f = std::fopen("/proc/self/maps", "re");
  if (!f) return maps;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long start, end;
    char perms[8];
    if (std::sscanf(line, "%llx-%llx %7s", &start, &end, perms) == 3)
      maps.push_back({start, end, perms[2] == 'x'});
    // A path longer than the buffer continues on the next read: skip to its end.
    while (!std::strchr(line, '\n') && std::fgets(line, sizeof line, f)) {}
  }
  std::fclose(f);
  return maps;
}

// ---- code copies --------------------------------------------------------------------------------
struct CodeCopy {
  void *page;
  size_t mapped;
  size_t length;
  uint64_t hash;
};
std::vector<CodeCopy> copies;
size_t bytesMapped = 0;
constexpr size_t MAX_CODE_BYTES = size_t{1} << 20; // all copies together

uint64_t hashOf(const void *data, size_t length) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < length; i++)
    h = (h ^ static_cast<const uint8_t *>(data)[i]) * 1099511628211ull;
  return h;
}

} // namespace

bool jshMemoryRead(uint64_t address, void *buffer, size_t length) {
  return checkedCopy(address, buffer, length, false);
}

bool jshMemoryWrite(uint64_t address, const void *buffer, size_t length) {
  // The source is only read, whatever the copy's direction says of the local side.
  return checkedCopy(address, const_cast<void *>(buffer), length, true);
}

bool jshMemoryIsExecutable(uint64_t address, size_t length) {
  if (length == 0 || address + length < address) return false;
  uint64_t at = address, end = address + length;
  for (const Mapping &m : readMappings()) {
    if (m.start <= at && at < m.end) {
      if (!m.executable) return false;
      at = m.end;
      if (at >= end) return true;
    }
  }
  return false;
}

const void *jshMemoryCodeCopy(const void *code, size_t length) {
  if (length == 0) return nullptr;
  uint64_t hash = hashOf(code, length);
  for (const CodeCopy &c : copies)
    if (c.hash == hash && c.length == length && !std::memcmp(c.page, code, length)) return c.page;
  auto pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t mapped = (length + pageSize - 1) / pageSize * pageSize;
  if (bytesMapped + mapped > MAX_CODE_BYTES) return nullptr;
  void *page = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return nullptr;
  std::memcpy(page, code, length);
  if (mprotect(page, mapped, PROT_READ | PROT_EXEC) != 0) {
    munmap(page, mapped);
    return nullptr;
  }
  __builtin___clear_cache(static_cast<char *>(page), static_cast<char *>(page) + length);
  copies.push_back({page, mapped, length, hash});
  bytesMapped += mapped;
  return page;
}

void jshMemoryReleaseCode() {
  for (const CodeCopy &c : copies) munmap(c.page, c.mapped);
  copies.clear();
  bytesMapped = 0;
}

size_t jshMemoryCodeBytesMapped() { return bytesMapped; }

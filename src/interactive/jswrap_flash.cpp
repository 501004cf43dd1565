#include "jswrap_flash.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "compress_heatshrink.h"
#include "jshardware.h"
#include "jsimage.h"
#include "jsinteractive.h"
#include "jsnative.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrapper.h"

// ================================================================================================
// Native entry points this build knows
// ================================================================================================
namespace {
// An entry point with the argument specification it is called with: a known function called
// with another signature is as unsafe as an unknown one.
constexpr uint64_t entryKey(uint32_t offset, uint16_t argSpec) {
  return (uint64_t{offset} << 16) | argSpec;
}

// jsfAddNativeEntryPoint's, kept sorted; made on first use, so adding from a static initialiser of
// another file is safe.
std::vector<uint64_t> &addedEntryPoints() {
  static std::vector<uint64_t> keys;
  return keys;
}

// Every entry point the built-in tables can put into a cell (immediate entries never become
// cells: they are evaluated when looked up), sorted.
const std::vector<uint64_t> &tableEntryPoints() {
  static const std::vector<uint64_t> keys = [] {
    std::vector<uint64_t> v;
    for (unsigned i = 0; i < jswTables.symbolTableCount; i++) {
      const JswSymbolList *list = jswTables.symbolTables[i];
      for (unsigned j = 0; j < list->symbolCount; j++) {
        JswSymbol symbol = list->symbols[j];
        if (!jsnIsImmediate(symbol.functionSpec))
          v.push_back(entryKey(jsvNativeOffsetFromPtr(symbol.function), symbol.functionSpec));
      }
    }
    for (unsigned i = 0; i < jswTables.classCount; i++)
      if (jswTables.classes[i].entry)
        v.push_back(entryKey(jsvNativeOffsetFromPtr(jswTables.classes[i].entry),
                             jswTables.classes[i].spec));
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  }();
  return keys;
}
} // namespace

void jsfAddNativeEntryPoint(JsNativeFunction function, uint16_t argSpec) {
  uint64_t key = entryKey(jsvNativeOffsetFromPtr(function), argSpec);
  std::vector<uint64_t> &added = addedEntryPoints();
  auto at = std::lower_bound(added.begin(), added.end(), key);
  if (at == added.end() || *at != key) added.insert(at, key);
}

bool jsfIsKnownNativeEntryPoint(uint32_t offset, uint16_t argSpec) {
  uint64_t key = entryKey(offset, argSpec);
  const std::vector<uint64_t> &tables = tableEntryPoints();
  return std::binary_search(tables.begin(), tables.end(), key) ||
         std::binary_search(addedEntryPoints().begin(), addedEntryPoints().end(), key);
}

// ================================================================================================
// The state file: a 16-byte header (magic, format version, N, CRC-32 of the version, N and the
// cells), then cells 1 to N as one compressed stream. Files of the first format hold only N (4
// bytes) before the stream; they still load, on the structural check alone.
// ================================================================================================
namespace {

// The magic's last byte has its top bits set: read as the first format's N, a damaged magic
// asks for billions of cells, which no pool can have.
constexpr uint8_t STATE_MAGIC[4] = {'Q', 'V', 'S', 0xF1};
constexpr uint32_t STATE_VERSION = 1;
constexpr size_t HEADER_SIZE = 16;
constexpr size_t FIRST_FORMAT_HEADER_SIZE = 4;
constexpr size_t INPUT_BUFFER_SIZE = 128;
constexpr const char *TEMPORARY_SUFFIX = ".tmp";

struct FileCloser {
  FILE *file;
  ~FileCloser() {
    if (file) std::fclose(file);
  }
};

// "%s" of the byte count N x 28, which outgrows the formatter's 32-bit %d on large pools.
void printByteCount(const char *fmt, JsVarRef cells) {
  char count[24];
  std::snprintf(count, sizeof count, "%llu", static_cast<unsigned long long>(cells) * JSVAR_SIZE);
  jsiConsolePrintf(fmt, count);
}

// ---- CRC-32 (the reflected 0xEDB88320 polynomial): any one- or two-bit change is caught -------
// Eight tables, so that eight bytes are folded in per step: a load checks every byte of the image.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
constexpr CrcTables CRC_TABLES = [] {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; i++)
    for (size_t k = 1; k < 8; k++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}();

// Running form: start with 0, feed the pieces in order.
uint32_t crc32(uint32_t crc, const uint8_t *bytes, size_t length) {
  const CrcTables &t = CRC_TABLES;
  crc = ~crc;
  for (; length >= 8; length -= 8, bytes += 8) {
    uint32_t lo = crc ^ (uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                         uint32_t{bytes[3]} << 24);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
  }
  for (; length; length--) crc = t[0][(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void putWord(uint8_t *at, uint32_t value) {
  for (unsigned i = 0; i < 4; i++) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint32_t getWord(const uint8_t *at) {
  uint32_t value = 0;
  for (unsigned i = 0; i < 4; i++) value |= uint32_t{at[i]} << (8 * i);
  return value;
}

// The version and N as the checksum covers them.
uint32_t crcOfHeaderFields(JsVarRef cells) {
  uint8_t fields[8];
  putWord(fields, STATE_VERSION);
  putWord(fields + 4, cells);
  return crc32(0, fields, sizeof fields);
}

// ---- temporary files ----------------------------------------------------------------------------

// Beside the state file (a rename never crosses file systems), named by process so that two
// interpreters saving in one folder do not write into each other's file.
std::string temporaryStatePath(pid_t pid) {
  return std::string(JSF_STATE_FILE) + "." + std::to_string(pid) + TEMPORARY_SUFFIX;
}

// The pid in "quorvane.state.<pid>.tmp", or 0 for any other name.
pid_t temporaryFileOwner(const char *name) {
  size_t prefix = std::strlen(JSF_STATE_FILE), suffix = std::strlen(TEMPORARY_SUFFIX);
  size_t length = std::strlen(name);
  if (length <= prefix + 1 + suffix || std::strncmp(name, JSF_STATE_FILE, prefix) != 0 ||
      name[prefix] != '.' || std::strcmp(name + length - suffix, TEMPORARY_SUFFIX) != 0)
    return 0;
  long long pid = 0;
  for (size_t i = prefix + 1; i < length - suffix; i++) {
    if (name[i] < '0' || name[i] > '9' || pid > 1000000000) return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return static_cast<pid_t>(pid);
}

bool processIsGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// A save holds an exclusive lock on its temporary file until the rename; a file whose process is
// gone and whose lock can be had is what an interrupted save left behind.
void removeIfAbandoned(const char *name, pid_t owner) {
  int fd = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && flock(fd, LOCK_EX | LOCK_NB) == 0 && processIsGone(owner)) unlink(name);
  close(fd);
}

void removeAbandonedTemporaries() {
  DIR *dir = opendir(".");
  if (!dir) return;
  while (const dirent *entry = readdir(dir)) {
    pid_t owner = temporaryFileOwner(entry->d_name);
    if (owner > 0 && owner != getpid() && processIsGone(owner))
      removeIfAbandoned(entry->d_name, owner);
  }
  closedir(dir);
}

// ---- saving -------------------------------------------------------------------------------------

void writeStateByte(uint8_t byte, void *file) { std::putc(byte, static_cast<FILE *>(file)); }

// Pool blocks in reference order, as (first cell, cell count, bytes).
template <typename Visit> void forEachPoolBlock(JsVarRef cells, Visit visit) {
  for (JsVarRef first = 1; first <= cells; first += JSVAR_BLOCK_CELLS) {
    JsVarRef count = std::min<JsVarRef>(JSVAR_BLOCK_CELLS, cells - first + 1);
    visit(reinterpret_cast<const uint8_t *>(_jsvGetAddressOf(first)), size_t{count} * JSVAR_SIZE);
  }
}

bool writeHeader(FILE *file, JsVarRef cells) {
  uint32_t crc = crcOfHeaderFields(cells);
  forEachPoolBlock(cells,
                   [&](const uint8_t *bytes, size_t length) { crc = crc32(crc, bytes, length); });
  uint8_t header[HEADER_SIZE];
  std::memcpy(header, STATE_MAGIC, 4);
  putWord(header + 4, STATE_VERSION);
  putWord(header + 8, cells);
  putWord(header + 12, crc);
  return std::fwrite(header, 1, sizeof header, file) == sizeof header;
}

// Streams the pool block by block through the encoder; no copy of it is made.
bool writeImage(FILE *file, JsVarRef cells) {
  if (!writeHeader(file, cells)) return false;
  auto encoder = std::make_unique<HsEncoder>(); // hash chains: too large for the stack
  hsEncoderInit(encoder.get(), writeStateByte, file);
  forEachPoolBlock(cells, [&](const uint8_t *bytes, size_t length) {
    if (!std::ferror(file)) hsEncoderSink(encoder.get(), bytes, length);
  });
  hsEncoderFinish(encoder.get());
  return !std::ferror(file);
}

// Opened locked, so that a later save or start-up never takes it for an abandoned one.
FILE *openTemporary(const std::string &path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE *file = flock(fd, LOCK_EX) == 0 ? fdopen(fd, "wb") : nullptr;
  if (!file) {
    close(fd);
    unlink(path.c_str());
  }
  return file;
}

// ---- loading ------------------------------------------------------------------------------------

struct StateInput {
  FILE *file;
  uint8_t buffer[INPUT_BUFFER_SIZE];
  size_t length;
  size_t position;
};

int readStateByte(void *context) {
  auto *in = static_cast<StateInput *>(context);
  if (in->position == in->length) {
    in->length = std::fread(in->buffer, 1, sizeof in->buffer, in->file);
    in->position = 0;
    if (!in->length) return -1;
  }
  return in->buffer[in->position++];
}

struct Header {
  JsVarRef cells = 0;
  bool checked = false; // carries a checksum
  uint32_t crc = 0;
  long streamStart = 0;
};

// Null, or why the header is refused.
const char *readHeader(FILE *file, Header *h) {
  uint8_t bytes[HEADER_SIZE];
  size_t got = std::fread(bytes, 1, sizeof bytes, file);
  if (got >= 4 && std::memcmp(bytes, STATE_MAGIC, 4) == 0) {
    if (got < HEADER_SIZE) return "a header cut short";
    if (getWord(bytes + 4) != STATE_VERSION) return "a format version this build does not read";
    h->cells = getWord(bytes + 8);
    h->checked = true;
    h->crc = getWord(bytes + 12);
    h->streamStart = HEADER_SIZE;
  } else {
    if (got < FIRST_FORMAT_HEADER_SIZE) return "no cell count";
    h->cells = getWord(bytes);
    h->streamStart = FIRST_FORMAT_HEADER_SIZE;
  }
  return h->cells ? nullptr : "no cell count";
}

struct Decoded {
  uint32_t crc = 0;
  uint64_t bytes = 0;
};

// Decodes the stream into the image, one pool block at a time, so that memory follows what the
// file really holds, not what its header claims. Null, or why the stream is refused.
const char *decodeImage(FILE *file, const Header &h, JsfImage *image, Decoded *d) {
  if (std::fseek(file, h.streamStart, SEEK_SET) != 0) return "a file that cannot be read";
  StateInput in{file, {}, 0, 0};
  HsDecoder decoder;
  hsDecoderInit(&decoder, readStateByte, &in);
  image->cells = h.cells;
  d->crc = crcOfHeaderFields(h.cells);
  for (JsVarRef first = 1; first <= h.cells; first += JSVAR_BLOCK_CELLS) {
    size_t want = std::min<size_t>(JSVAR_BLOCK_CELLS, h.cells - first + 1) * JSVAR_SIZE;
    JsVar *block = new (std::nothrow) JsVar[JSVAR_BLOCK_CELLS]();
    if (!block) return "not enough memory to check it";
    image->blocks.emplace_back(block);
    auto *bytes = reinterpret_cast<uint8_t *>(block);
    size_t got = hsDecoderRead(&decoder, bytes, want);
    d->crc = crc32(d->crc, bytes, got);
    d->bytes += got;
    if (got != want) return "a stream that ends early";
  }
  uint8_t extra;
  if (hsDecoderRead(&decoder, &extra, 1)) return "a stream longer than its cells";
  if (std::ferror(file)) return "a file that cannot be read";
  if (h.checked && d->crc != h.crc) return "a checksum that does not match its cells";
  return nullptr;
}

void refuseStream(const char *fault, uint64_t decodedBytes) {
  char decoded[24];
  std::snprintf(decoded, sizeof decoded, "%llu", static_cast<unsigned long long>(decodedBytes));
  jsError("Saved state refused: %s (%s bytes decoded); the running state is kept", fault, decoded);
}

// Writes the checked image over cells 1 to N; cells beyond N are emptied.
void fillPool(const JsfImage &image) {
  for (size_t b = 0; b < image.blocks.size(); b++) {
    JsVarRef first = static_cast<JsVarRef>(b * JSVAR_BLOCK_CELLS + 1);
    JsVarRef count = std::min<JsVarRef>(JSVAR_BLOCK_CELLS, image.cells - first + 1);
    std::memcpy(_jsvGetAddressOf(first), image.blocks[b].get(), size_t{count} * JSVAR_SIZE);
  }
  for (JsVarRef r = image.cells + 1; r <= jsvGetMemoryTotal(); r++)
    std::memset(_jsvGetAddressOf(r), 0, JSVAR_SIZE);
}

void refuseSize(JsVarRef cells) {
  jsError("Saved state refused: it needs %d cells, only %d can be had; the running state is kept",
          static_cast<int>(cells),
          static_cast<int>(std::max(jsvGetMemoryTotal(), jsvGetMemoryLimit())));
}

// Grows the pool to N cells; what it grew by is free, so a refusal here changes no cell in use.
bool poolCanHold(JsVarRef cells) {
  jsvSetMemoryTotal(cells);
  if (jsvGetMemoryTotal() >= cells) return true;
  refuseSize(cells);
  return false;
}

} // namespace

bool jsfSaveToFlash() {
  removeAbandonedTemporaries();
  std::string temporary = temporaryStatePath(getpid());
  FILE *file = openTemporary(temporary);
  if (!file) {
    jsiConsolePrintString("\nFile Open Failed... \n>");
    return false;
  }
  JsVarRef cells = jsvGetMemoryTotal();
  printByteCount("\nSaving %s bytes...", cells);
  bool ok = writeImage(file, cells);
  ok = std::fflush(file) == 0 && ok;
  ok = fsync(fileno(file)) == 0 && ok; // the rename must not overtake the data on the disk
  ok = std::fclose(file) == 0 && ok;   // drops the lock: the file is complete, our pid still runs
  ok = ok && std::rename(temporary.c_str(), JSF_STATE_FILE) == 0;
  if (!ok) {
    std::remove(temporary.c_str());
    jsiConsolePrintString("\nFile Write Failed... \n>");
    return false;
  }
  jsiConsolePrintString("\nDone!\n");
  return true;
}

bool jsfLoadFromFlash() {
  removeAbandonedTemporaries();
  FileCloser input{std::fopen(JSF_STATE_FILE, "rb")};
  if (!input.file) {
    jsiConsolePrintString("\nFile Open Failed... \n");
    return false;
  }
  Header header;
  if (const char *fault = readHeader(input.file, &header)) {
    jsError("Saved state refused: %s; the running state is kept", fault);
    return false;
  }
  printByteCount("\nDecompressing to %s bytes...", header.cells);
  if (header.cells > jsvGetMemoryLimit()) {
    refuseSize(header.cells);
    return false;
  }
  // The whole image is decoded and checked outside the pool: a refused file changes nothing.
  JsfImage image;
  Decoded decoded;
  if (const char *fault = decodeImage(input.file, header, &image, &decoded)) {
    refuseStream(fault, decoded.bytes);
    return false;
  }
  if (JsfImageFault fault = jsfCheckImage(image, jsfIsKnownNativeEntryPoint)) {
    if (fault.cell)
      jsError("Saved state refused: %s at cell %d; the running state is kept", fault.reason,
              static_cast<int>(fault.cell));
    else jsError("Saved state refused: %s; the running state is kept", fault.reason);
    return false;
  }
  if (!poolCanHold(header.cells)) return false;
  fillPool(image);
  return true;
}

bool jsfFlashContainsCode() {
  FileCloser input{std::fopen(JSF_STATE_FILE, "rb")};
  return input.file != nullptr;
}

// ================================================================================================
// JavaScript: dump, save, load
// ================================================================================================
namespace {
void consoleSink(const char *text, void *) { jsiConsolePrintString(text); }
} // namespace

JSW_FUNCTION("dump", jswrap_interface_dump, 0x0000);
void jswrap_interface_dump() {
  jsiConsoleRemoveInputLine();
  jsiDumpState(consoleSink, nullptr);
}

// The same text as dump() prints, as a string (a member of Q, beside the code it shares).
JSW_STATIC(Q, "dumpStr", jswrap_q_dumpStr, 0x0001);
JsVar *jswrap_q_dumpStr() {
  JsvLocked text(jsvNewFromEmptyString());
  if (!text) return nullptr;
  JsvStringIter it(text.get(), 0);
  jsvStringIteratorGotoEnd(it.get());
  jsiDumpState(jsvStringIteratorPrintfCallback, it.get());
  return text.release();
}

JSW_FUNCTION("save", jswrap_interface_save, 0x0000);
void jswrap_interface_save() { jsiStatus |= JSI_STATUS_SAVE_PENDING; }

JSW_FUNCTION("load", jswrap_interface_load, 0x0000);
void jswrap_interface_load() { jsiStatus |= JSI_STATUS_LOAD_PENDING; }

// ================================================================================================
// JavaScript: Flash, the flash memory this platform does not have
// ================================================================================================
JSW_LIBRARY(Flash);

JSW_STATIC(Flash, "getPage", jswrap_flash_getPage, 0x0021);
JsVar *jswrap_flash_getPage(JsVarInt addr) {
  uint32_t start, size;
  if (!jshFlashGetPage(static_cast<uint32_t>(addr), &start, &size)) return nullptr;
  JsvLocked page(jsvNewWithFlags(JSV_OBJECT));
  if (!page) return nullptr;
  jsvObjectSetChildAndUnLock(page.get(), "addr", jsvNewFromLongInteger(start));
  jsvObjectSetChildAndUnLock(page.get(), "length", jsvNewFromLongInteger(size));
  return page.release();
}

JSW_STATIC(Flash, "erasePage", jswrap_flash_erasePage, 0x0008);
void jswrap_flash_erasePage(JsVar *addr) {
  if (!jsvIsInt(addr)) {
    jsExceptionHere(JSET_ERROR, "Address should be an integer, got %t", addr);
    return;
  }
  jshFlashErasePage(static_cast<uint32_t>(jsvGetInteger(addr)));
}

JSW_STATIC(Flash, "write", jswrap_flash_write, 0x0108);
void jswrap_flash_write(JsVar *data, JsVarInt addr) {
  if (jsvIsUndefined(data)) {
    jsExceptionHere(JSET_ERROR, "Data is not defined");
    return;
  }
  size_t length = 0;
  char *direct = jsvGetDataPointer(data, &length);
  std::vector<unsigned char> copy;
  if (!direct) {
    // Data spread over cells is gathered into a buffer first, within the stack's budget.
    length = jsvIterateCallbackCount(data);
    if (jsuGetFreeStack() < length + 256) {
      jsExceptionHere(JSET_ERROR, "Not enough stack memory to decode data");
      return;
    }
    copy.resize(length);
    jsvIterateCallbackToBytes(data, copy.data(), length);
  }
  if ((addr & 3) || (length & 3)) {
    jsExceptionHere(JSET_ERROR, "Data and address must be multiples of 4");
    return;
  }
  const void *bytes = direct ? static_cast<const void *>(direct) : copy.data();
  jshFlashWrite(bytes, static_cast<uint32_t>(addr), static_cast<uint32_t>(length));
}

JSW_STATIC(Flash, "read", jswrap_flash_read, 0x0121);
JsVar *jswrap_flash_read(JsVarInt length, JsVarInt addr) {
  if (length <= 0) return nullptr;
  JsvLocked array(jsvNewTypedArray(ARRAYBUFFERVIEW_UINT8, length));
  if (!array) return nullptr;
  JsvArrayBufferIter it(array.get(), 0);
  for (JsVarInt i = 0; i < length && it.has(); i++) {
    unsigned char byte = 0;
    jshFlashRead(&byte, static_cast<uint32_t>(addr + i), 1);
    jsvArrayBufferIteratorSetByteValue(it.get(), static_cast<char>(byte));
    it.next();
  }
  return array.release();
}

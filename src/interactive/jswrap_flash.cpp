#include "jswrap_flash.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compress_heatshrink.h"
#include "jshardware.h"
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
// jsfAddNativeEntryPoint's, kept sorted; made on first use, so adding from a static initialiser of
// another file is safe.
std::vector<uint32_t> &addedEntryPoints() {
  static std::vector<uint32_t> offsets;
  return offsets;
}

// Every entry point the built-in tables can put into a cell (immediate entries never become
// cells: they are evaluated when looked up), as sorted offsets.
const std::vector<uint32_t> &tableEntryPoints() {
  static const std::vector<uint32_t> offsets = [] {
    std::vector<uint32_t> v;
    for (unsigned i = 0; i < jswTables.symbolTableCount; i++) {
      const JswSymbolList *list = jswTables.symbolTables[i];
      for (unsigned j = 0; j < list->symbolCount; j++) {
        JswSymbol symbol = list->symbols[j];
        if (!jsnIsImmediate(symbol.functionSpec))
          v.push_back(jsvNativeOffsetFromPtr(symbol.function));
      }
    }
    for (unsigned i = 0; i < jswTables.classCount; i++)
      if (jswTables.classes[i].entry)
        v.push_back(jsvNativeOffsetFromPtr(jswTables.classes[i].entry));
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  }();
  return offsets;
}
} // namespace

void jsfAddNativeEntryPoint(JsNativeFunction function) {
  uint32_t offset = jsvNativeOffsetFromPtr(function);
  std::vector<uint32_t> &added = addedEntryPoints();
  auto at = std::lower_bound(added.begin(), added.end(), offset);
  if (at == added.end() || *at != offset) added.insert(at, offset);
}

bool jsfIsKnownNativeEntryPoint(uint32_t offset) {
  const std::vector<uint32_t> &tables = tableEntryPoints();
  return std::binary_search(tables.begin(), tables.end(), offset) ||
         std::binary_search(addedEntryPoints().begin(), addedEntryPoints().end(), offset);
}

// ================================================================================================
// The state file: N (4 bytes, little-endian), then cells 1 to N as one compressed stream
// ================================================================================================
namespace {

constexpr size_t HEADER_SIZE = 4;
constexpr size_t INPUT_BUFFER_SIZE = 128;
constexpr size_t CHECK_CHUNK_CELLS = 256;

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

// FNV-1a over the decoded bytes: the fill pass must see exactly what the check pass accepted.
constexpr uint64_t FNV_OFFSET = 14695981039346656037ull;
constexpr uint64_t FNV_PRIME = 1099511628211ull;
uint64_t hashBytes(uint64_t hash, const uint8_t *bytes, size_t length) {
  for (size_t i = 0; i < length; i++)
    hash = (hash ^ bytes[i]) * FNV_PRIME;
  return hash;
}

// ---- saving -------------------------------------------------------------------------------------

void writeStateByte(uint8_t byte, void *file) { std::putc(byte, static_cast<FILE *>(file)); }

// Streams the pool block by block through the encoder; no copy of it is made.
bool writeImage(FILE *file, JsVarRef cells) {
  uint8_t header[HEADER_SIZE];
  for (unsigned i = 0; i < HEADER_SIZE; i++)
    header[i] = static_cast<uint8_t>(cells >> (8 * i));
  if (std::fwrite(header, 1, sizeof header, file) != sizeof header) return false;
  auto encoder = std::make_unique<HsEncoder>(); // hash chains: too large for the stack
  hsEncoderInit(encoder.get(), writeStateByte, file);
  for (JsVarRef first = 1; first <= cells && !std::ferror(file); first += JSVAR_BLOCK_CELLS) {
    JsVarRef count = std::min<JsVarRef>(JSVAR_BLOCK_CELLS, cells - first + 1);
    hsEncoderSink(encoder.get(), reinterpret_cast<const uint8_t *>(_jsvGetAddressOf(first)),
                  size_t{count} * JSVAR_SIZE);
  }
  hsEncoderFinish(encoder.get());
  return !std::ferror(file);
}

// Beside the state file (a rename never crosses file systems), named by process so that two
// interpreters saving in one folder do not write into each other's file.
std::string temporaryStatePath() {
  return std::string(JSF_STATE_FILE) + "." + std::to_string(getpid()) + ".tmp";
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

// Positions the file on the stream and starts a decoder reading it.
bool startStream(FILE *file, StateInput &in, HsDecoder &decoder) {
  if (std::fseek(file, HEADER_SIZE, SEEK_SET) != 0) return false;
  in.file = file;
  in.length = in.position = 0;
  hsDecoderInit(&decoder, readStateByte, &in);
  return true;
}

struct ImageCheck {
  JsVarRef cells = 0;   // N, from the header
  JsVarRef dataEnd = 0; // last data cell of the flat string being passed over
  unsigned roots = 0;
  uint64_t hash = FNV_OFFSET;
  uint64_t decodedBytes = 0;
  JsVarRef badCell = 0; // the cell a fault was found in, 0 for a fault of the whole stream
  const char *fault = nullptr;
};

bool linkInPool(const ImageCheck &c, JsVarRef ref) { return ref <= c.cells; }

bool refuse(ImageCheck &c, const char *fault) {
  c.fault = fault;
  return false;
}

// What is wrong with one cell of the image (flat-string data excluded), or null. Links are only
// checked where the pool's own walks follow them, so character bytes are never read as links.
const char *cellFault(ImageCheck &c, JsVarRef ref, const JsVar &v) {
  if (v.unused) return "a cell with its spare bytes set";
  JsVarFlags type = jsvGetType(&v);
  if (type > JSV_STRING_EXT_MAX) return "a cell of unknown type";
  if (type == JSV_ROOT) c.roots++;
  if (jsvIsNativeString(&v)) return "a native string, whose address is stale in a new process";
  if (jsvIsFlatString(&v)) {
    JsVarRef last = ref + static_cast<JsVarRef>(jsvGetFlatStringBlocks(&v));
    bool oneBlock = (ref - 1) / JSVAR_BLOCK_CELLS == (last - 1) / JSVAR_BLOCK_CELLS;
    if (last > c.cells || last < ref || !oneBlock) return "a flat string running out of its block";
    c.dataEnd = last;
    return nullptr;
  }
  if (jsvIsForeignNativeFunction(&v))
    return "a function made by Q.nativeCall, whose machine code address means nothing in a new "
           "process";
  if (jsvIsNativeFunction(&v) && !jsfIsKnownNativeEntryPoint(v.varData))
    return "a native function this build does not have";
  bool ok = true;
  if (jsvIsName(&v)) ok = ok && linkInPool(c, v.nextSibling) && linkInPool(c, v.prevSibling);
  if (jsvHasSingleChild(&v) || jsvHasChildren(&v)) ok = ok && linkInPool(c, v.firstChild);
  if (jsvHasChildren(&v) || jsvHasCharacterData(&v)) ok = ok && linkInPool(c, v.lastChild);
  return ok ? nullptr : "a link past the end of the pool";
}

bool checkChunk(ImageCheck &c, JsVarRef first, const JsVar *cells, size_t count) {
  for (size_t i = 0; i < count; i++) {
    JsVarRef ref = first + static_cast<JsVarRef>(i);
    if (ref <= c.dataEnd) continue;
    c.fault = cellFault(c, ref, cells[i]);
    if (c.fault) {
      c.badCell = ref;
      return false;
    }
  }
  return true;
}

// The first pass: decodes the whole stream into a small buffer and checks it cell by cell.
bool checkImage(FILE *file, ImageCheck &c) {
  StateInput in;
  HsDecoder decoder;
  if (!startStream(file, in, decoder)) return refuse(c, "a file that cannot be read");
  JsVar chunk[CHECK_CHUNK_CELLS];
  for (JsVarRef first = 1; first <= c.cells; first += CHECK_CHUNK_CELLS) {
    size_t want = std::min<size_t>(CHECK_CHUNK_CELLS, c.cells - first + 1) * JSVAR_SIZE;
    auto *bytes = reinterpret_cast<uint8_t *>(chunk);
    size_t got = hsDecoderRead(&decoder, bytes, want);
    c.hash = hashBytes(c.hash, bytes, got);
    c.decodedBytes += got;
    if (got != want) return refuse(c, "a stream that ends early");
    if (!checkChunk(c, first, chunk, want / JSVAR_SIZE)) return false;
  }
  uint8_t extra;
  if (hsDecoderRead(&decoder, &extra, 1)) return refuse(c, "a stream longer than its cells");
  if (std::ferror(file)) return refuse(c, "a file that cannot be read");
  if (c.roots != 1) return refuse(c, "no single root scope");
  return true;
}

// The second pass: the same stream straight into the pool's blocks.
bool fillPool(FILE *file, const ImageCheck &c) {
  StateInput in;
  HsDecoder decoder;
  if (!startStream(file, in, decoder)) return false;
  uint64_t hash = FNV_OFFSET;
  for (JsVarRef first = 1; first <= c.cells; first += JSVAR_BLOCK_CELLS) {
    size_t want = std::min<size_t>(JSVAR_BLOCK_CELLS, c.cells - first + 1) * JSVAR_SIZE;
    auto *bytes = reinterpret_cast<uint8_t *>(_jsvGetAddressOf(first));
    size_t got = hsDecoderRead(&decoder, bytes, want);
    hash = hashBytes(hash, bytes, got);
    if (got != want) return false;
  }
  return hash == c.hash;
}

void clearCells(JsVarRef from, JsVarRef to) {
  for (JsVarRef r = from; r <= to; r++)
    std::memset(_jsvGetAddressOf(r), 0, JSVAR_SIZE);
}

void reportRefusal(const ImageCheck &c) {
  if (c.badCell) {
    jsError("Saved state refused: %s at cell %d; the running state is kept", c.fault,
            static_cast<int>(c.badCell));
    return;
  }
  char decoded[24];
  std::snprintf(decoded, sizeof decoded, "%llu", static_cast<unsigned long long>(c.decodedBytes));
  jsError("Saved state refused: %s (%s bytes decoded); the running state is kept", c.fault,
          decoded);
}

bool readHeader(FILE *file, JsVarRef *cells) {
  uint8_t header[HEADER_SIZE];
  if (std::fread(header, 1, sizeof header, file) != sizeof header) return false;
  *cells = 0;
  for (unsigned i = 0; i < HEADER_SIZE; i++)
    *cells |= JsVarRef{header[i]} << (8 * i);
  return *cells > 0;
}

} // namespace

bool jsfSaveToFlash() {
  std::string temporary = temporaryStatePath();
  FILE *file = std::fopen(temporary.c_str(), "wb");
  if (!file) {
    jsiConsolePrintString("\nFile Open Failed... \n>");
    return false;
  }
  JsVarRef cells = jsvGetMemoryTotal();
  printByteCount("\nSaving %s bytes...", cells);
  bool ok = writeImage(file, cells);
  ok = std::fflush(file) == 0 && ok;
  ok = fsync(fileno(file)) == 0 && ok; // the rename must not overtake the data on the disk
  ok = std::fclose(file) == 0 && ok;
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
  FileCloser input{std::fopen(JSF_STATE_FILE, "rb")};
  if (!input.file) {
    jsiConsolePrintString("\nFile Open Failed... \n");
    return false;
  }
  ImageCheck check;
  if (!readHeader(input.file, &check.cells)) {
    jsError("Saved state refused: no cell count; the running state is kept");
    return false;
  }
  printByteCount("\nDecompressing to %s bytes...", check.cells);
  if (!checkImage(input.file, check)) {
    reportRefusal(check);
    return false;
  }
  jsvSetMemoryTotal(check.cells);
  if (jsvGetMemoryTotal() < check.cells) {
    jsError("Saved state refused: it needs %d cells, only %d can be had; the running state is kept",
            static_cast<int>(check.cells), static_cast<int>(jsvGetMemoryTotal()));
    return false;
  }
  if (!fillPool(input.file, check)) {
    // Only a file rewritten in place between the two passes gets here; the pool is half
    // overwritten, so it is emptied and the interpreter starts afresh.
    clearCells(1, jsvGetMemoryTotal());
    jsError("Saved state changed while it was loaded; the interpreter starts empty");
    return false;
  }
  clearCells(check.cells + 1, jsvGetMemoryTotal());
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

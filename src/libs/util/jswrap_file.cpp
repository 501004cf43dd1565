// File objects over stdio streams, and the stream helpers the fs library shares. Owns the handle
// table (process-wide, outside the pool): a File names its stream by slot and generation, so a
// record restored by load(), or one whose file was closed and its slot reused, finds no stream and
// reads as closed. Every write is flushed and every write, flush and close checked: a full disk is
// an exception, never a silent loss. Lock contract: arguments borrowed; results locked.
#include "jswrap_file.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "jsevents.h"
#include "jskeys.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrapper.h"

namespace {

constexpr size_t IO_BLOCK = 4096;

// ---- the handle table ---------------------------------------------------------------------------
struct Slot {
  FILE *stream = nullptr;
  uint32_t generation = 0;
  bool lastWasRead = false; // an update stream must be positioned between a read and a write
};

std::vector<Slot> &slots() {
  static std::vector<Slot> table;
  return table;
}

// Generations start at a random value in each process, so a record saved by an earlier process
// cannot name a slot of this one by chance.
uint32_t newGeneration() {
  static uint32_t counter = [] {
    uint32_t seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != sizeof seed)
      seed = static_cast<uint32_t>(std::time(nullptr)) ^ (static_cast<uint32_t>(getpid()) << 16);
    return seed;
  }();
  if (++counter == 0) ++counter;
  return counter;
}

uint32_t allocateSlot(FILE *stream) {
  std::vector<Slot> &table = slots();
  uint32_t i = 0;
  while (i < table.size() && table[i].stream) i++;
  if (i == table.size()) table.emplace_back();
  table[i] = Slot{stream, newGeneration(), false};
  return i;
}

Slot *liveSlot(const JsFileData &d) {
  std::vector<Slot> &table = slots();
  if (d.state != FS_OPEN || d.slot >= table.size()) return nullptr;
  Slot &s = table[d.slot];
  return s.stream && s.generation == d.generation ? &s : nullptr;
}

// Closes a slot's stream and frees the slot; the errno of a failed close, else 0.
int closeSlot(Slot *s) {
  int result = std::fclose(s->stream) == 0 ? 0 : errno;
  *s = Slot{};
  return result;
}

// ---- records and the open list ------------------------------------------------------------------
bool readRecord(JsVar *file, JsFileData *d) {
  *d = JsFileData{0, 0, FM_NONE, FS_NOT_OPENED};
  if (!jsvIsObject(file)) return false;
  JsvLocked record(jsvObjectGetChild(file, JSV_FILE_RECORD, 0));
  if (!jsvIsString(record.get()) || jsvGetStringLength(record.get()) != sizeof *d) return false;
  jsvGetStringChars(record.get(), 0, reinterpret_cast<char *>(d), sizeof *d);
  return true;
}

void writeRecord(JsVar *file, const JsFileData &d) {
  jsvObjectSetChildAndUnLock(file, JSV_FILE_RECORD,
                             jsvNewFromStringBuf(reinterpret_cast<const char *>(&d), sizeof d));
}

[[nodiscard]] JsVar *openList(bool create) {
  if (!execInfo.hiddenRoot) return nullptr;
  return jsvObjectGetChild(execInfo.hiddenRoot, JSV_OPEN_FILES, create ? JSV_ARRAY : 0);
}

void removeFromOpenList(JsVar *file) {
  JsvLocked list(openList(false));
  if (!jsvIsArray(list.get())) return;
  if (JsvLocked name{jsvGetArrayIndexOf(list.get(), file, true)})
    jsvRemoveChild(list.get(), name.get());
}

void markClosed(JsVar *file, JsFileData *d) {
  d->state = FS_CLOSED;
  writeRecord(file, *d);
}

// The slot of an open File, or null. A record that says open but names no live slot of this
// process is stale: it is marked closed and leaves the open list.
Slot *slotOf(JsVar *file, JsFileData *d) {
  if (!readRecord(file, d) || d->state != FS_OPEN) return nullptr;
  if (Slot *s = liveSlot(*d)) return s;
  markClosed(file, d);
  removeFromOpenList(file);
  return nullptr;
}

// ---- reading and writing ------------------------------------------------------------------------
void raiseWithReason(const char *message, int error) {
  jsExceptionHere(JSET_ERROR, "%s : %s", message, std::strerror(error));
}

// Bytes of a data argument on their way to a stream, a block at a time; the first failure stops
// the writing and keeps its errno.
struct Writer {
  FILE *stream;
  char block[IO_BLOCK];
  size_t used = 0;
  uint64_t written = 0;
  int error = 0;

  void flushBlock() {
    if (!used || error) return;
    size_t n = std::fwrite(block, 1, used, stream);
    written += n;
    if (n < used) error = errno ? errno : EIO;
    used = 0;
  }
  static void put(int value, void *user) {
    auto *w = static_cast<Writer *>(user);
    if (w->error) return;
    w->block[w->used++] = static_cast<char>(value);
    if (w->used == sizeof w->block) w->flushBlock();
  }
  void putBytes(const char *bytes, size_t length) {
    while (length && !error) {
      size_t n = std::min(length, sizeof block - used);
      std::memcpy(block + used, bytes, n);
      used += n;
      bytes += n;
      length -= n;
      if (used == sizeof block) flushBlock();
    }
  }
};

// The characters of a string from `start`, `count` of them (fewer when it ends first), a cell's
// run at a time rather than a call per byte.
void putStringRuns(Writer *w, JsVar *str, size_t start, size_t count) {
  size_t done = 0;
  for (JsvStringIter it(str, static_cast<uint32_t>(start)); done < count && it.has();) {
    JsvStringIterator *r = it.get();
    size_t run = std::min<size_t>(r->charsInVar - r->charIdx, count - done);
    w->putBytes(r->ptr + r->charIdx, run);
    done += run;
    r->charIdx += static_cast<uint32_t>(run);
    jsvStringIteratorLoadNextCell(r, true);
  }
}

// Strings and views of one-byte elements are their stored bytes; anything else goes through the
// data walker, an integer at a time.
void putData(Writer *w, JsVar *data) {
  if (jsvIsString(data)) {
    putStringRuns(w, data, 0, jsvGetStringLength(data));
    return;
  }
  if (jsvIsArrayBuffer(data) && jsvArrayBufferViewSize(jsvGetArrayBufferViewType(data)) == 1) {
    uint32_t offset = 0;
    JsvLocked backing(jsvGetArrayBufferBackingString(data, &offset));
    size_t length = static_cast<size_t>(jsvGetArrayBufferLength(data));
    if (backing && offset + length <= jsvGetStringLength(backing.get())) {
      putStringRuns(w, backing.get(), offset, length);
      return;
    }
  }
  jsvIterateCallback(data, Writer::put, w);
}

bool isDirectory(FILE *stream) {
  struct stat st;
  return fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode);
}

// "r", "a", "w" or "w+" as the file mode it opens; FM_NONE for any other text.
JsFileMode modeOf(const std::string &text) {
  if (text == "r") return FM_READ;
  if (text == "a" || text == "w") return FM_WRITE;
  if (text == "w+") return FM_READ_WRITE;
  return FM_NONE;
}

std::string modeText(JsVar *mode) {
  if (jsvIsUndefined(mode)) return "r";
  char text[3] = {0, 0, 0};
  JsvLocked str(jsvAsString(mode));
  jsvGetStringChars(str.get(), 0, text, 2);
  return std::string(text, std::strlen(text));
}

// A byte count or position from a JavaScript number: NaN counts as 0, anything above the range
// as the largest value.
uint64_t countOf(JsVarFloat n) {
  if (!(n > 0)) return 0;
  return n >= 9.2e18 ? UINT64_C(9200000000000000000) : static_cast<uint64_t>(n);
}

void skipOrSeek(JsVar *file, JsVarFloat offset, int origin) {
  if (offset < 0) {
    jsWarn(origin == SEEK_CUR ? "Bytes to skip must be >=0" : "Position to seek to must be >=0");
    return;
  }
  JsFileData d;
  Slot *s = slotOf(file, &d);
  if (!s) return;
  if (fseeko(s->stream, static_cast<off_t>(countOf(offset)), origin) != 0)
    raiseWithReason("Unable to seek file", errno);
  s->lastWasRead = false;
}

} // namespace

// ================================================================================================
// Shared with the fs library
// ================================================================================================
bool jsfsGetPathString(char *buffer, JsVar *path) {
  buffer[0] = 0;
  if (jsvIsUndefined(path)) {
    jsError("Path is undefined");
    return false;
  }
  JsvLocked text(jsvAsString(path));
  if (!text) return false;
  size_t len = jsvGetStringLength(text.get());
  if (len >= JSFS_PATH_SIZE) {
    jsExceptionHere(JSET_ERROR, "File path too long\n");
    return false;
  }
  len = jsvGetStringChars(text.get(), 0, buffer, len);
  buffer[len] = 0;
  // The system would read the path only up to the zero byte: another file than the one named.
  if (std::memchr(buffer, 0, len)) {
    jsExceptionHere(JSET_ERROR, "File path contains a zero byte");
    buffer[0] = 0;
    return false;
  }
  return true;
}

void jsfsReportError(const char *message, int result) {
  jsError("%s : %s", message, result ? std::strerror(result) : "OK");
}

bool jsfsInit() { return true; }

FILE *jsfsOpenStream(const char *path, const char *mode, bool quiet) {
  // Close-on-exec: a stream of the script's never leaks into a program started later.
  std::string flags = std::string(mode) + "e";
  FILE *stream = std::fopen(path, flags.c_str());
  int error = stream ? 0 : errno;
  if (stream && isDirectory(stream)) {
    std::fclose(stream);
    stream = nullptr;
    error = EISDIR;
  }
  if (!stream && !quiet) jsfsReportError("Could not open file", error);
  return stream;
}

JsVar *jsfsReadStream(FILE *stream, uint64_t maxBytes) {
  JsvLocked str(jsvNewFromEmptyString());
  if (!str) return nullptr;
  JsvStringIter it(str.get(), 0);
  jsvStringIteratorGotoEnd(it.get());
  char block[IO_BLOCK];
  uint64_t total = 0;
  int error = 0;
  while (total < maxBytes) {
    size_t want =
        maxBytes - total < sizeof block ? static_cast<size_t>(maxBytes - total) : sizeof block;
    size_t got = std::fread(block, 1, want, stream);
    if (got < want && std::ferror(stream)) error = errno ? errno : EIO;
    jsvStringIteratorAppendBuf(it.get(), block, got);
    total += got;
    if (got < want) break;
  }
  if (error) {
    std::clearerr(stream);
    raiseWithReason("Unable to read file", error);
    return nullptr;
  }
  if (!total) return nullptr;
  // Appending stops quietly when the pool has no cell left: a shorter text must not pass for the
  // file's contents.
  if (jsvGetStringLength(str.get()) != total) {
    jsExceptionHere(JSET_ERROR, "Not enough memory to read file");
    return nullptr;
  }
  return str.release();
}

uint64_t jsfsWriteStream(FILE *stream, JsVar *data) {
  Writer w{stream, {}};
  putData(&w, data);
  w.flushBlock();
  if (!w.error && std::fflush(stream) != 0) w.error = errno ? errno : EIO;
  if (w.error) {
    std::clearerr(stream);
    raiseWithReason("Unable to write file", w.error);
  }
  return w.written;
}

bool jsfsCloseStream(FILE *stream) {
  if (std::fclose(stream) == 0) return true;
  raiseWithReason("Unable to close file", errno);
  return false;
}

// ================================================================================================
// JavaScript: Q.openFile, Q.unmountSD
// ================================================================================================
// Q itself and its other members are the utility object's (jswrap_quorvane).
JSW_STATIC(Q, "openFile", jswrap_Q_openFile, 0x0049);
JsVar *jswrap_Q_openFile(JsVar *path, JsVar *mode) {
  JsvLocked list(openList(true));
  char buffer[JSFS_PATH_SIZE];
  if (!jsfsGetPathString(buffer, path)) return nullptr;
  std::string text = modeText(mode);
  JsFileMode fileMode = modeOf(text);
  if (fileMode == FM_NONE || !list) return nullptr;
  JsvLocked file(jspNewObject(nullptr, "File"));
  if (!file) return nullptr;
  FILE *stream = jsfsOpenStream(buffer, text.c_str(), false);
  if (!stream) return nullptr;
  uint32_t slot = allocateSlot(stream);
  writeRecord(file.get(), JsFileData{slot, slots()[slot].generation, fileMode, FS_OPEN});
  jsvArrayPush(list.get(), file.get());
  return file.release();
}

JSW_STATIC(Q, "unmountSD", jswrap_Q_unmountSD, 0x0000);
void jswrap_Q_unmountSD() { jswrap_file_kill(); }

// ================================================================================================
// JavaScript: File
// ================================================================================================
JSW_CLASS(File, jswrap_file_constructor, 0x0001);
JsVar *jswrap_file_constructor() {
  jsExceptionHere(JSET_TYPEERROR, "Files are opened with Q.openFile or require(\"fs\")");
  return nullptr;
}

JSW_METHOD(File, "read", jswrap_file_read, 0x8031);
JsVar *jswrap_file_read(JsVar *parent, JsVarFloat length) {
  JsFileData d;
  Slot *s = slotOf(parent, &d);
  if (!s || !(d.mode & FM_READ)) return nullptr;
  s->lastWasRead = true;
  return jsfsReadStream(s->stream, countOf(length));
}

JSW_METHOD(File, "write", jswrap_file_write, 0x8009);
JsVar *jswrap_file_write(JsVar *parent, JsVar *data) {
  JsFileData d;
  Slot *s = slotOf(parent, &d);
  if (!s || !(d.mode & FM_WRITE)) return jsvNewFromInteger(0);
  if (s->lastWasRead && fseeko(s->stream, 0, SEEK_CUR) != 0) {
    raiseWithReason("Unable to write file", errno);
    return jsvNewFromInteger(0);
  }
  s->lastWasRead = false;
  return jsvNewFromLongInteger(static_cast<int64_t>(jsfsWriteStream(s->stream, data)));
}

JSW_METHOD(File, "skip", jswrap_file_skip, 0x8030);
void jswrap_file_skip(JsVar *parent, JsVarFloat offset) { skipOrSeek(parent, offset, SEEK_CUR); }

JSW_METHOD(File, "seek", jswrap_file_seek, 0x8030);
void jswrap_file_seek(JsVar *parent, JsVarFloat position) {
  skipOrSeek(parent, position, SEEK_SET);
}

JSW_METHOD(File, "close", jswrap_file_close, 0x8000);
void jswrap_file_close(JsVar *parent) {
  JsFileData d;
  Slot *s = slotOf(parent, &d);
  if (!s) return;
  int error = closeSlot(s);
  markClosed(parent, &d);
  removeFromOpenList(parent);
  jseQueueObjectCallbacks(parent, "#onclose", nullptr, 0);
  if (error) raiseWithReason("Unable to close file", error);
}

// ================================================================================================
// Library hooks
// ================================================================================================
JSW_INIT(file, jswrap_file_init);
void jswrap_file_init() {
  JsvLocked list(openList(false));
  if (!jsvIsArray(list.get())) return;
  JsvObjectIter it(list.get());
  while (it.has()) {
    JsvLocked file(it.value());
    JsFileData d;
    if (readRecord(file.get(), &d) && liveSlot(d)) {
      it.next();
      continue;
    }
    if (d.state == FS_OPEN) markClosed(file.get(), &d);
    jsvObjectIteratorRemoveAndGotoNext(it.get(), list.get());
  }
}

// Closes without raising (the program is stopping or being reset); a failed close is still
// reported, since data may have been lost.
JSW_KILL(file, jswrap_file_kill);
void jswrap_file_kill() {
  if (JsvLocked list{openList(false)}) {
    for (JsvObjectIter it(list.get()); it.has(); it.next()) {
      JsvLocked file(it.value());
      JsFileData d;
      if (!readRecord(file.get(), &d)) continue;
      if (Slot *s = liveSlot(d))
        if (int error = closeSlot(s)) jsfsReportError("Unable to close file", error);
      if (d.state == FS_OPEN) markClosed(file.get(), &d);
    }
    jsvRemoveAllChildren(list.get());
    jsvSetArrayLength(list.get(), 0);
  }
  // Streams whose File was not on the list (it cannot be dropped while open, but nothing stays
  // open past a reset whatever happened to the list).
  for (Slot &s : slots())
    if (s.stream)
      if (int error = closeSlot(&s)) jsfsReportError("Unable to close file", error);
}

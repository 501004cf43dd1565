// File objects: streaming reads and writes of host files through stdio, Q.openFile and
// Q.unmountSD, and the helpers the fs library shares (paths, error reports, whole-file reads and
// writes). Owns the handle table of open streams, outside the pool: a File's record (hidden "FSd")
// names a slot and its generation, never a pointer, so a record from a saved state or a closed
// file can only read as closed. Open Files are listed in the hidden root's "FSo". Lock contract:
// arguments are borrowed; every JsVar* returned is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "jsvar.h"

// ---- the record ---------------------------------------------------------------------------------
enum JsFileMode : uint32_t {
  FM_NONE = 0,
  FM_READ = 1,
  FM_WRITE = 2, // also append
  FM_READ_WRITE = 3,
};
enum JsFileState : uint32_t {
  FS_NOT_OPENED = 0,
  FS_OPEN = 1,
  FS_CLOSED = 2,
};
// Stored byte for byte in the File's hidden "FSd" and rewritten after every operation.
struct JsFileData {
  uint32_t slot;       // index in the handle table
  uint32_t generation; // the slot's generation when this file was opened
  JsFileMode mode;
  JsFileState state;
};
static_assert(sizeof(JsFileData) == 16, "the record is 16 bytes");

// ---- shared with the fs library -----------------------------------------------------------------
// Paths are read into a buffer of this size; longer ones are refused.
constexpr size_t JSFS_PATH_SIZE = 256;
// The path text of a value into buffer[JSFS_PATH_SIZE]. Undefined reports "Path is undefined";
// a path too long or holding a zero byte raises an exception. False in each of those cases.
bool jsfsGetPathString(char *buffer, JsVar *path);
// "message : reason" as an error line: "OK" for 0, the system's text for an errno value.
void jsfsReportError(const char *message, int result);
// Nothing to start on this host.
bool jsfsInit();

// Whole-file work on plain streams (no File object): open a checked path with an fopen mode text,
// refusing directories ("Could not open file" reported unless `quiet`); read up to maxBytes into a
// new string (undefined when nothing was read); write every byte of `data` (iterated as
// File.write does) and flush; close. A failed read, write, flush or close raises an exception
// ("Unable to read file", "Unable to write file", "Unable to close file" with the reason), as does
// a pool too small for the text read.
FILE *jsfsOpenStream(const char *path, const char *mode, bool quiet);
[[nodiscard]] JsVar *jsfsReadStream(FILE *stream, uint64_t maxBytes);
uint64_t jsfsWriteStream(FILE *stream, JsVar *data);
bool jsfsCloseStream(FILE *stream);

// ---- JavaScript members -------------------------------------------------------------------------
[[nodiscard]] JsVar *jswrap_Q_openFile(JsVar *path, JsVar *mode);
void jswrap_Q_unmountSD();
[[nodiscard]] JsVar *jswrap_file_constructor();
[[nodiscard]] JsVar *jswrap_file_read(JsVar *parent, JsVarFloat length);
[[nodiscard]] JsVar *jswrap_file_write(JsVar *parent, JsVar *data);
void jswrap_file_skip(JsVar *parent, JsVarFloat offset);
void jswrap_file_seek(JsVar *parent, JsVarFloat position);
void jswrap_file_close(JsVar *parent);
// Library hooks: after a load, records of files that are not open here read as closed; at reset
// and exit every open file is closed.
void jswrap_file_init();
void jswrap_file_kill();

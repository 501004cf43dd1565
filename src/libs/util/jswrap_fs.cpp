// The fs library over the stream helpers of jswrap_file: each call opens, works and closes, so no
// descriptor outlives it even when the work raises. Lock contract: arguments borrowed; results
// locked.
#include "jswrap_fs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jswrap_date.h"
#include "jswrap_file.h"
#include "jswrapper.h"

namespace {

// Closes a stream on every path out of a call; close() reports whether that went well.
class StreamOwner {
public:
  explicit StreamOwner(FILE *stream) : stream_(stream) {}
  StreamOwner(const StreamOwner &) = delete;
  StreamOwner &operator=(const StreamOwner &) = delete;
  // Catches the paths that return before close(); a failed close goes unreported here.
  ~StreamOwner() {
    if (stream_) std::fclose(stream_);
  }
  FILE *get() const { return stream_; }
  bool close() {
    // The member is cleared before the close, so the destructor cannot close the same stream a
    // second time. The stream must not be null here, which the callers check through get() first.
    FILE *s = stream_;
    stream_ = nullptr;
    return jsfsCloseStream(s);
  }

private:
  FILE *stream_;
};

// Opening with "w" already empties the file, so writing an empty string truncates it and still
// returns false.
bool writeOrAppend(JsVar *path, JsVar *data, const char *mode) {
  char buffer[JSFS_PATH_SIZE];
  if (!jsfsGetPathString(buffer, path)) return false;
  StreamOwner stream(jsfsOpenStream(buffer, mode, false));
  if (!stream.get()) return false;
  uint64_t written = jsfsWriteStream(stream.get(), data);
  bool closed = stream.close();
  // A write that fails part way raises an exception but returns the bytes it got out, so the count
  // alone could pass for success.
  return closed && written > 0 && jspShouldExecute();
}

} // namespace

JSW_LIBRARY(fs);

// Both names run the same blocking function, and the text is its return value rather than a
// callback's argument.
JSW_STATIC(fs, "readFile", jswrap_fs_readFile, 0x0009);
JSW_STATIC(fs, "readFileSync", jswrap_fs_readFile, 0x0009);
JsVar *jswrap_fs_readFile(JsVar *path) {
  char buffer[JSFS_PATH_SIZE];
  if (!jsfsGetPathString(buffer, path)) return nullptr;
  StreamOwner stream(jsfsOpenStream(buffer, "r", false));
  if (!stream.get()) return nullptr;
  // No size limit: the reader stops at the first short block, so a 5000-byte file arrives as 4096
  // bytes and then 904.
  JsvLocked text(jsfsReadStream(stream.get(), UINT64_MAX));
  if (!stream.close()) return nullptr;
  return text.release();
}

JSW_STATIC(fs, "writeFile", jswrap_fs_writeFile, 0x004b);
JSW_STATIC(fs, "writeFileSync", jswrap_fs_writeFile, 0x004b);
bool jswrap_fs_writeFile(JsVar *path, JsVar *data) { return writeOrAppend(path, data, "w"); }

JSW_STATIC(fs, "appendFile", jswrap_fs_appendFile, 0x004b);
JSW_STATIC(fs, "appendFileSync", jswrap_fs_appendFile, 0x004b);
bool jswrap_fs_appendFile(JsVar *path, JsVar *data) { return writeOrAppend(path, data, "a"); }

JSW_STATIC(fs, "readdir", jswrap_fs_readdir, 0x0009);
JSW_STATIC(fs, "readdirSync", jswrap_fs_readdir, 0x0009);
JsVar *jswrap_fs_readdir(JsVar *path) {
  char buffer[JSFS_PATH_SIZE] = ".";
  // Undefined must bypass the path helper, which would report an error and clear the "." default.
  if (!jsvIsUndefined(path) && !jsfsGetPathString(buffer, path)) return nullptr;
  DIR *dir = opendir(buffer);
  if (!dir) return nullptr;
  JsvLocked names(jsvNewArray(nullptr, 0));
  // Without an array the loop is skipped, but the directory is still closed below.
  while (names) {
    struct dirent *entry = readdir(dir);
    if (!entry) break;
    jsvArrayPushAndUnLock(names.get(), jsvNewFromString(entry->d_name));
  }
  closedir(dir);
  return names.release();
}

JSW_STATIC(fs, "unlink", jswrap_fs_unlink, 0x000b);
JSW_STATIC(fs, "unlinkSync", jswrap_fs_unlink, 0x000b);
bool jswrap_fs_unlink(JsVar *path) {
  char buffer[JSFS_PATH_SIZE];
  if (!jsfsGetPathString(buffer, path)) return false;
  // On POSIX systems this removes an empty directory as well as a file.
  if (std::remove(buffer) == 0) return true;
  jsfsReportError("Unable to delete file", errno);
  return false;
}

JSW_STATIC(fs, "mkdir", jswrap_fs_mkdir, 0x000b);
JSW_STATIC(fs, "mkdirSync", jswrap_fs_mkdir, 0x000b);
bool jswrap_fs_mkdir(JsVar *path) {
  char buffer[JSFS_PATH_SIZE];
  if (!jsfsGetPathString(buffer, path)) return false;
  // The process umask takes bits off 0777, and missing parent directories are not created.
  if (mkdir(buffer, 0777) == 0) return true;
  jsfsReportError("Unable to create directory", errno);
  return false;
}

JSW_STATIC(fs, "statSync", jswrap_fs_stat, 0x0009);
JsVar *jswrap_fs_stat(JsVar *path) {
  char buffer[JSFS_PATH_SIZE];
  if (!jsfsGetPathString(buffer, path)) return nullptr;
  struct stat st;
  // Symbolic links are followed, so a link is described by its target.
  if (stat(buffer, &st) != 0) return nullptr;
  JsvLocked info(jsvNewWithFlags(JSV_OBJECT));
  if (!info) return nullptr;
  jsvObjectSetChildAndUnLock(info.get(), "size",
                             jsvNewFromLongInteger(static_cast<int64_t>(st.st_size)));
  jsvObjectSetChildAndUnLock(info.get(), "dir", jsvNewFromBool(S_ISDIR(st.st_mode)));
  // Whole seconds become milliseconds in floating point: 1700000000 gives 1700000000000.
  jsvObjectSetChildAndUnLock(
      info.get(), "mtime",
      jswrap_date_from_milliseconds(static_cast<JsVarFloat>(st.st_mtime) * 1000));
  return info.release();
}

// The fs library (require("fs")): whole-file reads, writes and appends, directory listing and
// creation, stat and unlink on host paths, relative to the working directory. Streams and paths
// come from jswrap_file; nothing stays open between calls. Lock contract: arguments are borrowed;
// every JsVar* returned is locked.
#pragma once

#include "jsvar.h"

// The whole file as a string; undefined when it cannot be opened (reported) or is empty.
[[nodiscard]] JsVar *jswrap_fs_readFile(JsVar *path);
// Writes (replacing the file) or appends data; true when at least one byte was written. A failed
// write, flush or close raises an exception.
bool jswrap_fs_writeFile(JsVar *path, JsVar *data);
bool jswrap_fs_appendFile(JsVar *path, JsVar *data);
// The names in a directory (undefined: the working directory) in the system's order, "." and ".."
// included; undefined when it cannot be opened.
[[nodiscard]] JsVar *jswrap_fs_readdir(JsVar *path);
bool jswrap_fs_unlink(JsVar *path);
bool jswrap_fs_mkdir(JsVar *path);
// {size, dir, mtime} of a path; undefined when it does not exist.
[[nodiscard]] JsVar *jswrap_fs_stat(JsVar *path);

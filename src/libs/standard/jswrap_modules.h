// require and the Modules object: built-in libraries by name and JavaScript modules from
// "node_modules/<name>.js" in the working directory, each loaded once into the hidden root's
// "modules" cache. A module that is required again while it loads gets its exports so far; a
// module that fails is not cached. Lock contract: arguments are borrowed; every JsVar* returned is
// locked.
#pragma once

#include "jsvar.h"

// The module's value (a built-in library object or the module's exports), or undefined with a
// warning when there is none. Names that would leave node_modules ("../x", "/x", a zero byte) are
// never read as files.
[[nodiscard]] JsVar *jswrap_require(JsVar *moduleName);
// Whether a module name names a file inside node_modules; exposed for tests.
bool jswrap_modules_isSafeName(const char *name, size_t length);

[[nodiscard]] JsVar *jswrap_modules_getCached();
void jswrap_modules_removeCached(JsVar *id);
void jswrap_modules_removeAllCached();
void jswrap_modules_addCached(JsVar *id, JsVar *sourceCode);

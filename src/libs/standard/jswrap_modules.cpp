// require and Modules over the hidden root's "modules" object: one property per module name,
// holding the module's value, or no value for a name that was asked for and not found. Module
// files are read with the fs stream helpers and run by the executor's module entry points. Lock
// contract: arguments borrowed; results locked.
#include "jswrap_modules.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrap_file.h"
#include "jswrapper.h"

namespace {

constexpr const char *CACHE_NAME = "modules";
constexpr const char *MODULE_DIR = "node_modules/";
constexpr const char *MODULE_SUFFIX = ".js";
constexpr size_t LIBRARY_NAME_MAX = 32; // built-in library names are shorter

[[nodiscard]] JsVar *moduleCache(bool create) {
  if (!execInfo.hiddenRoot) return nullptr;
  return jsvObjectGetChild(execInfo.hiddenRoot, CACHE_NAME, create ? JSV_OBJECT : 0);
}

std::string textOf(JsVar *str) {
  std::string text(jsvGetStringLength(str), '\0');
  text.resize(jsvGetStringChars(str, 0, text.data(), text.size()));
  return text;
}

bool failed() { return execInfo.execute.load() & (EXF_EXCEPTION | EXF_ABORT_MASK); }

[[nodiscard]] JsVar *builtInLibrary(const std::string &name) {
  if (name.size() >= LIBRARY_NAME_MAX || name.find('\0') != std::string::npos) return nullptr;
  return jswNewBuiltInLibrary(name.c_str());
}

// The text of node_modules/<name>.js; none when the name is unsafe or no such file can be read.
[[nodiscard]] JsVar *readModuleFile(const std::string &name) {
  if (!jswrap_modules_isSafeName(name.data(), name.size())) return nullptr;
  std::string path = MODULE_DIR + name + MODULE_SUFFIX;
  if (path.size() >= JSFS_PATH_SIZE) return nullptr;
  FILE *stream = jsfsOpenStream(path.c_str(), "r", true);
  if (!stream) return nullptr;
  JsVar *text = jsfsReadStream(stream, UINT64_MAX);
  std::fclose(stream);
  return text;
}

// Runs a module file's text with its exports already in the cache entry, so that a circular
// require finds them; the entry leaves the cache when the module fails.
[[nodiscard]] JsVar *loadModule(JsVar *cache, JsVar *entry, JsVar *text) {
  JsvLocked module(jspNewModule());
  if (!module) return nullptr;
  JsvLocked exports(jsvObjectGetChild(module.get(), "exports", 0));
  jsvSetValueOfName(entry, exports.get());
  JsvLocked value(jspEvaluateModuleIn(text, module.get()));
  if (failed()) {
    if (jsvIsChild(cache, entry)) jsvRemoveChild(cache, entry);
    return nullptr;
  }
  jsvSetValueOfName(entry, value.get());
  return value.release();
}

} // namespace

bool jswrap_modules_isSafeName(const char *name, size_t length) {
  if (!length || name[0] == '/' || std::memchr(name, 0, length)) return false;
  size_t start = 0;
  for (size_t i = 0; i <= length; i++) {
    if (i < length && name[i] != '/') continue;
    if (i - start == 2 && name[start] == '.' && name[start + 1] == '.') return false;
    start = i + 1;
  }
  return true;
}

JSW_FUNCTION("require", jswrap_require, 0x0009);
JsVar *jswrap_require(JsVar *moduleName) {
  if (!jsvIsString(moduleName)) {
    jsWarn("Expecting a module name as a string, but got %t", moduleName);
    return nullptr;
  }
  JsvLocked cache(moduleCache(true));
  if (!cache) return nullptr;
  JsvLocked entry(jsvFindChildFromVar(cache.get(), moduleName, true));
  if (!entry) return nullptr;
  if (JsvLocked cached{jsvSkipName(entry.get())}) return cached.release();
  std::string name = textOf(moduleName);
  if (JsvLocked library{builtInLibrary(name)}) {
    jsvSetValueOfName(entry.get(), library.get());
    return library.release();
  }
  JsvLocked text(readModuleFile(name));
  if (failed()) {
    jsvRemoveChild(cache.get(), entry.get());
    return nullptr;
  }
  if (!text) {
    jsWarn("Module %q not found", moduleName);
    return nullptr;
  }
  return loadModule(cache.get(), entry.get(), text.get());
}

// ---- Modules ------------------------------------------------------------------------------------
JSW_NAMESPACE(Modules);

JSW_STATIC(Modules, "getCached", jswrap_modules_getCached, 0x0001);
JsVar *jswrap_modules_getCached() {
  JsvLocked names(jsvNewArray(nullptr, 0));
  JsvLocked cache(moduleCache(false));
  if (!names || !cache) return names.release();
  for (JsvObjectIter it(cache.get()); it.has(); it.next()) {
    JsvLocked key(it.key());
    jsvArrayPushAndUnLock(names.get(), jsvCopyNameOnly(key.get(), false, false));
  }
  return names.release();
}

JSW_STATIC(Modules, "removeCached", jswrap_modules_removeCached, 0x0008);
void jswrap_modules_removeCached(JsVar *id) {
  if (!jsvIsString(id)) {
    jsExceptionHere(JSET_ERROR, "The argument to removeCached must be a string");
    return;
  }
  JsvLocked cache(moduleCache(false));
  JsvLocked entry(cache ? jsvFindChildFromVar(cache.get(), id, false) : nullptr);
  if (!entry) {
    jsWarn("Module not found");
    return;
  }
  jsvRemoveChild(cache.get(), entry.get());
}

JSW_STATIC(Modules, "removeAllCached", jswrap_modules_removeAllCached, 0x0000);
void jswrap_modules_removeAllCached() {
  if (JsvLocked cache{moduleCache(false)}) jsvRemoveAllChildren(cache.get());
}

JSW_STATIC(Modules, "addCached", jswrap_modules_addCached, 0x0048);
void jswrap_modules_addCached(JsVar *id, JsVar *sourceCode) {
  if (!jsvIsString(id) || !jsvIsString(sourceCode)) {
    jsExceptionHere(JSET_ERROR, "Both arguments to addCached must be strings");
    return;
  }
  JsvLocked value(jspEvaluateModule(sourceCode));
  if (failed()) return;
  if (!value) {
    jsWarn("Unable to load module");
    return;
  }
  JsvLocked cache(moduleCache(true));
  if (!cache) return;
  JsvLocked entry(jsvFindChildFromVar(cache.get(), id, true));
  if (entry) jsvSetValueOfName(entry.get(), value.get());
}

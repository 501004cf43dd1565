// The built-in symbol tables: how a JavaScript name becomes a native function cell or a computed
// value, by the kind of object it is looked up on; the class and namespace objects, the built-in
// library names, the basic class names and the library init/kill/idle hooks. The tables are
// constant data generated at build time (scripts/gen_wrappers.py) from the JSW_ declaration lines
// of the jswrap_*.cpp modules; calling an entry point is jsnative's. Lock contract: arguments are
// borrowed; every JsVar* returned is locked (none when nothing is found).
#pragma once

#include <cstddef>
#include <cstdint>

#include "jsnative.h"
#include "jsvar.h"

// ---- declaring a built-in -----------------------------------------------------------------------
// Each built-in is declared once, on the line directly above its implementation; the line is the
// function's declaration (with the exact type its specification word gives, see jsnative.h), and
// the generator reads the same line to place the entry in its sorted list:
//
//   JSW_METHOD(Array, "push", jswrap_array_push, 0x8011);
//   JsVar *jswrap_array_push(JsVar *parent, JsVar *args) { ... }
//
//   JSW_FUNCTION(name, fn, spec)       a global function or value
//   JSW_STATIC(Class, name, fn, spec)  a member of the class or namespace object itself
//   JSW_METHOD(Class, name, fn, spec)  a member of Class.prototype
//   JSW_CLASS(Class, fn, spec)         a global class whose constructor (entry point) is fn
//   JSW_NAMESPACE(Class)               a global object whose entry point returns a new {}
//   JSW_LIBRARY(Class)                 the same, reached through require() instead of a global
//   JSW_INIT / JSW_KILL / JSW_IDLE (library, fn)   a library hook, run in the libraries' order
//
// Class is the JavaScript class name as written in JavaScript (Array, Q, httpSRq). Names are
// plain string literals; spec is an integer literal. A line the generator did not see leaves its
// marker undefined, so the link fails instead of the member going missing.
#define JSW_CAT_(a, b) a##b
#define JSW_CAT(a, b) JSW_CAT_(a, b)
#define JSW_MARK_(fn)                                                                              \
  extern const char jswDeclared_##fn;                                                              \
  [[gnu::used]] static const char *const JSW_CAT(jswCheck_, __COUNTER__) = &jswDeclared_##fn
#define JSW_DECLARE_(fn, spec)                                                                     \
  static_assert(jsnIsValidSpec(spec), #fn ": invalid argument specification");                     \
  JSW_MARK_(fn);                                                                                   \
  JsnFunction<spec> fn
#define JSW_FUNCTION(name, fn, spec) JSW_DECLARE_(fn, spec)
#define JSW_STATIC(cls, name, fn, spec) JSW_DECLARE_(fn, spec)
#define JSW_METHOD(cls, name, fn, spec) JSW_DECLARE_(fn, spec)
#define JSW_CLASS(cls, fn, spec) JSW_DECLARE_(fn, spec)
#define JSW_NAMESPACE(cls) JSW_MARK_(jsw_namespace_##cls)
#define JSW_LIBRARY(cls) JSW_MARK_(jsw_namespace_##cls)
#define JSW_INIT(library, fn)                                                                      \
  JSW_MARK_(fn);                                                                                   \
  void fn()
#define JSW_KILL(library, fn)                                                                      \
  JSW_MARK_(fn);                                                                                   \
  void fn()
#define JSW_IDLE(library, fn)                                                                      \
  JSW_MARK_(fn);                                                                                   \
  bool fn()

// ---- table records ------------------------------------------------------------------------------
// One member of a list. The entry point is a full host pointer: the tables are constant data, and
// an offset from the image's base is only known at run time (cells store that offset, jsvar.h).
// The records are packed: read their fields by value, never through a reference or an address.
struct [[gnu::packed]] JswSymbol {
  uint16_t strOffset; // of the name in the list's name block
  JsNativeFunction function;
  uint16_t functionSpec;
};

// A list sorted by name in byte order (strcmp), searched by binary search.
struct [[gnu::packed]] JswSymbolList {
  const JswSymbol *symbols;
  uint8_t symbolCount;
  const char *symbolChars; // the NUL-terminated names, back to back
};
inline const char *jswGetSymbolName(const JswSymbolList *list, unsigned i) {
  return list->symbolChars + list->symbols[i].strOffset;
}

enum JswClassFlags : uint8_t {
  JSWC_GLOBAL = 1,  // a name of the global list (and so a built-in object)
  JSWC_LIBRARY = 2, // loaded by require() without a file
  JSWC_BY_KIND = 4, // its prototype list is chosen by the kind of value (String, Array ...)
};

// A class or namespace: its entry point identifies its objects.
struct JswClass {
  const char *name;
  JsNativeFunction entry;
  uint16_t spec;
  uint8_t flags;
  const JswSymbolList *staticList; // null when it has no static members
  const JswSymbolList *protoList;  // null when it has no prototype members
};

using JswHook = void (*)();
using JswIdleHook = bool (*)();

// Everything one generated set of tables holds.
struct JswTables {
  const JswSymbolList *global;
  const JswSymbolList *const *symbolTables; // every list
  unsigned symbolTableCount;
  const JswClass *classes; // sorted by name
  unsigned classCount;
  // The prototype lists chosen by the kind of a value (null when nothing is declared for one).
  const JswSymbolList *stringProto, *functionProto, *pinProto, *arrayBufferViewProto, *numberProto,
      *booleanProto, *arrayProto, *objectProto;
  const JswHook *initHooks;
  unsigned initHookCount;
  const JswHook *killHooks;
  unsigned killHookCount;
  const JswIdleHook *idleHooks;
  unsigned idleHookCount;
};
// The interpreter's tables (generated). The functions below use them unless given others.
extern const JswTables jswTables;

// ---- lookup -------------------------------------------------------------------------------------
// A member of `parent` (none or the root: a global) as the built-in tables define it: a new native
// function cell, the value of an immediate entry, a pin value for a pin name, or none.
[[nodiscard]] JsVar *jswFindBuiltInFunction(JsVar *parent, const char *name,
                                            const JswTables &tables = jswTables);
// The same for one list: a hit is made into its cell or value, with `parent` as `this`.
[[nodiscard]] JsVar *jswBinarySearch(const JswSymbolList *list, JsVar *parent, const char *name);
// The entry a name finds in one list, or null; no cell is made.
const JswSymbol *jswFindInList(const JswSymbolList *list, const char *name);
// The entry jswFindBuiltInFunction would act on (pin names aside), or null; no cell is made.
const JswSymbol *jswFindBuiltInSymbol(JsVar *parent, const char *name,
                                      const JswTables &tables = jswTables);
// Turns an entry into its native function cell, or for an immediate entry into its value.
[[nodiscard]] JsVar *jswMakeFromSymbol(const JswSymbol *symbol, JsVar *parent);

// The class whose entry point this native function has, or null.
const JswClass *jswGetClassOfFunction(const JsVar *function, const JswTables &tables = jswTables);
const JswClass *jswGetClassByName(const char *name, const JswTables &tables = jswTables);

// The names a value has as its own: a class object's static list, the global list for the root,
// otherwise null.
const JswSymbolList *jswGetSymbolListForObject(JsVar *value, const JswTables &tables = jswTables);
// The prototype list that applies to a value: a class object's prototype list, the list of the
// class named by an object's own "constructor", or the list of its kind; Object.prototype's last.
const JswSymbolList *jswGetSymbolListForObjectProto(JsVar *value,
                                                    const JswTables &tables = jswTables);

// True for the names of the built-in classes and namespaces (the global list's classes).
bool jswIsBuiltInObject(const char *name, const JswTables &tables = jswTables);
// The entry point of a library that require() loads without a file, or null.
JsNativeFunction jswGetBuiltInLibrary(const char *name, const JswTables &tables = jswTables);
// That library's object: a native function cell with its entry point and word, or none.
[[nodiscard]] JsVar *jswNewBuiltInLibrary(const char *name, const JswTables &tables = jswTables);
// The entry point of generated namespace objects: a new empty object.
[[nodiscard]] JsVar *jswNewNamespaceObject();

// ---- class names --------------------------------------------------------------------------------
// "Function", a typed-array name or "ArrayBuffer", "Pin", "Object", "Boolean", "Number", "Array",
// "String"; null otherwise.
const char *jswGetBasicObjectName(const JsVar *value);
// Typed-array names give "ArrayBufferView", "Object" none, anything else "Object".
const char *jswGetBasicObjectPrototypeName(const char *name);
// The built-in class whose prototype a built-in class's prototype inherits from ("Error" for the
// other error classes), or null for one that inherits from Object.prototype.
const char *jswGetClassParentName(const char *className);

// ---- library hooks ------------------------------------------------------------------------------
// In the libraries' order: init graphics, network; kill pipes, waveforms, files, network; idle
// pipes, waveforms, graphics, network (all called; true when any did work).
void jswInit(const JswTables &tables = jswTables);
void jswKill(const JswTables &tables = jswTables);
bool jswIdle(const JswTables &tables = jswTables);

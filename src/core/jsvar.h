// The cell pool: every value, name and piece of string text is a 28-byte JsVar cell addressed by a
// 1-based 32-bit JsVarRef. This module owns the pool globals, allocation, locks and references,
// freeing, the mark-and-sweep collector and the debug trace; strings, names and conversions built
// on cells follow below their own banners. Lock contract: every function returning a JsVar* returns
// it locked (the caller unlocks); functions named ...AndUnLock consume their argument's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "jsutils.h"

using JsVarRef = uint32_t;
using JsVarFlags = uint16_t;
using JsVarInt = int32_t;
using JsVarFloat = double;

// ---- the cell ----------------------------------------------------------------------------------
// Bytes 0-7 are the value storage (`varData`); bytes 4-7 double as `nextSibling`. Characters of
// strings overwrite whichever link fields their type does not need, so all access to character
// data and to the 8-byte double goes through byte copies, never through typed fields.
struct JsVar {
  uint32_t varData;     // 0-3: integer value, characters, native entry offset, length...
  JsVarRef nextSibling; // 4-7: next name in the parent's list / next free cell
  JsVarRef prevSibling; // 8-11
  JsVarRef firstChild;  // 12-15: first child / a name's value / backing string
  uint32_t refs;        // 16-19: links from other cells
  JsVarRef lastChild;   // 20-23: last child / first string extension
  JsVarFlags flags;     // 24-25: type code, flag bits, lock count
  uint16_t attrs;       // 26-27: property attributes (JSV_ATTR_...); zero by default
};
static_assert(sizeof(JsVar) == 28, "a cell is 28 bytes");
static_assert(offsetof(JsVar, varData) == 0);
static_assert(offsetof(JsVar, nextSibling) == 4);
static_assert(offsetof(JsVar, prevSibling) == 8);
static_assert(offsetof(JsVar, firstChild) == 12);
static_assert(offsetof(JsVar, refs) == 16);
static_assert(offsetof(JsVar, lastChild) == 20);
static_assert(offsetof(JsVar, flags) == 24);
static_assert(offsetof(JsVar, attrs) == 26);

constexpr size_t JSVAR_SIZE = sizeof(JsVar);
constexpr unsigned JSVAR_BLOCK_CELLS = 4096;       // cells per host allocation
constexpr unsigned JSVAR_DATA_STRING_LEN = 16;     // characters in a plain string cell
constexpr unsigned JSVAR_DATA_STRING_NAME_LEN = 4; // characters in a string name cell
constexpr unsigned JSVAR_DATA_STRING_MAX_LEN = 20; // characters in a string extension cell

// ---- type codes and flags -----------------------------------------------------------------------
enum : JsVarFlags {
  JSV_UNUSED = 0,
  JSV_ROOT = 1,
  JSV_NULL = 2,
  JSV_ARRAY = 3,
  JSV_ARRAYBUFFER = 4,
  JSV_OBJECT = 5,
  JSV_FUNCTION = 6,
  JSV_FUNCTION_RETURN = 7,
  JSV_INTEGER = 8,
  JSV_FLOAT = 9,
  JSV_BOOLEAN = 10,
  JSV_PIN = 11,
  JSV_ARRAYBUFFERNAME = 12,
  JSV_NAME_INT = 13,
  JSV_NAME_INT_INT = 14,
  JSV_NAME_INT_BOOL = 15,
  JSV_NAME_STRING_INT_0 = 16,
  JSV_NAME_STRING_INT_MAX = JSV_NAME_STRING_INT_0 + JSVAR_DATA_STRING_NAME_LEN,
  JSV_NAME_STRING_0 = 21,
  JSV_NAME_STRING_MAX = JSV_NAME_STRING_0 + JSVAR_DATA_STRING_NAME_LEN,
  JSV_STRING_0 = 26,
  JSV_STRING_MAX = JSV_STRING_0 + JSVAR_DATA_STRING_LEN,
  JSV_FLAT_STRING = 43,
  JSV_NATIVE_STRING = 44,
  JSV_STRING_EXT_0 = 45,
  JSV_STRING_EXT_MAX = JSV_STRING_EXT_0 + JSVAR_DATA_STRING_MAX_LEN,

  JSV_VARTYPEMASK = 0x7F,
  JSV_NATIVE = 0x80,
  JSV_GC_MARK = 0x100,
  JSV_RECURSION_MARK = 0x200,
  JSV_LOCK_ONE = 0x400,
  JSV_LOCK_MASK = 0x3C00,
  JSV_LOCK_SHIFT = 10,
  JSV_LOCK_MAX = 15,
};
static_assert(JSV_NAME_STRING_INT_MAX == 20 && JSV_NAME_STRING_MAX == 25);

// ---- property attributes ------------------------------------------------------------------------
// Stored inverted, so that zero is what assignment and literals give and a property or object
// without any costs one test. On a name: the property's own attributes. An accessor property's
// value is an object holding its "get" and "set" functions. On a container: its extensibility
// and, for an array, whether its length (which is no child) can change.
enum : uint16_t {
  JSV_ATTR_READONLY = 0x01, // name: not writable
  JSV_ATTR_HIDDEN = 0x02,   // name: not enumerable
  JSV_ATTR_FIXED = 0x04,    // name: not configurable
  JSV_ATTR_ACCESSOR = 0x08, // name: the value is the {get, set} pair
  JSV_ATTR_GOT = 0x10,      // name made by a read: its value is a getter's result
  JSV_ATTR_NAME_MASK = 0x1F,
  JSV_ATTR_SEALED = 0x20,       // container: not extensible
  JSV_ATTR_LENGTH_FIXED = 0x40, // array: length not writable
  JSV_ATTR_CONTAINER_MASK = 0x60,
};
inline bool jsvIsAccessorName(const JsVar *v) { return v && (v->attrs & JSV_ATTR_ACCESSOR); }
inline bool jsvIsHiddenName(const JsVar *v) { return v && (v->attrs & JSV_ATTR_HIDDEN); }
inline bool jsvIsExtensible(const JsVar *v) { return v && !(v->attrs & JSV_ATTR_SEALED); }
static_assert(JSV_STRING_MAX == 42 && JSV_STRING_EXT_MAX == 65);

// ---- pool globals -------------------------------------------------------------------------------
extern JsVar **jsVarBlocks;      // table of 4096-cell blocks
extern unsigned jsVarBlockCount; // entries in jsVarBlocks
extern JsVarRef jsVarsSize;      // cells in the pool (the memory-test limit may make it smaller)
extern JsVarRef jsVarFirstEmpty; // head of the free list, 0 when empty
// Moves on whenever a root's child list changes (a child added or removed, a root freed, the pool
// set up, reset or loaded): what is known of a root's names holds while it stays the same.
extern uint32_t jsvRootListVersion;
// Moves on whenever a name leaves a child list (or the pool is set up, reset or loaded): a name
// known to be a child of a live container is still its child while this stays the same.
extern uint32_t jsvNameUnlinkVersion;
// A few containers whose child lists a cache outside the pool depends on: adding a child to one
// of them or removing one moves jsvWatchedListVersion on and forgets them all (the cache then
// watches again what it still needs).
constexpr unsigned JSV_WATCHED_LISTS = 24;
extern uint32_t jsvWatchedListVersion;
bool jsvWatchList(const JsVar *container); // false when no more can be watched
bool jsvIsListWatched(const JsVar *container);
void jsvForgetWatchedLists();
namespace jsv_detail {
extern uint64_t watchedListBits; // one bit per watched container, by address
inline uint64_t watchedListBit(const JsVar *v) {
  return uint64_t{1} << ((reinterpret_cast<uintptr_t>(v) >> 2) & 63);
}
void watchedListChanged(const JsVar *parent);
} // namespace jsv_detail
inline void jsvNoteListChange(const JsVar *parent) {
  if (jsv_detail::watchedListBits & jsv_detail::watchedListBit(parent)) [[unlikely]]
    jsv_detail::watchedListChanged(parent);
}

// ---- raw field access ---------------------------------------------------------------------------
inline JsVarFlags jsvGetType(const JsVar *v) { return v->flags & JSV_VARTYPEMASK; }
inline unsigned jsvGetLocks(const JsVar *v) { return (v->flags & JSV_LOCK_MASK) >> JSV_LOCK_SHIFT; }
inline char *jsvCharData(JsVar *v) { return reinterpret_cast<char *>(v); }
inline const char *jsvCharData(const JsVar *v) { return reinterpret_cast<const char *>(v); }

inline JsVar *_jsvGetAddressOf(JsVarRef ref) {
  JsVarRef i = ref - 1;
  return &jsVarBlocks[i / JSVAR_BLOCK_CELLS][i % JSVAR_BLOCK_CELLS];
}
// The blocks the last two references were found in: most references land in one of them again
// (a scope's cells and an array's elements, say, taking turns), so the common case is a
// subtraction and a compare. Outside any block, a start is far from every address.
namespace jsv_detail {
constexpr uintptr_t NO_HOT_BLOCK = UINTPTR_MAX - uintptr_t{JSVAR_BLOCK_CELLS} * sizeof(JsVar);
constexpr uintptr_t BLOCK_BYTES = uintptr_t{JSVAR_BLOCK_CELLS} * sizeof(JsVar);
extern uintptr_t hotBlockStart, otherBlockStart;
extern JsVarRef hotBlockFirstRef, otherBlockFirstRef;
[[nodiscard]] JsVarRef getRefSlow(const JsVar *v);
} // namespace jsv_detail
[[nodiscard]] inline JsVarRef jsvGetRef(const JsVar *v) {
  uintptr_t offset = reinterpret_cast<uintptr_t>(v) - jsv_detail::hotBlockStart;
  if (offset < jsv_detail::BLOCK_BYTES) [[likely]]
    return static_cast<JsVarRef>(jsv_detail::hotBlockFirstRef + offset / sizeof(JsVar));
  offset = reinterpret_cast<uintptr_t>(v) - jsv_detail::otherBlockStart;
  if (offset < jsv_detail::BLOCK_BYTES)
    return static_cast<JsVarRef>(jsv_detail::otherBlockFirstRef + offset / sizeof(JsVar));
  return jsv_detail::getRefSlow(v);
}

// A free cell keeps the link to the next free cell in `nextSibling` as its distance beyond the cell
// that follows it, so a free cell followed by the next one on the list holds zero there: new,
// zeroed blocks are a list already, and listing them writes (and so makes resident) none of their
// pages. The end of the list is stored as the distance to reference 0.
inline JsVarRef jsvFreeListNext(JsVarRef ref) {
  return _jsvGetAddressOf(ref)->nextSibling + ref + 1;
}
inline void jsvSetFreeListNext(JsVar *v, JsVarRef ref, JsVarRef next) {
  JsVarRef stored = next - ref - 1;
  if (v->nextSibling != stored) v->nextSibling = stored; // an untouched page stays untouched
}

// ---- type tests (all false for a missing cell, which stands for undefined) ----------------------
inline bool jsvTypeIn(const JsVar *v, JsVarFlags lo, JsVarFlags hi) {
  if (!v) return false;
  JsVarFlags t = jsvGetType(v);
  return t >= lo && t <= hi;
}
inline bool jsvIsUndefined(const JsVar *v) { return v == nullptr; }
inline bool jsvIsRoot(const JsVar *v) { return v && jsvGetType(v) == JSV_ROOT; }
inline bool jsvIsNull(const JsVar *v) { return v && jsvGetType(v) == JSV_NULL; }
inline bool jsvIsArray(const JsVar *v) { return v && jsvGetType(v) == JSV_ARRAY; }
inline bool jsvIsArrayBuffer(const JsVar *v) { return v && jsvGetType(v) == JSV_ARRAYBUFFER; }
inline bool jsvIsObject(const JsVar *v) {
  return v && (jsvGetType(v) == JSV_OBJECT || jsvGetType(v) == JSV_ROOT);
}
inline bool jsvIsFunction(const JsVar *v) {
  return jsvTypeIn(v, JSV_FUNCTION, JSV_FUNCTION_RETURN);
}
inline bool jsvIsFunctionReturn(const JsVar *v) {
  return v && jsvGetType(v) == JSV_FUNCTION_RETURN;
}
inline bool jsvIsSimpleInt(const JsVar *v) { return v && jsvGetType(v) == JSV_INTEGER; }
inline bool jsvIsInt(const JsVar *v) {
  if (!v) return false;
  JsVarFlags t = jsvGetType(v);
  return t == JSV_INTEGER || t == JSV_PIN || (t >= JSV_NAME_INT && t <= JSV_NAME_INT_BOOL);
}
inline bool jsvIsFloat(const JsVar *v) { return v && jsvGetType(v) == JSV_FLOAT; }
inline bool jsvIsBoolean(const JsVar *v) {
  return v && (jsvGetType(v) == JSV_BOOLEAN || jsvGetType(v) == JSV_NAME_INT_BOOL);
}
inline bool jsvIsPin(const JsVar *v) { return v && jsvGetType(v) == JSV_PIN; }
inline bool jsvIsNumeric(const JsVar *v) { return jsvTypeIn(v, JSV_INTEGER, JSV_NAME_INT_BOOL); }
inline bool jsvIsIntegerish(const JsVar *v) {
  if (!v) return false;
  JsVarFlags t = jsvGetType(v);
  return t == JSV_NULL || t == JSV_INTEGER || t == JSV_BOOLEAN || t == JSV_PIN ||
         (t >= JSV_NAME_INT && t <= JSV_NAME_INT_BOOL);
}
inline bool jsvIsArrayBufferName(const JsVar *v) {
  return v && jsvGetType(v) == JSV_ARRAYBUFFERNAME;
}
inline bool jsvIsName(const JsVar *v) {
  return jsvTypeIn(v, JSV_ARRAYBUFFERNAME, JSV_NAME_STRING_MAX);
}
inline bool jsvIsNameWithValue(const JsVar *v) {
  return jsvTypeIn(v, JSV_NAME_INT_INT, JSV_NAME_STRING_INT_MAX);
}
inline bool jsvIsNameInt(const JsVar *v) {
  return v && (jsvGetType(v) == JSV_NAME_INT_INT ||
               jsvTypeIn(v, JSV_NAME_STRING_INT_0, JSV_NAME_STRING_INT_MAX));
}
inline bool jsvIsNameIntInt(const JsVar *v) { return v && jsvGetType(v) == JSV_NAME_INT_INT; }
inline bool jsvIsNameIntBool(const JsVar *v) { return v && jsvGetType(v) == JSV_NAME_INT_BOOL; }
inline bool jsvIsString(const JsVar *v) {
  return jsvTypeIn(v, JSV_NAME_STRING_INT_0, JSV_NATIVE_STRING);
}
inline bool jsvIsBasicString(const JsVar *v) { return jsvTypeIn(v, JSV_STRING_0, JSV_STRING_MAX); }
inline bool jsvIsFlatString(const JsVar *v) { return v && jsvGetType(v) == JSV_FLAT_STRING; }
inline bool jsvIsNativeString(const JsVar *v) { return v && jsvGetType(v) == JSV_NATIVE_STRING; }
inline bool jsvIsStringExt(const JsVar *v) {
  return jsvTypeIn(v, JSV_STRING_EXT_0, JSV_STRING_EXT_MAX);
}
inline bool jsvHasCharacterData(const JsVar *v) {
  return jsvTypeIn(v, JSV_NAME_STRING_INT_0, JSV_STRING_EXT_MAX);
}
inline bool jsvHasStringExt(const JsVar *v) { return jsvHasCharacterData(v); }
inline bool jsvIsBasic(const JsVar *v) { return jsvTypeIn(v, JSV_INTEGER, JSV_NATIVE_STRING); }
inline bool jsvHasChildren(const JsVar *v) {
  if (!v) return false;
  JsVarFlags t = jsvGetType(v);
  return t == JSV_ROOT || t == JSV_ARRAY || t == JSV_OBJECT || t == JSV_FUNCTION ||
         t == JSV_FUNCTION_RETURN;
}
inline bool jsvHasSingleChild(const JsVar *v) {
  if (!v) return false;
  JsVarFlags t = jsvGetType(v);
  return t == JSV_ARRAYBUFFER || t == JSV_ARRAYBUFFERNAME || t == JSV_NAME_INT ||
         (t >= JSV_NAME_STRING_0 && t <= JSV_NAME_STRING_MAX);
}
inline bool jsvIsIterable(const JsVar *v) {
  return jsvHasChildren(v) || jsvIsArrayBuffer(v) || jsvIsString(v);
}
inline bool jsvIsNative(const JsVar *v) { return v && (v->flags & JSV_NATIVE); }
inline bool jsvIsNativeFunction(const JsVar *v) {
  return v && (v->flags & 0xFF) == (JSV_FUNCTION | JSV_NATIVE);
}
inline bool jsvIsRefUsedForData(const JsVar *v) {
  if (!v) return false;
  JsVarFlags t = jsvGetType(v);
  return t == JSV_ARRAYBUFFER || t == JSV_FLOAT || t == JSV_ARRAYBUFFERNAME ||
         (t >= JSV_STRING_0 && t <= JSV_STRING_EXT_MAX) || jsvIsNativeFunction(v);
}
inline bool jsvIsFunctionParameter(const JsVar *v) {
  return v && (v->flags & JSV_NATIVE) && jsvIsString(v);
}
inline bool jsvIsNewChild(const JsVar *v) {
  return jsvIsName(v) && v->nextSibling && v->nextSibling == v->prevSibling;
}

// What the pool asks of the layers above it, set at start-up (unset: nothing). When the pool is
// exhausted even after a collection, freeMoreMemory may give cells back (the console drops its
// oldest history line) and says whether it did.
struct JsvPoolHooks {
  bool (*freeMoreMemory)();
};
extern JsvPoolHooks jsvPoolHooks;

// ---- pool life cycle ----------------------------------------------------------------------------
void jsvInit();
void jsvKill();
void jsvSoftInit();
void jsvSoftKill();
inline void jsvCreateEmptyVarList() { jsvSoftInit(); }
inline void jsvClearEmptyVarList() { jsvSoftKill(); }
void jsvSetMemoryTotal(JsVarRef n);
JsVarRef jsvGetMemoryTotal();
void jsvSetMaxVarsUsed(JsVarRef n);
JsVarRef jsvGetMemoryUsage();
bool jsvIsMemoryFull();
bool jsvMoreFreeVariablesThan(unsigned n);

// The ceiling on pool growth, in cells: half of physical memory unless the environment variable
// QUORVANE_MEMORY_LIMIT (bytes, with an optional k/M/G suffix) says otherwise. Read at jsvInit;
// a value jsvParseMemorySize refuses is not used (the host refuses to start with one).
constexpr const char *JSV_MEMORY_LIMIT_ENV = "QUORVANE_MEMORY_LIMIT";
// A positive number of bytes: decimal digits, then optionally one of k, M, G (either case).
bool jsvParseMemorySize(const char *text, unsigned long long *bytes);
JsVarRef jsvGetMemoryLimit();
void jsvSetMemoryLimit(JsVarRef cells);

// ---- allocation and release ---------------------------------------------------------------------
// Null when the pool is exhausted; every refusal sets JSERR_MEMORY. After one refusal the next
// ones come at once, without another collection, until jsvEndAllocationBackOff, a
// jsvGarbageCollect or the pool's growth; jsvGetAllocationFailures counts such episodes.
[[nodiscard]] JsVar *jsvNewWithFlags(JsVarFlags flags);
// Read once per statement, so the count is kept where an inline read sees it.
extern uint32_t jsvAllocationFailures;
inline uint32_t jsvGetAllocationFailures() { return jsvAllocationFailures; }
void jsvEndAllocationBackOff();
void jsvFreePtr(JsVar *v);
[[nodiscard]] void *jsvMalloc(size_t size);
void jsvFree(void *ptr);

// ---- locks and references -----------------------------------------------------------------------
[[noreturn]] void jsvLockFault(const JsVar *v, bool overflow);
// The cell's 4-bit lock count saturates at 15; locks beyond it (a function called recursively is
// locked once per level) are counted in a small side table, so they never wrap into the flags.
void jsvLockOverflow(JsVar *v);
bool jsvUnLockOverflow(JsVar *v); // true when a lock was taken from the side table

inline JsVar *jsvLockAgain(JsVar *v) {
  if ((v->flags & JSV_LOCK_MASK) == JSV_LOCK_MASK) jsvLockOverflow(v);
  else v->flags = static_cast<JsVarFlags>(v->flags + JSV_LOCK_ONE);
  return v;
}
[[nodiscard]] inline JsVar *jsvLock(JsVarRef ref) { return jsvLockAgain(_jsvGetAddressOf(ref)); }
[[nodiscard]] inline JsVar *jsvLockSafe(JsVarRef ref) { return ref ? jsvLock(ref) : nullptr; }
[[nodiscard]] inline JsVar *jsvLockAgainSafe(JsVar *v) { return v ? jsvLockAgain(v) : nullptr; }
void jsvUnLockFreeIfNeeded(JsVar *v);
inline void jsvUnLock(JsVar *v) {
  if (!v) return;
  JsVarFlags locks = v->flags & JSV_LOCK_MASK;
  if (locks == JSV_LOCK_MASK && jsvUnLockOverflow(v)) return;
  if (!locks) jsvLockFault(v, false);
  v->flags = static_cast<JsVarFlags>(v->flags - JSV_LOCK_ONE);
  if (locks == JSV_LOCK_ONE) jsvUnLockFreeIfNeeded(v);
}
inline void jsvUnLock2(JsVar *a, JsVar *b) {
  jsvUnLock(a);
  jsvUnLock(b);
}
inline void jsvUnLock3(JsVar *a, JsVar *b, JsVar *c) {
  jsvUnLock(a);
  jsvUnLock(b);
  jsvUnLock(c);
}
void jsvUnLockMany(unsigned count, JsVar **vars);
inline JsVar *jsvRef(JsVar *v) {
  v->refs++;
  return v;
}
void jsvUnRef(JsVar *v);
JsVarRef jsvRefRef(JsVarRef ref);
JsVarRef jsvUnRefRef(JsVarRef ref);

// A move-only holder for one lock: adopt a locked result where it arrives and every path out of
// the scope unlocks it. Costs what a hand-written jsvUnLock costs.
class JsvLocked {
public:
  JsvLocked() = default;
  explicit JsvLocked(JsVar *v) : v_(v) {}
  JsvLocked(const JsvLocked &) = delete;
  JsvLocked &operator=(const JsvLocked &) = delete;
  JsvLocked(JsvLocked &&o) noexcept : v_(o.v_) { o.v_ = nullptr; }
  JsvLocked &operator=(JsvLocked &&o) noexcept {
    if (this != &o) {
      jsvUnLock(v_);
      v_ = o.v_;
      o.v_ = nullptr;
    }
    return *this;
  }
  ~JsvLocked() { jsvUnLock(v_); }
  JsVar *get() const { return v_; }
  JsVar *operator->() const { return v_; }
  explicit operator bool() const { return v_ != nullptr; }
  [[nodiscard]] JsVar *release() {
    JsVar *v = v_;
    v_ = nullptr;
    return v;
  }
  [[nodiscard]] JsVar *lockAgain() const { return jsvLockAgainSafe(v_); }
  void reset(JsVar *v = nullptr) {
    jsvUnLock(v_);
    v_ = v;
  }

private:
  JsVar *v_ = nullptr;
};

// ---- native functions ---------------------------------------------------------------------------
// Entry points are stored as 32-bit offsets from a fixed function inside the program image, so a
// saved pool stays valid in the next process whatever address the image is loaded at.
using JsNativeFunction = void (*)();
uint32_t jsvNativeOffsetFromPtr(JsNativeFunction fn);
JsNativeFunction jsvNativePtrFromOffset(uint32_t offset);
[[nodiscard]] JsVar *jsvNewNativeFunction(JsNativeFunction fn, uint16_t argSpec);
inline uint16_t jsvGetNativeArgSpec(const JsVar *v) {
  uint16_t spec;
  std::memcpy(&spec, jsvCharData(v) + 4, 2);
  return spec;
}
JsNativeFunction jsvGetNativeFunctionPtr(const JsVar *function);
// Machine code held in the pool (a native function's JSV_FUNCTION_CODE flat string) is not
// executable where it lies: the layer above makes an executable copy of it and gives the address
// `offset` bytes into that copy, or null (with an exception raised) when it cannot. Unset, such
// code has no entry point.
struct JsvNativeCodeHooks {
  JsNativeFunction (*entry)(const char *code, size_t length, uint32_t offset);
};
extern JsvNativeCodeHooks jsvNativeCodeHooks;
// A native function made at run time for machine code outside the built-in tables carries this
// mark in bytes 6-7 (unused by native function cells): its entry point means nothing in another
// process, so a saved state that holds one is refused on load.
constexpr uint16_t JSV_FOREIGN_NATIVE_MARK = 0x464E;
inline void jsvMarkForeignNativeFunction(JsVar *v) {
  std::memcpy(jsvCharData(v) + 6, &JSV_FOREIGN_NATIVE_MARK, 2);
}
inline bool jsvIsForeignNativeFunction(const JsVar *v) {
  uint16_t mark = 0;
  if (jsvIsNativeFunction(v)) std::memcpy(&mark, jsvCharData(v) + 6, 2);
  return mark == JSV_FOREIGN_NATIVE_MARK;
}

// ---- JavaScript functions ----------------------------------------------------------------------
// A JavaScript function cell keeps where its body starts in the text it was typed in, in bytes 0-3
// that function cells do not use otherwise: the line in bytes 0-1, the column in bytes 2-3, both
// from 1 (0: unknown). Copies of the cell (jsvCopy, bind) keep it.
inline void jsvSetFunctionBodyPosition(JsVar *function, uint16_t line, uint16_t col) {
  uint16_t pos[2] = {line, col};
  std::memcpy(jsvCharData(function), pos, 4);
}
inline void jsvGetFunctionBodyPosition(const JsVar *function, uint16_t *line, uint16_t *col) {
  uint16_t pos[2];
  std::memcpy(pos, jsvCharData(function), 4);
  *line = pos[0];
  *col = pos[1];
}

// ---- garbage collection and diagnostics ---------------------------------------------------------
bool jsvGarbageCollect();
unsigned jsvCountJsVarsUsed(JsVar *v);
// Prints v and everything it links to. The trace follows only links to cells in use and stops a
// list or chain that loops, so it is safe on a damaged pool; with poolOnly it also reads nothing
// outside the pool (a native string's bytes are not printed), as the assertion handler needs.
void jsvTrace(JsVar *v, int indent, bool poolOnly = false);
void jsvTraceLockInfo(JsVar *v);
void jsvShowAllocated();

// ---- strings ------------------------------------------------------------------------------------
// Three forms: chains (a plain string or name cell plus extension cells linked by lastChild),
// flat strings (a header followed by contiguous data cells, 28 characters each) and native
// strings (a window onto bytes outside the pool). Characters are bytes; lengths are stored.
constexpr unsigned JSVAR_FLAT_STRING_CHARS_PER_CELL = JSVAR_SIZE;

// Characters held by this one cell (not the whole chain); 0 for cells without character data.
size_t jsvGetCharactersInVar(const JsVar *v);
// Record that this cell now holds n characters (rewrites a chain cell's type code).
void jsvSetCharactersInVar(JsVar *v, size_t n);
// How many characters this cell can hold: 16 plain, 4 name, 20 extension, the length for the
// fixed forms; 0 for anything else.
size_t jsvGetMaxCharactersInVar(const JsVar *v);
// Address of this cell's characters (the cell itself, a flat string's data area, or the outside
// bytes of a native string); null for cells without character data.
char *jsvGetCharactersPointer(JsVar *v);

// A flat string of n zero characters: a header cell followed by (n + 27) / 28 adjacent data cells
// in one block. Null when no run of free cells is long enough; no collection is attempted here.
[[nodiscard]] JsVar *jsvNewFlatStringOfLength(size_t n);
inline size_t jsvGetFlatStringBlocks(const JsVar *v) {
  return (size_t{v->varData} + JSVAR_FLAT_STRING_CHARS_PER_CELL - 1) /
         JSVAR_FLAT_STRING_CHARS_PER_CELL;
}
inline char *jsvGetFlatStringPointer(JsVar *v) {
  return jsvIsFlatString(v) ? reinterpret_cast<char *>(v + 1) : nullptr;
}
inline JsVar *jsvGetFlatStringFromPointer(char *p) { return reinterpret_cast<JsVar *>(p) - 1; }

// Native strings keep the low 32 bits of the pointer in bytes 0-3, the length in bytes 4-5 and
// the high 32 bits in bytes 8-11 (a 64-bit address does not fit in bytes 0-3).
[[nodiscard]] JsVar *jsvNewNativeString(char *ptr, size_t len);
char *jsvGetNativeStringPointer(const JsVar *v);
inline size_t jsvGetNativeStringLength(const JsVar *v) {
  uint16_t len;
  std::memcpy(&len, jsvCharData(v) + 4, 2);
  return len;
}

// Creation: each returns a new locked string, or null when no cell can be had.
[[nodiscard]] JsVar *jsvNewFromString(const char *str);
[[nodiscard]] JsVar *jsvNewStringOfLength(size_t len);
[[nodiscard]] JsVar *jsvNewFromStringBuf(const char *buf, size_t len); // zero bytes included
[[nodiscard]] JsVar *jsvNewFromStringVar(JsVar *str, size_t startIdx, size_t maxLength);
[[nodiscard]] JsVar *jsvNewFromEmptyString();
// A string name of the text, holding no value and in no list (what making a new string into a
// name gives, without the string).
[[nodiscard]] JsVar *jsvNewNameFromString(const char *str);
// v itself if it is a flat string, else its string form copied into a new flat string; null when
// no run of cells is long enough.
[[nodiscard]] JsVar *jsvAsFlatString(JsVar *v);
[[nodiscard]] JsVar *jsvVarPrintf(const char *fmt, ...);
[[nodiscard]] JsVar *jsvGetCommonCharacters(JsVar *a, JsVar *b);
[[nodiscard]] JsVar *jsvStringTrimRight(JsVar *str);

// Appending: the target must be a chain string or a chain name (never flat or native).
void jsvAppendString(JsVar *var, const char *str);
void jsvAppendStringBuf(JsVar *var, const char *buf, size_t len);
void jsvAppendCharacter(JsVar *var, char ch);
void jsvAppendPrintf(JsVar *var, const char *fmt, ...);
void jsvAppendStringVar(JsVar *var, JsVar *str, size_t startIdx, size_t maxLength);
void jsvAppendStringVarComplete(JsVar *var, JsVar *str);

// Reading.
size_t jsvGetStringLength(const JsVar *v);
bool jsvIsEmptyString(const JsVar *v);
// Copies at most len characters from startIdx into buf and returns how many; a zero byte follows
// them only when fewer than len were copied (buf is never written past len bytes).
size_t jsvGetStringChars(JsVar *v, size_t startIdx, char *buf, size_t len);
void jsvSetString(JsVar *v, const char *buf, size_t len);
char jsvGetCharInString(JsVar *v, size_t idx);
int jsvGetStringIndexOf(JsVar *v, char ch);
char *jsvGetDataPointer(JsVar *v, size_t *len);

// Comparison.
bool jsvIsStringEqualOrStartsWith(JsVar *v, const char *str, bool isStartsWith);
inline bool jsvIsStringEqual(JsVar *v, const char *str) {
  return jsvIsStringEqualOrStartsWith(v, str, false);
}
bool jsvIsStringEqualAndUnLock(JsVar *v, const char *str);
int jsvCompareString(JsVar *a, JsVar *b, size_t startA, size_t startB, bool equalAtEndOfString);

// Numeric tests.
bool jsvIsStringNumericInt(JsVar *v, bool allowDecimalPoint);
bool jsvIsStringNumericStrict(JsVar *v);

// Lines and columns, both counted from 1.
size_t jsvGetLinesInString(JsVar *v);
size_t jsvGetCharsOnLine(JsVar *v, size_t line);
void jsvGetLineAndCol(JsVar *v, size_t charIdx, size_t *line, size_t *col);
size_t jsvGetIndexFromLineAndCol(JsVar *v, size_t line, size_t col);

// ---- names, objects and arrays ------------------------------------------------------------------
// Containers (root, object, array, function) keep their properties as a doubly linked list of
// name cells; a name pairs a key (integer index or string) with its value, by reference or, for
// negative integers, inline. Keys beginning with the byte 0xFF are internal and never enumerated.

// Names and values. jsvMakeIntoVariableName and jsvSetValueOfName return their first argument
// under the caller's own lock (no lock is added).
JsVar *jsvMakeIntoVariableName(JsVar *var, JsVar *valueOrZero);
void jsvMakeFunctionParameter(JsVar *v);
JsVar *jsvSetValueOfName(JsVar *name, JsVar *value);
namespace jsv_detail {
[[nodiscard]] JsVar *skipNameSlow(JsVar *v);
}
// The usual case inline: a value is itself, and a name that links to a value gives that value.
[[nodiscard]] inline JsVar *jsvSkipName(JsVar *v) {
  if (!v) return nullptr;
  JsVarFlags t = jsvGetType(v);
  if (t < JSV_ARRAYBUFFERNAME || t > JSV_NAME_STRING_MAX) return jsvLockAgain(v);
  if ((t == JSV_NAME_INT || t >= JSV_NAME_STRING_0) && v->firstChild) {
    JsVar *value = _jsvGetAddressOf(v->firstChild);
    if (!jsvIsName(value)) return jsvLockAgain(value);
  }
  return jsv_detail::skipNameSlow(v);
}
[[nodiscard]] JsVar *jsvSkipOneName(JsVar *v);
[[nodiscard]] JsVar *jsvSkipNameAndUnLock(JsVar *v);
[[nodiscard]] JsVar *jsvSkipOneNameAndUnLock(JsVar *v);
[[nodiscard]] JsVar *jsvSkipToLastName(JsVar *name);
bool jsvIsVariableDefined(const JsVar *v);
[[nodiscard]] JsVar *jsvCreateNewChild(JsVar *parent, JsVar *index, JsVar *child);

// The key of an integer-keyed name (and the value of an integer cell): bytes 0-3.
inline JsVarInt jsvGetNameIndex(const JsVar *name) { return static_cast<JsVarInt>(name->varData); }
inline bool jsvIsIntegerKeyName(const JsVar *v) {
  return jsvTypeIn(v, JSV_NAME_INT, JSV_NAME_INT_BOOL);
}

// Internal keys.
using JsvIsInternalChecker = bool (*)(const JsVar *);
bool jsvIsInternalObjectKey(const JsVar *v);
bool jsvIsInternalFunctionKey(const JsVar *v);
JsvIsInternalChecker jsvGetInternalFunctionCheckerFor(const JsVar *v);

// Child lists.
void jsvAddName(JsVar *parent, JsVar *name);
// A call's parameter at the end of its scope (an object made for the call): a copy of the name
// `formal` (an empty parameter name when null) holding `value`. False when the pool is full.
bool jsvAddParameter(JsVar *scope, JsVar *formal, JsVar *value);
[[nodiscard]] JsVar *jsvAddNamedChild(JsVar *parent, JsVar *value, const char *name);
[[nodiscard]] JsVar *jsvFindChildFromString(JsVar *parent, const char *name, bool createIfNotFound);
// The same for a key of known length (no terminator needed); never creates.
[[nodiscard]] JsVar *jsvFindChildFromStringLen(JsVar *parent, const char *name, size_t len);
// The same for a list that is usually short, a function's scope: it is walked before a lookup
// index is asked for, which only a long list has.
[[nodiscard]] JsVar *jsvFindLocalFromStringLen(JsVar *scope, const char *name, size_t len);
[[nodiscard]] JsVar *jsvFindChildFromVar(JsVar *parent, JsVar *key, bool addIfNotFound);
// The name of element `index` (>= 0) of an array, locked; none when absent.
[[nodiscard]] JsVar *jsvFindArrayElement(JsVar *arr, JsVarInt index);
[[nodiscard]] JsVar *jsvSetNamedChild(JsVar *parent, JsVar *value, const char *name);
[[nodiscard]] JsVar *jsvObjectGetChild(JsVar *obj, const char *name, JsVarFlags createType);
JsVar *jsvObjectSetChild(JsVar *obj, const char *name, JsVar *value); // returns value, unlocked
void jsvObjectSetChildAndUnLock(JsVar *obj, const char *name, JsVar *value);
void jsvRemoveChild(JsVar *parent, JsVar *name);
void jsvRemoveNamedChild(JsVar *parent, const char *name);
void jsvRemoveAllChildren(JsVar *parent);
bool jsvIsChild(const JsVar *parent, const JsVar *name);
unsigned jsvGetChildren(const JsVar *parent);
[[nodiscard]] JsVar *jsvGetFirstName(JsVar *parent);
JsVarInt jsvGetLength(const JsVar *v);

// Arrays. The length is an unsigned 32-bit count, up to ES5's 2^32 - 1. Indices up to INT32_MAX
// are integer keys, those above it (up to 2^32 - 2) string keys, which count for the length too.
// jsvGetArrayLength saturates at INT32_MAX for code that walks the integer keys; the full value is
// jsvGetArrayLengthFull.
[[nodiscard]] JsVar *jsvNewArray(JsVar **values, unsigned count);
JsVarInt jsvGetArrayLength(const JsVar *arr);
uint32_t jsvGetArrayLengthFull(const JsVar *arr);
void jsvSetArrayLength(JsVar *arr, JsVarInt length);
void jsvSetArrayLengthFull(JsVar *arr, uint32_t length);
constexpr uint32_t JSV_ARRAY_LENGTH_MAX = 0xFFFFFFFFu;
// The index a name stands for in an array, when it is one: an integer key from 0, or a string key
// written as a canonical index up to 2^32 - 2.
bool jsvGetArrayIndexOfName(const JsVar *name, uint32_t *index);
// Appends at the index the length gives; 0 when out of cells, and an error ("Invalid array
// length") when the length is already 2^32 - 1. Returns the new length, saturated as above.
JsVarInt jsvArrayPush(JsVar *arr, JsVar *value);
JsVarInt jsvArrayPushAndUnLock(JsVar *arr, JsVar *value);
JsVarInt jsvArrayAddToEnd(JsVar *arr, JsVar *value, JsVarInt initialValue);
void jsvArrayAddUnique(JsVar *arr, JsVar *value);
[[nodiscard]] JsVar *jsvArrayPop(JsVar *arr);
[[nodiscard]] JsVar *jsvArrayPopFirst(JsVar *arr);
void jsvArrayInsertBefore(JsVar *arr, JsVar *beforeName, JsVar *value);
[[nodiscard]] JsVar *jsvGetArrayItem(JsVar *arr, JsVarInt index);
void jsvGetArrayItems(JsVar *arr, unsigned count, JsVar **out);
[[nodiscard]] JsVar *jsvGetArrayIndexOf(JsVar *arr, JsVar *value, bool matchExact);
[[nodiscard]] JsVar *jsvGetFunctionArgumentLength(JsVar *functionScope);

// Other.
[[nodiscard]] JsVar *jsvFindOrCreateRoot();
[[nodiscard]] JsVar *jsvGetPathTo(JsVar *root, JsVar *element, int maxDepth, JsVar *ignoreParent);
int jsvCompareInteger(JsVar *a, JsVar *b);

// ---- array buffers ------------------------------------------------------------------------------
// An ArrayBuffer or typed array is a view cell: bytes 0-1 the byte offset into the backing data,
// bytes 2-3 the length in elements, byte 4 the view type; firstChild the backing string or another
// view (followed down to the string, adding its offset). Elements are little-endian and back to
// back. Nothing ties a view's extent to its string: reads past the string's end give 0 and writes
// there are dropped, so no view reads or writes outside its string.
enum JsvArrayBufferViewType : uint8_t {
  ARRAYBUFFERVIEW_UNDEFINED = 0,
  ARRAYBUFFERVIEW_MASK_SIZE = 0x0F, // element size in bytes: 1, 2, 4 or 8
  ARRAYBUFFERVIEW_SIGNED = 0x10,
  ARRAYBUFFERVIEW_FLOAT = 0x20,
  ARRAYBUFFERVIEW_CLAMPED = 0x40,     // writes clamp to 0..255
  ARRAYBUFFERVIEW_ARRAYBUFFER = 0x80, // a plain ArrayBuffer of bytes (with size 1: 0x81)

  // The JavaScript classes.
  ARRAYBUFFERVIEW_PLAIN_ARRAYBUFFER = 0x81,
  ARRAYBUFFERVIEW_UINT8 = 0x01,
  ARRAYBUFFERVIEW_INT8 = 0x11,
  ARRAYBUFFERVIEW_UINT8_CLAMPED = 0x41,
  ARRAYBUFFERVIEW_UINT16 = 0x02,
  ARRAYBUFFERVIEW_INT16 = 0x12,
  ARRAYBUFFERVIEW_UINT32 = 0x04,
  ARRAYBUFFERVIEW_INT32 = 0x14,
  ARRAYBUFFERVIEW_FLOAT32 = 0x24,
  ARRAYBUFFERVIEW_FLOAT64 = 0x28,
};
// Bytes per element: 1, 2, 4 or 8; 0 for a type byte no view can have.
inline unsigned jsvArrayBufferViewSize(uint8_t type) {
  unsigned size = type & ARRAYBUFFERVIEW_MASK_SIZE;
  return size == 1 || size == 2 || size == 4 || size == 8 ? size : 0;
}

// The fields of a view cell (0 for anything that is not a view).
inline JsvArrayBufferViewType jsvGetArrayBufferViewType(const JsVar *view) {
  if (!jsvIsArrayBuffer(view)) return ARRAYBUFFERVIEW_UNDEFINED;
  return static_cast<JsvArrayBufferViewType>(static_cast<uint8_t>(jsvCharData(view)[4]));
}
inline uint32_t jsvGetArrayBufferByteOffset(const JsVar *view) {
  uint16_t offset = 0;
  if (jsvIsArrayBuffer(view)) std::memcpy(&offset, jsvCharData(view), 2);
  return offset;
}
inline JsVarInt jsvGetArrayBufferLength(const JsVar *view) {
  uint16_t length = 0;
  if (jsvIsArrayBuffer(view)) std::memcpy(&length, jsvCharData(view) + 2, 2);
  return length;
}

// Creation; each returns the new view locked, or none.
// An ArrayBuffer (offset 0) over str, raising its refs; length 0 means the string's length
// (lengths are capped at 65535).
[[nodiscard]] JsVar *jsvNewArrayBufferFromString(JsVar *str, uint32_t length);
// An ArrayBuffer over a new zeroed flat string of length bytes; *ptr receives its data area. None
// (and *ptr null) above 65535 bytes or when no run of cells that long can be had.
[[nodiscard]] JsVar *jsvNewArrayBufferWithPtr(uint32_t length, char **ptr);
// A view of the given type over `buffer` (a string or another view, which gets one more ref).
// Offset and length are stored as they are given (16 bits each), whatever the buffer's size.
[[nodiscard]] JsVar *jsvNewArrayBufferView(JsVar *buffer, JsvArrayBufferViewType type,
                                           uint32_t byteOffset, uint32_t length);
// A typed array of length zeroed elements over a new ArrayBuffer (a flat string above 36 bytes
// where one can be had, else a chain string), as the typed array constructors make them; for the
// plain ArrayBuffer type the ArrayBuffer itself. Raises "Invalid length for ArrayBuffer\n" and
// gives none above 65535 bytes.
[[nodiscard]] JsVar *jsvNewTypedArray(JsvArrayBufferViewType type, JsVarInt length);
// The string under a view (through views over views), locked; none for a view without one.
// A string passed in is returned itself. *byteOffset, when given, receives the sum of the byte
// offsets of the views passed through.
[[nodiscard]] JsVar *jsvGetArrayBufferBackingString(JsVar *view, uint32_t *byteOffset = nullptr);

// Elements. Out-of-range indices read none and write nothing; they never raise.
[[nodiscard]] JsVar *jsvArrayBufferGet(JsVar *view, JsVarInt index);
void jsvArrayBufferSet(JsVar *view, JsVarInt index, JsVar *value);
// A JSV_ARRAYBUFFERNAME for element `index` of view (it references the view), locked.
[[nodiscard]] JsVar *jsvNewArrayBufferName(JsVar *view, JsVarInt index);
// The element a JSV_ARRAYBUFFERNAME stands for (its index in bytes 0-3, the view in firstChild).
[[nodiscard]] JsVar *jsvArrayBufferGetFromName(JsVar *name);
void jsvArrayBufferSetFromName(JsVar *name, JsVar *value);

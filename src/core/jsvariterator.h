// Iterators over cells: the string iterator (any string form; appends to chain strings), the
// array buffer iterator (typed elements of a view), the generic iterator over every iterable, the
// walkers that turn nested data arguments into integers, and the option-object reader. View cells
// and element conversion rules live in jsvar. Lock contract: an iterator holds one lock on its
// current cell until it is freed or runs past the end (the ...Unlocked string steps hold none,
// for readers that keep the whole string locked); every JsVar* returned is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "jsvar.h"

// ---- string iterator ----------------------------------------------------------------------------
// A plain record on the caller's stack; copying it by value copies the position without a lock
// (use jsvStringIteratorClone for a second owner).
struct JsvStringIterator {
  uint32_t charIdx;    // index of the current character within the current cell
  uint32_t charsInVar; // characters held by the current cell
  uint32_t varIndex;   // index in the whole string of the current cell's first character
  JsVar *var;          // the current cell; null once past the end
  char *ptr;           // the current cell's characters; null once past the end
};

// Position on character startIdx of str (any code 16-65). A missing or non-string str gives an
// iterator that is already past the end.
void jsvStringIteratorNew(JsvStringIterator *it, JsVar *str, uint32_t startIdx) noexcept;
// A second iterator at the same position, holding its own lock.
void jsvStringIteratorClone(JsvStringIterator *dst, const JsvStringIterator *src) noexcept;

inline bool jsvStringIteratorHasChar(const JsvStringIterator *it) {
  return it->charIdx < it->charsInVar;
}
inline char jsvStringIteratorGetChar(const JsvStringIterator *it) {
  return jsvStringIteratorHasChar(it) ? it->ptr[it->charIdx] : 0;
}
// The current character as an unsigned byte, or -1 past the end.
inline int jsvStringIteratorGetCharOrMinusOne(const JsvStringIterator *it) {
  return jsvStringIteratorHasChar(it) ? static_cast<unsigned char>(it->ptr[it->charIdx]) : -1;
}
inline uint32_t jsvStringIteratorGetIndex(const JsvStringIterator *it) {
  return it->varIndex + it->charIdx;
}
// Overwrite the current character in place (no-op past the end). Not for native strings.
inline void jsvStringIteratorSetChar(JsvStringIterator *it, char ch) {
  if (jsvStringIteratorHasChar(it)) it->ptr[it->charIdx] = ch;
}

// Cross into the next cell of the chain: with `lock`, take a lock on it and release the current
// one; without, just follow the link (for iterators that own no lock).
void jsvStringIteratorLoadNextCell(JsvStringIterator *it, bool lock) noexcept;

inline void jsvStringIteratorNext(JsvStringIterator *it) {
  it->charIdx++;
  if (it->charIdx >= it->charsInVar) jsvStringIteratorLoadNextCell(it, true);
}
// As jsvStringIteratorNext for an iterator that holds no lock (the lexer's: its source string
// stays locked, so the cells of the chain cannot go away underneath it).
inline void jsvStringIteratorNextUnlocked(JsvStringIterator *it) {
  it->charIdx++;
  if (it->charIdx >= it->charsInVar) jsvStringIteratorLoadNextCell(it, false);
}

// Move to the last character of the string (charIdx 0 of an empty last cell).
void jsvStringIteratorGotoEnd(JsvStringIterator *it) noexcept;
// Cells stepped over by jsvStringIteratorGotoEnd since the process started: what appending cost.
uint64_t jsvStringIteratorGotoEndSteps();
// Add one character after the last one; the iterator must be at the end (jsvStringIteratorGotoEnd).
// Constant time. When no extension cell can be had the iterator stops and later appends do nothing.
void jsvStringIteratorAppend(JsvStringIterator *it, char ch);
// Append len bytes (zero bytes included), filling whole cells at a time.
void jsvStringIteratorAppendBuf(JsvStringIterator *it, const char *buf, size_t len);
// Append every character of a zero-terminated text; the formatter's output callback, with the
// iterator as user pointer.
void jsvStringIteratorPrintfCallback(const char *text, void *it);

inline void jsvStringIteratorFree(JsvStringIterator *it) {
  jsvUnLock(it->var);
  it->var = nullptr;
}

// ---- array buffer iterator ----------------------------------------------------------------------
// Walks the elements of a view through a string iterator on its backing string. Bytes past the
// string's end read as 0 and are not written; native strings are never written.
struct JsvArrayBufferIterator {
  JsvStringIterator it;        // on the current element's first byte (see hasAccessedElement)
  JsvArrayBufferViewType type; // ARRAYBUFFERVIEW_UNDEFINED when the start was out of range
  uint32_t byteLength;         // byte position just after the view's last byte
  uint32_t byteOffset;         // byte position of the current element
  uint32_t index;              // current element index
  bool hasAccessedElement;     // a multi-byte access has moved `it` onto the next element
};

// Position on element `index` of `view`; out of range (or no view) gives an iterator without
// elements that holds no lock.
void jsvArrayBufferIteratorNew(JsvArrayBufferIterator *it, JsVar *view, JsVarInt index) noexcept;
// A second iterator at the same position, holding its own lock.
void jsvArrayBufferIteratorClone(JsvArrayBufferIterator *dst,
                                 const JsvArrayBufferIterator *src) noexcept;
inline bool jsvArrayBufferIteratorHasElement(const JsvArrayBufferIterator *it) {
  if (it->type == ARRAYBUFFERVIEW_UNDEFINED) return false;
  return it->hasAccessedElement ||
         it->byteOffset + jsvArrayBufferViewSize(it->type) <= it->byteLength;
}
// The current element as a new cell: a float for float types, an integer otherwise (Uint32
// values from 2^31 up as floats); none past the end. Any number of reads and writes of one
// element see the same element; the Rewind forms are kept for callers written against them.
[[nodiscard]] JsVar *jsvArrayBufferIteratorGetValue(JsvArrayBufferIterator *it);
[[nodiscard]] JsVar *jsvArrayBufferIteratorGetValueAndRewind(JsvArrayBufferIterator *it);
// The element as an int (floats truncated, out-of-range floats wrapped as ToInt32 does) or a
// double; 0 past the end.
JsVarInt jsvArrayBufferIteratorGetIntegerValue(JsvArrayBufferIterator *it);
JsVarFloat jsvArrayBufferIteratorGetFloatValue(JsvArrayBufferIterator *it);
// Store a value converted to the element type: float types take jsvGetFloat (Float32 rounded to
// single precision), integer types jsvGetInteger truncated to the element size, the clamped type
// the number clamped to 0..255 and rounded to the nearest (ties to even; NaN gives 0).
void jsvArrayBufferIteratorSetValue(JsvArrayBufferIterator *it, JsVar *value);
void jsvArrayBufferIteratorSetValueAndRewind(JsvArrayBufferIterator *it, JsVar *value);
void jsvArrayBufferIteratorSetIntegerValue(JsvArrayBufferIterator *it, JsVarInt value);
// For one-byte views only: write the byte at the current position.
void jsvArrayBufferIteratorSetByteValue(JsvArrayBufferIterator *it, char byte);
[[nodiscard]] JsVar *jsvArrayBufferIteratorGetIndex(const JsvArrayBufferIterator *it);
void jsvArrayBufferIteratorNext(JsvArrayBufferIterator *it) noexcept;
void jsvArrayBufferIteratorFree(JsvArrayBufferIterator *it);

// ---- object iterator ----------------------------------------------------------------------------
// The children of a container in list order, internal keys included. Holds a lock on the current
// child name; the next name is read from it when moving on.
struct JsvObjectIterator {
  JsVar *var; // current child name, locked; null at the end
};
void jsvObjectIteratorNew(JsvObjectIterator *it, JsVar *obj) noexcept;
inline bool jsvObjectIteratorHasValue(const JsvObjectIterator *it) { return it->var != nullptr; }
// The current name, locked again.
[[nodiscard]] inline JsVar *jsvObjectIteratorGetKey(const JsvObjectIterator *it) {
  return jsvLockAgainSafe(it->var);
}
// The current name's value (jsvSkipName).
[[nodiscard]] JsVar *jsvObjectIteratorGetValue(const JsvObjectIterator *it);
void jsvObjectIteratorNext(JsvObjectIterator *it) noexcept;
// Take the current name out of `parent`'s list and move to the one after it (removing a name
// clears its links, so a plain Next afterwards would end the walk).
void jsvObjectIteratorRemoveAndGotoNext(JsvObjectIterator *it, JsVar *parent);
inline void jsvObjectIteratorFree(JsvObjectIterator *it) {
  jsvUnLock(it->var);
  it->var = nullptr;
}

// ---- generic iterator ---------------------------------------------------------------------------
// Walks strings (characters), containers (child names) and views (elements) alike.
enum JsvIteratorType : uint8_t {
  JSVI_STRING = 0,
  JSVI_OBJECT = 1,
  JSVI_ARRAYBUFFER = 2,
};
struct JsvIterator {
  JsvIteratorType type;
  union {
    JsvStringIterator str;
    JsvObjectIterator obj;
    JsvArrayBufferIterator buf;
  } it;
};

// Start on the first element of an iterable value (jsvIsIterable); anything else gives an
// iterator without elements.
void jsvIteratorNew(JsvIterator *it, JsVar *value) noexcept;
bool jsvIteratorHasElement(JsvIterator *it) noexcept;
// Strings and views: a new integer name (no value) holding the index; containers: the current
// child name, locked again.
[[nodiscard]] JsVar *jsvIteratorGetKey(JsvIterator *it);
// Strings: a one-character string; containers: the name's value; views: the element.
[[nodiscard]] JsVar *jsvIteratorGetValue(JsvIterator *it);
JsVarInt jsvIteratorGetIntegerValue(JsvIterator *it);
JsVarFloat jsvIteratorGetFloatValue(JsvIterator *it);
// Strings: overwrite the current character (first character of a string value, else the low
// byte of jsvGetInteger; native strings are not written); containers: jsvSetValueOfName; views:
// store the element.
void jsvIteratorSetValue(JsvIterator *it, JsVar *value);
void jsvIteratorNext(JsvIterator *it) noexcept;
void jsvIteratorFree(JsvIterator *it);
void jsvIteratorClone(JsvIterator *dst, const JsvIterator *src) noexcept;

// ---- scoped iterators ---------------------------------------------------------------------------
// The owner of an iterator record: constructed with the arguments of the record's New function and
// freed (its lock released) on every path out of the scope. Move-only; clone() is the one explicit
// copy. get() hands the record to the plain functions above; has() and next() step any kind, and
// each kind adds its own reads. Costs what the hand-paired New and Free cost: it is the size of
// its record, and the functions that position and step a record are noexcept, so a loop that
// holds an owner needs no cleanup path around them.
//
//   for (JsvStringIter it(str, 0); it.has(); it.next()) use(it.ch());
template <typename Record> struct JsvIterOps;
template <> struct JsvIterOps<JsvStringIterator> {
  static void make(JsvStringIterator *it, JsVar *str, uint32_t startIdx) {
    jsvStringIteratorNew(it, str, startIdx);
  }
  static void clone(JsvStringIterator *dst, const JsvStringIterator *src) {
    jsvStringIteratorClone(dst, src);
  }
  static void free(JsvStringIterator *it) { jsvStringIteratorFree(it); }
  static bool has(const JsvStringIterator *it) { return jsvStringIteratorHasChar(it); }
  static void next(JsvStringIterator *it) { jsvStringIteratorNext(it); }
};
template <> struct JsvIterOps<JsvObjectIterator> {
  static void make(JsvObjectIterator *it, JsVar *obj) { jsvObjectIteratorNew(it, obj); }
  static void clone(JsvObjectIterator *dst, const JsvObjectIterator *src) {
    dst->var = jsvLockAgainSafe(src->var);
  }
  static void free(JsvObjectIterator *it) { jsvObjectIteratorFree(it); }
  static bool has(const JsvObjectIterator *it) { return jsvObjectIteratorHasValue(it); }
  static void next(JsvObjectIterator *it) { jsvObjectIteratorNext(it); }
};
template <> struct JsvIterOps<JsvArrayBufferIterator> {
  static void make(JsvArrayBufferIterator *it, JsVar *view, JsVarInt index) {
    jsvArrayBufferIteratorNew(it, view, index);
  }
  static void clone(JsvArrayBufferIterator *dst, const JsvArrayBufferIterator *src) {
    jsvArrayBufferIteratorClone(dst, src);
  }
  static void free(JsvArrayBufferIterator *it) { jsvArrayBufferIteratorFree(it); }
  static bool has(const JsvArrayBufferIterator *it) { return jsvArrayBufferIteratorHasElement(it); }
  static void next(JsvArrayBufferIterator *it) { jsvArrayBufferIteratorNext(it); }
};
template <> struct JsvIterOps<JsvIterator> {
  static void make(JsvIterator *it, JsVar *value) { jsvIteratorNew(it, value); }
  static void clone(JsvIterator *dst, const JsvIterator *src) { jsvIteratorClone(dst, src); }
  static void free(JsvIterator *it) { jsvIteratorFree(it); }
  static bool has(JsvIterator *it) { return jsvIteratorHasElement(it); }
  static void next(JsvIterator *it) { jsvIteratorNext(it); }
};

template <typename Record> class JsvIter {
  using Ops = JsvIterOps<Record>;

public:
  template <typename... Args> explicit JsvIter(JsVar *v, Args... args) {
    Ops::make(&r_, v, args...);
  }
  JsvIter(const JsvIter &) = delete;
  JsvIter &operator=(const JsvIter &) = delete;
  // A moved-from owner keeps an empty (zeroed) record: it has no element and freeing it does
  // nothing, so no flag is needed and has() is the record's own test.
  JsvIter(JsvIter &&o) noexcept : r_(o.r_) { o.r_ = Record{}; }
  JsvIter &operator=(JsvIter &&o) noexcept {
    if (this != &o) {
      Ops::free(&r_);
      r_ = o.r_;
      o.r_ = Record{};
    }
    return *this;
  }
  ~JsvIter() { Ops::free(&r_); }
  [[nodiscard]] JsvIter clone() const {
    JsvIter c;
    Ops::clone(&c.r_, &r_);
    return c;
  }
  // Take over a record positioned by hand, with the lock it holds.
  [[nodiscard]] static JsvIter adopt(const Record &r) {
    JsvIter c;
    c.r_ = r;
    return c;
  }
  // Free the record before the scope ends (when its lock must go before something that follows).
  void reset() {
    Ops::free(&r_);
    r_ = Record{};
  }

  Record *get() { return &r_; }
  const Record *get() const { return &r_; }
  Record *operator->() { return &r_; }
  bool has() { return Ops::has(&r_); }
  void next() { Ops::next(&r_); }

  // String iterators: the character (0 past the end) and its index in the string.
  char ch() const requires std::is_same_v<Record, JsvStringIterator> {
    return jsvStringIteratorGetChar(&r_);
  }
  uint32_t index() const requires std::is_same_v<Record, JsvStringIterator> {
    return jsvStringIteratorGetIndex(&r_);
  }
  // Object and generic iterators: the current name and its value, locked (views: the element).
  [[nodiscard]] JsVar *key() requires std::is_same_v<Record, JsvObjectIterator> {
    return jsvObjectIteratorGetKey(&r_);
  }
  [[nodiscard]] JsVar *value() requires std::is_same_v<Record, JsvObjectIterator> {
    return jsvObjectIteratorGetValue(&r_);
  }
  [[nodiscard]] JsVar *value() requires std::is_same_v<Record, JsvArrayBufferIterator> {
    return jsvArrayBufferIteratorGetValue(&r_);
  }
  [[nodiscard]] JsVar *key() requires std::is_same_v<Record, JsvIterator> {
    return jsvIteratorGetKey(&r_);
  }
  [[nodiscard]] JsVar *value() requires std::is_same_v<Record, JsvIterator> {
    return jsvIteratorGetValue(&r_);
  }

private:
  JsvIter() : r_{} {}
  Record r_; // filled by the New function, not zeroed first
};
using JsvStringIter = JsvIter<JsvStringIterator>;
using JsvObjectIter = JsvIter<JsvObjectIterator>;
using JsvArrayBufferIter = JsvIter<JsvArrayBufferIterator>;
using JsvGenericIter = JsvIter<JsvIterator>;
static_assert(sizeof(JsvStringIter) == sizeof(JsvStringIterator) &&
              sizeof(JsvGenericIter) == sizeof(JsvIterator));

// ---- walkers ------------------------------------------------------------------------------------
// The integers a "data" argument stands for, in order: a number itself; each character of a
// string; each element of a view (bytes of byte views read directly); the values of arrays and
// other iterables, walked recursively; {data: d, count: n} gives d walked n times. Unusable values
// print a warning and end the walk with failure; so does data that contains itself.
using JsvIterateCallbackFn = void (*)(int value, void *user);
bool jsvIterateCallback(JsVar *data, JsvIterateCallbackFn callback, void *user);
// How many integers jsvIterateCallback would produce (with the same warnings), without making
// cells.
size_t jsvIterateCallbackCount(JsVar *data);
// The low 8 bits of each integer into buffer, at most `length` of them; returns how many were
// produced, which may exceed `length`.
size_t jsvIterateCallbackToBytes(JsVar *data, unsigned char *buffer, size_t length);

// ---- options ------------------------------------------------------------------------------------
// One recognised option: its key, the cell type code that says how to store it, and where. The
// destination's type follows the code: JSV_ARRAY, JSV_OBJECT, JSV_FUNCTION, JSV_STRING_0 a JsVar*
// (the value locked; the caller unlocks it), JSV_INTEGER a JsVarInt, JSV_FLOAT a JsVarFloat,
// JSV_BOOLEAN a bool, JSV_PIN a Pin (uint8_t). A null pointer accepts the option and ignores it.
struct jsvConfigObject {
  const char *name;
  uint16_t type;
  void *ptr;
};
// Copy the options of `object` into the destinations. Undefined reads nothing. Raises
// "Expecting an Object, or undefined" for a non-object and "Unknown option %q" for a key no entry
// names (properties after it are not read), returning false; destinations of absent options keep
// their contents. Internal keys ("__proto__", hidden ones) are not options and are passed over.
bool jsvReadConfigObject(JsVar *object, const jsvConfigObject *configs, int nConfigs);

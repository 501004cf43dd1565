// Iterators over cells. The string iterator walks the characters of any string form (chain
// strings and names with their extension cells, flat strings, native strings) and appends to
// chain strings; the collection iterators join it here. Lock contract: an iterator holds exactly
// one lock, on its current cell, until it is freed (jsvStringIteratorFree) or runs past the end;
// the ...Unlocked variants hold none and are for readers that keep the whole string locked.
#pragma once

#include <cstddef>
#include <cstdint>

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
void jsvStringIteratorNew(JsvStringIterator *it, JsVar *str, uint32_t startIdx);
// A second iterator at the same position, holding its own lock.
void jsvStringIteratorClone(JsvStringIterator *dst, const JsvStringIterator *src);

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
void jsvStringIteratorLoadNextCell(JsvStringIterator *it, bool lock);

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
void jsvStringIteratorGotoEnd(JsvStringIterator *it);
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

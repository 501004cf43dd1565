// Iterators over cells: the string iterator (reading any string form, appending to chains).
// Cell layout and character counts come from jsvar; this module only walks and fills chains.
// Lock contract: an iterator owns one lock on its current cell (none once past the end).
#include "jsvariterator.h"

namespace {

void enterCell(JsvStringIterator *it, JsVar *cell) {
  it->var = cell;
  it->ptr = jsvGetCharactersPointer(cell);
  it->charsInVar = static_cast<uint32_t>(jsvGetCharactersInVar(cell));
}

void leaveChain(JsvStringIterator *it, bool lock) {
  if (lock) jsvUnLock(it->var);
  it->var = nullptr;
  it->ptr = nullptr;
  it->charsInVar = 0;
}

// Step from the current cell to the next one of the chain, or off the end.
void stepCell(JsvStringIterator *it, bool lock) {
  JsVarRef next = it->var ? it->var->lastChild : 0;
  if (!next) {
    leaveChain(it, lock);
    return;
  }
  JsVar *cell = _jsvGetAddressOf(next);
  if (lock) {
    jsvLockAgain(cell);
    jsvUnLock(it->var);
  }
  enterCell(it, cell);
}

} // namespace

void jsvStringIteratorNew(JsvStringIterator *it, JsVar *str, uint32_t startIdx) {
  *it = JsvStringIterator{};
  it->charIdx = startIdx;
  if (!jsvHasCharacterData(str)) return; // past the end at once; GetIndex is still startIdx
  enterCell(it, jsvLockAgain(str));
  while (it->charIdx > 0 && it->charIdx >= it->charsInVar) {
    if (!it->var) break;
    it->charIdx -= it->charsInVar;
    it->varIndex += it->charsInVar;
    stepCell(it, true);
  }
  if (!it->var) it->varIndex = startIdx - it->charIdx;
}

void jsvStringIteratorClone(JsvStringIterator *dst, const JsvStringIterator *src) {
  *dst = *src;
  if (dst->var) jsvLockAgain(dst->var);
}

void jsvStringIteratorLoadNextCell(JsvStringIterator *it, bool lock) {
  // Loops so that an empty cell inside a chain never reads as the end of the string.
  while (it->charIdx >= it->charsInVar && it->var) {
    it->charIdx -= it->charsInVar;
    it->varIndex += it->charsInVar;
    stepCell(it, lock);
  }
}

void jsvStringIteratorGotoEnd(JsvStringIterator *it) {
  while (it->var && it->var->lastChild) {
    it->varIndex += it->charsInVar;
    stepCell(it, true);
  }
  it->charIdx = it->charsInVar ? it->charsInVar - 1 : 0;
}

void jsvStringIteratorAppend(JsvStringIterator *it, char ch) {
  if (!it->var || jsvIsFlatString(it->var) || jsvIsNativeString(it->var)) return;
  if (it->charsInVar > 0) it->charIdx++;
  if (it->charIdx >= jsvGetMaxCharactersInVar(it->var)) {
    JsVar *ext = jsvNewWithFlags(JSV_STRING_EXT_0);
    if (!ext) {
      leaveChain(it, true);
      it->charIdx = 0;
      return;
    }
    it->var->lastChild = jsvGetRef(ext);
    jsvUnLock(it->var);
    it->varIndex += it->charIdx;
    it->charIdx = 0;
    enterCell(it, ext);
  }
  it->ptr[it->charIdx] = ch;
  it->charsInVar = it->charIdx + 1;
  jsvSetCharactersInVar(it->var, it->charsInVar);
}

void jsvStringIteratorAppendBuf(JsvStringIterator *it, const char *buf, size_t len) {
  if (!it->var || jsvIsFlatString(it->var) || jsvIsNativeString(it->var)) return;
  while (len > 0 && it->var) {
    // Fill the rest of the current cell in one copy, then let Append open the next one.
    size_t cap = jsvGetMaxCharactersInVar(it->var);
    size_t at = it->charsInVar;
    if (at < cap) {
      size_t n = cap - at < len ? cap - at : len;
      std::memcpy(it->ptr + at, buf, n);
      it->charsInVar = static_cast<uint32_t>(at + n);
      it->charIdx = it->charsInVar - 1;
      jsvSetCharactersInVar(it->var, it->charsInVar);
      buf += n;
      len -= n;
      continue;
    }
    jsvStringIteratorAppend(it, *buf++);
    len--;
  }
}

void jsvStringIteratorPrintfCallback(const char *text, void *user) {
  auto *it = static_cast<JsvStringIterator *>(user);
  while (*text)
    jsvStringIteratorAppend(it, *text++);
}

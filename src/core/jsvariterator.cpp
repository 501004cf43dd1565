// Iterators over cells: strings (reading any string form, appending to chains), array buffer
// views, containers and all of them at once; the data walkers and the option reader. Cell layout,
// character counts and view cells come from jsvar, number conversion from jsvarconv. Lock
// contract: an iterator owns one lock on its current cell (none once past the end).
#include "jsvariterator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "jspin.h"
#include "jsutils.h"
#include "jsvarconv.h"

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

void jsvStringIteratorNew(JsvStringIterator *it, JsVar *str, uint32_t startIdx) noexcept {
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

void jsvStringIteratorClone(JsvStringIterator *dst, const JsvStringIterator *src) noexcept {
  *dst = *src;
  if (dst->var) jsvLockAgain(dst->var);
}

void jsvStringIteratorLoadNextCell(JsvStringIterator *it, bool lock) noexcept {
  // Loops so that an empty cell inside a chain never reads as the end of the string.
  while (it->charIdx >= it->charsInVar && it->var) {
    it->charIdx -= it->charsInVar;
    it->varIndex += it->charsInVar;
    stepCell(it, lock);
  }
}

namespace {
uint64_t gotoEndSteps = 0;
} // namespace

uint64_t jsvStringIteratorGotoEndSteps() { return gotoEndSteps; }

void jsvStringIteratorGotoEnd(JsvStringIterator *it) noexcept {
  while (it->var && it->var->lastChild) {
    it->varIndex += it->charsInVar;
    stepCell(it, true);
    gotoEndSteps++;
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
  while (*text) jsvStringIteratorAppend(it, *text++);
}

// ---- array buffer iterator ----------------------------------------------------------------------
// The string iterator always stays on the current element's first byte: an element that lies in
// one cell is copied in place, one that straddles two cells goes through a short-lived clone. So
// any number of reads and writes of an element see that element, and Next steps over each byte
// once; hasAccessedElement is never set.
namespace {

unsigned elementSize(const JsvArrayBufferIterator *it) { return jsvArrayBufferViewSize(it->type); }

void readElementBytes(const JsvStringIterator *sit, uint8_t *out, unsigned size) {
  if (sit->charIdx + size <= sit->charsInVar) {
    std::memcpy(out, sit->ptr + sit->charIdx, size);
    return;
  }
  JsvStringIterator c;
  jsvStringIteratorClone(&c, sit);
  for (unsigned i = 0; i < size; i++, jsvStringIteratorNext(&c))
    out[i] = static_cast<uint8_t>(jsvStringIteratorGetChar(&c)); // 0 past the string's end
  jsvStringIteratorFree(&c);
}

// Bytes beyond the string's end are dropped; the outside memory of a native string is read-only.
void writeElementBytes(const JsvStringIterator *sit, const uint8_t *in, unsigned size) {
  if (!sit->var || jsvIsNativeString(sit->var)) return;
  if (sit->charIdx + size <= sit->charsInVar) {
    std::memcpy(sit->ptr + sit->charIdx, in, size);
    return;
  }
  JsvStringIterator c;
  jsvStringIteratorClone(&c, sit);
  for (unsigned i = 0; i < size; i++, jsvStringIteratorNext(&c))
    jsvStringIteratorSetChar(&c, static_cast<char>(in[i]));
  jsvStringIteratorFree(&c);
}

// An element decoded from its bytes: a double for float types, a 64-bit integer otherwise.
struct Element {
  bool isFloat;
  double f;
  int64_t i;
};

Element decodeElement(uint8_t type, const uint8_t *bytes) {
  unsigned size = jsvArrayBufferViewSize(type);
  if (type & ARRAYBUFFERVIEW_FLOAT) {
    double d = 0;
    if (size == 4) {
      float f;
      std::memcpy(&f, bytes, 4);
      d = static_cast<double>(f);
    } else if (size == 8) {
      std::memcpy(&d, bytes, 8);
    }
    return {true, d, 0};
  }
  uint64_t raw = 0;
  for (unsigned k = size; k-- > 0;) raw = raw << 8 | bytes[k];
  unsigned bits = size * 8;
  if ((type & ARRAYBUFFERVIEW_SIGNED) && bits < 64 && (raw >> (bits - 1)) & 1)
    raw |= ~uint64_t{0} << bits;
  return {false, 0, static_cast<int64_t>(raw)};
}

Element readElement(const JsvArrayBufferIterator *it) {
  uint8_t bytes[8] = {};
  readElementBytes(&it->it, bytes, elementSize(it));
  return decodeElement(it->type, bytes);
}

// ToInt32: truncate, then wrap modulo 2^32; NaN and the infinities give 0.
JsVarInt wrapToInt32(double d) {
  if (!std::isfinite(d)) return 0;
  d = std::trunc(d);
  if (d >= -2147483648.0 && d <= 2147483647.0) return static_cast<JsVarInt>(d);
  double m = std::fmod(d, 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<JsVarInt>(static_cast<uint32_t>(m));
}

// The nearest single-precision value, with the overflow to infinity that IEEE rounding gives
// (a plain cast is undefined behaviour outside float's range).
float toFloat32(double d) {
  constexpr double FLOAT_MAX = static_cast<double>(std::numeric_limits<float>::max());
  constexpr double FLOAT32_OVERFLOW = 0x1.ffffffp127; // halfway between FLT_MAX and 2^128
  if (std::isnan(d) || std::fabs(d) <= FLOAT_MAX) return static_cast<float>(d);
  float inf = std::numeric_limits<float>::infinity();
  if (std::fabs(d) >= FLOAT32_OVERFLOW) return d > 0 ? inf : -inf;
  return static_cast<float>(d > 0 ? FLOAT_MAX : -FLOAT_MAX);
}

// Uint8ClampedArray: clamp to 0..255 and round to the nearest, ties to even; NaN gives 0.
int64_t clampToByte(double d) {
  if (std::isnan(d) || d <= 0) return 0;
  if (d >= 255) return 255;
  return static_cast<int64_t>(std::nearbyint(d)); // the default rounding mode: ties to even
}

// The bytes of a value stored as an element of the type; false for a type no value fits.
bool encodeElement(uint8_t type, bool isFloat, double f, int64_t i, uint8_t (&bytes)[8]) {
  unsigned size = jsvArrayBufferViewSize(type);
  if (type & ARRAYBUFFERVIEW_FLOAT) {
    double d = isFloat ? f : static_cast<double>(i);
    if (size == 4) {
      float single = toFloat32(d);
      std::memcpy(bytes, &single, 4);
    } else if (size == 8) {
      std::memcpy(bytes, &d, 8);
    } else {
      return false; // no float of this size
    }
    return true;
  }
  int64_t v = i;
  if (type & ARRAYBUFFERVIEW_CLAMPED) v = isFloat ? clampToByte(f) : std::clamp<int64_t>(i, 0, 255);
  for (unsigned k = 0; k < size && k < sizeof bytes; k++)
    bytes[k] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * k));
  return true;
}

void writeElement(JsvArrayBufferIterator *it, bool isFloat, double f, int64_t i) {
  uint8_t bytes[8] = {};
  if (encodeElement(it->type, isFloat, f, i, bytes))
    writeElementBytes(&it->it, bytes, elementSize(it));
}

// Views nest only as a typed array over an ArrayBuffer over a string; the bound guards a
// damaged pool against a loop.
constexpr int VIEW_NESTING_MAX = 16;

// A view's element that lies whole inside a flat backing string (how typed arrays are made):
// its bytes, reached without an iterator or a lock. Null when the element is out of range or
// the view is laid out otherwise (chain or native string, bytes past the string's end), where
// the iterator decides.
uint8_t *flatElementBytes(JsVar *view, JsVarInt index, unsigned size) {
  if (!size || index < 0 || index >= jsvGetArrayBufferLength(view)) return nullptr;
  uint32_t offset = 0;
  JsVar *v = view;
  for (int depth = 0; jsvIsArrayBuffer(v) && depth < VIEW_NESTING_MAX; depth++) {
    offset += jsvGetArrayBufferByteOffset(v);
    v = v->firstChild ? _jsvGetAddressOf(v->firstChild) : nullptr;
  }
  if (!jsvIsFlatString(v)) return nullptr;
  uint64_t at = offset + uint64_t{static_cast<uint32_t>(index)} * size;
  if (at + size > v->varData) return nullptr;
  return reinterpret_cast<uint8_t *>(jsvGetFlatStringPointer(v)) + at;
}

JsVar *newElementValue(const Element &e) {
  return e.isFloat ? jsvNewFromFloat(e.f) : jsvNewFromLongInteger(e.i);
}

} // namespace

void jsvArrayBufferIteratorNew(JsvArrayBufferIterator *it, JsVar *view, JsVarInt index) noexcept {
  *it = JsvArrayBufferIterator{};
  it->type = ARRAYBUFFERVIEW_UNDEFINED;
  it->index = static_cast<uint32_t>(index);
  JsvArrayBufferViewType type = jsvGetArrayBufferViewType(view);
  unsigned size = jsvArrayBufferViewSize(type);
  if (!size || index < 0) return;
  uint32_t offset = 0;
  JsvLocked str(jsvGetArrayBufferBackingString(view, &offset));
  uint64_t byteOffset = offset + uint64_t{static_cast<uint32_t>(index)} * size;
  uint64_t byteLength =
      offset + uint64_t{static_cast<uint32_t>(jsvGetArrayBufferLength(view))} * size;
  if (byteOffset + size > byteLength) return; // out of range: no elements, no lock
  it->type = type;
  it->byteOffset = static_cast<uint32_t>(byteOffset);
  it->byteLength = static_cast<uint32_t>(byteLength);
  jsvStringIteratorNew(&it->it, str.get(), it->byteOffset);
}

void jsvArrayBufferIteratorClone(JsvArrayBufferIterator *dst,
                                 const JsvArrayBufferIterator *src) noexcept {
  *dst = *src;
  jsvStringIteratorClone(&dst->it, &src->it);
}

JsVar *jsvArrayBufferIteratorGetValue(JsvArrayBufferIterator *it) {
  if (!jsvArrayBufferIteratorHasElement(it)) return nullptr;
  return newElementValue(readElement(it));
}

JsVar *jsvArrayBufferIteratorGetValueAndRewind(JsvArrayBufferIterator *it) {
  return jsvArrayBufferIteratorGetValue(it);
}

JsVarInt jsvArrayBufferIteratorGetIntegerValue(JsvArrayBufferIterator *it) {
  if (!jsvArrayBufferIteratorHasElement(it)) return 0;
  Element e = readElement(it);
  return e.isFloat ? wrapToInt32(e.f) : static_cast<JsVarInt>(e.i);
}

JsVarFloat jsvArrayBufferIteratorGetFloatValue(JsvArrayBufferIterator *it) {
  if (!jsvArrayBufferIteratorHasElement(it)) return 0;
  Element e = readElement(it);
  return e.isFloat ? e.f : static_cast<double>(e.i);
}

void jsvArrayBufferIteratorSetValue(JsvArrayBufferIterator *it, JsVar *value) {
  if (!jsvArrayBufferIteratorHasElement(it)) return;
  if (it->type & (ARRAYBUFFERVIEW_FLOAT | ARRAYBUFFERVIEW_CLAMPED))
    writeElement(it, true, jsvGetFloat(value), 0);
  else writeElement(it, false, 0, jsvGetInteger(value));
}

void jsvArrayBufferIteratorSetValueAndRewind(JsvArrayBufferIterator *it, JsVar *value) {
  jsvArrayBufferIteratorSetValue(it, value);
}

void jsvArrayBufferIteratorSetIntegerValue(JsvArrayBufferIterator *it, JsVarInt value) {
  if (jsvArrayBufferIteratorHasElement(it)) writeElement(it, false, 0, value);
}

void jsvArrayBufferIteratorSetByteValue(JsvArrayBufferIterator *it, char byte) {
  if (elementSize(it) != 1 || !jsvArrayBufferIteratorHasElement(it)) return;
  if (it->it.var && !jsvIsNativeString(it->it.var)) jsvStringIteratorSetChar(&it->it, byte);
}

JsVar *jsvArrayBufferIteratorGetIndex(const JsvArrayBufferIterator *it) {
  return jsvNewFromInteger(static_cast<JsVarInt>(it->index));
}

void jsvArrayBufferIteratorNext(JsvArrayBufferIterator *it) noexcept {
  unsigned size = elementSize(it);
  it->index++;
  if (!size) return;
  it->byteOffset += size;
  it->hasAccessedElement = false;
  // Past the view's last byte the string iterator is no longer needed (a shorter walk, and no
  // steps into bytes the view does not cover).
  if (it->byteOffset >= it->byteLength) {
    jsvStringIteratorFree(&it->it);
    it->it.charsInVar = it->it.charIdx = 0;
    return;
  }
  if (it->it.charIdx + size < it->it.charsInVar) {
    it->it.charIdx += size;
    return;
  }
  for (unsigned k = 0; k < size; k++) jsvStringIteratorNext(&it->it);
}

void jsvArrayBufferIteratorFree(JsvArrayBufferIterator *it) { jsvStringIteratorFree(&it->it); }

JsVar *jsvArrayBufferGet(JsVar *view, JsVarInt index) {
  JsvArrayBufferViewType type = jsvGetArrayBufferViewType(view);
  if (const uint8_t *bytes = flatElementBytes(view, index, jsvArrayBufferViewSize(type)))
    return newElementValue(decodeElement(type, bytes));
  return JsvArrayBufferIter(view, index).value();
}

namespace {
void setElement(JsVar *view, JsVarInt index, JsVar *value);
} // namespace

void jsvArrayBufferSet(JsVar *view, JsVarInt index, JsVar *value) {
  if (!jsvIsObject(value)) return setElement(view, index, value);
  // An element holds a number: an object gives its valueOf() (which may run code).
  JsvLocked primitive{jsvGetValueOf(value)};
  setElement(view, index, primitive.get());
}

namespace {
void setElement(JsVar *view, JsVarInt index, JsVar *value) {
  JsvArrayBufferViewType type = jsvGetArrayBufferViewType(view);
  unsigned size = jsvArrayBufferViewSize(type);
  if (!flatElementBytes(view, index, size)) {
    JsvArrayBufferIter it(view, index);
    jsvArrayBufferIteratorSetValue(it.get(), value);
    return;
  }
  // The value is converted before the element is found again: a conversion may run code.
  bool isFloat = type & (ARRAYBUFFERVIEW_FLOAT | ARRAYBUFFERVIEW_CLAMPED);
  double f = isFloat ? jsvGetFloat(value) : 0;
  int64_t i = isFloat ? 0 : jsvGetInteger(value);
  uint8_t bytes[8] = {};
  uint8_t *at = flatElementBytes(view, index, size);
  if (at && encodeElement(type, isFloat, f, i, bytes)) std::memcpy(at, bytes, size);
}
} // namespace

// ---- object iterator ----------------------------------------------------------------------------

void jsvObjectIteratorNew(JsvObjectIterator *it, JsVar *obj) noexcept {
  it->var = jsvHasChildren(obj) ? jsvLockSafe(obj->firstChild) : nullptr;
}

JsVar *jsvObjectIteratorGetValue(const JsvObjectIterator *it) {
  return it->var ? jsvSkipName(it->var) : nullptr;
}

void jsvObjectIteratorNext(JsvObjectIterator *it) noexcept {
  if (!it->var) return;
  // Read the link before unlocking: a name removed from its list meanwhile may be freed by it.
  JsVarRef next = it->var->nextSibling;
  jsvUnLock(it->var);
  it->var = jsvLockSafe(next);
}

void jsvObjectIteratorRemoveAndGotoNext(JsvObjectIterator *it, JsVar *parent) {
  if (!it->var) return;
  JsVarRef next = it->var->nextSibling;
  jsvRemoveChild(parent, it->var);
  jsvUnLock(it->var);
  it->var = jsvLockSafe(next);
}

// ---- generic iterator ---------------------------------------------------------------------------
namespace {

// A new integer name without value: the key of a character or element.
JsVar *newIndexName(uint32_t index) {
  JsVar *key = jsvNewFromInteger(static_cast<JsVarInt>(index));
  return key ? jsvMakeIntoVariableName(key, nullptr) : nullptr;
}

// The integer a child name's value stands for, without making a cell for inline values.
JsVarInt nameIntegerValue(JsVar *name) {
  if (jsvIsNameInt(name)) return static_cast<JsVarInt>(name->firstChild);
  return jsvGetIntegerAndUnLock(jsvSkipName(name));
}

} // namespace

void jsvIteratorNew(JsvIterator *it, JsVar *value) noexcept {
  if (jsvIsArrayBuffer(value)) {
    it->type = JSVI_ARRAYBUFFER;
    jsvArrayBufferIteratorNew(&it->it.buf, value, 0);
  } else if (jsvIsString(value)) {
    it->type = JSVI_STRING;
    jsvStringIteratorNew(&it->it.str, value, 0);
  } else {
    it->type = JSVI_OBJECT; // containers, and anything else as a container without children
    jsvObjectIteratorNew(&it->it.obj, value);
  }
}

bool jsvIteratorHasElement(JsvIterator *it) noexcept {
  switch (it->type) {
  case JSVI_STRING: return jsvStringIteratorHasChar(&it->it.str);
  case JSVI_ARRAYBUFFER: return jsvArrayBufferIteratorHasElement(&it->it.buf);
  default: return jsvObjectIteratorHasValue(&it->it.obj);
  }
}

JsVar *jsvIteratorGetKey(JsvIterator *it) {
  if (!jsvIteratorHasElement(it)) return nullptr;
  switch (it->type) {
  case JSVI_STRING: return newIndexName(jsvStringIteratorGetIndex(&it->it.str));
  case JSVI_ARRAYBUFFER: return newIndexName(it->it.buf.index);
  default: return jsvObjectIteratorGetKey(&it->it.obj);
  }
}

JsVar *jsvIteratorGetValue(JsvIterator *it) {
  switch (it->type) {
  case JSVI_STRING: {
    if (!jsvStringIteratorHasChar(&it->it.str)) return nullptr;
    char ch = jsvStringIteratorGetChar(&it->it.str);
    return jsvNewFromStringBuf(&ch, 1);
  }
  case JSVI_ARRAYBUFFER: return jsvArrayBufferIteratorGetValueAndRewind(&it->it.buf);
  default: return jsvObjectIteratorGetValue(&it->it.obj);
  }
}

JsVarInt jsvIteratorGetIntegerValue(JsvIterator *it) {
  switch (it->type) {
  case JSVI_STRING: return static_cast<unsigned char>(jsvStringIteratorGetChar(&it->it.str));
  case JSVI_ARRAYBUFFER: return jsvArrayBufferIteratorGetIntegerValue(&it->it.buf);
  default: return it->it.obj.var ? nameIntegerValue(it->it.obj.var) : 0;
  }
}

JsVarFloat jsvIteratorGetFloatValue(JsvIterator *it) {
  switch (it->type) {
  case JSVI_STRING: return static_cast<unsigned char>(jsvStringIteratorGetChar(&it->it.str));
  case JSVI_ARRAYBUFFER: return jsvArrayBufferIteratorGetFloatValue(&it->it.buf);
  default: {
    JsVar *name = it->it.obj.var;
    if (jsvIsNameInt(name)) return static_cast<JsVarInt>(name->firstChild);
    return jsvGetFloatAndUnLock(jsvObjectIteratorGetValue(&it->it.obj));
  }
  }
}

void jsvIteratorSetValue(JsvIterator *it, JsVar *value) {
  switch (it->type) {
  case JSVI_STRING: {
    JsvStringIterator *s = &it->it.str;
    if (!jsvStringIteratorHasChar(s) || jsvIsNativeString(s->var)) return;
    char ch =
        jsvIsString(value) ? jsvGetCharInString(value, 0) : static_cast<char>(jsvGetInteger(value));
    jsvStringIteratorSetChar(s, ch);
    return;
  }
  case JSVI_ARRAYBUFFER: jsvArrayBufferIteratorSetValueAndRewind(&it->it.buf, value); return;
  default:
    if (it->it.obj.var) jsvSetValueOfName(it->it.obj.var, value);
    return;
  }
}

void jsvIteratorNext(JsvIterator *it) noexcept {
  switch (it->type) {
  case JSVI_STRING: jsvStringIteratorNext(&it->it.str); return;
  case JSVI_ARRAYBUFFER: jsvArrayBufferIteratorNext(&it->it.buf); return;
  default: jsvObjectIteratorNext(&it->it.obj); return;
  }
}

void jsvIteratorFree(JsvIterator *it) {
  switch (it->type) {
  case JSVI_STRING: jsvStringIteratorFree(&it->it.str); return;
  case JSVI_ARRAYBUFFER: jsvArrayBufferIteratorFree(&it->it.buf); return;
  default: jsvObjectIteratorFree(&it->it.obj); return;
  }
}

void jsvIteratorClone(JsvIterator *dst, const JsvIterator *src) noexcept {
  dst->type = src->type;
  switch (src->type) {
  case JSVI_STRING: jsvStringIteratorClone(&dst->it.str, &src->it.str); return;
  case JSVI_ARRAYBUFFER: jsvArrayBufferIteratorClone(&dst->it.buf, &src->it.buf); return;
  default: dst->it.obj.var = jsvLockAgainSafe(src->it.obj.var); return;
  }
}

// ---- walkers ------------------------------------------------------------------------------------
namespace {

constexpr unsigned WALK_DEPTH_MAX = 64;

// One walk: where the integers go (or just how many there are), and the containers being walked,
// innermost last, so that data containing itself ends the walk instead of recursing without end.
struct Walk {
  JsvIterateCallbackFn callback;
  void *user;
  bool counting;
  size_t count = 0;
  JsVarRef stack[WALK_DEPTH_MAX] = {};
  unsigned depth = 0;

  void emit(int value) {
    count++;
    if (!counting) callback(value, user);
  }
  void emitRepeated(int value, size_t times) {
    if (counting) count += times;
    else
      for (size_t k = 0; k < times; k++) emit(value);
  }
  bool enter(JsVar *container) {
    JsVarRef ref = jsvGetRef(container);
    bool nested = depth == WALK_DEPTH_MAX;
    for (unsigned k = 0; k < depth && !nested; k++) nested = stack[k] == ref;
    if (nested) {
      jsWarn("Data is nested too deeply, or contains itself");
      return false;
    }
    stack[depth++] = ref;
    return true;
  }
};

bool walkValue(Walk *w, JsVar *data);

// A child name's value when it is a number, read without making a cell for inline values.
bool numericNameValue(JsVar *name, JsVarInt *out) {
  if (jsvIsNameWithValue(name)) {
    *out = jsvIsNameIntBool(name) ? name->firstChild != 0 : static_cast<JsVarInt>(name->firstChild);
    return true;
  }
  JsvLocked value(jsvSkipName(name));
  if (!jsvIsNumeric(value.get())) return false;
  *out = jsvGetInteger(value.get());
  return true;
}

// One child's value: numbers directly, anything else walked.
bool walkChild(Walk *w, JsVar *name) {
  JsVarInt n;
  if (numericNameValue(name, &n)) {
    w->emit(n);
    return true;
  }
  JsvLocked value(jsvSkipName(name));
  return walkValue(w, value.get());
}

bool walkChildren(Walk *w, JsVar *container) {
  if (!w->enter(container)) return false;
  bool ok = true;
  JsvObjectIterator it;
  for (jsvObjectIteratorNew(&it, container); ok && jsvObjectIteratorHasValue(&it);
       jsvObjectIteratorNext(&it))
    ok = walkChild(w, it.var);
  jsvObjectIteratorFree(&it);
  w->depth--;
  return ok;
}

// {data: d, count: n}: d walked n times (counted once and multiplied when only counting).
bool walkRepeated(Walk *w, JsVar *obj) {
  JsvLocked countName(jsvFindChildFromString(obj, "count", false));
  JsvLocked dataName(jsvFindChildFromString(obj, "data", false));
  JsVarInt count = 0;
  if (!countName || !dataName || !numericNameValue(countName.get(), &count)) {
    jsWarn("If specifying an object, it must be of the form {data : ..., count : N}");
    return true;
  }
  if (count <= 0) return true;
  JsVarInt n;
  if (numericNameValue(dataName.get(), &n)) {
    w->emitRepeated(n, static_cast<size_t>(count));
    return true;
  }
  if (!w->enter(obj)) return false;
  JsvLocked data(jsvSkipName(dataName.get()));
  bool ok = true;
  if (w->counting) {
    size_t before = w->count;
    ok = walkValue(w, data.get());
    if (ok) w->count += (w->count - before) * static_cast<size_t>(count - 1);
  } else {
    for (JsVarInt k = 0; ok && k < count; k++) ok = walkValue(w, data.get());
  }
  w->depth--;
  return ok;
}

void walkString(Walk *w, JsVar *str) {
  if (w->counting) {
    w->count += jsvGetStringLength(str);
    return;
  }
  JsvStringIterator it;
  for (jsvStringIteratorNew(&it, str, 0); jsvStringIteratorHasChar(&it); jsvStringIteratorNext(&it))
    w->emit(static_cast<unsigned char>(jsvStringIteratorGetChar(&it)));
  jsvStringIteratorFree(&it);
}

void walkView(Walk *w, JsVar *view) {
  JsvArrayBufferViewType type = jsvGetArrayBufferViewType(view);
  size_t length = static_cast<size_t>(jsvGetArrayBufferLength(view));
  if (w->counting) {
    w->count += jsvArrayBufferViewSize(type) ? length : 0;
    return;
  }
  bool bytes =
      (type & (ARRAYBUFFERVIEW_MASK_SIZE | ARRAYBUFFERVIEW_SIGNED | ARRAYBUFFERVIEW_FLOAT)) == 1;
  if (bytes) { // Uint8Array, Uint8ClampedArray, ArrayBuffer: the backing bytes as they are
    uint32_t offset = 0;
    JsvLocked str(jsvGetArrayBufferBackingString(view, &offset));
    JsvStringIterator it;
    jsvStringIteratorNew(&it, str.get(), offset);
    for (size_t k = 0; k < length; k++, jsvStringIteratorNext(&it))
      w->emit(static_cast<unsigned char>(jsvStringIteratorGetChar(&it))); // 0 past the end
    jsvStringIteratorFree(&it);
    return;
  }
  JsvArrayBufferIterator it;
  jsvArrayBufferIteratorNew(&it, view, 0);
  for (; jsvArrayBufferIteratorHasElement(&it); jsvArrayBufferIteratorNext(&it))
    w->emit(jsvArrayBufferIteratorGetIntegerValue(&it));
  jsvArrayBufferIteratorFree(&it);
}

bool walkValue(Walk *w, JsVar *data) {
  if (jsvIsNumeric(data)) {
    w->emit(jsvGetInteger(data));
    return true;
  }
  if (jsvIsObject(data)) return walkRepeated(w, data);
  if (jsvIsString(data)) {
    walkString(w, data);
    return true;
  }
  if (jsvIsArrayBuffer(data)) {
    walkView(w, data);
    return true;
  }
  if (jsvIsIterable(data)) return walkChildren(w, data);
  jsWarn("Expecting a number or something iterable, got %t", data);
  return false;
}

struct ByteBuffer {
  unsigned char *data;
  size_t length;
  size_t at;
};

void storeByte(int value, void *user) {
  auto *b = static_cast<ByteBuffer *>(user);
  if (b->at < b->length) b->data[b->at] = static_cast<unsigned char>(value);
  b->at++;
}

} // namespace

bool jsvIterateCallback(JsVar *data, JsvIterateCallbackFn callback, void *user) {
  Walk w{callback, user, false};
  return walkValue(&w, data);
}

size_t jsvIterateCallbackCount(JsVar *data) {
  Walk w{nullptr, nullptr, true};
  walkValue(&w, data);
  return w.count;
}

size_t jsvIterateCallbackToBytes(JsVar *data, unsigned char *buffer, size_t length) {
  ByteBuffer b{buffer, length, 0};
  jsvIterateCallback(data, storeByte, &b);
  return b.at;
}

// ---- options ------------------------------------------------------------------------------------
namespace {

const jsvConfigObject *findOption(const jsvConfigObject *configs, int nConfigs, JsVar *key) {
  for (int k = 0; k < nConfigs; k++)
    if (jsvIsStringEqual(key, configs[k].name)) return &configs[k];
  return nullptr;
}

void storeOption(const jsvConfigObject *entry, JsVar *name) {
  JsVar *value = jsvSkipName(name);
  switch (entry->type) {
  case JSV_ARRAY:
  case JSV_OBJECT:
  case JSV_FUNCTION:
  case JSV_STRING_0:
    *static_cast<JsVar **>(entry->ptr) = value; // the caller's lock now
    return;
  case JSV_INTEGER: *static_cast<JsVarInt *>(entry->ptr) = jsvGetInteger(value); break;
  case JSV_FLOAT: *static_cast<JsVarFloat *>(entry->ptr) = jsvGetFloat(value); break;
  case JSV_BOOLEAN: *static_cast<bool *>(entry->ptr) = jsvGetBool(value); break;
  case JSV_PIN: *static_cast<Pin *>(entry->ptr) = jshGetPinFromVar(value); break;
  default: break; // no destination type this code names
  }
  jsvUnLock(value);
}

} // namespace

bool jsvReadConfigObject(JsVar *object, const jsvConfigObject *configs, int nConfigs) {
  if (!object) return true;
  if (!jsvIsObject(object)) {
    jsExceptionHere(JSET_ERROR, "Expecting an Object, or undefined");
    return false;
  }
  bool ok = true;
  JsvObjectIterator it;
  for (jsvObjectIteratorNew(&it, object); ok && jsvObjectIteratorHasValue(&it);
       jsvObjectIteratorNext(&it)) {
    if (jsvIsInternalObjectKey(it.var)) continue;
    const jsvConfigObject *entry = findOption(configs, nConfigs, it.var);
    if (!entry) {
      jsExceptionHere(JSET_ERROR, "Unknown option %q", it.var);
      ok = false;
    } else if (entry->ptr) {
      storeOption(entry, it.var);
    }
  }
  jsvObjectIteratorFree(&it);
  return ok;
}

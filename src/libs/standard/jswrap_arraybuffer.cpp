// ArrayBuffer and the typed arrays. Sizes, offsets and lengths arrive as doubles and are checked
// against the view cell's 16-bit fields before anything is made, so 2^32 or -1 is an error rather
// than a buffer of some wrapped size. Element copies write through one destination iterator that
// only moves forward (an index behind it restarts it), so copying into a chain string is linear.
// Lock contract as in jswrap_arraybuffer.h.
#include "jswrap_arraybuffer.h"

#include <cmath>
#include <optional>

#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrap_array.h"
#include "jswrapper.h"

namespace {

constexpr double VIEW_FIELD_MAX = 65535; // byte offsets and lengths are 16 bits in the view cell

// A size argument as a whole number: undefined and NaN are 0, fractions are dropped; -1 when it
// is negative or does not fit a view's 16-bit field.
long checkedSize(JsVarFloat value) {
  if (std::isnan(value)) return 0;
  value = std::trunc(value);
  if (value < 0 || value > VIEW_FIELD_MAX) return -1;
  return static_cast<long>(value);
}

[[nodiscard]] JsVar *invalidLength() {
  jsExceptionHere(JSET_RANGEERROR, "Invalid length for ArrayBuffer\n");
  return nullptr;
}

// A new zeroed ArrayBuffer of `bytes` bytes (at most 65535).
[[nodiscard]] JsVar *newArrayBuffer(long bytes) {
  return jsvNewTypedArray(ARRAYBUFFERVIEW_PLAIN_ARRAYBUFFER, static_cast<JsVarInt>(bytes));
}

// ---- writing elements in index order ------------------------------------------------------------
struct ElementWriter {
  JsVar *view;
  std::optional<JsvArrayBufferIter> it; // none until the first write
};

// Puts the iterator on element `index`; false when the view has no such element.
bool writerSeek(ElementWriter *w, JsVarInt index) {
  if (index < 0) return false;
  uint32_t target = static_cast<uint32_t>(index);
  if (!w->it || target < (*w->it)->index) w->it.emplace(w->view, index);
  JsvArrayBufferIter &it = *w->it;
  while (it->index < target && it.has()) it.next();
  return it->index == target && it.has();
}

void writerSetValue(ElementWriter *w, JsVarInt index, JsVar *value) {
  if (writerSeek(w, index)) jsvArrayBufferIteratorSetValue(w->it->get(), value);
}

void writerSetInteger(ElementWriter *w, JsVarInt index, JsVarInt value) {
  if (writerSeek(w, index)) jsvArrayBufferIteratorSetIntegerValue(w->it->get(), value);
}

// The integer key of the generic iterator's current element, or -1 for any other key.
JsVarInt currentIndex(JsvIterator *it) {
  JsvLocked key(jsvIteratorGetKey(it));
  return jsvIsInt(key.get()) ? jsvGetInteger(key.get()) : -1;
}

// Every integer-keyed element of `from` into `view` at the same index, converted to its type.
void copyElements(JsVar *view, JsVar *from) {
  ElementWriter w{view, {}};
  for (JsvGenericIter it(from); it.has(); it.next()) {
    JsVarInt index = currentIndex(it.get());
    if (index < 0) continue;
    JsvLocked value(it.value());
    writerSetValue(&w, index, value.get());
  }
}

// The buffer a new typed array views and the byte offset to use, per kind of first argument.
struct Backing {
  JsvLocked buffer;
  long byteOffset;
  bool copy;   // arr's elements go into the new buffer
  bool failed; // an error was raised
};

Backing backingFor(unsigned size, JsVar *arr, long byteOffset) {
  Backing b{JsvLocked(), 0, false, false};
  if (jsvGetArrayBufferViewType(arr) == ARRAYBUFFERVIEW_PLAIN_ARRAYBUFFER) {
    b.buffer.reset(jsvLockAgain(arr));
    b.byteOffset = byteOffset;
    return b;
  }
  long count;
  if (jsvIsNumeric(arr)) {
    count = checkedSize(jsvGetFloat(arr));
  } else if (jsvIsArray(arr) || jsvIsArrayBuffer(arr)) {
    JsVarInt length = jsvGetLength(arr);
    count = length < 0 || length > VIEW_FIELD_MAX ? -1 : length;
    b.copy = true;
  } else {
    return b; // no buffer: the caller reports the argument's type
  }
  if (count < 0 || static_cast<double>(count) * size > VIEW_FIELD_MAX) {
    jsvUnLock(invalidLength());
    b.failed = true;
    return b;
  }
  b.buffer.reset(newArrayBuffer(count * static_cast<long>(size)));
  return b;
}

// ---- set ----------------------------------------------------------------------------------------
// True when both are views over the same backing string (a copy between them could overlap).
bool sharesBuffer(JsVar *a, JsVar *b) {
  if (!jsvIsArrayBuffer(a) || !jsvIsArrayBuffer(b)) return false;
  JsvLocked sa(jsvGetArrayBufferBackingString(a));
  JsvLocked sb(jsvGetArrayBufferBackingString(b));
  return sa && sa.get() == sb.get();
}

// A copy of a view's elements in a buffer of its own.
[[nodiscard]] JsVar *cloneView(JsVar *view) {
  JsvLocked copy(jsvNewTypedArray(jsvGetArrayBufferViewType(view), jsvGetArrayBufferLength(view)));
  if (copy) copyElements(copy.get(), view);
  return copy.release();
}

void copyInto(JsVar *view, JsVar *from, JsVarInt offset) {
  bool asValue = (jsvGetArrayBufferViewType(view) & ARRAYBUFFERVIEW_FLOAT) && !jsvIsString(from);
  ElementWriter w{view, {}};
  for (JsvGenericIter it(from); it.has(); it.next()) {
    JsVarInt index = currentIndex(it.get());
    if (index < 0) continue;
    if (int64_t{offset} + index >= jsvGetArrayBufferLength(view)) break;
    if (asValue) {
      JsvLocked value(it.value());
      writerSetValue(&w, offset + index, value.get());
    } else {
      writerSetInteger(&w, offset + index, jsvIteratorGetIntegerValue(it.get()));
    }
  }
}

// ---- map ----------------------------------------------------------------------------------------
[[nodiscard]] JsVar *mapError(const char *message) {
  jsExceptionHere(JSET_TYPEERROR, message);
  return nullptr;
}

bool callbackFailed() { return jspIsInterrupted() || jspHasError(); }

} // namespace

// ---- constructors -------------------------------------------------------------------------------

JsVar *jswrap_typedarray_constructor(JsvArrayBufferViewType type, JsVar *arr, JsVarFloat byteOffset,
                                     JsVarFloat length) {
  unsigned size = jsvArrayBufferViewSize(type);
  long offset = checkedSize(byteOffset), count = checkedSize(length);
  if (offset < 0 || count < 0) return invalidLength();
  Backing b = backingFor(size, arr, offset);
  if (b.failed) return nullptr;
  if (!b.buffer) {
    jsExceptionHere(JSET_TYPEERROR, "Unsupported first argument of type %t\n", arr);
    return nullptr;
  }
  if (count == 0) count = jsvGetArrayBufferLength(b.buffer.get()) / static_cast<JsVarInt>(size);
  JsvLocked view(jsvNewArrayBufferView(b.buffer.get(), type, static_cast<uint32_t>(b.byteOffset),
                                       static_cast<uint32_t>(count)));
  if (view && b.copy) copyElements(view.get(), arr);
  return view.release();
}

JSW_CLASS(ArrayBuffer, jswrap_arraybuffer_constructor, 0x0031);
JsVar *jswrap_arraybuffer_constructor(JsVarFloat byteLength) {
  long bytes = checkedSize(byteLength);
  if (bytes < 0) return invalidLength();
  return newArrayBuffer(bytes);
}

JSW_CLASS(Uint8Array, jswrap_uint8array_constructor, 0x0d89);
JsVar *jswrap_uint8array_constructor(JsVar *arr, JsVarFloat byteOffset, JsVarFloat length) {
  return jswrap_typedarray_constructor(ARRAYBUFFERVIEW_UINT8, arr, byteOffset, length);
}

JSW_CLASS(Int8Array, jswrap_int8array_constructor, 0x0d89);
JsVar *jswrap_int8array_constructor(JsVar *arr, JsVarFloat byteOffset, JsVarFloat length) {
  return jswrap_typedarray_constructor(ARRAYBUFFERVIEW_INT8, arr, byteOffset, length);
}

JSW_CLASS(Uint8ClampedArray, jswrap_uint8clampedarray_constructor, 0x0d89);
JsVar *jswrap_uint8clampedarray_constructor(JsVar *arr, JsVarFloat byteOffset, JsVarFloat length) {
  return jswrap_typedarray_constructor(ARRAYBUFFERVIEW_UINT8_CLAMPED, arr, byteOffset, length);
}

JSW_CLASS(Uint16Array, jswrap_uint16array_constructor, 0x0d89);
JsVar *jswrap_uint16array_constructor(JsVar *arr, JsVarFloat byteOffset, JsVarFloat length) {
  return jswrap_typedarray_constructor(ARRAYBUFFERVIEW_UINT16, arr, byteOffset, length);
}

JSW_CLASS(Int16Array, jswrap_int16array_constructor, 0x0d89);
JsVar *jswrap_int16array_constructor(JsVar *arr, JsVarFloat byteOffset, JsVarFloat length) {
  return jswrap_typedarray_constructor(ARRAYBUFFERVIEW_INT16, arr, byteOffset, length);
}

JSW_CLASS(Uint32Array, jswrap_uint32array_constructor, 0x0d89);
JsVar *jswrap_uint32array_constructor(JsVar *arr, JsVarFloat byteOffset, JsVarFloat length) {
  return jswrap_typedarray_constructor(ARRAYBUFFERVIEW_UINT32, arr, byteOffset, length);
}

JSW_CLASS(Int32Array, jswrap_int32array_constructor, 0x0d89);
JsVar *jswrap_int32array_constructor(JsVar *arr, JsVarFloat byteOffset, JsVarFloat length) {
  return jswrap_typedarray_constructor(ARRAYBUFFERVIEW_INT32, arr, byteOffset, length);
}

JSW_CLASS(Float32Array, jswrap_float32array_constructor, 0x0d89);
JsVar *jswrap_float32array_constructor(JsVar *arr, JsVarFloat byteOffset, JsVarFloat length) {
  return jswrap_typedarray_constructor(ARRAYBUFFERVIEW_FLOAT32, arr, byteOffset, length);
}

JSW_CLASS(Float64Array, jswrap_float64array_constructor, 0x0d89);
JsVar *jswrap_float64array_constructor(JsVar *arr, JsVarFloat byteOffset, JsVarFloat length) {
  return jswrap_typedarray_constructor(ARRAYBUFFERVIEW_FLOAT64, arr, byteOffset, length);
}

// The class every typed array's prototype list belongs to; as a value, an empty object.
JSW_NAMESPACE(ArrayBufferView);

// ---- ArrayBufferView.prototype ------------------------------------------------------------------

JSW_METHOD(ArrayBufferView, "buffer", jswrap_arraybufferview_buffer, 0xf001);
JsVar *jswrap_arraybufferview_buffer(JsVar *parent) {
  if (!jsvIsArrayBuffer(parent) || !parent->firstChild) return nullptr;
  return jsvLock(parent->firstChild);
}

JSW_METHOD(ArrayBufferView, "byteLength", jswrap_arraybufferview_byteLength, 0xf004);
JsVarInt jswrap_arraybufferview_byteLength(JsVar *parent) {
  return jsvGetArrayBufferLength(parent) *
         static_cast<JsVarInt>(jsvArrayBufferViewSize(jsvGetArrayBufferViewType(parent)));
}

JSW_METHOD(ArrayBufferView, "byteOffset", jswrap_arraybufferview_byteOffset, 0xf004);
JsVarInt jswrap_arraybufferview_byteOffset(JsVar *parent) {
  return static_cast<JsVarInt>(jsvGetArrayBufferByteOffset(parent));
}

// The Array implementations, which walk any iterable through the generic iterator.
JSW_METHOD(ArrayBufferView, "fill", jswrap_array_fill, 0x8309);
JSW_METHOD(ArrayBufferView, "forEach", jswrap_array_forEach, 0x8048);
JSW_METHOD(ArrayBufferView, "indexOf", jswrap_array_indexOf, 0x8049);
JSW_METHOD(ArrayBufferView, "join", jswrap_array_join, 0x8009);
JSW_METHOD(ArrayBufferView, "reduce", jswrap_array_reduce, 0x8049);
JSW_METHOD(ArrayBufferView, "reverse", jswrap_array_reverse, 0x8001);
JSW_METHOD(ArrayBufferView, "slice", jswrap_array_slice, 0x8049);
JSW_METHOD(ArrayBufferView, "sort", jswrap_array_sort, 0x8009);

JSW_METHOD(ArrayBufferView, "set", jswrap_arraybufferview_set, 0x8108);
void jswrap_arraybufferview_set(JsVar *parent, JsVar *arr, JsVarInt offset) {
  if (!jsvIsString(arr) && !jsvIsArray(arr) && !jsvIsArrayBuffer(arr)) {
    jsExceptionHere(JSET_TYPEERROR, "Expecting first argument to be an array, not %t", arr);
    return;
  }
  if (!jsvIsArrayBuffer(parent) || offset < 0) return;
  // Elements of a view over the same bytes are read from a copy, as if all were read first.
  JsvLocked source(sharesBuffer(parent, arr) ? cloneView(arr) : jsvLockAgain(arr));
  if (source) copyInto(parent, source.get(), offset);
}

JSW_METHOD(ArrayBufferView, "map", jswrap_arraybufferview_map, 0x8049);
JsVar *jswrap_arraybufferview_map(JsVar *parent, JsVar *function, JsVar *thisArg) {
  if (!jsvIsArrayBuffer(parent))
    return mapError("ArrayBufferView.map can only be called on an ArrayBufferView");
  if (!jsvIsFunction(function))
    return mapError("ArrayBufferView.map's first argument should be a function");
  if (thisArg && !jsvIsObject(thisArg))
    return mapError("ArrayBufferView.map's second argument should be undefined, or an object");
  JsvLocked result(
      jsvNewTypedArray(jsvGetArrayBufferViewType(parent), jsvGetArrayBufferLength(parent)));
  if (!result) return nullptr;
  ElementWriter w{result.get(), {}};
  for (JsvArrayBufferIter it(parent, 0); it.has(); it.next()) {
    JsvLocked value(it.value());
    JsvLocked index(jsvArrayBufferIteratorGetIndex(it.get()));
    JsVar *args[] = {value.get(), index.get(), parent};
    JsvLocked mapped(jspExecuteFunction(function, thisArg, 3, args));
    if (callbackFailed()) break;
    if (mapped) writerSetValue(&w, static_cast<JsVarInt>(it->index), mapped.get());
  }
  return result.release();
}

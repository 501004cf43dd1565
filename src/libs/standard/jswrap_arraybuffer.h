// ArrayBuffer, the nine typed array constructors and the ArrayBufferView prototype they share:
// buffer, byteLength, byteOffset, set and map (the other prototype members are the Array ones).
// View cells, element conversion and the iterators are jsvar's and jsvariterator's; element access
// by index is the executor's. Lock contract: arguments are borrowed; every JsVar* returned is a
// new lock (none for undefined).
#pragma once

#include "jsvar.h"

// ---- native side --------------------------------------------------------------------------------
// The body every typed array constructor shares (Uint8Array ... Float64Array pass their view
// type). `arr` is a plain ArrayBuffer to view (nothing copied), an element count, or an array or
// view whose elements are copied into a new buffer. A byte offset or length of undefined or NaN
// is 0; a length of 0 covers the whole buffer. Raises an Error and gives none for a first
// argument of any other kind and for counts, offsets or lengths outside 0 .. 65535 (so no value
// ever wraps into a 16-bit field).
[[nodiscard]] JsVar *jswrap_typedarray_constructor(JsvArrayBufferViewType type, JsVar *arr,
                                                   JsVarFloat byteOffset, JsVarFloat length);

// ---- JavaScript members -------------------------------------------------------------------------
// new ArrayBuffer(byteLength): that many zero bytes (a flat string above 36 bytes where one can
// be had); Error "Invalid length for ArrayBuffer\n" outside 0 .. 65535.
[[nodiscard]] JsVar *jswrap_arraybuffer_constructor(JsVarFloat byteLength);
[[nodiscard]] JsVar *jswrap_uint8array_constructor(JsVar *arr, JsVarFloat byteOffset,
                                                   JsVarFloat length);
[[nodiscard]] JsVar *jswrap_int8array_constructor(JsVar *arr, JsVarFloat byteOffset,
                                                  JsVarFloat length);
[[nodiscard]] JsVar *jswrap_uint8clampedarray_constructor(JsVar *arr, JsVarFloat byteOffset,
                                                          JsVarFloat length);
[[nodiscard]] JsVar *jswrap_uint16array_constructor(JsVar *arr, JsVarFloat byteOffset,
                                                    JsVarFloat length);
[[nodiscard]] JsVar *jswrap_int16array_constructor(JsVar *arr, JsVarFloat byteOffset,
                                                   JsVarFloat length);
[[nodiscard]] JsVar *jswrap_uint32array_constructor(JsVar *arr, JsVarFloat byteOffset,
                                                    JsVarFloat length);
[[nodiscard]] JsVar *jswrap_int32array_constructor(JsVar *arr, JsVarFloat byteOffset,
                                                   JsVarFloat length);
[[nodiscard]] JsVar *jswrap_float32array_constructor(JsVar *arr, JsVarFloat byteOffset,
                                                     JsVarFloat length);
[[nodiscard]] JsVar *jswrap_float64array_constructor(JsVar *arr, JsVarFloat byteOffset,
                                                     JsVarFloat length);

// The getters: the cell the view's firstChild references (the ArrayBuffer under a typed array,
// the string under a plain ArrayBuffer), length x element size, and the view's own byte offset.
[[nodiscard]] JsVar *jswrap_arraybufferview_buffer(JsVar *parent);
JsVarInt jswrap_arraybufferview_byteLength(JsVar *parent);
JsVarInt jswrap_arraybufferview_byteOffset(JsVar *parent);
// Copies the elements of a string (character codes), array (by index) or view into this view
// from element `offset` on, while both last. Source and destination may share a buffer.
void jswrap_arraybufferview_set(JsVar *parent, JsVar *arr, JsVarInt offset);
// A new typed array of this one's type and length holding function(value, index, this) for each
// element (called with thisArg as `this`); undefined results leave 0.
[[nodiscard]] JsVar *jswrap_arraybufferview_map(JsVar *parent, JsVar *function, JsVar *thisArg);

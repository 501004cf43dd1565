// The utility object Q: numeric helpers over arrays and typed arrays (sums, convolution,
// interpolation, FFT, bit-field mapping), conversions between values and bytes, a colour
// conversion, memory and error-flag inspection, native code at raw addresses, and the board
// entry points this Linux build keeps inert. Also owns the export table: the addresses of
// interpreter functions that native code may call. Raw memory is reached only through jshmemory.
// Lock contract: arguments are borrowed; every JsVar* returned is new and locked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jsnative.h"
#include "jsvar.h"

// ---- the export table ---------------------------------------------------------------------------
// The names back to back, each ended by a zero byte, the list by an empty name; the function
// addresses in the same order.
extern const char jswrap_quorvane_exportNames[];
extern const JsNativeFunction jswrap_quorvane_exportPtrs[];
// A new object: each export's name holding its address as a number (exact: addresses are below
// 2^53). What process.env.EXPORTS shows.
[[nodiscard]] JsVar *jswrap_quorvane_newExports();

// The executable copy of machine code loaded at run time (jsvNativeCodeHooks): raises an error
// and gives null when the offset is outside the code or no copy can be made.
JsNativeFunction jswrap_quorvane_nativeCodeEntry(const char *code, size_t length, uint32_t offset);

// ---- JavaScript ---------------------------------------------------------------------------------
JsVarFloat jswrap_quorvane_sum(JsVar *arr);
JsVarFloat jswrap_quorvane_variance(JsVar *arr, JsVarFloat mean);
JsVarFloat jswrap_quorvane_convolve(JsVar *a, JsVar *b, JsVarInt offset);
JsVarFloat jswrap_quorvane_interpolate(JsVar *array, JsVarFloat index);
JsVarFloat jswrap_quorvane_interpolate2d(JsVar *array, JsVarInt width, JsVarFloat x, JsVarFloat y);
void jswrap_quorvane_FFT(JsVar *real, JsVar *imaginary, bool inverse);
JsVarFloat jswrap_quorvane_clip(JsVarFloat x, JsVarFloat min, JsVarFloat max);
JsVarInt jswrap_quorvane_HSBtoRGB(JsVarFloat hue, JsVarFloat sat, JsVarFloat bri);
void jswrap_quorvane_mapInPlace(JsVar *from, JsVar *to, JsVar *map, JsVarInt bits);
JsVarInt jswrap_quorvane_reverseByte(JsVarInt v);
[[nodiscard]] JsVar *jswrap_quorvane_toArrayBuffer(JsVar *str);
[[nodiscard]] JsVar *jswrap_quorvane_toString(JsVar *args);
[[nodiscard]] JsVar *jswrap_quorvane_toUint8Array(JsVar *args);
[[nodiscard]] JsVar *jswrap_quorvane_getSizeOf(JsVar *v, JsVarInt depth);
[[nodiscard]] JsVar *jswrap_quorvane_getErrorFlags();
[[nodiscard]] JsVar *jswrap_quorvane_memoryArea(JsVar *address, JsVar *length);
[[nodiscard]] JsVar *jswrap_quorvane_nativeCall(JsVar *address, JsVar *signature, JsVar *code);
JsVarInt jswrap_quorvane_hwRand();
void jswrap_quorvane_srand(JsVarFloat seed);
JsVarFloat jswrap_quorvane_getTemperature();
JsVarFloat jswrap_quorvane_getAnalogVRef();
void jswrap_quorvane_enableWatchdog(JsVarFloat timeout);
void jswrap_Q_connectSDCard(JsVar *spi, Pin csPin);

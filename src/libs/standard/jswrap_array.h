// Array: the constructor, Array.isArray and the Array.prototype methods. Arrays are child lists of
// integer-keyed names in key order (holes are missing names); most methods also walk other
// iterables (typed arrays, strings, objects) through the generic iterator. Lists, names and
// joining are jsvar's and jsvarconv's; callbacks run through the executor without parsing, and an
// exception or interruption stops them. Lock contract: arguments are borrowed; every JsVar*
// returned is a new lock (none for undefined).
#pragma once

#include "jsvar.h"

[[nodiscard]] JsVar *jswrap_array_constructor(JsVar *args);
bool jswrap_array_isArray(JsVar *value);
[[nodiscard]] JsVar *jswrap_array_toString(JsVar *parent);

// ---- reading ------------------------------------------------------------------------------------
// The key of the first / last element strictly equal to value (an integer for arrays), or -1.
[[nodiscard]] JsVar *jswrap_array_indexOf(JsVar *parent, JsVar *value, JsVar *fromIndex);
[[nodiscard]] JsVar *jswrap_array_lastIndexOf(JsVar *parent, JsVar *value, JsVar *fromIndex);
[[nodiscard]] JsVar *jswrap_array_join(JsVar *parent, JsVar *separator);
[[nodiscard]] JsVar *jswrap_array_slice(JsVar *parent, JsVar *startVar, JsVar *endVar);
[[nodiscard]] JsVar *jswrap_array_concat(JsVar *parent, JsVar *args);

// ---- callbacks ----------------------------------------------------------------------------------
void jswrap_array_forEach(JsVar *parent, JsVar *callback, JsVar *thisArg);
[[nodiscard]] JsVar *jswrap_array_map(JsVar *parent, JsVar *callback, JsVar *thisArg);
[[nodiscard]] JsVar *jswrap_array_filter(JsVar *parent, JsVar *callback, JsVar *thisArg);
[[nodiscard]] JsVar *jswrap_array_some(JsVar *parent, JsVar *callback, JsVar *thisArg);
[[nodiscard]] JsVar *jswrap_array_every(JsVar *parent, JsVar *callback, JsVar *thisArg);
[[nodiscard]] JsVar *jswrap_array_reduce(JsVar *parent, JsVar *callback, JsVar *initial);
[[nodiscard]] JsVar *jswrap_array_reduceRight(JsVar *parent, JsVar *callback, JsVar *initial);

// ---- changing -----------------------------------------------------------------------------------
[[nodiscard]] JsVar *jswrap_array_push(JsVar *parent, JsVar *args);
[[nodiscard]] JsVar *jswrap_array_pop(JsVar *parent);
[[nodiscard]] JsVar *jswrap_array_shift(JsVar *parent);
JsVarInt jswrap_array_unshift(JsVar *parent, JsVar *args);
[[nodiscard]] JsVar *jswrap_array_splice(JsVar *parent, JsVarInt start, JsVar *deleteCount,
                                         JsVar *items);
[[nodiscard]] JsVar *jswrap_array_fill(JsVar *parent, JsVar *value, JsVarInt start, JsVar *endVar);
[[nodiscard]] JsVar *jswrap_array_reverse(JsVar *parent);
// In place, by quicksort over forward positions: undefined values last, then by the compare
// function's sign, or by string form without one. Not stable.
[[nodiscard]] JsVar *jswrap_array_sort(JsVar *parent, JsVar *compare);

// Number: the constructor, its constants and the Number.prototype methods that write numbers as
// text (toFixed, toPrecision, toExponential), and the number conversion the global functions and
// Math share. Number text itself is jsutils'; string forms are jsvarconv's. Lock contract:
// arguments are borrowed; every JsVar* returned is a new lock.
#pragma once

#include "jsvar.h"

// ---- native side --------------------------------------------------------------------------------
// JavaScript's ToNumber: undefined NaN, null 0, booleans 0 or 1, strings by their text, arrays and
// typed arrays by their string form ("" is 0, "5" is 5, "true" NaN), objects by valueOf when it
// gives something other than an object, else by their string form; functions NaN.
JsVarFloat jswrap_number_toNumber(JsVar *v);
// A number cell: an integer for whole values that fit in 32 bits (not -0), else a double.
[[nodiscard]] JsVar *jswrap_number_newNumber(JsVarFloat value);

// ---- JavaScript members -------------------------------------------------------------------------
// Number(value...): 0 without arguments, else the first one's ToNumber.
[[nodiscard]] JsVar *jswrap_number_constructor(JsVar *args);
JsVarFloat jswrap_number_MAX_VALUE();
JsVarFloat jswrap_number_MIN_VALUE();
JsVarFloat jswrap_number_NaN();
JsVarFloat jswrap_number_NEGATIVE_INFINITY();
JsVarFloat jswrap_number_POSITIVE_INFINITY();
// Exactly `digits` (clamped to 0 .. 20) digits after the point; 1e21 and beyond, NaN and the
// infinities as their plain string form.
// (n).toString(radix): a TypeError on a non-number, a RangeError for a radix outside 2 .. 36.
[[nodiscard]] JsVar *jswrap_number_toString(JsVar *parent, JsVar *radix);
[[nodiscard]] JsVar *jswrap_number_toFixed(JsVar *parent, JsVar *digits);
// `precision` significant digits (1 .. 21), in exponent form when the exponent is below -6 or not
// below the precision; undefined gives the plain string form. Other precisions raise an Error.
[[nodiscard]] JsVar *jswrap_number_toPrecision(JsVar *parent, JsVar *precision);
// One digit, the point and `digits` (0 .. 20) more, then "e+N" / "e-N"; undefined takes as many
// digits as the number needs. Other digit counts raise an Error.
[[nodiscard]] JsVar *jswrap_number_toExponential(JsVar *parent, JsVar *digits);

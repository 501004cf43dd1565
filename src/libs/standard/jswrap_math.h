// Math: the constants and functions of the Math namespace, with the maths library's correctly
// rounded functions underneath, and the floating-point modulo of the `%` operator. Number
// conversion of arguments is the call bridge's (and jswrap_number's for min and max). Lock
// contract: arguments are borrowed; every JsVar* returned is a new lock.
#pragma once

#include "jsvar.h"

// ---- native side --------------------------------------------------------------------------------
// a % b on doubles: the remainder of truncating division with the sign of a (NaN when a is not
// finite or b is 0 or NaN; a itself when b is infinite).
JsVarFloat jswrap_math_mod(JsVarFloat a, JsVarFloat b);

// ---- JavaScript members -------------------------------------------------------------------------
JsVarFloat jswrap_math_E();
JsVarFloat jswrap_math_LN10();
JsVarFloat jswrap_math_LN2();
JsVarFloat jswrap_math_LOG10E();
JsVarFloat jswrap_math_LOG2E();
JsVarFloat jswrap_math_PI();
JsVarFloat jswrap_math_SQRT1_2();
JsVarFloat jswrap_math_SQRT2();

JsVarFloat jswrap_math_abs(JsVarFloat x);
JsVarFloat jswrap_math_acos(JsVarFloat x);
JsVarFloat jswrap_math_asin(JsVarFloat x);
JsVarFloat jswrap_math_atan(JsVarFloat x);
JsVarFloat jswrap_math_ceil(JsVarFloat x);
JsVarFloat jswrap_math_cos(JsVarFloat x);
JsVarFloat jswrap_math_exp(JsVarFloat x);
JsVarFloat jswrap_math_floor(JsVarFloat x);
JsVarFloat jswrap_math_log(JsVarFloat x);
JsVarFloat jswrap_math_sin(JsVarFloat x);
JsVarFloat jswrap_math_sqrt(JsVarFloat x);
JsVarFloat jswrap_math_tan(JsVarFloat x);
JsVarFloat jswrap_math_atan2(JsVarFloat y, JsVarFloat x);
JsVarFloat jswrap_math_pow(JsVarFloat a, JsVarFloat b);
// (a / b minus its whole part) * b, exactly: the result has the sign of a.
JsVarFloat jswrap_math_wrap(JsVarFloat a, JsVarFloat b);
// x raised to min when below it, then lowered to max when above it.
JsVarFloat jswrap_math_clip(JsVarFloat x, JsVarFloat min, JsVarFloat max);
JsVarFloat jswrap_math_max(JsVar *args);
JsVarFloat jswrap_math_min(JsVar *args);
// From 0 up to (not including) 1, from the C library's rand() (seeded by srand).
JsVarFloat jswrap_math_random();
// The nearest whole number, halves upward (2.5 gives 3, -2.5 gives -2); an integer cell when it
// fits in 32 bits; -0 for negative values that round to 0; NaN and the infinities unchanged.
[[nodiscard]] JsVar *jswrap_math_round(JsVarFloat x);

// Math: thin wrappers over the maths library, plus the cases where JavaScript and C disagree
// (pow of NaN exponents and of ±1 to infinite powers, round's halves, max and min of signed
// zeros). Lock contract as in jswrap_math.h.
#include "jswrap_math.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrap_number.h"
#include "jswrapper.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The largest (or smallest) of the arguments' numbers; NaN as soon as one is NaN, though every
// argument is still converted. +0 counts as larger than -0.
double extreme(JsVar *args, bool largest) {
  double result = largest ? -INF : INF;
  for (JsvObjectIter it(args); it.has(); it.next()) {
    JsvLocked value(it.value());
    double d = jswrap_number_toNumber(value.get());
    if (std::isnan(d) || std::isnan(result)) {
      result = NaN;
      continue;
    }
    bool zeros = d == 0 && result == 0;
    bool better = largest ? (d > result || (zeros && !std::signbit(d)))
                          : (d < result || (zeros && std::signbit(d)));
    if (better) result = d;
  }
  return result;
}

} // namespace

JsVarFloat jswrap_math_mod(JsVarFloat a, JsVarFloat b) { return std::fmod(a, b); }

JSW_NAMESPACE(Math);

JSW_STATIC(Math, "E", jswrap_math_E, 0x7006);
JsVarFloat jswrap_math_E() { return 2.718281828459045; }
JSW_STATIC(Math, "LN10", jswrap_math_LN10, 0x7006);
JsVarFloat jswrap_math_LN10() { return 2.302585092994046; }
JSW_STATIC(Math, "LN2", jswrap_math_LN2, 0x7006);
JsVarFloat jswrap_math_LN2() { return 0.6931471805599453; }
JSW_STATIC(Math, "LOG10E", jswrap_math_LOG10E, 0x7006);
JsVarFloat jswrap_math_LOG10E() { return 0.4342944819032518; }
JSW_STATIC(Math, "LOG2E", jswrap_math_LOG2E, 0x7006);
JsVarFloat jswrap_math_LOG2E() { return 1.4426950408889634; }
JSW_STATIC(Math, "PI", jswrap_math_PI, 0x7006);
JsVarFloat jswrap_math_PI() { return 3.141592653589793; }
JSW_STATIC(Math, "SQRT1_2", jswrap_math_SQRT1_2, 0x7006);
JsVarFloat jswrap_math_SQRT1_2() { return 0.7071067811865476; }
JSW_STATIC(Math, "SQRT2", jswrap_math_SQRT2, 0x7006);
JsVarFloat jswrap_math_SQRT2() { return 1.4142135623730951; }

JSW_STATIC(Math, "abs", jswrap_math_abs, 0x0036);
JsVarFloat jswrap_math_abs(JsVarFloat x) { return std::fabs(x); }
JSW_STATIC(Math, "acos", jswrap_math_acos, 0x0036);
JsVarFloat jswrap_math_acos(JsVarFloat x) { return std::acos(x); }
JSW_STATIC(Math, "asin", jswrap_math_asin, 0x0036);
JsVarFloat jswrap_math_asin(JsVarFloat x) { return std::asin(x); }
JSW_STATIC(Math, "atan", jswrap_math_atan, 0x0036);
JsVarFloat jswrap_math_atan(JsVarFloat x) { return std::atan(x); }
JSW_STATIC(Math, "ceil", jswrap_math_ceil, 0x0036);
JsVarFloat jswrap_math_ceil(JsVarFloat x) { return std::ceil(x); }
JSW_STATIC(Math, "cos", jswrap_math_cos, 0x0036);
JsVarFloat jswrap_math_cos(JsVarFloat x) { return std::cos(x); }
JSW_STATIC(Math, "exp", jswrap_math_exp, 0x0036);
JsVarFloat jswrap_math_exp(JsVarFloat x) { return std::exp(x); }
JSW_STATIC(Math, "floor", jswrap_math_floor, 0x0036);
JsVarFloat jswrap_math_floor(JsVarFloat x) { return std::floor(x); }
JSW_STATIC(Math, "log", jswrap_math_log, 0x0036);
JsVarFloat jswrap_math_log(JsVarFloat x) { return std::log(x); }
JSW_STATIC(Math, "sin", jswrap_math_sin, 0x0036);
JsVarFloat jswrap_math_sin(JsVarFloat x) { return std::sin(x); }
JSW_STATIC(Math, "sqrt", jswrap_math_sqrt, 0x0036);
JsVarFloat jswrap_math_sqrt(JsVarFloat x) { return std::sqrt(x); }
JSW_STATIC(Math, "tan", jswrap_math_tan, 0x0036);
JsVarFloat jswrap_math_tan(JsVarFloat x) { return std::tan(x); }

JSW_STATIC(Math, "atan2", jswrap_math_atan2, 0x01b6);
JsVarFloat jswrap_math_atan2(JsVarFloat y, JsVarFloat x) { return std::atan2(y, x); }

// C gives 1 for pow(1, NaN), pow(±1, ±Infinity); JavaScript NaN.
JSW_STATIC(Math, "pow", jswrap_math_pow, 0x01b6);
JsVarFloat jswrap_math_pow(JsVarFloat a, JsVarFloat b) {
  if (std::isnan(b)) return NaN;
  if (std::isinf(b) && std::fabs(a) == 1) return NaN;
  return std::pow(a, b);
}

// (a / b minus its whole part) * b, computed exactly: wrap(12, 10) is 2, not 1.9999999999999996.
JSW_STATIC(Math, "wrap", jswrap_math_wrap, 0x01b6);
JsVarFloat jswrap_math_wrap(JsVarFloat a, JsVarFloat b) { return std::fmod(a, b); }

JSW_STATIC(Math, "clip", jswrap_math_clip, 0x0db6);
JsVarFloat jswrap_math_clip(JsVarFloat x, JsVarFloat min, JsVarFloat max) {
  if (x < min) x = min;
  if (x > max) x = max;
  return x;
}

JSW_STATIC(Math, "max", jswrap_math_max, 0x0016);
JsVarFloat jswrap_math_max(JsVar *args) { return extreme(args, true); }
JSW_STATIC(Math, "min", jswrap_math_min, 0x0016);
JsVarFloat jswrap_math_min(JsVar *args) { return extreme(args, false); }

JSW_STATIC(Math, "random", jswrap_math_random, 0x0006);
JsVarFloat jswrap_math_random() { return std::rand() / (RAND_MAX + 1.0); }

JSW_STATIC(Math, "round", jswrap_math_round, 0x0031);
JsVar *jswrap_math_round(JsVarFloat x) {
  if (!std::isfinite(x) || x == 0)
    return x == 0 && !std::signbit(x) ? jsvNewFromInteger(0) : jsvNewFromFloat(x);
  double r = std::floor(x);
  if (x - r >= 0.5) r += 1; // exact: x and its floor are within 1 of each other
  if (r == 0 && x < 0) return jsvNewFromFloat(-0.0);
  return jswrap_number_newNumber(r);
}

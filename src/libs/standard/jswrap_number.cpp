// Number: ToNumber for every kind of value, the constructor and constants, and the three ways of
// writing a number with a chosen count of digits. toFixed goes through the utilities' bounded
// float writer; toPrecision and toExponential round the exact decimal expansion of the double
// half up, as JavaScript asks, rather than trusting a formatter's ties-to-even. Lock contract as
// in jswrap_number.h.
#include "jswrap_number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "jsutils.h"
#include "jsvarconv.h"
#include "jswrapper.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// ---- digits -------------------------------------------------------------------------------------
// Every digit of a double's exact decimal expansion (at most 767 significant ones) and its
// exponent fit in scientific form with 780 digits after the point.
constexpr int EXACT_DIGITS = 780;
constexpr size_t EXACT_BUFFER = EXACT_DIGITS + 16;
constexpr int MAX_DIGITS = 21; // toPrecision's most, one more than toExponential's

struct Digits {
  char d[MAX_DIGITS + 1]; // significant digits, zero-terminated
  int exponent;           // decimal exponent of the first digit
};

// The first `count` (1 .. 21) significant digits of a finite x > 0, rounded half up on its exact
// value: of two equally near candidates the larger is taken.
Digits roundedDigits(double x, int count) {
  char buf[EXACT_BUFFER];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, EXACT_DIGITS);
  *r.ptr = 0;
  Digits out{};
  out.exponent = std::atoi(std::strchr(buf, 'e') + 1);
  out.d[0] = buf[0];
  for (int i = 1; i < count; i++) out.d[i] = buf[i + 1]; // past the point
  if (buf[count + 1] >= '5') {
    int i = count - 1;
    while (i >= 0 && out.d[i] == '9') out.d[i--] = '0';
    if (i >= 0) {
      out.d[i]++;
    } else { // 9.99 became 10.0
      out.d[0] = '1';
      out.exponent++;
    }
  }
  out.d[count] = 0;
  return out;
}

// The shortest digits that read back as x (finite, > 0).
Digits shortestDigits(double x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  *r.ptr = 0;
  Digits out{};
  out.exponent = std::atoi(std::strchr(buf, 'e') + 1);
  int n = 0;
  for (const char *p = buf; *p != 'e' && n < MAX_DIGITS; p++)
    if (*p != '.') out.d[n++] = *p;
  out.d[n] = 0;
  return out;
}

// `count` zeros with exponent 0.
Digits zeroDigits(int count) {
  Digits out{};
  std::memset(out.d, '0', static_cast<size_t>(count));
  return out;
}

// The digits written out with the point where the exponent puts it (-7 < exponent < count):
// "123.5", "100", "0.00012".
void appendPositional(char *out, const char *digits, int exponent) {
  char *p = out + std::strlen(out);
  if (exponent < 0) {
    *p++ = '0';
    *p++ = '.';
    for (int i = 0; i < -(exponent + 1); i++) *p++ = '0';
    std::strcpy(p, digits);
    return;
  }
  auto whole = static_cast<size_t>(exponent) + 1;
  std::memcpy(p, digits, whole);
  p += whole;
  if (digits[whole]) {
    *p++ = '.';
    std::strcpy(p, digits + whole);
  } else {
    *p = 0;
  }
}

void appendExponent(char *out, int exponent) {
  char *p = out + std::strlen(out);
  *p++ = 'e';
  *p++ = exponent < 0 ? '-' : '+';
  itostr(exponent < 0 ? -exponent : exponent, p, 10);
}

// "d.ddd" with the digits' first one before the point (none after it for a single digit).
void appendMantissa(char *out, const char *digits) {
  char *p = out + std::strlen(out);
  *p++ = digits[0];
  if (digits[1]) {
    *p++ = '.';
    std::strcpy(p, digits + 1);
  } else {
    *p = 0;
  }
}

// Writes the sign into out and returns |x|; "NaN" / "Infinity" texts are the caller's.
double takeSign(double x, char *out) {
  out[0] = 0;
  if (x < 0) {
    std::strcpy(out, "-");
    return -x;
  }
  return x;
}

// The number's plain string form as a new string.
[[nodiscard]] JsVar *plainText(double x) {
  char buf[JSU_FTOA_SIZE];
  ftoa_bounded(x, buf, sizeof buf);
  return jsvNewFromString(buf);
}

} // namespace

// ---- native side --------------------------------------------------------------------------------

JsVarFloat jswrap_number_toNumber(JsVar *v) {
  if (!v) return NaN;
  if (jsvIsNull(v)) return 0;
  if (jsvIsNumeric(v) || jsvIsString(v)) return jsvGetFloat(v);
  if (jsvIsArray(v) || jsvIsArrayBuffer(v)) {
    JsvLocked text(jsvAsString(v));
    return text ? jsvGetFloat(text.get()) : NaN;
  }
  if (jsvIsObject(v)) {
    JsvLocked primitive(jsvGetValueOf(v));
    if (primitive && !jsvIsObject(primitive.get())) return jswrap_number_toNumber(primitive.get());
    JsvLocked text(jsvAsString(v));
    return text ? jsvGetFloat(text.get()) : NaN;
  }
  return NaN;
}

JsVar *jswrap_number_newNumber(JsVarFloat value) {
  if (value >= -2147483648.0 && value <= 2147483647.0 && value == std::trunc(value) &&
      !(value == 0 && std::signbit(value)))
    return jsvNewFromInteger(static_cast<JsVarInt>(value));
  return jsvNewFromFloat(value);
}

// ---- JavaScript members -------------------------------------------------------------------------

JSW_CLASS(Number, jswrap_number_constructor, 0x0011);
JsVar *jswrap_number_constructor(JsVar *args) {
  if (jsvGetArrayLength(args) == 0) return jsvNewFromInteger(0);
  JsvLocked value(jsvGetArrayItem(args, 0));
  return jswrap_number_newNumber(jswrap_number_toNumber(value.get()));
}

JSW_STATIC(Number, "MAX_VALUE", jswrap_number_MAX_VALUE, 0x7006);
JsVarFloat jswrap_number_MAX_VALUE() { return std::numeric_limits<double>::max(); }

// The smallest normal double, as this system has always had it.
JSW_STATIC(Number, "MIN_VALUE", jswrap_number_MIN_VALUE, 0x7006);
JsVarFloat jswrap_number_MIN_VALUE() { return std::numeric_limits<double>::denorm_min(); }

JSW_STATIC(Number, "NaN", jswrap_number_NaN, 0x7006);
JsVarFloat jswrap_number_NaN() { return NaN; }

JSW_STATIC(Number, "NEGATIVE_INFINITY", jswrap_number_NEGATIVE_INFINITY, 0x7006);
JsVarFloat jswrap_number_NEGATIVE_INFINITY() { return -INF; }

JSW_STATIC(Number, "POSITIVE_INFINITY", jswrap_number_POSITIVE_INFINITY, 0x7006);
JsVarFloat jswrap_number_POSITIVE_INFINITY() { return INF; }

// Only a number has this toString: on anything else it is a TypeError, as a radix outside 2 .. 36
// is a RangeError.
JSW_METHOD(Number, "toString", jswrap_number_toString, 0x8009);
JsVar *jswrap_number_toString(JsVar *parent, JsVar *radix) {
  if (!jsvIsSimpleInt(parent) && !jsvIsFloat(parent)) {
    jsExceptionHere(JSET_TYPEERROR, "Number.prototype.toString called on %t", parent);
    return nullptr;
  }
  double r = radix ? std::trunc(jsvGetFloat(radix)) : 10;
  if (!(r >= 2 && r <= 36)) {
    jsExceptionHere(JSET_RANGEERROR, "toString() radix must be between 2 and 36");
    return nullptr;
  }
  auto base = static_cast<unsigned>(r);
  if (jsvIsSimpleInt(parent)) {
    char buf[JSU_ITOSTR_SIZE];
    itostr_extra(jsvGetInteger(parent), buf, true, base);
    return jsvNewFromString(buf);
  }
  char buf[JSU_FTOA_ANY_RADIX_SIZE];
  ftoa_bounded_extra(jsvGetFloatValue(parent), buf, sizeof buf, static_cast<int>(base), -1);
  return jsvNewFromString(buf);
}

JSW_METHOD(Number, "toLocaleString", jswrap_number_toLocaleString, 0x8001);
JsVar *jswrap_number_toLocaleString(JsVar *parent) {
  return jswrap_number_toString(parent, nullptr);
}

JSW_METHOD(Number, "toFixed", jswrap_number_toFixed, 0x8009);
JsVar *jswrap_number_toFixed(JsVar *parent, JsVar *digits) {
  double f = digits ? std::trunc(jswrap_number_toNumber(digits)) : 0;
  if (std::isnan(f)) f = 0;
  if (!(f >= 0 && f <= 20)) {
    jsExceptionHere(JSET_RANGEERROR, "toFixed() digits argument must be between 0 and 20");
    return nullptr;
  }
  double x = jsvGetFloat(parent);
  if (!(std::fabs(x) < 1e21)) return plainText(x); // NaN, the infinities, and 1e21 up
  if (x == 0) x = 0;                               // -0 writes as 0
  int n = static_cast<int>(f);
  char buf[64]; // 21 whole digits, a sign, the point and 20 more
  ftoa_bounded_extra(x, buf, sizeof buf, 10, n);
  return jsvNewFromString(buf);
}

JSW_METHOD(Number, "toPrecision", jswrap_number_toPrecision, 0x8009);
JsVar *jswrap_number_toPrecision(JsVar *parent, JsVar *precision) {
  double x = jsvGetFloat(parent);
  if (!precision || !std::isfinite(x)) return plainText(x);
  double p = std::trunc(jswrap_number_toNumber(precision));
  if (!(p >= 1 && p <= MAX_DIGITS)) {
    jsExceptionHere(JSET_RANGEERROR, "toPrecision() argument must be between 1 and 21");
    return nullptr;
  }
  int count = static_cast<int>(p);
  char out[64];
  x = takeSign(x, out);
  Digits digits = x == 0 ? zeroDigits(count) : roundedDigits(x, count);
  if (digits.exponent < -6 || digits.exponent >= count) {
    appendMantissa(out, digits.d);
    appendExponent(out, digits.exponent);
  } else {
    appendPositional(out, digits.d, digits.exponent);
  }
  return jsvNewFromString(out);
}

JSW_METHOD(Number, "toExponential", jswrap_number_toExponential, 0x8009);
JsVar *jswrap_number_toExponential(JsVar *parent, JsVar *digits) {
  double x = jsvGetFloat(parent);
  if (!std::isfinite(x)) return plainText(x);
  double f = digits ? std::trunc(jswrap_number_toNumber(digits)) : 0;
  if (std::isnan(f)) f = 0;
  if (digits && !(f >= 0 && f <= MAX_DIGITS - 1)) {
    jsExceptionHere(JSET_RANGEERROR, "toExponential() argument must be between 0 and 20");
    return nullptr;
  }
  char out[64];
  x = takeSign(x, out);
  int count = static_cast<int>(f) + 1;
  Digits d = x == 0 ? zeroDigits(count) : digits ? roundedDigits(x, count) : shortestDigits(x);
  appendMantissa(out, d.d);
  appendExponent(out, d.exponent);
  return jsvNewFromString(out);
}

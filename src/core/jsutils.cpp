// Small shared tools: number text in any radix, escaping, the formatter and error reporting. The
// formatter's value codes call the value conversion, the symbol tables and the pin names; errors
// are raised through the executor, and the error objects are made by the error classes found in
// the symbol tables.
#include "jsutils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <pthread.h>

#include "jslex.h"
#include "jsnative.h"
#include "jsparse.h"
#include "jspin.h"
#include "jsvar.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrapper.h"

std::atomic<uint8_t> jsErrorFlags{0};
JsConsoleHooks jsConsoleHooks{};

// ---- characters and identifiers -----------------------------------------------------------------

int chtod(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 10;
  return -1;
}

char itoch(int v) {
  if (v >= 0 && v < 10) return static_cast<char>('0' + v);
  if (v >= 10 && v < 36) return static_cast<char>('a' + v - 10);
  return '?';
}

namespace {
bool isAlpha(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_'; }
bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }
} // namespace

bool isIDString(const char *s) {
  if (!isAlpha(*s)) return false;
  while (*++s)
    if (!isAlpha(*s) && !isDigit(*s)) return false;
  return true;
}

unsigned jsuCharCodeBytes(uint32_t code, char out[4]) {
  auto byte = [](uint32_t b) { return static_cast<char>(b); };
  if (code <= 0xFF) {
    out[0] = byte(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = byte(0xC0 | code >> 6);
    out[1] = byte(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = byte(0xE0 | code >> 12);
    out[1] = byte(0x80 | (code >> 6 & 0x3F));
    out[2] = byte(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = byte(0xF0 | (code >> 18 & 0x07));
  out[1] = byte(0x80 | (code >> 12 & 0x3F));
  out[2] = byte(0x80 | (code >> 6 & 0x3F));
  out[3] = byte(0x80 | (code & 0x3F));
  return 4;
}

unsigned jsuUtf8CharLength(const unsigned char *s, size_t n) {
  unsigned char lead = s[0];
  unsigned len = lead >= 0xC2 && lead <= 0xDF   ? 2
                 : lead >= 0xE0 && lead <= 0xEF ? 3
                 : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                : 0;
  if (len == 0 || n < len) return 0;
  for (unsigned i = 1; i < len; i++)
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  unsigned char second = s[1];
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
    return 0;
  return len;
}

const char *escapeCharacter(char ch) {
  static char buf[5];
  unsigned char c = static_cast<unsigned char>(ch);
  char named = 0;
  // The bell is written as a hex escape: the lexer reads a backslash-a back as the letter a, so
  // a named form would not survive dump() or a JSON round trip.
  switch (c) {
  case 8: named = 'b'; break;
  case 9: named = 't'; break;
  case 10: named = 'n'; break;
  case 12: named = 'f'; break;
  case 13: named = 'r'; break;
  case '"': named = '"'; break;
  case '\\': named = '\\'; break;
  default: break;
  }
  if (named) {
    buf[0] = '\\', buf[1] = named, buf[2] = 0;
  } else if (c >= 32 && c <= 126) {
    buf[0] = ch, buf[1] = 0;
  } else {
    static const char hex[] = "0123456789ABCDEF";
    buf[0] = '\\', buf[1] = 'x', buf[2] = hex[c >> 4], buf[3] = hex[c & 15], buf[4] = 0;
  }
  return buf;
}

// ---- numbers to text ----------------------------------------------------------------------------
namespace {

// Appends to a fixed buffer, keeping room for the terminator; what does not fit is dropped.
struct BoundedText {
  char *buf;
  size_t cap; // >= 1
  size_t len = 0;
  void put(char c) {
    if (len + 1 < cap) buf[len++] = c;
  }
  void put(const char *s) {
    while (*s) put(*s++);
  }
  void put(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) put(s[i]);
  }
  bool full() const { return len + 1 >= cap; }
  void finish() { buf[len] = 0; }
};

// Writes the digits of u in base 2-36 to out (no terminator); returns how many. Decimal goes two
// digits per division, and a constant divisor compiles to a multiplication.
template <typename U> size_t toDigits(U u, unsigned base, char *out) {
  static constexpr char pairs[] = "0001020304050607080910111213141516171819"
                                  "2021222324252627282930313233343536373839"
                                  "4041424344454647484950515253545556575859"
                                  "6061626364656667686970717273747576777879"
                                  "8081828384858687888990919293949596979899";
  char tmp[64];
  char *p = tmp + sizeof tmp;
  if (base == 10) {
    for (; u >= 100; u /= 100) p -= 2, std::memcpy(p, pairs + 2 * (u % 100), 2);
    if (u >= 10) p -= 2, std::memcpy(p, pairs + 2 * u, 2);
    else *--p = static_cast<char>('0' + u);
  } else {
    do {
      *--p = itoch(static_cast<int>(u % base));
      u /= base;
    } while (u);
  }
  size_t n = static_cast<size_t>(tmp + sizeof tmp - p);
  std::memcpy(out, p, n);
  return n;
}

} // namespace

void itostr_extra(int32_t value, char *buffer, bool signedVal, unsigned base) {
  if (base < 2 || base > 36) base = 10;
  uint32_t u = static_cast<uint32_t>(value);
  if (signedVal && value < 0) {
    *buffer++ = '-';
    u = 0u - u;
  }
  buffer[toDigits(u, base, buffer)] = 0;
}

namespace {

// Shortest round-trip digits of a finite v > 0, laid out as JavaScript's number-to-string does:
// plain for 1e-7 < v < 1e21, else d.ddde+n / d.ddde-n.
void writeShortestDecimal(BoundedText &out, double v) {
  char sci[40];
  char *end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  char digits[20];
  int k = 0;
  const char *p = sci;
  for (; p < end && *p != 'e'; p++)
    if (*p != '.') digits[k++] = *p;
  int exp10 = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exp10);
  int n = exp10 + 1; // the decimal point stands after n digits
  if (k <= n && n <= 21) {
    out.put(digits, static_cast<size_t>(k));
    for (int i = k; i < n; i++) out.put('0');
  } else if (0 < n && n <= 21) {
    out.put(digits, static_cast<size_t>(n));
    out.put('.');
    out.put(digits + n, static_cast<size_t>(k - n));
  } else if (-6 < n && n <= 0) {
    out.put("0.");
    for (int i = n; i < 0; i++) out.put('0');
    out.put(digits, static_cast<size_t>(k));
  } else {
    out.put(digits[0]);
    if (k > 1) {
      out.put('.');
      out.put(digits + 1, static_cast<size_t>(k - 1));
    }
    char e[JSU_ITOSTR_SIZE];
    itostr(n - 1, e, 10);
    out.put('e');
    if (n - 1 >= 0) out.put('+');
    out.put(e);
  }
}

// True when v lies exactly half-way between two multiples of 10^-f. A double m * 2^-k with m odd
// has exactly k decimal places, the last being 5, so that is the case k = f + 1.
bool isDecimalTie(double v, int f) {
  int e;
  double m = std::frexp(v, &e);
  auto mant = static_cast<uint64_t>(std::ldexp(m, 53));
  if (!mant) return false;
  int exp2 = e - 53 + __builtin_ctzll(mant);
  return exp2 < 0 && -exp2 == f + 1;
}

// Every double below 1e21 has at most 1074 decimal places, so more digits are exact zeros.
constexpr int MAX_EXACT_PLACES = 1075;

// Exactly f digits after the point, correctly rounded with ties away from zero; 0 <= v < 1e21.
void writeFixedDecimal(BoundedText &out, double v, int f) {
  int exact = std::min(f, MAX_EXACT_PLACES);
  // to_chars breaks ties to even; one step up turns a tie into a value that rounds away.
  if (isDecimalTie(v, exact)) v = std::nextafter(v, HUGE_VAL);
  char text[24 + MAX_EXACT_PLACES];
  char *end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, exact).ptr;
  out.put(text, static_cast<size_t>(end - text));
  for (int i = exact; i < f && !out.full(); i++) out.put('0');
}

constexpr size_t MAX_RADIX_DIGITS = 1100; // 1024 binary digits of the largest double, plus margin

// Add one unit in the last digit of digits[0..n). Without keepLength the digits that became zero
// at the end are dropped. Returns true when the carry ran out of the front.
bool roundUpDigits(uint8_t *digits, size_t &n, int radix, bool keepLength) {
  for (size_t i = n; i > 0; i--) {
    if (digits[i - 1] + 1 < radix) {
      digits[i - 1]++;
      if (!keepLength) n = i;
      return false;
    }
    digits[i - 1] = 0;
  }
  if (!keepLength) n = 0;
  return true;
}

uint8_t nextFractionDigit(double &frac, int radix) {
  frac *= radix;
  int d = std::min(static_cast<int>(frac), radix - 1);
  frac -= d;
  return static_cast<uint8_t>(d);
}

// Fraction digits of v (whose fractional part is frac) until they identify v among its
// neighbours, the last one rounded to nearest. Returns true if rounding carried into the units.
bool shortestFraction(double v, double frac, int radix, uint8_t *digits, size_t &n) {
  // Half the distance to the next double: digits below that cannot change the value read back.
  double delta =
      std::max(0.5 * (std::nextafter(v, HUGE_VAL) - v), std::numeric_limits<double>::denorm_min());
  if (frac < delta) return false;
  do {
    delta *= radix;
    uint8_t d = nextFractionDigit(frac, radix);
    digits[n++] = d;
    bool aboveHalf = frac > 0.5 || (frac == 0.5 && (d & 1));
    if (aboveHalf && frac + delta > 1) return roundUpDigits(digits, n, radix, false);
  } while (frac >= delta && n < MAX_RADIX_DIGITS);
  return false;
}

bool fixedFraction(double frac, int radix, size_t places, uint8_t *digits, size_t &n) {
  while (n < places) digits[n++] = nextFractionDigit(frac, radix);
  return frac >= 0.5 && roundUpDigits(digits, n, radix, true);
}

// The digits of an integral double, exactly, whatever its size.
void writeRadixInteger(BoundedText &out, double ip, int radix) {
  char digits[MAX_RADIX_DIGITS];
  if (ip < 18446744073709551616.0) {
    out.put(digits, toDigits(static_cast<uint64_t>(ip), static_cast<unsigned>(radix), digits));
    return;
  }
  // ip = mant * 2^shift: a little-endian array of 32-bit words, divided down by the radix.
  int e;
  auto mant = static_cast<uint64_t>(std::ldexp(std::frexp(ip, &e), 53));
  int shift = e - 53;
  uint32_t words[36] = {};
  size_t nw = static_cast<size_t>(shift / 32) + 3;
  unsigned __int128 placed = static_cast<unsigned __int128>(mant) << (shift % 32);
  for (size_t i = 0; i < 3; i++)
    words[shift / 32 + static_cast<int>(i)] = static_cast<uint32_t>(placed >> (32 * i));
  size_t n = 0;
  while (nw > 0) {
    uint64_t rem = 0;
    for (size_t i = nw; i-- > 0;) {
      uint64_t cur = (rem << 32) | words[i];
      words[i] = static_cast<uint32_t>(cur / static_cast<unsigned>(radix));
      rem = cur % static_cast<unsigned>(radix);
    }
    digits[n++] = itoch(static_cast<int>(rem));
    while (nw > 0 && !words[nw - 1]) nw--;
  }
  while (n) out.put(digits[--n]);
}

// Any radix: integer digits exactly, then the fraction (shortest, or `places` digits).
void writeRadix(BoundedText &out, double v, int radix, int places) {
  double ip = std::floor(v);
  uint8_t digits[MAX_RADIX_DIGITS];
  size_t n = 0;
  size_t wanted = places < 0 ? 0 : std::min(static_cast<size_t>(places), MAX_RADIX_DIGITS);
  bool carry = places < 0 ? shortestFraction(v, v - ip, radix, digits, n)
                          : fixedFraction(v - ip, radix, wanted, digits, n);
  writeRadixInteger(out, carry ? ip + 1 : ip, radix);
  if (n || places > 0) out.put('.');
  for (size_t i = 0; i < n; i++) out.put(itoch(digits[i]));
  for (int i = static_cast<int>(n); i < places && !out.full(); i++) out.put('0');
}

void writeNumber(BoundedText &out, double v, int radix, int places) {
  if (std::isnan(v)) return out.put("NaN");
  if (v < 0) out.put('-');
  v = std::fabs(v); // negative zero prints without its sign
  if (std::isinf(v)) return out.put("Infinity");
  if (radix != 10) return writeRadix(out, v, radix, places);
  if (v == 0 && places < 0) return out.put('0');
  if (places < 0 && v < 9007199254740992.0 && v == std::floor(v)) {
    // Every integer below 2^53 is a double, so its exact digits are also the shortest.
    char digits[20];
    return out.put(digits, toDigits(static_cast<uint64_t>(v), 10, digits));
  }
  if (places < 0 || v >= 1e21) return writeShortestDecimal(out, v);
  writeFixedDecimal(out, v, places);
}

} // namespace

void ftoa_bounded_extra(double value, char *buffer, size_t length, int radix,
                        int fractionalDigits) {
  if (!length) return;
  if (radix < 2 || radix > 36) radix = 10;
  BoundedText out{buffer, length};
  writeNumber(out, value, radix, fractionalDigits);
  out.finish();
}

// ---- text to numbers ----------------------------------------------------------------------------
namespace {

const char *skipWhitespace(const char *s) {
  while (isWhitespace(*s)) s++;
  return s;
}

// Consumes one optional sign; true for "-".
bool takeSign(const char *&s) {
  if (*s != '-' && *s != '+') return false;
  return *s++ == '-';
}

} // namespace

int getRadix(const char **s, int forceRadix, bool *hasError) {
  if (forceRadix >= 37) {
    if (hasError) *hasError = true;
    return 0;
  }
  if (forceRadix < 0) forceRadix = 0;
  const char *p = *s;
  if (*p != '0') return forceRadix ? forceRadix : 10;
  *s = ++p;
  struct Prefix {
    char letter;
    int radix;
    int digitFrom;
  };
  // digitFrom: the smallest radix in which the letter is itself a digit.
  static constexpr Prefix prefixes[] = {{'x', 16, 34}, {'o', 8, 25}, {'b', 2, 12}};
  for (const Prefix &pre : prefixes) {
    if ((*p | 0x20) != pre.letter) continue;
    if (forceRadix >= pre.digitFrom) return forceRadix; // "0x1" in radix 36: x is a digit
    if (forceRadix && forceRadix != pre.radix) return 0;
    *s = p + 1;
    return pre.radix;
  }
  if (forceRadix) return forceRadix;
  // Legacy octal, unless a digit 8 or 9 follows. A lone "0" is decimal, so that "0.5" and "0e1"
  // keep their fraction and exponent.
  if (!isDigit(*p)) return 10;
  for (; isDigit(*p); p++)
    if (*p >= '8') return 10;
  return 8;
}

int64_t stringToIntWithRadix(const char *s, int forceRadix, bool *hasError) {
  const char *p = skipWhitespace(s);
  bool negative = takeSign(p);
  const char *start = p;
  int radix = getRadix(&p, forceRadix, hasError);
  if (!radix) return 0;
  uint64_t v = 0;
  for (int d; (d = chtod(*p)) >= 0 && d < radix; p++)
    v = v * static_cast<unsigned>(radix) + static_cast<unsigned>(d); // wraps on overflow
  if (p == start && hasError) *hasError = true;
  return static_cast<int64_t>(negative ? 0 - v : v);
}

namespace {

// Base-2 logarithm of a power-of-two radix, else 0.
int radixBits(int radix) {
  switch (radix) {
  case 2: return 1;
  case 4: return 2;
  case 8: return 3;
  case 16: return 4;
  case 32: return 5;
  default: return 0;
  }
}

// Whole digits in any radix; p is advanced past them. Exact up to 64 bits; beyond that power-of-two
// radices stay correctly rounded (the dropped digits only act as a sticky bit), others accumulate.
double parseWholeDigits(const char *&p, int radix) {
  const uint64_t limit = (std::numeric_limits<uint64_t>::max() - 35) / static_cast<unsigned>(radix);
  uint64_t m = 0;
  int d;
  for (; (d = chtod(*p)) >= 0 && d < radix && m <= limit; p++)
    m = m * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
  if (d < 0 || d >= radix) return static_cast<double>(m);
  if (int bits = radixBits(radix)) {
    int exp = 0;
    bool sticky = false;
    for (; (d = chtod(*p)) >= 0 && d < radix; p++)
      exp = std::min(exp + bits, 4096), sticky |= d != 0; // 2^4096 is far past infinity
    return std::ldexp(static_cast<double>(sticky ? m | 1 : m), exp);
  }
  double v = static_cast<double>(m);
  for (; (d = chtod(*p)) >= 0 && d < radix; p++) v = v * radix + d;
  return v;
}

// Whether a decimal text that does not fit a double is too large rather than too small. The text
// reads as 0.ddd * 10^(pos + exponent), with ddd starting at the first significant digit.
bool decimalOverflows(const char *p, const char *end) {
  long pos = 0;
  bool seen = false, afterPoint = false;
  for (; p < end && *p != 'e' && *p != 'E'; p++) {
    if (*p == '.') {
      afterPoint = true;
    } else if (!seen && *p == '0') {
      pos -= afterPoint;
    } else {
      seen = true;
      pos += !afterPoint;
    }
  }
  long exp = 0;
  bool negExp = false;
  if (p < end) { // an exponent with at least one digit
    p++;
    negExp = *p == '-';
    if (*p == '-' || *p == '+') p++;
    for (; p < end; p++) exp = std::min(exp * 10 + (*p - '0'), 100000000L);
  }
  return pos + (negExp ? -exp : exp) > 0;
}

// Digits, an optional point and fraction, an optional exponent; at least one digit. Correctly
// rounded (the digits are taken whole, however many there are).
double parseDecimal(const char *p) {
  const char *start = p;
  while (isDigit(*p)) p++;
  bool anyDigit = p != start;
  if (*p == '.') {
    const char *fraction = ++p;
    while (isDigit(*p)) p++;
    anyDigit |= p != fraction;
  }
  if (!anyDigit) return std::numeric_limits<double>::quiet_NaN();
  if (*p == 'e' || *p == 'E') {
    const char *q = p + 1 + (p[1] == '+' || p[1] == '-');
    if (isDigit(*q)) {
      while (isDigit(*q)) q++;
      p = q;
    }
  }
  double v = 0;
  if (std::from_chars(start, p, v, std::chars_format::general).ec == std::errc::result_out_of_range)
    v = decimalOverflows(start, p) ? HUGE_VAL : 0.0;
  return v;
}

} // namespace

double stringToFloatWithRadix(const char *s, int forceRadix) {
  const char *p = skipWhitespace(s);
  bool negative = takeSign(p);
  const char *start = p;
  int radix = getRadix(&p, forceRadix, nullptr);
  if (!radix) return std::numeric_limits<double>::quiet_NaN();
  double v;
  if (radix == 10) {
    v = parseDecimal(start); // a consumed "0" is a digit like any other here
  } else {
    v = parseWholeDigits(p, radix);
    if (p == start) return std::numeric_limits<double>::quiet_NaN();
  }
  return negative ? -v : v;
}

// ---- formatting ---------------------------------------------------------------------------------
namespace {

// va_list cannot portably be passed on by pointer; a copy inside a record can.
struct FormatArgs {
  va_list ap;
};

void putChar(vcbprintf_callback cb, void *user, char ch) {
  char text[2] = {ch, 0};
  cb(text, user);
}

// "%0Nd" / "%0Nx": zeros in front of the whole text (sign included) up to `width` characters.
void putPadded(vcbprintf_callback cb, void *user, const char *text, int width) {
  for (int n = static_cast<int>(std::strlen(text)); n < width; n++) cb("0", user);
  cb(text, user);
}

// %v (plain), %q and %j (quoted, every character escaped).
void putValueString(vcbprintf_callback cb, void *user, JsVar *v, bool quoted) {
  JsvLocked str(jsvAsString(v));
  if (quoted) cb("\"", user);
  for (JsvStringIter it(str.get(), 0); it.has(); it.next()) {
    char ch = it.ch();
    if (quoted) cb(escapeCharacter(ch), user);
    else if (ch) putChar(cb, user, ch);
  }
  if (quoted) cb("\"", user);
}

void putTypeName(vcbprintf_callback cb, void *user, JsVar *v) {
  if (jsvIsNull(v)) return cb("null", user);
  const char *name = jswGetBasicObjectName(v);
  cb(name ? name : jsvGetTypeOf(v), user);
}

void putPinName(vcbprintf_callback cb, void *user, int pin) {
  char name[JSH_PIN_NAME_SIZE];
  jshGetPinString(name, static_cast<Pin>(pin));
  cb(name, user);
}

// One conversion; fmt points just after the "%" and is advanced past the code. Returns false for
// a code that ends the output.
bool formatOne(vcbprintf_callback cb, void *user, const char *&fmt, FormatArgs &args) {
  char buf[JSU_FTOA_SIZE];
  switch (*fmt++) {
  case 'd':
    itostr(va_arg(args.ap, int), buf, 10);
    cb(buf, user);
    return true;
  case 'x':
    itostr_extra(static_cast<int32_t>(va_arg(args.ap, unsigned)), buf, false, 16);
    cb(buf, user);
    return true;
  case 'L': {
    bool hex = *fmt == 'x';
    fmt += hex;
    if (hex) itostr_extra(static_cast<int32_t>(va_arg(args.ap, unsigned)), buf, false, 16);
    else itostr(va_arg(args.ap, int), buf, 10);
    cb(buf, user);
    return true;
  }
  case '0': {
    if (!isDigit(*fmt) || !fmt[1]) return false;
    int width = *fmt++ - '0';
    if (*fmt++ == 'x')
      itostr_extra(static_cast<int32_t>(va_arg(args.ap, unsigned)), buf, false, 16);
    else itostr(va_arg(args.ap, int), buf, 10);
    putPadded(cb, user, buf, width);
    return true;
  }
  case 'c': putChar(cb, user, static_cast<char>(va_arg(args.ap, int))); return true;
  case 's': {
    const char *s = va_arg(args.ap, const char *);
    cb(s ? s : "(null)", user);
    return true;
  }
  case 'f':
    ftoa_bounded_extra(va_arg(args.ap, double), buf, sizeof buf, 10, -1);
    cb(buf, user);
    return true;
  case 'v': putValueString(cb, user, va_arg(args.ap, JsVar *), false); return true;
  case 'q':
  case 'j': putValueString(cb, user, va_arg(args.ap, JsVar *), true); return true;
  case 't': putTypeName(cb, user, va_arg(args.ap, JsVar *)); return true;
  case 'p': putPinName(cb, user, va_arg(args.ap, int)); return true;
  default: return false;
  }
}

} // namespace

void vcbprintf(vcbprintf_callback cb, void *user, const char *fmt, va_list args) {
  FormatArgs a;
  va_copy(a.ap, args);
  while (*fmt) {
    if (*fmt != '%') {
      putChar(cb, user, *fmt++);
      continue;
    }
    fmt++;
    if (!formatOne(cb, user, fmt, a)) break;
  }
  va_end(a.ap);
}

void cbprintf(vcbprintf_callback cb, void *user, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vcbprintf(cb, user, fmt, args);
  va_end(args);
}

// ---- bounded formatting -------------------------------------------------------------------------
namespace {
struct BoundedBuffer {
  char *out;
  size_t idx; // every character produced, also those that did not fit
  size_t cap;
};
void boundedPut(const char *text, void *user) {
  auto *b = static_cast<BoundedBuffer *>(user);
  for (; *text; text++, b->idx++)
    if (b->idx < b->cap) b->out[b->idx] = *text;
}
} // namespace

int quorvane_vsnprintf(char *buf, size_t len, const char *fmt, va_list args) {
  BoundedBuffer b{buf, 0, len};
  vcbprintf(boundedPut, &b, fmt, args);
  if (len) buf[b.idx < len ? b.idx : len - 1] = 0;
  return static_cast<int>(b.idx);
}

int quorvane_snprintf(char *buf, size_t len, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = quorvane_vsnprintf(buf, len, fmt, args);
  va_end(args);
  return n;
}

// ---- console output -----------------------------------------------------------------------------
namespace {
// Without a console: standard output, each "\n" sent as "\r\n" as the console sends it.
void printToStdout(const char *text) {
  for (; *text; text++) {
    if (*text == '\n') std::fputc('\r', stdout);
    std::fputc(*text, stdout);
  }
  std::fflush(stdout);
}
void consolePut(const char *text, void *) { jsConsolePrintString(text); }
} // namespace

void jsConsolePrintString(const char *text) {
  if (jsConsoleHooks.print) jsConsoleHooks.print(text);
  else printToStdout(text);
}

void jsConsolePrintChar(char ch) {
  char text[2] = {ch, 0};
  jsConsolePrintString(text);
}

void jsConsolePrintf(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vcbprintf(consolePut, nullptr, fmt, args);
  va_end(args);
}

void jsConsoleRemoveInputLine() {
  if (jsConsoleHooks.removeInputLine) jsConsoleHooks.removeInputLine();
}

// ---- reporting ----------------------------------------------------------------------------------
namespace {

void reportLine(const char *prefix, const char *fmt, va_list args) {
  jsConsoleRemoveInputLine();
  jsConsolePrintString(prefix);
  vcbprintf(consolePut, nullptr, fmt, args);
  jsConsolePrintString("\n");
}

} // namespace

void jsError(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  reportLine("ERROR: ", fmt, args);
  va_end(args);
}

void jsWarn(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  reportLine("WARNING: ", fmt, args);
  va_end(args);
}

void jsWarnAt(const char *message, JsLex *lexer, size_t tokenPos) {
  jsConsoleRemoveInputLine();
  jsConsolePrintString("WARNING: ");
  jsConsolePrintString(message);
  if (lexer) {
    jsConsolePrintString(" at ");
    jslPrintPosition(consolePut, nullptr, lexer, tokenPos);
    return;
  }
  jsConsolePrintString("\n");
}

namespace {

// A new string holding the formatted message; none when no cell is left.
JsVar *newStringFromFormat(const char *fmt, va_list args) {
  JsVar *str = jsvNewFromEmptyString();
  if (!str) return nullptr;
  JsvStringIter it(str, 0);
  vcbprintf(jsvStringIteratorPrintfCallback, it.get(), fmt, args);
  return str;
}

const char *const exceptionTypeNames[] = {"",           "Error",         "SyntaxError",
                                          "TypeError",  "InternalError", "ReferenceError",
                                          "RangeError", "URIError",      "EvalError"};
static_assert(sizeof exceptionTypeNames / sizeof *exceptionTypeNames == JSET_LAST + 1);

// The value thrown for a message: the message itself, or an object made by the error class of
// that name as the symbol tables give it (the message itself when the class is missing).
JsVar *newException(JsExceptionType type, JsVar *message) {
  if (type == JSET_STRING || type > JSET_LAST) return jsvLockAgain(message);
  const JswClass *cls = jswGetClassByName(exceptionTypeNames[type]);
  if (!cls || !cls->entry) return jsvLockAgain(message);
  JsVar *args[1] = {message};
  return jsnCallFunction(cls->entry, cls->spec, nullptr, args, 1);
}

void reportUncatchable(JsExceptionType type, const char *fmt, va_list args) {
  jsConsoleRemoveInputLine();
  jsConsolePrintString("ERROR: ");
  if (type != JSET_STRING && type <= JSET_LAST) {
    jsConsolePrintString(exceptionTypeNames[type]);
    jsConsolePrintString(": ");
  }
  vcbprintf(consolePut, nullptr, fmt, args);
  jsConsolePrintString("\n");
}

} // namespace

void jsExceptionHere(JsExceptionType type, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // With no executor running there is nobody to catch the exception: show it instead.
  if (!execInfo.root) {
    reportUncatchable(type, fmt, args);
  } else if (!jspHasError()) {
    jsConsoleRemoveInputLine();
    JsvLocked message(newStringFromFormat(fmt, args));
    JsvLocked exception(message ? newException(type, message.get()) : nullptr);
    if (exception) jspSetException(exception.get());
    else jspSetError(false);
  }
  va_end(args);
}

void jsAssertFail(const char *file, int line, const char *expr) {
  static bool inAssertFail = false;
  bool nested = inAssertFail;
  inAssertFail = true;
  jsConsoleRemoveInputLine();
  if (expr) jsConsolePrintf("ASSERT(%s) FAILED AT ", expr);
  else jsConsolePrintString("ASSERT FAILED AT ");
  jsConsolePrintf("%s:%d\n", file, line);
  if (!nested && execInfo.root) {
    jsvTrace(execInfo.root, 2, true); // the pool may be what is damaged
    jsConsolePrintString("\n");       // the trace ends without one
  }
  jsConsolePrintString("EXITING.\n");
  std::fflush(stdout);
  // A failure inside the exit handlers must not run them a second time.
  if (nested) std::_Exit(1);
  std::exit(1);
}

// ---- stack --------------------------------------------------------------------------------------

thread_local uintptr_t jsuStackFloor = 0;

size_t jsuGetFreeStackFirst() {
  pthread_attr_t attr;
  uintptr_t low = 0;
  size_t reserve = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr && size) {
      low = reinterpret_cast<uintptr_t>(addr);
      reserve = std::min(size / 4, std::max<size_t>(256 * 1024, size / 8));
    }
    pthread_attr_destroy(&attr);
  }
  // Bounds unknown: the floor 1 leaves every check passing, as there is nothing to measure.
  jsuStackFloor = low ? low + reserve : 1;
  return jsuGetFreeStack();
}

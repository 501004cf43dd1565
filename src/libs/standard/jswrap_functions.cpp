// Global functions: number parsing through the utilities' radix rules, ToNumber through
// jswrap_number, Base64 and URI coding streamed through string iterators (btoa and atob poll the
// interrupt flag once per group), eval and arguments through the executor's state. Lock contract
// as in jswrap_functions.h.
#include "jswrap_functions.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "jskeys.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrap_number.h"
#include "jswrap_string.h"
#include "jswrapper.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The parsers read a value's text through a buffer of this size; longer texts raise an Error.
constexpr size_t NUMBER_TEXT_SIZE = 66;

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

const char *skipWhitespace(const char *p) {
  while (isWhitespace(*p)) p++;
  return p;
}

// The value's text into buf; false (after raising `tooBig`) when it did not fit.
bool numberText(JsVar *v, char (&buf)[NUMBER_TEXT_SIZE], const char *tooBig) {
  if (jsvGetString(v, buf, sizeof buf) < sizeof buf) return true;
  jsExceptionHere(JSET_ERROR, tooBig);
  return false;
}

// ---- parseInt -----------------------------------------------------------------------------------

// The integer at the start of a text, as the utilities read it (white space, a sign, the radix
// prefix, digits); exact in 64 bits, else the nearest double of the digits.
[[nodiscard]] JsVar *parseIntegerText(const char *text, int radix) {
  const char *p = skipWhitespace(text);
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  const char *start = p;
  bool hasError = false;
  int r = getRadix(&p, radix, &hasError);
  if (hasError) return jsvNewFromFloat(NaN);
  if (!r) return jsvNewFromInteger(0); // a prefix that this radix rules out: "0" was read
  const char *digits = p;
  uint64_t v = 0;
  bool overflow = false;
  for (int d; (d = chtod(*p)) >= 0 && d < r; p++) {
    auto ud = static_cast<uint64_t>(d), ur = static_cast<uint64_t>(r);
    if (v > (UINT64_MAX - ud) / ur) overflow = true;
    v = v * ur + ud;
  }
  // Nothing read, or a prefix such as "0x" without digits after it.
  if (p == start || (p == digits && !isDigit(digits[-1]))) return jsvNewFromFloat(NaN);
  if (negative && v == 0 && !overflow) return jsvNewFromFloat(-0.0); // "-0" is minus zero
  if (!overflow && v <= static_cast<uint64_t>(INT64_MAX)) {
    auto i = static_cast<int64_t>(v);
    return jsvNewFromLongInteger(negative ? -i : i);
  }
  std::string whole(digits, p);
  double d = stringToFloatWithRadix(whole.c_str(), r);
  return jsvNewFromFloat(negative ? -d : d);
}

// ---- parseFloat ---------------------------------------------------------------------------------

// Characters of the longest decimal number at p: a sign, digits with an optional point and
// fraction (one digit at least), an exponent only when digits follow its letter. 0 for none.
size_t decimalPrefix(const char *p) {
  const char *q = p;
  if (*q == '+' || *q == '-') q++;
  size_t digits = 0;
  for (; isDigit(*q); q++) digits++;
  if (*q == '.')
    for (q++; isDigit(*q); q++) digits++;
  if (!digits) return 0;
  if (*q == 'e' || *q == 'E') {
    const char *e = q + 1;
    if (*e == '+' || *e == '-') e++;
    if (isDigit(*e)) {
      while (isDigit(*e)) e++;
      q = e;
    }
  }
  return static_cast<size_t>(q - p);
}

// ---- Base64 -------------------------------------------------------------------------------------
constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
  if (ch >= '0' && ch <= '9') return ch - '0' + 52;
  if (ch == '+') return 62;
  if (ch == '/') return 63;
  return -1;
}

void putBase64Group(JswStringAppender &out, const uint8_t *bytes, int count) {
  uint32_t group = uint32_t{bytes[0]} << 16 | uint32_t{bytes[1]} << 8 | bytes[2];
  for (int i = 0; i < 4; i++) out.put(i <= count ? BASE64[(group >> (18 - 6 * i)) & 63] : '=');
}

// Reads one group of four positions; white space takes none. Returns the group's bits and in
// *last the position of its last valid character (-1 for none).
uint32_t readBase64Group(JsvStringIter &it, int *last) {
  uint32_t group = 0;
  *last = -1;
  for (int i = 0; i < 4 && it.has(); it.next()) {
    char ch = it.ch();
    if (isWhitespace(ch)) continue;
    int v = base64Value(ch);
    if (v >= 0) {
      group |= static_cast<uint32_t>(v) << (18 - 6 * i);
      *last = i;
    }
    i++;
  }
  return group;
}

// ---- URI ----------------------------------------------------------------------------------------

bool isUriUnreserved(char ch) {
  if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || isDigit(ch)) return true;
  return ch && std::strchr("-._~!'()*", ch);
}

int hexValue(int ch) {
  int d = ch < 0 ? -1 : chtod(static_cast<char>(ch));
  return d >= 0 && d < 16 ? d : -1;
}

// ---- Function -----------------------------------------------------------------------------------

// Adds one parameter per comma-separated, trimmed, non-empty name in the text.
bool addParameters(JsVar *fn, JsVar *text) {
  std::string names;
  for (JsvStringIter it(text, 0); it.has(); it.next()) names += it.ch();
  for (size_t at = 0; at <= names.size();) {
    size_t comma = names.find(',', at);
    if (comma == std::string::npos) comma = names.size();
    size_t from = at, to = comma;
    while (from < to && isWhitespace(names[from])) from++;
    while (to > from && isWhitespace(names[to - 1])) to--;
    at = comma + 1;
    if (from == to) continue;
    JsvLocked param(jsvNewFromStringBuf(names.data() + from, to - from));
    if (!param) return false;
    jsvMakeFunctionParameter(param.get());
    jsvAddName(fn, param.get());
  }
  return true;
}

} // namespace

// ---- evaluation ---------------------------------------------------------------------------------

JSW_FUNCTION("eval", jswrap_eval, 0x0009);
JsVar *jswrap_eval(JsVar *v) {
  if (!jsvIsString(v)) return jsvLockAgainSafe(v);
  return jspEvaluateVar(v, execInfo.thisVar, 0);
}

// ---- numbers ------------------------------------------------------------------------------------

JSW_FUNCTION("parseInt", jswrap_parseInt, 0x0049);
JsVar *jswrap_parseInt(JsVar *v, JsVar *radixVar) {
  int radix = radixVar ? jsvGetInteger(radixVar) : 0;
  if (radix != 0 && (radix < 2 || radix > 36)) return jsvNewFromFloat(NaN);
  if (jsvIsFloat(v) && !std::isfinite(jsvGetFloatValue(v))) return jsvNewFromFloat(NaN);
  char buf[NUMBER_TEXT_SIZE];
  if (!numberText(v, buf, "String too big to convert to integer\n")) return jsvNewFromFloat(NaN);
  // "017" is seventeen, not a legacy octal fifteen.
  if (radix == 0 && buf[0] == '0' && isDigit(buf[1])) radix = 10;
  return parseIntegerText(buf, radix);
}

JSW_FUNCTION("parseFloat", jswrap_parseFloat, 0x000e);
JsVarFloat jswrap_parseFloat(JsVar *v) {
  char buf[NUMBER_TEXT_SIZE];
  if (!numberText(v, buf, "String too big to convert to float\n")) return NaN;
  const char *p = skipWhitespace(buf);
  const char *unsigned_ = p + (*p == '+' || *p == '-');
  if (!std::strncmp(unsigned_, "Infinity", 8)) return *p == '-' ? -INF : INF;
  size_t n = decimalPrefix(p);
  if (!n) return NaN;
  char number[NUMBER_TEXT_SIZE];
  std::memcpy(number, p, n);
  number[n] = 0;
  return stringToFloat(number);
}

JSW_FUNCTION("isNaN", jswrap_isNaN, 0x000b);
bool jswrap_isNaN(JsVar *v) { return std::isnan(jswrap_number_toNumber(v)); }

JSW_FUNCTION("isFinite", jswrap_isFinite, 0x000b);
bool jswrap_isFinite(JsVar *v) { return std::isfinite(jswrap_number_toNumber(v)); }

JSW_FUNCTION("NaN", jswrap_NaN, 0x7006);
JsVarFloat jswrap_NaN() { return NaN; }

JSW_FUNCTION("Infinity", jswrap_Infinity, 0x7006);
JsVarFloat jswrap_Infinity() { return INF; }

// ---- Base64 -------------------------------------------------------------------------------------

JSW_FUNCTION("btoa", jswrap_btoa, 0x0009);
JsVar *jswrap_btoa(JsVar *data) {
  if (!jsvIsIterable(data)) {
    jsExceptionHere(JSET_TYPEERROR, "Expecting a string or array, got %t", data);
    return nullptr;
  }
  JswStringAppender out;
  JsvGenericIter it(data);
  while (it.has() && !jspIsInterrupted()) {
    uint8_t bytes[3] = {0, 0, 0};
    int count = 0;
    for (; count < 3 && it.has(); count++, it.next())
      bytes[count] = static_cast<uint8_t>(jsvIteratorGetIntegerValue(it.get()) & 0xFF);
    putBase64Group(out, bytes, count);
  }
  return out.take();
}

JSW_FUNCTION("atob", jswrap_atob, 0x0009);
JsVar *jswrap_atob(JsVar *text) {
  if (!jsvIsString(text)) {
    jsExceptionHere(JSET_TYPEERROR, "Expecting a string, got %t", text);
    return nullptr;
  }
  JswStringAppender out;
  JsvStringIter it(text, 0);
  while (it.has() && isWhitespace(it.ch())) it.next();
  while (it.has() && !jspIsInterrupted()) {
    int last;
    uint32_t group = readBase64Group(it, &last);
    for (int i = 0; i < last; i++) out.put(static_cast<char>(group >> (16 - 8 * i)));
  }
  return out.take();
}

// ---- URI components -----------------------------------------------------------------------------

namespace {

// Strings are bytes: UTF-8 text in them is encoded as it stands, and a byte above 0x7F that is
// no part of a UTF-8 character is the character of that code ("\u00e9"), encoded as its UTF-8
// form. A character is kept as it is when it is unreserved or in `keep`.
JsVar *encodeUri(JsVar *text, const char *keep) {
  JsvLocked str(jsvAsString(text));
  if (!str) return nullptr;
  std::string bytes(jsvGetStringLength(str.get()), '\0');
  jsvGetStringChars(str.get(), 0, bytes.data(), bytes.size());
  JswStringAppender out;
  auto putEscape = [&out](unsigned byte) {
    out.put('%');
    out.put("0123456789ABCDEF"[byte >> 4]);
    out.put("0123456789ABCDEF"[byte & 15]);
  };
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
  for (size_t i = 0, n = bytes.size(); i < n; i++) {
    char ch = static_cast<char>(p[i]);
    if (p[i] < 0x80 && (isUriUnreserved(ch) || (ch && std::strchr(keep, ch)))) {
      out.put(ch);
    } else if (p[i] < 0x80) {
      putEscape(p[i]);
    } else if (unsigned len = jsuUtf8CharLength(p + i, n - i)) {
      for (unsigned k = 0; k < len; k++) putEscape(p[i + k]);
      i += len - 1;
    } else if (p[i] == 0xED && i + 1 < n && p[i + 1] >= 0xA0 && p[i + 1] <= 0xBF) {
      jsExceptionHere(JSET_URIERROR, "Invalid URI\n"); // a lone surrogate
      break;
    } else {
      putEscape(0xC0 | p[i] >> 6);
      putEscape(0x80 | (p[i] & 0x3F));
    }
  }
  return out.take();
}

// "%XX" at the iterator, consumed (its text left in `text`); -1 when there is none.
int readEscapedByte(JsvStringIter &it, char (&text)[4]) {
  text[0] = '%';
  text[3] = 0;
  if (jsvStringIteratorGetCharOrMinusOne(it.get()) != '%') return -1;
  it.next();
  int value = 0;
  for (int i = 1; i <= 2; i++) {
    int ch = jsvStringIteratorGetCharOrMinusOne(it.get());
    int digit = hexValue(ch);
    if (digit < 0) return -1;
    text[i] = static_cast<char>(ch);
    value = value << 4 | digit;
    it.next();
  }
  return value;
}

// Escapes of ASCII characters in `keep` stay as written (decodeURI keeps the reserved ones);
// escapes above 0x7F must form a well-formed UTF-8 character, whose bytes are the result, and
// other characters are copied. On a fault the result is the text decoded so far.
JsVar *decodeUri(JsVar *text, const char *keep) {
  JsvLocked str(jsvAsString(text));
  if (!str) return nullptr;
  JswStringAppender out;
  JsvStringIter it(str.get(), 0);
  while (it.has()) {
    char ch = it.ch();
    if (ch != '%') {
      out.put(ch);
      it.next();
      continue;
    }
    char escaped[4];
    int byte = readEscapedByte(it, escaped);
    if (byte < 0) {
      jsExceptionHere(JSET_URIERROR, "Invalid URI\n");
      break;
    }
    if (byte < 0x80) {
      if (byte && std::strchr(keep, byte)) out.put(escaped);
      else out.put(static_cast<char>(byte));
      continue;
    }
    unsigned char seq[4] = {static_cast<unsigned char>(byte)};
    unsigned want = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2, got = 1;
    for (; got < want; got++) {
      int next = readEscapedByte(it, escaped);
      if (next < 0) break;
      seq[got] = static_cast<unsigned char>(next);
    }
    if (got < want || jsuUtf8CharLength(seq, want) != want) {
      jsExceptionHere(JSET_URIERROR, "Invalid URI\n");
      break;
    }
    for (unsigned k = 0; k < want; k++) out.put(static_cast<char>(seq[k]));
  }
  return out.take();
}

constexpr const char *URI_RESERVED = ";/?:@&=+$,#";

} // namespace

JSW_FUNCTION("encodeURIComponent", jswrap_encodeURIComponent, 0x0009);
JsVar *jswrap_encodeURIComponent(JsVar *text) { return encodeUri(text, ""); }

JSW_FUNCTION("encodeURI", jswrap_encodeURI, 0x0009);
JsVar *jswrap_encodeURI(JsVar *text) { return encodeUri(text, URI_RESERVED); }

JSW_FUNCTION("decodeURIComponent", jswrap_decodeURIComponent, 0x0009);
JsVar *jswrap_decodeURIComponent(JsVar *text) { return decodeUri(text, ""); }

JSW_FUNCTION("decodeURI", jswrap_decodeURI, 0x0009);
JsVar *jswrap_decodeURI(JsVar *text) { return decodeUri(text, URI_RESERVED); }

// ---- the scope ----------------------------------------------------------------------------------

JSW_FUNCTION("global", jswrap_global, 0x7001);
JsVar *jswrap_global() { return jsvLockAgainSafe(execInfo.root); }

// Only a call's own scope object is a function cell; eval inside a call has `this` as its scope.
JSW_FUNCTION("arguments", jswrap_arguments, 0x7001);
JsVar *jswrap_arguments() {
  JsVar *top = execInfo.scopeCount ? execInfo.scopes[execInfo.scopeCount - 1] : nullptr;
  if (!jsvIsFunction(top)) {
    jsExceptionHere(JSET_REFERENCEERROR, "Can only use 'arguments' variable inside a function");
    return nullptr;
  }
  return jsvGetFunctionArgumentLength(top);
}

JSW_CLASS(Function, jswrap_function_constructor, 0x0011);
JsVar *jswrap_function_constructor(JsVar *args) {
  JsvLocked fn(jsvNewWithFlags(JSV_FUNCTION));
  if (!fn) return nullptr;
  JsVarInt count = jsvGetArrayLength(args);
  for (JsVarInt i = 0; i + 1 < count; i++) {
    JsvLocked text(jsvAsStringAndUnLock(jsvGetArrayItem(args, i)));
    if (!text || !addParameters(fn.get(), text.get())) return nullptr;
  }
  // The body is kept as text, so that calling the function always runs its string form.
  JsvLocked body;
  if (count > 0) {
    body.reset(jsvAsStringAndUnLock(jsvGetArrayItem(args, count - 1)));
    if (!body) return nullptr;
  }
  JsvLocked code(jsvFindChildFromString(fn.get(), JSV_FUNCTION_CODE, true));
  if (!code) return nullptr;
  if (body) jsvSetValueOfName(code.get(), body.get());
  return fn.release();
}

// Value conversion, comparison and operators. Numbers follow JavaScript's conversions; the
// integer fast paths keep 32-bit results as integer cells and go through 64 bits so that overflow
// turns into a float instead of wrapping.
#include "jsvarconv.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "jslex.h"
#include "jspin.h"
#include "jsutils.h"
#include "jsvariterator.h"
#include "jsvindex.h"

namespace {

JsvConversionHooks hooks{};

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr size_t ALL_CHARS = SIZE_MAX;
constexpr size_t FLOAT_TEXT_SIZE = 66; // buffer for a float's string form
constexpr size_t MAX_INT_TEXT = 32;    // numeric texts this long are refused as integers
constexpr size_t MAX_FLOAT_TEXT = 64;  // ... and as floats

const char *const TOO_BIG_INT = "String too big to convert to integer\n";
const char *const TOO_BIG_FLOAT = "String too big to convert to float\n";

// ---- cell kinds ---------------------------------------------------------------------------------

inline JsVarInt intValue(const JsVar *v) { return static_cast<JsVarInt>(v->varData); }

// Names whose key is an integer (bytes 0-3), array buffer element names included.
inline bool isIntKeyName(const JsVar *v) {
  return jsvTypeIn(v, JSV_ARRAYBUFFERNAME, JSV_NAME_INT_BOOL);
}

// The kinds that strict equality compares by value across types: integer, float, pin, integer name.
inline bool isNumberKind(const JsVar *v) {
  return jsvIsSimpleInt(v) || jsvIsFloat(v) || jsvIsPin(v) ||
         jsvTypeIn(v, JSV_NAME_INT, JSV_NAME_INT_BOOL);
}

inline bool isNullish(const JsVar *v) { return !v || jsvIsNull(v); }
inline bool isArrayLike(const JsVar *v) { return jsvIsArray(v) || jsvIsArrayBuffer(v); }
inline bool isObjectLike(const JsVar *v) {
  return jsvIsObject(v) || jsvIsArray(v) || jsvIsFunction(v) || jsvIsArrayBuffer(v);
}
inline bool isStringName(const JsVar *v) {
  return jsvTypeIn(v, JSV_NAME_STRING_INT_0, JSV_NAME_STRING_MAX);
}

// ---- numbers ------------------------------------------------------------------------------------

// JavaScript's ToInt32: truncate, then take the value modulo 2^32.
JsVarInt doubleToInt32(double d) {
  if (!std::isfinite(d)) return 0;
  d = std::trunc(d);
  if (d >= -2147483648.0 && d <= 2147483647.0) return static_cast<JsVarInt>(d);
  double m = std::fmod(d, 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<JsVarInt>(static_cast<uint32_t>(m));
}

// Truncated to 64 bits, saturating at the ends of the range; NaN gives 0.
int64_t doubleToInt64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// ---- numbers from text --------------------------------------------------------------------------

// The characters of a string as zero-terminated text; false when it does not fit in `size` - 1
// bytes or holds a zero byte (no number text does).
bool getNumberText(JsVar *s, char *buf, size_t size) {
  size_t len = jsvGetStringLength(s);
  if (len >= size) return false;
  size_t got = jsvGetStringChars(s, 0, buf, len);
  buf[got] = 0;
  return std::strlen(buf) == len;
}

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

// A decimal integer text (white space, one sign, digits) whose value is exact in 64 bits.
bool parseExactInteger(const char *p, int64_t *out, bool *negative) {
  while (isWhitespace(*p)) p++;
  *negative = *p == '-';
  if (*p == '+' || *p == '-') p++;
  if (!isDigit(*p)) return false;
  uint64_t v = 0;
  for (; isDigit(*p); p++) {
    if (v > 100000000000000000ULL) return false; // 18 digits and more: leave it to the float parse
    v = v * 10 + static_cast<unsigned>(*p - '0');
  }
  if (*p) return false;
  *out = *negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

// StrDecimalLiteral without the sign: digits, an optional fraction, an optional exponent.
bool isDecimalLiteral(const char *p) {
  size_t digits = 0;
  for (; isDigit(*p); p++) digits++;
  if (*p == '.')
    for (p++; isDigit(*p); p++) digits++;
  if (!digits) return false;
  if (*p == 'e' || *p == 'E') {
    p++;
    if (*p == '+' || *p == '-') p++;
    if (!isDigit(*p)) return false;
    while (isDigit(*p)) p++;
  }
  return *p == 0;
}

bool isHexLiteral(const char *p) {
  if (p[0] != '0' || (p[1] != 'x' && p[1] != 'X') || !p[2]) return false;
  for (p += 2; *p; p++)
    if (chtod(*p) < 0 || chtod(*p) > 15) return false;
  return true;
}

// The number a whole text stands for, white space around it allowed; NaN when it is not one.
double parseNumberText(char *text) {
  char *end = text + std::strlen(text);
  while (end > text && isWhitespace(end[-1])) *--end = 0;
  const char *p = text;
  while (isWhitespace(*p)) p++;
  if (!*p) return 0;
  if (isHexLiteral(p)) return stringToFloatWithRadix(p, 16);
  const char *digits = (*p == '+' || *p == '-') ? p + 1 : p;
  if (!std::strcmp(digits, "Infinity")) return *p == '-' ? -INF : INF;
  return isDecimalLiteral(digits) ? stringToFloat(p) : NaN;
}

// A string as a number (JavaScript's ToNumber).
double stringToNumber(JsVar *s) {
  size_t len = jsvGetStringLength(s);
  if (len == 0) return 0;
  if (len >= MAX_FLOAT_TEXT) {
    jsExceptionHere(JSET_ERROR, TOO_BIG_FLOAT);
    return NaN;
  }
  char buf[MAX_FLOAT_TEXT];
  if (!getNumberText(s, buf, sizeof buf)) return NaN;
  return parseNumberText(buf);
}

// JavaScript's ToInt32 of the string's number; short whole numbers skip the float parse.
JsVarInt stringToInteger(JsVar *s) {
  if (!jsvIsStringNumericInt(s, true)) return doubleToInt32(stringToNumber(s));
  char buf[MAX_INT_TEXT];
  if (!getNumberText(s, buf, sizeof buf)) {
    jsExceptionHere(JSET_ERROR, TOO_BIG_INT);
    return 0;
  }
  int64_t v;
  bool negative;
  constexpr int64_t EXACT = int64_t{1} << 53; // beyond this JavaScript rounds to a double first
  if (parseExactInteger(buf, &v, &negative) && v > -EXACT && v < EXACT)
    return static_cast<JsVarInt>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
  return doubleToInt32(parseNumberText(buf));
}

// The value of a decimal integer text (jsvIsStringNumericInt without a decimal point) when it is
// exact in 64 bits.
bool stringToExactInteger(JsVar *s, int64_t *out, bool *negative) {
  char buf[MAX_FLOAT_TEXT];
  return getNumberText(s, buf, sizeof buf) && parseExactInteger(buf, out, negative);
}

// A string whose integer value fits in 32 bits, so that comparing it as an integer is exact.
bool isInt32String(JsVar *s) {
  int64_t v;
  bool negative;
  return jsvIsStringNumericInt(s, false) && stringToExactInteger(s, &v, &negative) &&
         v >= INT32_MIN && v <= INT32_MAX;
}

int64_t stringToLongInteger(JsVar *s) {
  if (jsvGetStringLength(s) >= MAX_FLOAT_TEXT) {
    jsExceptionHere(JSET_ERROR, TOO_BIG_FLOAT);
    return 0;
  }
  int64_t v;
  bool negative;
  if (jsvIsStringNumericInt(s, false) && stringToExactInteger(s, &v, &negative)) return v;
  return doubleToInt64(stringToNumber(s));
}

// ---- arrays as numbers --------------------------------------------------------------------------

// An array of length 1 converts as its element: follow such arrays down to the first value that
// is not one. `*isCycle` is set (and none returned) for an array that contains itself: a chain
// without a cycle cannot be longer than the pool has cells.
JsVar *unwrapSingleElementArrays(JsVar *arr, bool *isCycle) {
  JsvLocked cur(jsvLockAgain(arr));
  *isCycle = false;
  for (JsVarRef steps = 0; jsvIsArray(cur.get()) && jsvGetArrayLength(cur.get()) == 1; steps++) {
    if (steps > jsvGetMemoryTotal()) {
      *isCycle = true;
      return nullptr;
    }
    cur.reset(jsvGetArrayItem(cur.get(), 0));
  }
  return cur.release();
}

// ---- text ---------------------------------------------------------------------------------------

// Copy a zero-terminated text into buffer[length] (length > 0); returns the text's full length.
size_t copyBounded(const char *text, char *buffer, size_t length) {
  size_t n = std::strlen(text);
  size_t m = n < length ? n : length - 1;
  std::memcpy(buffer, text, m);
  buffer[m] = 0;
  return n;
}

// A string's characters into buffer[length]: at most length - 1 and a zero byte; returns the
// number copied, or `length` when the string was longer.
size_t copyStringBounded(JsVar *s, char *buffer, size_t length) {
  size_t got = jsvGetStringChars(s, 0, buffer, length - 1);
  buffer[got] = 0;
  return jsvGetStringLength(s) > length - 1 ? length : got;
}

void appendChars(JsvStringIterator *out, JsVar *str) {
  for (JsvStringIter it(str, 0); it.has(); it.next()) jsvStringIteratorAppend(out, it.ch());
}

JsVar *asString(JsVar *v, bool callToString);

// An object's string form: its own toString's result when it has one (found through the
// prototype chain), else "[object Object]". The result of toString is converted without calling
// toString again, so a toString that returns an object cannot recurse.
JsVar *objectAsString(JsVar *obj, bool callToString) {
  if (callToString && hooks.getNamedField && hooks.callMethod) {
    JsvLocked fn(hooks.getNamedField(obj, "toString"));
    bool builtIn = jsvIsNativeFunction(fn.get()) && hooks.objectToString &&
                   jsvGetNativeFunctionPtr(fn.get()) == hooks.objectToString;
    if (jsvIsFunction(fn.get()) && !builtIn) {
      JsvLocked result(hooks.callMethod(fn.get(), obj));
      return asString(result.get(), false);
    }
  }
  return jsvNewFromString("[object Object]");
}

JsVar *functionAsString(JsVar *fn) {
  JsvLocked str(jsvNewFromEmptyString());
  if (!str) return nullptr;
  if (hooks.appendFunctionText) hooks.appendFunctionText(fn, str.get());
  else jsvAppendString(str.get(), "function");
  return str.release();
}

JsVar *newFromInteger(JsVarInt i) {
  char buf[JSU_ITOSTR_SIZE];
  itostr_extra(i, buf, true, 10);
  return jsvNewFromString(buf);
}

JsVar *asString(JsVar *v, bool callToString) {
  if (!v) return jsvNewFromString("undefined");
  if (jsvIsString(v))
    return isStringName(v) ? jsvNewFromStringVar(v, 0, ALL_CHARS) : jsvLockAgain(v);
  if (const char *c = jsvGetConstString(v)) return jsvNewFromString(c);
  if (jsvIsSimpleInt(v) || jsvTypeIn(v, JSV_NAME_INT, JSV_NAME_INT_BOOL))
    return newFromInteger(intValue(v));
  if (jsvIsFloat(v)) {
    char buf[FLOAT_TEXT_SIZE];
    ftoa_bounded(jsvGetFloatValue(v), buf, sizeof buf);
    return jsvNewFromString(buf);
  }
  if (jsvIsPin(v)) {
    char buf[16];
    jshGetPinString(buf, static_cast<Pin>(intValue(v)));
    return jsvNewFromString(buf);
  }
  if (isArrayLike(v)) {
    JsvLocked comma(jsvNewFromString(","));
    return jsvArrayJoin(v, comma.get());
  }
  if (jsvIsFunction(v)) return functionAsString(v);
  if (jsvIsObject(v)) return objectAsString(v, callToString);
  jsExceptionHere(JSET_INTERNALERROR, "Variable type cannot be converted to string");
  return nullptr;
}

// ---- joining ------------------------------------------------------------------------------------

// The arrays being joined, innermost first, as a chain of frames on the C stack: an array met
// again inside itself joins as "" (as it does in the browsers) instead of recursing without end.
struct JoinFrame {
  JsVarRef ref;
  const JoinFrame *outer;
};
const JoinFrame *joinInnermost = nullptr;

bool isBeingJoined(JsVarRef ref) {
  for (const JoinFrame *f = joinInnermost; f; f = f->outer)
    if (f->ref == ref) return true;
  return false;
}

struct Joiner {
  JsvStringIter out;
  JsVar *filler;
  int64_t fillers = 0;

  // The text loses its cell when the pool runs out: nothing more is appended after that.
  bool full() { return !out->var; }
  void fillTo(int64_t count) {
    if (!filler) return;
    for (; fillers < count && !full(); fillers++) appendChars(out.get(), filler);
  }
  // False when the element has no string form or the text is out of cells (the join stops there).
  bool add(int64_t index, JsVar *value) {
    fillTo(index);
    if (full()) return false;
    if (isNullish(value)) return true;
    JsvLocked str(asString(value, true));
    if (!str) return false;
    appendChars(out.get(), str.get());
    return true;
  }
};

// The integer-keyed children in list order (the child list is sorted for arrays).
void joinChildren(Joiner *j, JsVar *container) {
  JsVarRef ref = container->firstChild;
  while (ref) {
    JsvLocked name(jsvLock(ref));
    if (jsvTypeIn(name.get(), JSV_NAME_INT, JSV_NAME_INT_BOOL) && intValue(name.get()) >= 0) {
      JsvLocked value(jsvSkipName(name.get()));
      if (!j->add(intValue(name.get()), value.get())) return;
    }
    // Read after the element's conversion, which may have run code that changed the list.
    ref = name->nextSibling;
  }
}

void joinCharacters(Joiner *j, JsVar *str) {
  size_t len = jsvGetStringLength(str);
  for (size_t i = 0; i < len; i++) {
    JsvLocked ch(jsvNewFromStringVar(str, i, 1));
    if (!j->add(static_cast<int64_t>(i), ch.get())) return;
  }
}

void joinElements(Joiner *j, JsVar *view) {
  JsvArrayBufferIter it(view, 0);
  for (int64_t i = 0; it.has(); i++, it.next()) {
    JsvLocked value(it.value());
    if (!j->add(i, value.get())) break;
  }
}

// ---- copying ------------------------------------------------------------------------------------

// Give dst (which has none yet) a copy of src's extension chain; stops early when no cell can be
// had, leaving a shorter string.
void copyExtensions(JsVar *dst, const JsVar *src) {
  JsvLocked prev(jsvLockAgain(dst));
  for (JsVarRef from = src->lastChild; from;) {
    JsvLocked ext(jsvLock(from));
    JsVar *copy = jsvNewWithFlags(static_cast<JsVarFlags>(jsvGetType(ext.get())));
    if (!copy) return;
    std::memcpy(copy, ext.get(), JSVAR_DATA_STRING_MAX_LEN);
    prev->lastChild = jsvGetRef(copy);
    from = ext->lastChild;
    prev.reset(copy);
  }
}

// How many value bytes a copy takes over from the original.
size_t valueBytes(const JsVar *v) {
  if (jsvIsBasicString(v)) return JSVAR_DATA_STRING_LEN;
  if (jsvIsStringExt(v)) return JSVAR_DATA_STRING_MAX_LEN;
  if (jsvIsNativeString(v)) return 12; // the pointer's high half lives in bytes 8-11
  if (jsvIsFloat(v) || jsvIsNativeFunction(v) || jsvIsArrayBuffer(v)) return 8;
  return 4;
}

// A copy of the bytes of a typed array's backing string: flat stays flat where a run of cells can
// be had; native strings (memory outside the pool) are shared.
JsVar *copyBackingString(JsVar *str) {
  if (jsvIsNativeString(str)) return jsvLockAgain(str);
  if (jsvIsFlatString(str)) {
    size_t len = jsvGetStringLength(str);
    if (JsVar *flat = jsvNewFlatStringOfLength(len)) {
      std::memcpy(jsvGetFlatStringPointer(flat), jsvGetFlatStringPointer(str), len);
      return flat;
    }
  }
  return jsvCopy(str);
}

// Link dst's single child to a value: the reference is counted in the value's refs.
void linkValue(JsVar *dst, JsVar *value) {
  if (!value) return;
  dst->firstChild = jsvGetRef(jsvRef(value));
}

void copyChildList(JsVar *dst, JsVar *src) {
  JsVarRef ref = src->firstChild;
  while (ref) {
    JsvLocked child(jsvLock(ref));
    JsvLocked copy(jsvCopyNameOnly(child.get(), true, true));
    if (!copy) return;
    jsvAddName(dst, copy.get());
    ref = child->nextSibling;
  }
}

// The type of a name with the same key but no inline value.
JsVarFlags withoutInlineValue(JsVarFlags type) {
  if (type == JSV_NAME_INT_INT || type == JSV_NAME_INT_BOOL) return JSV_NAME_INT;
  if (type >= JSV_NAME_STRING_INT_0 && type <= JSV_NAME_STRING_INT_MAX)
    return static_cast<JsVarFlags>(type - JSV_NAME_STRING_INT_0 + JSV_NAME_STRING_0);
  return type;
}

// ---- operators ----------------------------------------------------------------------------------

JsVar *newBool(bool b) { return jsvNewFromBool(b); }

bool isIntegerOnlyOp(int op) {
  return op == '&' || op == '|' || op == '^' || op == TK_LSHIFT || op == TK_RSHIFT ||
         op == TK_RSHIFTUNSIGNED;
}
bool isCompareOp(int op) {
  return op == TK_EQUAL || op == TK_NEQUAL || op == '<' || op == TK_LEQUAL || op == '>' ||
         op == TK_GEQUAL;
}

JsVar *integerOp(JsVarInt da, JsVarInt db, int op) {
  int64_t a = da, b = db;
  unsigned count = static_cast<unsigned>(db) & 31; // shift counts are taken modulo 32
  switch (op) {
  case '+': return jsvNewFromLongInteger(a + b);
  case '-': return jsvNewFromLongInteger(a - b);
  case '*':
    // A zero product of operands of different signs is -0, which no integer holds.
    if (a * b == 0 && (a < 0 || b < 0)) return jsvNewFromFloat(-0.0);
    return jsvNewFromLongInteger(a * b);
  case '/': return jsvNewFromFloat(static_cast<double>(da) / static_cast<double>(db));
  case '%':
    if (!db) return jsvNewFromFloat(NaN);
    // The remainder has the dividend's sign, so -4 % 2 is -0.
    if (a % b == 0 && da < 0) return jsvNewFromFloat(-0.0);
    return jsvNewFromInteger(static_cast<JsVarInt>(a % b));
  case '&': return jsvNewFromInteger(da & db);
  case '|': return jsvNewFromInteger(da | db);
  case '^': return jsvNewFromInteger(da ^ db);
  case TK_LSHIFT:
    return jsvNewFromInteger(static_cast<JsVarInt>(static_cast<uint32_t>(da) << count));
  case TK_RSHIFT: return jsvNewFromInteger(da >> count);
  case TK_RSHIFTUNSIGNED: return jsvNewFromLongInteger(static_cast<uint32_t>(da) >> count);
  case TK_EQUAL: return newBool(da == db);
  case TK_NEQUAL: return newBool(da != db);
  case '<': return newBool(da < db);
  case TK_LEQUAL: return newBool(da <= db);
  case '>': return newBool(da > db);
  case TK_GEQUAL: return newBool(da >= db);
  default: return jsvMathsOpError(op, "Integer");
  }
}

JsVar *floatOp(double da, double db, int op) {
  switch (op) {
  case '+': return jsvNewFromFloat(da + db);
  case '-': return jsvNewFromFloat(da - db);
  case '*': return jsvNewFromFloat(da * db);
  case '/': return jsvNewFromFloat(da / db);
  case '%': return jsvNewFromFloat(std::fmod(da, db));
  case TK_EQUAL: return newBool(da == db);
  case TK_NEQUAL: return newBool(da != db);
  case '<': return newBool(da < db);
  case TK_LEQUAL: return newBool(da <= db);
  case '>': return newBool(da > db);
  case TK_GEQUAL: return newBool(da >= db);
  default: return jsvMathsOpError(op, "Double");
  }
}

JsVar *stringOp(JsVar *a, JsVar *b, int op) {
  JsvLocked sa(jsvAsString(a));
  JsvLocked sb(jsvAsString(b));
  if (!sa || !sb) return nullptr;
  if (op == '+') {
    JsvLocked result(jsvNewFromStringVar(sa.get(), 0, ALL_CHARS));
    if (result) jsvAppendStringVarComplete(result.get(), sb.get());
    return result.release();
  }
  int cmp = isCompareOp(op) ? jsvCompareString(sa.get(), sb.get(), 0, 0, false) : 0;
  switch (op) {
  case TK_EQUAL: return newBool(cmp == 0);
  case TK_NEQUAL: return newBool(cmp != 0);
  case '<': return newBool(cmp < 0);
  case TK_LEQUAL: return newBool(cmp <= 0);
  case '>': return newBool(cmp > 0);
  case TK_GEQUAL: return newBool(cmp >= 0);
  default: return jsvMathsOpError(op, "String");
  }
}

} // namespace

// ---- hooks --------------------------------------------------------------------------------------

void jsvSetConversionHooks(const JsvConversionHooks *h) { hooks = h ? *h : JsvConversionHooks{}; }

// ---- making values ------------------------------------------------------------------------------

JsVar *jsvNewFromInteger(JsVarInt value) {
  JsVar *v = jsvNewWithFlags(JSV_INTEGER);
  if (v) v->varData = static_cast<uint32_t>(value);
  return v;
}

JsVar *jsvNewFromBool(bool value) {
  JsVar *v = jsvNewWithFlags(JSV_BOOLEAN);
  if (v) v->varData = value ? 1 : 0;
  return v;
}

JsVar *jsvNewFromFloat(JsVarFloat value) {
  JsVar *v = jsvNewWithFlags(JSV_FLOAT);
  if (v) std::memcpy(jsvCharData(v), &value, sizeof value);
  return v;
}

JsVar *jsvNewFromLongInteger(int64_t value) {
  if (value >= INT32_MIN && value <= INT32_MAX)
    return jsvNewFromInteger(static_cast<JsVarInt>(value));
  return jsvNewFromFloat(static_cast<double>(value));
}

JsVar *jsvNewFromPin(int pin) {
  JsVar *v = jsvNewWithFlags(JSV_PIN);
  if (v) v->varData = static_cast<uint32_t>(pin);
  return v;
}

void jsvSetInteger(JsVar *v, JsVarInt value) {
  // Renumbering a name in place (splice, reverse) moves it under the lookup indexes' feet.
  if (jsvIsIntegerKeyName(v) && jsvIndexAny()) jsvIndexDropAll();
  v->varData = static_cast<uint32_t>(value);
}

JsVarFloat jsvGetFloatValue(const JsVar *v) {
  double d;
  std::memcpy(&d, jsvCharData(v), sizeof d);
  return d;
}

// ---- string forms -------------------------------------------------------------------------------

JsVar *jsvAsString(JsVar *v) { return asString(v, true); }

JsVar *jsvAsStringAndUnLock(JsVar *v) {
  JsvLocked held(v);
  return asString(v, true);
}

const char *jsvGetConstString(const JsVar *v) {
  if (!v) return "undefined";
  if (jsvIsNull(v)) return "null";
  if (jsvGetType(v) == JSV_BOOLEAN) return v->varData ? "true" : "false";
  return nullptr;
}

size_t jsvGetString(JsVar *v, char *buffer, size_t length) {
  if (!length) return 0;
  if (const char *c = jsvGetConstString(v)) return copyBounded(c, buffer, length);
  if (jsvIsInt(v)) {
    char buf[JSU_ITOSTR_SIZE];
    itostr_extra(intValue(v), buf, true, 10);
    return copyBounded(buf, buffer, length);
  }
  if (jsvIsFloat(v)) {
    ftoa_bounded(jsvGetFloatValue(v), buffer, length);
    return std::strlen(buffer);
  }
  if (jsvIsString(v)) return copyStringBounded(v, buffer, length);
  JsvLocked str(jsvAsString(v));
  if (!str) {
    buffer[0] = 0;
    return 0;
  }
  return copyStringBounded(str.get(), buffer, length);
}

const char *jsvGetTypeOf(const JsVar *v) {
  if (!v) return "undefined";
  switch (jsvGetType(v)) {
  case JSV_ROOT:
  case JSV_NULL:
  case JSV_ARRAY:
  case JSV_ARRAYBUFFER:
  case JSV_OBJECT: return "object";
  case JSV_FUNCTION:
  case JSV_FUNCTION_RETURN: return "function";
  case JSV_BOOLEAN: return "boolean";
  default: break;
  }
  if (jsvIsNumeric(v)) return "number";
  if (jsvIsString(v)) return "string";
  return "?";
}

// ---- numbers from values ------------------------------------------------------------------------

JsVarInt jsvGetInteger(JsVar *v) {
  if (!v) return 0;
  if (jsvIsIntegerish(v) || isIntKeyName(v)) return jsvIsNull(v) ? 0 : intValue(v);
  if (jsvIsFloat(v)) return doubleToInt32(jsvGetFloatValue(v));
  if (jsvIsString(v)) return stringToInteger(v);
  if (jsvIsArray(v)) {
    if (jsvGetArrayLength(v) != 1) return 0;
    bool cycle;
    JsvLocked inner(unwrapSingleElementArrays(v, &cycle));
    return jsvGetInteger(inner.get());
  }
  return 0;
}

JsVarFloat jsvGetFloat(JsVar *v) {
  if (!v) return NaN;
  if (jsvIsFloat(v)) return jsvGetFloatValue(v);
  if (jsvIsArrayBufferName(v)) return NaN;
  if (jsvIsIntegerish(v)) return jsvIsNull(v) ? 0 : intValue(v);
  if (jsvIsString(v)) return stringToNumber(v);
  if (jsvIsArray(v)) {
    JsVarInt len = jsvGetArrayLength(v);
    if (len == 0) return 0;
    if (len != 1) return NaN;
    bool cycle;
    JsvLocked inner(unwrapSingleElementArrays(v, &cycle));
    return cycle ? NaN : jsvGetFloat(inner.get());
  }
  return NaN;
}

int64_t jsvGetLongInteger(JsVar *v) {
  if (!v) return 0;
  if (jsvIsIntegerish(v) || isIntKeyName(v)) return jsvIsNull(v) ? 0 : intValue(v);
  if (jsvIsFloat(v)) return doubleToInt64(jsvGetFloatValue(v));
  if (jsvIsString(v)) return stringToLongInteger(v);
  if (jsvIsArray(v) && jsvGetArrayLength(v) == 1) {
    JsvLocked item(jsvGetArrayItem(v, 0));
    return doubleToInt64(jsvGetFloat(item.get()));
  }
  return 0;
}

bool jsvGetBool(JsVar *v) {
  if (!v || jsvIsNull(v)) return false;
  if (jsvIsFloat(v)) {
    double d = jsvGetFloatValue(v);
    return !std::isnan(d) && d != 0;
  }
  if (jsvIsIntegerish(v) || isIntKeyName(v)) return intValue(v) != 0;
  if (jsvIsString(v)) return jsvGetStringLength(v) != 0;
  return true;
}

JsVarInt jsvGetIntegerAndUnLock(JsVar *v) {
  JsvLocked held(v);
  return jsvGetInteger(v);
}
JsVarFloat jsvGetFloatAndUnLock(JsVar *v) {
  JsvLocked held(v);
  return jsvGetFloat(v);
}
int64_t jsvGetLongIntegerAndUnLock(JsVar *v) {
  JsvLocked held(v);
  return jsvGetLongInteger(v);
}
bool jsvGetBoolAndUnLock(JsVar *v) {
  JsvLocked held(v);
  return jsvGetBool(v);
}

JsVar *jsvAsNumber(JsVar *v) {
  if (jsvIsSimpleInt(v) || jsvIsFloat(v) || jsvIsPin(v) ||
      jsvTypeIn(v, JSV_NAME_INT, JSV_NAME_INT_BOOL))
    return jsvLockAgain(v);
  if (jsvIsIntegerish(v) || jsvIsArrayBufferName(v)) return jsvNewFromInteger(jsvGetInteger(v));
  if (jsvIsString(v) && (jsvGetStringLength(v) == 0 || jsvIsStringNumericInt(v, false))) {
    if (jsvGetStringLength(v) >= MAX_FLOAT_TEXT) {
      jsExceptionHere(JSET_ERROR, TOO_BIG_INT);
      return jsvNewFromFloat(NaN);
    }
    int64_t i = 0;
    bool negative = false;
    if (jsvGetStringLength(v) && !stringToExactInteger(v, &i, &negative))
      return jsvNewFromFloat(stringToNumber(v)); // beyond 64 bits: the nearest double
    if (i == 0 && negative) return jsvNewFromFloat(-0.0);
    return jsvNewFromLongInteger(i);
  }
  return jsvNewFromFloat(jsvGetFloat(v));
}

JsVar *jsvAsNumberAndUnLock(JsVar *v) {
  JsvLocked held(v);
  return jsvAsNumber(v);
}

JsVar *jsvGetValueOf(JsVar *v) {
  if (jsvIsObject(v) && hooks.getNamedField && hooks.callMethod) {
    JsvLocked fn(hooks.getNamedField(v, "valueOf"));
    if (jsvIsFunction(fn.get())) return hooks.callMethod(fn.get(), v);
  }
  return jsvLockAgainSafe(v);
}

// ---- keys and names -----------------------------------------------------------------------------

JsVar *jsvAsArrayIndex(JsVar *key) {
  if (jsvIsSimpleInt(key)) return jsvLockAgain(key);
  if (jsvTypeIn(key, JSV_NAME_INT, JSV_NAME_INT_BOOL)) return jsvNewFromInteger(intValue(key));
  // Only canonical texts of indices that an integer key can hold; "4294967296" stays a string
  // rather than aliasing key 0.
  if (jsvIsString(key) && jsvIsStringNumericStrict(key) && jsvGetStringLength(key) <= 10) {
    int64_t i;
    bool negative;
    if (stringToExactInteger(key, &i, &negative) && i <= INT32_MAX)
      return jsvNewFromInteger(static_cast<JsVarInt>(i));
  }
  // "-5" is the canonical text of the key -5, which an array keeps as an integer name.
  if (jsvIsString(key) && jsvGetStringLength(key) >= 2 && jsvGetStringLength(key) <= 11 &&
      jsvGetCharInString(key, 0) == '-') {
    char text[12];
    jsvGetString(key, text, sizeof text);
    bool canonical = text[1] >= '1' && text[1] <= '9';
    int64_t magnitude = 0;
    for (const char *p = text + 1; canonical && *p; p++) {
      canonical = *p >= '0' && *p <= '9';
      magnitude = magnitude * 10 + (*p - '0');
    }
    if (canonical && magnitude <= -static_cast<int64_t>(INT32_MIN))
      return jsvNewFromInteger(static_cast<JsVarInt>(-magnitude));
  }
  if (jsvIsFloat(key)) {
    double d = jsvGetFloatValue(key);
    JsVarInt i = doubleToInt32(d);
    if (static_cast<double>(i) == d) return jsvNewFromInteger(i);
  }
  return jsvAsString(key);
}

JsVar *jsvAsArrayIndexAndUnLock(JsVar *key) {
  JsvLocked held(key);
  return jsvAsArrayIndex(key);
}

JsVar *jsvAsName(JsVar *v) {
  if (!v) return nullptr;
  if (v->refs) {
    if (jsvIsName(v)) return jsvCopyNameOnly(v, false, true);
    JsvLocked copy(jsvCopy(v));
    if (!copy) return nullptr;
    return jsvMakeIntoVariableName(copy.release(), nullptr);
  }
  if (jsvIsName(v)) return jsvLockAgain(v);
  return jsvMakeIntoVariableName(jsvLockAgain(v), nullptr);
}

// ---- copying ------------------------------------------------------------------------------------

JsVar *jsvCopyNameOnly(JsVar *name, bool linkChildren, bool keepAsName) {
  if (!name) return nullptr;
  if (!keepAsName) {
    if (isIntKeyName(name)) return jsvNewFromInteger(intValue(name));
    if (isStringName(name)) return jsvNewFromStringVar(name, 0, ALL_CHARS);
    return jsvCopy(name);
  }
  JsVarFlags type = jsvGetType(name);
  if (!linkChildren) type = withoutInlineValue(type);
  JsVar *dst = jsvNewWithFlags(static_cast<JsVarFlags>(type | (name->flags & JSV_NATIVE)));
  if (!dst) return nullptr;
  dst->varData = name->varData;
  // A copy of the whole property is one with the same attributes (an accessor shares its pair).
  if (linkChildren) dst->attrs = name->attrs;
  if (linkChildren && name->firstChild) {
    if (jsvIsNameWithValue(name)) dst->firstChild = name->firstChild;
    else dst->firstChild = jsvRefRef(name->firstChild);
  }
  if (jsvHasStringExt(name) && name->lastChild) copyExtensions(dst, name);
  return dst;
}

JsVar *jsvCopy(JsVar *v) {
  if (!v) return nullptr;
  if (jsvIsFlatString(v)) return jsvNewFromStringVar(v, 0, ALL_CHARS);
  // A copy of the global object is an ordinary object: there is only ever one root.
  JsVarFlags type = jsvIsRoot(v) ? JsVarFlags{JSV_OBJECT} : jsvGetType(v);
  JsvLocked dst(jsvNewWithFlags(static_cast<JsVarFlags>(type | (v->flags & JSV_NATIVE))));
  if (!dst) return nullptr;
  std::memcpy(dst.get(), v, valueBytes(v));
  if (jsvIsNameWithValue(v)) {
    dst->firstChild = v->firstChild;
  } else if (jsvIsArrayBufferName(v)) {
    if (v->firstChild) dst->firstChild = jsvRefRef(v->firstChild);
  } else if (jsvIsName(v) || jsvIsArrayBuffer(v)) {
    if (v->firstChild) {
      JsvLocked target(jsvLock(v->firstChild));
      JsvLocked copy(jsvIsArrayBuffer(v) && jsvIsString(target.get())
                         ? copyBackingString(target.get())
                         : jsvCopy(target.get()));
      linkValue(dst.get(), copy.get());
    }
  }
  if (jsvHasStringExt(v)) copyExtensions(dst.get(), v);
  if (jsvHasChildren(v)) copyChildList(dst.get(), v);
  return dst.release();
}

// ---- comparison ---------------------------------------------------------------------------------

bool jsvIsBasicVarEqual(JsVar *a, JsVar *b) {
  if (a == b) return true;
  if (!a || !b || !jsvIsBasic(a)) return false;
  if (jsvIsNumeric(a) && jsvIsNumeric(b)) {
    if (jsvIsIntegerish(a) && jsvIsIntegerish(b)) return jsvGetInteger(a) == jsvGetInteger(b);
    return jsvGetFloat(a) == jsvGetFloat(b);
  }
  // Whole strings: a zero byte is a character like any other.
  if (jsvIsString(a) && jsvIsString(b)) return jsvCompareString(a, b, 0, 0, false) == 0;
  return false;
}

bool jsvIsEqual(JsVar *a, JsVar *b) {
  if (jsvIsBasic(a) && jsvIsBasic(b)) return jsvIsBasicVarEqual(a, b);
  return a == b;
}

bool jsvIsIdentical(JsVar *a, JsVar *b) {
  if (a == b) return true;
  if (!jsvIsNativeFunction(a) || !jsvIsNativeFunction(b)) return false;
  return a->varData == b->varData && jsvGetNativeArgSpec(a) == jsvGetNativeArgSpec(b) &&
         a->firstChild == b->firstChild;
}

bool jsvMathsOpTypeEqual(JsVar *a, JsVar *b) {
  if (!a || !b) return !a && !b;
  if (jsvIsSimpleInt(a) && jsvIsSimpleInt(b)) return a->varData == b->varData;
  if (jsvIsString(a) && jsvIsString(b)) return jsvCompareString(a, b, 0, 0, false) == 0;
  if (!isNumberKind(a) || !isNumberKind(b)) {
    bool sameType = jsvIsString(a) ? jsvIsString(b) : jsvGetType(a) == jsvGetType(b);
    if (!sameType) return false;
  }
  return jsvGetBoolAndUnLock(jsvMathsOp(a, b, TK_EQUAL));
}

// ---- operators ----------------------------------------------------------------------------------

JsVar *jsvMathsOp(JsVar *a, JsVar *b, int op) {
  if (jsvIsSimpleInt(a) && jsvIsSimpleInt(b)) { // the common case, straight to the integer path
    if (op == TK_TYPEEQUAL) op = TK_EQUAL;
    if (op == TK_NTYPEEQUAL) op = TK_NEQUAL;
    return integerOp(intValue(a), intValue(b), op);
  }
  if (op == TK_TYPEEQUAL || op == TK_NTYPEEQUAL)
    return newBool(jsvMathsOpTypeEqual(a, b) == (op == TK_TYPEEQUAL));
  bool isEquality = op == TK_EQUAL || op == TK_NEQUAL;
  // null and undefined equal each other and nothing else.
  if (isEquality && (isNullish(a) || isNullish(b)))
    return newBool((isNullish(a) && isNullish(b)) == (op == TK_EQUAL));

  bool needsInt = isIntegerOnlyOp(op);
  bool needsNumeric = needsInt || op == '*' || op == '/' || op == '%' || op == '-';
  if (isCompareOp(op)) {
    // A number against a string compares as numbers; as integers when both are integers.
    JsVar *num = jsvIsNumeric(a) && jsvIsString(b)   ? a
                 : jsvIsNumeric(b) && jsvIsString(a) ? b
                                                     : nullptr;
    if (num) {
      needsNumeric = true;
      JsVar *str = num == a ? b : a;
      if (!jsvIsFloat(num) && isInt32String(str)) needsInt = true;
    }
  }
  auto numberOrNullish = [](JsVar *v) { return isNullish(v) || jsvIsNumeric(v); };
  if (needsNumeric || (numberOrNullish(a) && numberOrNullish(b))) {
    if (needsInt || (jsvIsIntegerish(a) && jsvIsIntegerish(b)))
      return integerOp(jsvGetInteger(a), jsvGetInteger(b), op);
    return floatOp(jsvGetFloat(a), jsvGetFloat(b), op);
  }
  bool objA = isObjectLike(a), objB = isObjectLike(b);
  if (isEquality && (objA || objB) && ((objA && objB) || isArrayLike(a) == isArrayLike(b)))
    return newBool(jsvIsIdentical(a, b) == (op == TK_EQUAL));
  return stringOp(a, b, op);
}

namespace {
// A value as an operator sees it with no preference given (`+`, `==`): a Date is its text, any
// other object its valueOf (an object that gives is turned into text later). Arithmetic and
// comparison want a primitive: when valueOf gives an object, the object's text is used.
[[nodiscard]] JsVar *operandValue(JsVar *v, int op) {
  if (!jsvIsObject(v)) return jsvLockAgainSafe(v); // a primitive, or an array: itself
  bool noPreference = op == '+' || op == TK_EQUAL || op == TK_NEQUAL;
  if (noPreference && hooks.isDate && hooks.isDate(v)) return jsvAsString(v);
  JsvLocked value(jsvGetValueOf(v));
  if (noPreference || op == TK_TYPEEQUAL || op == TK_NTYPEEQUAL || !jsvIsObject(value.get()))
    return value.release();
  return jsvAsString(v);
}
} // namespace

namespace {
// An integer value or a name holding one inline: its integer, with no cell made for it.
bool heldInteger(const JsVar *v, JsVarInt *out) {
  if (jsvIsSimpleInt(v)) *out = intValue(v);
  else if (jsvIsNameInt(v)) *out = static_cast<JsVarInt>(v->firstChild);
  else return false;
  return true;
}
} // namespace

bool jsvMathsOpWithInteger(JsVar *a, JsVarInt b, int op, JsVar **result) {
  if (JsVarInt ia; heldInteger(a, &ia)) {
    if (op == TK_TYPEEQUAL) op = TK_EQUAL;
    if (op == TK_NTYPEEQUAL) op = TK_NEQUAL;
    *result = integerOp(ia, b, op);
    return true;
  }
  if (!jsvIsFloat(a) || op == TK_TYPEEQUAL || op == TK_NTYPEEQUAL) return false;
  *result = isIntegerOnlyOp(op) ? integerOp(jsvGetInteger(a), b, op)
                                : floatOp(jsvGetFloat(a), static_cast<double>(b), op);
  return true;
}

bool jsvMathsOpNumbers(const JsvNumber &a, const JsvNumber &b, int op, JsVar **result) {
  if (!a.isFloat && !b.isFloat) {
    if (op == TK_TYPEEQUAL) op = TK_EQUAL;
    if (op == TK_NTYPEEQUAL) op = TK_NEQUAL;
    *result = integerOp(a.integer, b.integer, op);
    return true;
  }
  if (op == TK_TYPEEQUAL || op == TK_NTYPEEQUAL || isIntegerOnlyOp(op)) return false;
  auto asDouble = [](const JsvNumber &n) { return n.isFloat ? n.number : n.integer; };
  *result = floatOp(asDouble(a), asDouble(b), op);
  return true;
}

namespace {
template <typename T> bool compareAs(T a, T b, int op, bool *truth) {
  switch (op) {
  case TK_EQUAL: *truth = a == b; return true;
  case TK_NEQUAL: *truth = a != b; return true;
  case '<': *truth = a < b; return true;
  case TK_LEQUAL: *truth = a <= b; return true;
  case '>': *truth = a > b; return true;
  case TK_GEQUAL: *truth = a >= b; return true;
  default: return false;
  }
}
} // namespace

bool jsvCompareNumbers(const JsvNumber &a, const JsvNumber &b, int op, bool *truth) {
  if (!a.isFloat && !b.isFloat) {
    if (op == TK_TYPEEQUAL) op = TK_EQUAL;
    if (op == TK_NTYPEEQUAL) op = TK_NEQUAL;
    return compareAs(a.integer, b.integer, op, truth);
  }
  auto asDouble = [](const JsvNumber &n) { return n.isFloat ? n.number : n.integer; };
  return compareAs(asDouble(a), asDouble(b), op, truth);
}

JsVar *jsvMathsOpSkipNames(JsVar *a, JsVar *b, int op) {
  if (JsVarInt ia, ib; heldInteger(a, &ia) && heldInteger(b, &ib)) { // names holding integers
    if (op == TK_TYPEEQUAL) op = TK_EQUAL;
    if (op == TK_NTYPEEQUAL) op = TK_NEQUAL;
    return integerOp(ia, ib, op);
  }
  JsvLocked va(jsvSkipName(a));
  JsvLocked vb(jsvSkipName(b));
  JsvLocked pa(operandValue(va.get(), op));
  JsvLocked pb(operandValue(vb.get(), op));
  // An object or array compared with a string, number or boolean is compared as its text.
  if (op == TK_EQUAL || op == TK_NEQUAL) {
    auto isPrimitive = [](JsVar *v) { return jsvIsString(v) || jsvIsNumeric(v); };
    auto isObject = [](JsVar *v) { return jsvIsObject(v) || jsvIsArray(v); };
    if (isObject(pa.get()) && isPrimitive(pb.get())) pa.reset(jsvAsString(pa.get()));
    else if (isObject(pb.get()) && isPrimitive(pa.get())) pb.reset(jsvAsString(pb.get()));
  }
  return jsvMathsOp(pa.get(), pb.get(), op);
}

JsVar *jsvMathsOpError(int op, const char *typeName) {
  char name[32];
  jslTokenAsString(op, name, sizeof name);
  jsError("Operation %s not supported on the %s datatype", name, typeName);
  return nullptr;
}

JsVar *jsvNegateAndUnLock(JsVar *v) {
  JsvLocked held(v);
  JsvLocked value(jsvSkipName(v));
  JsvLocked prim(jsvGetValueOf(value.get()));
  // Negating a float flips its sign (so -0 stays distinct from 0); 0 - x would lose it.
  if (jsvIsFloat(prim.get())) return jsvNewFromFloat(-jsvGetFloatValue(prim.get()));
  if (jsvIsIntegerish(prim.get()) && jsvGetInteger(prim.get()) == 0) return jsvNewFromFloat(-0.0);
  JsvLocked zero(jsvNewFromInteger(0));
  return jsvMathsOp(zero.get(), prim.get(), '-');
}

// ---- joining ------------------------------------------------------------------------------------

JsVar *jsvArrayJoin(JsVar *arr, JsVar *filler) {
  JsvLocked str(jsvNewFromEmptyString());
  // Nesting deep enough to exhaust the stack ends the text where it is.
  if (!str || !jsvIsIterable(arr) || isBeingJoined(jsvGetRef(arr)) || jsuGetFreeStack() < 512)
    return str.release();
  JoinFrame frame{jsvGetRef(arr), joinInnermost};
  joinInnermost = &frame;
  JsvLocked fillerText(filler ? jsvAsString(filler) : nullptr);
  Joiner j{JsvStringIter(str.get(), 0), fillerText.get()};
  jsvStringIteratorGotoEnd(j.out.get());
  if (jsvIsString(arr)) {
    joinCharacters(&j, arr);
  } else if (jsvIsArrayBuffer(arr)) {
    joinElements(&j, arr);
  } else {
    joinChildren(&j, arr);
    if (jsvIsArray(arr)) j.fillTo(static_cast<int64_t>(jsvGetArrayLength(arr)) - 1);
  }
  joinInnermost = frame.outer;
  return str.release();
}

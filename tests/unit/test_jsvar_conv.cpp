// Value conversion, comparison and operators: tables of values and operand pairs written as
// small literals, each result checked for its cell type as well as its value.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "jslex.h"
#include "jsvarconv.h"
#include "pool_check.h"

namespace {

// ---- literals -----------------------------------------------------------------------------------
// undefined null true false | 5 -7 (integers) | 1.5 2.0 -0.0 NaN Infinity -Infinity (floats) |
// 'text' (strings) | [1,,'a',[2]] (arrays, holes allowed) | {} | D5 (pins).
JsVar *parse(const char *&p);

// Expects p on the opening bracket and returns a locked array that the caller must unlock. Commas
// alone move index, so [1,,'a'] stores 1 under key 0, skips key 1 without making a cell for it,
// and stores 'a' under key 2, giving length 3.
JsVar *parseArray(const char *&p) {
  JsVar *arr = jsvNewWithFlags(JSV_ARRAY);
  p++; // [
  JsVarInt index = 0;
  while (*p && *p != ']') {
    // A comma where an element could start is a hole: the index moves on and no name is added, so
    // the array really lacks that key instead of holding undefined there.
    if (*p == ',') {
      p++;
      index++;
      continue;
    }
    // An undefined element parses to a null pointer, yet its name is still added below. That keeps
    // an explicit undefined apart from a hole, although both join as empty text.
    JsvLocked value(parse(p));
    JsvLocked name(jsvNewFromInteger(index));
    jsvMakeIntoVariableName(name.get(), value.get());
    jsvAddName(arr, name.get());
    if (*p == ',') {
      p++;
      index++;
      if (*p == ']') jsvSetArrayLength(arr, index); // a trailing hole: [1,,]
    }
  }
  // Steps over the closing bracket, but stays put when the text ended early, so the cursor cannot
  // run past the terminating zero.
  if (*p) p++;
  // Holes at the end leave no name behind, so the length has to be raised by hand. [1,,] stops
  // with index 2 while its only element sits at key 0, and the length goes from 1 to 2. For [1,2]
  // index is 1 and the length is already 2, so nothing changes.
  if (index > jsvGetArrayLength(arr)) jsvSetArrayLength(arr, index);
  return arr;
}

// Reads one literal and leaves p just behind it, which lets parseArray call it for each element
// and lets arrays nest. The result is a locked cell, or null for undefined.
JsVar *parse(const char *&p) {
  // Matches a prefix and moves the cursor only on success, so a failed attempt leaves p where the
  // next test needs it.
  auto word = [&](const char *w) {
    size_t n = std::strlen(w);
    if (std::strncmp(p, w, n)) return false;
    p += n;
    return true;
  };
  if (*p == '[') return parseArray(p);
  if (word("{}")) return jsvNewWithFlags(JSV_OBJECT);
  if (word("undefined")) return nullptr;
  if (word("null")) return jsvNewWithFlags(JSV_NULL);
  if (word("true")) return jsvNewFromBool(true);
  if (word("false")) return jsvNewFromBool(false);
  // NaN and the infinities must be matched before the number branch. strtod accepts these words
  // too, but their text has neither a point nor an 'e', so they would be taken for integers and
  // cast from a value no integer can hold.
  if (word("NaN")) return jsvNewFromFloat(std::nan(""));
  if (word("Infinity")) return jsvNewFromFloat(HUGE_VAL);
  if (word("-Infinity")) return jsvNewFromFloat(-HUGE_VAL);
  if (*p == 'D') {
    char *end;
    long pin = std::strtol(p + 1, &end, 10);
    p = end;
    return jsvNewFromPin(static_cast<int>(pin));
  }
  if (*p == '\'') {
    const char *start = ++p;
    while (*p && *p != '\'') p++;
    // The length is passed because the text ends at a quote, not at a zero byte. There are no
    // escapes, so a string literal cannot itself contain a quote.
    JsVar *s = jsvNewFromStringBuf(start, static_cast<size_t>(p - start));
    if (*p) p++;
    return s;
  }
  char *end;
  double d = std::strtod(p, &end);
  // The spelling picks the cell type, not the value: 5 is an integer, while 2.0 and 1e20 are
  // floats. The search stops at end, so in [1,2.5] the point of the second element does not turn
  // the first into a float.
  bool isFloat = std::memchr(p, '.', static_cast<size_t>(end - p)) ||
                 std::memchr(p, 'e', static_cast<size_t>(end - p));
  p = end;
  return isFloat ? jsvNewFromFloat(d) : jsvNewFromInteger(static_cast<JsVarInt>(d));
}

// Parses the first literal in text and ignores whatever follows it. The caller owns the lock on
// the result, so calls are wrapped in JsvLocked or passed to a function that unlocks its argument.
JsVar *lit(const char *text) {
  const char *p = text;
  return parse(p);
}

// Collects the characters through the iterator instead of a C string, so zero bytes survive and
// the same code serves short, flat and native strings.
std::string chars(JsVar *s) {
  std::string out;
  for (JsvStringIter it(s, 0); it.has(); it.next()) out += it.ch();
  return out;
}

// "int 5", "float -0", "float NaN", "bool true", "str 'ab'", "pin 5", "null", "undefined".
std::string describe(JsVar *v) {
  // The type word is part of the result so that a table row can tell int 3 from float 3 or pin 3.
  // The tests for null, integer, pin and boolean come before the float and string ones, and what
  // remains is described by its typeof name.
  if (!v) return "undefined";
  if (jsvIsNull(v)) return "null";
  if (jsvIsSimpleInt(v)) return "int " + std::to_string(jsvGetInteger(v));
  if (jsvIsPin(v)) return "pin " + std::to_string(jsvGetInteger(v));
  if (jsvIsBoolean(v)) return jsvGetBool(v) ? "bool true" : "bool false";
  if (jsvIsFloat(v)) {
    double d = jsvGetFloatValue(v);
    // Negative zero compares equal to 0 and its string form is plain "0", so only the sign bit can
    // reveal it.
    if (d == 0 && std::signbit(d)) return "float -0";
    char buf[70];
    jsvGetString(v, buf, sizeof buf);
    return std::string("float ") + buf;
  }
  if (jsvIsString(v)) return "str '" + chars(v) + "'";
  return jsvGetTypeOf(v);
}

std::string describeAndUnLock(JsVar *v) {
  // Takes over the caller's lock and releases it on return, after the text has been built. Null is
  // accepted and described as undefined.
  JsvLocked held(v);
  return describe(v);
}

// Sends the double through a cell so that its text comes from the same formatting as the values it
// is compared with. It also makes NaN comparable, since the text "float NaN" equals itself while
// the number does not.
std::string floatText(double d) {
  JsvLocked f(jsvNewFromFloat(d));
  return describe(f.get());
}

// Operators of one character are their own token, so '<' falls through to the last line. A longer
// operator has to be in the table: without an entry it would be reduced to its first character and
// quietly test another operation.
int tokenOf(const std::string &op) {
  static const struct {
    const char *text;
    int token;
  } tokens[] = {
      {"==", TK_EQUAL},           {"===", TK_TYPEEQUAL}, {"!=", TK_NEQUAL}, {"!==", TK_NTYPEEQUAL},
      {"<=", TK_LEQUAL},          {">=", TK_GEQUAL},     {"<<", TK_LSHIFT}, {">>", TK_RSHIFT},
      {">>>", TK_RSHIFTUNSIGNED}, {"&&", TK_ANDAND},
  };
  for (const auto &t : tokens)
    if (op == t.text) return t.token;
  return op[0];
}

class Conv : public PoolTest {};

// ---- conversions --------------------------------------------------------------------------------

struct ConversionCase {
  const char *value;
  const char *string; // jsvAsString, without quotes
  JsVarInt integer;   // jsvGetInteger
  const char *number; // describe(jsvAsNumber)
  bool boolean;       // jsvGetBool
  const char *type;   // jsvGetTypeOf
};

// Each value goes through all the conversions in one row, because they may disagree for the same
// input: '12abc' gives integer 0 but number NaN, and [] is true although its number is 0.
TEST_F(Conv, EveryKindToStringNumberAndBoolean) {
  // Integers truncate towards zero and then keep the low 32 bits. For '12345678901', taking away 2
  // * 4294967296 leaves 3755744309, which as a signed value is -539222987. NaN and the infinities
  // give 0. Among the strings, '12' and ' 12' become integer cells, while trailing space, hex
  // digits, a point or an exponent lead to a float cell; '010' is decimal 10, not octal.
  const ConversionCase cases[] = {
      {"undefined", "undefined", 0, "float NaN", false, "undefined"},
      {"null", "null", 0, "int 0", false, "object"},
      {"true", "true", 1, "int 1", true, "boolean"},
      {"false", "false", 0, "int 0", false, "boolean"},
      {"0", "0", 0, "int 0", false, "number"},
      {"-5", "-5", -5, "int -5", true, "number"},
      {"1.5", "1.5", 1, "float 1.5", true, "number"},
      {"-1.9", "-1.9", -1, "float -1.9", true, "number"},
      {"-0.0", "0", 0, "float -0", false, "number"},
      {"NaN", "NaN", 0, "float NaN", false, "number"},
      {"Infinity", "Infinity", 0, "float Infinity", true, "number"},
      {"4294967297.0", "4294967297", 1, "float 4294967297", true, "number"},
      {"2147483648.0", "2147483648", INT32_MIN, "float 2147483648", true, "number"},
      {"1e20", "100000000000000000000", 1661992960, "float 100000000000000000000", true, "number"},
      {"''", "", 0, "int 0", false, "string"},
      {"'12'", "12", 12, "int 12", true, "string"},
      {"' 12'", " 12", 12, "int 12", true, "string"},
      {"' 12 '", " 12 ", 12, "float 12", true, "string"},
      {"'12abc'", "12abc", 0, "float NaN", true, "string"},
      {"'1.9'", "1.9", 1, "float 1.9", true, "string"},
      {"'-1.9'", "-1.9", -1, "float -1.9", true, "string"},
      {"'010'", "010", 10, "int 10", true, "string"},
      {"'0x1F'", "0x1F", 31, "float 31", true, "string"},
      {"'1e3'", "1e3", 1000, "float 1000", true, "string"},
      {"'.'", ".", 0, "float NaN", true, "string"},
      {"'Infinity'", "Infinity", 0, "float Infinity", true, "string"},
      {"'-Infinity'", "-Infinity", 0, "float -Infinity", true, "string"},
      {"'   '", "   ", 0, "float 0", true, "string"},
      {"'-0'", "-0", 0, "float -0", true, "string"},
      {"'12345678901'", "12345678901", -539222987, "float 12345678901", true, "string"},
      {"'99999999999999999999999'", "99999999999999999999999", -167772160, "float 1e+23", true,
       "string"},
      {"[]", "", 0, "float 0", true, "object"},
      {"[5]", "5", 5, "float 5", true, "object"},
      {"['7']", "7", 7, "float 7", true, "object"},
      {"[[3]]", "3", 3, "float 3", true, "object"},
      {"[1,2]", "1,2", 0, "float NaN", true, "object"},
      {"{}", "[object Object]", 0, "float NaN", true, "object"},
      {"D5", "D5", 5, "pin 5", true, "number"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    JsvLocked v(lit(c.value));
    EXPECT_EQ(describeAndUnLock(jsvAsString(v.get())), std::string("str '") + c.string + "'");
    EXPECT_EQ(jsvGetInteger(v.get()), c.integer);
    EXPECT_EQ(describeAndUnLock(jsvAsNumber(v.get())), c.number);
    // jsvGetFloat gives the value of jsvAsNumber as a double.
    std::string number = c.number;
    // Reuses the number column with its type word replaced: "int 5" and "pin 5" both become "float
    // 5". The space is kept by substr, so an entry in that column needs a type word, a space and a
    // value.
    EXPECT_EQ(floatText(jsvGetFloat(v.get())), "float" + number.substr(number.find(' ')));
    EXPECT_EQ(jsvGetBool(v.get()), c.boolean);
    EXPECT_STREQ(jsvGetTypeOf(v.get()), c.type);
  }
}

// The 64-bit conversion also truncates towards zero, but it clamps where the 32-bit one wraps:
// 1e300 gives INT64_MAX, and 'Infinity' does too instead of 0. The string '9007199254740993' is
// 2^53 + 1, which a double cannot hold, so its digits must not pass through one.
TEST_F(Conv, LongIntegersFromEveryKind) {
  const struct {
    const char *value;
    int64_t expected;
  } cases[] = {
      {"undefined", 0},
      {"null", 0},
      {"true", 1},
      {"-5", -5},
      {"D7", 7},
      {"1.9", 1},
      {"-1.9", -1},
      {"NaN", 0},
      {"1e300", INT64_MAX},
      {"-Infinity", INT64_MIN},
      {"4294967297.0", 4294967297},
      {"''", 0},
      {"'9007199254740993'", 9007199254740993},
      {"'-12345678901'", -12345678901},
      {"'1.5e10'", 15000000000},
      {"'Infinity'", INT64_MAX},
      {"'-Infinity'", INT64_MIN},
      {"'abc'", 0},
      {"[12.7]", 12},
      {"[1,2]", 0},
      {"{}", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(jsvGetLongIntegerAndUnLock(lit(c.value)), c.expected);
  }
}

// Runs f with the console captured; returns what it printed.
template <typename F> std::string printed(F f) {
  // Only one capture of stdout can be active, so calls must not be nested. Whatever f computes has
  // to leave through variables it captures by reference, because the return value is the printed
  // text.
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// Number texts too long for the conversion buffers raise an Error and give 0 or NaN.
TEST_F(Conv, OverlongNumberTextsRaiseErrors) {
  // The two lengths lie on either side of the float limit: 40 digits are too many for the integer
  // conversion only, 70 are too many for both.
  std::string digits40(40, '1'), digits70(70, '1');
  JsvLocked s40(jsvNewFromString(digits40.c_str()));
  JsvLocked s70(jsvNewFromString(digits70.c_str()));
  // Starts at a value other than the expected 0, so the check fails if the conversion leaves no
  // result. The variables d and l below follow the same idea.
  JsVarInt i = 1;
  std::string out = printed([&] { i = jsvGetInteger(s40.get()); });
  EXPECT_EQ(i, 0);
  EXPECT_NE(out.find("Error: String too big to convert to integer"), std::string::npos) << out;
  double d = 0;
  int64_t l = 1;
  out = printed([&] {
    d = jsvGetFloat(s70.get());
    l = jsvGetLongInteger(s70.get());
  });
  EXPECT_TRUE(std::isnan(d));
  EXPECT_EQ(l, 0);
  EXPECT_NE(out.find("Error: String too big to convert to float"), std::string::npos) << out;
  std::string number;
  out = printed([&] { number = describeAndUnLock(jsvAsNumber(s70.get())); });
  EXPECT_EQ(number, "float NaN");
  EXPECT_NE(out.find("too big to convert to integer"), std::string::npos) << out;
  // A 40-digit number is fine as a float: only the integer conversion refuses it.
  out = printed([&] { number = describeAndUnLock(jsvAsNumber(s40.get())); });
  EXPECT_EQ(number, "float 1.1111111111111112e+39");
  EXPECT_EQ(out, "");
}

// The length includes the terminating zero, so 4 leaves room for three characters. On truncation,
// numbers and fixed words return their full length (12345 gives 5, undefined gives 9), while
// strings and arrays return the buffer size ('abcdef' gives 4, not 6). In both cases a result not
// less than the buffer size means the text was cut. A pin is written here as its bare number,
// unlike in jsvAsString.
TEST_F(Conv, StringFormIntoBoundedBuffers) {
  const struct {
    const char *value;
    size_t length;
    const char *text;
    size_t result;
  } cases[] = {
      {"undefined", 4, "und", 9}, {"true", 10, "true", 4},   {"12345", 4, "123", 5},
      {"-7", 10, "-7", 2},        {"1.5", 8, "1.5", 3},      {"'ab'", 4, "ab", 2},
      {"'abc'", 4, "abc", 3},     {"'abcdef'", 4, "abc", 4}, {"[1,2]", 10, "1,2", 3},
      {"[1,2,3]", 4, "1,2", 4},   {"D3", 10, "3", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    JsvLocked v(lit(c.value));
    char buf[16];
    // The filler makes a missing terminator visible: if the zero were not written right after the
    // text, the comparison would find x characters behind it.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(jsvGetString(v.get(), buf, c.length), c.result);
    EXPECT_STREQ(buf, c.text);
  }
  // Gives a text only for values whose string form is a constant. An integer has to be formatted
  // first, so the result is null and the caller must convert it another way.
  EXPECT_STREQ(jsvGetConstString(nullptr), "undefined");
  JsvLocked one(jsvNewFromInteger(1));
  EXPECT_EQ(jsvGetConstString(one.get()), nullptr);
}

TEST_F(Conv, CellsWithoutAStringFormRaiseAnInternalError) {
  // Tries both ways to a string on a cell type that has none. The new string must be null, and the
  // buffer must hold an empty string and not its old contents, so a caller that ignores the error
  // still reads a terminated text.
  JsvLocked abName(jsvNewWithFlags(JSV_ARRAYBUFFERNAME));
  char buf[8] = "xxxxxxx";
  JsVar *str = nullptr;
  size_t n = 1;
  std::string out = printed([&] {
    str = jsvAsString(abName.get());
    n = jsvGetString(abName.get(), buf, sizeof buf);
  });
  EXPECT_EQ(str, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_NE(out.find("InternalError: Variable type cannot be converted to string"),
            std::string::npos)
      << out;
}

// ---- keys ---------------------------------------------------------------------------------------

TEST_F(Conv, KeysNormaliseToCanonicalIntegersOrStrings) {
  // A string turns into an integer key only if that integer would print as exactly the same text
  // and fits in 32 bits: '7' does, while '007', '-0', '1.0' and '2147483648' stay strings. Floats
  // with a whole value in range become integers as well, so 7, '7' and 7.0 reach the same element.
  // Anything else is keyed by its text, undefined included.
  const struct {
    const char *key;
    const char *expected;
  } cases[] = {
      {"7", "int 7"},
      {"'7'", "int 7"},
      {"'0'", "int 0"},
      {"'007'", "str '007'"},
      {"'-1'", "int -1"},
      {"'-0'", "str '-0'"},
      {"'-01'", "str '-01'"},
      {"'1.0'", "str '1.0'"},
      {"'2147483647'", "int 2147483647"},
      {"'2147483648'", "str '2147483648'"},
      {"'4294967296'", "str '4294967296'"},
      {"'1234567890123456789012345678901234567890'",
       "str '1234567890123456789012345678901234567890'"},
      {"7.0", "int 7"},
      {"-0.0", "int 0"},
      {"-3.0", "int -3"},
      {"1.5", "str '1.5'"},
      {"4294967296.0", "str '4294967296'"},
      {"NaN", "str 'NaN'"},
      {"true", "str 'true'"},
      {"null", "str 'null'"},
      {"undefined", "str 'undefined'"},
      {"[1,2]", "str '1,2'"},
      {"D2", "str 'D2'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(describeAndUnLock(jsvAsArrayIndexAndUnLock(lit(c.key))), c.expected);
  }
  // Integers and strings that stay strings come back as the same cell.
  JsVar *seven = jsvNewFromInteger(7), *text = jsvNewFromString("x");
  // The returned cell carries a lock of its own even when it is the cell passed in. Each of the
  // two cells is therefore locked twice here and unlocked twice below.
  JsVar *k1 = jsvAsArrayIndex(seven), *k2 = jsvAsArrayIndex(text);
  EXPECT_EQ(k1, seven);
  EXPECT_EQ(k2, text);
  jsvUnLockMany(2, std::array<JsVar *, 2>{k1, k2}.data());
  jsvUnLock2(seven, text);
}

// ---- operators ----------------------------------------------------------------------------------

struct OpCase {
  const char *a;
  const char *op;
  const char *b;
  const char *expected; // describe() of the result
};

// Both operands are parsed anew for each row, so two equal literals are still two different cells.
// The rows that expect [] == [] to be false depend on this. The count is passed because the array
// has decayed to a pointer.
void checkOps(const OpCase *cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    const OpCase &c = cases[i];
    SCOPED_TRACE(std::string(c.a) + " " + c.op + " " + c.b);
    JsvLocked a(lit(c.a)), b(lit(c.b));
    EXPECT_EQ(describeAndUnLock(jsvMathsOp(a.get(), b.get(), tokenOf(c.op))), c.expected);
  }
}

// A sum, difference or product stays an integer while it fits in 32 bits and becomes a float
// beyond that: 46341 * 46340 is 2147441940 and fits, 65536 * 65536 is 4294967296 and does not.
// Division gives a float even for 6 / 3. The remainder takes the sign of the left side, so -4 % 2
// is negative zero, which needs a float cell. -2147483648 % -1 must not reach the C operator,
// where it overflows.
TEST_F(Conv, IntegerArithmeticStaysExact) {
  const OpCase cases[] = {
      {"3", "+", "4", "int 7"},
      {"2147483647", "+", "1", "float 2147483648"},
      {"-2147483648", "-", "1", "float -2147483649"},
      {"65536", "*", "65536", "float 4294967296"},
      {"-2147483648", "*", "-1", "float 2147483648"},
      {"46341", "*", "46340", "int 2147441940"},
      {"7", "/", "2", "float 3.5"},
      {"6", "/", "3", "float 2"},
      {"1", "/", "0", "float Infinity"},
      {"-1", "/", "0", "float -Infinity"},
      {"0", "/", "0", "float NaN"},
      {"0", "/", "-5", "float -0"},
      {"7", "%", "0", "float NaN"},
      {"-7", "%", "2", "int -1"},
      {"7", "%", "-2", "int 1"},
      {"-4", "%", "2", "float -0"},
      {"-2147483648", "%", "-1", "float -0"},
      {"true", "+", "true", "int 2"},
      {"null", "+", "1", "int 1"},
      {"null", "+", "null", "int 0"},
      {"D4", "+", "1", "int 5"},
      {"1", "+", "undefined", "float NaN"},
      {"undefined", "+", "undefined", "float NaN"},
      {"undefined", "-", "1", "float NaN"},
  };
  checkOps(cases, std::size(cases));
}

// A finite number modulo Infinity is unchanged, and modulo 0 it is NaN. The sign again follows the
// left operand. The sum of two negative zeros must keep its sign, which describe reports
// separately.
TEST_F(Conv, FloatArithmeticAndModulo) {
  const OpCase cases[] = {
      {"1.5", "+", "1.5", "float 3"},         {"0.1", "+", "0.2", "float 0.30000000000000004"},
      {"1.5", "*", "2", "float 3"},           {"7.5", "%", "2", "float 1.5"},
      {"-5.5", "%", "2", "float -1.5"},       {"5.5", "%", "0", "float NaN"},
      {"5", "%", "Infinity", "float 5"},      {"-5", "%", "Infinity", "float -5"},
      {"Infinity", "%", "2", "float NaN"},    {"Infinity", "-", "Infinity", "float NaN"},
      {"1e308", "*", "10", "float Infinity"}, {"-0.0", "+", "-0.0", "float -0"},
  };
  checkOps(cases, std::size(cases));
}

// Shift counts use their low five bits: 33 shifts by 1, -1 by 31, and 40 by 8, which takes -16
// down to -1. An unsigned shift can give a result above the signed range, so -1 >>> 0 is the float
// 4294967295 while -1 >>> 1 still fits an integer. Operands are first cut to 32 bits as in
// jsvGetInteger, so 1.9 << 1.9 is 1 << 1.
TEST_F(Conv, BitwiseOperatorsAndShiftCounts) {
  const OpCase cases[] = {
      {"5", "&", "3", "int 1"},
      {"5", "|", "3", "int 7"},
      {"5", "^", "3", "int 6"},
      {"1", "<<", "31", "int -2147483648"},
      {"1", "<<", "32", "int 1"},
      {"1", "<<", "33", "int 2"},
      {"1", "<<", "-1", "int -2147483648"},
      {"-16", ">>", "2", "int -4"},
      {"-16", ">>", "40", "int -1"},
      {"-1", ">>>", "0", "float 4294967295"},
      {"-16", ">>>", "28", "int 15"},
      {"-1", ">>>", "32", "float 4294967295"},
      {"-1", ">>>", "1", "int 2147483647"},
      {"4294967297.0", "|", "0", "int 1"},
      {"2147483648.0", "|", "0", "int -2147483648"},
      {"1e20", "|", "0", "int 1661992960"},
      {"-1.5", "|", "0", "int -1"},
      {"NaN", "|", "0", "int 0"},
      {"Infinity", "&", "-1", "int 0"},
      {"1.9", "<<", "1.9", "int 2"},
      {"undefined", "|", "undefined", "int 0"},
      {"'3'", "&", "1", "int 1"},
      {"'1e3'", "|", "0", "int 1000"},
      {"'0x10'", ">>", "1", "int 8"},
      {"'12px'", "|", "0", "int 0"},
  };
  checkOps(cases, std::size(cases));
}

// One string operand is enough to make + concatenate. Ordering compares bytes only when both sides
// are strings: '10' < '9' because '1' sorts before '9', and a string that is a prefix of the other
// is the smaller one.
TEST_F(Conv, StringsConcatenateAndCompareByBytes) {
  const OpCase cases[] = {
      {"'1'", "+", "1", "str '11'"},
      {"1", "+", "'1'", "str '11'"},
      {"'a'", "+", "null", "str 'anull'"},
      {"'a'", "+", "undefined", "str 'aundefined'"},
      {"undefined", "+", "'a'", "str 'undefineda'"},
      {"true", "+", "'x'", "str 'truex'"},
      {"1.5", "+", "'x'", "str '1.5x'"},
      {"D1", "+", "'!'", "str 'D1!'"},
      {"'a long first string'", "+", "' and a long second'",
       "str 'a long first string and a long second'"},
      {"'abc'", "<", "'abd'", "bool true"},
      {"'ab'", "<", "'abc'", "bool true"},
      {"'b'", ">", "'abc'", "bool true"},
      {"'10'", "<", "'9'", "bool true"},
      {"'abc'", ">=", "'abc'", "bool true"},
      {"'abc'", "<=", "'ab'", "bool false"},
      {"'abc'", "==", "'abc'", "bool true"},
      {"'abc'", "!=", "'abd'", "bool true"},
  };
  checkOps(cases, std::size(cases));
}

// Minus and times convert even two strings, and comparisons convert as soon as one side is a
// number, so '10' < 9 is false here. The row '4294967297' == 1 guards against comparing through
// jsvGetInteger, which would wrap the left side to 1. Text that is not a number becomes NaN, so
// both < and >= are false and neither can be computed by negating the other.
TEST_F(Conv, StringsMeetingNumbersConvert) {
  const OpCase cases[] = {
      {"'5'", "-", "'2'", "float 3"},
      {"'5'", "*", "'2'", "float 10"},
      {"'010'", "-", "0", "float 10"},
      {"' 12 '", "*", "1", "float 12"},
      {"'12px'", "-", "0", "float NaN"},
      {"''", "-", "1", "float -1"},
      {"'abc'", "*", "1", "float NaN"},
      {"'10'", "<", "9", "bool false"},
      {"9", "<", "'10'", "bool true"},
      {"'1.5'", ">", "1", "bool true"},
      {"'1'", "==", "1", "bool true"},
      {"'1.0'", "==", "1", "bool true"},
      {"' 1 '", "==", "1", "bool true"},
      {"''", "==", "0", "bool true"},
      {"'abc'", "==", "0", "bool false"},
      {"'abc'", "!=", "0", "bool true"},
      {"'4294967297'", "==", "1", "bool false"},
      {"'2147483648'", "==", "2147483648.0", "bool true"},
      {"true", "==", "'1'", "bool true"},
      {"true", "==", "'true'", "bool false"},
      {"false", "==", "''", "bool true"},
      {"'abc'", "<", "1", "bool false"},
      {"'abc'", ">=", "1", "bool false"},
  };
  checkOps(cases, std::size(cases));
}

// For equality null matches only null and undefined, but for ordering it counts as 0: null >= 0 is
// true while null == 0 is false. The rows at the ends of the integer range catch a comparison made
// by subtracting, which would overflow, or by narrowing 2147483648.0, which would wrap it to a
// negative number.
TEST_F(Conv, NullUndefinedAndNaNEquality) {
  const OpCase cases[] = {
      {"null", "==", "undefined", "bool true"},
      {"undefined", "==", "null", "bool true"},
      {"undefined", "==", "undefined", "bool true"},
      {"null", "==", "null", "bool true"},
      {"null", "!=", "undefined", "bool false"},
      {"null", "==", "0", "bool false"},
      {"null", "==", "0.0", "bool false"},
      {"0", "==", "null", "bool false"},
      {"null", "==", "false", "bool false"},
      {"undefined", "==", "0", "bool false"},
      {"undefined", "!=", "0", "bool true"},
      {"null", "==", "'null'", "bool false"},
      {"undefined", "==", "'undefined'", "bool false"},
      {"null", "==", "{}", "bool false"},
      {"undefined", "==", "[]", "bool false"},
      {"NaN", "==", "NaN", "bool false"},
      {"NaN", "!=", "NaN", "bool true"},
      {"NaN", "<", "1", "bool false"},
      {"NaN", ">=", "1", "bool false"},
      {"null", "<", "1", "bool true"},
      {"null", ">=", "0", "bool true"},
      {"undefined", "<", "1", "bool false"},
      {"undefined", "<", "undefined", "bool false"},
      {"-0.0", "==", "0", "bool true"},
      {"1", "==", "1.0", "bool true"},
      {"2147483647", "<", "2147483648.0", "bool true"},
      {"-2147483648", "<", "2147483647", "bool true"},
  };
  checkOps(cases, std::size(cases));
}

// Two containers are equal only if they are the same cell. Against a number or string an array is
// compared through its text, so [1] == 1 holds, but a plain object is not, although + does use its
// text. Null and undefined elements join as empty text, just like holes.
TEST_F(Conv, ArraysAndObjectsCompareByIdentityOrText) {
  const OpCase cases[] = {
      {"[1,2]", "+", "[3]", "str '1,23'"},
      {"[]", "+", "1", "str '1'"},
      {"[]", "+", "[]", "str ''"},
      {"{}", "+", "1", "str '[object Object]1'"},
      {"[1]", "==", "1", "bool true"},
      {"[1,2]", "==", "'1,2'", "bool true"},
      {"[]", "==", "[]", "bool false"},
      {"{}", "==", "{}", "bool false"},
      {"{}", "!=", "{}", "bool true"},
      {"[]", "==", "{}", "bool false"},
      {"{}", "==", "'[object Object]'", "bool false"},
      {"[1,,3]", "+", "''", "str '1,,3'"},
      {"[1,,]", "+", "''", "str '1,'"},
      {"[null,undefined,1]", "+", "''", "str ',,1'"},
      {"[[1,2],[3,[4]]]", "+", "''", "str '1,2,3,4'"},
  };
  checkOps(cases, std::size(cases));
}

// Integer and float cells count as one type, so 1 === 1.0 is true, while a boolean is a type of
// its own and true === 1 is false. Strings are equal by content, whatever their length.
TEST_F(Conv, StrictEquality) {
  const OpCase cases[] = {
      {"1", "===", "1.0", "bool true"},
      {"2147483648.0", "===", "2147483648.0", "bool true"},
      {"'1'", "===", "1", "bool false"},
      {"1", "!==", "'1'", "bool true"},
      {"NaN", "===", "NaN", "bool false"},
      {"null", "===", "undefined", "bool false"},
      {"undefined", "===", "undefined", "bool true"},
      {"null", "===", "null", "bool true"},
      {"true", "===", "1", "bool false"},
      {"true", "===", "true", "bool true"},
      {"false", "===", "true", "bool false"},
      {"'ab'", "===", "'ab'", "bool true"},
      {"'ab'", "===", "'abc'", "bool false"},
      {"'a long string of twenty'", "===", "'a long string of twenty'", "bool true"},
      {"[]", "===", "[]", "bool false"},
      {"{}", "===", "{}", "bool false"},
      {"null", "===", "0", "bool false"},
  };
  checkOps(cases, std::size(cases));
  // The same cell, and all string forms alike.
  JsvLocked arr(lit("[1]"));
  EXPECT_TRUE(jsvMathsOpTypeEqual(arr.get(), arr.get()));
  JsvLocked flat(jsvNewFlatStringOfLength(3));
  // Exactly three bytes are written and no terminator, since a flat string knows its length from
  // its creation. Comparing it with an ordinary string shows that the way a string is stored does
  // not affect equality.
  std::memcpy(jsvGetFlatStringPointer(flat.get()), "abc", 3);
  JsvLocked plain(jsvNewFromString("abc"));
  EXPECT_TRUE(jsvMathsOpTypeEqual(flat.get(), plain.get()));
  EXPECT_TRUE(jsvIsBasicVarEqual(flat.get(), plain.get()));
}

// TK_ANDAND is a token that jsvMathsOp does not compute. The message names the type the pair would
// have been calculated in, so one float operand is enough to make it Double.
TEST_F(Conv, UnsupportedOperatorsPrintAnErrorAndGiveUndefined) {
  const struct {
    const char *a, *b, *type;
  } cases[] = {
      {"1", "2", "Integer"},
      {"1.5", "2", "Double"},
      {"'a'", "'b'", "String"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    JsvLocked a(lit(c.a)), b(lit(c.b));
    // Holds a pointer that is not null before the call, so the check below proves the call
    // returned null. It borrows the cell from a and needs no unlock.
    JsVar *result = a.get();
    std::string out = printed([&] { result = jsvMathsOp(a.get(), b.get(), TK_ANDAND); });
    EXPECT_EQ(result, nullptr);
    char name[16];
    // The operator's spelling is taken from the lexer, so the expected message follows the lexer's
    // own token names.
    jslTokenAsString(TK_ANDAND, name, sizeof name);
    EXPECT_EQ(out, std::string("ERROR: Operation ") + name + " not supported on the " + c.type +
                       " datatype\r\n");
  }
}

// Two integers cannot be negated as integers: 0, because there is no negative integer zero, and
// -2147483648, because 2147483648 is out of range. Both become floats. Other values are converted
// to a number first, so null behaves like 0 and undefined gives NaN.
TEST_F(Conv, NegationKeepsTheSignOfZero) {
  const struct {
    const char *value, *expected;
  } cases[] = {
      {"5", "int -5"},
      {"0", "float -0"},
      {"-0.0", "float 0"},
      {"0.0", "float -0"},
      {"-2147483648", "float 2147483648"},
      {"'3'", "float -3"},
      {"null", "float -0"},
      {"true", "int -1"},
      {"undefined", "float NaN"},
      {"'x'", "float NaN"},
      {"[2]", "float -2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(describeAndUnLock(jsvNegateAndUnLock(lit(c.value))), c.expected);
  }
}

// Lookup equality does not convert between strings and numbers, so 1 and '1' differ, but booleans
// and pins match the integer they hold. Two separate null cells are not equal here, unlike with
// the == operator.
TEST_F(Conv, LookupEqualityOfBasicValues) {
  const struct {
    const char *a, *b;
    bool basic, equal;
  } cases[] = {
      {"1", "1.0", true, true},        {"1", "'1'", false, false},     {"'ab'", "'ab'", true, true},
      {"'ab'", "'abc'", false, false}, {"NaN", "NaN", false, false},   {"true", "1", true, true},
      {"D3", "3", true, true},         {"null", "null", false, false}, {"{}", "{}", false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    JsvLocked a(lit(c.a)), b(lit(c.b));
    EXPECT_EQ(jsvIsBasicVarEqual(a.get(), b.get()), c.basic);
    EXPECT_EQ(jsvIsEqual(a.get(), b.get()), c.equal);
  }
  // Strings are compared whole: a zero byte does not end them.
  JsvLocked z1(jsvNewFromStringBuf("a\0b", 3)), z2(jsvNewFromStringBuf("a\0c", 3));
  EXPECT_FALSE(jsvIsBasicVarEqual(z1.get(), z2.get()));
  EXPECT_TRUE(jsvIsEqual(nullptr, nullptr));
  JsvLocked obj(lit("{}"));
  EXPECT_TRUE(jsvIsEqual(obj.get(), obj.get()));
  EXPECT_FALSE(jsvIsEqual(obj.get(), nullptr));
}

// Two built-in function cells are equal when both the function pointer and the argument
// specification agree, so the same pointer with 6 instead of 5 is a different function. Cells of
// plain JSV_FUNCTION type are equal by identity only, even when both are empty. The pointers are
// compared here and not called.
TEST_F(Conv, FunctionsAreEqualOnlyToThemselvesOrTheSameBuiltIn) {
  auto fnA = reinterpret_cast<JsNativeFunction>(&jsvGetInteger);
  auto fnB = reinterpret_cast<JsNativeFunction>(&jsvGetBool);
  JsvLocked a1(jsvNewNativeFunction(fnA, 5)), a2(jsvNewNativeFunction(fnA, 5));
  JsvLocked otherSpec(jsvNewNativeFunction(fnA, 6)), otherFn(jsvNewNativeFunction(fnB, 5));
  JsvLocked js1(jsvNewWithFlags(JSV_FUNCTION)), js2(jsvNewWithFlags(JSV_FUNCTION));
  // The cells are borrowed from the holders above, which keep them locked for the whole loop.
  const struct {
    JsVar *a, *b;
    bool equal;
  } cases[] = {
      {a1.get(), a2.get(), true},         {a1.get(), a1.get(), true},
      {a1.get(), otherSpec.get(), false}, {a1.get(), otherFn.get(), false},
      {a1.get(), nullptr, false},         {nullptr, a1.get(), false},
      {a1.get(), js1.get(), false},       {js1.get(), js1.get(), true},
      {js1.get(), js2.get(), false},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(i);
    const auto &c = cases[i];
    EXPECT_EQ(describeAndUnLock(jsvMathsOp(c.a, c.b, TK_EQUAL)),
              c.equal ? "bool true" : "bool false");
    EXPECT_EQ(describeAndUnLock(jsvMathsOp(c.a, c.b, TK_NEQUAL)),
              c.equal ? "bool false" : "bool true");
    EXPECT_EQ(jsvMathsOpTypeEqual(c.a, c.b), c.equal);
  }
}

// ---- joining ------------------------------------------------------------------------------------

std::string joined(JsVar *arr, const char *filler) {
  // The filler is itself a literal, so a text needs inner quotes, as in "'-'", and "0" is the
  // integer 0. A null pointer means no filler at all, and the elements are joined directly.
  JsvLocked f(filler ? lit(filler) : nullptr);
  JsvLocked s(jsvArrayJoin(arr, f.get()));
  return chars(s.get());
}

// A typed array view (type byte as the element type) over a flat string holding `bytes`.
JsVar *newView(uint8_t type, std::initializer_list<uint8_t> bytes) {
  // Builds the view by hand. The backing string is locked only inside this function, while the
  // returned view is locked for the caller.
  JsvLocked str(jsvNewFlatStringOfLength(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), jsvGetFlatStringPointer(str.get()));
  JsVar *view = jsvNewWithFlags(JSV_ARRAYBUFFER);
  // The low four bits of the type are used as the element size in bytes, so four bytes with type
  // 0x12 make two elements. The number of bytes should be a multiple of that size, since the
  // division drops a remainder.
  uint16_t offset = 0, length = static_cast<uint16_t>(bytes.size() / (type & 0x0F));
  std::memcpy(jsvCharData(view), &offset, 2);
  std::memcpy(jsvCharData(view) + 2, &length, 2);
  jsvCharData(view)[4] = static_cast<char>(type);
  // The reference keeps the backing string alive once the local holder releases its lock at the
  // end of this function. Without it the view would link to a freed cell.
  view->firstChild = jsvGetRef(jsvRef(str.get()));
  return view;
}

TEST_F(Conv, JoinFillsHolesAndSkipsWhatIsNotAnIndex) {
  // The number of fillers depends on the length, not on the number of stored elements: [,,] has
  // length 2 and no elements, and gives a single '-'. A string joins its characters like an array,
  // and a filler that is not a string is converted, so 0 gives 10203.
  const struct {
    const char *arr, *filler, *expected;
  } cases[] = {
      {"[1,2,3]", nullptr, "123"}, {"[1,2,3]", "'--'", "1--2--3"},
      {"[1,2,3]", "0", "10203"},   {"[,2,,,]", "','", ",2,,"},
      {"[]", "','", ""},           {"[,,]", "'-'", "-"},
      {"'abc'", "'-'", "a-b-c"},   {"[1.5,'x',true]", "' '", "1.5 x true"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arr);
    JsvLocked arr(lit(c.arr));
    EXPECT_EQ(joined(arr.get(), c.filler), c.expected);
  }
  // Negative and string keys are not elements.
  JsvLocked arr(lit("[1,2]"));
  JsvLocked minusOne(jsvNewFromInteger(-1)), x(jsvNewFromString("x"));
  // The last argument asks for the child to be created if it is missing, so the array gains the
  // keys -1 and x here before they are given a value.
  JsvLocked v1(jsvFindChildFromVar(arr.get(), minusOne.get(), true));
  JsvLocked v2(jsvFindChildFromVar(arr.get(), x.get(), true));
  JsvLocked nine(jsvNewFromInteger(9));
  jsvSetValueOfName(v1.get(), nine.get());
  jsvSetValueOfName(v2.get(), nine.get());
  EXPECT_EQ(joined(arr.get(), "','"), "1,2");
  // An object has no length: nothing is added after its last index.
  JsvLocked obj(lit("{}"));
  JsvLocked two(jsvNewFromInteger(2));
  JsvLocked at2(jsvFindChildFromVar(obj.get(), two.get(), true));
  jsvSetValueOfName(at2.get(), nine.get());
  EXPECT_EQ(joined(obj.get(), "','"), ",,9");
}

// An array with one element has that element's text, so 300 layers around 7 must still convert to
// 7. The depth shows that the conversions cope with long chains of nested arrays.
TEST_F(Conv, DeeplyNestedArraysConvertLikeTheirInnermostElement) {
  JsvLocked nested(jsvNewFromInteger(7));
  for (int depth = 0; depth < 300; depth++) {
    JsVar *arr = jsvNewWithFlags(JSV_ARRAY);
    // The push has to come before the reset. The new array's reference then keeps the inner one
    // alive when reset releases its lock.
    jsvArrayPush(arr, nested.get());
    nested.reset(arr);
  }
  EXPECT_EQ(describeAndUnLock(jsvAsString(nested.get())), "str '7'");
  EXPECT_EQ(jsvGetInteger(nested.get()), 7);
  EXPECT_EQ(jsvGetFloat(nested.get()), 7.0);
}

// The inner occurrence of an array that is already being joined adds empty text, which ends the
// recursion: [1, itself] gives "1,". An array holding only itself has no number either, so its
// integer is 0 and its float is NaN.
TEST_F(Conv, AnArrayInsideItselfJoinsAsEmpty) {
  JsvLocked arr(lit("[1]"));
  jsvArrayPush(arr.get(), arr.get());
  EXPECT_EQ(joined(arr.get(), "','"), "1,");
  EXPECT_EQ(describeAndUnLock(jsvAsString(arr.get())), "str '1,'");
  EXPECT_EQ(jsvGetInteger(arr.get()), 0);
  JsvLocked single(lit("[]"));
  jsvArrayPush(single.get(), single.get());
  EXPECT_EQ(jsvGetInteger(single.get()), 0);
  EXPECT_TRUE(std::isnan(jsvGetFloat(single.get())));
  // An array that contains itself holds a reference to itself, so its count would not reach zero
  // when the locks go. Emptying both arrays breaks the cycle and lets the cells be freed.
  jsvRemoveAllChildren(arr.get());
  jsvRemoveAllChildren(single.get());
}

// The same bytes are read differently depending on the type: four 0xFF bytes give 4294967295 under
// 0x04 and -1 under 0x14. The multi-byte rows are written with the lowest byte first.
TEST_F(Conv, TypedArraysJoinTheirElementValues) {
  const struct {
    uint8_t type;
    std::initializer_list<uint8_t> bytes;
    const char *expected;
  } cases[] = {
      {0x01, {1, 2, 255}, "1,2,255"},
      {0x81, {7, 0}, "7,0"},
      {0x11, {255, 127}, "-1,127"},
      {0x12, {0xFF, 0x7F, 0x00, 0x80}, "32767,-32768"},
      {0x02, {0xFF, 0x7F, 0x00, 0x80}, "32767,32768"},
      {0x04, {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
      {0x14, {0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
      {0x24, {0, 0, 0, 0x3F}, "0.5"},
      {0x28, {0, 0, 0, 0, 0, 0, 0xF4, 0x3F}, "1.25"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    JsvLocked view(newView(c.type, c.bytes));
    EXPECT_EQ(describeAndUnLock(jsvAsString(view.get())), std::string("str '") + c.expected + "'");
  }
  // Views follow the rules for arrays: two views with equal contents are still different, while a
  // comparison with the number 1 goes through the text "1" and succeeds.
  JsvLocked a(newView(0x01, {1})), b(newView(0x01, {1}));
  EXPECT_EQ(describeAndUnLock(jsvMathsOp(a.get(), b.get(), TK_EQUAL)), "bool false");
  EXPECT_EQ(describeAndUnLock(jsvMathsOp(a.get(), a.get(), TK_EQUAL)), "bool true");
  JsvLocked one(jsvNewFromInteger(1));
  EXPECT_EQ(describeAndUnLock(jsvMathsOp(a.get(), one.get(), TK_EQUAL)), "bool true");
  EXPECT_TRUE(jsvGetBool(a.get()));
  EXPECT_STREQ(jsvGetTypeOf(a.get()), "object");
}

// ---- copying ------------------------------------------------------------------------------------

TEST_F(Conv, CopiesOfValuesAreNewCellsWithTheSameValue) {
  const char *values[] = {"1.5",
                          "-7",
                          "true",
                          "null",
                          "D3",
                          "'short'",
                          "'a string longer than sixteen and than thirty-six characters'",
                          "NaN"};
  for (const char *text : values) {
    SCOPED_TRACE(text);
    JsvLocked v(lit(text));
    JsvLocked copy(jsvCopy(v.get()));
    // Stops this test if the copy is the original cell, because the checks after it would then
    // compare a cell with itself.
    ASSERT_NE(copy.get(), v.get());
    EXPECT_EQ(jsvGetType(copy.get()), jsvGetType(v.get()));
    EXPECT_EQ(describe(copy.get()), describe(v.get()));
    // A fresh copy is held by its lock alone. No name or container refers to it yet.
    EXPECT_EQ(copy->refs, 0u);
  }
  JsvLocked flat(jsvNewFlatStringOfLength(40));
  std::memset(jsvGetFlatStringPointer(flat.get()), 'q', 40);
  // The copy keeps the contents but not the flat storage, so code that needs a direct pointer to
  // the bytes cannot assume that a copied string still has one.
  JsvLocked flatCopy(jsvCopy(flat.get()));
  EXPECT_FALSE(jsvIsFlatString(flatCopy.get()));
  EXPECT_EQ(chars(flatCopy.get()), std::string(40, 'q'));

  // A native string refers to memory outside the pool, and its copy points to the same memory. The
  // array is static because the bytes must outlive both cells.
  static char outside[] = "outside the pool";
  JsvLocked native(jsvNewNativeString(outside, 7));
  JsvLocked nativeCopy(jsvCopy(native.get()));
  EXPECT_EQ(jsvGetNativeStringPointer(nativeCopy.get()), outside);
  EXPECT_EQ(chars(nativeCopy.get()), "outside");

  auto fn = reinterpret_cast<JsNativeFunction>(&jsvGetInteger);
  JsvLocked nf(jsvNewNativeFunction(fn, 0x1234));
  JsvLocked nfCopy(jsvCopy(nf.get()));
  EXPECT_TRUE(jsvIsNativeFunction(nfCopy.get()));
  EXPECT_EQ(jsvGetNativeFunctionPtr(nfCopy.get()), fn);
  EXPECT_EQ(jsvGetNativeArgSpec(nfCopy.get()), 0x1234);
}

// Copying a container makes new name cells but links them to the same values. The array therefore
// ends with two references, one from each object, while adding b to the copy leaves the original
// with its two children.
TEST_F(Conv, CopiesOfContainersShareTheirPropertyValues) {
  JsvLocked obj(lit("{}"));
  JsvLocked arr(lit("[1]"));
  JsvLocked minus5(jsvNewFromInteger(-5));
  jsvObjectSetChild(obj.get(), "a", arr.get());
  jsvObjectSetChild(obj.get(), "a rather long key", minus5.get());
  JsvLocked copy(jsvCopy(obj.get()));
  EXPECT_EQ(jsvGetChildren(copy.get()), 2u);
  JsvLocked shared(jsvObjectGetChild(copy.get(), "a", 0));
  EXPECT_EQ(shared.get(), arr.get());
  EXPECT_EQ(arr->refs, 2u);
  JsvLocked inlineName(jsvFindChildFromString(copy.get(), "a rather long key", false));
  ASSERT_TRUE(inlineName);
  // A small integer is stored inside the name cell itself, so there is no value cell to share and
  // the copied name has to carry the number along.
  EXPECT_TRUE(jsvIsNameInt(inlineName.get()));
  EXPECT_EQ(jsvGetIntegerAndUnLock(jsvSkipName(inlineName.get())), -5);
  jsvObjectSetChild(copy.get(), "b", minus5.get());
  EXPECT_EQ(jsvGetChildren(obj.get()), 2u);

  // An array keeps its length, holes at the end included; the root becomes a plain object.
  JsvLocked holes(lit("[1,,,]"));
  JsvLocked holesCopy(jsvCopy(holes.get()));
  EXPECT_EQ(jsvGetArrayLength(holesCopy.get()), 3);
  EXPECT_EQ(joined(holesCopy.get(), "','"), "1,,");
  JsvLocked root(jsvFindOrCreateRoot());
  // The copy must not keep the root type, which is why the type is compared with JSV_OBJECT and
  // not with that of the source.
  JsvLocked rootCopy(jsvCopy(root.get()));
  EXPECT_EQ(jsvGetType(rootCopy.get()), JSV_OBJECT);
  root->refs--; // let the pool check see no root left over
}

// A single name is copied deeper than a container: its value is duplicated too. Each of the two
// values ends with one reference, from its own name.
TEST_F(Conv, CopyOfANameCopiesItsValue) {
  JsvLocked key(jsvNewFromString("key"));
  JsvLocked value(jsvNewFromString("value"));
  jsvMakeIntoVariableName(key.get(), value.get());
  JsvLocked copy(jsvCopy(key.get()));
  EXPECT_TRUE(jsvIsName(copy.get()));
  EXPECT_EQ(chars(copy.get()), "key");
  JsvLocked copiedValue(jsvSkipName(copy.get()));
  EXPECT_NE(copiedValue.get(), value.get());
  EXPECT_EQ(chars(copiedValue.get()), "value");
  EXPECT_EQ(copiedValue->refs, 1u);
  EXPECT_EQ(value->refs, 1u);
}

TEST_F(Conv, CopyOfATypedArrayHasItsOwnBytes) {
  JsvLocked view(newView(0x01, {1, 2, 3}));
  JsvLocked copy(jsvCopy(view.get()));
  // Writes straight into the bytes behind the original view. If the copy shared the backing
  // string, its first element would change to 9 as well.
  JsvLocked backing(jsvLock(view->firstChild));
  jsvGetFlatStringPointer(backing.get())[0] = 9;
  EXPECT_EQ(joined(view.get(), "','"), "9,2,3");
  EXPECT_EQ(joined(copy.get(), "','"), "1,2,3");
}

// Both kinds of name (index and string, short and long), holding an integer inline or linking to
// a value cell, and bare values: only numbers are read, the text '7' and a bare name are not.
TEST_F(Conv, PeekNumberReadsNumbersThroughNames) {
  const char *values[] = {"-3", "1.5", "'7'", "undefined"};
  auto noName = []() -> JsVar * { return nullptr; };
  auto index = [] { return jsvNewFromInteger(5); };
  auto shortKey = [] { return jsvNewFromString("neg"); };
  auto longKey = [] { return jsvNewFromString("a rather long key"); };
  // The lambdas capture nothing, so they convert to plain function pointers and fit in one array.
  // Makers are stored instead of cells because turning a cell into a name changes that cell, so
  // each combination needs a fresh one.
  JsVar *(*names[])() = {noName, index, shortKey, longKey};
  for (auto makeName : names) {
    for (const char *text : values) {
      JsvLocked value(lit(text)), name(makeName());
      SCOPED_TRACE(std::string(text) + (name ? " in a name" : ""));
      JsVar *read = name ? jsvMakeIntoVariableName(name.get(), value.get()) : value.get();
      JsvNumber n{};
      bool number = jsvPeekNumber(read, &n);
      // The first character of the literal decides what is expected: '-' and '1' begin the two
      // numbers, while a quote and 'u' begin the values that are not read. A value added to the
      // list must fit this scheme.
      EXPECT_EQ(number, text[0] == '-' || text[0] == '1');
      if (text[0] == '-') {
        EXPECT_TRUE(!n.isFloat && n.integer == -3);
      } else if (text[0] == '1') {
        EXPECT_TRUE(n.isFloat && n.number == 1.5);
      }
    }
  }
}

TEST_F(Conv, NameOnlyCopies) {
  JsvLocked value(jsvNewFromString("v"));
  // The new integer cell becomes the name itself, and its lock passes to the holder. Together with
  // the string name this makes two references to value, while the integer -3 below is kept inside
  // its name.
  JsvLocked intName(jsvMakeIntoVariableName(jsvNewFromInteger(5), value.get()));
  JsvLocked strName(jsvMakeIntoVariableName(jsvNewFromString("longerkey"), value.get()));
  JsvLocked minus(jsvNewFromInteger(-3));
  JsvLocked inlineName(jsvMakeIntoVariableName(jsvNewFromString("neg"), minus.get()));
  EXPECT_EQ(value->refs, 2u);

  // With the last argument false the result is a bare key, no longer a name, and it takes no
  // reference to the value.
  EXPECT_EQ(describeAndUnLock(jsvCopyNameOnly(intName.get(), true, false)), "int 5");
  JsvLocked plain(jsvCopyNameOnly(strName.get(), true, false));
  EXPECT_FALSE(jsvIsName(plain.get()));
  EXPECT_EQ(describe(plain.get()), "str 'longerkey'");

  // With both flags true the copy is a name linked to the same value cell, which raises the count
  // from 2 to 3.
  JsvLocked linked(jsvCopyNameOnly(strName.get(), true, true));
  EXPECT_EQ(chars(linked.get()), "longerkey");
  EXPECT_EQ(linked->firstChild, jsvGetRef(value.get()));
  EXPECT_EQ(value->refs, 3u);
  // With the first flag false the copy is a name without a value. Its type becomes the ordinary
  // string name for three characters, because the inline integer type of the source would still
  // claim to hold a number.
  JsvLocked bare(jsvCopyNameOnly(inlineName.get(), false, true));
  EXPECT_EQ(jsvGetType(bare.get()), JSV_NAME_STRING_0 + 3);
  EXPECT_EQ(bare->firstChild, 0u);
  JsvLocked kept(jsvCopyNameOnly(inlineName.get(), true, true));
  EXPECT_EQ(jsvGetIntegerAndUnLock(jsvSkipName(kept.get())), -3);
}

// A cell that nothing refers to can be turned into a name in place. Once an array holds it,
// changing it would turn the array's element into a name, so a copy is made instead.
TEST_F(Conv, AsNameCopiesOnlyWhatIsReferenced) {
  JsVar *fresh = jsvNewFromInteger(4);
  JsvLocked name(jsvAsName(fresh));
  EXPECT_EQ(name.get(), fresh);
  EXPECT_TRUE(jsvIsName(name.get()));
  // The result has its own lock although it is the same cell, so the lock from creating it must be
  // released separately.
  jsvUnLock(fresh);

  JsvLocked arr(lit("[]"));
  JsvLocked text(jsvNewFromString("held"));
  jsvArrayPush(arr.get(), text.get());
  JsvLocked copy(jsvAsName(text.get()));
  EXPECT_NE(copy.get(), text.get());
  EXPECT_TRUE(jsvIsName(copy.get()));
  EXPECT_EQ(chars(copy.get()), "held");
  EXPECT_FALSE(jsvIsName(text.get()));
}

// ---- hooks into the executor --------------------------------------------------------------------

// Methods for the fake executor: native function cells whose pointer is a FakeMethod.
using FakeMethod = JsVar *(*)(JsVar *thisArg);
JsVar *fakeGetNamedField(JsVar *obj, const char *name) { return jsvObjectGetChild(obj, name, 0); }
JsVar *fakeCall(JsVar *fn, JsVar *thisArg) {
  // Casts the stored pointer back to the type it was made from. A cell that reaches this function
  // must have been created from a FakeMethod, because calling through any other function type is
  // undefined.
  return reinterpret_cast<FakeMethod>(jsvGetNativeFunctionPtr(fn))(thisArg);
}
void fakeFunctionText(JsVar *, JsVar *out) { jsvAppendString(out, "function (a) {return a}"); }
JsVar *returnsCustom(JsVar *) { return jsvNewFromString("custom"); }
// The caller unlocks the result, so returning thisArg needs a lock of its own. Without it the
// caller would release a lock that belongs to someone else.
JsVar *returnsThis(JsVar *thisArg) { return jsvLockAgain(thisArg); }
JsVar *returns42(JsVar *) { return jsvNewFromInteger(42); }
// Returns a text that no test expects. Were it called in place of being recognised by its pointer,
// "built-in" would appear in the result.
JsVar *builtInToString(JsVar *) { return jsvNewFromString("built-in"); }

class ConvHooks : public Conv {
protected:
  void SetUp() override {
    Conv::SetUp();
    JsvConversionHooks h{fakeGetNamedField, fakeCall, fakeFunctionText,
                         reinterpret_cast<JsNativeFunction>(&builtInToString), nullptr};
    jsvSetConversionHooks(&h);
  }
  void TearDown() override {
    // The hooks must go before the next test, since those on the plain fixture expect conversions
    // that know nothing of an executor.
    jsvSetConversionHooks(nullptr);
    Conv::TearDown();
  }
  static JsVar *objectWith(const char *method, FakeMethod fn) {
    JsVar *obj = jsvNewWithFlags(JSV_OBJECT);
    // The object takes a reference to the function cell and the call releases its creation lock,
    // so only the returned object is left for the caller to unlock.
    jsvObjectSetChildAndUnLock(obj, method,
                               jsvNewNativeFunction(reinterpret_cast<JsNativeFunction>(fn), 0));
    return obj;
  }
};

// A toString method is called only if it is not the registered built-in, and its result counts
// only if it is not an object again: self returns itself and falls back to the default text.
// Operators and array joins use the same path, which gives 'custom!' and '1,custom'.
TEST_F(ConvHooks, ObjectsConvertThroughTheirOwnMethods) {
  JsvLocked custom(objectWith("toString", returnsCustom));
  JsvLocked builtIn(objectWith("toString", builtInToString));
  JsvLocked self(objectWith("toString", returnsThis));
  JsvLocked plain(lit("{}"));
  EXPECT_EQ(describeAndUnLock(jsvAsString(custom.get())), "str 'custom'");
  EXPECT_EQ(describeAndUnLock(jsvAsString(builtIn.get())), "str '[object Object]'");
  EXPECT_EQ(describeAndUnLock(jsvAsString(self.get())), "str '[object Object]'");
  EXPECT_EQ(describeAndUnLock(jsvAsString(plain.get())), "str '[object Object]'");
  JsvLocked bang(jsvNewFromString("!"));
  EXPECT_EQ(describeAndUnLock(jsvMathsOp(custom.get(), bang.get(), '+')), "str 'custom!'");
  JsvLocked arr(lit("[1]"));
  jsvArrayPush(arr.get(), custom.get());
  EXPECT_EQ(describeAndUnLock(jsvAsString(arr.get())), "str '1,custom'");

  JsvLocked fn(jsvNewWithFlags(JSV_FUNCTION));
  EXPECT_EQ(describeAndUnLock(jsvAsString(fn.get())), "str 'function (a) {return a}'");
}

// The operands are reached through their names, and valueOf then supplies the number: 42 + 1 is
// 43, and 1 < 42 holds.
TEST_F(ConvHooks, OperatorsOnNamesUseValueOf) {
  JsvLocked numberLike(objectWith("valueOf", returns42));
  JsvLocked name(jsvMakeIntoVariableName(jsvNewFromString("n"), numberLike.get()));
  JsvLocked one(jsvNewFromInteger(1));
  EXPECT_EQ(describeAndUnLock(jsvMathsOpSkipNames(name.get(), one.get(), '+')), "int 43");
  EXPECT_EQ(describeAndUnLock(jsvMathsOpSkipNames(one.get(), name.get(), '<')), "bool true");
  // Negation consumes a lock, so it is given an extra one and the holder keeps its own.
  EXPECT_EQ(describeAndUnLock(jsvNegateAndUnLock(name.lockAgain())), "int -42");
  JsvLocked plain(lit("{}"));
  // Without a valueOf method the object itself comes back, with another lock that has to be
  // released.
  JsvLocked same(jsvGetValueOf(plain.get()));
  EXPECT_EQ(same.get(), plain.get());
}

TEST_F(Conv, WithoutAnExecutorObjectsHaveTheDefaultForms) {
  JsvLocked obj(lit("{}"));
  // The method is present on the object but must be ignored: with no hooks set there is nothing to
  // look it up or call it, so objects and functions get fixed texts and jsvGetValueOf returns its
  // argument.
  jsvObjectSetChildAndUnLock(
      obj.get(), "toString",
      jsvNewNativeFunction(reinterpret_cast<JsNativeFunction>(&returnsCustom), 0));
  EXPECT_EQ(describeAndUnLock(jsvAsString(obj.get())), "str '[object Object]'");
  JsvLocked same(jsvGetValueOf(obj.get()));
  EXPECT_EQ(same.get(), obj.get());
  JsvLocked fn(jsvNewWithFlags(JSV_FUNCTION));
  EXPECT_EQ(describeAndUnLock(jsvAsString(fn.get())), "str 'function'");
}

} // namespace

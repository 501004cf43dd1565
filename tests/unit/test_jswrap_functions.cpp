// Global functions: number parsing with every radix rule and the length limit, the number tests,
// Base64 and URI coding with their error paths, eval's scope, `arguments` from a call scope, and
// the Function constructor's cell.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "exec_fixture.h"
#include "jsparse.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrap_functions.h"
#include "pool_check.h"

namespace {

// Stands for the not-a-number result in the tables below. It compares unequal even to itself, so
// the tests that expect it check with `std::isnan` or through the text "NaN".
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The length comes from `size()`, so zero bytes and bytes above 0x7F reach the variable unchanged.
// The result is locked: the caller either wraps it in `JsvLocked` or unlocks it by hand, as the
// case tables do.
[[nodiscard]] JsVar *str(const std::string &s) { return jsvNewFromStringBuf(s.data(), s.size()); }

class Globals : public ExecutorTest {
protected:
  // What the call raised as "Type: message": the pending exception, or the console's error line
  // while exceptions are still reported there; "" for nothing. The flag word is reset.
  template <typename F> std::string raised(F f) {
    // Capture has to start before `f` runs, since an error may be printed rather than left
    // pending. Expectations placed inside `f` still run, so one call can have both its result and
    // its error checked.
    testing::internal::CaptureStdout();
    f();
    std::string out = testing::internal::GetCapturedStdout();
    // The exception is collected before the flag word is reset, and `JsvLocked` releases it on
    // either return path. A pending exception wins over whatever was printed.
    JsvLocked e(jspGetException());
    // The stack trace is fetched only to give up its lock; no test compares it.
    jsvUnLock(jspGetStackTrace());
    // The mask `~0u` covers every flag and leaves just `EXF_RUN`, so an error raised by one call
    // cannot affect the next call in the same test.
    execInfo.execute.replace(~0u, EXF_RUN);
    if (e) return textOf(e.get());
    std::string text;
    // Carriage returns are dropped so that expected texts need only "\n".
    for (char ch : out)
      if (ch != '\r') text += ch;
    // The prefix is 7 characters, and the count of size minus 8 also drops the final line break:
    // "ERROR: abc\n" has 11 characters, so 4 - 1 = 3 are kept, giving "abc". Output without the
    // prefix is returned whole.
    if (text.rfind("ERROR: ", 0) == 0) text = text.substr(7, text.size() - 8);
    return text;
  }
};

// The value as text, with " (int)" for integer cells.
std::string describe(JsVar *v) { return textOf(v) + (jsvIsInt(v) ? " (int)" : ""); }

TEST_F(Globals, ParseInt) {
  // Both variables hold a lock from the moment the table is built, and the loop releases them; a
  // null pointer stands for undefined, or for a radix that was not given.
  struct Case {
    JsVar *text;
    JsVar *radix;
    const char *want;
  };
  auto s = [](const char *t) { return str(t); };
  auto i = [](int v) { return jsvNewFromInteger(v); };
  // The " (int)" suffix makes the kind of cell part of the expectation. 4294967296 is 2^32, too
  // large for a 32-bit integer, so it is expected without the suffix. Eighteen hex digits "f" make
  // 16^18 - 1, about 4.72e21, which is past 64 bits and so comes back rounded.
  const Case cases[] = {
      {s("017"), nullptr, "17 (int)"},  // "0" and a digit: decimal
      {s(" 017"), nullptr, "15 (int)"}, // legacy octal once anything comes first
      {s("0x1F"), nullptr, "31 (int)"},
      {s("0b101"), nullptr, "5 (int)"},
      {s("0o17"), nullptr, "15 (int)"},
      {s("12abc"), nullptr, "12 (int)"},
      {s("  -42"), nullptr, "-42 (int)"},
      {s("+7"), nullptr, "7 (int)"},
      {s("1e3"), nullptr, "1 (int)"},
      {s("0"), nullptr, "0 (int)"},
      {s("abc"), nullptr, "NaN"},
      {s(""), nullptr, "NaN"},
      {s("-"), nullptr, "NaN"},
      {s("0x"), nullptr, "NaN"},
      {s("ff"), i(16), "255 (int)"},
      {s("0x1F"), i(16), "31 (int)"},
      {s("0x1F"), i(10), "0 (int)"},
      {s("z"), i(36), "35 (int)"},
      {s("11"), i(2), "3 (int)"},
      {s("ff"), s("16"), "255 (int)"},
      {s("12"), i(0), "12 (int)"},
      {s("12"), i(1), "NaN"},
      {s("12"), i(37), "NaN"},
      {s("12"), i(-1), "NaN"},
      {s("4294967296"), nullptr, "4294967296"},
      {s("99999999999999999999"), nullptr, "100000000000000000000"}, // beyond 64 bits
      {s("ffffffffffffffffff"), i(16), "4.722366482869645e+21"},
      {jsvNewFromFloat(1.9), nullptr, "1 (int)"},
      {jsvNewFromFloat(INF), nullptr, "NaN"},
      {jsvNewFromFloat(NaN), i(16), "NaN"},
      {jsvNewFromFloat(1e21), nullptr, "1 (int)"}, // its text is 1e+21
      {nullptr, nullptr, "NaN"},
  };
  for (const Case &c : cases) {
    JsvLocked result(jswrap_parseInt(c.text, c.radix));
    // The failure message reads both inputs, so they may be unlocked only after this line.
    EXPECT_EQ(describe(result.get()), c.want) << textOf(c.text) << " radix " << textOf(c.radix);
    jsvUnLock2(c.text, c.radix);
  }
}

TEST_F(Globals, ParseFloat) {
  // Parsing stops at the first character that cannot continue the number: "  3.5e2xyz" gives 3.5 *
  // 100 = 350, "1e+" falls back to 1, and "0x10" stops at the "x" and gives 0. The byte 0xA0 is
  // skipped as leading white space.
  const std::pair<const char *, double> cases[] = {
      {"Infinity", INF},   {"-Infinity", -INF}, {"  +Infinityx", INF},
      {"  3.5e2xyz", 350}, {".", NaN},          {"  -.5", -0.5},
      {"1e", 1},           {"1e+", 1},          {"0x10", 0},
      {"5.", 5},           {"017", 17},         {"abc", NaN},
      {"", NaN},           {"1.5e-3", 0.0015},  {"\xA0\t42", 42},
      {"1e400", INF},
  };
  for (const auto &[text, want] : cases) {
    JsvLocked t(str(text));
    double got = jswrap_parseFloat(t.get());
    // NaN needs its own branch, because `EXPECT_EQ` fails even when both sides are NaN.
    if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << text;
    else EXPECT_EQ(got, want) << text;
  }
  // -0 equals 0 in a comparison, so only the sign bit can show that the minus was kept.
  JsvLocked minusZero(str("-0"));
  EXPECT_TRUE(std::signbit(jswrap_parseFloat(minusZero.get())));
}

TEST_F(Globals, NumberTextsOf66CharactersRaise) {
  // One digit and 64 zeros make 65 characters, the longest text accepted here; one more zero makes
  // 66 and raises. The pair pins the limit from both sides.
  JsvLocked fits(str("1" + std::string(64, '0')));
  JsvLocked tooLong(str("1" + std::string(65, '0')));
  EXPECT_EQ(raised([&] {
              EXPECT_EQ(textOf(JsvLocked(jswrap_parseInt(fits.get(), nullptr)).get()), "1e+64");
            }),
            "");
  EXPECT_EQ(raised([&] {
              // The call still returns a value after raising, so its lock has to be released as
              // well as its number read.
              EXPECT_TRUE(
                  std::isnan(jsvGetFloatAndUnLock(jswrap_parseInt(tooLong.get(), nullptr))));
            }),
            "Error: String too big to convert to integer\n");
  EXPECT_EQ(raised([&] { EXPECT_TRUE(std::isnan(jswrap_parseFloat(tooLong.get()))); }),
            "Error: String too big to convert to float\n");
}

TEST_F(Globals, IsNaNAndIsFinite) {
  struct Case {
    JsVar *value;
    bool isNaN, isFinite;
  };
  // The two flags are not opposites: infinities are neither NaN nor finite. Blank strings and null
  // convert to 0 and so count as finite, while undefined, objects and functions convert to NaN.
  const Case cases[] = {
      {str(""), false, true},
      {str("   "), false, true},
      {str("abc"), true, false},
      {str("12px"), true, false},
      {str("12"), false, true},
      {str("Infinity"), false, false},
      {nullptr, true, false},
      {jsvNewWithFlags(JSV_OBJECT), true, false},
      {jsvNewWithFlags(JSV_NULL), false, true},
      {jsvNewFromBool(true), false, true},
      {jsvNewWithFlags(JSV_FUNCTION), true, false},
      {jsvNewFromFloat(NaN), true, false},
      {jsvNewFromFloat(-INF), false, false},
      {jsvNewFromInteger(3), false, true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(jswrap_isNaN(c.value), c.isNaN) << textOf(c.value);
    EXPECT_EQ(jswrap_isFinite(c.value), c.isFinite) << textOf(c.value);
    jsvUnLock(c.value);
  }
  EXPECT_TRUE(std::isnan(jswrap_NaN()));
  EXPECT_EQ(jswrap_Infinity(), INF);
}

TEST_F(Globals, Base64) {
  // Each pair is checked in both directions, with input lengths that leave two, one or no padding
  // characters. The bytes 00 FF 80 split into the 6-bit groups 0, 15, 62, 0, which are "AP+A";
  // they also show that a zero byte does not end the text.
  const std::pair<std::string, const char *> cases[] = {
      {"", ""},        {"a", "YQ=="},        {"ab", "YWI="},
      {"abc", "YWJj"}, {"abcd", "YWJjZA=="}, {std::string("\0\xFF\x80", 3), "AP+A"},
  };
  for (const auto &[bytes, encoded] : cases) {
    JsvLocked b(str(bytes));
    JsvLocked e(jswrap_btoa(b.get()));
    EXPECT_EQ(textOf(e.get()), encoded);
    JsvLocked d(jswrap_atob(e.get()));
    EXPECT_EQ(textOf(d.get()), bytes) << encoded;
  }
  // Elements of any iterable, modulo 256.
  JsvLocked arr(jsvNewWithFlags(JSV_ARRAY));
  // 353 - 256 = 97, the code of "a", so the array encodes like the string "a".
  jsvArrayPushAndUnLock(arr.get(), jsvNewFromInteger(353));
  JsvLocked fromArray(jswrap_btoa(arr.get()));
  EXPECT_EQ(textOf(fromArray.get()), "YQ==");
  JsvLocked bytes(jsvNewTypedArray(ARRAYBUFFERVIEW_UINT8, 3));
  // The bytes 1, 2, 3 form the 6-bit groups 0, 16, 8, 3, hence "AQID".
  for (int i = 0; i < 3; i++) {
    JsvLocked v(jsvNewFromInteger(i + 1));
    jsvArrayBufferSet(bytes.get(), i, v.get());
  }
  JsvLocked fromView(jswrap_btoa(bytes.get()));
  EXPECT_EQ(textOf(fromView.get()), "AQID");

  const std::pair<const char *, const char *> decodes[] = {
      {"  YWJj", "abc"},  {"YW Jj\nZA==", "abcd"}, // white space takes no position
      {"YQ==YQ==", "aa"}, {"YQ", "a"},
      {"YWJjZ", "abc"}, // a group whose only valid character is its first: no byte
      {"Y===", ""},
  };
  for (const auto &[text, want] : decodes) {
    JsvLocked t(str(text));
    JsvLocked d(jswrap_atob(t.get()));
    EXPECT_EQ(textOf(d.get()), want) << text;
  }
}

TEST_F(Globals, Base64RejectsValuesAndStopsWhenInterrupted) {
  JsvLocked five(jsvNewFromInteger(5));
  // Declared outside the lambdas so that it can be inspected after `raised` returns; a rejected
  // value must leave it empty.
  JsvLocked result;
  EXPECT_EQ(raised([&] { result.reset(jswrap_btoa(five.get())); }),
            "TypeError: Expecting a string or array, got Number");
  EXPECT_FALSE(result);
  EXPECT_EQ(raised([&] { result.reset(jswrap_atob(five.get())); }),
            "TypeError: Expecting a string, got Number");
  EXPECT_FALSE(result);
  JsvLocked text(str(std::string(3000, 'x')));
  // The flag is set before the calls, so both loops have to notice it and give up with an empty
  // text. It is cleared again before the results are read, so that it does not outlast this test.
  jspSetInterrupted(true);
  JsvLocked encoded(jswrap_btoa(text.get()));
  JsvLocked decoded(jswrap_atob(text.get()));
  jspSetInterrupted(false);
  EXPECT_EQ(textOf(encoded.get()), "");
  EXPECT_EQ(textOf(decoded.get()), "");
}

TEST_F(Globals, UriComponents) {
  // The zero byte is appended as a separate string because building a `std::string` from a literal
  // stops at the first zero.
  JsvLocked plain(str(std::string(" &~!'()*-._aZ09/?=+\xE9") + std::string(1, '\0')));
  JsvLocked encoded(jswrap_encodeURIComponent(plain.get()));
  // A lone byte above 0x7F is the character of that code, in UTF-8.
  EXPECT_EQ(textOf(encoded.get()), "%20%26~!'()*-._aZ09%2F%3F%3D%2B%C3%A9%00");
  JsvLocked undefinedText(jswrap_encodeURIComponent(nullptr));
  EXPECT_EQ(textOf(undefinedText.get()), "undefined");

  // Hex digits are accepted in either case, and "+" stays a plus rather than turning into a space.
  JsvLocked good(str("%20%4a%4A+x"));
  JsvLocked decoded(jswrap_decodeURIComponent(good.get()));
  EXPECT_EQ(textOf(decoded.get()), " JJ+x");
  // The second text is what had been decoded before the bad escape, which is returned along with
  // the error. The rows cover cut-off escapes, non-hex digits, a stray continuation byte,
  // unfinished sequences, an overlong form (C0 AF), a surrogate (ED A0 80) and a code above
  // U+10FFFF (F4 90 80 80).
  const std::pair<const char *, const char *> bad[] = {
      {"ab%", "ab"},        {"ab%4", "ab"},
      {"a%G0", "a"},        {"a%80b", "a"},
      {"%7F%FF", "\x7F"},   {"x%E2%82", "x"},
      {"%C0%AF", ""},       {"%ED%A0%80", ""},
      {"%F4%90%80%80", ""}, {"%E2%82%AC%E2", "\xE2\x82\xAC"},
  };
  for (const auto &[text, sofar] : bad) {
    JsvLocked t(str(text));
    JsvLocked result;
    EXPECT_EQ(raised([&] { result.reset(jswrap_decodeURIComponent(t.get())); }),
              "URIError: Invalid URI\n")
        << text;
    EXPECT_EQ(textOf(result.get()), sofar) << text;
  }
  // Characters that are not escapes are copied, bytes above 0x7F too.
  JsvLocked raw(str("ok\xE9%C3%A9"));
  JsvLocked result;
  EXPECT_EQ(raised([&] { result.reset(jswrap_decodeURIComponent(raw.get())); }), "");
  EXPECT_EQ(textOf(result.get()), "ok\xE9\xC3\xA9");
}

TEST_F(Globals, EvalRunsInTheCurrentScopesOrInThis) {
  JsvLocked code(str("var w = 2; w * 21"));
  JsvLocked result(jswrap_eval(code.get()));
  EXPECT_EQ(textOf(result.get()), "42");
  JsvLocked w(jsvObjectGetChild(execInfo.root, "w", 0));
  EXPECT_EQ(textOf(w.get()), "2"); // at the top level it declares a global

  // Inside a call, `this` is the whole scope: its properties are visible and `var` lands there.
  JsvLocked obj(jsvNewWithFlags(JSV_OBJECT));
  jsvObjectSetChildAndUnLock(obj.get(), "x", jsvNewFromInteger(5));
  // Only the raw pointer is stored, so `obj` must keep its lock while this is set. It is put back
  // to null straight after the call, which makes later evaluations run at the top level again.
  execInfo.thisVar = obj.get();
  // `x` is found in `obj` and `w` is the global left by the first evaluation, so the sum is 5 + 2
  // = 7 and the order of the two evaluations matters.
  JsvLocked inner(str("var v = x + w; v"));
  JsvLocked seen(jswrap_eval(inner.get()));
  execInfo.thisVar = nullptr;
  EXPECT_EQ(textOf(seen.get()), "7");
  JsvLocked v(jsvObjectGetChild(obj.get(), "v", 0));
  EXPECT_EQ(textOf(v.get()), "7");
  // The last argument is false so that the lookup does not create the very name it is checking
  // for.
  EXPECT_FALSE(JsvLocked(jsvFindChildFromString(execInfo.root, "v", false)));

  // Values other than strings are their own result.
  JsvLocked arr(jsvNewWithFlags(JSV_ARRAY));
  JsvLocked same(jswrap_eval(arr.get()));
  EXPECT_EQ(same.get(), arr.get());
  EXPECT_FALSE(JsvLocked(jswrap_eval(nullptr)));
}

TEST_F(Globals, EvalLeavesTheCodesExceptionPending) {
  JsvLocked bad(str("1 +* 2"));
  std::string message = raised([&] { jsvUnLock(jswrap_eval(bad.get())); });
  // Only the error's type is searched for, so the rest of the message can change without breaking
  // the test.
  EXPECT_NE(message.find("SyntaxError"), std::string::npos) << message;
  JsvLocked unknown(str("nowhere + 1"));
  message = raised([&] { jsvUnLock(jswrap_eval(unknown.get())); });
  EXPECT_NE(message.find("ReferenceError"), std::string::npos) << message;
}

TEST_F(Globals, ArgumentsOfTheTopCallScope) {
  // No scope has been added yet, so this is the top-level case.
  EXPECT_EQ(raised([&] { EXPECT_FALSE(JsvLocked(jswrap_arguments())); }),
            "ReferenceError: Can only use 'arguments' variable inside a function");

  // A call scope as a call of function(a, b) with (1, 2, 3) ... and one with b missing.
  JsvLocked scope(jsvNewWithFlags(JSV_FUNCTION));
  // Builds one parameter: a name marked as a parameter, linked to its value and added to the
  // scope. The helper takes over the caller's lock on `value`, so new variables can be passed
  // directly; null leaves the parameter without a value.
  auto addParameter = [&](const char *name, JsVar *value) {
    JsvLocked param(jsvNewFromString(name));
    jsvMakeFunctionParameter(param.get());
    jsvSetValueOfName(param.get(), value);
    jsvAddName(scope.get(), param.get());
    jsvUnLock(value);
  };
  addParameter("a", jsvNewFromInteger(1));
  // An argument beyond the declared parameters is stored under an empty name, and still takes its
  // position in the result.
  addParameter("", jsvNewFromString("extra"));
  addParameter("b", nullptr);
  jsvUnLock(jsvFindChildFromString(scope.get(), JSPARSE_RETURN_VAR, true)); // not a parameter
  // Every added scope has to be removed again. The removal comes right after the call, ahead of
  // the assertions, because a failing `ASSERT_TRUE` leaves the test at once.
  ASSERT_TRUE(jspeiAddScope(scope.get()));
  JsvLocked args(jswrap_arguments());
  jspeiRemoveScope();
  ASSERT_TRUE(jsvIsArray(args.get()));
  // The missing `b` still counts and the return variable does not, so the length is 3.
  EXPECT_EQ(jsvGetArrayLength(args.get()), 3);
  JsvLocked first(jsvGetArrayItem(args.get(), 0)), second(jsvGetArrayItem(args.get(), 1)),
      third(jsvGetArrayItem(args.get(), 2));
  EXPECT_EQ(textOf(first.get()) + "," + textOf(second.get()) + "," + textOf(third.get()),
            "1,extra,undefined");

  // An object on top (eval inside a call) is no call scope.
  JsvLocked obj(jsvNewWithFlags(JSV_OBJECT));
  ASSERT_TRUE(jspeiAddScope(obj.get()));
  EXPECT_NE(raised([&] { jsvUnLock(jswrap_arguments()); }), "");
  jspeiRemoveScope();

  JsvLocked global(jswrap_global());
  EXPECT_EQ(global.get(), execInfo.root);
}

// The parameter names and the "\xFFcod" text of a function cell: "a,b|return a+b".
std::string describeFunction(JsVar *fn) {
  // "(none)" means the cell has no code child at all, while "(no value)" means the child exists
  // but is empty; a function built from no arguments is expected to give the latter.
  std::string params, code = "(none)";
  for (JsvObjectIter it(fn); it.has(); it.next()) {
    JsvLocked key(it.key());
    // Parameters are recognised by their flag, not by their name. In the other branch the literal
    // is split because a hex escape takes as many hex digits as follow, and the "c" of "cod" would
    // be read as part of it.
    if (jsvIsFunctionParameter(key.get())) {
      JsvLocked value(it.value());
      EXPECT_FALSE(value) << "a formal parameter has no value";
      params += (params.empty() ? "" : ",") +
                textOf(JsvLocked(jsvCopyNameOnly(key.get(), false, false)).get());
    } else if (jsvIsStringEqual(key.get(), "\xFF"
                                           "cod")) {
      JsvLocked value(it.value());
      code = value ? textOf(value.get()) : "(no value)";
    }
  }
  return params + "|" + code;
}

TEST_F(Globals, FunctionConstructor) {
  struct Case {
    std::vector<JsVar *> args;
    const char *want;
  };
  // The last argument is the body and those before it are parameter names, so a single argument is
  // all body. An empty name adds no parameter.
  const Case cases[] = {
      {{str("a"), str("b"), str("return a+b")}, "a,b|return a+b"},
      {{str(" a , b "), str("return a")}, "a,b|return a"}, // a list of names splits
      {{str("return this")}, "|return this"},
      {{}, "|(no value)"},
      {{str(""), str("1")}, "|1"},
      {{str("x"), jsvNewFromInteger(5)}, "x|5"}, // the body is kept as text
  };
  for (const Case &c : cases) {
    JsvLocked args(jsvNewWithFlags(JSV_ARRAY));
    // The array takes over each lock, so the table's variables are released along with `args`.
    for (JsVar *a : c.args) jsvArrayPushAndUnLock(args.get(), a);
    JsvLocked fn(jswrap_function_constructor(args.get()));
    // A body that starts with "return" must still give the ordinary kind of function, with the
    // keyword kept in its text.
    ASSERT_TRUE(jsvIsFunction(fn.get()) && !jsvIsFunctionReturn(fn.get()));
    EXPECT_EQ(describeFunction(fn.get()), c.want);
  }
}

} // namespace

// Number: ToNumber of every kind of value, the constructor's integer and double results, and the
// digit writers against values whose exact decimal expansion decides the rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "exec_fixture.h"
#include "jsparse.h"
#include "jsvarconv.h"
#include "jswrap_number.h"
#include "pool_check.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The interpreter runs for each test because raised() reads its pending exception and its
// execution flags. It starts after the pool and stops before it, since its variables live there.
class Number : public PoolTest {
protected:
  void SetUp() override {
    PoolTest::SetUp();
    jspInit();
  }
  void TearDown() override {
    // An exception a test left pending comes back locked, and that lock must go before the pool is
    // torn down.
    jsvUnLock(jspGetException());
    jspKill();
    PoolTest::TearDown();
  }
  // The message of what the call raised: the pending exception, or the console's error line
  // while exceptions are still reported there. "" when nothing was raised.
  template <typename F> std::string raised(F f) {
    // Capturing starts before the call, so an error line printed on the console becomes the result
    // and stays out of the test's own output.
    testing::internal::CaptureStdout();
    f();
    std::string out = testing::internal::GetCapturedStdout();
    JsvLocked e(jspGetException());
    // All flag bits are replaced by EXF_RUN alone, so an error raised by one call does not stop or
    // colour the next one in the same test.
    execInfo.execute.replace(~0u, EXF_RUN);
    if (e) return textOf(e.get());
    std::string text;
    for (char ch : out)
      if (ch != '\r') text += ch;
    // "ERROR: " has 7 characters, and one more is the newline at the end: "ERROR: x\n" has 9, and
    // 9 - 8 leaves the 1 character "x". Output without the prefix is returned as it is.
    if (text.rfind("ERROR: ", 0) == 0) text = text.substr(7, text.size() - 8);
    return text;
  }
};

[[nodiscard]] JsVar *str(const char *s) { return jsvNewFromString(s); }
[[nodiscard]] JsVar *num(double d) { return jsvNewFromFloat(d); }
// Takes over the lock of each item, so the tables can build nested arrays in place. A null item
// stands for undefined.
[[nodiscard]] JsVar *array(std::vector<JsVar *> items) {
  JsVar *arr = jsvNewWithFlags(JSV_ARRAY);
  for (JsVar *item : items) jsvArrayPushAndUnLock(arr, item);
  return arr;
}

// NaN needs its own branch, as EXPECT_EQ(NaN, NaN) would fail.
void expectSameNumber(double got, double want, const std::string &what) {
  if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << what << " gave " << got;
  else EXPECT_EQ(got, want) << what;
}

TEST_F(Number, ToNumberOfEveryKindOfValue) {
  struct Case {
    const char *what;
    JsVar *value;
    double want;
  };
  JsVar *object = jsvNewWithFlags(JSV_OBJECT);
  jsvObjectSetChildAndUnLock(object, "a", jsvNewFromInteger(1));
  // A one-element array counts by the text of its element: [["3"]]-like nesting still gives a
  // number, [\"  \"] gives 0 as a blank string does, and [true] gives NaN although true alone is
  // 1.
  const Case cases[] = {
      {"undefined", nullptr, NaN},
      {"null", jsvNewWithFlags(JSV_NULL), 0},
      {"true", jsvNewFromBool(true), 1},
      {"integer", jsvNewFromInteger(-7), -7},
      {"double", num(2.5), 2.5},
      {"empty string", str(""), 0},
      {"spaced number", str("  12  "), 12},
      {"12px", str("12px"), NaN},
      {"hex text", str("0x1F"), 31},
      {"Infinity text", str("-Infinity"), -INF},
      {"[]", array({}), 0},
      {"[5]", array({jsvNewFromInteger(5)}), 5},
      {"[\"7\"]", array({str("7")}), 7},
      {"[true]", array({jsvNewFromBool(true)}), NaN},
      {"[\"  \"]", array({str("  ")}), 0},
      {"[[3]]", array({array({jsvNewFromInteger(3)})}), 3},
      {"[1,2]", array({jsvNewFromInteger(1), jsvNewFromInteger(2)}), NaN},
      {"{a:1}", object, NaN},
      {"function", jsvNewWithFlags(JSV_FUNCTION), NaN},
  };
  for (const Case &c : cases) {
    expectSameNumber(jswrap_number_toNumber(c.value), c.want, c.what);
    // Each row owns the lock on its value, so it is released here once the row is checked.
    jsvUnLock(c.value);
  }
}

TEST_F(Number, ConstructorGivesIntegersForWholeValues) {
  struct Case {
    JsVar *args;
    const char *text;
    bool isInt;
  };
  // The constructor receives its arguments as one array, which is how no argument (0) is told from
  // an undefined one (NaN).
  const Case cases[] = {
      {array({}), "0", true},
      {array({str("5")}), "5", true},
      {array({str("5.0")}), "5", true},
      {array({str("2.5")}), "2.5", false},
      {array({str("1e10")}), "10000000000", false}, // beyond 32 bits
      {array({str("-0")}), "0", false},             // negative zero stays a double
      {array({jsvNewWithFlags(JSV_OBJECT)}), "NaN", false},
      {array({nullptr}), "NaN", false},
  };
  for (const Case &c : cases) {
    JsvLocked n(jswrap_number_constructor(c.args));
    EXPECT_EQ(textOf(n.get()), c.text);
    // The text alone cannot tell integer 0 from negative zero, as both print "0"; the kind of the
    // variable does.
    EXPECT_EQ(jsvIsInt(n.get()), c.isInt) << c.text;
    jsvUnLock(c.args);
  }
  JsvLocked minusZero(jswrap_number_newNumber(-0.0));
  EXPECT_TRUE(jsvIsFloat(minusZero.get()) && std::signbit(jsvGetFloat(minusZero.get())));
}

TEST_F(Number, Constants) {
  EXPECT_EQ(jswrap_number_MAX_VALUE(), 1.7976931348623157e308);
  EXPECT_EQ(jswrap_number_MIN_VALUE(), 5e-324); // the least denormal, as ECMAScript gives it
  EXPECT_TRUE(std::isnan(jswrap_number_NaN()));
  EXPECT_EQ(jswrap_number_POSITIVE_INFINITY(), INF);
  EXPECT_EQ(jswrap_number_NEGATIVE_INFINITY(), -INF);
}

struct DigitsCase {
  double x;
  int digits;
  const char *want;
};

TEST_F(Number, ToFixed) {
  // The exact value of the double decides: 1.45 lies just below the half and gives 1.4, while 2.5
  // and -1.5 are true halves and go away from zero. -0.0001 keeps its sign when it rounds to zero,
  // -0 does not, and 1e21 falls back to the plain number text.
  const DigitsCase cases[] = {
      {5, 20, "5.00000000000000000000"},
      {123.456, 0, "123"},
      {1.005, 2, "1.00"}, // really 1.00499999...
      {1.45, 1, "1.4"},
      {2.5, 0, "3"},
      {-1.5, 0, "-2"},
      {0.5, 0, "1"},
      {-0.0, 2, "0.00"},
      {-0.0001, 2, "-0.00"},
      {0.000001, 7, "0.0000010"},
      {1234.5678, 2, "1234.57"},
      {1e21, 2, "1e+21"},
      {NaN, 2, "NaN"},
      {-INF, 1, "-Infinity"},
  };
  for (const DigitsCase &c : cases) {
    JsvLocked x(num(c.x)), digits(num(c.digits));
    JsvLocked text(jswrap_number_toFixed(x.get(), digits.get()));
    EXPECT_EQ(textOf(text.get()), c.want) << c.x << " to " << c.digits;
  }
  JsvLocked five(num(5));
  // The values just outside 0 to 20 are tried, and infinity, which has no integer value to compare
  // with the limits.
  for (double digits : {-1.0, 21.0, INF}) {
    JsvLocked d(num(digits));
    // The lambda unlocks whatever comes back, so a call that wrongly succeeds fails on the message
    // and not also as a leak.
    EXPECT_EQ(raised([&] { jsvUnLock(jswrap_number_toFixed(five.get(), d.get())); }),
              "RangeError: toFixed() digits argument must be between 0 and 20")
        << digits;
  }
}

TEST_F(Number, ToPrecision) {
  // Exponent form starts below 1e-6 or when the rounded value has more whole digits than asked
  // for. So 99.99 to 3 digits becomes 100 and fits, while 999.9 becomes 1000, needs four, and is
  // written 1.00e+3.
  const DigitsCase cases[] = {
      {123.456, 4, "123.5"},
      {123, 3, "123"},
      {0.000123, 2, "0.00012"},
      {1e-7, 1, "1e-7"},
      {123456, 2, "1.2e+5"},
      {0, 3, "0.00"},
      {2.5, 1, "3"}, // halves go up
      {25, 1, "3e+1"},
      {1.25, 2, "1.3"},
      {1.35, 2, "1.4"}, // really 1.350000000000000088...
      {99.99, 3, "100"},
      {999.9, 3, "1.00e+3"},
      {-1.5, 2, "-1.5"},
      {1e21, 3, "1.00e+21"},
      {0.1, 21, "0.100000000000000005551"},
      {5e-324, 3, "4.94e-324"},
      {1.7976931348623157e308, 21, "1.79769313486231570815e+308"},
      {INF, 2, "Infinity"},
  };
  for (const DigitsCase &c : cases) {
    JsvLocked x(num(c.x));
    JsvLocked p(jsvNewFromInteger(c.digits));
    JsvLocked text(jswrap_number_toPrecision(x.get(), p.get()));
    EXPECT_EQ(textOf(text.get()), c.want) << c.x << " to " << c.digits;
  }
  JsvLocked x(num(123.456));
  // Without a precision the number's ordinary text is returned.
  JsvLocked plain(jswrap_number_toPrecision(x.get(), nullptr));
  EXPECT_EQ(textOf(plain.get()), "123.456");
}

TEST_F(Number, ToExponential) {
  // The count is of digits after the point, so one more significant digit is shown: -0.00015 with
  // 1 gives -1.5e-4. Halves go up, as 2.5 with 0 shows.
  const DigitsCase cases[] = {
      {123456, 2, "1.23e+5"},   {0, 2, "0.00e+0"},        {1.5, 0, "2e+0"}, {2.5, 0, "3e+0"},
      {-0.00015, 1, "-1.5e-4"}, {5e-324, 2, "4.94e-324"}, {NaN, 2, "NaN"},
  };
  for (const DigitsCase &c : cases) {
    JsvLocked x(num(c.x));
    JsvLocked f(jsvNewFromInteger(c.digits));
    JsvLocked text(jswrap_number_toExponential(x.get(), f.get()));
    EXPECT_EQ(textOf(text.get()), c.want) << c.x << " to " << c.digits;
  }
  // With no digit count, just as many digits are written as the number's ordinary text needs.
  const std::pair<double, const char *> shortest[] = {
      {123.456, "1.23456e+2"}, {1e-7, "1e-7"}, {1e21, "1e+21"}, {0, "0e+0"}};
  for (const auto &[value, want] : shortest) {
    JsvLocked x(num(value));
    JsvLocked text(jswrap_number_toExponential(x.get(), nullptr));
    EXPECT_EQ(textOf(text.get()), want);
  }
}

TEST_F(Number, DigitCountsOutOfRangeRaise) {
  JsvLocked x(num(1.5));
  // 0 and 22 are the nearest values outside 1 to 21. The range is one higher than toExponential's
  // because the digit before the point is counted too.
  for (int p : {0, 22, -1}) {
    JsvLocked arg(jsvNewFromInteger(p));
    EXPECT_EQ(raised([&] { jsvUnLock(jswrap_number_toPrecision(x.get(), arg.get())); }),
              "RangeError: toPrecision() argument must be between 1 and 21")
        << p;
  }
  for (int f : {21, -1}) {
    JsvLocked arg(jsvNewFromInteger(f));
    EXPECT_EQ(raised([&] { jsvUnLock(jswrap_number_toExponential(x.get(), arg.get())); }),
              "RangeError: toExponential() argument must be between 0 and 20")
        << f;
  }
}

} // namespace

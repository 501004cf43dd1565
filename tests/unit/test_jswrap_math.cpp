// Math: the places where JavaScript's answers differ from the C library's (round's halves and
// signed zeros, pow's NaN and ±1 cases, max and min of zeros and NaN), exactness of the libm
// functions, and the operator modulo.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "jsvarconv.h"
#include "jswrap_math.h"
#include "pool_check.h"

namespace {

// NaN compares unequal to everything, itself included, so an expected value that may be NaN goes
// through same() or std::isnan, not a plain EXPECT_EQ on doubles.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

class Math : public PoolTest {};

// "-0" for negative zero, "NaN", else the number; with " (int)" for integer cells.
std::string describe(JsVar *v) {
  double d = jsvGetFloat(v);
  // The sign bit has to be asked for, because -0 == 0 holds and a comparison alone would print
  // both zeros alike.
  std::string s = std::isnan(d)               ? "NaN"
                  : d == 0 && std::signbit(d) ? "-0"
                                              : [&] {
                                                  char buf[40];
                                                  // Seventeen significant digits tell any two doubles
                                                  // apart, which is why 1e300 is expected as
                                                  // 1.0000000000000001e+300.
                                                  std::snprintf(buf, sizeof buf, "%.17g", d);
                                                  return std::string(buf);
                                                }();
  return jsvIsInt(v) ? s + " (int)" : s;
}

// Comparing texts makes NaN equal to NaN and keeps -0 apart from 0, the two cases where == on
// doubles gives the opposite answer.
std::string same(double d) {
  if (std::isnan(d)) return "NaN";
  if (d == 0 && std::signbit(d)) return "-0";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

// The caller gets a locked array and must release it; the tests do so by wrapping it in JsvLocked.
// The lock on each element is given up as it is pushed.
[[nodiscard]] JsVar *numbers(std::vector<double> values) {
  JsVar *arr = jsvNewWithFlags(JSV_ARRAY);
  for (double d : values) jsvArrayPushAndUnLock(arr, jsvNewFromFloat(d));
  return arr;
}

TEST_F(Math, RoundTakesHalvesUpAndKeepsSignedZeros) {
  // Halves go towards plus infinity, so 2.5 gives 3 but -2.5 gives -2. A negative input that
  // rounds to zero stays a double, since an integer cell cannot hold -0.
  const std::pair<double, const char *> cases[] = {
      {2.5, "3 (int)"},
      {-2.5, "-2 (int)"},
      {2.6, "3 (int)"},
      {0.49999999999999994, "0 (int)"}, // adding 0.5 would round up to 1
      {-0.4, "-0"},
      {-0.5, "-0"},
      {-0.0, "-0"},
      {0.0, "0 (int)"},
      {2147483647.5, "2147483648"}, // beyond 32 bits: a double, no saturation
      {-2147483648.6, "-2147483649"},
      {4503599627370495.5, "4503599627370496"},
      {1e300, "1.0000000000000001e+300"},
      {INF, "inf"},
      {NaN, "NaN"},
  };
  for (const auto &[x, want] : cases) {
    JsvLocked r(jswrap_math_round(x));
    EXPECT_EQ(describe(r.get()), want) << x;
  }
}

TEST_F(Math, PowFollowsJavaScriptWhereCDiffers) {
  struct Case {
    double a, b, want;
  };
  // C's pow returns 1 for 1 ** INF, -1 ** -INF and 1 ** NaN, where JavaScript wants NaN. 2 **
  // -1074 is the least denormal, so a result flushed to zero would show.
  const Case cases[] = {
      {-2, 3, -8},      {-8, 1.0 / 3, NaN}, {0, 0, 1},          {2, 10, 1024},
      {1, INF, NaN},    {-1, -INF, NaN},    {1, NaN, NaN},      {NaN, 0, 1},
      {-0.0, -1, -INF}, {-0.0, -2, INF},    {2, -1074, 5e-324}, {9, 0.5, 3},
  };
  for (const Case &c : cases)
    EXPECT_EQ(same(jswrap_math_pow(c.a, c.b)), same(c.want)) << c.a << " ** " << c.b;
}

TEST_F(Math, LibraryFunctionsAreCorrectlyRounded) {
  EXPECT_EQ(jswrap_math_sqrt(9), 3);
  // The comparison is exact, without tolerance: the result must be the very double nearest to the
  // root.
  EXPECT_EQ(jswrap_math_sqrt(2), 1.4142135623730951);
  // EXPECT_EQ on the doubles would accept 0 for -0, so the signed zeros here are compared as text.
  EXPECT_EQ(same(jswrap_math_sqrt(-0.0)), "-0");
  EXPECT_TRUE(std::isnan(jswrap_math_sqrt(-1)));
  EXPECT_EQ(jswrap_math_cos(0), 1);
  EXPECT_EQ(jswrap_math_tan(0), 0);
  EXPECT_EQ(same(jswrap_math_abs(-0.0)), "0");
  EXPECT_EQ(same(jswrap_math_floor(-0.5)), "-1");
  EXPECT_EQ(same(jswrap_math_ceil(-0.5)), "-0");
  EXPECT_EQ(jswrap_math_atan2(1, 1), jswrap_math_PI() / 4);
  EXPECT_EQ(jswrap_math_exp(0), 1);
  EXPECT_EQ(jswrap_math_log(jswrap_math_E()), 1);
}

TEST_F(Math, Constants) {
  EXPECT_EQ(jswrap_math_PI(), 3.141592653589793);
  EXPECT_EQ(jswrap_math_E(), std::exp(1.0));
  EXPECT_EQ(jswrap_math_LN2(), std::log(2.0));
  EXPECT_EQ(jswrap_math_LN10(), std::log(10.0));
  EXPECT_EQ(jswrap_math_LOG2E(), 1 / std::log(2.0));
  EXPECT_EQ(jswrap_math_LOG10E(), 0.4342944819032518);
  EXPECT_EQ(jswrap_math_SQRT2(), std::sqrt(2.0));
  EXPECT_EQ(jswrap_math_SQRT1_2(), std::sqrt(0.5));
}

TEST_F(Math, MaxAndMin) {
  struct Case {
    std::vector<double> args;
    double max, min;
  };
  // With no arguments each function gives its neutral element, -INF for max and INF for min. The
  // zeros come in both orders because < sees them as equal, so an answer could otherwise depend on
  // position.
  const Case cases[] = {
      {{}, -INF, INF},          {{1, 5, 3}, 5, 1},        {{1, NaN, 0}, NaN, NaN},
      {{-0.0, 0.0}, 0.0, -0.0}, {{0.0, -0.0}, 0.0, -0.0},
  };
  for (const Case &c : cases) {
    JsvLocked args(numbers(c.args));
    EXPECT_EQ(same(jswrap_math_max(args.get())), same(c.max));
    EXPECT_EQ(same(jswrap_math_min(args.get())), same(c.min));
  }
  // Arguments go through ToNumber: "3" and [4] count, an object is NaN.
  JsvLocked mixed(jsvNewWithFlags(JSV_ARRAY));
  jsvArrayPushAndUnLock(mixed.get(), jsvNewFromString("3"));
  JsvLocked inner(numbers({4}));
  // jsvArrayPush leaves the caller's lock in place, so inner still releases its own.
  jsvArrayPush(mixed.get(), inner.get());
  EXPECT_EQ(jswrap_math_max(mixed.get()), 4);
  jsvArrayPushAndUnLock(mixed.get(), jsvNewWithFlags(JSV_OBJECT));
  EXPECT_TRUE(std::isnan(jswrap_math_min(mixed.get())));
}

TEST_F(Math, ClipWrapAndModulo) {
  EXPECT_EQ(jswrap_math_clip(5, 0, 3), 3);
  EXPECT_EQ(jswrap_math_clip(-5, 0, 3), 0);
  EXPECT_EQ(jswrap_math_clip(2, 0, 3), 2);
  EXPECT_EQ(jswrap_math_wrap(12, 10), 2);
  // The result takes the sign of the first operand, so -1 is not moved up to 9.
  EXPECT_EQ(jswrap_math_wrap(-1, 10), -1);
  EXPECT_EQ(jswrap_math_mod(-7, 3), -1);
  EXPECT_EQ(jswrap_math_mod(5.5, 2), 1.5);
  EXPECT_EQ(jswrap_math_mod(5, INF), 5);
  // A zero remainder also carries the dividend's sign: -4 modulo 2 is -0.
  EXPECT_EQ(same(jswrap_math_mod(-4, 2)), "-0");
  EXPECT_TRUE(std::isnan(jswrap_math_mod(5, 0)));
  EXPECT_TRUE(std::isnan(jswrap_math_mod(INF, 2)));
}

TEST_F(Math, RandomStaysBelowOne) {
  std::srand(1);
  for (int i = 0; i < 10000; i++) {
    double r = jswrap_math_random();
    // ASSERT ends the test at the first bad value, so a broken generator does not print thousands
    // of failures.
    ASSERT_TRUE(r >= 0 && r < 1) << r;
  }
}

} // namespace

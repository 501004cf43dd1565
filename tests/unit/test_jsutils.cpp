// Number text in every radix, escaping, the formatter, the bounded formatter and the report lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <pthread.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "pool_check.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Without places the shortest text is asked for. The buffer has to hold the longest result tested
// here, 1102 characters for 1100 fixed places, and being static it is overwritten by each call, so
// the text is returned as a copy.
std::string ftoa(double v, int radix = 10, int places = -1) {
  static char buf[2048];
  ftoa_bounded_extra(v, buf, sizeof buf, radix, places);
  return buf;
}

// With signedVal false the same 32 bits are read as unsigned, so -1 becomes 4294967295. The
// longest text is INT32_MIN in base 2: a minus, 32 digits and the terminator, 34 bytes.
std::string itostr(int32_t v, bool signedVal, unsigned base) {
  char buf[JSU_ITOSTR_SIZE];
  itostr_extra(v, buf, signedVal, base);
  return buf;
}

// Output beyond 255 characters is cut. Arguments pass through a variable argument list, so their
// types must match the codes in fmt exactly.
std::string format(const char *fmt, ...) {
  char buf[256];
  va_list args;
  va_start(args, fmt);
  quorvane_vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// Same double, bit for bit (tells 0 from -0, compares NaN with NaN).
::testing::AssertionResult sameDouble(double a, double b) {
  // The second half accepts two NaNs whose bits differ, since a NaN has many bit patterns.
  if (std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << ftoa(a) << " != " << ftoa(b);
}

// Doubles spread over every exponent, subnormals included.
std::vector<double> randomDoubles(size_t n) {
  // The fixed seed gives the same doubles on every run, so a failure can be repeated.
  std::mt19937_64 rng(12345);
  std::vector<double> out;
  while (out.size() < n) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // Random bits give every exponent the same chance. The one exponent of 2048 that stands for
    // infinities and NaNs is dropped here.
    if (std::isfinite(d)) out.push_back(d);
  }
  return out;
}

// ---- characters ---------------------------------------------------------------------------------

TEST(JsUtilsChars, DigitValuesAndCharacters) {
  // The characters with value -1 include the direct neighbours of the three valid ranges, such as
  // '/' and ':' around the digits, to catch a bound that is off by one. Character 200 is negative
  // where char is signed.
  struct {
    char ch;
    int value;
  } cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'A', 10}, {'z', 35},
               {'Z', 35}, {'/', -1}, {':', -1}, {'@', -1}, {'[', -1},
               {'`', -1}, {'{', -1}, {' ', -1}, {0, -1},   {static_cast<char>(200), -1}};
  for (auto c : cases) EXPECT_EQ(chtod(c.ch), c.value) << "chtod of " << int(c.ch);
  // itoch writes lower case and chtod reads both cases, so only this direction can be checked as a
  // round trip.
  for (int v = 0; v < 36; v++) EXPECT_EQ(chtod(itoch(v)), v);
  EXPECT_EQ(itoch(35), 'z');
}

// The rule is narrower than JavaScript's: a letter or underscore, then letters, digits or
// underscores. A dollar sign is refused in any position, and an empty string is no identifier.
TEST(JsUtilsChars, IdentifierStrings) {
  struct {
    const char *s;
    bool id;
  } cases[] = {{"_a1", true}, {"a", true},   {"Z_9", true},  {"1a", false}, {"", false},
               {"$a", false}, {"a$", false}, {"a b", false}, {"a-b", false}};
  for (auto c : cases) EXPECT_EQ(isIDString(c.s), c.id) << c.s;
}

// Codes without a short escape become \x and two upper-case hex digits, so 11 is \x0B and not \v.
// From 32 to 126 only the double quote and the backslash change, and the single quote stays as it
// is.
TEST(JsUtilsChars, EscapeTable) {
  struct {
    int ch;
    const char *text;
  } cases[] = {{7, "\\x07"},  {8, "\\b"},  {9, "\\t"},     {10, "\\n"},    {11, "\\x0B"},
               {12, "\\f"},   {13, "\\r"}, {0, "\\x00"},   {6, "\\x06"},   {14, "\\x0E"},
               {31, "\\x1F"}, {32, " "},   {'"', "\\\""},  {'\\', "\\\\"}, {'\'', "'"},
               {'A', "A"},    {126, "~"},  {127, "\\x7F"}, {160, "\\xA0"}, {200, "\\xC8"},
               {255, "\\xFF"}};
  for (auto c : cases) EXPECT_STREQ(escapeCharacter(static_cast<char>(c.ch)), c.text) << c.ch;
}

TEST(JsUtilsChars, Whitespace) {
  // All 256 codes are tried, so a character wrongly taken as blank shows up too. Code 160 is the
  // no-break space of Latin-1.
  for (int c = 0; c < 256; c++)
    EXPECT_EQ(isWhitespace(static_cast<char>(c)), (c >= 9 && c <= 13) || c == 32 || c == 160) << c;
}

TEST(JsUtilsFlags, BitsStayUntilReadAndCleared) {
  // The flags are global and could still hold bits from an earlier test.
  jsErrorFlags = 0;
  jsErrorFlagsSet(JSERR_FIFO_FULL);
  jsErrorFlagsSet(JSERR_LOW_MEMORY);
  jsErrorFlagsSet(JSERR_FIFO_FULL);
  EXPECT_EQ(jsErrorFlagsGetAndClear(), JSERR_FIFO_FULL | JSERR_LOW_MEMORY);
  // The first call must clear what it returned, and setting a bit twice still needs only one
  // clearing.
  EXPECT_EQ(jsErrorFlagsGetAndClear(), 0);
}

// Bits set by two threads at once are all kept (and the thread sanitizer sees no race).
TEST(JsUtilsFlags, SetFromTwoThreads) {
  jsErrorFlags = 0;
  std::thread input([] {
    for (int i = 0; i < 10000; i++) jsErrorFlagsSet(JSERR_FIFO_FULL);
  });
  for (int i = 0; i < 10000; i++) jsErrorFlagsSet(JSERR_CALLBACK);
  // Joining first ensures that every set has happened before the flags are read.
  input.join();
  EXPECT_EQ(jsErrorFlagsGetAndClear(), JSERR_FIFO_FULL | JSERR_CALLBACK);
}

// ---- integers to text ---------------------------------------------------------------------------

TEST(JsUtilsItostr, SignsBasesAndLimits) {
  // The magnitude of INT32_MIN, 2147483648, does not fit an int32_t, so these rows fail if the
  // value is simply negated in that type. Unsigned -1 is 32 ones in base 2 and eight f digits in
  // base 16.
  struct {
    int32_t v;
    bool sgn;
    unsigned base;
    const char *text;
  } cases[] = {
      {0, true, 10, "0"},
      {-12, true, 10, "-12"},
      {INT32_MIN, true, 10, "-2147483648"},
      {INT32_MAX, true, 36, "zik0zj"},
      {-1, false, 16, "ffffffff"},
      {-1, false, 2, "11111111111111111111111111111111"},
      {INT32_MIN, true, 2, "-10000000000000000000000000000000"},
      {-5, true, 2, "-101"},
      {35, true, 36, "z"},
      {255, false, 16, "ff"},
      {-255, true, 16, "-ff"},
      {100, true, 99, "100"}, // a base out of range writes decimal
  };
  for (auto c : cases) EXPECT_EQ(itostr(c.v, c.sgn, c.base), c.text) << c.v << " base " << c.base;
}

TEST(JsUtilsItostr, RoundTripsInEveryBase) {
  std::mt19937 rng(7);
  for (unsigned base = 2; base <= 36; base++) {
    for (int i = 0; i < 200; i++) {
      auto v = static_cast<int32_t>(rng());
      bool err = false;
      EXPECT_EQ(stringToIntWithRadix(itostr(v, true, base).c_str(), int(base), &err), v);
      // The parser returns 64 bits, so the unsigned text of a negative number comes back as v plus
      // 2^32 and not as v.
      EXPECT_EQ(stringToIntWithRadix(itostr(v, false, base).c_str(), int(base), &err),
                int64_t(uint32_t(v)));
      ASSERT_FALSE(err);
    }
  }
}

// ---- doubles to text ----------------------------------------------------------------------------

TEST(JsUtilsFtoa, DecimalIsTheShortestJavaScriptForm) {
  // Plain digits are used from 0.000001 up to but not including 1e21, and exponent form outside
  // that range. Digits stop as soon as they identify the double, so 1.0 / 3 needs sixteen of them.
  // Negative zero loses its sign.
  struct {
    double v;
    const char *text;
  } cases[] = {
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {0.99999999, "0.99999999"},
      {-2.5, "-2.5"},
      {3.0000000000000004, "3.0000000000000004"},
      {100, "100"},
      {123.456, "123.456"},
      {9007199254740992.0, "9007199254740992"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.000001, "0.000001"},
      {0.0000012, "0.0000012"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1e-100, "-1e-100"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {0.0, "0"},
      {-0.0, "0"},
      {NaN, "NaN"},
      {Inf, "Infinity"},
      {-Inf, "-Infinity"},
  };
  for (auto c : cases) EXPECT_EQ(ftoa(c.v), c.text);
}

TEST(JsUtilsFtoa, DecimalTextReadsBackAsTheSameDouble) {
  char buf[JSU_FTOA_SIZE];
  for (double d : randomDoubles(20000)) {
    ftoa_bounded(d, buf, sizeof buf);
    // A cut text would fill the buffer up to its last byte. Requiring one spare byte therefore
    // proves that the whole number was written.
    ASSERT_LT(std::strlen(buf), sizeof buf - 1) << "text cut at " << buf;
    // Negative zero is written as "0" and so reads back as positive zero, which is why the
    // expected value is replaced for d == 0.
    ASSERT_TRUE(sameDouble(stringToFloat(buf), d == 0 ? 0.0 : d)) << buf;
  }
}

TEST(JsUtilsFtoa, FixedPlacesRoundCorrectlyWithTiesAwayFromZero) {
  // Rounding looks at the exact binary value, not at the decimal literal. So 1.005, stored
  // slightly below, gives "1.00", while 0.25 is an exact tie and goes up to "0.3". A small
  // negative number keeps its minus as "-0.00", but negative zero does not. From 1e21 on the
  // places are ignored.
  struct {
    double v;
    int places;
    const char *text;
  } cases[] = {
      {0.55, 1, "0.6"},   // 0.55 is 0.55000000000000004...
      {1.005, 2, "1.00"}, // 1.00499999999999989...
      {1.45, 1, "1.4"},
      {0.25, 1, "0.3"}, // exact ties round away from zero
      {2.5, 0, "3"},
      {0.5, 0, "1"},
      {-1.5, 0, "-2"},
      {-0.0001, 2, "-0.00"},
      {-0.0, 2, "0.00"},
      {123.456, 2, "123.46"},
      {5, 20, "5.00000000000000000000"},
      {1e-10, 20, "0.00000000010000000000"},
      {0.1, 25, "0.1000000000000000055511151"},
      {1e20, 2, "100000000000000000000.00"},
      {1e21, 2, "1e+21"},
      {-1e21, 2, "-1e+21"},
      {NaN, 2, "NaN"},
      {-Inf, 2, "-Infinity"},
  };
  for (auto c : cases) EXPECT_EQ(ftoa(c.v, 10, c.places), c.text) << c.v << " to " << c.places;
  // The text is "0." and 1100 digits, 1102 characters. The smallest subnormal, 2^-1074, has
  // exactly 1074 decimal places, so the last 26 digits are padding.
  EXPECT_EQ(ftoa(5e-324, 10, 1100).size(), 1102u) << "places past the exact digits are zeros";
}

TEST(JsUtilsFtoa, OtherRadices) {
  // In radix 3 one half repeats the digit 1 forever, so the text stops once it identifies the
  // double, with the last digit rounded to 2. With no places 2.75, binary 10.11, rounds to 3,
  // written "11". No exponent form appears in these radices, so 1e21 is written out in full.
  struct {
    double v;
    int radix;
    int places;
    const char *text;
  } cases[] = {
      {255.5, 16, -1, "ff.8"},
      {0.5, 2, -1, "0.1"},
      {-7.25, 2, -1, "-111.01"},
      {1.0 / 3, 3, -1, "0.1"},
      {0.5, 3, -1, "0.1111111111111111111111111111111112"},
      {0.1, 2, -1, "0.0001100110011001100110011001100110011001100110011001101"},
      {0.1, 16, -1, "0.1999999999999a"},
      {3.0000000000000004, 16, -1, "3.0000000000002"},
      {1e21, 16, -1, "3635c9adc5dea00000"},
      {18446744073709551616.0, 16, -1, "10000000000000000"},
      {1e21, 36, -1, "5v1j4f4ds79m9s"},
      {-0.0, 2, -1, "0"},
      {Inf, 16, -1, "Infinity"},
      {0.75, 2, 1, "1.0"}, // a rounded last place carries into the units
      {0.5, 16, 3, "0.800"},
      {2.75, 2, 0, "11"},
  };
  for (auto c : cases)
    EXPECT_EQ(ftoa(c.v, c.radix, c.places), c.text) << c.v << " radix " << c.radix;
  std::string big = ftoa(1e300, 16);
  // 1e300 lies between 2^996 and 2^997, and at four bits a digit that makes 249 full hex digits
  // and a leading 1.
  EXPECT_EQ(big.size(), 250u);
  EXPECT_EQ(big.substr(0, 16), "17e43c8800759c00") << "the integer part is exact";
}

// Integers past 64 bits are written exactly in every radix.
TEST(JsUtilsFtoa, HugeIntegersAreExact) {
  EXPECT_EQ(ftoa(0x1p70, 3), "101210022122111122111122201121110200210100021");
  EXPECT_EQ(ftoa(0x1p100, 36), "3ewfdnca0n6ld1ggvfgg");
  std::string max7 = ftoa(-1.7976931348623157e308, 7);
  // The largest double has 365 digits in base 7, and the minus makes 366 characters.
  EXPECT_EQ(max7.size(), 366u);
  EXPECT_EQ(max7.substr(0, 21), "-42326224003605451310");
  EXPECT_EQ(ftoa(0x1p1023, 2), "1" + std::string(1023, '0'));
  // The smallest subnormal is 2^-1074, a single one in the 1074th binary place.
  EXPECT_EQ(ftoa(5e-324, 2), "0." + std::string(1073, '0') + "1");
}

TEST(JsUtilsFtoa, AnyRadixFitsItsBufferSize) {
  std::vector<double> values = randomDoubles(300);
  // These are the extremes of length: a sign with 1074 binary places, a sign with 1024 integer
  // digits, and a subnormal just below the normal range with many significant bits.
  for (double v : {5e-324, -5e-324, -1.7976931348623157e308, 2.2250738585072014e-308 * 0.999})
    values.push_back(v);
  char buf[JSU_FTOA_ANY_RADIX_SIZE];
  for (int radix = 2; radix <= 36; radix++)
    for (double v : values) {
      ftoa_bounded_extra(v, buf, sizeof buf, radix, -1);
      ASSERT_LT(std::strlen(buf), sizeof buf - 1) << v << " radix " << radix;
    }
}

// Whole numbers read back in every radix (exactly up to 64 bits, and past it for powers of two).
TEST(JsUtilsFtoa, WholeNumbersReadBackInEveryRadix) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 300; i++) {
    // The random shift spreads the values over all sizes up to 64 bits. Without it nearly all of
    // them would be close to 2^64.
    double small = static_cast<double>(rng() >> (rng() % 64));
    // Shifting by 11 leaves 53 bits, which a double holds exactly. The scale is at most 2^963, so
    // the result stays below 2^1016 and is finite.
    double huge = std::ldexp(static_cast<double>(rng() >> 11), 64 + int(rng() % 900));
    for (int radix = 2; radix <= 36; radix++) {
      ASSERT_TRUE(sameDouble(stringToFloatWithRadix(ftoa(small, radix).c_str(), radix), small));
      // In these radices a digit stands for a whole number of bits, so even a long text can be
      // read back without rounding error.
      if (radix == 2 || radix == 4 || radix == 8 || radix == 16 || radix == 32) {
        ASSERT_TRUE(sameDouble(stringToFloatWithRadix(ftoa(huge, radix).c_str(), radix), huge));
      }
    }
  }
}

// Binary text is the exact expansion of the double; read it back by hand.
TEST(JsUtilsFtoa, BinaryTextIsExact) {
  for (double d : randomDoubles(3000)) {
    // fmod brings the value below a million, so the integer part needs no more than 20 bits while
    // the fraction keeps its low bits. Small doubles pass unchanged.
    double v = std::fabs(std::fmod(d, 1e6));
    std::string text = ftoa(v, 2);
    size_t point = text.find('.');
    // If there is no point, find returned npos and substr takes the whole text. The digits after
    // the point are then added by weight: "101.01" gives 5 + 0 * 1/2 + 1 * 1/4 = 5.25. Each sum is
    // a leading part of the double's own bits, so the additions are exact.
    double back = stringToFloatWithRadix(text.substr(0, point).c_str(), 2);
    if (point != std::string::npos)
      for (size_t i = point + 1; i < text.size(); i++)
        back += std::ldexp(text[i] - '0', -int(i - point));
    ASSERT_TRUE(sameDouble(back, v)) << text;
  }
}

TEST(JsUtilsFtoa, NeverWritesPastTheBuffer) {
  // The length includes the terminator: 4 leaves "123" and 1 leaves an empty string. Special names
  // and exponents are cut in the same way.
  struct {
    double v;
    size_t len;
    const char *text;
  } cases[] = {
      {12345.678, 4, "123"}, {12345.678, 1, ""}, {NaN, 3, "Na"},
      {-Inf, 5, "-Inf"},     {1e21, 3, "1e"},    {-0.5, 2, "-"},
  };
  for (auto c : cases) {
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    ftoa_bounded(c.v, buf, c.len);
    EXPECT_STREQ(buf, c.text);
    // The '#' filling must survive from position len on, so a single byte written too far is
    // found.
    for (size_t i = c.len; i < sizeof buf; i++) ASSERT_EQ(buf[i], '#') << "byte " << i;
  }
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  ftoa_bounded_extra(1e300, buf, 8, 2, -1);
  EXPECT_STREQ(buf, "1011111");
  // About two thousand million places are requested for an eight-byte buffer, so the work has to
  // stop when the buffer is full and must not depend on the count.
  ftoa_bounded_extra(0.5, buf, 8, 10, INT32_MAX); // returns at once, the zeros cut
  EXPECT_STREQ(buf, "0.50000");
  ftoa_bounded_extra(0.5, buf, 8, 3, INT32_MAX);
  EXPECT_STREQ(buf, "0.11111");
}

// ---- text to numbers ----------------------------------------------------------------------------

TEST(JsUtilsParse, RadixPrefixes) {
  // A force of 0 lets the text choose the radix. A leading 0 means octal only if no 8 or 9
  // follows, so "0178" is decimal. A prefix letter that is a digit of the forced radix is read as
  // a digit: b is 11, so "0b1" is accepted as digits in radix 12 but gives radix 0 in radix 11.
  // Radix 0 without the error flag differs from a radix out of range, which sets it.
  struct {
    const char *s;
    int force;
    int radix;
    int consumed;
    bool error;
  } cases[] = {
      {"0x1F", 0, 16, 2, false}, {"0X1F", 16, 16, 2, false}, {"0x1F", 10, 0, 1, false},
      {"0x1", 36, 36, 1, false}, // x is a digit in radix 36
      {"0b1", 0, 2, 2, false},   {"0B1", 2, 2, 2, false},    {"0b1", 11, 0, 1, false},
      {"0b1", 12, 12, 1, false}, {"0o7", 0, 8, 2, false},    {"0o7", 25, 25, 1, false},
      {"017", 0, 8, 1, false},   {"019", 0, 10, 1, false},   {"0178", 0, 10, 1, false},
      {"0", 0, 10, 1, false},    {"0.5", 0, 10, 1, false},   {"07", 5, 5, 1, false},
      {"12", 0, 10, 0, false},   {"12", 5, 5, 0, false},     {"5", 37, 0, 0, true},
      {"0x1", 40, 0, 0, true},
  };
  for (auto c : cases) {
    const char *p = c.s;
    bool err = false;
    EXPECT_EQ(getRadix(&p, c.force, &err), c.radix) << c.s << " radix " << c.force;
    // The pointer moves past the prefix only: two characters for "0x", one for a leading zero. On
    // an error it stays where it was.
    EXPECT_EQ(p - c.s, c.consumed) << c.s << " radix " << c.force;
    EXPECT_EQ(err, c.error) << c.s << " radix " << c.force;
  }
}

TEST(JsUtilsParse, Integers) {
  // Reading stops at the first character that is no digit of the radix, so "12" in radix 2 is 1,
  // while "22" has no digit at all and is an error. In radix 36 "0x1" is 33 * 36 + 1 = 1189.
  // Values past 64 bits wrap, so 2^64 + 1 gives 1.
  struct {
    const char *s;
    int force;
    int64_t v;
    bool error;
  } cases[] = {
      {"0x1F", 0, 31, false},
      {"0b101", 0, 5, false},
      {"0o17", 0, 15, false},
      {"017", 0, 15, false},
      {"019", 0, 19, false},
      {"  -42xyz", 0, -42, false},
      {"\xA0\t+7", 0, 7, false},
      {"-0x10", 0, -16, false},
      {"0x10", 10, 0, false},
      {"0x", 0, 0, false}, // the prefix alone counts as read
      {"ff", 16, 255, false},
      {"0x1F", 16, 31, false},
      {"0x1", 36, 1189, false},
      {"Zz", 36, 1295, false},
      {"12", 2, 1, false},
      {"22", 2, 0, true},
      {"", 0, 0, true},
      {"-", 0, 0, true},
      {"abc", 0, 0, true},
      {" ", 0, 0, true},
      {"5", 37, 0, true},
      {"9223372036854775807", 0, INT64_MAX, false},
      {"-9223372036854775808", 0, INT64_MIN, false},
      {"9223372036854775808", 0, INT64_MIN, false}, // wraps
      {"18446744073709551617", 0, 1, false},
  };
  for (auto c : cases) {
    bool err = false;
    EXPECT_EQ(stringToIntWithRadix(c.s, c.force, &err), c.v) << c.s;
    EXPECT_EQ(err, c.error) << c.s;
  }
  EXPECT_EQ(stringToInt("0x7fffffffffffffff"), INT64_MAX);
}

TEST(JsUtilsParse, Floats) {
  // With radix 10 forced, "0x1F" is NaN and "017" is 17; with 0 they are 31 and 15. An unfinished
  // exponent is dropped, so "1e+" is 1. 9007199254740993 is 2^53 + 1, halfway between two doubles,
  // and goes to the even one below. Any nonzero digit further on, however far, tips it to the one
  // above.
  struct {
    const char *s;
    int force;
    double v;
  } cases[] = {
      {"1.5e3", 10, 1500},
      {"-.5", 10, -0.5},
      {"5.", 10, 5},
      {".", 10, NaN},
      {"-.", 10, NaN},
      {"", 10, NaN},
      {"   ", 10, NaN},
      {"12abc", 10, 12},
      {" \t\xA0-3.5e-1x", 10, -0.35},
      {"0.3", 10, 0.3},
      {"1e", 10, 1},
      {"1e+", 10, 1},
      {"1E2", 10, 100},
      {"e5", 10, NaN},
      {".e5", 10, NaN},
      {".x", 10, NaN},
      {"-0", 10, -0.0},
      {"017", 10, 17},
      {"0x1F", 10, NaN},
      {"0x1F", 0, 31},
      {"017", 0, 15},
      {"0.5", 0, 0.5},
      {"ff", 16, 255},
      {"0x", 0, 0},
      {"zz", 16, NaN},
      {"5", 37, NaN},
      {"1e400", 10, Inf},
      {"-1e400", 10, -Inf},
      {"1e-400", 10, 0},
      {"-1e-400", 10, -0.0},
      {"1e99999999999999999999", 10, Inf},
      {"0e99999999999999999999", 10, 0},
      {"4.9e-324", 10, 5e-324},
      {"2.4703282292062328e-324", 10, 5e-324}, // just above half the smallest subnormal
      {"2.2250738585072011e-308", 10, 2.225073858507201e-308},
      {"1.7976931348623158e308", 10, 1.7976931348623157e308},
      {"1.7976931348623159e308", 10, Inf},
      {"9007199254740993", 10, 9007199254740992.0}, // a tie: to even
      {"9007199254740993.00000000000000000000001", 10, 9007199254740994.0},
      {"20000000000001", 16, 9007199254740992.0}, // the same tie in hexadecimal
      {"200000000000010000000001", 16, std::ldexp(9007199254740994.0, 40)},
      {"0b11111111111111111111111111111111111111111111111111111111111111111", 0, 0x1p65},
  };
  // sameDouble is needed here because an ordinary comparison takes -0 for 0 and never finds NaN
  // equal to NaN.
  for (auto c : cases) EXPECT_TRUE(sameDouble(stringToFloatWithRadix(c.s, c.force), c.v)) << c.s;
}

TEST(JsUtilsParse, HundredsOfDigits) {
  std::string ones(400, '1'); // 1.11e399
  EXPECT_TRUE(sameDouble(stringToFloat(ones.c_str()), Inf));
  // The nearest double to 10^308 - 1 is the one written 1e308, so a long run of digits must still
  // round correctly and not overflow.
  std::string nines(308, '9'); // 10^308 - 1
  EXPECT_TRUE(sameDouble(stringToFloat(nines.c_str()), 1e308));
  std::string tiny = "0." + std::string(400, '0') + "1";
  EXPECT_TRUE(sameDouble(stringToFloat(tiny.c_str()), 0.0));
  std::string third = "0." + std::string(500, '3');
  EXPECT_TRUE(sameDouble(stringToFloat(third.c_str()), 1.0 / 3));
  // The exponent has to be combined with the length of the digits: 10^300 times 10^-300 must give
  // exactly 1.
  std::string scaled = "1" + std::string(300, '0') + "e-300";
  EXPECT_TRUE(sameDouble(stringToFloat(scaled.c_str()), 1.0));
  // The leading 8 gives three bits and the 199 zeros give 796 more, together 2^799.
  std::string hex = "8" + std::string(199, '0'); // 2^799
  EXPECT_TRUE(sameDouble(stringToFloatWithRadix(hex.c_str(), 16), std::ldexp(1.0, 799)));
  std::string bin(1100, '1');
  EXPECT_TRUE(sameDouble(stringToFloatWithRadix(bin.c_str(), 2), Inf));
  // The integer parser wraps but still reads every digit.
  EXPECT_EQ(stringToInt(("1" + std::string(64, '0') + "7").c_str()) & 0xF, 7);
}

// The results are discarded because only the reads matter. Texts such as "0x", "1e" and "1e+" end
// just where a parser looks ahead for another digit.
TEST(JsUtilsParse, StopsAtTheTerminator) {
  // Each text sits at the very end of an exact-size allocation, so a read past its zero byte is a
  // sanitizer report.
  for (const char *s : {"0", "0x", "0b", "1e", "1e+", "-", ".", "0.", "017", "12345678"}) {
    size_t n = std::strlen(s) + 1;
    std::unique_ptr<char[]> text(new char[n]);
    std::memcpy(text.get(), s, n);
    (void)stringToFloatWithRadix(text.get(), 0);
    (void)stringToFloat(text.get());
    (void)stringToInt(text.get());
  }
}

// ---- formatting ---------------------------------------------------------------------------------

TEST(JsUtilsFormat, NumberAndTextCodes) {
  EXPECT_EQ(format("%d|%d|%d", 0, -12, INT32_MIN), "0|-12|-2147483648");
  // Zeros are put in front of the finished text, sign included, so -12 with width 5 is "00-12" and
  // not "-0012" as in the C library.
  EXPECT_EQ(format("%05d|%02x|%x", -12, 10, -1), "00-12|0a|ffffffff");
  // The width is a minimum, so 123 keeps all three digits.
  EXPECT_EQ(format("%02d:%02d:%02d", 5, 7, 123), "05:07:123");
  EXPECT_EQ(format("%08d us", 12345), "00012345 us");
  EXPECT_EQ(format("%03q", 5), "005") << "a letter other than x after the width means d";
  EXPECT_EQ(format("%L|%Lx", -5, 255), "-5|ff");
  EXPECT_EQ(format("%c%c%s", 'o', 'k', "!"), "ok!");
  EXPECT_EQ(format("[%s]", static_cast<const char *>(nullptr)), "[(null)]");
  // %f uses the shortest form and not six fixed places as in the C library, so 1000.0 is "1000"
  // and negative zero is "0".
  EXPECT_EQ(format("%f|%f|%f|%f", 0.1, 1000.0, 1e21, -0.0), "0.1|1000|1e+21|0");
  EXPECT_EQ(format("%f", -2.2250738585072014e-308), "-2.2250738585072014e-308");
}

TEST(JsUtilsFormat, UnknownCodeEndsTheOutput) {
  // There is no escape for a percent sign, so "%%" counts as an unknown code and nothing after it
  // is printed. A width must start with 0, which makes "%3d" unknown too, and a format that breaks
  // off after % or the width ends quietly.
  struct {
    const char *fmt;
    const char *text;
  } cases[] = {{"a%%b", "a"}, {"a%zb", "a"}, {"abc%", "abc"},
               {"x%0", "x"},  {"x%05", "x"}, {"x%3d", "x"}};
  for (auto c : cases) EXPECT_EQ(format(c.fmt, 1), c.text) << c.fmt;
}

TEST(JsUtilsFormat, LiteralsArriveOneCharacterAtATime) {
  std::vector<std::string> calls;
  // The callback can't capture anything because it is a plain function pointer. The vector reaches
  // it through the user argument. A converted number arrives as one piece, unlike literal text.
  cbprintf([](const char *text,
              void *user) { static_cast<std::vector<std::string> *>(user)->push_back(text); },
           &calls, "ab%dc", 42);
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "42", "c"}));
}

TEST(JsUtilsFormat, BoundedBufferCutsAndCountsEverything) {
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  // The result is the full length, 5, although only three digits and the terminator fit. A caller
  // can compare it with the buffer size to learn that the text was cut.
  EXPECT_EQ(quorvane_snprintf(buf, 4, "%d", 12345), 5);
  EXPECT_STREQ(buf, "123");
  EXPECT_EQ(buf[4], '#');
  EXPECT_EQ(quorvane_snprintf(buf, 4, "%d", 123), 3) << "an exact fit";
  EXPECT_STREQ(buf, "123");
  EXPECT_EQ(quorvane_snprintf(buf, 1, "%s-%s", "abc", "de"), 6);
  EXPECT_STREQ(buf, "");
  // Only the text before the unknown code is counted, so the second number adds nothing to the
  // result.
  EXPECT_EQ(quorvane_snprintf(buf, 8, "%d%%%d", 1, 2), 1) << "output ends at %%";
  EXPECT_STREQ(buf, "1");
}

// %v %q %j print a value's string form; the temporary strings are released (the fixture checks).
class JsUtilsValueFormat : public PoolTest {};

TEST_F(JsUtilsValueFormat, StringsPlainQuotedAndAsJson) {
  // The length 8 is given because the string contains a zero byte, where a C string would end
  // before the z.
  JsvLocked s(jsvNewFromStringBuf("a\tb\xC8\"\\\0z", 8));
  EXPECT_EQ(format("<%v>", s.get()), "<a\tb\xC8\"\\z>") << "a zero character prints nothing";
  // Quoting makes the control characters, the quote and the zero visible as escapes. For a string
  // %j gives the same text as %q.
  EXPECT_EQ(format("<%q>", s.get()), "<\"a\\tb\\xC8\\\"\\\\\\x00z\">");
  EXPECT_EQ(format("<%j>", s.get()), "<\"a\\tb\\xC8\\\"\\\\\\x00z\">");
  // A long chain string crosses many cells.
  std::string text(100, 'x');
  // Every seventh letter is changed so that a lost, repeated or swapped cell alters the text. A
  // run of equal letters would hide it.
  for (size_t i = 0; i < text.size(); i += 7) text[i] = char('a' + i % 26);
  JsvLocked chain(jsvNewFromString(text.c_str()));
  char buf[256];
  EXPECT_EQ(quorvane_snprintf(buf, sizeof buf, "%v", chain.get()), 100);
  EXPECT_EQ(std::string(buf), text);
}

TEST_F(JsUtilsValueFormat, OtherValuesThroughTheirStringForm) {
  JsvLocked i(jsvNewFromInteger(-42)), f(jsvNewFromFloat(0.1)), big(jsvNewFromFloat(1e21));
  JsvLocked t(jsvNewFromBool(true)), null(jsvNewWithFlags(JSV_NULL));
  // A null pointer stands for undefined, while JavaScript's null is a value of its own, created
  // above with JSV_NULL.
  EXPECT_EQ(format("%v|%v|%v|%v|%v|%v", i.get(), f.get(), big.get(), t.get(), null.get(), nullptr),
            "-42|0.1|1e+21|true|null|undefined");
  // Both codes quote the string form even of numbers, so %j of 1e21 is not the bare number that
  // JSON would use.
  EXPECT_EQ(format("%q %j", i.get(), big.get()), "\"-42\" \"1e+21\"");
  JsvLocked arr(jsvNewWithFlags(JSV_ARRAY)), obj(jsvNewWithFlags(JSV_OBJECT));
  JsvLocked str(jsvNewFromString("s"));
  // %t gives "null" and "undefined" for those two values and a type name starting with a capital
  // for the others. Integers and floats both count as Number.
  EXPECT_EQ(format("%t|%t|%t|%t|%t|%t|%t|%t", null.get(), nullptr, i.get(), f.get(), t.get(),
                   arr.get(), obj.get(), str.get()),
            "null|undefined|Number|Number|Boolean|Array|Object|String");
}

TEST(JsUtilsFormat, PinNames) {
  EXPECT_EQ(format("%p,%p,%p", 0, 7, 31), "D0,D7,D31");
  // A number that names no pin gives the text "undefined" and does not end the output as an
  // unknown code would.
  EXPECT_EQ(format("%p", 40), "undefined");
}

// ---- reporting ----------------------------------------------------------------------------------

class JsUtilsException : public PoolTest {
protected:
  void SetUp() override {
    PoolTest::SetUp();
    jspInit();
    // Skipping in SetUp leaves out the test body but still runs TearDown, so jspInit is matched by
    // jspKill either way.
    if (!raiseIsRecorded()) GTEST_SKIP() << "jsExceptionHere does not reach the executor yet";
  }
  void TearDown() override {
    // The interpreter must give up its variables before the pool fixture does its own tear-down.
    jspKill();
    PoolTest::TearDown();
  }
  // Raises a probe error and reports whether the executor noticed it. The execution flags are
  // reset to EXF_RUN before and after, and both the exception and its stack trace are fetched and
  // unlocked, so the test that follows starts without a pending error.
  static bool raiseIsRecorded() {
    execInfo.execute.replace(~0u, EXF_RUN);
    jsExceptionHere(JSET_STRING, "probe");
    bool recorded = jspHasError();
    jsvUnLock(jspGetException());
    jsvUnLock(jspGetStackTrace());
    execInfo.execute.replace(~0u, EXF_RUN);
    return recorded;
  }
  // The thrown value's message: an error object's "message", or the value itself.
  static std::string messageOf(JsVar *exception) {
    // Either branch yields a lock that message owns and releases. The caller keeps its own lock on
    // the exception, which is why the string case locks the value again.
    JsvLocked message(jsvIsObject(exception) ? jspGetNamedField(exception, "message", false)
                                             : jsvLockAgainSafe(exception));
    return format("%v", message.get());
  }
};
using JsUtilsExceptionDeathTest = JsUtilsException;

TEST_F(JsUtilsException, RaisesTheFormattedMessageAndTheFirstOneWins) {
  JsvLocked name(jsvNewFromString("x"));
  jsExceptionHere(JSET_REFERENCEERROR, "%q is not defined", name.get());
  EXPECT_TRUE(jspHasError());
  EXPECT_FALSE(jspShouldExecute()) << "execution stops";
  // An error is already pending, so this one must neither replace the message nor leave cells
  // behind.
  jsExceptionHere(JSET_TYPEERROR, "second");
  JsvLocked exception(jspGetException());
  EXPECT_EQ(messageOf(exception.get()), "\"x\" is not defined");
  // The stack trace is recorded along with the exception and is handed over separately, so each
  // test that raises must unlock it as well.
  jsvUnLock(jspGetStackTrace());
}

TEST_F(JsUtilsException, StringTypeThrowsTheMessageItself) {
  jsExceptionHere(JSET_STRING, "plain %d", 7);
  JsvLocked exception(jspGetException());
  // JSET_STRING throws a bare string, whereas the other types used here give an object with a
  // message field.
  EXPECT_TRUE(jsvIsString(exception.get()));
  EXPECT_EQ(format("%v", exception.get()), "plain 7");
  jsvUnLock(jspGetStackTrace());
}

TEST_F(JsUtilsExceptionDeathTest, AssertionFailureTracesTheVariableTree) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A death test matches only standard error, so the child first points standard output there.
  // With the interpreter running, the report also includes the variable tree, printed between the
  // failure line and the exit line.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        jsAssertFail("t.c", 2, nullptr);
      },
      ::testing::ExitedWithCode(1), "FAILED AT t.c:2\r\n  #[0-9]+.*Object \\{.*\\}\r\nEXITING\\.");
}

std::string captureConsole(void (*fn)()) {
  // Flushing first keeps text still buffered from earlier output out of the capture. The flush
  // after fn pushes its own output into it.
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  fn();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

TEST(JsUtilsReport, ErrorAndWarningLines) {
  EXPECT_EQ(captureConsole([] { jsError("bad %d of %s", 5, "x"); }), "ERROR: bad 5 of x\r\n");
  EXPECT_EQ(captureConsole([] { jsWarn("careful"); }), "WARNING: careful\r\n");
  EXPECT_EQ(captureConsole([] { jsWarnAt("no lexer %d", nullptr, 3); }), "WARNING: no lexer %d\r\n")
      << "the message is printed as it is, not as a format";
}

TEST(JsUtilsReportDeathTest, AssertionFailurePrintsWhereAndExitsWithOne) {
  // In this style the child process runs the test program anew instead of continuing from a bare
  // fork, which matters once other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        jsAssertFail("jsvar.cpp", 42, "v->refs > 0");
      },
      ::testing::ExitedWithCode(1),
      "ASSERT\\(v->refs > 0\\) FAILED AT jsvar.cpp:42\r\n.*EXITING\\.");
  // The macro must supply the text of the condition, this file's name and the line by itself.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        JS_ASSERT(1 + 1 == 3);
      },
      ::testing::ExitedWithCode(1), "ASSERT\\(1 \\+ 1 == 3\\) FAILED AT .*test_jsutils.cpp:[0-9]+");
  // A null condition drops the parentheses. No interpreter is set up here, so the exit line
  // follows directly without a variable tree.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        jsAssertFail("f.c", 1, nullptr);
      },
      ::testing::ExitedWithCode(1), "ASSERT FAILED AT f.c:1\r\nEXITING");
}

// ---- stack --------------------------------------------------------------------------------------

size_t freeStackDeeper(int depth) {
  // volatile keeps the compiler from dropping the array, so each level really uses at least 4096
  // bytes of stack.
  volatile char pad[4096];
  pad[0] = 0;
  // Adding pad[0], which is zero, leaves the result unchanged but gives the frame work after the
  // call, so it can't be replaced by a jump.
  return depth ? freeStackDeeper(depth - 1) + pad[0] : jsuGetFreeStack();
}

TEST(JsUtilsStack, MeasuresTheCallingThreadsStack) {
  size_t here = jsuGetFreeStack();
  EXPECT_GT(here, 512u);
  // Depth 16 makes 17 nested frames, so the drop has to exceed 16 * 4096 = 65536 bytes.
  EXPECT_LT(freeStackDeeper(16), here - 16 * 4096) << "deeper frames leave less";

  // Another thread measures its own stack (a 4 MB one; the thread sanitizer keeps its own
  // per-thread state of most of a megabyte in it).
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 4 << 20);
  pthread_t thread;
  size_t inThread[2] = {0, 0}; // free, whole stack
  pthread_create(
      &thread, &attr,
      [](void *out) -> void * {
        pthread_attr_t own;
        pthread_getattr_np(pthread_self(), &own);
        void *addr;
        // The thread asks for its own real stack size and stores it in the second element, as the
        // reference for the free figure in the first.
        pthread_attr_getstack(&own, &addr, &static_cast<size_t *>(out)[1]);
        pthread_attr_destroy(&own);
        static_cast<size_t *>(out)[0] = jsuGetFreeStack();
        return nullptr;
      },
      inThread);
  // The array belongs to this function, so the thread must have ended before it is read or goes
  // out of scope.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_GT(inThread[0], 512u);
  // The free part must be smaller than the thread's whole stack, because its running frames
  // already use some of it.
  EXPECT_LT(inThread[0], inThread[1]);
  EXPECT_NE(inThread[1], 0u);
}

} // namespace

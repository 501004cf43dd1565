// Date through its native entry points: the calendar against the C library's gmtime over the
// whole valid range, the constructor's argument forms, invalid and out-of-range dates, the text
// forms, and the parser's forms, zones and partial texts (with the round trip of its own output).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "exec_fixture.h"
#include "jshardware.h"
#include "jsparse.h"
#include "jsvarconv.h"
#include "jswrap_date.h"
#include "jswrapper.h"
#include "pool_check.h"

namespace {

// Calls the native Date functions directly and compares their results with gmtime, with fixed
// millisecond times, or with the time a text was made from. fromArgs() and fromOne() pack values
// into the single array the constructor takes, and num() and str() turn a returned variable into a
// plain value and release it. raised() collects errors and warnings and resets the execution
// flags. Expected values assume a local zone offset of zero, which is why local getters can be
// checked against gmtime.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Milliseconds per day. The limit of 8.64e15 used below is exactly 100 million of these days
// either side of 1970.
constexpr double DAY = 86400000;

class Date : public ExecutorTest {
protected:
  // What f raised or printed, "" for nothing (see the typed array tests).
  template <typename F> std::string raised(F f) {
    testing::internal::CaptureStdout();
    f();
    std::string out = testing::internal::GetCapturedStdout();
    JsvLocked e(jspGetException());
    jsvUnLock(jspGetStackTrace());
    execInfo.execute.replace(~0u, EXF_RUN);
    // An error object gives its "message" or "msg"; one with neither falls through to the text of
    // the object itself.
    if (jsvIsObject(e.get())) {
      for (const char *key : {"message", "msg"}) {
        JsvLocked m(jsvObjectGetChild(e.get(), key, 0));
        if (m) return textOf(m.get());
      }
    }
    if (e) return textOf(e.get());
    std::string text;
    for (char ch : out)
      if (ch != '\r') text += ch;
    // The prefix has 14 characters and size() - 15 also drops the line end, so "ERROR: Error:
    // bad\n" becomes "bad". Warnings do not match the prefix and are returned whole, with
    // "WARNING: " and their newline.
    if (text.rfind("ERROR: Error: ", 0) == 0) text = text.substr(14, text.size() - 15);
    return text;
  }
};

// Each number becomes one constructor argument, in the order year, month, day, hours, minutes,
// seconds, milliseconds. The argument array is released on return, and the caller owns the date.
[[nodiscard]] JsVar *fromArgs(std::vector<double> args) {
  JsvLocked arr(jsvNewWithFlags(JSV_ARRAY));
  for (double d : args) jsvArrayPushAndUnLock(arr.get(), jsvNewFromFloat(d));
  return jswrap_date_constructor(arr.get());
}

// Pushes without unlocking, so the caller keeps its own lock on value and must release it.
[[nodiscard]] JsVar *fromOne(JsVar *value) {
  JsvLocked arr(jsvNewWithFlags(JSV_ARRAY));
  jsvArrayPush(arr.get(), value);
  return jswrap_date_constructor(arr.get());
}

double parse(const char *text) {
  JsvLocked str(jsvNewFromString(text));
  return jswrap_date_parse(str.get());
}

// Takes over the caller's lock on v. The number is read before held goes out of scope, so the
// variable is still locked while it is read.
double num(JsVar *v) {
  JsvLocked held(v);
  return jsvGetFloat(v);
}

std::string str(JsVar *v) {
  JsvLocked held(v);
  return textOf(v);
}

// Every field as gmtime would give it: year month day hours minutes seconds ms weekday.
std::vector<double> fieldsOf(JsVar *d) {
  return {num(jswrap_date_getFullYear(d)),     num(jswrap_date_getMonth(d)),
          num(jswrap_date_getDate(d)),         num(jswrap_date_getHours(d)),
          num(jswrap_date_getMinutes(d)),      num(jswrap_date_getSeconds(d)),
          num(jswrap_date_getMilliseconds(d)), num(jswrap_date_getDay(d))};
}

// ---- calendar -----------------------------------------------------------------------------------

TEST_F(Date, FieldsAgreeWithGmtimeAcrossTheWholeRange) {
  // Times spread over +-8.64e15 ms (years -271821 .. 275760), plus the days around the
  // century rules and the epoch.
  std::vector<double> times;
  // A fixed seed gives the same times on every run, so a failure can be repeated. It must not be
  // 0, because the shifts and exclusive ors below would then yield 0 forever.
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 3000; i++) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    times.push_back(std::fmod(static_cast<double>(x >> 11), 1.728e16) - 8.64e15);
  }
  // The mean year of 365.2425 days lands on or next to 1 January, and two days each way absorb the
  // rounding: 2100 gives day 47481, while the year starts on day 47482. The extra 12345 ms makes
  // the seconds and milliseconds nonzero.
  for (double year : {1600.0, 1700.0, 1900.0, 1969.0, 1970.0, 2000.0, 2100.0, 2400.0})
    for (double day = -2; day <= 2; day++)
      times.push_back((std::floor((year - 1970) * 365.2425) + day) * DAY + 12345);
  times.insert(times.end(), {-1, 0, 8.64e15, -8.64e15});
  for (double t : times) {
    // Rounds down, not towards zero, so times before 1970 fall in the right second: -1 ms is
    // second -1 with 999 ms left over. The ends of the range are 8.64e12 seconds, which needs a
    // time_t wider than 32 bits.
    time_t secs = static_cast<time_t>(std::floor(t / 1000));
    struct tm tm {};
    ASSERT_NE(gmtime_r(&secs, &tm), nullptr);
    std::vector<double> want = {tm.tm_year + 1900.0,
                                double(tm.tm_mon),
                                double(tm.tm_mday),
                                double(tm.tm_hour),
                                double(tm.tm_min),
                                double(tm.tm_sec),
                                t - std::floor(t / 1000) * 1000,
                                double(tm.tm_wday)};
    JsvLocked d(jswrap_date_from_milliseconds(t));
    ASSERT_EQ(fieldsOf(d.get()), want) << "time " << t;
    // And back: the fields make the same time.
    JsvLocked again(fromArgs({want[0], want[1], want[2], want[3], want[4], want[5], want[6]}));
    // The constructor reads years 0 to 99 as 1900 to 1999, so fields from the year 50 would come
    // back as 1950 and cannot make the round trip.
    if (want[0] < 0 || want[0] > 99) {
      EXPECT_EQ(jswrap_date_getTime(again.get()), t);
    }
  }
}

TEST_F(Date, ConstructorFieldsAreCarriedAndDefaulted) {
  struct Case {
    std::vector<double> args;
    double want;
  };
  // Fields beyond their usual range are added up, not rejected: 25:61:61 and 1001 ms come to
  // 93722001 ms, which is 02:02:02.001 on 2 January.
  const Case cases[] = {
      {{2000, 1, 29}, 951782400000},  // 2000 is a leap year
      {{2100, 1, 29}, 4107542400000}, // 2100 is not: 1 March
      {{1970, 0}, 0},                 // a missing day is the 1st
      {{1970, 0, 0}, -DAY},           // day 0 is the last of the month before
      {{2020, 12, 1}, 1609459200000}, // month 12 is January of the next year
      {{2020, -1, 1}, 1575158400000}, // month -1 is December of the year before
      {{99, 0, 1}, 915148800000},     // two-digit years are 19xx
      {{1970, 0, 1, 25, 61, 61, 1001}, 25 * 3600000.0 + 61 * 60000 + 61000 + 1001},
      {{1970, 0, 1, 0, 0, 0, 1.9}, 1}, // fields are whole numbers
      {{1969, 11, 31, 23, 59, 59, 999}, -1},
      {{275760, 8, 13}, 8.64e15}, // the last valid day
  };
  for (const Case &c : cases) {
    JsvLocked d(fromArgs(c.args));
    EXPECT_EQ(jswrap_date_getTime(d.get()), c.want) << c.args[0] << "," << c.args[1];
  }
  // Reading the fields back shows that 29 February stays in month 1 and is not carried into March.
  JsvLocked leap(fromArgs({2000, 1, 29}));
  EXPECT_EQ(num(jswrap_date_getDate(leap.get())), 29);
  EXPECT_EQ(num(jswrap_date_getMonth(leap.get())), 1);
}

TEST_F(Date, OneArgumentIsATimeATextOrADate) {
  JsvLocked ms(fromOne(JsvLocked(jsvNewFromFloat(1318258080000)).get()));
  EXPECT_EQ(jswrap_date_getTime(ms.get()), 1318258080000);
  JsvLocked text(fromOne(JsvLocked(jsvNewFromString("Dec 25, 1995 13:30:00")).get()));
  EXPECT_EQ(jswrap_date_getTime(text.get()), 819898200000);
  // A Date argument gives a new object with the same time, not another lock on the first one.
  JsvLocked copy(fromOne(ms.get()));
  EXPECT_EQ(jswrap_date_getTime(copy.get()), 1318258080000);
  EXPECT_NE(copy.get(), ms.get());

  // An unsupported type only prints a warning. A date at time 0 is still returned, so it has to be
  // unlocked here.
  JsVar *fromObject = nullptr;
  EXPECT_EQ(raised([&] { fromObject = fromOne(JsvLocked(jsvNewWithFlags(JSV_OBJECT)).get()); }),
            "WARNING: Variables of type Object are not supported in date constructor\n");
  EXPECT_EQ(jswrap_date_getTime(fromObject), 0);
  jsvUnLock(fromObject);
}

TEST_F(Date, NowAndNoArgumentsAreTheSystemTimeInWholeMilliseconds) {
  // The clock may give fractions of a millisecond while now() is whole, so the bounds are rounded
  // outwards. With a clock at 1000.7, now() may be 1000, which an unrounded lower bound would
  // reject.
  double before = std::floor(jshGetMillisecondsFromTime(jshGetSystemTime()));
  double now = jswrap_date_now();
  JsvLocked d(jswrap_date_constructor(JsvLocked(jsvNewWithFlags(JSV_ARRAY)).get()));
  double after = std::ceil(jshGetMillisecondsFromTime(jshGetSystemTime()));
  EXPECT_EQ(now, std::trunc(now));
  EXPECT_LE(before, now);
  EXPECT_LE(now, jswrap_date_getTime(d.get()));
  EXPECT_LE(jswrap_date_getTime(d.get()), after);
}

TEST_F(Date, InvalidAndOutOfRangeDatesGiveNaNAndInvalidDate) {
  // 8.64e15 is below 2^53, so adding or subtracting 1 gives a distinct double just outside the
  // limit. 14 September 275760 is the day after the last valid one. The vector owns these dates
  // until the loop unlocks them.
  std::vector<JsVar *> dates = {
      jswrap_date_from_milliseconds(NaN),
      jswrap_date_from_milliseconds(8.64e15 + 1),
      jswrap_date_from_milliseconds(-8.64e15 - 1),
      jswrap_date_from_milliseconds(std::numeric_limits<double>::infinity()),
      fromArgs({275760, 8, 14}),
      fromArgs({2020, NaN}),
      fromArgs({1e300, 0}),
      fromArgs({2020, 1e300}),
      fromArgs({2020, 0, 1, std::numeric_limits<double>::infinity()}),
      fromOne(JsvLocked(jsvNewFromString("no date")).get()),
  };
  for (JsVar *d : dates) {
    EXPECT_TRUE(std::isnan(jswrap_date_getTime(d)));
    for (double f : fieldsOf(d)) EXPECT_TRUE(std::isnan(f));
    EXPECT_EQ(str(jswrap_date_toString(d)), "Invalid Date");
    EXPECT_EQ(str(jswrap_date_toUTCString(d)), "Invalid Date");
    // For the same invalid date toJSON gives null without an error, whereas toISOString below
    // raises one and returns nothing.
    EXPECT_TRUE(jsvIsNull(JsvLocked(jswrap_date_toJSON(d)).get()));
    EXPECT_EQ(jswrap_date_getTimezoneOffset(d), 0);
    JsVar *iso = nullptr;
    EXPECT_EQ(raised([&] { iso = jswrap_date_toISOString(d); }), "Invalid time value");
    EXPECT_EQ(iso, nullptr);
    jsvUnLock(d);
  }
  // A receiver that is not a Date at all behaves like an invalid date and raises no error.
  JsvLocked notADate(jsvNewFromInteger(5));
  EXPECT_TRUE(std::isnan(jswrap_date_getTime(notADate.get())));
  EXPECT_EQ(str(jswrap_date_toString(notADate.get())), "Invalid Date");
}

TEST_F(Date, InstancesFindTheDatePrototypeList) {
  JsvLocked d(jswrap_date_from_milliseconds(0));
  JsvLocked getter(jswFindBuiltInFunction(d.get(), "getFullYear"));
  ASSERT_TRUE(jsvIsNativeFunction(getter.get()));
  // Comparing the pointer proves that the lookup on an instance reached this getter and not
  // another function of that name.
  EXPECT_EQ(jsvGetNativeFunctionPtr(getter.get()),
            reinterpret_cast<JsNativeFunction>(&jswrap_date_getFullYear));
}

// ---- text ---------------------------------------------------------------------------------------

TEST_F(Date, TextForms) {
  struct Case {
    double time;
    const char *string, *utc, *iso;
  };
  // The 7 ms in the second case appear only in the ISO text, as .007. Years beyond four digits or
  // below zero get a sign and six digits there, as in -000001, while the other two forms write day
  // and year without padding.
  const Case cases[] = {
      {0, "Thu Jan 1 1970 00:00:00 GMT+0000", "Thu, 1 Jan 1970 00:00:00 GMT",
       "1970-01-01T00:00:00.000Z"},
      {819898200007, "Mon Dec 25 1995 13:30:00 GMT+0000", "Mon, 25 Dec 1995 13:30:00 GMT",
       "1995-12-25T13:30:00.007Z"},
      {-1, "Wed Dec 31 1969 23:59:59 GMT+0000", "Wed, 31 Dec 1969 23:59:59 GMT",
       "1969-12-31T23:59:59.999Z"},
      {8.64e15, "Sat Sep 13 275760 00:00:00 GMT+0000", "Sat, 13 Sep 275760 00:00:00 GMT",
       "+275760-09-13T00:00:00.000Z"},
      {-62198755200000, "Fri Jan 1 -1 00:00:00 GMT+0000", "Fri, 1 Jan -1 00:00:00 GMT",
       "-000001-01-01T00:00:00.000Z"},
  };
  for (const Case &c : cases) {
    JsvLocked d(jswrap_date_from_milliseconds(c.time));
    EXPECT_EQ(str(jswrap_date_toString(d.get())), c.string);
    EXPECT_EQ(str(jswrap_date_toUTCString(d.get())), c.utc);
    EXPECT_EQ(str(jswrap_date_toISOString(d.get())), c.iso);
    EXPECT_EQ(str(jswrap_date_toJSON(d.get())), c.iso);
  }
}

// ---- parsing ------------------------------------------------------------------------------------

TEST_F(Date, ParseForms) {
  struct Case {
    const char *text;
    double want;
  };
  constexpr double H = 3600000, M = 60000;
  // A zone ahead of GMT is subtracted: 14:48 at +0100 is 13:48 GMT. Missing parts default to 1
  // January 1970 at midnight, so "Dec 25" is day 358 and "Dec" is day 334. An unknown month keeps
  // those defaults and gives 0, but a text with nothing usable at its start gives NaN. A fraction
  // of .5 is 500 ms. The year 275760 case lies one millisecond past the limit.
  const Case cases[] = {
      {"2011-10-10T14:48:00", 1318258080000},
      {"2011-10-10T14:48:00+0100", 1318258080000 - H},
      {"2011-10-10T14:48:00 -0130", 1318258080000 + H + 30 * M},
      {"2011-10-10T14:48:00+01:00", 1318258080000 - H},
      {"2011-10-10T14:48:00.5Z", 1318258080500},
      {"2011-10-10T14:48:09.123Z", 1318258089123},
      {"2011-10-10 14:48", 1318258080000},
      {"2011-10-10T08:09:09", 1318204800000 + 8 * H + 9 * M + 9000}, // 08, 09 are decimal
      {"2011-10-10", 1318204800000},
      {"2011-10", 1317427200000},
      {"2011", 1293840000000},
      {"Dec 25, 1995 13:30:00", 819898200000},
      {"Dec 25 1995 13:30 GMT+0100", 819898200000 - H},
      {"december 25, 1995", 819849600000},
      {"Mon, 25 Dec 1995 13:30:00 +0430", 819898200000 - 4 * H - 30 * M},
      {"Mon, 25 Dec 1995 13:30:00", 819898200000},
      {"Monday, 25 Dec 1995", 819849600000},
      {"Mon Dec 25 1995 13:30:00 GMT+0000", 819898200000},
      {"Dec 25", 30931200000}, // no year: 1970
      {"Dec", 28857600000},
      {"Thu, 1 Foo 2000", 0}, // an unknown month ends the parse
      {"+275760-09-13T00:00:00.000Z", 8.64e15},
      {"-000001-01-01T00:00:00.000Z", -62198755200000},
      {"275760-09-13T00:00:00.001Z", NaN},
      {"no date", NaN},
      {"", NaN},
      {"?", NaN},
      {"\"Dec 25", NaN},
  };
  for (const Case &c : cases) {
    double got = parse(c.text);
    // NaN is not equal to itself, so it needs a check of its own.
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << c.text << " gave " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
  // A null pointer, which is undefined, and a number are not texts, and both give NaN.
  EXPECT_TRUE(std::isnan(jswrap_date_parse(nullptr)));
  EXPECT_TRUE(std::isnan(jswrap_date_parse(JsvLocked(jsvNewFromInteger(5)).get())));
}

TEST_F(Date, ParseReadsBackEveryTextItWrites) {
  for (double t : {0.0, 819898200000.0, -1000.0, 951782400000.0, 4107542400000.0, -62198755200000.0,
                   8.64e15, 1318258089123.0}) {
    JsvLocked d(jswrap_date_from_milliseconds(t));
    // toString and toUTCString write no milliseconds, so 1318258089123 can only come back as
    // 1318258089000. The ISO text keeps them and must give the exact time.
    double whole = std::floor(t / 1000) * 1000;
    for (JsVar *(*form)(JsVar *) : {jswrap_date_toString, jswrap_date_toUTCString}) {
      JsvLocked text(form(d.get()));
      EXPECT_EQ(jswrap_date_parse(text.get()), whole) << textOf(text.get());
    }
    JsvLocked iso(jswrap_date_toISOString(d.get()));
    EXPECT_EQ(jswrap_date_parse(iso.get()), t) << textOf(iso.get());
  }
}

} // namespace

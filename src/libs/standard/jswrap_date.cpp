// Date. The calendar is the proleptic Gregorian one, computed with floor division so that dates
// before 1970 come out as they do after it; times are clipped to the 8.64e15 ms either side of the
// epoch that JavaScript allows (about 275,760 years), beyond which a date is invalid and every
// field is NaN. The parser reads the text as the lexer's tokens, taking number tokens as decimal
// digits (a leading 0 is not octal here: "+0430", "08"). Lock contract as in jswrap_date.h.
#include "jswrap_date.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "jshardware.h"
#include "jslex.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jswrapper.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double MS_PER_DAY = 86400000;
constexpr double TIME_LIMIT = 8.64e15; // milliseconds either side of the epoch
constexpr double YEAR_LIMIT = 400000;  // beyond any valid date; keeps day arithmetic in range
constexpr const char *MS = "ms";

// First day of each month (and the year's length last), common and leap years.
constexpr int DAYS[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr int LPDAYS[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
constexpr const char *MONTHNAMES[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char *DAYNAMES[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// ---- calendar arithmetic ------------------------------------------------------------------------
// A time as JavaScript keeps it: NaN when not finite or out of range, else whole milliseconds.
double timeClip(double t) {
  if (!std::isfinite(t) || std::fabs(t) > TIME_LIMIT) return NaN;
  return std::trunc(t) + 0.0; // + 0.0 turns -0 into 0
}

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool isLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
const int *monthTable(int64_t y) { return isLeapYear(y) ? LPDAYS : DAYS; }

// Days from 1970-01-01 to January 1st of year y.
int64_t daysBeforeYear(int64_t y) {
  return 365 * (y - 1970) + floorDiv(y - 1969, 4) - floorDiv(y - 1901, 100) +
         floorDiv(y - 1601, 400);
}

struct CalendarDate {
  int year;
  int month; // 0-11
  int day;   // 1-31
  int dow;   // 0 = Sunday
};

// The calendar date of day number `day` (days since 1970-01-01), |day| well below 2^40.
CalendarDate getCalendarDate(int64_t day) {
  int64_t y = 1970 + floorDiv(day * 400, 146097); // 146097 days in 400 years
  while (daysBeforeYear(y) > day) y--;
  while (daysBeforeYear(y + 1) <= day) y++;
  int64_t r = day - daysBeforeYear(y);
  const int *table = monthTable(y);
  int m = 11;
  while (m > 0 && table[m] > r) m--;
  int dow = static_cast<int>(((day + 4) % 7 + 7) % 7); // 1970-01-01 was a Thursday
  return CalendarDate{static_cast<int>(y), m, static_cast<int>(r - table[m] + 1), dow};
}

// The day number of a date given as whole numbers, months beyond 0 .. 11 carried into the year
// and days beyond the month's counted on; NaN when any is not finite or the year is far out.
double fromCalenderDate(double year, double month, double day) {
  if (!std::isfinite(year) || !std::isfinite(month) || !std::isfinite(day)) return NaN;
  double y = year + std::floor(month / 12);
  double m = month - std::floor(month / 12) * 12;
  if (!(std::fabs(y) <= YEAR_LIMIT) || !(m >= 0 && m < 12)) return NaN;
  int64_t yi = static_cast<int64_t>(y);
  return static_cast<double>(daysBeforeYear(yi) + monthTable(yi)[static_cast<int>(m)]) + day - 1;
}

// A valid time cut into its day number and time of day, with the zone offset (always 0 here).
struct TimeInDay {
  int64_t daysSinceEpoch;
  int ms, seconds, minutes, hours;
  int zone; // minutes east of UTC
};

TimeInDay getTimeFromMilliSeconds(double time) {
  double day = std::floor(time / MS_PER_DAY);
  int t = static_cast<int>(time - day * MS_PER_DAY); // 0 .. 86399999
  return TimeInDay{
      static_cast<int64_t>(day), t % 1000, t / 1000 % 60, t / 60000 % 60, t / 3600000, 0};
}

// The time of fields that need not be in their ranges (NaN stays NaN).
double fromTimeInDay(double day, double hours, double minutes, double seconds, double ms,
                     double zone) {
  return day * MS_PER_DAY + hours * 3600000 + minutes * 60000 + seconds * 1000 + ms - zone * 60000;
}

// ---- Date objects -------------------------------------------------------------------------------
// The time a date object holds, clipped; NaN for anything that is not one.
double timeOf(JsVar *date) {
  if (!jsvIsObject(date)) return NaN;
  JsvLocked ms(jsvObjectGetChild(date, MS, 0));
  return ms ? timeClip(jsvGetFloat(ms.get())) : NaN;
}

bool hasTime(JsVar *v) {
  if (!jsvIsObject(v)) return false;
  JsvLocked ms(jsvObjectGetChild(v, MS, 0));
  return jsvIsNumeric(ms.get());
}

struct DateParts {
  bool valid;
  TimeInDay time;
  CalendarDate date;
};

DateParts partsOf(JsVar *date) {
  double t = timeOf(date);
  if (std::isnan(t)) return DateParts{false, {}, {}};
  TimeInDay time = getTimeFromMilliSeconds(t);
  return DateParts{true, time, getCalendarDate(time.daysSinceEpoch)};
}

// One field of a date as a number; NaN for an invalid date.
[[nodiscard]] JsVar *field(JsVar *date, int (*pick)(const DateParts &)) {
  DateParts p = partsOf(date);
  return p.valid ? jsvNewFromInteger(pick(p)) : jsvNewFromFloat(NaN);
}

// ---- the constructor ----------------------------------------------------------------------------
double timeFromValue(JsVar *v) {
  if (jsvIsNumeric(v)) return jsvGetFloat(v);
  if (jsvIsString(v)) return jswrap_date_parse(v);
  if (hasTime(v)) return timeOf(v);
  jsWarn("Variables of type %t are not supported in date constructor", v);
  return 0;
}

// Argument i as a whole number, `missing` when not given; NaN stays NaN.
double fieldArgument(JsVar *args, JsVarInt i, double missing) {
  if (i >= jsvGetArrayLength(args)) return missing;
  JsvLocked v(jsvGetArrayItem(args, i));
  return std::trunc(jsvGetFloat(v.get()));
}

double timeFromFields(JsVar *args) {
  double year = fieldArgument(args, 0, NaN);
  if (year >= 0 && year <= 99) year += 1900;
  double day = fromCalenderDate(year, fieldArgument(args, 1, 0), fieldArgument(args, 2, 1));
  return fromTimeInDay(day, fieldArgument(args, 3, 0), fieldArgument(args, 4, 0),
                       fieldArgument(args, 5, 0), fieldArgument(args, 6, 0), 0);
}

// ---- the parser ---------------------------------------------------------------------------------
// The fields as read so far: 1970-01-01 00:00:00.000 at offset 0 until the text says otherwise.
struct DateFields {
  double year = 1970, month = 0, day = 1;
  double hours = 0, minutes = 0, seconds = 0, ms = 0;
  double zone = 0; // minutes east of UTC
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The leading decimal digits of a text.
double decimalValue(const char *s) {
  double v = 0;
  for (; isDigit(*s); s++) v = v * 10 + (*s - '0');
  return v;
}

// The current token's text, terminated (the lexer terminates it only when asked).
const char *tokenText(JsLex *lex) { return jslGetTokenValueAsString(lex); }

bool accept(JsLex *lex, int tok) {
  if (lex->tok != tok) return false;
  jslGetNextToken(lex);
  return true;
}

bool _parse_int(JsLex *lex, double *out) {
  if (lex->tok != TK_INT) return false;
  *out = decimalValue(tokenText(lex));
  jslGetNextToken(lex);
  return true;
}

bool startsWithName(const char *word, const char *name) {
  if (std::strlen(word) < 3) return false;
  for (int i = 0; i < 3; i++)
    if ((word[i] | 0x20) != (name[i] | 0x20)) return false;
  return true;
}

// The month named by a word's first three letters, or -1.
int getMonth(const char *word) {
  for (int m = 0; m < 12; m++)
    if (startsWithName(word, MONTHNAMES[m])) return m;
  return -1;
}

bool isDayName(const char *word) {
  for (const char *name : DAYNAMES)
    if (startsWithName(word, name)) return true;
  return false;
}

// Seconds with up to three digits of fraction, read from the token's text, so that "13.123"
// gives 123 ms exactly.
bool parseSeconds(JsLex *lex, DateFields *f) {
  if (lex->tok != TK_INT && lex->tok != TK_FLOAT) return false;
  f->seconds = decimalValue(tokenText(lex));
  if (const char *point = std::strchr(tokenText(lex), '.')) {
    double ms = 0;
    const char *d = point + 1;
    for (int i = 0; i < 3; i++) ms = ms * 10 + (isDigit(*d) ? *d++ - '0' : 0);
    f->ms = ms;
  }
  jslGetNextToken(lex);
  return true;
}

// An optional "GMT" (or "UTC", "Z"), then an optional signed offset "+hhmm" or "+hh:mm".
void parseZone(JsLex *lex, DateFields *f) {
  if (lex->tok == TK_ID) {
    const char *word = tokenText(lex);
    if (!std::strcmp(word, "GMT") || !std::strcmp(word, "UTC") || !std::strcmp(word, "Z"))
      jslGetNextToken(lex);
  }
  double sign = lex->tok == '-' ? -1 : 1;
  if (!accept(lex, '+') && !accept(lex, '-')) return;
  double hhmm;
  if (!_parse_int(lex, &hhmm)) return;
  double hours = std::floor(hhmm / 100), minutes = std::fmod(hhmm, 100);
  double mm;
  if (accept(lex, ':') && _parse_int(lex, &mm)) {
    hours = hhmm;
    minutes = mm;
  }
  f->zone = sign * (hours * 60 + minutes);
}

// The time after its hours: ":mm", ":ss[.sss]", then the zone (also after a shorter time).
void _parse_time(JsLex *lex, DateFields *f) {
  if (accept(lex, ':') && _parse_int(lex, &f->minutes) && accept(lex, ':')) parseSeconds(lex, f);
  parseZone(lex, f);
}

// A year, with a sign for years before 1 AD.
bool parseYear(JsLex *lex, DateFields *f) {
  double sign = lex->tok == '-' ? -1 : 1;
  if (lex->tok == '+' || lex->tok == '-') jslGetNextToken(lex);
  if (!_parse_int(lex, &f->year)) return false;
  f->year *= sign;
  return true;
}

// Hours as a number, then the rest of the time.
void parseTimeFromHours(JsLex *lex, DateFields *f) {
  if (_parse_int(lex, &f->hours)) _parse_time(lex, f);
}

// "[+-]yyyy-mm-dd" then "Thh..." (or " hh...").
void parseIsoForm(JsLex *lex, DateFields *f) {
  if (!parseYear(lex, f)) return;
  if (!accept(lex, '-') || !_parse_int(lex, &f->month)) return;
  f->month -= 1;
  if (!accept(lex, '-') || !_parse_int(lex, &f->day)) return;
  const char *word = lex->tok == TK_ID ? tokenText(lex) : "";
  if ((word[0] == 'T' || word[0] == 't') && isDigit(word[1])) {
    f->hours = decimalValue(word + 1);
    jslGetNextToken(lex);
    _parse_time(lex, f);
  } else {
    parseTimeFromHours(lex, f);
  }
}

// After the month's word: "dd[,] yyyy hh...".
void parseAfterMonth(JsLex *lex, DateFields *f) {
  if (!_parse_int(lex, &f->day)) return;
  accept(lex, ',');
  if (parseYear(lex, f)) parseTimeFromHours(lex, f);
}

// A month's word at the current token: its index stored, true; else false.
bool parseMonthName(JsLex *lex, DateFields *f) {
  int month = lex->tok == TK_ID ? getMonth(tokenText(lex)) : -1;
  if (month < 0) return false;
  f->month = month;
  jslGetNextToken(lex);
  return true;
}

// "Mon, dd Mon yyyy hh..." or "Mon Mon dd yyyy hh..." (the comma optional in both).
void parseDayNameForm(JsLex *lex, DateFields *f) {
  jslGetNextToken(lex);
  accept(lex, ',');
  if (parseMonthName(lex, f)) {
    parseAfterMonth(lex, f);
  } else if (_parse_int(lex, &f->day) && parseMonthName(lex, f) && parseYear(lex, f)) {
    parseTimeFromHours(lex, f);
  }
}

// Reads the fields from the lexer's tokens; false when the text starts no known form.
bool parseFields(JsLex *lex, DateFields *f) {
  if (lex->tok == TK_INT || lex->tok == '+' || lex->tok == '-') {
    parseIsoForm(lex, f);
    return true;
  }
  if (lex->tok != TK_ID) return false;
  if (isDayName(tokenText(lex))) {
    parseDayNameForm(lex, f);
    return true;
  }
  if (!parseMonthName(lex, f)) return false;
  parseAfterMonth(lex, f);
  return true;
}

// ---- setters ------------------------------------------------------------------------------------
// The fields of a time in the order the setters name them.
enum DateField { F_YEAR, F_MONTH, F_DAY, F_HOURS, F_MINUTES, F_SECONDS, F_MS, F_COUNT };

// Replaces up to `most` fields from `first` on with the arguments (fewer when fewer are given),
// keeps the others, stores the new time and returns it. A date that is invalid stays so, except
// that setting its year starts from time 0; a setter given no argument makes the date invalid.
double setFields(JsVar *date, JsVar *args, DateField first, int most) {
  if (!hasTime(date)) {
    jsExceptionHere(JSET_TYPEERROR, "Expecting a Date, got %t", date);
    return NaN;
  }
  double t = timeOf(date);
  if (std::isnan(t) && first == F_YEAR) t = 0;
  JsVarInt given = jsvGetArrayLength(args);
  double result = NaN;
  if (!std::isnan(t) && given > 0) {
    TimeInDay time = getTimeFromMilliSeconds(t);
    CalendarDate cal = getCalendarDate(time.daysSinceEpoch);
    double f[F_COUNT] = {double(cal.year),   double(cal.month),    double(cal.day),
                         double(time.hours), double(time.minutes), double(time.seconds),
                         double(time.ms)};
    for (int i = 0; i < most && i < given; i++) f[first + i] = fieldArgument(args, i, NaN);
    double day = fromCalenderDate(f[F_YEAR], f[F_MONTH], f[F_DAY]);
    result = timeClip(fromTimeInDay(day, f[F_HOURS], f[F_MINUTES], f[F_SECONDS], f[F_MS], 0));
  }
  jsvObjectSetChildAndUnLock(date, MS, jsvNewFromFloat(result));
  return result;
}

// ---- text ---------------------------------------------------------------------------------------
[[nodiscard]] JsVar *invalidDateText() { return jsvNewFromString("Invalid Date"); }

} // namespace

// ---- native side --------------------------------------------------------------------------------

JsVar *jswrap_date_from_milliseconds(JsVarFloat time) {
  JsvLocked date(jspNewObject(nullptr, "Date"));
  if (!date) return nullptr;
  jsvObjectSetChildAndUnLock(date.get(), MS, jsvNewFromFloat(timeClip(time)));
  return date.release();
}

// ---- JavaScript members -------------------------------------------------------------------------

JSW_CLASS(Date, jswrap_date_constructor, 0x0011);
JsVar *jswrap_date_constructor(JsVar *args) {
  JsVarInt count = jsvGetArrayLength(args);
  double time;
  if (count == 0) {
    time = jswrap_date_now();
  } else if (count == 1) {
    JsvLocked value(jsvGetArrayItem(args, 0));
    time = timeFromValue(value.get());
  } else {
    time = timeFromFields(args);
  }
  return jswrap_date_from_milliseconds(time);
}

JSW_STATIC(Date, "now", jswrap_date_now, 0x0006);
JsVarFloat jswrap_date_now() { return std::floor(jshGetMillisecondsFromTime(jshGetSystemTime())); }

JSW_STATIC(Date, "parse", jswrap_date_parse, 0x000e);
JsVarFloat jswrap_date_parse(JsVar *str) {
  if (!jsvIsString(str)) return NaN;
  JsLex lex;
  jslInit(&lex, str);
  DateFields f;
  bool known = parseFields(&lex, &f);
  jslKill(&lex);
  if (!known) return NaN;
  double day = fromCalenderDate(std::trunc(f.year), std::trunc(f.month), std::trunc(f.day));
  return timeClip(fromTimeInDay(day, f.hours, f.minutes, f.seconds, f.ms, f.zone));
}

// Date.UTC(year, month[, day, hours, minutes, seconds, ms]): the time of those fields in UTC.
JSW_STATIC(Date, "UTC", jswrap_date_UTC, 0x0016);
JsVarFloat jswrap_date_UTC(JsVar *args) { return timeClip(timeFromFields(args)); }

JSW_METHOD(Date, "setTime", jswrap_date_setTime, 0x800e);
JsVarFloat jswrap_date_setTime(JsVar *parent, JsVar *time) {
  if (!hasTime(parent)) {
    jsExceptionHere(JSET_TYPEERROR, "Expecting a Date, got %t", parent);
    return NaN;
  }
  double t = timeClip(jsvGetFloat(time));
  jsvObjectSetChildAndUnLock(parent, MS, jsvNewFromFloat(t));
  return t;
}

// The UTC setters are the local ones: there are no time zones.
JSW_METHOD(Date, "setMilliseconds", jswrap_date_setMilliseconds, 0x8016);
JsVarFloat jswrap_date_setMilliseconds(JsVar *parent, JsVar *args) {
  return setFields(parent, args, F_MS, 1);
}
JSW_METHOD(Date, "setUTCMilliseconds", jswrap_date_setUTCMilliseconds, 0x8016);
JsVarFloat jswrap_date_setUTCMilliseconds(JsVar *parent, JsVar *args) {
  return jswrap_date_setMilliseconds(parent, args);
}

JSW_METHOD(Date, "setSeconds", jswrap_date_setSeconds, 0x8016);
JsVarFloat jswrap_date_setSeconds(JsVar *parent, JsVar *args) {
  return setFields(parent, args, F_SECONDS, 2);
}
JSW_METHOD(Date, "setUTCSeconds", jswrap_date_setUTCSeconds, 0x8016);
JsVarFloat jswrap_date_setUTCSeconds(JsVar *parent, JsVar *args) {
  return jswrap_date_setSeconds(parent, args);
}

JSW_METHOD(Date, "setMinutes", jswrap_date_setMinutes, 0x8016);
JsVarFloat jswrap_date_setMinutes(JsVar *parent, JsVar *args) {
  return setFields(parent, args, F_MINUTES, 3);
}
JSW_METHOD(Date, "setUTCMinutes", jswrap_date_setUTCMinutes, 0x8016);
JsVarFloat jswrap_date_setUTCMinutes(JsVar *parent, JsVar *args) {
  return jswrap_date_setMinutes(parent, args);
}

JSW_METHOD(Date, "setHours", jswrap_date_setHours, 0x8016);
JsVarFloat jswrap_date_setHours(JsVar *parent, JsVar *args) {
  return setFields(parent, args, F_HOURS, 4);
}
JSW_METHOD(Date, "setUTCHours", jswrap_date_setUTCHours, 0x8016);
JsVarFloat jswrap_date_setUTCHours(JsVar *parent, JsVar *args) {
  return jswrap_date_setHours(parent, args);
}

JSW_METHOD(Date, "setDate", jswrap_date_setDate, 0x8016);
JsVarFloat jswrap_date_setDate(JsVar *parent, JsVar *args) {
  return setFields(parent, args, F_DAY, 1);
}
JSW_METHOD(Date, "setUTCDate", jswrap_date_setUTCDate, 0x8016);
JsVarFloat jswrap_date_setUTCDate(JsVar *parent, JsVar *args) {
  return jswrap_date_setDate(parent, args);
}

JSW_METHOD(Date, "setMonth", jswrap_date_setMonth, 0x8016);
JsVarFloat jswrap_date_setMonth(JsVar *parent, JsVar *args) {
  return setFields(parent, args, F_MONTH, 2);
}
JSW_METHOD(Date, "setUTCMonth", jswrap_date_setUTCMonth, 0x8016);
JsVarFloat jswrap_date_setUTCMonth(JsVar *parent, JsVar *args) {
  return jswrap_date_setMonth(parent, args);
}

JSW_METHOD(Date, "setFullYear", jswrap_date_setFullYear, 0x8016);
JsVarFloat jswrap_date_setFullYear(JsVar *parent, JsVar *args) {
  return setFields(parent, args, F_YEAR, 3);
}
JSW_METHOD(Date, "setUTCFullYear", jswrap_date_setUTCFullYear, 0x8016);
JsVarFloat jswrap_date_setUTCFullYear(JsVar *parent, JsVar *args) {
  return jswrap_date_setFullYear(parent, args);
}

JSW_METHOD(Date, "getTime", jswrap_date_getTime, 0x8006);
JsVarFloat jswrap_date_getTime(JsVar *parent) { return timeOf(parent); }
JSW_METHOD(Date, "valueOf", jswrap_date_valueOf, 0x8006);
JsVarFloat jswrap_date_valueOf(JsVar *parent) { return jswrap_date_getTime(parent); }

// There are no time zones: every date is UTC, and the UTC getters and setters do what the local
// ones do (through entry points of their own, so that each function is named as it is looked up).
JSW_METHOD(Date, "getTimezoneOffset", jswrap_date_getTimezoneOffset, 0x8004);
JsVarInt jswrap_date_getTimezoneOffset(JsVar *) { return 0; }

JSW_METHOD(Date, "getHours", jswrap_date_getHours, 0x8001);
JsVar *jswrap_date_getHours(JsVar *parent) {
  return field(parent, [](const DateParts &p) { return p.time.hours; });
}
JSW_METHOD(Date, "getUTCHours", jswrap_date_getUTCHours, 0x8001);
JsVar *jswrap_date_getUTCHours(JsVar *parent) { return jswrap_date_getHours(parent); }

JSW_METHOD(Date, "getMinutes", jswrap_date_getMinutes, 0x8001);
JsVar *jswrap_date_getMinutes(JsVar *parent) {
  return field(parent, [](const DateParts &p) { return p.time.minutes; });
}
JSW_METHOD(Date, "getUTCMinutes", jswrap_date_getUTCMinutes, 0x8001);
JsVar *jswrap_date_getUTCMinutes(JsVar *parent) { return jswrap_date_getMinutes(parent); }

JSW_METHOD(Date, "getSeconds", jswrap_date_getSeconds, 0x8001);
JsVar *jswrap_date_getSeconds(JsVar *parent) {
  return field(parent, [](const DateParts &p) { return p.time.seconds; });
}
JSW_METHOD(Date, "getUTCSeconds", jswrap_date_getUTCSeconds, 0x8001);
JsVar *jswrap_date_getUTCSeconds(JsVar *parent) { return jswrap_date_getSeconds(parent); }

JSW_METHOD(Date, "getMilliseconds", jswrap_date_getMilliseconds, 0x8001);
JsVar *jswrap_date_getMilliseconds(JsVar *parent) {
  return field(parent, [](const DateParts &p) { return p.time.ms; });
}
JSW_METHOD(Date, "getUTCMilliseconds", jswrap_date_getUTCMilliseconds, 0x8001);
JsVar *jswrap_date_getUTCMilliseconds(JsVar *parent) { return jswrap_date_getMilliseconds(parent); }

JSW_METHOD(Date, "getDay", jswrap_date_getDay, 0x8001);
JsVar *jswrap_date_getDay(JsVar *parent) {
  return field(parent, [](const DateParts &p) { return p.date.dow; });
}
JSW_METHOD(Date, "getUTCDay", jswrap_date_getUTCDay, 0x8001);
JsVar *jswrap_date_getUTCDay(JsVar *parent) { return jswrap_date_getDay(parent); }

JSW_METHOD(Date, "getDate", jswrap_date_getDate, 0x8001);
JsVar *jswrap_date_getDate(JsVar *parent) {
  return field(parent, [](const DateParts &p) { return p.date.day; });
}
JSW_METHOD(Date, "getUTCDate", jswrap_date_getUTCDate, 0x8001);
JsVar *jswrap_date_getUTCDate(JsVar *parent) { return jswrap_date_getDate(parent); }

JSW_METHOD(Date, "getMonth", jswrap_date_getMonth, 0x8001);
JsVar *jswrap_date_getMonth(JsVar *parent) {
  return field(parent, [](const DateParts &p) { return p.date.month; });
}
JSW_METHOD(Date, "getUTCMonth", jswrap_date_getUTCMonth, 0x8001);
JsVar *jswrap_date_getUTCMonth(JsVar *parent) { return jswrap_date_getMonth(parent); }

JSW_METHOD(Date, "getFullYear", jswrap_date_getFullYear, 0x8001);
JsVar *jswrap_date_getFullYear(JsVar *parent) {
  return field(parent, [](const DateParts &p) { return p.date.year; });
}
JSW_METHOD(Date, "getUTCFullYear", jswrap_date_getUTCFullYear, 0x8001);
JsVar *jswrap_date_getUTCFullYear(JsVar *parent) { return jswrap_date_getFullYear(parent); }

JSW_METHOD(Date, "toString", jswrap_date_toString, 0x8001);
JsVar *jswrap_date_toString(JsVar *parent) {
  DateParts p = partsOf(parent);
  if (!p.valid) return invalidDateText();
  char buf[64];
  quorvane_snprintf(buf, sizeof buf, "%s %s %d %d %02d:%02d:%02d GMT+0000", DAYNAMES[p.date.dow],
                    MONTHNAMES[p.date.month], p.date.day, p.date.year, p.time.hours, p.time.minutes,
                    p.time.seconds);
  return jsvNewFromString(buf);
}

// The date and the time halves of toString's text; with no locale, the locale forms are these.
JSW_METHOD(Date, "toDateString", jswrap_date_toDateString, 0x8001);
JsVar *jswrap_date_toDateString(JsVar *parent) {
  DateParts p = partsOf(parent);
  if (!p.valid) return invalidDateText();
  char buf[32];
  quorvane_snprintf(buf, sizeof buf, "%s %s %d %d", DAYNAMES[p.date.dow], MONTHNAMES[p.date.month],
                    p.date.day, p.date.year);
  return jsvNewFromString(buf);
}

JSW_METHOD(Date, "toTimeString", jswrap_date_toTimeString, 0x8001);
JsVar *jswrap_date_toTimeString(JsVar *parent) {
  DateParts p = partsOf(parent);
  if (!p.valid) return invalidDateText();
  char buf[32];
  quorvane_snprintf(buf, sizeof buf, "%02d:%02d:%02d GMT+0000", p.time.hours, p.time.minutes,
                    p.time.seconds);
  return jsvNewFromString(buf);
}

JSW_METHOD(Date, "toLocaleString", jswrap_date_toLocaleString, 0x8001);
JsVar *jswrap_date_toLocaleString(JsVar *parent) { return jswrap_date_toString(parent); }

JSW_METHOD(Date, "toLocaleDateString", jswrap_date_toLocaleDateString, 0x8001);
JsVar *jswrap_date_toLocaleDateString(JsVar *parent) { return jswrap_date_toDateString(parent); }

JSW_METHOD(Date, "toLocaleTimeString", jswrap_date_toLocaleTimeString, 0x8001);
JsVar *jswrap_date_toLocaleTimeString(JsVar *parent) { return jswrap_date_toTimeString(parent); }

JSW_METHOD(Date, "toUTCString", jswrap_date_toUTCString, 0x8001);
JsVar *jswrap_date_toUTCString(JsVar *parent) {
  DateParts p = partsOf(parent);
  if (!p.valid) return invalidDateText();
  char buf[64];
  quorvane_snprintf(buf, sizeof buf, "%s, %d %s %d %02d:%02d:%02d GMT", DAYNAMES[p.date.dow],
                    p.date.day, MONTHNAMES[p.date.month], p.date.year, p.time.hours, p.time.minutes,
                    p.time.seconds);
  return jsvNewFromString(buf);
}

JSW_METHOD(Date, "toISOString", jswrap_date_toISOString, 0x8001);
JsVar *jswrap_date_toISOString(JsVar *parent) {
  DateParts p = partsOf(parent);
  if (!p.valid) {
    jsExceptionHere(JSET_RANGEERROR, "Invalid time value");
    return nullptr;
  }
  char year[16];
  int y = p.date.year;
  if (y >= 0 && y <= 9999) quorvane_snprintf(year, sizeof year, "%04d", y);
  else quorvane_snprintf(year, sizeof year, "%s%06d", y < 0 ? "-" : "+", y < 0 ? -y : y);
  char buf[64];
  quorvane_snprintf(buf, sizeof buf, "%s-%02d-%02dT%02d:%02d:%02d.%03dZ", year, p.date.month + 1,
                    p.date.day, p.time.hours, p.time.minutes, p.time.seconds, p.time.ms);
  return jsvNewFromString(buf);
}

JSW_METHOD(Date, "toJSON", jswrap_date_toJSON, 0x8001);
JsVar *jswrap_date_toJSON(JsVar *parent) {
  if (std::isnan(timeOf(parent))) return jsvNewWithFlags(JSV_NULL);
  return jswrap_date_toISOString(parent);
}

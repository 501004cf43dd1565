// Date: objects of class Date holding one number, "ms", the milliseconds since 1970-01-01 UTC;
// the calendar fields computed from it (proleptic Gregorian, no time zones: every date is UTC),
// the text forms, and a small parser over the lexer's tokens for the common textual dates. The
// clock is the hardware layer's. Lock contract: arguments are borrowed; every JsVar* returned is
// a new lock.
#pragma once

#include "jsvar.h"

// ---- native side --------------------------------------------------------------------------------
// A new Date for a time in milliseconds (also used for file times). Times that are not finite or
// lie more than 8.64e15 ms from the epoch make an invalid date; fractions of a millisecond are
// dropped.
[[nodiscard]] JsVar *jswrap_date_from_milliseconds(JsVarFloat time);

// ---- JavaScript members -------------------------------------------------------------------------
// Date(): now; Date(ms); Date(text) through Date.parse; Date(date) copies its time; Date(year,
// month[, day, hours, minutes, seconds, milliseconds]) with a missing day of 1, the rest 0, months
// past 0 .. 11 carried into the year and years 0 .. 99 taken as 1900 .. 1999.
[[nodiscard]] JsVar *jswrap_date_constructor(JsVar *args);
JsVarFloat jswrap_date_now();
// Milliseconds for a date text: ISO "2011-10-10T14:48:00.000+0100", "Dec 25, 1995 13:30:00",
// "Mon, 25 Dec 1995 13:30:00 +0430" and the forms toString and toUTCString write. Parts that do
// not match end the parse with what was read; NaN when the text starts no known form.
JsVarFloat jswrap_date_parse(JsVar *str);

// Date.UTC(year, month[, day, hours, minutes, seconds, ms]), read as the constructor reads them.
JsVarFloat jswrap_date_UTC(JsVar *args);
// The setters replace the fields they name (and those of their further arguments, as ES5 lists
// them), keep the rest and return the new time; a TypeError when `parent` is no Date.
JsVarFloat jswrap_date_setTime(JsVar *parent, JsVar *time);
JsVarFloat jswrap_date_setMilliseconds(JsVar *parent, JsVar *args);
JsVarFloat jswrap_date_setSeconds(JsVar *parent, JsVar *args);
JsVarFloat jswrap_date_setMinutes(JsVar *parent, JsVar *args);
JsVarFloat jswrap_date_setHours(JsVar *parent, JsVar *args);
JsVarFloat jswrap_date_setDate(JsVar *parent, JsVar *args);
JsVarFloat jswrap_date_setMonth(JsVar *parent, JsVar *args);
JsVarFloat jswrap_date_setFullYear(JsVar *parent, JsVar *args);
JsVarFloat jswrap_date_getTime(JsVar *parent);
JsVarInt jswrap_date_getTimezoneOffset(JsVar *parent);
// The fields are numbers, NaN for an invalid date.
[[nodiscard]] JsVar *jswrap_date_getHours(JsVar *parent);
[[nodiscard]] JsVar *jswrap_date_getMinutes(JsVar *parent);
[[nodiscard]] JsVar *jswrap_date_getSeconds(JsVar *parent);
[[nodiscard]] JsVar *jswrap_date_getMilliseconds(JsVar *parent);
[[nodiscard]] JsVar *jswrap_date_getDay(JsVar *parent);
[[nodiscard]] JsVar *jswrap_date_getDate(JsVar *parent);
[[nodiscard]] JsVar *jswrap_date_getMonth(JsVar *parent);
[[nodiscard]] JsVar *jswrap_date_getFullYear(JsVar *parent);
// "Thu Jan 1 1970 00:00:00 GMT+0000" / "Thu, 1 Jan 1970 00:00:00 GMT"; "Invalid Date" for an
// invalid date.
[[nodiscard]] JsVar *jswrap_date_toString(JsVar *parent);
[[nodiscard]] JsVar *jswrap_date_toUTCString(JsVar *parent);
// "1970-01-01T00:00:00.000Z" (years outside 0 .. 9999 as a sign and six digits); an invalid date
// raises an Error. toJSON gives the same text, or null for an invalid date.
[[nodiscard]] JsVar *jswrap_date_toISOString(JsVar *parent);
[[nodiscard]] JsVar *jswrap_date_toJSON(JsVar *parent);

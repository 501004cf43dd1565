// Date construction and fields: argument forms, carried and defaulted fields, the Gregorian
// leap years, dates before 1970, invalid dates and the limits of the range.
var errors = [];
function check(what, got, want) {
  if (got !== want && !(got !== got && want !== want))
    errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function fields(d) {
  return [d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes(),
          d.getSeconds(), d.getMilliseconds(), d.getDay()].join(",");
}

check("from 0", fields(new Date(0)), "1970,0,1,0,0,0,0,4");
check("from -1", fields(new Date(-1)), "1969,11,31,23,59,59,999,3");
check("2000-02-29", fields(new Date(2000, 1, 29)), "2000,1,29,0,0,0,0,2");
check("2100 is no leap year", fields(new Date(2100, 1, 29)), "2100,2,1,0,0,0,0,1");
check("a missing day is the 1st", new Date(1970, 0).getTime(), 0);
check("day 0", new Date(1970, 0, 0).getTime(), -86400000);
check("month 12", fields(new Date(2020, 12, 1)), "2021,0,1,0,0,0,0,5");
check("two-digit year", new Date(99, 0).getFullYear(), 1999);
check("all fields", new Date(2011, 9, 10, 14, 48, 9, 123).getTime(), 1318258089123);
check("fields carry", new Date(1970, 0, 1, 0, 0, 0, 86400000).getTime(), 86400000);
check("a copy", new Date(new Date(12345)).getTime(), 12345);
check("from text", new Date("Dec 25, 1995 13:30:00").getTime(), 819898200000);
check("valueOf", new Date(5).valueOf(), 5);
check("in arithmetic", new Date(10) - new Date(4), 6);
check("getTimezoneOffset", new Date(123456789).getTimezoneOffset(), 0);
check("without new", typeof Date(), "object");

var before = Date.now();
var now = new Date().getTime();
check("now is whole", now % 1, 0);
check("now in order", before <= now && now <= Date.now(), true);

check("last valid day", new Date(275760, 8, 13).getTime(), 8.64e15);
var invalid = [new Date(NaN), new Date(8.64e15 + 1), new Date(275760, 8, 14),
               new Date(2020, NaN), new Date("no date"), new Date(1e300, 0)];
for (var i = 0; i < invalid.length; i++) {
  var d = invalid[i];
  check("invalid " + i + " getTime", d.getTime(), NaN);
  check("invalid " + i + " getFullYear", d.getFullYear(), NaN);
  check("invalid " + i + " getHours", d.getHours(), NaN);
  check("invalid " + i + " toString", d.toString(), "Invalid Date");
}

result = errors.length == 0;

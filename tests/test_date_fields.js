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

// Date.UTC reads its fields as the constructor does.
check("Date.UTC", Date.UTC(2000, 0, 1), 946684800000);
check("Date.UTC defaults", Date.UTC(1970, 0), 0);
check("Date.UTC of a two-digit year", Date.UTC(99, 11), 944006400000);
check("Date.UTC carries months", Date.UTC(2000, 12, 1), Date.UTC(2001, 0, 1));
check("Date.UTC of NaN", Date.UTC(NaN, 0), NaN);
var u = new Date(Date.UTC(2020, 1, 29, 10, 20, 30, 400));
check("UTC getters", [u.getUTCFullYear(), u.getUTCMonth(), u.getUTCDate(), u.getUTCHours(),
      u.getUTCMinutes(), u.getUTCSeconds(), u.getUTCMilliseconds(), u.getUTCDay()].join(","),
      "2020,1,29,10,20,30,400,6");

// Setters: the fields named, their optional followers, carries, and the time returned.
var setters = [
  // [method, arguments, ISO text after, from 2020-02-29T10:20:30.400Z]
  ["setMilliseconds", [1001], "2020-02-29T10:20:31.001Z"],
  ["setSeconds", [-1, 5], "2020-02-29T10:19:59.005Z"],
  ["setMinutes", [61, 2, 3], "2020-02-29T11:01:02.003Z"],
  ["setHours", [5], "2020-02-29T05:20:30.400Z"],
  ["setUTCHours", [24, 0, 0, 0], "2020-03-01T00:00:00.000Z"],
  ["setDate", [0], "2020-01-31T10:20:30.400Z"],
  ["setMonth", [13, 5], "2021-02-05T10:20:30.400Z"],
  ["setFullYear", [2021], "2021-03-01T10:20:30.400Z"],
  ["setUTCFullYear", [2000, 0, 2], "2000-01-02T10:20:30.400Z"]
];
for (var i = 0; i < setters.length; i++) {
  var st = setters[i], dt = new Date(Date.UTC(2020, 1, 29, 10, 20, 30, 400));
  var returned = dt[st[0]].apply(dt, st[1]);
  check(st[0] + "(" + st[1] + ")", dt.toISOString(), st[2]);
  check(st[0] + " returns the time", returned, dt.getTime());
}
var inv = new Date(NaN);
check("setHours keeps an invalid date invalid", inv.setHours(1), NaN);
check("setFullYear of an invalid date starts from 0", inv.setFullYear(2001, 1, 3),
      Date.UTC(2001, 1, 3));
check("a setter without an argument", inv.setSeconds(), NaN);
check("setTime", new Date(5).setTime(1.9), 1);
var notDate = "nothing raised";
try { Date.prototype.setHours.call({}, 1); } catch (e) { notDate = e instanceof TypeError; }
check("a setter on a non-date", notDate, true);

// In + and == a Date is its text; in - and < its number.
var epoch = new Date(0);
check("date + string", "" + epoch, epoch.toString());
check("date + number", epoch + 1, epoch.toString() + "1");
check("date == its text", epoch == epoch.toString(), true);
check("date - number", epoch - 1, -1);
check("date < number", epoch < 1, true);

result = errors.length == 0;

// Date text: toString, toUTCString, toISOString and toJSON, and Date.parse over its forms,
// zones and partial texts, including every text the dates write.
var errors = [];
function check(what, got, want) {
  if (got !== want && !(got !== got && want !== want))
    errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}

var zero = new Date(0);
check("toString", zero.toString(), "Thu Jan 1 1970 00:00:00 GMT+0000");
check("toUTCString", zero.toUTCString(), "Thu, 1 Jan 1970 00:00:00 GMT");
check("toISOString", new Date(1318258089123).toISOString(), "2011-10-10T14:48:09.123Z");
check("extended year", new Date(8.64e15).toISOString(), "+275760-09-13T00:00:00.000Z");
check("toJSON", new Date(0).toJSON(), "1970-01-01T00:00:00.000Z");
check("toJSON of an invalid date", new Date(NaN).toJSON(), null);
var caught = "nothing";
try { new Date(NaN).toISOString(); } catch (e) { caught = e.message; }
check("toISOString of an invalid date", caught, "Invalid time value");

var H = 3600000;
// [text, Date.parse]
var texts = [
  ["2011-10-10T14:48:00", 1318258080000],
  ["2011-10-10T14:48:00+0100", 1318258080000 - H],
  ["2011-10-10T14:48:00+01:00", 1318258080000 - H],
  ["2011-10-10T14:48:00.250Z", 1318258080250],
  ["2011-10-10", 1318204800000],
  ["2011", 1293840000000],
  ["Dec 25, 1995 13:30:00", 819898200000],
  ["Mon, 25 Dec 1995 13:30:00", 819898200000],
  ["Mon, 25 Dec 1995 13:30:00 +0430", 819898200000 - 4.5 * H],
  ["Mon, 25 Dec 1995 13:30:00 GMT-0100", 819898200000 + H],
  ["Dec 25", 30931200000],
  ["tomorrow", NaN],
  ["", NaN]
];
for (var i = 0; i < texts.length; i++)
  check("Date.parse('" + texts[i][0] + "')", Date.parse(texts[i][0]), texts[i][1]);
check("Date.parse of a number", Date.parse(5), NaN);

var times = [0, 819898200000, -1000, 951782400000, 4107542400000, 8.64e15];
for (i = 0; i < times.length; i++) {
  var d = new Date(times[i]);
  check("read back " + d.toString(), Date.parse(d.toString()), times[i]);
  check("read back " + d.toUTCString(), Date.parse(d.toUTCString()), times[i]);
  check("read back " + d.toISOString(), Date.parse(d.toISOString()), times[i]);
}

result = errors.length == 0;

// process: the version, every process.env entry in its order and form, and memory() counting the
// console history apart from the program's cells.
var errors = [];
function check(label, ok) { if (!ok) errors.push(label); }

check("version " + process.version, process.version === "1v85");
var env = process.env;
var KEYS = ["VERSION", "BUILD_DATE", "BUILD_TIME", "GIT_COMMIT", "BOARD", "CHIP", "CHIP_FAMILY",
            "FLASH", "RAM", "SERIAL", "CONSOLE", "EXPORTS"];
check("env keys " + Object.keys(env).join(","), Object.keys(env).join(",") == KEYS.join(","));
check("VERSION", env.VERSION === "1v85");
check("BOARD", env.BOARD === "RASPBERRYPI" && env.CHIP === "RASPBERRYPI");
check("CHIP_FAMILY", env.CHIP_FAMILY === "LINUX");
check("FLASH and RAM", env.FLASH === -1024 && env.RAM === -1024);
check("SERIAL " + env.SERIAL, env.SERIAL === getSerial());
check("CONSOLE", typeof env.CONSOLE == "string");
check("EXPORTS", typeof env.EXPORTS == "object");

function allOf(text, chars) {
  for (var i = 0; i < text.length; i++) if (chars.indexOf(text[i]) < 0) return false;
  return true;
}
var date = env.BUILD_DATE, months = "JanFebMarAprMayJunJulAugSepOctNovDec";
check("BUILD_DATE " + date, date.length == 11 && months.indexOf(date.substr(0, 3)) % 3 == 0 &&
      allOf(date.substr(4, 2), " 0123456789") && allOf(date.substr(7), "0123456789"));
var time = env.BUILD_TIME;
check("BUILD_TIME " + time, time.length == 8 && time[2] == ":" && time[5] == ":" &&
      allOf(time.replace(":", "").replace(":", ""), "0123456789"));
check("GIT_COMMIT " + env.GIT_COMMIT,
      env.GIT_COMMIT.length == 40 && allOf(env.GIT_COMMIT, "0123456789abcdef"));

var before = process.memory();
check("memory keys", Object.keys(before).join(",") == "free,usage,total,history");
check("free + usage = total", before.free + before.usage == before.total);
// A console history of 100 lines: counted as history, and as free, not as usage.
(function () {
  var lines = [];
  for (var i = 0; i < 100; i++) lines.push("a history line " + i);
  global["\xFF"].history = lines;
})();
var after = process.memory();
check("history counted " + after.history, after.history >= 200);
check("usage without history " + before.usage + " -> " + after.usage,
      after.usage - before.usage < 50);
check("free + usage = total with history", after.free + after.usage == after.total);
delete global["\xFF"].history;

result = errors.length == 0;

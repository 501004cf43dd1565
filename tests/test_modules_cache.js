// The module cache without files: built-in libraries are one object each, addCached evaluates a
// text as a module, removeCached and removeAllCached empty it, and their argument checks.
var errors = [];
function check(label, ok) { if (!ok) errors.push(label); }
function raises(f) { try { f(); } catch (e) { return e.message; } return "nothing"; }

check("the same fs object twice", require("fs") === require("fs"));
check("fs is cached", Modules.getCached().indexOf("fs") >= 0);
Modules.addCached("adder", "exports.a = 1; exports.add = function (x, y) { return x + y; };");
var adder = require("adder");
check("addCached module", adder.a === 1 && adder.add(2, 3) === 5);
check("addCached replaces", (Modules.addCached("adder", "exports.a = 2"), require("adder").a === 2));
check("a module's exception reaches addCached's caller",
      raises(function () { Modules.addCached("broken", "exports.x = 1; throw new Error('no');"); }) == "no");
check("a module that throws is not added", Modules.getCached().indexOf("broken") < 0);
check("removeCached needs a string",
      raises(function () { Modules.removeCached(5); }) == "The argument to removeCached must be a string");
check("addCached needs strings",
      raises(function () { Modules.addCached("x", 5); }) == "Both arguments to addCached must be strings");
Modules.removeCached("adder");
check("removed", Modules.getCached().indexOf("adder") < 0);
Modules.removeAllCached();
check("all removed " + Modules.getCached(), Modules.getCached().length == 0);

result = errors.length == 0;

// Expressions and statements as ECMAScript 5 defines them: typeof, in, instanceof, comma, void,
// delete, the conversions of == and the relational operators, switch, try/finally order and the
// arguments object.
var errors = [];
function same(a, b) { return a === b || (a !== a && b !== b); }
function check(what, got, want) {
  if (!same(got, want))
    errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function raised(f) {
  try { f(); } catch (e) { return e.name; }
  return "nothing raised";
}
var o7 = { toString: function () { return "7"; } };
var both = { valueOf: function () { return 5; }, toString: function () { return "x"; } };
var cases = [
  ["typeof null", typeof null, "object"], ["typeof undefined", typeof undefined, "undefined"],
  ["typeof function", typeof function () {}, "function"], ["typeof []", typeof [], "object"],
  ["typeof new Date()", typeof new Date(), "object"], ["typeof undeclared", typeof undeclared_x, "undefined"],
  ["'a' in {a:1}", "a" in { a: 1 }, true], ["'length' in []", "length" in [], true],
  ["1 in [1]", 1 in [1], false], ["'toString' in {}", "toString" in {}, true],
  ["'a' in 'abc'", raised(function () { return "a" in "abc"; }), "TypeError"],
  ["1 instanceof 1", raised(function () { return 1 instanceof 1; }), "TypeError"],
  ["Object instanceof Function", Object instanceof Function, true],
  ["Function instanceof Object", Function instanceof Object, true],
  ["(1, 2)", (1, 2), 2], ["void 'x'", void "x", undefined],
  ["delete of a var", (function () { var x = 1; return delete x; })(), false],
  ["a line break after return ends it", (function () { return
    5; })(), undefined],
  ["a line break after return, later in a body", (function () { var x = 1; return
    x; })(), undefined],
  ["a comment holding a line break after return", (function () { return /*
    */ 6; })(), undefined],
  ["return with its value on its line", (function () { return /* c */ 7; })(), 7],
  ["delete of a missing property", delete ({}).nothing, true],
  ["delete of an undeclared name", delete undeclared_delete_me, true],
  ["delete of an inherited property", (function () { var p = { x: 1 }, o = Object.create(p); return (delete o.x) + ":" + o.x; })(), "true:1"],
  ["delete of an array's length", (function () { var a = [1, 2]; return (delete a.length) + ":" + a.length; })(), "false:2"],
  ["delete of a parameter", (function (a) { return (delete a) + ":" + a; })(4), "false:4"],
  ["delete leaves a hole", (function () { var a = [1, 2]; delete a[0]; return a.length + ":" + (0 in a); })(), "2:false"],
  ["null == undefined", null == undefined, true], ["null == 0", null == 0, false],
  ["null == false", null == false, false], ["'' == 0", "" == 0, true], ["'\\n' == 0", "\n" == 0, true],
  ["'1' == 1", "1" == 1, true], ["NaN == NaN", NaN == NaN, false], ["[] == false", [] == false, true],
  ["[0] == false", [0] == false, true], ["[1] == 1", [1] == 1, true], ["[[]] == 0", [[]] == 0, true],
  ["[1,2] == '1,2'", [1, 2] == "1,2", true], ["[] == []", [] == [], false],
  ["[] == null", [] == null, false], ["({}) == '[object Object]'", ({}) == "[object Object]", true],
  ["'0' == false", "0" == false, true], ["undefined == 0", undefined == 0, false],
  ["0 === -0", 0 === -0, true], ["'1' === 1", "1" === 1, false],
  ["'10' < '9'", "10" < "9", true], ["'10' < 9", "10" < 9, false], ["null >= 0", null >= 0, true],
  ["undefined < 1", undefined < 1, false], ["'B' < 'a'", "B" < "a", true], ["[2] > 1", [2] > 1, true],
  ["3 > 2 > 1", 3 > 2 > 1, false], ["NaN < NaN", NaN < NaN, false],
  ["1 + '2'", 1 + "2", "12"], ["'3' * '4'", "3" * "4", 12], ["null + 1", null + 1, 1],
  ["undefined + 1", undefined + 1, NaN], ["[] + {}", [] + {}, "[object Object]"],
  ["[1] + [2]", [1] + [2], "12"], ["'a' + null", "a" + null, "anull"],
  ["object with toString * 2", o7 * 2, 14], ["object with toString - 1", o7 - 1, 6],
  ["object with toString + 1", o7 + 1, "71"], ["object with toString < 8", o7 < 8, true],
  ["({}) * 2", ({}) * 2, NaN], ["unary + calls valueOf", +both, 5], ["~ calls valueOf", ~both, -6],
  ["unary + of toString text", +o7, 7], ["unary + of a Date", +new Date(5), 5], ["~{}", ~{}, -1], ["valueOf first for +", both + "", "5"], ["String() uses toString", String(both), "x"],
  ["[].hasOwnProperty('length')", [].hasOwnProperty("length"), true],
  ["'ab'.hasOwnProperty('length')", "ab".hasOwnProperty("length"), true],
  ["'ab'.hasOwnProperty(1)", "ab".hasOwnProperty(1), true],
  ["'ab'.hasOwnProperty(2)", "ab".hasOwnProperty(2), false],
  ["[1].hasOwnProperty('push')", [1].hasOwnProperty("push"), false],
  ["an object is itself", (function () { var p = {}; return p === p && p == p; })(), true],
];
for (var i = 0; i < cases.length; i++) check(cases[i][0], cases[i][1], cases[i][2]);

function run(f) { var log = []; try { f(log); } catch (e) { log.push("caught " + e); } return log.join(" "); }
var flows = [
  ["switch falls through", run(function (l) {
    switch (2) { case 1: l.push(1); case 2: l.push(2); case 3: l.push(3); break; default: l.push("d"); }
  }), "2 3"],
  ["default in the middle", run(function (l) {
    switch (3) { case 1: l.push(1); default: l.push("d"); case 2: l.push(2); }
  }), "d 2"],
  ["switch compares strictly", run(function (l) {
    switch ("1") { case 1: l.push("n"); break; case "1": l.push("s"); }
  }), "s"],
  ["finally then catch", run(function (l) {
    try { try { throw 1; } finally { l.push("f"); } } catch (e) { l.push("c" + e); }
  }), "f c1"],
  ["finally after continue", run(function (l) {
    for (var i = 0; i < 3; i++) { try { if (i == 1) continue; l.push(i); } finally { l.push("f"); } }
  }), "0 f f 2 f"],
  ["try, catch, finally", run(function (l) {
    try { l.push("t"); throw 0; } catch (e) { l.push("c"); } finally { l.push("f"); }
  }), "t c f"],
];
for (var i = 0; i < flows.length; i++) check(flows[i][0], flows[i][1], flows[i][2]);
check("finally's return wins", (function () { try { return 1; } finally { return 2; } })(), 2);
check("catch's return stands", (function () { try { throw 1; } catch (e) { return "c"; } finally {} })(), "c");
check("arguments.length", (function () { return arguments.length; })(1, 2, 3), 3);
check("arguments[1]", (function (a, b) { return arguments[1]; })(1, 2), 2);
check("no arguments", (function () { return arguments.length; })(), 0);
check("typeof arguments", (function () { return typeof arguments; })(), "object");

result = errors.length == 0;

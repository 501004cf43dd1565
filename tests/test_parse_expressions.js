// Expressions end to end: precedence, short-circuits that must not run their right side,
// assignments, literals, member access, `in`, `delete` and `typeof`. Each wrong value adds its
// label to `errors`.
var errors = "";
var n = 0;

if (1 + 2 * 3 !== 7 || (1 + 2) * 3 !== 9 || 2 - 1 - 1 !== 0) errors += "precedence; ";
if ((0 || "x") !== "x" || ("" && n++) !== "" || n !== 0) errors += "logical operands; ";
false && (n = 1); true || (n = 2); 0 ? n = 3 : 0;
if (n !== 0) errors += "skipped side effects ran; ";
var a, b;
a = b = 3;
if (a !== 3 || b !== 3) errors += "chained assignment; ";
var s = "ab";
s += 1;
s += "c";
if (s !== "ab1c") errors += "string append; ";
var i = 5, j = i++, k = ++i;
if (j !== 5 || k !== 7 || i !== 7) errors += "increments; ";
if (100000000000000000000 !== 1e20 || 0x10000000000000000 !== 18446744073709551616 ||
    123456789012345 !== 123456789012345 + 0)
  errors += "long integer literals; ";
var arr = [1, , 3, ];
if ((1 in arr) || !(2 in arr) || arr[2] !== 3) errors += "array holes; ";
var o = {a: 1, a: 2, 1: "one", default: 4};
if (o.a !== 2 || o["1"] !== "one" || o.default !== 4) errors += "object literal; ";
o.x = 5;
delete o.a;
if ("a" in o || o.x !== 5) errors += "delete; ";
var proto = {inherited: 1};
var child = {__proto__: proto};
if (!("inherited" in child) || child.inherited !== 1) errors += "in through prototypes; ";
if (typeof nowhere !== "undefined" || typeof o !== "object" || typeof "s" !== "string")
  errors += "typeof; ";
if ("abc"[1] !== "b" || "abc"[5] !== undefined) errors += "string index; ";
if (-16 >>> 28 !== 15 || 1 << 31 !== -2147483648) errors += "shifts; ";

// An object against a primitive compares as its text; against an object by identity.
var plain = {}, texted = { toString: function () { return "5"; } };
if (!(plain == "[object Object]") || plain != "[object Object]" || !(texted == 5) ||
    plain == {} || !(plain == plain) || plain == null || plain == undefined)
  errors += "object equality; ";
// An integer literal as the right operand gives what the same number held in a variable gives,
// for every operator and every kind of left side (the literal is read without a cell of its own).
function withLiteral(l) {
  return [l + 2, l - 2, l * 2, l / 2, l % 2, l & 2, l | 2, l ^ 2, l << 2, l >> 2, l >>> 2,
          l == 2, l != 2, l === 2, l !== 2, l < 2, l <= 2, l > 2, l >= 2, l % 0, l - 2 * 3,
          l * 2 + 1, l + 2 .toString(), l < 2 ? "y" : "n", l + 2147483648, l + 010];
}
function withVariable(l) {
  var two = 2, three = 3, zero = 0, one = 1, big = 2147483648, eight = 8;
  return [l + two, l - two, l * two, l / two, l % two, l & two, l | two, l ^ two, l << two,
          l >> two, l >>> two, l == two, l != two, l === two, l !== two, l < two, l <= two,
          l > two, l >= two, l % zero, l - two * three, l * two + one, l + two.toString(),
          l < two ? "y" : "n", l + big, l + eight];
}
function shown(v) { return (v === 0 && 1 / v < 0 ? "-0" : String(v)) + ":" + typeof v; }
[7, -7, 2, 2.5, 2.0, -0, 2147483647, -2147483648, NaN, Infinity, "3", true, null, undefined,
 {}, [2]].forEach(function(l) {
  var lit = withLiteral(l).map(shown).join(), ref = withVariable(l).map(shown).join();
  if (lit !== ref) errors += "literal operand on " + shown(l) + ": " + lit + " vs " + ref + "; ";
});
// Two numbers are combined straight from where they are held (a name's own integer, a linked
// cell, a float, a literal of either kind): every operator gives what it gives on objects whose
// valueOf is the number, which are converted first and so take the general path.
function boxed(v) { return { valueOf: function () { return v; } }; }
var operators = ["+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>", ">>>", "==", "!=", "<", "<=",
                 ">", ">="];
var operands = [-7, 7, 0, -0, 2.5, -2.5, 0.5, 2147483647, -2147483648, 4294967296.5, NaN, Infinity];
var literals = ["2", "0", "3.0", "0.5", "-1", "1e3"];
operators.forEach(function (op) {
  var named = eval("(function (a, b) { var x = a, y = b; return x " + op + " y; })");
  operands.forEach(function (l) {
    operands.forEach(function (r) {
      var got = shown(named(l, r)), want = shown(named(boxed(l), boxed(r)));
      if (got !== want) errors += shown(l) + " " + op + " " + shown(r) + ": " + got + "; ";
    });
    literals.forEach(function (text) {
      var got = shown(eval("(function (a) { return a " + op + " " + text + "; })")(l));
      var want = shown(named(boxed(l), boxed(eval(text))));
      if (got !== want) errors += shown(l) + " " + op + " " + text + ": " + got + "; ";
    });
  });
});
var two = 2, twoAndHalf = 2.5, minusZero = -0, notANumber = NaN;
if (!(two === 2.0) || two !== 2.0 || !(twoAndHalf === 2.5) || twoAndHalf === 2 ||
    !(minusZero === 0) || notANumber === notANumber || !(2.5 === twoAndHalf))
  errors += "strict equality of numbers; ";
try {
  undeclaredOperand * 0.5;
  errors += "an undeclared name with a float literal; ";
} catch (e) {
  if (!(e instanceof ReferenceError)) errors += "an undeclared name raises " + e + "; ";
}
var c = 2147483647, f = 1.5, t = "9";
c++; f++; t++;
if (shown(c) + shown(f) + shown(t) !== "2147483648:number2.5:number10:number")
  errors += "postfix increments of each kind; ";
var ps = "9", ms = "9", pn = null, old = "4";
if (shown(++ps) + shown(--ms) + shown(++pn) + shown(old++) !== "10:number8:number1:number4:number")
  errors += "prefix increments and the postfix value are numbers; ";

// Integer operands whose result is -0, which only a double holds.
var zero = 0, negTwo = -2;
[[zero * negTwo, "-0:number"], [negTwo * zero, "-0:number"], [0 * -2, "-0:number"],
 [zero * 2, "0:number"], [-4 % 2, "-0:number"], [zero % negTwo, "0:number"],
 [zero / negTwo, "-0:number"], [-zero, "-0:number"]].forEach(function(c, at) {
  if (shown(c[0]) !== c[1]) errors += "negative zero case " + at + ": " + shown(c[0]) + "; ";
});

// A lone name or literal before each token that can end it gives the value it gives as an
// operand: a global accessor is read, an undeclared name raises, a skipped one does nothing.
var lone = 6, calls = 0;
Object.defineProperty(this, "viaGetter", { get: function () { calls++; return 8; } });
function both(x, y) { return "" + x + "," + y; }
function giveLone() { return lone; }
var loneObj = { k: lone, g: viaGetter, s: "t", f: 1.5 };
[[(lone), 6], [both(lone, 2.5), "6,2.5"], [both("x", viaGetter), "x,8"], [[lone, 0x10][1], 16],
 [[1, 2, 3][lone - 5], 2], [loneObj.k + loneObj.g + loneObj.s + loneObj.f, "14t1.5"],
 [giveLone(), 6], [lone ? viaGetter : lone, 8], [0 ? lone : "no", "no"], [eval("lone"), 6],
 [[100000000000000000000][0], 1e20], [(viaGetter), 8]].forEach(function (c, at) {
  if (c[0] !== c[1]) errors += "lone operand case " + at + ": " + c[0] + "; ";
});
if (calls !== 4) errors += "getter read " + calls + " times, want 4; ";
false && both(nowhereAtAll, lone);
try {
  both(1, nowhereAtAll);
  errors += "an undeclared lone argument did not raise; ";
} catch (e) {
  if (!(e instanceof ReferenceError)) errors += "an undeclared lone argument raises " + e + "; ";
}

result = errors == "";

// The executor: expressions, statements, skipped code, exceptions, scopes, the evaluation entry
// points, and the ways a run ends early (recursion limit, interruption, memory exhaustion).
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "exec_fixture.h"
#include "jsparse.h"
#include "jsvarconv.h"
#include "pool_check.h"

namespace {

// Helpers for running script text and looking at what it left behind. Globals live on in the root
// between runs of one test, so a snippet that depends on a variable sets it first, while the
// execution flags start afresh with each run().
class Parse : public ExecutorTest {
protected:
  // Runs code from a clean flag word; the result's string form.
  std::string run(const std::string &code) {
    // Without this reset an exception or error left by the previous snippet would keep the next
    // one from executing. It also means that flags() after a table of cases describes only the
    // last snippet.
    execInfo.execute.replace(~0u, EXF_RUN);
    JsvLocked result{jspEvaluate(code.c_str())};
    return textOf(result.get());
  }
  uint32_t flags() const { return execInfo.execute.load(); }
  std::string global(const char *name) {
    JsvLocked v{jsvObjectGetChild(execInfo.root, name, 0)};
    return textOf(v.get());
  }
  bool hasGlobal(const char *name) {
    // Looks for the name and not its value, so a variable that holds undefined still counts as
    // present. The false keeps the lookup from creating the name it is asking about.
    JsvLocked v{jsvFindChildFromString(execInfo.root, name, false)};
    return v.get() != nullptr;
  }
  std::string exception() {
    JsvLocked v{jspGetException()};
    return textOf(v.get());
  }
  std::string trace() {
    JsvLocked v{jspGetStackTrace()};
    // A missing trace becomes empty text, so that a test can tell it from a trace that was
    // recorded.
    return v ? textOf(v.get()) : "";
  }
  // Runs code in a scope object holding a "return" slot, as a function body runs; the value
  // returned.
  std::string runAsFunctionBody(const std::string &code) {
    execInfo.execute.replace(~0u, EXF_RUN);
    JsvLocked scope{jsvNewWithFlags(JSV_FUNCTION)};
    // The slot must exist before the code runs: `return` is refused where no scope offers one, as
    // the top-level case in RuntimeErrors shows. Passing true creates it without a value, which is
    // what a bare `return;` leaves.
    jsvUnLock(jsvFindChildFromString(scope.get(), JSPARSE_RETURN_VAR, true));
    JsvLocked source{jsvNewFromString(code.c_str())};
    // The value of the evaluation itself is dropped; what the body returned is read from the slot
    // afterwards.
    jsvUnLock(jspEvaluateVar(source.get(), scope.get(), 0));
    JsvLocked returned{jsvObjectGetChild(scope.get(), JSPARSE_RETURN_VAR, 0)};
    return textOf(returned.get());
  }
};

struct Case {
  const char *code;
  const char *expected;
};

// Takes variable arguments because the commas inside the braced cases would otherwise split them
// into separate macro arguments. The source text is printed on failure, as all cases share one
// line number.
#define EXPECT_CASES(...)                                                                          \
  for (const Case &c : std::initializer_list<Case>{__VA_ARGS__})                                   \
    EXPECT_EQ(run(c.code), c.expected) << c.code;

// ---- expressions --------------------------------------------------------------------------------

TEST_F(Parse, OperatorsByPrecedenceAndAssociativity) {
  // Some cases tell neighbouring levels apart: in `1 | 2 ^ 3 & 4`, 3 & 4 is 0, 2 ^ 0 is 2 and 1 |
  // 2 is 3. The literal case adds hexadecimal 31, octal 8 and 15 to get 54.
  EXPECT_CASES({"1 + 2 * 3", "7"}, {"(1 + 2) * 3", "9"}, {"2 - 1 - 1", "0"}, {"12 / 3 / 2", "2"},
               {"1 + 2 < 4 == true", "true"}, {"1 | 2 ^ 3 & 4", "3"}, {"1 << 2 + 1", "8"},
               {"-2 * -3", "6"}, {"!0 + !1", "1"}, {"~5", "-6"}, {"+'3' + 1", "4"},
               {"'3' + 1", "31"}, {"7 % 3 * 2", "2"}, {"1 < 2 ? 'a' : 'b'", "a"},
               {"0 ? 1 : 0 ? 2 : 3", "3"}, {"1, 2, 3", "3"}, {"0x1F + 010 + 1.5e1", "54"},
               {"1 === 1.0", "true"}, {"'1' === 1", "false"}, {"null == undefined", "true"});
}

TEST_F(Parse, LogicalOperatorsGiveAnOperandNotABoolean) {
  // The last case depends on && binding tighter than ||: grouped from the left, (1 || 0) && 0
  // would give 0.
  EXPECT_CASES({"0 || 'x'", "x"}, {"'' && 1", ""}, {"1 && 'y'", "y"}, {"null || 0", "0"},
               {"0 || null || 5", "5"}, {"1 && 2 && 0", "0"}, {"1 || 0 && 0", "1"});
}

TEST_F(Parse, Assignments) {
  // The bitwise chain goes 6 & 3 = 2, 2 | 8 = 10, 10 ^ 1 = 11. For `>>>=`, -16 is taken as the
  // unsigned 0xFFFFFFF0, and its top four bits are 15.
  EXPECT_CASES({"a = b = 3; a + b", "6"}, {"a = 5; a += 2; a", "7"}, {"a = 5; a -= 7; a", "-2"},
               {"a = 6; a *= 2; a /= 4; a", "3"}, {"a = 7; a %= 4; a", "3"},
               {"a = 6; a &= 3; a |= 8; a ^= 1; a", "11"}, {"a = 1; a <<= 4; a >>= 1; a", "8"},
               {"a = -16; a >>>= 28; a", "15"}, {"s = 'ab'; s += 1; s += 'c'; s", "ab1c"},
               {"o = {}; o.x = 1; o.y = o.x + 1; o.y", "2"}, {"(c = 5) + 1", "6"});
}

TEST_F(Parse, AssignmentToUnknownNameCreatesGlobal) {
  run("x = 5");
  EXPECT_EQ(global("x"), "5");
  // A declared global is found by a later read, and the undeclared z on the left is created just
  // as x was.
  run("var y = 1; z = y");
  EXPECT_EQ(global("z"), "1");
}

TEST_F(Parse, StringAppendInPlaceOnlyWhenUnshared) {
  // s and t share the string after t = s: appending to s must not change t.
  EXPECT_EQ(run("s = 'ab'; t = s; s += 'c'; t + '/' + s"), "ab/abc");
  // Here no second variable refers to the string, so appending in place is allowed, and thirty
  // appends must neither lose nor repeat a character.
  EXPECT_EQ(run("s = ''; for (i = 0; i < 30; i++) s += 'x'; s"), std::string(30, 'x'));
}

TEST_F(Parse, IncrementAndDecrement) {
  // The text of '5' after i++ would be the same for a string that was returned unchanged, so the
  // typeof case checks that the variable itself became a number. `++ ++i` is accepted here
  // although standard JavaScript rejects it.
  EXPECT_CASES({"i = 5; j = i++; j + ',' + i", "5,6"}, {"i = 5; j = ++i; j + ',' + i", "6,6"},
               {"i = 5; i--; --i; i", "3"}, {"i = '5'; i++", "5"},
               {"i = '5'; i++; typeof i", "number"}, {"o = {n: 1}; o.n++; ++o.n; o.n", "3"},
               {"a = [1]; a[0]--; a[0]", "0"}, {"i = 1; ++ ++i; i", "3"});
}

TEST_F(Parse, TypeofAndVoid) {
  // typeof is the one way to name a missing variable without an error, and void must still
  // evaluate its operand for the side effect, hence the n = 2 case.
  EXPECT_CASES({"typeof 1", "number"}, {"typeof 'a'", "string"}, {"typeof {}", "object"},
               {"typeof []", "object"}, {"typeof null", "object"}, {"typeof true", "boolean"},
               {"typeof function(){}", "function"}, {"typeof nowhere", "undefined"},
               {"typeof nowhere == 'undefined'", "true"}, {"o = {}; typeof o.p", "undefined"},
               {"void 0", "undefined"}, {"n = 0; void (n = 2); n", "2"}, {"void -1", "undefined"});
  EXPECT_EQ(flags() & EXF_EXCEPTION, 0u);
}

TEST_F(Parse, ArrayLiterals) {
  EXPECT_CASES({"[1, 2, 3]", "1,2,3"}, {"[1,,3]", "1,,3"}, {"[1,2,]", "1,2"}, {"[,]", ""},
               {"[]", ""}, {"1 in [1,,3]", "false"}, {"2 in [1,,3]", "true"},
               {"[[1, 2], [3]][0][1]", "2"}, {"a = [1, 2]; a[5] = 6; a", "1,2,,,,6"});
  JsvLocked arr{jspEvaluate("[1,,3,,]")};
  // The literal holds 1, a hole, 3 and another hole. The final comma closes the last hole and adds
  // no element, so the length is 4.
  EXPECT_EQ(jsvGetArrayLength(arr.get()), 4);
  // Holes count towards the length but are not stored, which is also why `1 in [1,,3]` is false.
  EXPECT_EQ(jsvGetChildren(arr.get()), 2u);
}

TEST_F(Parse, ObjectLiterals) {
  // Reserved words such as default and new are valid property names, and a numeric key reaches the
  // same property whether it is written 1, '1' or, for 16, 0x10.
  EXPECT_CASES({"o = {a: 1, a: 2}; o.a", "2"}, {"o = {1: 'x'}; o[1]", "x"},
               {"o = {'1': 'x'}; o[1]", "x"}, {"o = {default: 1, new: 2}; o.default + o.new", "3"},
               {"o = {a: {b: {c: 4}}}; o.a.b.c", "4"}, {"o = {a: 1,}; o.a", "1"},
               {"({}).x", "undefined"}, {"o = {0x10: 1}; o[16]", "1"});
  JsvLocked obj{jspEvaluate("({a: 1, a: 2, b: 3})")};
  // The second `a` replaces the value of the first instead of adding another child under the same
  // name.
  EXPECT_EQ(jsvGetChildren(obj.get()), 2u);
  JsvLocked one{jspEvaluate("({1: 'x'})")};
  JsvLocked key{jsvGetFirstName(one.get())};
  // The key is kept as an integer name, the form that an index lookup such as o[1] has to match.
  EXPECT_TRUE(jsvIsIntegerKeyName(key.get()));
}

TEST_F(Parse, MemberAccess) {
  // Reading past the end of a string gives undefined and no error. Keys that are not strings go by
  // their text, so o[true] and o['true'] are one property.
  EXPECT_CASES({"'abc'[1]", "b"}, {"'abc'[5]", "undefined"}, {"o = {}; o['k' + 1] = 2; o.k1", "2"},
               {"a = [4, 5]; a['1']", "5"}, {"o = {}; o[true] = 1; o['true']", "1"},
               {"o = {}; o[1.5] = 1; o['1.5']", "1"});
  EXPECT_EQ(flags() & EXF_STOP_MASK, 0u);
}

TEST_F(Parse, TypedArrayElementsAreAssignable) {
  JsvLocked bytes{jsvNewTypedArray(ARRAYBUFFERVIEW_UINT8, 4)};
  jsvObjectSetChild(execInfo.root, "t", bytes.get());
  // An element keeps the low eight bits, so 300 is stored as 300 - 256 = 44. Index 9 lies outside
  // the four elements: the write has no effect and the read gives undefined, both without an
  // error.
  EXPECT_CASES({"t[1] = 300; t[1]", "44"}, {"t[2] = 7; t[2] += 1; t[2]++; t[2]", "9"},
               {"t[9] = 1; t[9]", "undefined"}, {"t[0]", "0"});
  EXPECT_EQ(flags() & EXF_STOP_MASK, 0u);
}

TEST_F(Parse, InFollowsPrototypes) {
  // Reads fall through to the prototype but writes do not: o.x = 2 makes a property on o and
  // leaves p.x at 1.
  EXPECT_CASES({"'a' in {a: 1}", "true"}, {"'b' in {a: 1}", "false"}, {"0 in [5]", "true"},
               {"p = {x: 1}; o = {__proto__: p}; 'x' in o", "true"},
               {"p = {x: 1}; o = {__proto__: p}; o.x", "1"},
               {"p = {x: 1}; o = {__proto__: p}; o.x = 2; p.x + ',' + o.x", "1,2"});
}

// The chain is followed through more than one link, as in the case that goes through p. A plain
// object counts as an instance of Object even when the script has given that name to a function of
// its own, and a number is simply not an instance.
TEST_F(Parse, InstanceofWalksThePrototypeChain) {
  // Without construction, instances are made by hand through __proto__.
  EXPECT_CASES(
      {"function F(){}; o = {__proto__: F.prototype}; o instanceof F", "true"},
      {"function F(){}; function G(){}; o = {__proto__: F.prototype}; o instanceof G", "false"},
      {"function F(){}; F.prototype.constructor === F", "true"},
      {"function F(){}; p = {__proto__: F.prototype}; o = {__proto__: p}; o instanceof F", "true"},
      {"Object = function(){}; ({}) instanceof Object", "true"},
      {"function F(){}; 5 instanceof F", "false"});
}

TEST_F(Parse, Delete) {
  // Deleting something that does not exist still gives true. Deleting an array element leaves a
  // hole, so later elements keep their indexes and the text is `1,,3`.
  EXPECT_CASES({"o = {a: 1, b: 2}; delete o.a; 'a' in o", "false"},
               {"o = {a: 1}; delete o.a", "true"}, {"o = {}; delete o.zz", "true"},
               {"a = [1, 2, 3]; delete a[1]; a", "1,,3"});
  run("g = 1; r = delete g");
  EXPECT_FALSE(hasGlobal("g"));
  EXPECT_EQ(global("r"), "true");
}

TEST_F(Parse, DeleteLeavesLocalVariables) {
  // The variable lives in the function-like scope and not in the root, and that is what makes
  // delete refuse it, in contrast to the global g above.
  EXPECT_EQ(runAsFunctionBody("var v = 1; return delete v"), "false");
}

TEST_F(Parse, ThisAtTopLevelIsTheRoot) {
  // The link works both ways: a property set on `this` can be read as a plain name, and a declared
  // variable can be read through `this`.
  EXPECT_EQ(run("this.q = 3; q"), "3");
  EXPECT_EQ(run("var w = 4; this.w"), "4");
}

TEST_F(Parse, BuiltInsAreReachedThroughTheTables) {
  // The Math.extra case works only if both mentions of Math reach the same object, so the object
  // built from the table has to be stored at the first use.
  EXPECT_CASES({"typeof Math", "function"}, {"Math.PI > 3", "true"}, {"'abc'.length", "3"},
               {"typeof eval", "function"}, {"5 instanceof Number", "true"},
               {"Math.extra = 1; Math.extra", "1"}, {"NaN == NaN", "false"});
  // A class or namespace becomes an ordinary global on first use; a function is made afresh.
  EXPECT_TRUE(hasGlobal("Math"));
  // typeof eval ran in the table above, yet the name was not added to the root.
  EXPECT_FALSE(hasGlobal("eval"));
}

// ---- skipped code must have no effect -----------------------------------------------------------

TEST_F(Parse, SkippedCodeHasNoSideEffects) {
  // Each snippet would change n if the skipped part ran; n must stay 0.
  for (const char *code : {"false && (n = 1)",
                           "true || (n = 1)",
                           "0 && (n = 1) && (n = 2)",
                           "1 ? 0 : (n = 1)",
                           "0 ? (n = 1) : 0",
                           "if (0) n = 1",
                           "if (0) { n = 1 } else {}",
                           "if (1) {} else n = 1",
                           "if (1) ; else { n = 1; }",
                           "while (0) n++",
                           "for (; false; n++) n++",
                           "for (k in {}) n++",
                           "for (k in undefined) n++",
                           "switch (1) { case 2: n = 1 }",
                           "try {} catch (e) { n = 1 }",
                           "o = {a: (false && (n = 1))}",
                           "[false && (n = 1), 0 ? n++ : 0]",
                           "false && [n = 1, {a: n = 2}, function() { n = 3 }]",
                           "0 && typeof (n = 1)",
                           "0 && delete (n = 1)",
                           "false && ++n",
                           "false && n--"}) {
    // Every snippet starts by setting n to 0 again, since the root is shared, and ends by reading
    // it. That final read also proves that execution resumed after the skipped part.
    std::string full = std::string("n = 0; ") + code + "; n";
    EXPECT_EQ(run(full), "0") << code;
    // Skipping works through the same flag word as stopping, so a bit left behind by a skipped
    // part would silently end the rest of the program.
    EXPECT_EQ(flags() & EXF_STOP_MASK, 0u) << code;
  }
}

TEST_F(Parse, CodeAfterThrowDoesNotRun) {
  // The `for (;;)` at the end checks two things: its body must not run, and the parser must pass
  // over it once, since a loop without a condition would otherwise never finish.
  run("n = 0; { { throw 'x'; } n = 1; } n = 2; for (;;) n = 3");
  EXPECT_EQ(global("n"), "0");
  EXPECT_TRUE(flags() & EXF_EXCEPTION);
  EXPECT_EQ(exception(), "x");
}

TEST_F(Parse, CodeAfterReturnDoesNotRun) {
  // The assignment to n goes to the root, because the function scope has no n of its own; this
  // makes any code that runs after the return visible through global().
  EXPECT_EQ(runAsFunctionBody("n = 0; return 5; n = 1"), "5");
  EXPECT_EQ(global("n"), "0");
  // The loop has no condition, so only the return can end it, and it has to leave the `if`, the
  // block and the loop in one go.
  EXPECT_EQ(runAsFunctionBody("for (i = 0; ; i++) { if (i == 3) return i; } n = 1"), "3");
  EXPECT_EQ(global("n"), "0");
  EXPECT_EQ(runAsFunctionBody("if (1) { return; } n = 1"), "undefined");
  EXPECT_EQ(global("n"), "0");
}

// ---- statements ---------------------------------------------------------------------------------

TEST_F(Parse, Var) {
  // A `var` without an initial value keeps what the variable already holds, so x stays 5. A member
  // path after var, as in `var o.p = 3`, is accepted here.
  EXPECT_CASES({"var a = 1, b = a + 1; b", "2"}, {"x = 5; var x; x", "5"},
               {"var o = {}; var o.p = 3; o.p", "3"}, {"var u; typeof u", "undefined"});
}

TEST_F(Parse, VarDeclaresInTheTopScope) {
  // The top scope is the function-like object, so `local` lands there and is gone with it, while
  // the undeclared g2 becomes a global.
  runAsFunctionBody("var local = 1; g2 = 2");
  EXPECT_FALSE(hasGlobal("local"));
  EXPECT_EQ(global("g2"), "2");
}

TEST_F(Parse, Loops) {
  // A break skips the loop's step expression, so i stays 0 in the second case, while continue
  // still runs it and i reaches 3. In the two-variable loop the passes add 03 and 12, and 2 < 1
  // then ends it.
  EXPECT_CASES({"for (var i = 0; i < 5; i++) { if (i == 2) break; } i", "2"},
               {"for (i = 0; i < 5; i++) { break; } i", "0"},
               {"for (i = 0; i < 3; i++) { continue; } i", "3"},
               {"n = 0; for (i = 0; i < 10; i++) { if (i % 2) continue; n++ } n", "5"},
               {"n = 0; i = 0; do { n++ } while (++i < 3); n + ',' + i", "3,3"},
               {"n = 0; do n++; while (false); n", "1"}, {"i = 0; while (i < 4) i++; i", "4"},
               {"n = 0; while (false) n++; n", "0"},
               {"i = 0; while (true) { if (++i > 6) break; } i", "7"},
               {"s = ''; for (i = 0, j = 3; i < j; i++, j--) s += i + '' + j; s", "0312"},
               {"n = 0; for (;;) { if (++n == 4) break; } n", "4"},
               {"n = 0; for (i = 0; i < 3; i++) for (j = 0; j < 3; j++) n++; n", "9"});
}

// In the second case the inner break must not cancel the outer continue: n counts only i = 0 and i
// = 2. In the switch case the first break ends only the inner loop, so a second one is needed to
// stay out of case 2.
TEST_F(Parse, NestedLoopBreaksKeepTheOuterLoopsContext) {
  // A break or continue of an inner loop must leave break and continue allowed in the outer one.
  EXPECT_CASES(
      {"n = 0; while (1) { while (1) { break; } n++; break; } n", "1"},
      {"n = 0; for (i = 0; i < 3; i++) { for (;;) break; if (i == 1) continue; n++ } n", "2"},
      {"n = 0; for (i = 0; i < 3; i++) { for (j = 0; j < 3; j++) { if (j == 1) break; n++ } } n",
       "3"},
      {"s = ''; switch (1) { case 1: for (;;) break; s += 'a'; break; case 2: s += 'b' } s", "a"});
  EXPECT_EQ(flags() & EXF_STOP_MASK, 0u);
}

TEST_F(Parse, DoWhileEvaluatesItsConditionOncePerRun) {
  // The condition sees c as 0, 1 and 2 and fails on the third test, which leaves both counters at
  // 3. An extra evaluation, for example while skipping back over the text, would push c ahead of
  // n.
  EXPECT_EQ(run("c = 0; n = 0; do { n++ } while (c++ < 2); c + ',' + n"), "3,3");
}

TEST_F(Parse, ForIn) {
  // Indexes arrive as strings, own names come before inherited ones, and __proto__ itself is not
  // listed. A property deleted during the loop is not visited later, so removing o.b in the first
  // pass gives `ac`. The loop target may be a member such as o.k.
  EXPECT_CASES(
      {"s = ''; for (k in {a: 1, b: 2}) s += k; s", "ab"},
      {"s = ''; for (k in [5, 6]) s += typeof k + k; s", "string0string1"},
      {"s = ''; for (var k in 'ab') s += k; s", "01"},
      {"s = ''; o = {a: 1, b: 2, c: 3}; for (k in o) { if (k == 'b') continue; s += k } s", "ac"},
      {"s = ''; for (k in {a: 1, b: 2}) { s += k; break } s", "a"},
      {"p = {x: 1}; o = {y: 2, __proto__: p}; s = ''; for (k in o) s += k; s", "yx"},
      {"o = {a: 1, b: 2, c: 3}; s = ''; for (k in o) { s += k; delete o.b } s", "ac"},
      {"o = {}; for (o.k in {z: 1}); o.k", "z"});
  // An undeclared loop variable can be used in the body but is not left behind as a global, unlike
  // one created by a plain assignment.
  run("for (undeclared in {a: 1}) {}");
  EXPECT_FALSE(hasGlobal("undeclared"));
}

TEST_F(Parse, Switch) {
  // A default in the middle is used only when no case matches, even a later one: 3 gives `db` by
  // falling through into case 2, while 2 skips the default and gives `b`. Case expressions are
  // evaluated only up to the match, so `n++` runs twice and n is 2. The comparison is strict, so
  // '1' does not match 1.
  EXPECT_CASES(
      {"s = ''; switch (2) { case 1: s += 'a'; case 2: s += 'b'; case 3: s += 'c'; break; default: "
       "s += 'd' } s",
       "bc"},
      {"s = ''; switch (5) { case 1: s += 'a'; default: s += 'd' } s", "d"},
      {"s = ''; switch (1) { case 1: s += 'a'; default: s += 'd' } s", "ad"},
      {"s = ''; switch (1) { case 1: s += 'a'; break; default: s += 'd' } s", "a"},
      {"s = ''; switch (3) { case 1: s += 'a'; default: s += 'd'; case 2: s += 'b' } s", "db"},
      {"s = ''; switch (2) { case 1: s += 'a'; default: s += 'd'; case 2: s += 'b' } s", "b"},
      {"s = ''; switch ('1') { case 1: s = 'number'; break; case '1': s = 'string' } s", "string"},
      {"s = 'x'; switch (9) { case 1: s = 'a' } s", "x"},
      {"n = 0; switch (3) { case n++: case n++: case 3: case n++: } n", "2"},
      {"s = ''; switch (1) { case 1: switch (2) { case 2: s += 'i'; break; } s += 'o'; break; } s",
       "io"});
}

TEST_F(Parse, BreakAndContinueInsideSwitchInsideLoops) {
  // Inside a switch, break ends the switch but continue belongs to the loop around it. In the
  // first case i = 0 adds x0, 1 adds nothing, 2 adds just its number and 3 adds x3, which makes
  // `x02x3`.
  EXPECT_CASES(
      {"s = ''; for (i = 0; i < 4; i++) { switch (i) { case 1: continue; case 2: break; default: s "
       "+= 'x' } s += i } s",
       "x02x3"},
      {"s = ''; i = 0; while (i < 3) { i++; switch (i) { case 2: continue; } s += i } s", "13"},
      {"n = 0; do { switch (n) { default: n++; break; } } while (n < 3); n", "3"},
      {"s = ''; for (k in {a: 1, b: 2, c: 3}) { switch (k) { case 'b': continue } s += k } s",
       "ac"});
  EXPECT_EQ(flags() & EXF_STOP_MASK, 0u);
}

TEST_F(Parse, ReturnInsideSwitchEndsTheFunction) {
  // The return must end the whole body and not just the switch, so the assignment after it never
  // creates n.
  EXPECT_EQ(runAsFunctionBody("switch (1) { case 1: return 7; } n = 1"), "7");
  EXPECT_FALSE(hasGlobal("n"));
  EXPECT_EQ(runAsFunctionBody("switch (4) { case 1: break; default: return 'd' } n = 1"), "d");
  EXPECT_FALSE(hasGlobal("n"));
  // A break, on the other hand, ends only the switch, and the return after it is still reached.
  EXPECT_EQ(runAsFunctionBody("switch (1) { case 1: break; } return 'after'"), "after");
}

TEST_F(Parse, TryCatchFinally) {
  // The catch variable stays readable after its block, as the `throw 3` case shows. A throw inside
  // finally replaces the pending exception, so r becomes 2. A break or continue waits for the
  // finally block: with continue the passes add 0f, f and 2f.
  EXPECT_CASES(
      {"s = ''; try { s += 't'; throw 'e'; s += 'x' } catch (x) { s += x } finally { s += 'f' } s",
       "tef"},
      {"s = ''; try { s += 't' } catch (x) { s += 'c' } finally { s += 'f' } s", "tf"},
      {"try { throw 3 } catch (e) {} e", "3"},
      {"s = ''; try { try { throw 'x' } finally { s += 'f' } } catch (e) { s += e } s", "fx"},
      {"r = 0; try { try { throw 1 } finally { throw 2 } } catch (e) { r = e } r", "2"},
      {"r = 0; try { try { throw 1 } catch (e) { throw e + 1 } } catch (e) { r = e } r", "2"},
      {"s = ''; for (i = 0; i < 3; i++) { try { if (i == 1) break; s += i } finally { s += 'f' } } "
       "s",
       "0ff"},
      {"s = ''; for (i = 0; i < 3; i++) { try { if (i == 1) continue; s += i } finally { s += 'f' "
       "} } s",
       "0ff2f"},
      {"s = ''; for (;;) { try { break } finally { s += 'f' } } s += 'e'; s", "fe"},
      {"s = ''; try { s += 1 } finally { s += 2 } s", "12"});
  EXPECT_EQ(flags() & EXF_STOP_MASK, 0u);
}

TEST_F(Parse, ExceptionsCrossFinallyBlocks) {
  // Each finally block has to run while the exception is pending, which means suspending it and
  // then raising it again; the final `s += 'c'` checks that it was in fact raised again.
  run("s = ''; try { try { throw 'deep' } finally { s += 'a' } } finally { s += 'b' } s += 'c'");
  EXPECT_EQ(global("s"), "ab");
  EXPECT_TRUE(flags() & EXF_EXCEPTION);
  EXPECT_EQ(exception(), "deep");
  // The exception thrown by the catch block replaces the caught one and passes through the empty
  // finally without being lost.
  run("try { throw 1 } catch (e) { throw 2 } finally { }");
  EXPECT_TRUE(flags() & EXF_EXCEPTION);
  EXPECT_EQ(exception(), "2");
}

TEST_F(Parse, FinallyRunsAfterReturn) {
  // The return value is fixed before finally runs, and the return still holds afterwards: n is set
  // to 1 but never to 2.
  EXPECT_EQ(runAsFunctionBody("n = 0; try { return 1 } finally { n = 1 } n = 2"), "1");
  EXPECT_EQ(global("n"), "1");
  // A return inside finally overrides the earlier one, since both write the same slot and the
  // later write stays.
  EXPECT_EQ(runAsFunctionBody("try { return 1 } finally { return 2 }"), "2");
  EXPECT_EQ(runAsFunctionBody("try { throw 1 } catch (e) { return 'c' } finally { n = 3 }"), "c");
  EXPECT_EQ(global("n"), "3");
  // Once the body has ended, no return or exception bit may remain, or the caller's own code would
  // stop as well.
  EXPECT_EQ(flags() & EXF_STOP_MASK, 0u);
}

TEST_F(Parse, ObjectLiteralAtStatementStartIsABlock) {
  // The closing brace ends the statement without a semicolon, so the x after it is a separate
  // expression and gives the result.
  EXPECT_EQ(run("x = 1; { x = 2 } x"), "2");
  EXPECT_EQ(run("{}"), "undefined");
}

TEST_F(Parse, FunctionDeclarationsAndExpressions) {
  EXPECT_CASES({"function f(a, b) { return a + b }; typeof f", "function"},
               {"g = function named() {}; typeof g", "function"},
               {"false && function() { n = 1 }; typeof n", "undefined"});
  // A function's body text, parameters and name are stored on the cell.
  JsvLocked f{jspEvaluate("h = function me(a, b) { var c = a; return c }")};
  // The literal is split because a hexadecimal escape takes in every hex digit that follows, so
  // the `c` of the name would become part of the \xFF character.
  JsvLocked code{jsvObjectGetChild(f.get(),
                                   "\xFF"
                                   "cod",
                                   0)};
  // The stored text leaves out the braces and the spaces next to them.
  EXPECT_EQ(textOf(code.get()), "var c = a; return c");
  JsvLocked name{jsvObjectGetChild(f.get(),
                                   "\xFF"
                                   "nam",
                                   0)};
  EXPECT_EQ(textOf(name.get()), "me");
  // Parameters are children of the function cell and come first, each under its own name.
  JsvLocked first{jsvGetFirstName(f.get())};
  EXPECT_TRUE(jsvIsFunctionParameter(first.get()));
  EXPECT_TRUE(jsvIsStringEqual(first.get(), "a"));
  JsvLocked empty{jspEvaluate("(function(){})")};
  // An empty body stores no code child at all, so code that reads a function has to cope with its
  // absence.
  JsvLocked noCode{jsvFindChildFromString(empty.get(),
                                          "\xFF"
                                          "cod",
                                          false)};
  EXPECT_FALSE(noCode);
  JsvLocked single{jspEvaluate("(function(x){ return x * 2 })")};
  // A body that is a single return statement is kept as a cell of a special type, with only the
  // expression as its text; the next test shows this as "2" for `return 2`.
  EXPECT_TRUE(jsvIsFunctionReturn(single.get()));
}

TEST_F(Parse, RedeclaredFunctionIsUpdatedInPlace) {
  // `held` keeps the first function alive under another name. Redeclaring f must change that same
  // cell, so the later checks look at `held` and expect the new code and the new parameter.
  run("function f() { return 1 }; held = f; function f(x) { return 2 }");
  EXPECT_EQ(run("held === f"), "true");
  JsvLocked held{jsvObjectGetChild(execInfo.root, "held", 0)};
  JsvLocked code{jsvObjectGetChild(held.get(),
                                   "\xFF"
                                   "cod",
                                   0)};
  EXPECT_EQ(textOf(code.get()), "2");
  JsvLocked param{jsvGetFirstName(held.get())};
  EXPECT_TRUE(jsvIsStringEqual(param.get(), "x"));
}

TEST_F(Parse, FunctionsDefinedInScopesKeepThem) {
  // The scope is an ordinary object here, which the evaluation uses as its top scope, so the
  // declaration is made inside it.
  JsvLocked scope{jsvNewWithFlags(JSV_OBJECT)};
  JsvLocked source{jsvNewFromString("function inner() { return 1 }; inner")};
  JsvLocked f{jspEvaluateVar(source.get(), scope.get(), 0)};
  JsvLocked saved{jsvObjectGetChild(f.get(),
                                    "\xFF"
                                    "sco",
                                    0)};
  // A single scope is stored as the object itself and not as a copy or a one-element array, so
  // later changes to the scope are visible to the function.
  EXPECT_EQ(saved.get(), scope.get());
}

// ---- exceptions and traces ----------------------------------------------------------------------

TEST_F(Parse, ThrowRecordsValueAndTrace) {
  run("n = 1;\n{ { throw 'x' } }\nn = 2");
  EXPECT_EQ(global("n"), "1");
  EXPECT_EQ(exception(), "x");
  std::string t = trace();
  // rfind with a start position of 0 can match only at the very beginning, so this is a prefix
  // test. The column is left open, but the line must be that of the throw.
  EXPECT_EQ(t.rfind(" at line 2 col ", 0), 0u) << t;
  EXPECT_NE(t.find("{ { throw 'x' } }\n"), std::string::npos) << t;
  EXPECT_TRUE(flags() & EXF_ERROR_REPORTED);
}

TEST_F(Parse, AnyValueCanBeThrownAndCaught) {
  // In the undefined case r starts as 1, so the text 'undefined' proves that the catch block ran,
  // although the thrown value looks like no value at all.
  EXPECT_CASES({"try { throw {a: 5} } catch (e) { r = e.a } r", "5"},
               {"try { throw [1, 2] } catch (e) { r = e } r", "1,2"},
               {"r = 1; try { throw undefined } catch (e) { r = typeof e } r", "undefined"},
               {"try { throw null } catch (e) { r = e } r", "null"});
}

TEST_F(Parse, CaughtExceptionIsCleared) {
  run("try { throw 'gone' } catch (e) {}");
  EXPECT_EQ(flags() & (EXF_EXCEPTION | EXF_ERROR_REPORTED), 0u);
  // Both records must be gone from the hidden root, not just the flags; a record left there could
  // be taken for a new exception later.
  JsvLocked pending{jsvFindChildFromString(execInfo.hiddenRoot, JSPARSE_EXCEPTION_VAR, false)};
  JsvLocked trace{jsvFindChildFromString(execInfo.hiddenRoot, JSPARSE_STACKTRACE_VAR, false)};
  EXPECT_FALSE(pending);
  EXPECT_FALSE(trace);
}

// Raised errors need jsExceptionHere to record them in the execution state; until the error
// constructors let it, it reports them as console lines and these tests cannot observe them.
bool raisedErrorsAreExceptions() {
  // Finds out by trial: reading an undefined name either sets the exception flag or does not.
  // Tests that depend on it go through run() afterwards, which resets the flag word.
  execInfo.execute.replace(~0u, EXF_RUN);
  jsvUnLock(jspEvaluate("nowhere"));
  bool recorded = execInfo.execute.load() & EXF_EXCEPTION;
  // Fetches and releases whatever the trial recorded, so that it cannot be mistaken for a result
  // of the test proper.
  jsvUnLock(jspGetException());
  jsvUnLock(jspGetStackTrace());
  return recorded;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, which must be the
// test body itself.
#define REQUIRE_RAISED_ERRORS()                                                                    \
  if (!raisedErrorsAreExceptions()) GTEST_SKIP() << "raised errors are not exceptions yet"

// A raised error arrives as an object with a message, whereas a thrown value can be anything, so
// other values are compared by their own text.
std::string messageOf(JsVar *exception) {
  if (jsvIsObject(exception)) {
    JsvLocked message{jspGetNamedField(exception, "message", false)};
    return textOf(message.get());
  }
  return textOf(exception);
}

// The snippets break off or go wrong in many different constructs. Their results are deliberately
// not compared, since what matters is that each evaluation returns and leaves the pool balanced.
TEST_F(Parse, BrokenSourceNeverCrashes) {
  REQUIRE_RAISED_ERRORS();
  // Whatever the text, evaluation ends with the lexer at the end and nothing leaked (the fixture
  // checks the pool).
  for (const char *code : {"(",
                           "[1,",
                           "{a:",
                           "({a:",
                           "for(",
                           "for (;;",
                           "switch(1){case",
                           "switch (1) { x; case 1: }",
                           "try{",
                           "try {} ",
                           "a.",
                           "a[",
                           "1 +",
                           "function (",
                           "function f(a,",
                           "x = ) ;",
                           "}}}}",
                           "if (",
                           "while (1",
                           "do {} while",
                           "var",
                           "var 5",
                           "o = {1 2}",
                           "?:",
                           "new new X",
                           "for (k in 5) {}",
                           "return 1",
                           "break",
                           "continue",
                           "a.5",
                           "\"unterminated",
                           "/* open",
                           "throw",
                           "case 1:",
                           "else x",
                           "o = {get: 1}; o.get",
                           "x = {a: [1, {b: (2}]}"}) {
    // Lets go of the record left by the previous snippet before the next one is run.
    jsvUnLock(jspGetException());
    jsvUnLock(jspGetStackTrace());
    run(code);
  }
}

TEST_F(Parse, RuntimeErrors) {
  REQUIRE_RAISED_ERRORS();
  const Case cases[] = {
      {"nowhere", "\"nowhere\" is not defined"},
      {"nowhere + 1", "\"nowhere\" is not defined"},
      {"undefined.x",
       "Field or method \"x\" does not already exist, and can't create it on undefined"},
      {"5 = 3", "Unable to assign value to non-reference Number"},
      {"'a' in 5", "Cannot use 'in' operator to search a Number"},
      {"1 instanceof 2", "Expecting a function on RHS in instanceof check, got Number"},
      {"for (5 in {a:1}) {}", "FOR a IN b - 'a' must be a variable name, not Number"},
      {"break", "BREAK statement outside of SWITCH, FOR or WHILE loop"},
      {"continue", "CONTINUE statement outside of FOR or WHILE loop"},
      {"return 1", "RETURN statement, but not in a function.\n"},
      {"x = )", "Got ')' expected EOF"},
      {"try {} x = 1", "Got ID:x expected finally"},
  };
  // The exception is fetched after each run and the trace is released at the end of the pass, so
  // each message belongs to its own snippet.
  for (const Case &c : cases) {
    run(c.code);
    EXPECT_TRUE(flags() & EXF_EXCEPTION) << c.code;
    JsvLocked e{jspGetException()};
    EXPECT_EQ(messageOf(e.get()), c.expected) << c.code;
    jsvUnLock(jspGetStackTrace());
  }
}

TEST_F(Parse, SyntaxErrorReportsTheLinePosition) {
  REQUIRE_RAISED_ERRORS();
  run("a = 1;\nb = (2 + ;\nc = 3");
  EXPECT_TRUE(flags() & EXF_EXCEPTION);
  EXPECT_FALSE(hasGlobal("c"));
  // Statements execute as they are parsed, so the first line has already taken effect when the
  // error on the second is found, while the third is never reached.
  EXPECT_EQ(global("a"), "1");
  std::string t = trace();
  // In `b = (2 + ;` the semicolon is the tenth character, so the column is 10 and the marker below
  // it follows nine spaces.
  EXPECT_EQ(t.rfind(" at line 2 col 10\n", 0), 0u) << t;
  EXPECT_NE(t.find("b = (2 + ;\n         ^\n"), std::string::npos) << t;
}

TEST_F(Parse, SyntaxErrorsInSkippedCodeAreDiscarded) {
  REQUIRE_RAISED_ERRORS();
  // The incomplete `(1 + )` stands in a part that is only skipped, so its error must neither be
  // recorded nor keep n = 2 from running.
  EXPECT_EQ(run("n = 1; false && (1 + ); n = 2; n"), "2");
  EXPECT_EQ(flags() & EXF_STOP_MASK, 0u);
  JsvLocked pending{jsvFindChildFromString(execInfo.hiddenRoot, JSPARSE_EXCEPTION_VAR, false)};
  EXPECT_FALSE(pending);
}

TEST_F(Parse, CatchHandlesRaisedErrors) {
  REQUIRE_RAISED_ERRORS();
  EXPECT_EQ(run("r = 0; try { x = nowhere } catch (e) { r = 1 } r"), "1");
  // A statement that only names a missing variable reads it too, wherever it stands.
  EXPECT_EQ(run("r = 0; try { nowhere; r = 5 } catch (e) { r += 1 } r"), "1");
  // The error is raised inside a called function and has to travel out through the call before the
  // catch block sees it.
  EXPECT_EQ(run("r = 0; function f() { nowhere } try { f(); r = 5 } catch (e) { r += 2 } r"), "2");
  EXPECT_EQ(run("r = 0; try { if (1) nowhere; r = 5 } catch (e) { r += 3 } r"), "3");
  EXPECT_EQ(flags() & EXF_STOP_MASK, 0u);
  // The first program leaves the error uncaught, to show that a switch does not swallow it; the
  // next one wraps the same switch in a try and must recover.
  run("switch (1) { case 1: x = nowhere; }");
  EXPECT_TRUE(flags() & EXF_EXCEPTION);
  EXPECT_EQ(run("r = 0; try { switch (1) { case 1: x = nowhere } } catch (e) { r = 2 } r"), "2");
  // Each pass raises and catches a new error, so r reaches 3 only if every catch clears the state
  // completely.
  EXPECT_EQ(run("r = 0; for (i = 0; i < 3; i++) try { x = nowhere } catch (e) { r++ } r"), "3");
}

// ---- scopes and entry points --------------------------------------------------------------------

TEST_F(Parse, ScopeStackLimits) {
  JsvLocked obj{jsvNewWithFlags(JSV_OBJECT)};
  for (unsigned i = 0; i < JSPARSE_MAX_SCOPES; i++) EXPECT_TRUE(jspeiAddScope(obj.get()));
  // The stack is full, so this one is refused with an error instead of being written past the end
  // of the array.
  EXPECT_FALSE(jspeiAddScope(obj.get()));
  EXPECT_TRUE(flags() & EXF_ERROR);
  EXPECT_FALSE(jspShouldExecute());
  // Exactly as many scopes are removed as were accepted, because the refused one was never pushed.
  for (unsigned i = 0; i < JSPARSE_MAX_SCOPES; i++) jspeiRemoveScope();
  EXPECT_EQ(execInfo.scopeCount, 0u);
  // Clears the overflow error so that the check below can only see the one from removing a scope
  // when none is left.
  execInfo.execute.replace(~0u, EXF_RUN);
  jspeiRemoveScope();
  EXPECT_TRUE(flags() & EXF_ERROR);
  EXPECT_EQ(execInfo.scopeCount, 0u);
}

TEST_F(Parse, ScopesAsValueRoundTrip) {
  // The value has three forms: null for no scopes, the object itself for one, and an array for
  // several, with the earliest scope first.
  EXPECT_EQ(jspeiGetScopesAsVar(), nullptr);
  JsvLocked a{jsvNewWithFlags(JSV_OBJECT)}, b{jsvNewWithFlags(JSV_OBJECT)};
  jspeiAddScope(a.get());
  JsvLocked one{jspeiGetScopesAsVar()};
  EXPECT_EQ(one.get(), a.get());
  jspeiAddScope(b.get());
  JsvLocked both{jspeiGetScopesAsVar()};
  ASSERT_TRUE(jsvIsArray(both.get()));
  EXPECT_EQ(jsvGetArrayLength(both.get()), 2);
  // Loading replaces the stack; the entries it held were saved by the caller.
  JsVar *saved[JSPARSE_MAX_SCOPES];
  // The load overwrites the entries without unlocking them, so their locks pass to this copy and
  // are released at the end of the test. The two removals before that release the locks taken by
  // the load.
  std::copy(execInfo.scopes, execInfo.scopes + 2, saved);
  jspeiLoadScopesFromVar(both.get());
  EXPECT_EQ(execInfo.scopeCount, 2u);
  EXPECT_EQ(execInfo.scopes[0], a.get());
  EXPECT_EQ(execInfo.scopes[1], b.get());
  jspeiRemoveScope();
  jspeiRemoveScope();
  jsvUnLock2(saved[0], saved[1]);
}

TEST_F(Parse, EvaluateWithScopeSeesItsPropertiesAndTheRoot) {
  run("b = 2; hidden = 'root'");
  JsvLocked outer{jsvNewWithFlags(JSV_OBJECT)};
  jsvObjectSetChildAndUnLock(outer.get(), "hidden", jsvNewFromString("outer"));
  jspeiAddScope(outer.get());
  JsvLocked scope{jsvNewWithFlags(JSV_OBJECT)};
  jsvObjectSetChildAndUnLock(scope.get(), "a", jsvNewFromInteger(1));
  JsvLocked source{jsvNewFromString("var c = a + b; hidden")};
  // With a scope given, only that scope and the root are searched. `hidden` therefore gives the
  // root's value although `outer` is still on the caller's stack, and b is found in the root.
  JsvLocked result{jspEvaluateVar(source.get(), scope.get(), 0)};
  EXPECT_EQ(textOf(result.get()), "root"); // not the caller's scope
  // The var landed in the scope that was passed in, which shows that this scope was the top one
  // during the evaluation.
  JsvLocked c{jsvObjectGetChild(scope.get(), "c", 0)};
  EXPECT_EQ(textOf(c.get()), "3");
  // Without a scope the text sees the caller's scopes.
  JsvLocked plain{jsvNewFromString("hidden")};
  JsvLocked seen{jspEvaluateVar(plain.get(), nullptr, 0)};
  EXPECT_EQ(textOf(seen.get()), "outer");
  // Both evaluations must put back the caller's scope stack and leave no lexer pointer behind,
  // since their lexers are gone by now.
  EXPECT_EQ(execInfo.scopeCount, 1u);
  EXPECT_EQ(execInfo.lex, nullptr);
  jspeiRemoveScope();
}

TEST_F(Parse, EvaluateKeepsTheCallersLoopContext) {
  // A nested evaluation (as eval or a console line does) must not end the caller's loop context.
  execInfo.execute.set(EXF_IN_LOOP | EXF_IN_SWITCH);
  JsvLocked source{jsvNewFromString("1")};
  // The evaluation clears the two context bits for the text it runs and has to restore them before
  // it returns.
  jsvUnLock(jspEvaluateVar(source.get(), nullptr, 0));
  EXPECT_EQ(flags() & (EXF_IN_LOOP | EXF_IN_SWITCH), EXF_IN_LOOP | EXF_IN_SWITCH);
  // ...and the code inside does not inherit it: its break is refused, not taken.
  JsvLocked brk{jsvNewFromString("break")};
  jsvUnLock(jspEvaluateVar(brk.get(), nullptr, 0));
  // A break bit left set here would end the caller's loop, although the break was in other text.
  EXPECT_EQ(flags() & EXF_BREAK, 0u);
  // Drops the context bits set by hand above, along with the error from the refused break.
  execInfo.execute.replace(~0u, EXF_RUN);
}

TEST_F(Parse, EvaluateModule) {
  // A module can export by adding to `exports`, by replacing `module.exports` or by assigning to
  // `exports` itself, and `this` starts out as the same object.
  const Case cases[] = {{"exports.a = 1", "1"},
                        {"module.exports = 5", "5"},
                        {"exports = 7", "7"},
                        {"exports.t = this === exports", "true"}};
  for (const Case &c : cases) {
    JsvLocked source{jsvNewFromString(c.code)};
    JsvLocked exports{jspEvaluateModule(source.get())};
    JsVar *value = exports.get();
    JsvLocked member;
    // An object is judged by the value of its first property; anything else is compared directly.
    // The raw pointer stays valid because `exports` or `member` holds the lock until the end of
    // the pass.
    if (jsvIsObject(value)) {
      member.reset(jsvGetFirstName(value));
      // The value is looked up before reset() lets go of the name it is reached through, so
      // reusing the same holder is possible.
      member.reset(jsvSkipName(member.get()));
      value = member.get();
    }
    EXPECT_EQ(textOf(value), c.expected) << c.code;
  }
  // Evaluating a module sets `this` for its text, and the previous value, here none, must be back
  // afterwards.
  EXPECT_EQ(execInfo.thisVar, nullptr);
}

TEST_F(Parse, LineOffsetShiftsReportedLines) {
  // The throw is on the second line of the text. The offset is the number given to the first line,
  // so the report says 10 + 2 - 1 = 11.
  JsvLocked source{jsvNewFromString("\nthrow 1")};
  jsvUnLock(jspEvaluateVar(source.get(), nullptr, 10));
  EXPECT_EQ(trace().rfind(" at line 11 col ", 0), 0u);
}

// ---- ending early -------------------------------------------------------------------------------

std::string nested(const std::string &open, const std::string &inner, const std::string &close,
                   int depth) {
  // An empty `close` suits prefix operators and statements, where the repeated opening alone makes
  // the nesting.
  std::string s;
  for (int i = 0; i < depth; i++) s += open;
  s += inner;
  for (int i = 0; i < depth; i++) s += close;
  return s;
}

// Programs nested far deeper than any native stack allows; each must end with the recursion
// error, cleanly, wherever the nesting is.
std::vector<std::string> deepPrograms() {
  // The patterns cover different routes of recursion, among them `false && (` and `while (0)`,
  // which nest inside skipped code and show that the limit also applies when nothing is executed.
  const int depth = 300000;
  return {
      nested("(", "1", ")", depth),          nested("[", "1", "]", depth),
      nested("{", "", "}", depth),           nested("({a:", "1", "})", depth),
      nested("!", "1", "", depth),           nested("- ", "1", "", depth),
      nested("if (1) ", "1", "", depth),     nested("typeof ", "1", "", depth),
      nested("void ", "1", "", depth),       nested("a = ", "1", "", depth),
      nested("1 ? ", "1", " : 0", depth),    "a = 0; " + nested("++", "a", "", depth),
      nested("false && (", "1", ")", depth), nested("while (0) ", ";", "", depth),
      nested("delete ", "a", "", depth),     nested("try {", "", "} finally {}", depth),
  };
}

// Runs every deep program; returns a description of the ones that did not stop with the error.
std::string runDeepPrograms() {
  std::string faults;
  for (const std::string &code : deepPrograms()) {
    execInfo.execute.replace(~0u, EXF_RUN);
    jsvUnLock(jspEvaluate(code.c_str()));
    // Reaching the recursion limit sets the interrupted flag, so a program that ends without it
    // either ran through or stopped for some other reason. The first twelve characters are enough
    // to name it.
    if (!(execInfo.execute.load() & EXF_INTERRUPTED)) faults += code.substr(0, 12) + "...; ";
    jsvUnLock(jspGetException());
    jsvUnLock(jspGetStackTrace());
  }
  execInfo.execute.replace(~0u, EXF_RUN);
  return faults;
}

TEST_F(Parse, DeepNestingEndsWithTheRecursionError) { EXPECT_EQ(runDeepPrograms(), ""); }

TEST_F(Parse, DeepNestingEndsWithTheRecursionErrorOnASmallStack) {
  // The same programs on a thread with a 1 MiB stack, as under `ulimit -s 1024`.
  std::string faults = "not run";
  // The pthread interface is used directly because std::thread offers no way to choose the stack
  // size.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1024 * 1024);
  pthread_t thread;
  // The lambda captures nothing, so that it converts to the plain function pointer pthread_create
  // expects; the result text goes through the void pointer instead.
  auto body = [](void *out) -> void * {
    *static_cast<std::string *>(out) = runDeepPrograms();
    return nullptr;
  };
  // A fatal check, because joining a thread that was never started is not allowed.
  ASSERT_EQ(pthread_create(&thread, &attr, body, &faults), 0);
  // The result may be read only after the join. Until then the new thread alone uses the execution
  // state, which both threads share.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(faults, "");
}

TEST_F(Parse, ModerateNestingRuns) {
  // The counterpart of the deep programs: 200 levels must still run, so the recursion limit cannot
  // be set too low. The nested arrays print as plain 7 because each level joins its single
  // element.
  EXPECT_EQ(run(nested("(", "1", ")", 200)), "1");
  EXPECT_EQ(run(nested("[", "7", "]", 200)), "7");
  EXPECT_EQ(run(nested("{", "n = 3", "}", 200) + "; n"), "3");
  EXPECT_EQ(flags() & EXF_STOP_MASK, 0u);
}

// Sets a flag bit from another thread once the main thread is busy, as the input thread does.
class Interrupter {
public:
  explicit Interrupter(uint32_t bits)
      : thread_([bits] {
          // The delay gives the main thread time to enter the loop, so the bit arrives during
          // execution and not before it.
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          execInfo.execute.set(bits);
        }) {}
  // Waits for the thread, so once the object is gone the bit has certainly been set, even if the
  // evaluation ended sooner.
  ~Interrupter() { thread_.join(); }

private:
  std::thread thread_;
};

TEST_F(Parse, InterruptionFromAnotherThreadStopsEndlessLoops) {
  // Beside empty loops, the list has endless ones kept busy by a switch with continue and by a
  // for-in within try and finally, so the interrupt must get through the handling of those
  // statements too.
  for (const char *code : {"while (1);", "for (;;) {}", "do {} while (1)", "n = 0; while (1) n++",
                           "for (;;) { switch (1) { case 1: continue } }",
                           "while (1) { try { for (k in {a: 1}) {} } finally {} }"}) {
    execInfo.execute.replace(~0u, EXF_RUN);
    {
      // The inner block makes the destructor join before the flag is checked and before the next
      // pass resets the flag word; a late bit would otherwise stop the following program.
      Interrupter interrupter(EXF_INTERRUPTED);
      jsvUnLock(jspEvaluate(code));
    }
    EXPECT_TRUE(jspIsInterrupted()) << code;
  }
}

TEST_F(Parse, SecondCtrlCStageInterruptsLoops) {
  execInfo.execute.replace(~0u, EXF_RUN);
  {
    Interrupter interrupter(EXF_CTRL_C_WAIT);
    jsvUnLock(jspEvaluate("while (1);"));
  }
  EXPECT_TRUE(jspIsInterrupted());
  // The running loop turns the waiting bit into an interruption and must use it up, so that it
  // does not trigger a second one later.
  EXPECT_EQ(flags() & (EXF_CTRL_C | EXF_CTRL_C_WAIT), 0u);
}

TEST_F(Parse, InterruptedFlagIsKeptWhileSkipping) {
  // An interrupt that arrives while code is skipped must survive the skip's flag restore.
  execInfo.execute.replace(~0u, EXF_RUN);
  // Set after the reset and before the evaluation, so the whole program is passed over without
  // being executed and n is never created.
  jspSetInterrupted(true);
  JsvLocked r{jspEvaluate("n = 1")};
  EXPECT_FALSE(hasGlobal("n"));
  EXPECT_TRUE(jspIsInterrupted());
}

TEST_F(Parse, EndlessAllocationEndsWithAnError) {
  // The limit is counted in cells, so two mebibytes are divided by the size of one. A low limit
  // makes the endless programs fail soon.
  jsvSetMemoryLimit(2 * 1024 * 1024 / JSVAR_SIZE);
  for (const char *code : {"a = []; for (i = 0; ; i++) a[i] = 'some text ' + i;",
                           "s = ''; for (;;) s += 'xxxxxxxxxx';", "a = 0; for (;;) a = [a, {}];",
                           "s = 'xxxxxxxxxxxxxxxxxxxxxxx'; while (1) s = s + s;"}) {
    // These flags are kept apart from the execution flags, and run state from the previous program
    // must not carry over into this one.
    jsErrorFlags = 0;
    execInfo.execute.replace(~0u, EXF_RUN);
    jsvUnLock(jspEvaluate(code));
    EXPECT_TRUE(flags() & EXF_ERROR) << code;
    // Memory failure has to count as a stop condition; otherwise the endless loop would go on with
    // failed allocations.
    EXPECT_FALSE(jspShouldExecute()) << code;
    jsvUnLock(jspGetStackTrace());
    // The pool is still full of the program's data: nothing could be evaluated to release it.
    jsvRemoveNamedChild(execInfo.root, "a");
    jsvRemoveNamedChild(execInfo.root, "s");
    // Collects what the removed variables no longer keep reachable, so that the next program
    // starts with room to run.
    jsvGarbageCollect();
  }
  // The flags are global and would otherwise still show the memory error after this test.
  jsErrorFlags = 0;
}

TEST_F(Parse, MemoryFailureTraceShowsWhere) {
  // The failing statement's half-built value is released, so there is room to record where.
  jsvSetMemoryLimit(2 * 1024 * 1024 / JSVAR_SIZE);
  // Each pass doubles the string, so the limit is hit within a few passes, on the second line of
  // the source.
  run("s = 'xxxxxxxxxxxxxxxxxxxxxxx';\nwhile (1) s = s + s;");
  EXPECT_TRUE(flags() & EXF_ERROR);
  // The text begins without the leading space that the trace of a thrown value has.
  EXPECT_EQ(trace().rfind("at line 2 col ", 0), 0u);
  jsErrorFlags = 0;
}

} // namespace

// Functions, calls, construction and prototype lookup: what a call builds (scope objects, the
// function cell's internal entries), what it puts back (`this`, scopes, lexer, flags), traces,
// native calls through the bridge, the recursion and scope limits, `new`, built-in prototypes and
// the lookups native code uses.
#include <pthread.h>

#include <string>
#include <vector>

#include "exec_fixture.h"
#include "jsdevices.h"
#include "jsnative.h"
#include "jsparse.h"
#include "jsvarconv.h"
#include "pool_check.h"

namespace {

// The keys of a container's children in order, "=" and the value where there is one; "()"
// marks a function parameter.
std::string childrenOf(JsVar *v) {
  // An entry without a value prints as its bare key, so an unfilled parameter b shows as "b()",
  // while an unnamed extra argument 3 shows as "()=3".
  std::string out;
  // The argument of reset is evaluated first, so the next sibling is locked while the current name
  // is still held. The walk stays valid even though each lock is dropped as it advances.
  for (JsvLocked c{jsvGetFirstName(v)}; c; c.reset(jsvLockSafe(c->nextSibling))) {
    if (!out.empty()) out += " ";
    // A copy of the name without its value is turned into text, so the key and the value can be
    // printed separately.
    JsvLocked key{jsvCopyNameOnly(c.get(), false, false)};
    out += textOf(key.get());
    if (jsvIsFunctionParameter(c.get())) out += "()";
    if (jsvIsVariableDefined(c.get())) {
      JsvLocked value{jsvSkipName(c.get())};
      out += "=" + textOf(value.get());
    }
  }
  return out;
}

// Helpers shared by the tests. Globals created by one run() stay in the root for later calls in
// the same test, and many tests build on that.
class Functions : public ExecutorTest {
protected:
  // All execution flags are reset to EXF_RUN before evaluating, so an exception or error left by
  // an earlier program cannot stop this one. The flags the code raises are not cleared afterwards,
  // which is why a test can check flags() and the exception next.
  std::string run(const std::string &code) {
    execInfo.execute.replace(~0u, EXF_RUN);
    JsvLocked result{jspEvaluate(code.c_str())};
    return textOf(result.get());
  }
  [[nodiscard]] JsVar *global(const char *name) {
    return jsvObjectGetChild(execInfo.root, name, 0);
  }
  uint32_t flags() const { return execInfo.execute.load(); }
  // A script may throw any value: for `throw 'no'` the text of the value itself is returned, while
  // for an Error object its "message" member is.
  std::string exceptionMessage() {
    JsvLocked e{jspGetException()};
    if (!jsvIsObject(e.get())) return textOf(e.get());
    JsvLocked msg{jsvObjectGetChild(e.get(), "message", 0)};
    return textOf(msg.get());
  }
  std::string trace() {
    JsvLocked t{jspGetStackTrace()};
    return t ? textOf(t.get()) : "";
  }
  // The local lock ends with this method; the function cell stays reachable as a global through
  // the root.
  void addNative(const char *name, JsNativeFunction fn, uint16_t spec) {
    JsvLocked f{jsvNewNativeFunction(fn, spec)};
    jsvObjectSetChild(execInfo.root, name, f.get());
  }
};

// One program and the text its result must convert to.
struct Case {
  const char *code;
  const char *expected;
};
// Variadic because the commas between the braced cases would otherwise split them into separate
// macro arguments. Cases run in order in one interpreter, so a later case may use globals set by
// an earlier one.
#define EXPECT_CASES(...)                                                                          \
  for (const Case &c : std::initializer_list<Case>{__VA_ARGS__})                                   \
    EXPECT_EQ(run(c.code), c.expected) << c.code;

// Natives for the bridge: what they saw is kept here.
JsVar *seenThis = nullptr;
// These are bare pointers without a lock, good only for comparing identity with a variable the
// test still holds.
JsVar *seenThisVar = nullptr;
// Starts at -1 so that "never called" differs from a call with zero arguments.
int seenArgs = -1;
// Records both the this argument handed over by the bridge and the interpreter's thisVar, since
// the two differ in a plain call. The argument is locked again because the returned reference
// needs a lock of its own.
JsVar *nativeRecordThis(JsVar *thisArg, JsVar *a) {
  seenThis = thisArg;
  seenThisVar = execInfo.thisVar;
  return jsvLockAgainSafe(a);
}
// Receives its arguments as one array. Joining without a separator gives text that shows their
// order, such as "B12" for B, 1 and 2.
JsVar *nativeCountArgs(JsVar *args) {
  seenArgs = static_cast<int>(jsvGetArrayLength(args));
  return jsvArrayJoin(args, nullptr);
}

// ---- what a call builds ---------------------------------------------------------------------

TEST_F(Functions, EachCallBindsItsArgumentsIntoANewScopeObject) {
  // The inner function keeps the call's scope object, so it can be looked at after the call.
  // The returned value is kept in the call, not in the scope.
  run("function f(a, b) { var local = 1; return function() { return local } }");
  // Parameters come first, in declared order and present even when no argument was given. Surplus
  // arguments follow as unnamed parameters, and local is last because it is added when the body
  // runs.
  struct {
    const char *call, *scope;
  } cases[] = {
      {"f(1)", "a()=1 b() local=1"},
      {"f(1, 'x')", "a()=1 b()=x local=1"},
      {"f(1, 2, 3, 4)", "a()=1 b()=2 ()=3 ()=4 local=1"},
      {"f()", "a() b() local=1"},
  };
  for (auto &c : cases) {
    // Evaluated directly rather than through run(), because the function cell itself is needed
    // here and not its text.
    JsvLocked inner{jspEvaluate(c.call)};
    JsvLocked scope{jsvObjectGetChild(inner.get(),
                                      "\xFF"
                                      "sco",
                                      0)};
    EXPECT_EQ(jsvGetType(scope.get()), JSV_FUNCTION) << c.call;
    EXPECT_EQ(childrenOf(scope.get()), c.scope) << c.call;
  }
  // Equal code and equal arguments still give two distinct function cells, one per call.
  EXPECT_EQ(run("g = f(1); h = f(1); g === h"), "false");
  // A single-expression function has no return slot; a named expression sees itself.
  run("k = function me(p) { return function() { return p } }");
  JsvLocked inner{jspEvaluate("k(5)")};
  JsvLocked scope{jsvObjectGetChild(inner.get(),
                                    "\xFF"
                                    "sco",
                                    0)};
  // Only the first ten characters are compared: "p()=5", a space and "me=f", where the f begins
  // the text of the function that me refers to.
  EXPECT_EQ(childrenOf(scope.get()).substr(0, 10), "p()=5 me=f");
}

TEST_F(Functions, AFunctionCellRecordsItsScopesAndLine) {
  // A function returned by one() is defined inside one running call. The one returned by two() is
  // defined inside two: the call of two and that of the anonymous function within it.
  run("function one() { return function() { x = 1 } }\n"
      "function two() { return (function() { return function() { x = 2 } })() }");
  JsvLocked top{global("one")};
  // Looks for the entry itself and not its value, so a missing entry is told apart from one that
  // holds nothing. The final false keeps the search from creating it.
  JsvLocked noScope{jsvFindChildFromString(top.get(),
                                           "\xFF"
                                           "sco",
                                           false)};
  EXPECT_FALSE(noScope) << "defined at the top level";
  JsvLocked a{jspEvaluate("one()")};
  JsvLocked aScope{jsvObjectGetChild(a.get(),
                                     "\xFF"
                                     "sco",
                                     0)};
  EXPECT_EQ(jsvGetType(aScope.get()), JSV_FUNCTION) << "one scope is stored as itself";
  JsvLocked b{jspEvaluate("two()")};
  JsvLocked bScopes{jsvObjectGetChild(b.get(),
                                      "\xFF"
                                      "sco",
                                      0)};
  ASSERT_TRUE(jsvIsArray(bScopes.get())) << "two scopes are stored bottom-up in an array";
  EXPECT_EQ(jsvGetArrayLength(bScopes.get()), 2);
  // Where the body starts is recorded, in the larger text when the source has a line offset
  // (console input), so errors inside it name the line and column as typed.
  JsvLocked src2{jsvNewFromString("\nfunction bad() {\n  x = nowhere\n}\nbad()")};
  jsvUnLock(jspEvaluateVar(src2.get(), nullptr, 20));
  std::string t = trace();
  EXPECT_EQ(t.find(" at line 22 col 7\n  x = nowhere\n      ^\n"), 0u) << t;
}

// ---- what a call puts back ------------------------------------------------------------------

TEST_F(Functions, ThisDependsOnHowTheFunctionIsCalled) {
  // The same function w is reachable from the root, from o and from o.in, so differing results can
  // only come from the way it is called.
  run("var who = 'root'; function w() { return this.who }"
      "o = {who: 'o', w: w, in: {who: 'in', w: w}}");
  // Reading o.w into x drops the link to o, so x() sees the root again. In the last case the plain
  // call w() inside a method sees the root, while the method's own this is still o afterwards.
  EXPECT_CASES({"w()", "root"}, {"o.w()", "o"}, {"o.in.w()", "in"}, {"o['w']()", "o"},
               {"x = o.w; x()", "root"}, {"function C() { this.who = 'new' } new C().who", "new"},
               {"o.e = function() { return eval('this.who') }; o.e()", "o"},
               {"o.m = function() { return [w(), this.who] }; o.m()", "root,o"});
  EXPECT_EQ(execInfo.thisVar, nullptr);
  // The throw leaves the method without a normal return, so the checks below cover the path on
  // which this, the scopes and the lexer are put back during an abort.
  run("o.t = function() { throw 1 }; o.t()");
  EXPECT_EQ(execInfo.thisVar, nullptr) << "restored after an exception";
  EXPECT_EQ(execInfo.scopeCount, 0u);
  EXPECT_EQ(execInfo.lex, nullptr);
}

TEST_F(Functions, ExecuteFunctionFromNativeCodeRestoresTheState) {
  run("function f(a, b) { return this.k + a + b }; t = {k: 'k'}; function bad() { throw 'no' }");
  JsvLocked f{global("f")};
  JsvLocked t{global("t")};
  JsvLocked a{jsvNewFromInteger(1)}, b{jsvNewFromString("b")};
  // The array holds plain pointers; the JsvLocked variables above keep the arguments alive during
  // the call.
  JsVar *args[] = {a.get(), b.get()};
  // With t as this, the sum is 'k' + 1 + 'b', giving "k1b". That one text proves this, the
  // argument order and the result.
  JsvLocked r{jspExecuteFunction(f.get(), t.get(), 2, args)};
  EXPECT_EQ(textOf(r.get()), "k1b");
  EXPECT_EQ(flags() & EXF_STOP_MASK, 0u);
  // Called while a program runs, with a scope and a lexer in place: all of it comes back.
  JsvLocked scope{jsvNewWithFlags(JSV_OBJECT)};
  // Sets up by hand what a running program would have: a current lexer and one scope on the stack.
  // The called function must not leave its own in their place.
  JsLex lex;
  JsvLocked text{jsvNewFromString("1")};
  jslInit(&lex, text.get());
  execInfo.lex = &lex;
  ASSERT_TRUE(jspeiAddScope(scope.get()));
  JsvLocked bad{global("bad")};
  // The function throws, so what follows checks restoration on the failing path. The exception
  // flag is deliberately not among the restored things: it is how the caller learns of the
  // failure.
  jsvUnLock(jspExecuteFunction(bad.get(), nullptr, 0, nullptr));
  EXPECT_EQ(execInfo.lex, &lex);
  EXPECT_EQ(execInfo.scopeCount, 1u);
  EXPECT_EQ(execInfo.scopes[0], scope.get());
  EXPECT_EQ(execInfo.thisVar, nullptr);
  EXPECT_TRUE(flags() & EXF_EXCEPTION);
  EXPECT_EQ(exceptionMessage(), "no");
  EXPECT_NE(trace().find("in function called from system\n"), std::string::npos);
  // The scope and lexer were installed by hand and must be removed by hand. execInfo outlives this
  // function, so its pointer to the local lexer is cleared before that lexer is killed.
  jspeiRemoveScope();
  execInfo.lex = nullptr;
  jslKill(&lex);
}

TEST_F(Functions, ATraceHasOnePartPerCallLevel) {
  run("function c() {\n  throw 'deep'\n}\nfunction b() { c() }\nfunction a() { b() }\na()");
  EXPECT_TRUE(flags() & EXF_EXCEPTION);
  std::string t = trace();
  EXPECT_EQ(t.find(" at "), 0u) << t;
  // Only the place of the throw is introduced by " at "; the outer levels say "called from", so a
  // second match would mean a repeated location.
  EXPECT_EQ(t.find(" at ", 1), std::string::npos) << t;
  // Positions inside a body are those of the source it was typed in; the part of the first line
  // before a body shows as spaces, so the caret stands at the column named.
  size_t inC = t.find("\nin function \"c\" called from line 4 col 18\n               c()\n"
                      "                 ^\n");
  size_t inB = t.find("\nin function \"b\" called from line 5 col 18\n               b()\n");
  size_t inA = t.find("\nin function \"a\" called from line 6 col 3\na()\n  ^\n");
  // The parts must run from the innermost call outwards. npos is the largest size_t, so a missing
  // part could pass a "greater than" check; testing inA for npos covers that, and a missing inB
  // already makes inA > inB impossible.
  EXPECT_TRUE(inC != std::string::npos && inB > inC && inA > inB && inA != std::string::npos) << t;
  // The column is that of the thrown expression, not of the throw keyword: two spaces, "throw" and
  // a space put the quote at column 9.
  EXPECT_EQ(t.find(" at line 2 col 9\n  throw 'deep'\n        ^\n"), 0u) << t;
  EXPECT_EQ(exceptionMessage(), "deep");
  // A method found through a prototype or a built-in class is named by the member it was read by.
  run("function P() {}\nP.prototype.m = function() { throw 'up' };\nnew P().m()");
  EXPECT_NE(trace().find("\nin function \"m\" called from line 3 col 11\n"), std::string::npos)
      << trace();
  run("String.prototype.s = function() { throw 'in' };\n'a'.s()");
  EXPECT_NE(trace().find("\nin function \"s\" called from line 2 col 7\n"), std::string::npos)
      << trace();
  // Anonymous and caught: the catch takes the trace away.
  run("try { (function() { throw 1 })() } catch (e) {}");
  EXPECT_EQ(flags() & EXF_STOP_MASK, 0u);
  EXPECT_EQ(trace(), "");
}

// ---- native calls ---------------------------------------------------------------------------

TEST_F(Functions, NativeCallsGetThisArgumentsAndTheRootAsThisVar) {
  // The cast erases the real signature, so the spec registered with a function has to suit it. The
  // same pairs of function and spec are used again for the bound versions below.
  addNative("rec", reinterpret_cast<JsNativeFunction>(nativeRecordThis), 0x8009);
  addNative("count", reinterpret_cast<JsNativeFunction>(nativeCountArgs), 0x0011);
  EXPECT_EQ(run("o = {rec: rec}; o.rec(5)"), "5");
  JsvLocked o{global("o")};
  // Compares identity, so a copy of o passed as this would fail.
  EXPECT_EQ(seenThis, o.get());
  EXPECT_EQ(seenThisVar, o.get());
  EXPECT_EQ(run("rec(6)"), "6");
  EXPECT_EQ(seenThis, nullptr) << "a plain call passes no this";
  // Native code called plainly gets no this argument, yet thisVar is the root during the call and
  // null again once it has returned.
  EXPECT_EQ(seenThisVar, execInfo.root);
  EXPECT_EQ(execInfo.thisVar, nullptr);
  // More arguments than the stack buffer holds at first.
  std::string call = "count(", want;
  // Using i % 10 keeps each argument to one digit, so the expected text is "0123456789" seven
  // times over and a lost or swapped argument shows up.
  for (int i = 0; i < 70; i++) {
    call += (i ? "," : "") + std::to_string(i % 10);
    want += std::to_string(i % 10);
  }
  EXPECT_EQ(run(call + ")"), want);
  EXPECT_EQ(seenArgs, 70);
  EXPECT_EQ(run("count()"), "");
  EXPECT_EQ(seenArgs, 0);
  // Bound arguments go in front; a bound this replaces the given one.
  auto count = reinterpret_cast<JsNativeFunction>(nativeCountArgs);
  JsvLocked bound{jsvNewNativeFunction(count, 0x0011)};
  JsvLocked p{jsvNewFromString("")}, v{jsvNewFromString("B")};
  // A bound argument is a parameter entry on the function cell that already has a value. Here it
  // holds "B", so bound(1, 2) reaches the native as B, 1, 2.
  jsvMakeFunctionParameter(p.get());
  jsvSetValueOfName(p.get(), v.get());
  jsvAddName(bound.get(), p.get());
  jsvObjectSetChild(execInfo.root, "bound", bound.get());
  EXPECT_EQ(run("bound(1, 2)"), "B12");
  JsvLocked bt{jsvNewNativeFunction(reinterpret_cast<JsNativeFunction>(nativeRecordThis), 0x8009)};
  jsvObjectSetChild(bt.get(),
                    "\xFF"
                    "ths",
                    o.get());
  jsvObjectSetChild(execInfo.root, "bt", bt.get());
  // The call is made on q, but the function carries o as its bound this, and o is what the native
  // must see.
  EXPECT_EQ(run("q = {bt: bt}; q.bt(3)"), "3");
  EXPECT_EQ(seenThis, o.get());
  // The pointers hold no locks, so they are cleared before the variables they name can go away.
  seenThis = seenThisVar = nullptr;
}

// ---- limits ---------------------------------------------------------------------------------

TEST_F(Functions, AFunctionDefinedInsideEightCallsCannotBeCalled) {
  // Eight functions are called inside one another and the innermost returns a ninth without
  // calling it.
  run("deepest = (function(){ return (function(){ return (function(){ return (function(){"
      " return (function(){ return (function(){ return (function(){ return (function(){"
      " return function() { return 'ran' } })() })() })() })() })() })() })() })()");
  // Defining the function at this depth is allowed. Only calling it fails, because its eight
  // recorded scopes plus the scope of the call itself make nine.
  EXPECT_EQ(flags() & EXF_STOP_MASK, 0u);
  run("deepest()");
  EXPECT_TRUE(flags() & EXF_ERROR);
  EXPECT_EQ(exceptionMessage(), "Maximum number of scopes exceeded");
  EXPECT_EQ(execInfo.scopeCount, 0u);
}

// Endless recursions; each must end with the recursion error and leave nothing locked.
std::string runEndlessRecursions() {
  // Each program recurses by a different path: a direct call, two functions in turn, a method, a
  // constructor, a closure and an implicit string conversion.
  const char *programs[] = {
      "function f(n) { return f(n + 1) } f(0)",
      "function a(n) { return b(n) } function b(n) { return a(n + 1) } a(0)",
      "o = {m: function() { return this.m() }}; o.m()",
      "function C() { new C() } new C()",
      "function mk() { var k = 1; return function r(n) { return r(n + k) } } mk()(0)",
      "s = {toString: function() { return 'x' + s }}; 'y' + s",
  };
  // Faults are gathered as text instead of being asserted here, so the function can also run on a
  // plain thread and hand its findings back. An empty string means success.
  std::string faults;
  for (const char *code : programs) {
    // The program before this one ended interrupted, so without the reset this one would start
    // with that flag still set.
    execInfo.execute.replace(~0u, EXF_RUN);
    jsvUnLock(jspEvaluate(code));
    JsvLocked e{jspGetException()};
    JsvLocked msg{jsvIsObject(e.get()) ? jsvObjectGetChild(e.get(), "message", 0) : nullptr};
    // Both the flag and the message are required, so a program that stops for some other reason
    // counts as a fault.
    if (!(execInfo.execute.load() & EXF_INTERRUPTED) ||
        !jsvIsStringEqual(msg.get(), "Too much recursion - the stack is about to overflow"))
      faults += std::string(code) + "; ";
    if (execInfo.scopeCount || execInfo.thisVar || execInfo.lex) faults += "state left; ";
    jsvUnLock(jspGetStackTrace());
  }
  // The last program leaves its stop flags set, so they are cleared for the code the caller runs
  // next.
  execInfo.execute.replace(~0u, EXF_RUN);
  return faults;
}

TEST_F(Functions, EndlessRecursionEndsWithTheRecursionError) {
  EXPECT_EQ(runEndlessRecursions(), "");
  // Every level locked the same function cells: their lock counts are back where they began.
  JsvLocked f{global("f")};
  // The one remaining lock is the one held by the local f.
  EXPECT_EQ(jsvGetLocks(f.get()), 1u);
}

TEST_F(Functions, EndlessRecursionEndsWithTheRecursionErrorOnASmallStack) {
  // Starts as a non-empty text, so a body that never stored its result could not pass for success.
  std::string faults = "not run";
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The size is 1 MiB and has to be set before the thread is created, as the attributes are read
  // at that point.
  pthread_attr_setstacksize(&attr, 1024 * 1024);
  pthread_t thread;
  // The lambda captures nothing, which lets it convert to the plain function pointer
  // pthread_create takes. The result string travels through the void pointer instead.
  auto body = [](void *out) -> void * {
    *static_cast<std::string *>(out) = runEndlessRecursions();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &faults), 0);
  // The thread writes into the local faults, so it must have ended before that string is read or
  // goes out of scope.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(faults, "");
}

TEST_F(Functions, RecursionDeeperThanTheLockCountRuns) {
  // s(200) nests 201 calls, down to s(0), each holding the same function cell. The sum is 200 *
  // 201 / 2 = 20100.
  EXPECT_EQ(run("function s(n) { return n ? n + s(n - 1) : 0 } s(200)"), "20100");
  // This is the opposite load: nesting stays at 16 levels, but 3193 calls are made and returned
  // from.
  EXPECT_EQ(run("function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) } fib(16)"), "987");
  EXPECT_EQ(flags() & EXF_STOP_MASK, 0u);
}

// ---- construction ---------------------------------------------------------------------------

TEST_F(Functions, ConstructionResults) {
  // A primitive returned from a constructor is ignored, so G still yields the new object. A
  // returned object or function replaces it, which is why h.a is undefined. The second case uses
  // the f and F of the first.
  EXPECT_CASES(
      {"function F() { this.a = 1 } f = new F(); f.a", "1"},
      {"f.__proto__ === F.prototype && F.prototype.constructor === F", "true"},
      {"function G() { this.a = 1; return 5 } new G().a", "1"},
      {"function H() { this.a = 1; return {b: 2} } h = new H(); h.a + ',' + h.b", "undefined,2"},
      {"function K() { return function() { return 'fn' } } new K()()", "fn"},
      {"function L() { return null } typeof new L()", "object"}, {"new Number(5) + 1", "6"},
      {"new String('ab') + 'c'", "abc"}, {"typeof new Error('m')", "object"},
      {"new Error('m').message", "m"});
  // A prototype that is not an object cannot serve as one. Construction puts an object in its
  // place, and the new instance links to that same object.
  run("function P() {} P.prototype = 5; p = new P()");
  EXPECT_EQ(run("typeof P.prototype + (p.__proto__ === P.prototype)"), "objecttrue");
  run("q = 5; new q()");
  EXPECT_EQ(exceptionMessage(), "Constructor should be a function, but is Number");
}

// ---- hooks for conversions ------------------------------------------------------------------

TEST_F(Functions, ConversionsCallJavaScriptMembers) {
  // The own toString, the own valueOf and the inherited toString are each preferred to the default
  // text. A function converts to its source with the parameter list rebuilt without spaces and the
  // blanks at both ends of the body dropped.
  EXPECT_CASES(
      {"'' + {toString: function() { return 'T' }}", "T"},
      {"({valueOf: function() { return 41 }}) + 1", "42"},
      {"function A() {} A.prototype.toString = function() { return 'an A' }; '' + new A()", "an A"},
      {"'' + {}", "[object Object]"},
      {"'' + function(a, b) { return a + b }", "function (a,b) {return a + b}"});
  // An exception thrown inside the hook must surface in the program that caused the conversion,
  // not be swallowed by it.
  run("x = '' + {toString: function() { throw 'in toString' }}");
  EXPECT_TRUE(flags() & EXF_EXCEPTION);
  EXPECT_EQ(exceptionMessage(), "in toString");
}

// ---- prototypes and lookups for native code -------------------------------------------------

TEST_F(Functions, BuiltInClassPrototypesAndInstances) {
  jshInitDevices(); // the device names
  JsvLocked protoName{jspNewPrototype("Error")};
  ASSERT_TRUE(jsvIsName(protoName.get()));
  // jspNewPrototype returns a name, so the name is skipped to reach the prototype object. Asking
  // twice must lead to the same object, or instances would not share one prototype.
  JsvLocked proto{jsvSkipName(protoName.get())};
  JsvLocked again{jspNewPrototype("Error")};
  JsvLocked proto2{jsvSkipName(again.get())};
  EXPECT_EQ(proto.get(), proto2.get());
  JsvLocked cls{global("Error")};
  EXPECT_TRUE(jsvIsNativeFunction(cls.get()));
  JsvLocked owner{jspGetPrototypeOwner(proto.get())};
  EXPECT_EQ(owner.get(), cls.get());
  EXPECT_TRUE(jspIsConstructor(cls.get(), "Error"));
  EXPECT_FALSE(jspIsConstructor(cls.get(), "TypeError"));

  // Without an instance name the object itself is returned and carries no device mark, whereas a
  // named object comes back as a name.
  JsvLocked obj{jspNewObject(nullptr, "Error")};
  JsvLocked objProto{jsvObjectGetChild(obj.get(), "__proto__", 0)};
  EXPECT_EQ(objProto.get(), proto.get());
  EXPECT_EQ(obj->varData, 0u);
  // A device name marks the object and stores it in the root.
  JsvLocked named{jspNewObject("LoopbackA", "Error")};
  ASSERT_TRUE(jsvIsName(named.get()));
  JsvLocked dev{jsvSkipName(named.get())};
  EXPECT_EQ(std::string(jsvCharData(dev.get()), 3), "DEV");
  // The device number is stored as one byte right after "DEV". The cast avoids a negative value
  // where char is signed.
  EXPECT_EQ(static_cast<uint8_t>(jsvCharData(dev.get())[3]), DEV_LOOPBACKA);
  JsvLocked inRoot{global("LoopbackA")};
  EXPECT_EQ(inRoot.get(), dev.get());
  JsvLocked none{jspNewPrototype("NoSuchClass")};
  EXPECT_FALSE(none);
  // A failed lookup must not leave an empty entry behind in the root, where scripts would then
  // find the name.
  JsvLocked leftOver{jsvFindChildFromString(execInfo.root, "NoSuchClass", false)};
  EXPECT_FALSE(leftOver);
  JsvLocked builtIn{jspNewBuiltin("parseInt")};
  EXPECT_TRUE(jsvIsNativeFunction(builtIn.get()));
}

TEST_F(Functions, ProtoReadsTheClassPrototypeButAssignsAnOwnOne) {
  // Order matters here: the last case runs after o was given its own __proto__ and checks that v
  // did not end up on the prototype shared by all objects. Object.prototype ends the chain, so its
  // own __proto__ is undefined.
  EXPECT_CASES(
      {"[].__proto__ === Array.prototype", "true"}, {"'s'.__proto__ === String.prototype", "true"},
      {"({}).__proto__ === Object.prototype", "true"}, {"Object.prototype.__proto__", "undefined"},
      {"p = {v: 1}; o = {}; o.__proto__ = p; o.v", "1"},
      {"typeof Object.prototype.v", "undefined"});
}

TEST_F(Functions, NamedFieldLookupsForNativeCode) {
  run("function B() {} B.prototype.inherited = 'i'; o = new B(); o.own = 'o'; s = 'abc'");
  JsvLocked o{global("o")};
  // The four lookups reach further each time: the object itself, then B.prototype, then the
  // built-in Object members, and finally nothing, which gives null.
  JsvLocked own{jspGetNamedField(o.get(), "own", false)};
  JsvLocked inherited{jspGetNamedField(o.get(), "inherited", false)};
  JsvLocked builtIn{jspGetNamedField(o.get(), "hasOwnProperty", false)};
  JsvLocked missing{jspGetNamedField(o.get(), "missing", false)};
  EXPECT_EQ(textOf(own.get()), "o");
  EXPECT_EQ(textOf(inherited.get()), "i");
  EXPECT_TRUE(jsvIsNativeFunction(builtIn.get()));
  EXPECT_FALSE(missing);
  // As a name: assigning through it gives the object an own property.
  JsvLocked name{jspGetNamedField(o.get(), "inherited", true)};
  JsvLocked value{jsvNewFromString("mine")};
  // The name was found through the prototype, but the assignment must not write there. The own
  // value "mine" joined to the untouched "i" gives "minei".
  jspReplaceWith(name.get(), value.get());
  EXPECT_EQ(run("o.inherited + B.prototype.inherited"), "minei");
  JsvLocked s{global("s")};
  JsvLocked one{jsvNewFromInteger(1)}, nine{jsvNewFromInteger(9)};
  // Indexing a string counts from zero, so 1 in 'abc' is "b". An index past the end gives null
  // rather than an empty string.
  JsvLocked ch{jspGetVarNamedField(s.get(), one.get(), false)};
  JsvLocked past{jspGetVarNamedField(s.get(), nine.get(), false)};
  EXPECT_EQ(textOf(ch.get()), "b");
  EXPECT_FALSE(past);
  run("function D() {}");
  JsvLocked d{global("D")};
  JsvLocked proto{jspGetNamedField(d.get(), "prototype", false)};
  EXPECT_TRUE(jsvIsObject(proto.get())) << "a function's prototype is made when first asked for";
  run("o.twice = function(x) { return this.own + x + x }");
  JsvLocked arg{jsvNewFromString("-")};
  JsVar *args[] = {arg.get()};
  // The object serves both as the place to look up the function and as its this, so the result is
  // own "o" followed by the argument twice.
  JsvLocked r{jspCallNamedFunction(o.get(), "twice", 1, args)};
  EXPECT_EQ(textOf(r.get()), "o--");
  // The member exists but is a string, and calling it by name yields null.
  JsvLocked notFn{jspCallNamedFunction(o.get(), "own", 0, nullptr)};
  EXPECT_FALSE(notFn);
}

} // namespace

// The executor: a recursive-descent parser that runs what it reads. Whether code runs is decided
// by the execute flag word alone; skipped code is parsed the same way with the run bit cleared, so
// the lexer always ends where the construct ends. Nothing here allocates for a token unless the
// code runs. Locked cells are held in JsvLocked handles; every routine leaves the lexer on the
// token after what it parsed, on every path.
#include "jsparse.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "jsjson.h"
#include "jskeys.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jsvindex.h"
#include "jswrapper.h"

JsExecInfo execInfo{};
JspDeviceHooks jspDeviceHooks{};
JspDebuggerHooks jspDebuggerHooks{};

// ---- the grammar's routines, file-local ---------------------------------------------------------
// Expressions return a name or a value (null: undefined, always when not executing).
[[nodiscard]] static JsVar *jspeExpression();
[[nodiscard]] static JsVar *jspeAssignmentExpression();
[[nodiscard]] static JsVar *jspeConditionalExpression();
[[nodiscard]] static JsVar *jspeBinaryExpression(JsVar *left, unsigned minPrecedence);
[[nodiscard]] static JsVar *jspeUnaryExpression();
[[nodiscard]] static JsVar *jspePostfixExpression();
[[nodiscard]] static JsVar *jspeFactorFunctionCall();
// *parentResult receives the object of the last member step (locked) or null.
[[nodiscard]] static JsVar *jspeFactorMemberAndUnLock(JsVar *a, JsVar **parentResult,
                                                      char *calleeText = nullptr,
                                                      bool wholeTarget = false);
[[nodiscard]] static JsVar *jspeFactor();
[[nodiscard]] static JsVar *jspeFactorArray();
[[nodiscard]] static JsVar *jspeFactorObject();
[[nodiscard]] static JsVar *jspeFactorTypeOf();
[[nodiscard]] static JsVar *jspeFactorDelete();
static unsigned jspeGetBinaryExpressionPrecedence(int op);
[[nodiscard]] static JsVar *jspeStatement();
[[nodiscard]] static JsVar *jspeBlockOrStatement();
static void jspeBlock();
static void jspeBlockNoBrackets();
[[nodiscard]] static JsVar *jspeStatementVar();
static void jspeStatementIf();
static void jspeStatementDoOrWhile(bool isWhile);
static void jspeStatementFor();
static void jspeStatementSwitch();
static void jspeStatementTry();
static void jspeStatementReturn();
static void jspeStatementThrow();
static void jspeStatementFunctionDecl();
[[nodiscard]] static JsVar *jspeFunctionDefinition(bool parseNamedFunction);
static void jspeFunctionArguments(JsVar *funcVar);
static void jspeParseFunctionCallBrackets();
[[nodiscard]] static JsVar *jspeFunctionCall(JsVar *function, JsVar *functionName, JsVar *thisArg,
                                             bool isParsing, int argCount, JsVar **argPtr,
                                             const char *calleeText = nullptr);
[[nodiscard]] static JsVar *jspeConstruct(JsVar *func, JsVar *funcName, bool hasArgs);

namespace {

// ---- the current lexer --------------------------------------------------------------------------
inline JsLex *lexer() { return execInfo.lex; }
inline int tok() { return execInfo.lex->tok; }
inline void nextToken() { jslGetNextToken(execInfo.lex); }
inline bool match(int expected) { return jslMatch(execInfo.lex, expected); }
inline const char *tokenText() { return jslGetTokenValueAsString(execInfo.lex); }
inline bool isAborted() { return execInfo.execute.load() & EXF_ABORT_MASK; }

// Every recursive descent passes here. Once parsing is aborted (by this very check running out of
// native stack, an interruption or an internal error) nothing descends any further, so no path
// keeps nesting on the tokens that are left.
inline bool canDescend() { return !isAborted() && jspCheckStackPosition(); }

// The pool reports exhaustion by refusing a cell (and counting the refusal), and many operations
// then quietly give undefined. The executor turns every new refusal into an internal error, so a
// program that allocates without end stops instead of running on with missing values.
uint32_t memoryFailuresSeen = 0;

[[gnu::noinline]] void reportMemoryFailure(uint32_t failures) {
  memoryFailuresSeen = failures;
  jsError("Out of memory");
  jspSetError(false);
}
// Every statement asks: the question itself is one compare.
inline bool memoryFailed() {
  uint32_t failures = jsvGetAllocationFailures();
  if (failures == memoryFailuresSeen) [[likely]]
    return false;
  reportMemoryFailure(failures);
  return true;
}

// Set while parsing what may turn out to be written to by a token the member chain does not see
// (`(o.m) = 1`, `++o.m`): members are then read as names even when inherited.
bool memberNamesWanted = false;

struct WantMemberNames {
  bool saved;
  explicit WantMemberNames(bool want) : saved(memberNamesWanted) { memberNamesWanted = want; }
  WantMemberNames(const WantMemberNames &) = delete;
  WantMemberNames &operator=(const WantMemberNames &) = delete;
  ~WantMemberNames() { memberNamesWanted = saved; }
};

// The stream position where the left side of the assignment being read starts (0: none, or no
// stream). A member chain starting there that meets `=` is the whole target of the assignment.
uint32_t assignmentTargetStart = 0;

// eval as the symbol tables give it (found by jspInit): a call of it runs as part of its caller.
JsNativeFunction builtInEval = nullptr;

// Prototype chains can be made circular by assignment; a lookup gives up after this many links.
constexpr int MAX_PROTOTYPE_CHAIN = 256;

[[nodiscard]] JsVar *newObject() {
  JsVar *v = jsvNewWithFlags(JSV_OBJECT);
  if (!v) jspSetError(false);
  return v;
}

// A value read from an expression as a call passes or returns it: most are values already, which
// need no skipping (a name is skipped and unlocked).
inline JsVar *passedValue(JsVar *v) { return jsvIsName(v) ? jsvSkipNameAndUnLock(v) : v; }

// ---- the running call ---------------------------------------------------------------------------
// Where `return` leaves its value: the innermost JavaScript call's frame, for the code whose top
// scope is that call's scope.
struct ReturnFrame {
  JsVar *scope;
  JsvLocked value; // locked and referenced once
  ReturnFrame *outer;
};
ReturnFrame *returnFrame = nullptr;

// ---- try blocks that catch ----------------------------------------------------------------------
// The try blocks with a catch clause that are running, counted since the innermost call into a
// native function (which may deal with an exception itself, so it starts a count of its own).
// While one runs, an exception that propagates ends in its catch, which drops the trace: the
// trace's text is then not written. Interruptions and internal errors are never caught.
unsigned catchingTries = 0;
inline bool traceWillBeDropped() { return catchingTries && !isAborted(); }

struct NativeCallTries {
  unsigned saved = catchingTries;
  NativeCallTries() { catchingTries = 0; }
  ~NativeCallTries() { catchingTries = saved; }
  NativeCallTries(const NativeCallTries &) = delete;
  NativeCallTries &operator=(const NativeCallTries &) = delete;
};

// A condition whose truth alone is wanted (if, while, for): when a comparison of two numbers is
// the last operator of its expression (the token after it ends the condition), the answer is
// given here instead of as a boolean cell.
struct WantedTruth {
  JsLex *lex = nullptr; // the condition's lexer; null while no truth is wanted
  uint32_t end = 0;     // the stream position of the token that ends the condition
  bool given = false;
  bool truth = false;
};
WantedTruth wantedTruth;

// While an expression whose value is used is read inside a condition (an assignment's right
// side), no truth is given in its place.
class TruthSuspended {
public:
  TruthSuspended() : saved_(wantedTruth) { wantedTruth.lex = nullptr; }
  TruthSuspended(const TruthSuspended &) = delete;
  TruthSuspended &operator=(const TruthSuspended &) = delete;
  ~TruthSuspended() { wantedTruth = saved_; }

private:
  WantedTruth saved_;
};

// ---- parsing without effect ---------------------------------------------------------------------

void discardPendingException() {
  jsvRemoveNamedChild(execInfo.hiddenRoot, JSPARSE_EXCEPTION_VAR);
  jsvRemoveNamedChild(execInfo.hiddenRoot, JSPARSE_STACKTRACE_VAR);
  jsvRemoveNamedChild(execInfo.hiddenRoot, JSPARSE_STACKTRACE_END_VAR);
}

[[nodiscard]] uint32_t skipBegin() {
  uint32_t saved = execInfo.execute.load();
  // An interrupt is never cleared here: it would stop the skip anyway, and the bit is not ours.
  execInfo.execute.clear(EXF_RUN_MASK & ~EXF_INTERRUPTED);
  return saved;
}

// Puts back the kept bits saved by skipBegin, with two exceptions that keep the state sound:
// an interruption or internal error raised inside stopped parsing part-way, so the lexer is not
// where the skipped construct ends and the stopped state must stand; and a syntax error met while
// skipping is discarded together with its pending exception value.
void skipEnd(uint32_t saved) {
  uint32_t now = execInfo.execute.load();
  if (now & ~saved & EXF_ABORT_MASK) return;
  if ((now & EXF_EXCEPTION) && !(saved & EXF_EXCEPTION)) {
    discardPendingException();
    execInfo.execute.replace(EXF_ERROR_REPORTED, saved);
  }
  execInfo.execute.replace(EXF_KEEP_MASK & ~EXF_INTERRUPTED, saved);
}

template <typename Parse> void skipping(Parse parse) {
  uint32_t saved = skipBegin();
  parse();
  skipEnd(saved);
}

// ---- traces -------------------------------------------------------------------------------------

void appendToString(const char *text, void *str) {
  jsvAppendString(static_cast<JsVar *>(str), text);
}

// The hidden root's trace string, created empty when missing; null when no cell is left.
[[nodiscard]] JsVar *getStackTraceVar() {
  JsvLocked name{jsvFindChildFromString(execInfo.hiddenRoot, JSPARSE_STACKTRACE_VAR, true)};
  if (!name) return nullptr;
  JsVar *trace = jsvSkipName(name.get());
  if (jsvIsString(trace) && !jsvIsFlatString(trace) && !jsvIsNativeString(trace)) return trace;
  jsvUnLock(trace);
  trace = jsvNewFromEmptyString();
  if (trace) jsvSetValueOfName(name.get(), trace);
  return trace;
}

// After a statement of a list: the first list that sees a problem records where it happened.
void noteStatementProblem() {
  uint32_t e = execInfo.execute.load();
  if (!(e & EXF_STOP_MASK) || (e & EXF_ERROR_REPORTED) || !execInfo.lex) return;
  execInfo.execute.set(EXF_ERROR_REPORTED);
  if (traceWillBeDropped()) return;
  JsvLocked trace{getStackTraceVar()};
  if (!trace) return;
  jsvAppendString(trace.get(), "at ");
  jspAppendStackTrace(trace.get());
}

} // namespace

// ================================================================================================
// Execution state, flags and exceptions
// ================================================================================================

bool jspIsInterrupted() { return execInfo.execute.load() & EXF_INTERRUPTED; }

void jspSetInterrupted(bool interrupt) {
  if (interrupt) execInfo.execute.set(EXF_INTERRUPTED);
  else execInfo.execute.clear(EXF_INTERRUPTED);
}

bool jspHasError() { return execInfo.execute.load() & EXF_STOP_MASK; }

void jspSetError(bool lineReported) {
  execInfo.execute.clear(EXF_RUN);
  execInfo.execute.set(lineReported ? EXF_ERROR | EXF_ERROR_REPORTED : uint32_t{EXF_ERROR});
}

void jspSetNoExecute() { execInfo.execute.clear(EXF_RUN_MASK); }

void jspAppendStackTrace(JsVar *stackTrace) {
  JsLex *lex = execInfo.lex;
  if (!lex || !stackTrace) return;
  auto pos = static_cast<size_t>(lex->prevTokStart);
  jslPrintPosition(appendToString, stackTrace, lex, pos);
  jslPrintTokenLineMarker(appendToString, stackTrace, lex, pos, nullptr);
}

void jspSetException(JsVar *value) {
  execInfo.execute.set(EXF_EXCEPTION);
  if (!execInfo.hiddenRoot) return;
  JsvLocked name{jsvFindChildFromString(execInfo.hiddenRoot, JSPARSE_EXCEPTION_VAR, true)};
  if (!name) {
    jspSetError(false);
    return;
  }
  jsvSetValueOfName(name.get(), value);
  if (!execInfo.lex) return;
  JsvLocked trace{traceWillBeDropped() ? nullptr : getStackTraceVar()};
  if (trace) {
    jsvAppendString(trace.get(), " at ");
    jspAppendStackTrace(trace.get());
  }
  execInfo.execute.set(EXF_ERROR_REPORTED);
}

namespace {
[[nodiscard]] JsVar *takeHiddenChild(const char *name) {
  if (!execInfo.hiddenRoot) return nullptr;
  JsvLocked child{jsvFindChildFromString(execInfo.hiddenRoot, name, false)};
  if (!child) return nullptr;
  JsVar *value = jsvSkipName(child.get());
  jsvRemoveChild(execInfo.hiddenRoot, child.get());
  return value;
}
} // namespace

JsVar *jspGetException() { return takeHiddenChild(JSPARSE_EXCEPTION_VAR); }
// A runaway recursion unwinds through thousands of calls, each adding a level to the trace: the
// trace keeps its first TRACE_HEAD_LEVELS levels (the innermost calls) in "sTrace" and its last
// TRACE_END_LEVELS (the outermost) in "sTrEnd", an array indexed by level from which older
// entries are dropped; taking the trace joins them with the count of the levels left out.
JsVar *jspGetStackTrace() {
  JsvLocked trace{takeHiddenChild(JSPARSE_STACKTRACE_VAR)};
  JsvLocked end{takeHiddenChild(JSPARSE_STACKTRACE_END_VAR)};
  if (!jsvIsString(trace.get()) || !jsvIsArray(end.get())) return trace.release();
  JsVarInt kept = static_cast<JsVarInt>(jsvGetChildren(end.get()));
  JsVarInt leftOut = jsvGetArrayLength(end.get()) - kept;
  if (leftOut > 0)
    jsvAppendPrintf(trace.get(), "... %d more levels ...\n", static_cast<int>(leftOut));
  for (JsvObjectIter it(end.get()); it.has(); it.next()) {
    JsvLocked level{it.value()};
    jsvAppendStringVarComplete(trace.get(), level.get());
  }
  return trace.release();
}

bool jspCheckStackPosition() {
  if (jsuGetFreeStack() >= 512) return true;
  jsExceptionHere(JSET_ERROR, "Too much recursion - the stack is about to overflow");
  execInfo.execute.set(EXF_INTERRUPTED);
  return false;
}

// The second Ctrl-C stage stops in the debugger, which takes the Ctrl-C bits when it does. When
// none is installed, or it cannot stop (no terminal, already stopped), the code is interrupted.
void jspDebuggerLoopIfCtrlC() {
  if (!(execInfo.execute.load() & EXF_CTRL_C_WAIT) || !jspShouldExecute()) return;
  if (jspDebuggerHooks.loop) jspDebuggerHooks.loop();
  if (!(execInfo.execute.load() & EXF_CTRL_C_WAIT)) return;
  execInfo.execute.set(EXF_INTERRUPTED);
  execInfo.execute.clear(EXF_CTRL_C | EXF_CTRL_C_WAIT);
}

// ================================================================================================
// Scopes
// ================================================================================================

bool jspeiAddScope(JsVar *scope) {
  if (execInfo.scopeCount >= JSPARSE_MAX_SCOPES) {
    jsExceptionHere(JSET_ERROR, "Maximum number of scopes exceeded");
    jspSetError(false);
    return false;
  }
  execInfo.scopes[execInfo.scopeCount++] = jsvLockAgain(scope);
  return true;
}

void jspeiRemoveScope() {
  if (!execInfo.scopeCount) {
    jsExceptionHere(JSET_INTERNALERROR, "Too many scopes removed");
    jspSetError(false);
    return;
  }
  jsvUnLock(execInfo.scopes[--execInfo.scopeCount]);
}

namespace {
// ---- the running call's own names ---------------------------------------------------------------
// A call's body looks up its parameters and locals (and the globals it uses) again and again. What
// such lookups found while the call's scope was the top of the stack is kept here by the name's
// text. A name in the scope stays there until it is removed, which moves jsvNameUnlinkVersion on;
// the scope stays alive while the call runs; a name added to it goes at the end of its list. So a
// name found in the scope stays right while no name left any list, and a name the scope lacked is
// still missing while its last child is also the same. A global found behind such a missing name
// (with nothing between the scope and the root) stays right while the root's list is unchanged.
struct LocalNames {
  // Names of up to TEXT characters are kept and answered inline; those of up to LONG_TEXT are
  // kept too, and answered by the slower lookup.
  static constexpr unsigned SLOTS = 32, TEXT = 8, LONG_TEXT = 12;
  enum Kind : uint8_t { EMPTY, LOCAL, GLOBAL };
  struct Slot {
    uint32_t head, tail; // characters 0-3 and 4-7, zero-padded: the whole name up to TEXT
    uint8_t len;
    Kind kind;
    JsVarRef scopeLast;   // GLOBAL: the scope's last child then
    uint32_t rootVersion; // GLOBAL: jsvRootListVersion then
    JsVar *name;          // null for a GLOBAL that none has
    uint32_t rest;        // characters 8-11
  };
  JsVar *scope = nullptr;
  uint32_t version = 0;
  uint32_t used = 0; // a bit for each slot that may be filled
  Slot slots[SLOTS];
};
LocalNames *localNames = nullptr;

// Up to four characters of a name as one word. The text is followed by a zero byte (an
// identifier's token text, or a C string), so one more byte than the name has may be read.
inline uint32_t nameWord(const char *text, size_t len) {
  if (len >= 3) {
    uint32_t word;
    std::memcpy(&word, text, 4);
    return len == 3 ? word & 0xFFFFFFu : word;
  }
  uint16_t half;
  std::memcpy(&half, text, 2);
  return len == 2 ? half : half & 0xFFu;
}

// The kept names of the innermost calls live outside the C stack, so that a recursion needs no
// more of it than before; a call nested deeper than this keeps none.
constexpr unsigned LOCAL_NAMES_DEPTH = 32;
LocalNames localNamesStack[LOCAL_NAMES_DEPTH];
unsigned localNamesDepth = 0;

inline bool slotHolds(const LocalNames::Slot &s, uint32_t head, uint32_t tail, size_t len) {
  return s.kind != LocalNames::EMPTY && s.head == head && s.tail == tail && s.len == len;
}

// Two places a name may be kept in, so that two names in the same place do not take turns.
inline unsigned slotIndex(uint32_t head, uint32_t tail, size_t len) {
  return ((head + tail + static_cast<uint32_t>(len)) * 0x9E3779B1u) >> 27;
}
static_assert(LocalNames::SLOTS == 32, "slotIndex takes five bits of the hash");

// A new call starts with the names its scope was given (its parameters, bound just before) kept
// as found. The table of the call that ran last at the same depth, mostly an earlier call of the
// same function, also knows globals its scope lacked: each of them stays right for this call as
// long as this scope's names do not include it, and so is kept, marked with this scope's last
// child, when every name of the scope was seen.
void startCallNames(LocalNames &names, JsVar *scope) {
  JsVarRef last = scope->lastChild;
  unsigned used = 0;
  for (unsigned m = names.used; m; m &= m - 1) {
    unsigned i = static_cast<unsigned>(std::countr_zero(m));
    LocalNames::Slot &slot = names.slots[i];
    if (slot.kind == LocalNames::GLOBAL) {
      slot.scopeLast = last;
      used |= 1u << i;
    } else {
      slot.kind = LocalNames::EMPTY;
    }
  }
  constexpr unsigned MOST_SEEN = 8;
  unsigned seen = 0;
  bool allSeen = true;
  for (JsVarRef r = jsvHasChildren(scope) ? scope->firstChild : 0; r; seen++) {
    JsVar *child = _jsvGetAddressOf(r);
    JsVarFlags t = jsvGetType(child);
    size_t len = t >= JSV_NAME_STRING_0 ? t - JSV_NAME_STRING_0 : t - JSV_NAME_STRING_INT_0;
    if (seen == MOST_SEEN || t < JSV_NAME_STRING_INT_0 || t > JSV_NAME_STRING_MAX ||
        child->lastChild || len == 0) {
      allSeen = false;
      break;
    }
    uint32_t head = nameWord(jsvCharData(child), len); // the cell holds all four bytes
    unsigned at = slotIndex(head, 0, len);
    unsigned other = (at + 1) % LocalNames::SLOTS;
    if (slotHolds(names.slots[other], head, 0, len) ||
        (!slotHolds(names.slots[at], head, 0, len) && names.slots[at].kind != LocalNames::EMPTY))
      at = other;
    LocalNames::Slot &slot = names.slots[at];
    // Of two parameters with one name, a lookup finds the first.
    if (!(slot.kind == LocalNames::LOCAL && slotHolds(slot, head, 0, len))) {
      slot =
          LocalNames::Slot{head, 0, static_cast<uint8_t>(len), LocalNames::LOCAL, 0, 0, child, 0};
      used |= 1u << at;
    }
    r = child->nextSibling;
  }
  if (!allSeen)
    for (unsigned m = used; m; m &= m - 1) {
      unsigned i = static_cast<unsigned>(std::countr_zero(m));
      if (names.slots[i].kind == LocalNames::GLOBAL) {
        names.slots[i].kind = LocalNames::EMPTY;
        used &= ~(1u << i);
      }
    }
  names.used = used;
}

// The call's scope from here to the end of the call (a C++ scope of the call's own).
struct LocalNamesOf {
  LocalNames *saved = localNames;
  bool kept = localNamesDepth < LOCAL_NAMES_DEPTH;
  explicit LocalNamesOf(JsVar *scope) {
    if (!kept) {
      localNames = nullptr;
      return;
    }
    LocalNames &names = localNamesStack[localNamesDepth++];
    names.scope = scope;
    names.version = jsvNameUnlinkVersion;
    startCallNames(names, scope);
    localNames = &names;
  }
  LocalNamesOf(const LocalNamesOf &) = delete;
  LocalNamesOf &operator=(const LocalNamesOf &) = delete;
  ~LocalNamesOf() {
    if (kept) localNamesDepth--;
    localNames = saved;
  }
};

// ---- globals found by name ----------------------------------------------------------------------
// The root's names that lookups found (every call of a function finds the same globals), kept by
// their text while the root's list is unchanged; valid for one root only.
struct GlobalNames {
  LocalNames::Slot slots[LocalNames::SLOTS];
  uint32_t version = 0;
  const JsVar *root = nullptr;
};
GlobalNames globalNames;

// The root's child `name`, locked, or null.
JsVar *findGlobal(const char *name, size_t len) {
  if (len > LocalNames::TEXT) return jsvFindChildFromStringLen(execInfo.root, name, len);
  if (globalNames.version != jsvRootListVersion || globalNames.root != execInfo.root) {
    for (LocalNames::Slot &s : globalNames.slots) s.kind = LocalNames::EMPTY;
    globalNames.version = jsvRootListVersion;
    globalNames.root = execInfo.root;
  }
  uint32_t head = nameWord(name, len);
  uint32_t tail = len > 4 ? nameWord(name + 4, len - 4) : 0;
  LocalNames::Slot &slot = globalNames.slots[slotIndex(head, tail, len)];
  if (slotHolds(slot, head, tail, len)) return jsvLockAgain(slot.name);
  JsVar *ref = jsvFindChildFromStringLen(execInfo.root, name, len);
  if (ref)
    slot =
        LocalNames::Slot{head, tail, static_cast<uint8_t>(len), LocalNames::GLOBAL, 0, 0, ref, 0};
  return ref;
}

JsVar *findInOuterScopes(uint32_t count, const char *name, size_t len) {
  while (count-- > 0) {
    JsVar *ref = jsvFindLocalFromStringLen(execInfo.scopes[count], name, len);
    if (ref) return ref;
  }
  return findGlobal(name, len);
}

// The lookup the kept names could not answer; what it finds is kept.
[[gnu::noinline]] JsVar *findFromCallScopeAndKeep(const char *name, size_t len) {
  LocalNames &names = *localNames;
  if (names.version != jsvNameUnlinkVersion) {
    for (LocalNames::Slot &s : names.slots) s.kind = LocalNames::EMPTY;
    names.used = 0;
    names.version = jsvNameUnlinkVersion;
  }
  JsVar *scope = names.scope;
  uint32_t below = execInfo.scopeCount - 1;
  if (len > LocalNames::LONG_TEXT) { // not kept: looked up as usual
    JsVar *ref = jsvFindLocalFromStringLen(scope, name, len);
    return ref ? ref : findInOuterScopes(below, name, len);
  }
  uint32_t head = nameWord(name, len);
  uint32_t tail = len > 4 ? nameWord(name + 4, len - 4) : 0;
  uint32_t rest = len > 8 ? nameWord(name + 8, len - 8) : 0;
  // A name's rest is zero up to TEXT characters, so the inline lookup need not compare it.
  auto holds = [&](const LocalNames::Slot &s) {
    return slotHolds(s, head, tail, len) && s.rest == rest;
  };
  unsigned at = slotIndex(head, tail + rest, len);
  LocalNames::Slot *slot = &names.slots[at];
  if (!holds(*slot)) {
    LocalNames::Slot *other = &names.slots[(at + 1) % LocalNames::SLOTS];
    if (holds(*other) || slot->kind != LocalNames::EMPTY) slot = other;
  }
  if (holds(*slot)) {
    if (slot->kind == LocalNames::LOCAL) return jsvLockAgain(slot->name);
    if (slot->scopeLast == scope->lastChild) {
      if (slot->rootVersion == jsvRootListVersion && !below) return jsvLockAgain(slot->name);
      return findInOuterScopes(below, name, len);
    }
  }
  JsVar *ref = jsvFindLocalFromStringLen(scope, name, len);
  if (ref) {
    *slot =
        LocalNames::Slot{head, tail, static_cast<uint8_t>(len), LocalNames::LOCAL, 0, 0, ref, rest};
    names.used |= 1u << (slot - names.slots);
    return ref;
  }
  ref = findInOuterScopes(below, name, len);
  names.used |= 1u << (slot - names.slots);
  *slot = LocalNames::Slot{head,
                           tail,
                           static_cast<uint8_t>(len),
                           LocalNames::GLOBAL,
                           scope->lastChild,
                           jsvRootListVersion,
                           ref,
                           rest};
  // Only a name of the root itself is kept as found; anything else is looked up again.
  if (!ref || below) slot->rootVersion = jsvRootListVersion - 1;
  return ref;
}

// A lookup whose top scope is the running call's own (locked): a name kept is answered here.
inline JsVar *findFromCallScope(const char *name, size_t len) {
  const LocalNames &names = *localNames;
  if (names.version != jsvNameUnlinkVersion || len > LocalNames::TEXT)
    return findFromCallScopeAndKeep(name, len);
  uint32_t head = nameWord(name, len);
  uint32_t tail = len > 4 ? nameWord(name + 4, len - 4) : 0;
  unsigned at = slotIndex(head, tail, len);
  const LocalNames::Slot *slot = &names.slots[at];
  if (!slotHolds(*slot, head, tail, len)) {
    slot = &names.slots[(at + 1) % LocalNames::SLOTS];
    if (!slotHolds(*slot, head, tail, len)) return findFromCallScopeAndKeep(name, len);
  }
  if (slot->kind == LocalNames::LOCAL ||
      (slot->scopeLast == names.scope->lastChild && slot->rootVersion == jsvRootListVersion &&
       execInfo.scopeCount == 1))
    return jsvLockAgain(slot->name);
  return findFromCallScopeAndKeep(name, len);
}

// The top scope's own child `name` (a `var`), made when it has none; locked, null when out of
// memory. A name of the running call's scope is answered from the kept names.
JsVar *findOrMakeOnTop(const char *name, size_t len) {
  uint32_t count = execInfo.scopeCount;
  if (count && localNames && execInfo.scopes[count - 1] == localNames->scope &&
      localNames->version == jsvNameUnlinkVersion && len <= LocalNames::TEXT) {
    uint32_t head = nameWord(name, len);
    uint32_t tail = len > 4 ? nameWord(name + 4, len - 4) : 0;
    unsigned at = slotIndex(head, tail, len);
    for (unsigned i = 0; i < 2; i++) {
      const LocalNames::Slot &slot = localNames->slots[(at + i) % LocalNames::SLOTS];
      if (slot.kind == LocalNames::LOCAL && slotHolds(slot, head, tail, len))
        return jsvLockAgain(slot.name);
    }
  }
  JsVar *scope = count ? execInfo.scopes[count - 1] : execInfo.root;
  return jsvFindChildFromString(scope, name, true);
}

JsVar *findInScopes(const char *name, size_t len) {
  uint32_t count = execInfo.scopeCount;
  if (count && localNames && execInfo.scopes[count - 1] == localNames->scope)
    return findFromCallScope(name, len);
  return findInOuterScopes(count, name, len);
}
} // namespace

JsVar *jspeiFindInScopes(const char *name) { return findInScopes(name, std::strlen(name)); }

namespace {
inline JsVar *topScope() {
  return execInfo.scopeCount ? execInfo.scopes[execInfo.scopeCount - 1] : execInfo.root;
}
} // namespace

JsVar *jspeiFindOnTop(const char *name, bool createIfNotFound) {
  return jsvFindChildFromString(topScope(), name, createIfNotFound);
}

JsVar *jspeiFindNameOnTop(JsVar *childName, bool createIfNotFound) {
  return jsvFindChildFromVar(topScope(), childName, createIfNotFound);
}

JsVar *jspeiGetScopesAsVar() {
  if (!execInfo.scopeCount) return nullptr;
  if (execInfo.scopeCount == 1) return jsvLockAgain(execInfo.scopes[0]);
  JsVar *arr = jsvNewWithFlags(JSV_ARRAY);
  if (!arr) {
    jspSetError(false);
    return nullptr;
  }
  for (uint32_t i = 0; i < execInfo.scopeCount; i++) {
    if (!jsvArrayPush(arr, execInfo.scopes[i])) {
      jspSetError(false);
      break;
    }
  }
  return arr;
}

// The stack is emptied without unlocking: its caller (a function call) has saved the entries and
// puts them back afterwards.
void jspeiLoadScopesFromVar(JsVar *arr) {
  execInfo.scopeCount = 0;
  if (!jsvIsArray(arr)) {
    if (arr) jspeiAddScope(arr);
    return;
  }
  JsvLocked child{jsvGetFirstName(arr)};
  while (child) {
    JsvLocked scope{jsvSkipName(child.get())};
    if (scope && !jspeiAddScope(scope.get())) return;
    child.reset(jsvLockSafe(child->nextSibling));
  }
}

// ================================================================================================
// Built-in symbol tables
// ================================================================================================
// The built-in classes, functions, constants and methods come from the generated symbol tables.
// The lookups below are the only places the executor asks them.
namespace {

// A built-in global for a name found in no scope and not in the root: a class or namespace
// (*isObject set: it is then stored in the root) or a function, constant or pin name.
[[nodiscard]] JsVar *builtInGlobal(const char *name, bool *isObject) {
  *isObject = jswIsBuiltInObject(name);
  return jswFindBuiltInFunction(nullptr, name);
}

// A built-in member of a value (method, getter or constant) when no JavaScript property exists.
[[nodiscard]] JsVar *builtInMember(JsVar *object, const char *name) {
  return jswFindBuiltInFunction(object, name);
}

// A member found in the JavaScript prototypes of the built-in classes a value without
// "__proto__" belongs to (Array, String, Number ... then Object), by its basic class name.
// Classes that were never used are not in the root and so are not consulted.
[[nodiscard]] JsVar *findInBasicClassPrototypes(JsVar *value, const char *name) {
  for (const char *cls = jswGetBasicObjectName(value); cls;
       cls = jswGetBasicObjectPrototypeName(cls)) {
    JsvLocked classVar{jspGetGlobal(cls)};
    if (!jsvHasChildren(classVar.get())) continue;
    JsvLocked proto{jsvObjectGetChild(classVar.get(), "prototype", 0)};
    if (!jsvHasChildren(proto.get())) continue;
    JsVar *child = jsvFindChildFromString(proto.get(), name, false);
    if (child) return child;
  }
  return nullptr;
}

// Members of arrays, strings, numbers, booleans and functions that the JavaScript prototypes of
// their classes do not have come from the built-in tables and depend on the kind of value and the
// name alone, so the answer is kept by (kind, name) outside the pool. It holds while the way to
// those prototypes is as it was seen: the root's list unchanged, the class functions' and
// prototypes' lists watched, and the names between them holding the same cells.
namespace builtin_members {
enum Kind : uint8_t { ARRAY, STRING, NUMBER, BOOLEAN, FUNCTION, OBJECT, KINDS };
constexpr const char *KIND_CLASS[KINDS] = {"Array",   "String",   "Number",
                                           "Boolean", "Function", "Object"};

// In the order jswGetBasicObjectName tells them apart; KINDS for every other value. A built-in
// function has members of its own class besides, so only a script's function counts.
Kind kindOf(const JsVar *v) {
  if (!v) return KINDS;
  if (jsvIsFunction(v)) return jsvIsNativeFunction(v) ? KINDS : FUNCTION;
  if (jsvIsArrayBuffer(v) || jsvIsPin(v) || jsvIsObject(v)) return KINDS;
  if (jsvIsBoolean(v)) return BOOLEAN;
  if (jsvIsInt(v) || jsvIsFloat(v)) return NUMBER;
  if (jsvIsArray(v)) return ARRAY;
  if (jsvIsString(v)) return STRING;
  return KINDS;
}

// A name cell and what it held when seen (none: the name was not there).
struct NameLink {
  JsVarRef name = 0, value = 0;
  JsVarFlags type = 0;
};
NameLink linkOf(const JsVar *name) {
  return name ? NameLink{jsvGetRef(name), name->firstChild, jsvGetType(name)} : NameLink{};
}
inline bool stillHolds(const NameLink &l) {
  if (!l.name) return true;
  const JsVar *n = _jsvGetAddressOf(l.name);
  return n->firstChild == l.value && jsvGetType(n) == l.type;
}

// The root's class name and the class's "prototype" name; `seen` once looked at, `usable` when
// every list on the way could be watched.
struct ClassWay {
  NameLink cls, proto;
  bool seen = false, usable = false;
};

constexpr size_t KEPT_NAME_MAX = 15;
constexpr unsigned ENTRIES = 128;
struct Entry {
  const JswSymbol *symbol;
  uint8_t kind, len; // len 0: empty
  char text[KEPT_NAME_MAX];
};

struct Cache {
  uint32_t rootVersion = 0, watchVersion = 0;
  const JsVar *root = nullptr;
  ClassWay ways[KINDS];
  Entry entries[ENTRIES];
};
Cache cache;

void forgetAll() {
  jsvForgetWatchedLists();
  cache.rootVersion = jsvRootListVersion;
  cache.watchVersion = jsvWatchedListVersion;
  cache.root = execInfo.root;
  for (ClassWay &w : cache.ways) w = ClassWay{};
  for (Entry &e : cache.entries) e.len = 0;
}

// A list that may change only through the list functions (which report to the watch).
bool watchable(const JsVar *v) { return jsvIsObject(v) || jsvIsFunction(v); }

// The way findInBasicClassPrototypes goes for one class.
ClassWay lookAtClass(Kind k) {
  ClassWay w;
  w.seen = true;
  JsvLocked rootName{jsvFindChildFromString(execInfo.root, KIND_CLASS[k], false)};
  w.cls = linkOf(rootName.get());
  JsvLocked classVar{jsvSkipName(rootName.get())};
  if (jsvHasChildren(classVar.get())) {
    if (!watchable(classVar.get()) || !jsvWatchList(classVar.get())) return w;
    JsvLocked protoName{jsvFindChildFromString(classVar.get(), "prototype", false)};
    w.proto = linkOf(protoName.get());
    JsvLocked proto{jsvSkipName(protoName.get())};
    if (jsvHasChildren(proto.get()) && (!watchable(proto.get()) || !jsvWatchList(proto.get())))
      return w;
  }
  w.usable = true;
  return w;
}

// Whether the class's way is known and unchanged; forgets everything when it changed.
[[gnu::noinline]] bool wayHoldsAfterLooking(Kind k) {
  ClassWay &w = cache.ways[k];
  if (w.seen && !(stillHolds(w.cls) && stillHolds(w.proto))) forgetAll();
  if (!w.seen) w = lookAtClass(k);
  return w.usable;
}
inline bool wayHolds(Kind k) {
  const ClassWay &w = cache.ways[k];
  if (w.seen && stillHolds(w.cls) && stillHolds(w.proto)) [[likely]]
    return w.usable;
  return wayHoldsAfterLooking(k);
}

// Made or found on demand by the member lookup itself: never kept.
bool isSpecialName(const char *name, size_t len) {
  switch (len) {
  case 9: return !std::memcmp(name, "__proto__", 9) || !std::memcmp(name, "prototype", 9);
  case 11: return !std::memcmp(name, "constructor", 11);
  default: return false;
  }
}

// A name that may be kept, hashed with `seed` mixed in: its length and hash, or false when it is
// empty, too long or special. Every table of kept members is indexed this way.
[[gnu::always_inline]] inline bool keptNameHash(const char *name, uint32_t seed, size_t *len,
                                                uint32_t *hash) {
  uint32_t h = 2166136261u ^ seed;
  size_t n = 0;
  for (; name[n]; n++) {
    if (n == KEPT_NAME_MAX) return false;
    h = (h ^ static_cast<unsigned char>(name[n])) * 16777619u;
  }
  if (n == 0 || isSpecialName(name, n)) return false;
  *len = n;
  *hash = h ^ (h >> 15);
  return true;
}

// The entry for (kind, name), or null when the name cannot be kept (too long, special, or the
// prototypes cannot be watched just now).
Entry *entryFor(Kind k, const char *name, size_t *len) {
  if (cache.rootVersion != jsvRootListVersion || cache.watchVersion != jsvWatchedListVersion ||
      cache.root != execInfo.root)
    forgetAll();
  uint32_t h = 0;
  if (!keptNameHash(name, k, len, &h)) return nullptr;
  // Finding one way changed forgets the other: look again until both are known together.
  bool usable = false;
  for (int tries = 0; tries < 2; tries++) {
    usable = wayHolds(k) && wayHolds(OBJECT);
    if (cache.ways[k].seen && cache.ways[OBJECT].seen) break;
  }
  if (!usable || !cache.ways[k].seen || !cache.ways[OBJECT].seen) return nullptr;
  return &cache.entries[h % ENTRIES];
}

bool entryIs(const Entry *e, Kind k, const char *name, size_t len) {
  return e->len == len && e->kind == k && !std::memcmp(e->text, name, len);
}

void fill(Entry *e, Kind k, const char *name, size_t len, const JswSymbol *symbol) {
  e->symbol = symbol;
  e->kind = k;
  e->len = static_cast<uint8_t>(len);
  std::memcpy(e->text, name, len);
}
} // namespace builtin_members

// The built-in members of a plain object with neither its own "constructor" nor "__proto__" are
// Object.prototype's from the tables alone (no class on its chain to look at), so they depend on
// the name only and are kept by it; the tables never change.
namespace plain_members {
struct Entry {
  const JswSymbol *symbol;
  uint8_t len; // 0: empty
  char text[builtin_members::KEPT_NAME_MAX];
};
constexpr unsigned ENTRIES = 32;
Entry entries[ENTRIES];

// Whether the object has an own "constructor" or "__proto__" (true also when that cannot be told
// cheaply, which sends the lookup the general way).
bool mayHaveClassLinks(JsVar *obj) {
  constexpr unsigned WALK_MAX = 16;
  JsVarRef ref = jsvGetRef(obj);
  if (jsvIndexAny() && jsvIndexHas(ref)) {
    bool foundConstructor = false, foundProto = false;
    // The index gives the name cells without locking them.
    const JsVar *constructor = jsvIndexFindString(ref, "constructor", 11, &foundConstructor);
    const JsVar *proto = jsvIndexFindString(ref, "__proto__", 9, &foundProto);
    return !foundConstructor || !foundProto || constructor || proto;
  }
  static const uint32_t constructorWord = [] {
    uint32_t w;
    std::memcpy(&w, "constructor", 4);
    return w;
  }();
  static const uint32_t protoWord = [] {
    uint32_t w;
    std::memcpy(&w, "__proto__", 4);
    return w;
  }();
  unsigned walked = 0;
  for (JsVarRef r = obj->firstChild; r; walked++) {
    if (walked == WALK_MAX) return true;
    JsVar *child = _jsvGetAddressOf(r);
    // Only the first characters are compared: another name starting so just goes the long way.
    if (child->varData == constructorWord || child->varData == protoWord) return true;
    r = child->nextSibling;
  }
  return false;
}

// Whether the object's built-in member `name` is a method (Object.prototype's list is all that
// applies), given in *method; false also when that is not told here.
[[gnu::noinline]] bool findMethod(JsVar *obj, const char *name, const JswSymbol **method) {
  size_t len = 0;
  uint32_t h = 0;
  if (!builtin_members::keptNameHash(name, 0, &len, &h)) return false;
  Entry &e = entries[h % ENTRIES];
  if (e.len != len || std::memcmp(e.text, name, len)) {
    e.symbol = jswFindInList(jswTables.objectProto, name);
    e.len = static_cast<uint8_t>(len);
    std::memcpy(e.text, name, len);
  }
  // Most names are no method there: the object's own list need not be looked at for them.
  if (!e.symbol || jsnIsImmediate(e.symbol->functionSpec) || mayHaveClassLinks(obj)) return false;
  *method = e.symbol;
  return true;
}
} // namespace plain_members

// The root's class of the value's basic class name (the "Array" function for an array ...).
[[nodiscard]] JsVar *basicClassOf(JsVar *value) {
  const char *cls = jswGetBasicObjectName(value);
  return cls ? jspGetGlobal(cls) : nullptr;
}

// The "prototype" object of the built-in class a value belongs to, for `x.__proto__` (the class
// is put into the root on first use); none for Object.prototype itself, whose chain ends there.
[[nodiscard]] JsVar *basicClassPrototype(JsVar *value) {
  const char *cls = jswGetBasicObjectName(value);
  if (!cls) return nullptr;
  JsvLocked protoName{jspNewPrototype(cls)};
  JsVar *proto = jsvSkipName(protoName.get());
  if (proto != value) return proto;
  jsvUnLock(proto);
  return nullptr;
}

} // namespace

// ================================================================================================
// Property lookup through prototypes
// ================================================================================================
namespace {

// Whether a child is the name "__proto__": the usual layout (four characters in the name, five
// in one extension) is compared in place, any other the long way.
bool isProtoName(JsVar *c) {
  static constexpr char KEY[] = "__proto__";
  static const uint32_t prefix = [] {
    uint32_t w;
    std::memcpy(&w, KEY, 4);
    return w;
  }();
  if (c->varData != prefix) return false;
  JsVarFlags t = jsvGetType(c);
  if (t < JSV_NAME_STRING_INT_0 || t > JSV_NAME_STRING_MAX) return false;
  if ((t == JSV_NAME_STRING_0 + 4 || t == JSV_NAME_STRING_INT_0 + 4) && c->lastChild) {
    const JsVar *ext = _jsvGetAddressOf(c->lastChild);
    if (jsvGetType(ext) == JSV_STRING_EXT_0 + 5 && !ext->lastChild)
      return !std::memcmp(jsvCharData(ext), KEY + 4, 5);
  }
  return jsvNameEquals(c, KEY, sizeof KEY - 1);
}

// An object's "__proto__" value, or null. Objects made by `new` have the name first, so a short
// list is walked here; a long one (or one with an index) goes through the lookup that keeps an
// index for it.
[[nodiscard]] JsVar *ownProtoValue(JsVar *obj) {
  constexpr unsigned WALK_MAX = 16;
  if (!jsvHasChildren(obj)) return nullptr;
  if (jsvIndexAny() && jsvIndexHas(jsvGetRef(obj))) return jsvObjectGetChild(obj, "__proto__", 0);
  unsigned walked = 0;
  for (JsVarRef r = obj->firstChild; r; walked++) {
    if (walked == WALK_MAX) return jsvObjectGetChild(obj, "__proto__", 0);
    JsVar *child = _jsvGetAddressOf(r);
    if (isProtoName(child)) return jsvSkipName(child);
    r = child->nextSibling;
  }
  return nullptr;
}

// The object a plain object inherits from: its "__proto__", else Object.prototype; null when
// there is none or it is the object itself.
[[nodiscard]] JsVar *objectPrototypeOf(JsVar *obj) {
  JsVar *proto = ownProtoValue(obj);
  if (!proto) {
    JsvLocked objectClass{jspGetGlobal("Object")};
    if (jsvHasChildren(objectClass.get()))
      proto = jsvObjectGetChild(objectClass.get(), "prototype", 0);
  }
  if (proto == obj || !jsvHasChildren(proto)) {
    jsvUnLock(proto);
    return nullptr;
  }
  return proto;
}

// A new prototype object for a class: "constructor" points back, and a built-in class's prototype
// inherits from its parent class's (TypeError.prototype from Error.prototype).
[[nodiscard]] JsVar *newPrototypeFor(JsVar *cls) {
  JsvLocked proto{newObject()};
  if (!proto) return nullptr;
  jsvObjectSetChild(proto.get(), "constructor", cls);
  const JswClass *c = jswGetClassOfFunction(cls);
  if (const char *parent = c ? jswGetClassParentName(c->name) : nullptr) {
    JsvLocked parentName{jspNewPrototype(parent)};
    JsvLocked parentProto{jsvSkipName(parentName.get())};
    if (jsvIsObject(parentProto.get()) && parentProto.get() != proto.get())
      jsvObjectSetChild(proto.get(), "__proto__", parentProto.get());
  }
  return proto.release();
}

// A function's "prototype" object, created when missing.
[[nodiscard]] JsVar *functionPrototypeName(JsVar *func) {
  JsVar *name = jsvFindChildFromString(func, "prototype", false);
  if (name) return name;
  JsvLocked proto{newPrototypeFor(func)};
  if (!proto) return nullptr;
  return jsvAddNamedChild(func, proto.get(), "prototype");
}

} // namespace

namespace {
// A member an object inherits from its prototype chain, kept by (first prototype, name) outside
// the pool: it holds while every prototype up to the one holding it is watched (nothing added,
// removed or freed) and the "__proto__" names between them hold the same cells. Only the part
// linked by "__proto__" names is kept: a name not found there is kept as not found up to the last
// prototype of that part, and the lookup goes on from it (to Object.prototype ...) as before.
// When that part ends without a link and Object.prototype (found through the root) has no such
// name and no prototype of its own, the name is kept as not inherited at all.
namespace chain_members {
constexpr unsigned ENTRIES = 64, LINKS = 4;
struct Entry {
  uint32_t watchVersion;
  JsVarRef proto, found; // proto 0: empty; found 0: none up to `last`
  JsVarRef last;
  uint8_t len, links;
  bool nowhere; // not on Object.prototype either, which ends the chain
  char text[builtin_members::KEPT_NAME_MAX];
  builtin_members::NameLink link[LINKS];
  // For `nowhere`: the root's "Object" and its "prototype" as seen, and the root list's version.
  builtin_members::NameLink objectClass, objectProto;
  uint32_t rootVersion;
};
Entry entries[ENTRIES];
// The lists watched for this cache since the watch was last forgotten: it leaves the others to
// the built-in members.
constexpr unsigned WATCH_MAX = 8;
uint32_t watchedVersion = 0;
unsigned watched = 0;

bool watch(const JsVar *v) {
  if (watchedVersion != jsvWatchedListVersion) {
    watchedVersion = jsvWatchedListVersion;
    watched = 0;
  }
  if (jsvIsListWatched(v)) return true;
  if (watched == WATCH_MAX || !jsvWatchList(v)) return false;
  watched++;
  return true;
}

Entry *entryFor(const JsVar *proto, const char *name, size_t *len) {
  uint32_t h = 0;
  if (!builtin_members::keptNameHash(name, jsvGetRef(proto), len, &h)) return nullptr;
  return &entries[h % ENTRIES];
}

// Whether the entry answers for (proto, name).
bool answers(const Entry *e, const JsVar *proto, const char *name, size_t len) {
  if (e->proto != jsvGetRef(proto) || e->len != len || e->watchVersion != jsvWatchedListVersion ||
      std::memcmp(e->text, name, len))
    return false;
  for (unsigned i = 0; i < e->links; i++)
    if (!builtin_members::stillHolds(e->link[i])) return false;
  if (e->nowhere &&
      (e->rootVersion != jsvRootListVersion || !builtin_members::stillHolds(e->objectClass) ||
       !builtin_members::stillHolds(e->objectProto)))
    return false;
  return true;
}

// The "__proto__" name of an object, locked, or null.
[[nodiscard]] JsVar *protoName(JsVar *obj) {
  return jsvFindChildFromString(obj, "__proto__", false);
}

// For a walk that ended at `last` with no link: whether the name is not on Object.prototype
// either and the chain ends there, as objectPrototypeOf and the general lookup would find; the
// names that answer depends on go into `e`, and every list looked at is watched.
bool nowhereAfter(Entry *e, JsVar *last, const char *name) {
  if (!execInfo.root) return false;
  JsvLocked className{jsvFindChildFromString(execInfo.root, "Object", false)};
  JsvLocked cls{jsvSkipName(className.get())};
  JsvLocked prototypeName;
  if (jsvHasChildren(cls.get())) {
    if (!builtin_members::watchable(cls.get()) || !watch(cls.get())) return false;
    prototypeName.reset(jsvFindChildFromString(cls.get(), "prototype", false));
    JsvLocked proto{jsvSkipName(prototypeName.get())};
    if (jsvHasChildren(proto.get()) && proto.get() != last) {
      if (!jsvIsObject(proto.get()) || !watch(proto.get())) return false;
      JsvLocked child{jsvFindChildFromString(proto.get(), name, false)};
      JsvLocked link{protoName(proto.get())};
      if (child || link) return false;
    }
  }
  e->objectClass = builtin_members::linkOf(className.get());
  e->objectProto = builtin_members::linkOf(prototypeName.get());
  e->rootVersion = jsvRootListVersion;
  return true;
}

// Walks the chain from `proto` through "__proto__" names as the general lookup does, watching
// what the answer depends on, and fills the entry when the name is found that way. Otherwise
// *last is the last prototype looked at and *hops the links followed to it.
[[nodiscard]] JsVar *findAndKeep(Entry *e, JsVar *proto, const char *name, size_t len,
                                 JsvLocked *last, int *walked) {
  Entry fresh{};
  fresh.watchVersion = jsvWatchedListVersion;
  bool keep = true;
  JsvLocked cur{jsvLockAgain(proto)};
  unsigned hops = 0;
  for (;; hops++) {
    if (keep && !watch(cur.get())) keep = false;
    JsVar *child = jsvFindChildFromString(cur.get(), name, false);
    if (child || hops == LINKS) {
      if (keep && fresh.watchVersion == jsvWatchedListVersion) {
        fresh.proto = jsvGetRef(proto);
        fresh.found = child ? jsvGetRef(child) : 0;
        fresh.last = jsvGetRef(cur.get());
        fresh.len = static_cast<uint8_t>(len);
        std::memcpy(fresh.text, name, len);
        *e = fresh;
      }
      if (child) return child;
      break;
    }
    JsvLocked link{protoName(cur.get())};
    JsvLocked next{jsvSkipName(link.get())};
    if (!link || !jsvIsObject(next.get()) || next.get() == cur.get()) {
      if (keep && !link) fresh.nowhere = nowhereAfter(&fresh, cur.get(), name);
      if (keep && fresh.watchVersion == jsvWatchedListVersion) {
        fresh.proto = jsvGetRef(proto);
        fresh.last = jsvGetRef(cur.get());
        fresh.len = static_cast<uint8_t>(len);
        std::memcpy(fresh.text, name, len);
        *e = fresh;
      }
      break;
    }
    fresh.link[fresh.links++] = builtin_members::linkOf(link.get());
    cur = std::move(next);
  }
  *last = std::move(cur);
  *walked = static_cast<int>(hops);
  return nullptr;
}
} // namespace chain_members
} // namespace

JsVar *jspeiFindChildFromStringInParents(JsVar *parent, const char *name) {
  JsvLocked obj{jsvLockAgainSafe(parent)};
  for (int hops = 0; jsvIsObject(obj.get()) && hops < MAX_PROTOTYPE_CHAIN; hops++) {
    JsvLocked proto{objectPrototypeOf(obj.get())};
    if (!proto) return nullptr;
    if (hops == 0 && jsvIsObject(proto.get())) {
      namespace cm = chain_members;
      size_t len = 0;
      if (cm::Entry *e = cm::entryFor(proto.get(), name, &len)) {
        if (cm::answers(e, proto.get(), name, len)) {
          if (e->found) return jsvLock(e->found);
          if (e->nowhere) return nullptr;
          obj.reset(jsvLock(e->last));
          hops = e->links;
          continue;
        }
        JsvLocked last;
        int walked = 0;
        if (JsVar *found = cm::findAndKeep(e, proto.get(), name, len, &last, &walked)) return found;
        obj = std::move(last); // every prototype up to it was looked at
        hops = walked;
        continue;
      }
    }
    JsVar *child = jsvFindChildFromString(proto.get(), name, false);
    if (child) return child;
    obj = std::move(proto);
  }
  if (jsvIsObject(obj.get())) return nullptr;
  return findInBasicClassPrototypes(obj.get(), name);
}

namespace {

// A value's member that is not its own: through its prototypes, else a built-in, else made on
// demand (a function's "prototype"). `*found` tells a member whose value is undefined from none.
// Given `method`, a kept built-in method is given there instead of as a new function cell.
[[nodiscard]] JsVar *inheritedMember(JsVar *object, const char *name, bool *found,
                                     uint16_t *attrs = nullptr,
                                     const JswSymbol **method = nullptr) {
  JsvLocked value;
  *found = false;
  namespace bm = builtin_members;
  bm::Kind kind = bm::kindOf(object);
  size_t len = 0;
  bm::Entry *entry = kind != bm::KINDS ? bm::entryFor(kind, name, &len) : nullptr;
  if (entry && bm::entryIs(entry, kind, name, len)) {
    if (method && entry->symbol && !jsnIsImmediate(entry->symbol->functionSpec)) {
      *method = entry->symbol;
      *found = true;
      return nullptr;
    }
    // An array's built-in length is its length: made here rather than through the call bridge.
    if (kind == bm::ARRAY && entry->symbol && len == 6 && !std::memcmp(name, "length", 6)) {
      value.reset(jsvNewFromLongInteger(jsvGetArrayLengthFull(object)));
    } else {
      value.reset(entry->symbol ? jswMakeFromSymbol(entry->symbol, object) : nullptr);
    }
    *found = value.get() != nullptr;
    return value.release();
  }
  // A value's class is its constructor even before the class was first used ([].constructor is
  // Array, not Object): the class and its prototype enter the root here.
  if (!jsvIsObject(object) && !std::strcmp(name, "constructor"))
    if (const char *cls = jswGetBasicObjectName(object)) jsvUnLock(jspNewPrototype(cls));
  {
    JsvLocked inherited{jspeiFindChildFromStringInParents(object, name)};
    if (inherited) {
      *found = true;
      value.reset(jsvSkipName(inherited.get()));
      if (attrs) *attrs = inherited->attrs;
    } else if (entry) {
      const JswSymbol *symbol = jswFindBuiltInSymbol(object, name);
      bm::fill(entry, kind, name, len, symbol);
      value.reset(symbol ? jswMakeFromSymbol(symbol, object) : nullptr);
      *found = value.get() != nullptr;
    } else if (method && jsvGetType(object) == JSV_OBJECT &&
               plain_members::findMethod(object, name, method)) {
      *found = true;
      return nullptr;
    } else {
      value.reset(builtInMember(object, name));
      *found = value.get() != nullptr;
    }
  }
  // The class's prototype is read through a new child: assigning to `x.__proto__` gives x a
  // prototype of its own and never replaces the prototype of a whole built-in class.
  if (!*found && !std::strcmp(name, "__proto__")) {
    value.reset(basicClassPrototype(object));
    *found = value.get() != nullptr;
  }
  // An object whose chain has no constructor (Object not used yet) is an Object's.
  if (!*found && !std::strcmp(name, "constructor")) {
    JsvLocked proto{basicClassPrototype(object)};
    if (jsvHasChildren(proto.get())) value.reset(jsvObjectGetChild(proto.get(), "constructor", 0));
    *found = value.get() != nullptr;
  }
  return value.release();
}

// The member as a child of `object`: reading it gives the inherited value, assigning makes an
// own property. The inherited property's attributes come along: a read-only one blocks the
// assignment, an accessor's setter takes it.
[[nodiscard]] JsVar *inheritedAsNewChild(JsVar *object, const char *name, JsVar *value,
                                         uint16_t attrs = 0) {
  if (!object) return jsvLockAgainSafe(value);
  JsvLocked key{jsvNewNameFromString(name)};
  JsVar *child = key ? jsvCreateNewChild(object, key.get(), value) : nullptr;
  if (child) child->attrs = attrs & (JSV_ATTR_READONLY | JSV_ATTR_ACCESSOR);
  return child;
}

// An accessor property read or written through `object`: a name outside any list, holding the
// {get, set} pair until it is read.
[[nodiscard]] JsVar *accessorReference(JsVar *object, JsVar *propName) {
  JsvLocked pair{jsvSkipName(propName)};
  JsVar *ref = jsvCreateNewChild(object, propName, pair.get());
  if (ref) ref->attrs = JSV_ATTR_ACCESSOR;
  return ref;
}

[[nodiscard]] JsVar *accessorReferenceAndUnLock(JsVar *object, JsVar *propName) {
  JsVar *ref = accessorReference(object, propName);
  jsvUnLock(propName);
  return ref;
}

inline bool isUnreadReference(const JsVar *v) {
  return v && (v->attrs & JSV_ATTR_ACCESSOR) && jsvIsNewChild(v);
}

// The reference's value becomes what the getter gives; assigning to it still calls the setter.
void readAccessorReference(JsVar *ref) {
  JsvLocked object{jsvLock(ref->nextSibling)};
  JsvLocked value{jspGetPropertyValue(ref, object.get())};
  jsvSetValueOfName(ref, value.get());
  ref->attrs = JSV_ATTR_GOT;
}

[[nodiscard]] JsVar *getterValue(JsVar *pair, JsVar *thisArg) {
  JsvLocked getter{jsvObjectGetChild(pair, "get", 0)};
  if (!jsvIsFunction(getter.get())) return nullptr;
  return jspCallFunction(getter.get(), thisArg, 0, nullptr);
}

// Assignment through a name a read made: the property it was read from may have changed since
// (a getter that replaces itself with a data property), so it is looked up again. True when done.
bool assignAfterRead(JsVar *ref, JsVar *object, JsVar *value) {
  JsvLocked prop{jsvHasChildren(object) ? jsvFindChildFromVar(object, ref, false) : nullptr};
  if (prop && !jsvIsAccessorName(prop.get())) {
    jspReplaceWith(prop.get(), value);
    return true;
  }
  if (!prop) {
    char text[JSLEX_MAX_TOKEN_LENGTH];
    jsvGetString(ref, text, sizeof text);
    prop.reset(jspeiFindChildFromStringInParents(object, text));
  }
  if (jsvIsAccessorName(prop.get())) {
    JsvLocked pair{jsvSkipName(prop.get())};
    jspCallSetter(pair.get(), object, value);
    return true;
  }
  if (prop && (prop->attrs & JSV_ATTR_READONLY)) return true;
  ref->attrs = 0; // an ordinary new property after all
  return false;
}

// Assignment to a name with attributes; false when it is an ordinary store after all.
bool assignWithAttributes(JsVar *dst, JsVar *value) {
  uint16_t attrs = dst->attrs;
  if (attrs & (JSV_ATTR_ACCESSOR | JSV_ATTR_GOT)) {
    bool detached = jsvIsNewChild(dst);
    JsvLocked object{detached ? jsvLock(dst->nextSibling) : jsvLockAgain(execInfo.root)};
    if (attrs & JSV_ATTR_GOT) return assignAfterRead(dst, object.get(), value);
    JsvLocked pair{jsvSkipName(dst)};
    jspCallSetter(pair.get(), object.get(), value);
    return true;
  }
  return attrs & JSV_ATTR_READONLY;
}

} // namespace

JsVar *jspGetPropertyValue(JsVar *name, JsVar *thisArg) {
  if (!jsvIsAccessorName(name)) return jsvSkipName(name);
  JsvLocked pair{jsvSkipName(name)};
  return getterValue(pair.get(), thisArg);
}

void jspCallSetter(JsVar *pair, JsVar *thisArg, JsVar *value) {
  JsvLocked setter{jsvObjectGetChild(pair, "set", 0)};
  if (jsvIsFunction(setter.get())) jsvUnLock(jspCallFunction(setter.get(), thisArg, 1, &value));
}

namespace {
// A property found by a lookup that gives values: an accessor's getter runs.
[[nodiscard]] JsVar *propertyValueAndUnLock(JsVar *object, JsVar *name) {
  JsvLocked held{name};
  return jspGetPropertyValue(name, object);
}

} // namespace

JsVar *jspGetNamedFieldInParents(JsVar *object, const char *name, bool returnName) {
  bool found = false;
  uint16_t attrs = 0;
  JsvLocked value{inheritedMember(object, name, &found, &attrs)};
  if (!found && jsvIsFunction(object) && !std::strcmp(name, "prototype")) {
    JsvLocked protoName{functionPrototypeName(object)};
    return returnName ? protoName.release() : jsvSkipName(protoName.get());
  }
  if (!found) return nullptr;
  if (attrs & JSV_ATTR_ACCESSOR) {
    if (!returnName) return getterValue(value.get(), object);
  }
  if (!returnName) return value.release();
  return inheritedAsNewChild(object, name, value.get(), attrs);
}

namespace {
// An own property found for a member lookup, as a name or as a value.
[[nodiscard]] inline JsVar *ownMember(JsVar *object, JsVar *child, bool returnName) {
  if (child->attrs & JSV_ATTR_ACCESSOR) [[unlikely]]
    return returnName ? accessorReferenceAndUnLock(object, child)
                      : propertyValueAndUnLock(object, child);
  return returnName ? child : jsvSkipNameAndUnLock(child);
}
} // namespace

JsVar *jspGetNamedField(JsVar *object, const char *name, bool returnName) {
  if (jsvHasChildren(object)) {
    JsVar *child = jsvFindChildFromString(object, name, false);
    if (child) return ownMember(object, child, returnName);
  }
  return jspGetNamedFieldInParents(object, name, returnName);
}

JsVar *jspGetVarNamedField(JsVar *object, JsVar *nameVar, bool returnName) {
  if (jsvIsArray(object) && jsvIsSimpleInt(nameVar)) {
    // A plain integer holds its value in the cell.
    JsVar *child = jsvFindArrayElement(object, static_cast<JsVarInt>(nameVar->varData));
    if (child) return ownMember(object, child, returnName);
  } else if (jsvHasChildren(object)) {
    JsVar *child = jsvFindChildFromVar(object, nameVar, false);
    if (child) return ownMember(object, child, returnName);
  }
  if (jsvIsArrayBuffer(object) && jsvIsInt(nameVar)) {
    JsvLocked element{jsvNewArrayBufferName(object, jsvGetInteger(nameVar))};
    return returnName ? element.release() : jsvSkipName(element.get());
  }
  if (jsvIsString(object) && jsvIsInt(nameVar)) {
    JsVarInt index = jsvGetInteger(nameVar);
    if (index < 0 || static_cast<size_t>(index) >= jsvGetStringLength(object))
      return returnName ? jsvCreateNewChild(object, nameVar, nullptr) : nullptr;
    char ch = jsvGetCharInString(object, static_cast<size_t>(index));
    return jsvNewFromStringBuf(&ch, 1);
  }
  char name[JSLEX_MAX_TOKEN_LENGTH];
  jsvGetString(nameVar, name, sizeof name);
  return jspGetNamedFieldInParents(object, name, returnName);
}

// ================================================================================================
// Expressions
// ================================================================================================

namespace {
JsVar *namedVariable(const char *tokenName, size_t len) {
  if (!jspShouldExecute()) return nullptr;
  JsVar *a = findInScopes(tokenName, len);
  if (a) return a;
  bool isObject = false;
  JsvLocked builtIn{builtInGlobal(tokenName, &isObject)};
  if (builtIn) {
    if (!isObject) return builtIn.release();
    // Built-in classes and namespaces become ordinary globals on first use.
    return jsvSetNamedChild(execInfo.root, builtIn.get(), tokenName);
  }
  JsVar *name = jsvMakeIntoVariableName(jsvNewFromString(tokenName), nullptr);
  if (!name) jspSetError(false);
  return name;
}
} // namespace

JsVar *jspGetNamedVariable(const char *tokenName) {
  return namedVariable(tokenName, std::strlen(tokenName));
}

namespace {
// `arr.length = n`: n must be a whole number 0..2^32-1; the elements at n and above go.
void assignArrayLength(JsVar *arr, JsVar *value) {
  JsVarFloat f = jsvGetFloat(value);
  if (!(f >= 0 && f <= JSV_ARRAY_LENGTH_MAX && f == std::floor(f))) {
    jsExceptionHere(JSET_RANGEERROR, "Invalid array length");
    return;
  }
  auto length = static_cast<uint32_t>(f);
  // Integer indices are kept in ascending order, the larger ones (string keys) after them: walk
  // back from the end until an integer index below the new length. A non-configurable element
  // cannot go: the array keeps it and ends just after it.
  for (JsVarRef r = arr->lastChild; r;) {
    JsVar *child = _jsvGetAddressOf(r);
    r = child->prevSibling;
    uint32_t index;
    if (!jsvGetArrayIndexOfName(child, &index)) continue;
    if (index < length) {
      if (jsvIsIntegerKeyName(child)) break;
      continue;
    }
    if (child->attrs & JSV_ATTR_FIXED) [[unlikely]] {
      length = index + 1;
      if (jsvIsIntegerKeyName(child)) break;
      continue;
    }
    JsvLocked name{jsvLockAgain(child)};
    jsvRemoveChild(arr, name.get());
  }
  jsvSetArrayLengthFull(arr, length);
}

// An object that is not extensible takes no new property, an array with a read-only length no
// element at or past it.
bool mayAddProperty(JsVar *parent, JsVar *name) {
  if (!jsvIsExtensible(parent)) return false;
  uint32_t index;
  return !(parent->attrs & JSV_ATTR_LENGTH_FIXED) || !jsvGetArrayIndexOfName(name, &index) ||
         index < jsvGetArrayLengthFull(parent);
}
} // namespace

void jspReplaceWith(JsVar *dst, JsVar *src) {
  if (jsvIsArrayBufferName(dst)) {
    jsvArrayBufferSetFromName(dst, src);
    return;
  }
  if (!jsvIsName(dst)) {
    jsExceptionHere(JSET_REFERENCEERROR, "Unable to assign value to non-reference %t", dst);
    return;
  }
  // Read-only properties keep their value and accessors hand it to their setter, silently.
  if (dst->attrs && assignWithAttributes(dst, src)) [[unlikely]]
    return;
  // An array's length is not a child: assigning it resizes the array.
  if (jsvIsNewChild(dst) && jsvIsArray(_jsvGetAddressOf(dst->nextSibling)) &&
      jsvIsStringEqual(dst, "length")) {
    JsvLocked arr{jsvLock(dst->nextSibling)};
    if (arr->attrs & JSV_ATTR_LENGTH_FIXED) return;
    assignArrayLength(arr.get(), src);
    jsvSetValueOfName(dst, src); // the assignment's own value
    return;
  }
  jsvSetValueOfName(dst, src);
  if (!jsvIsNewChild(dst)) return;
  // The property comes into existence now. Values without a child list (strings, numbers) keep
  // nothing: the assignment is silently lost, as for any primitive.
  JsVarRef parentRef = dst->nextSibling;
  JsvLocked parent{jsvLock(parentRef)};
  if (!jsvHasChildren(parent.get()) || (parent->attrs && !mayAddProperty(parent.get(), dst)))
    return;
  dst->nextSibling = 0;
  dst->prevSibling = 0;
  jsvUnRefRef(parentRef);
  jsvUnRefRef(parentRef);
  jsvAddName(parent.get(), dst);
}

namespace {

// Binary precedences indexed by token code; 0 for anything that is not a binary operator. `in`
// is left out here: it depends on whether a for initialiser is being read.
constexpr auto PRECEDENCE = [] {
  std::array<uint8_t, TK_COUNT> t{};
  auto set = [&t](std::initializer_list<int> ops, uint8_t p) {
    for (int op : ops) t[static_cast<size_t>(op)] = p;
  };
  set({'*', '/', '%'}, 10);
  set({'+', '-'}, 9);
  set({TK_LSHIFT, TK_RSHIFT, TK_RSHIFTUNSIGNED}, 8);
  set({'<', '>', TK_LEQUAL, TK_GEQUAL, TK_INSTANCEOF}, 7);
  set({TK_EQUAL, TK_TYPEEQUAL, TK_NEQUAL, TK_NTYPEEQUAL}, 6);
  set({'&'}, 5);
  set({'^'}, 4);
  set({'|'}, 3);
  set({TK_ANDAND}, 2);
  set({TK_OROR}, 1);
  return t;
}();

// The operator a compound assignment applies, indexed by token code; 0 for other tokens.
constexpr auto COMPOUND_OPERATOR = [] {
  std::array<int16_t, TK_COUNT> t{};
  t[TK_PLUSEQUAL] = '+';
  t[TK_MINUSEQUAL] = '-';
  t[TK_MULEQUAL] = '*';
  t[TK_DIVEQUAL] = '/';
  t[TK_MODEQUAL] = '%';
  t[TK_ANDEQUAL] = '&';
  t[TK_OREQUAL] = '|';
  t[TK_XOREQUAL] = '^';
  t[TK_LSHIFTEQUAL] = TK_LSHIFT;
  t[TK_RSHIFTEQUAL] = TK_RSHIFT;
  t[TK_RSHIFTUNSIGNEDEQUAL] = TK_RSHIFTUNSIGNED;
  return t;
}();

inline bool isTokenCode(int op) { return op >= 0 && op < TK_COUNT; }

// What a token does when it follows an operand, indexed by token code. A token with neither bit
// ends the operand and the expression around it (`)` `;` `,` `]` `}` `:`, a keyword...).
enum : uint8_t {
  CONTINUES_OPERAND = 1,    // a member, a call, ++ or --
  CONTINUES_EXPRESSION = 2, // a binary operator (`in` too), `?`, an assignment
};
constexpr auto FOLLOWER = [] {
  std::array<uint8_t, TK_COUNT> t{};
  for (int op : std::initializer_list<int>{'.', '[', '(', TK_PLUSPLUS, TK_MINUSMINUS})
    t[static_cast<size_t>(op)] = CONTINUES_OPERAND;
  for (size_t op = 0; op < t.size(); op++)
    if (PRECEDENCE[op] || COMPOUND_OPERATOR[op]) t[op] |= CONTINUES_EXPRESSION;
  for (int op : std::initializer_list<int>{'?', '=', TK_IN})
    t[static_cast<size_t>(op)] |= CONTINUES_EXPRESSION;
  return t;
}();

// Whether the token after the current one (known only with a stream) has none of `bits`.
inline bool nextTokenHasNone(uint8_t bits) {
  int next = jslPeekToken(execInfo.lex);
  return next >= 0 && !(FOLLOWER[static_cast<size_t>(next)] & bits);
}

// A factor that is one token and reads nothing after it.
inline bool isOneTokenFactor(int t) {
  return t == TK_ID || t == TK_INT || t == TK_FLOAT || t == TK_STR;
}

} // namespace

unsigned jspeGetBinaryExpressionPrecedence(int op) {
  if (op == TK_IN) return (execInfo.execute.load() & EXF_FOR_INIT) ? 0 : 7;
  return isTokenCode(op) ? PRECEDENCE[static_cast<size_t>(op)] : 0;
}

namespace {

// `key in object`: own children, then the prototype chain and the built-in members.
[[nodiscard]] JsVar *operatorIn(JsVar *left, JsVar *right) {
  JsvLocked object{jsvSkipName(right)};
  bool isBuffer = jsvIsArrayBuffer(object.get());
  bool isView =
      isBuffer && !(jsvGetArrayBufferViewType(object.get()) & ARRAYBUFFERVIEW_ARRAYBUFFER);
  if (!jsvHasChildren(object.get()) && !isBuffer) {
    jsExceptionHere(JSET_TYPEERROR, "Cannot use 'in' operator to search a %t", object.get());
    return nullptr;
  }
  JsvLocked key{jsvAsArrayIndexAndUnLock(jsvSkipName(left))};
  // A typed array's elements are the indices below its length.
  if (isView && jsvIsInt(key.get())) {
    JsVarInt index = jsvGetInteger(key.get());
    return jsvNewFromBool(index >= 0 && index < jsvGetArrayBufferLength(object.get()));
  }
  if (!isBuffer) {
    JsvLocked own{jsvFindChildFromVar(object.get(), key.get(), false)};
    if (own) return jsvNewFromBool(true);
  }
  char name[JSLEX_MAX_TOKEN_LENGTH];
  jsvGetString(key.get(), name, sizeof name);
  JsvLocked inherited{jspGetNamedFieldInParents(object.get(), name, false)};
  return jsvNewFromBool(inherited.get() != nullptr);
}

bool isInPrototypeChain(JsVar *value, JsVar *proto) {
  JsvLocked cur{ownProtoValue(value)};
  for (int hops = 0; cur && hops < MAX_PROTOTYPE_CHAIN; hops++) {
    if (cur.get() == proto) return true;
    if (!jsvHasChildren(cur.get())) return false;
    cur.reset(ownProtoValue(cur.get()));
  }
  return false;
}

bool isRootClass(JsVar *func, const char *className) {
  JsvLocked cls{jspGetGlobal(className)};
  return cls && cls.get() == func;
}

bool instanceOf(JsVar *value, JsVar *func) {
  if (jsvIsObject(value) || jsvIsFunction(value)) {
    JsvLocked protoName{functionPrototypeName(func)};
    JsvLocked proto{jsvSkipName(protoName.get())};
    if (proto && isInPrototypeChain(value, proto.get())) return true;
    if (isRootClass(func, "Object")) return true;
  }
  JsvLocked cls{basicClassOf(value)};
  if (cls && cls.get() == func) return true;
  return (jsvIsArray(value) || jsvIsArrayBuffer(value)) && isRootClass(func, "Object");
}

[[nodiscard]] JsVar *operatorInstanceOf(JsVar *left, JsVar *right) {
  JsvLocked value{jsvSkipName(left)};
  JsvLocked func{jsvSkipName(right)};
  if (!jsvIsFunction(func.get())) {
    jsExceptionHere(JSET_TYPEERROR, "Expecting a function on RHS in instanceof check, got %t",
                    func.get());
    return jsvNewFromBool(false);
  }
  return jsvNewFromBool(instanceOf(value.get(), func.get()));
}

// Only undefined and null have no properties at all: reading one of theirs is a TypeError.
void raiseNoSuchField(const char *name, JsVar *object) {
  jsExceptionHere(JSET_TYPEERROR,
                  "Field or method \"%s\" does not already exist, and can't create it on %t", name,
                  object);
}

inline bool hasNoProperties(const JsVar *v) { return !v || jsvIsNull(v); }

// A property of a value by name, for `.name`: own child, inherited (as a new child), or a new
// child. On a value that cannot hold properties (a string, a number) a missing one reads as
// undefined and an assignment to it is dropped. Null for undefined and null, which have none.
// Given `isValue`, an inherited member with a value is returned as that value (no name is made)
// and `*isValue` says so. Given `method` (null on entry), a kept built-in method is given there
// and nothing is returned.
[[nodiscard]] JsVar *memberByName(JsVar *object, const char *name, bool *isValue,
                                  const JswSymbol **method = nullptr) {
  if (hasNoProperties(object)) return nullptr;
  // An array's length is never a child of it (assigning it or defining it acts on the array), and
  // its elements stand before any named property: one whose last child is an element has no
  // named one. Its list, as long as the array, is then not searched.
  bool noOwn = jsvIsArray(object) &&
               (!object->lastChild || jsvIsIntegerKeyName(_jsvGetAddressOf(object->lastChild)) ||
                !std::strcmp(name, "length"));
  if (!noOwn && jsvHasChildren(object)) {
    JsVar *child = jsvFindChildFromString(object, name, false);
    if (child) return ownMember(object, child, true);
  }
  bool found = false;
  uint16_t attrs = 0;
  JsvLocked value{inheritedMember(object, name, &found, &attrs, method)};
  if (method && *method) return nullptr;
  if (found && isValue && value && !attrs) {
    *isValue = true;
    return value.release();
  }
  if (found) return inheritedAsNewChild(object, name, value.get(), attrs);
  if (jsvIsFunction(object) && !std::strcmp(name, "prototype"))
    return functionPrototypeName(object);
  JsvLocked key{jsvNewNameFromString(name)};
  if (!key) {
    jspSetError(false);
    return nullptr;
  }
  return jsvCreateNewChild(object, key.get(), nullptr);
}

// `view[index] = value`, at the `=`: the value, after it is stored.
[[nodiscard]] JsVar *assignElement(JsVar *view, JsVarInt index) {
  nextToken();
  JsvLocked value{jsvSkipNameAndUnLock(jspeAssignmentExpression())};
  if (jspShouldExecute()) jsvArrayBufferSet(view, index, value.get());
  return value.release();
}

[[nodiscard]] JsVar *memberByIndex(JsVar *object, JsVar *index) {
  if (hasNoProperties(object)) return nullptr;
  JsVar *child = jspGetVarNamedField(object, index, true);
  if (child) return child;
  return jsvCreateNewChild(object, index, nullptr);
}

} // namespace

namespace {
// Whether the token after an expression assigns to it.
bool writesToLeft(int t) {
  return t == '=' || t == TK_PLUSPLUS || t == TK_MINUSMINUS ||
         (isTokenCode(t) && COMPOUND_OPERATOR[static_cast<size_t>(t)] != 0);
}

void copyTokenText(char *to) {
  const char *text = tokenText();
  size_t n = strnlen(text, JSLEX_MAX_TOKEN_LENGTH - 1);
  std::memcpy(to, text, n);
  to[n] = 0;
}
} // namespace

namespace {
[[nodiscard]] JsVar *callBuiltInMethod(const JswSymbol *method, JsVar *thisArg);

// Set while `delete` reads its operand: the accessor property it ends in is deleted, not read.
bool keepAccessorReferences = false;

// A member that is read runs its getter: unless a plain `=` follows, or `delete` takes it (a
// member of it is still read).
inline void readMemberIfAccessor(JsVar *member) {
  if (isUnreadReference(member) && tok() != '=') [[unlikely]]
    if (!keepAccessorReferences || tok() == '.' || tok() == '[') readAccessorReference(member);
}
} // namespace

// Given `calleeText` (JSLEX_MAX_TOKEN_LENGTH bytes), an inherited member that is only read (the
// next token does not write to it) stays a value instead of a new child of its object, and when
// the chain ends in one, `calleeText` holds the member's name for messages about calling it.
//
// With `wholeTarget` (the chain is all of an assignment's left side), `view[i] = value` on a typed
// array is done here: the element is written without a name cell standing for it, and the chain's
// value is the assigned value.
JsVar *jspeFactorMemberAndUnLock(JsVar *a, JsVar **parentResult, char *calleeText,
                                 bool wholeTarget) {
  JsvLocked value{a};
  JsvLocked parent;
  if (calleeText) calleeText[0] = 0;
  while (tok() == '.' || tok() == '[') {
    if (calleeText) calleeText[0] = 0;
    if (tok() == '.') {
      nextToken();
      if (!jslIsIDOrReservedWord(lexer())) {
        match(TK_ID);
        continue;
      }
      bool isValue = false;
      const JswSymbol *method = nullptr;
      if (jspShouldExecute()) {
        JsvLocked object{jsvSkipName(value.get())};
        if (jspShouldExecute()) {
          JsvLocked child{memberByName(object.get(), tokenText(), calleeText ? &isValue : nullptr,
                                       calleeText ? &method : nullptr)};
          if (method) {
            // A built-in method called at once needs no function cell.
            copyTokenText(calleeText);
            nextToken();
            if (tok() == '(') {
              value.reset(callBuiltInMethod(method, object.get()));
              parent.reset();
              calleeText[0] = 0;
              continue;
            }
            child.reset(jswMakeFromSymbol(method, object.get()));
            isValue = true;
          } else {
            if (!child) raiseNoSuchField(tokenText(), object.get());
            if (isValue) copyTokenText(calleeText);
          }
          value = std::move(child);
          parent = std::move(object);
        }
      }
      if (!method) nextToken();
      if (isValue && (writesToLeft(tok()) || tok() == TK_IN)) {
        value.reset(inheritedAsNewChild(parent.get(), calleeText, value.get()));
        calleeText[0] = 0;
      }
      readMemberIfAccessor(value.get());
    } else {
      nextToken();
      bool wasKeeping = keepAccessorReferences;
      keepAccessorReferences = false; // the index is an expression read as any other
      JsvLocked index{jsvSkipNameAndUnLock(jspeAssignmentExpression())};
      keepAccessorReferences = wasKeeping;
      match(']');
      if (!jspShouldExecute()) continue;
      index.reset(jsvAsArrayIndexAndUnLock(index.release()));
      JsvLocked object{jsvSkipName(value.get())};
      if (!jspShouldExecute()) continue;
      // A typed array's element that is only read is its value: no name cell for it.
      if (calleeText && jsvIsArrayBuffer(object.get()) && jsvIsInt(index.get()) &&
          !writesToLeft(tok()) && tok() != TK_IN && tok() != '(') {
        value.reset(jsvArrayBufferGet(object.get(), jsvGetInteger(index.get())));
        parent = std::move(object);
        continue;
      }
      if (wholeTarget && tok() == '=' && jsvIsArrayBuffer(object.get()) && jsvIsInt(index.get())) {
        value.reset(assignElement(object.get(), jsvGetInteger(index.get())));
        parent = std::move(object);
        continue;
      }
      JsvLocked child{memberByIndex(object.get(), index.get())};
      if (!child)
        jsExceptionHere(JSET_TYPEERROR,
                        "Field or method %q does not already exist, and can't create it on %t",
                        index.get(), object.get());
      value = std::move(child);
      parent = std::move(object);
      readMemberIfAccessor(value.get());
    }
  }
  *parentResult = parent.release();
  return value.release();
}

namespace {
[[nodiscard]] JsVar *factorCallsAndMembers(JsVar *first, bool isConstructor);
[[nodiscard]] JsVar *factor();
} // namespace

JsVar *jspeFactorFunctionCall() {
  bool isConstructor = false;
  if (tok() == TK_NEW) {
    nextToken();
    if (tok() == TK_NEW) {
      jsExceptionHere(JSET_ERROR, "Nesting 'new' operators is unsupported");
      jspSetError(false);
      return nullptr;
    }
    isConstructor = true;
  }
  // Only the postfix level reads this, and it has made the descent check.
  JsVar *first = factor();
  // Most factors are a plain name or literal: nothing follows that reads a member or calls.
  if (!isConstructor && tok() != '.' && tok() != '[' && tok() != '(') return first;
  return factorCallsAndMembers(first, isConstructor);
}

namespace {
[[gnu::noinline]] JsVar *factorCallsAndMembers(JsVar *first, bool isConstructor) {
  JsVar *parentVar = nullptr;
  // The name of a method read as a value (a constructor is always read as a name).
  char callee[JSLEX_MAX_TOKEN_LENGTH];
  callee[0] = 0;
  // The first factor was one token at the start of an assignment's left side.
  uint32_t at = jslStreamPosition(lexer());
  bool wholeTarget = assignmentTargetStart && at == assignmentTargetStart + 1 && !memberNamesWanted;
  JsvLocked a{jspeFactorMemberAndUnLock(
      first, &parentVar, isConstructor || memberNamesWanted ? nullptr : callee, wholeTarget)};
  JsvLocked parent{parentVar};
  while ((tok() == '(' || (isConstructor && jspShouldExecute())) && !jspIsInterrupted()) {
    JsvLocked func{jsvSkipName(a.get())};
    if (isConstructor && jspShouldExecute()) {
      a.reset(jspeConstruct(func.get(), a.get(), tok() == '('));
      isConstructor = false;
    } else {
      a.reset(jspeFunctionCall(func.get(), a.get(), parent.get(), true, 0, nullptr,
                               callee[0] ? callee : nullptr));
    }
    parent.reset();
    a.reset(jspeFactorMemberAndUnLock(a.release(), &parentVar, callee, wholeTarget));
    parent.reset(parentVar);
  }
  // A member of an object that dies with this lock (a literal, a call's result) would be a
  // detached name by the time it is read, and a detached name reads as undeclared: read the value
  // now, unless the next token writes to it.
  if (parent && !parent->refs && jsvGetLocks(parent.get()) == 1 && jsvIsName(a.get()) &&
      !jsvIsNewChild(a.get()) && !writesToLeft(tok()))
    return jsvSkipNameAndUnLock(a.release());
  return a.release();
}
} // namespace

namespace {

// An integer literal too long for exact 64-bit reading (more than 15 digits could pass 2^53)
// becomes the nearest double instead of wrapping.
[[nodiscard]] JsVar *newFromIntegerLiteral(const char *text) {
  const char *digits = text;
  int radix = getRadix(&digits, 0, nullptr);
  if (radix && std::strlen(digits) > 15)
    return jsvNewFromFloat(stringToFloatWithRadix(digits, radix));
  return jsvNewFromLongInteger(stringToInt(text));
}

[[nodiscard]] JsVar *factorNumber(bool isFloat) {
  JsVar *v = nullptr;
  if (jspShouldExecute()) {
    int64_t integer = 0;
    double number = 0;
    if (jslGetTokenNumber(lexer(), &integer, &number))
      v = isFloat ? jsvNewFromFloat(number) : jsvNewFromLongInteger(integer);
    else
      v = isFloat ? jsvNewFromFloat(stringToFloat(tokenText()))
                  : newFromIntegerLiteral(tokenText());
    if (!v) jspSetError(false);
  }
  nextToken();
  return v;
}

[[nodiscard]] JsVar *factorValue(JsVar *(*make)()) {
  JsVar *v = nullptr;
  if (jspShouldExecute()) {
    v = make();
    if (!v) jspSetError(false);
  }
  nextToken();
  return v;
}

[[nodiscard]] JsVar *factorParentheses() {
  int after = jslTokenAfterBracket(lexer());
  nextToken();
  WantMemberNames wanted{memberNamesWanted || after < 0 || writesToLeft(after) || after == TK_IN};
  JsVar *a = jspeExpression();
  if (!isAborted()) match(')');
  return a;
}

} // namespace

namespace {
// A global defined as an accessor (on the root) is read and written through it. Apart, so that
// reading a plain name saves no registers for it.
[[gnu::noinline, gnu::cold]] JsVar *globalAccessorReference(JsVar *a) {
  a = accessorReferenceAndUnLock(execInfo.root, a);
  readMemberIfAccessor(a);
  return a;
}

// The most common factor, a name, on its own: the other kinds need many more registers.
[[gnu::noinline]] JsVar *factorName() {
  // An identifier's text is whole (63 characters at most), so its length is the token's.
  JsVar *a = namedVariable(tokenText(), static_cast<size_t>(jslGetTokenLength(lexer())));
  nextToken();
  if (jsvIsAccessorName(a) && !jsvIsNewChild(a)) [[unlikely]]
    return globalAccessorReference(a);
  return a;
}

[[gnu::noinline]] JsVar *factorOther() {
  switch (tok()) {
  case TK_INT: return factorNumber(false);
  case TK_FLOAT: return factorNumber(true);
  case TK_STR: {
    JsVar *a = jspShouldExecute() ? jslGetTokenValueAsVar(lexer()) : nullptr;
    nextToken();
    return a;
  }
  case '(': return factorParentheses();
  case '[': return jspeFactorArray();
  case '{': return jspeFactorObject();
  case TK_FUNCTION: nextToken(); return jspeFunctionDefinition(true);
  case TK_THIS:
    return factorValue(
        [] { return jsvLockAgain(execInfo.thisVar ? execInfo.thisVar : execInfo.root); });
  case TK_TRUE: return factorValue([] { return jsvNewFromBool(true); });
  case TK_FALSE: return factorValue([] { return jsvNewFromBool(false); });
  case TK_NULL: return factorValue([] { return jsvNewWithFlags(JSV_NULL); });
  case TK_UNDEFINED: nextToken(); return nullptr;
  case TK_TYPEOF: return jspeFactorTypeOf();
  case TK_DELETE: return jspeFactorDelete();
  case TK_VOID:
    nextToken();
    jsvUnLock(jspeUnaryExpression());
    return nullptr;
  // An operand missing at the very end (`var y = 3 -`) is as much an error as a wrong token.
  case TK_EOF: jsExceptionHere(JSET_SYNTAXERROR, "Got EOF expected an expression"); return nullptr;
  default: match(TK_EOF); return nullptr;
  }
}

// The factor without the descent check, for callers that made it.
JsVar *factor() { return tok() == TK_ID ? factorName() : factorOther(); }
} // namespace

JsVar *jspeFactor() {
  if (!canDescend()) return nullptr;
  return factor();
}

JsVar *jspeFactorArray() {
  JsvLocked arr;
  if (jspShouldExecute()) {
    arr.reset(jsvNewWithFlags(JSV_ARRAY));
    if (!arr) jspSetError(false);
  }
  match('[');
  JsVarInt index = 0;
  while (!isAborted() && tok() != ']' && tok() != TK_EOF) {
    if (tok() != ',') { // a comma here is a hole: the index advances, nothing is stored
      JsvLocked value{jsvSkipNameAndUnLock(jspeAssignmentExpression())};
      if (arr && jspShouldExecute()) {
        JsvLocked key{jsvNewFromInteger(index)};
        if (!key) {
          jspSetError(false);
          break;
        }
        jsvMakeIntoVariableName(key.get(), value.get());
        jsvAddName(arr.get(), key.get());
      }
    }
    index++;
    if (tok() != ']' && !match(',')) break;
  }
  if (arr) jsvSetArrayLength(arr.get(), index);
  match(']');
  return arr.release();
}

namespace {
// An object literal's key: the text of an identifier or reserved word, the value of a number or
// string literal; null (after a syntax error) for anything else.
[[nodiscard]] JsVar *objectLiteralKey() {
  if (tok() == TK_INT || tok() == TK_FLOAT || tok() == TK_STR) return jspeFactor();
  if (!jslIsIDOrReservedWord(lexer())) {
    match(TK_ID);
    return nullptr;
  }
  JsVar *key = jsvNewFromString(tokenText());
  if (!key) jspSetError(false);
  nextToken();
  return key;
}
} // namespace

namespace {
// `get name() {...}` or `set name(v) {...}` after the word get or set: the function joins the
// property's {get, set} pair (a data property of that name is replaced).
void objectLiteralAccessor(JsVar *obj, bool isGetter) {
  JsvLocked key{objectLiteralKey()};
  if (!key) return;
  key.reset(jsvAsArrayIndexAndUnLock(key.release()));
  JsvLocked func{jspeFunctionDefinition(false)};
  if (!func || !jspShouldExecute()) return;
  JsvLocked child{jsvFindChildFromVar(obj, key.get(), true)};
  if (!child) {
    jspSetError(false);
    return;
  }
  JsvLocked pair;
  if (jsvIsAccessorName(child.get())) pair.reset(jsvSkipName(child.get()));
  else pair.reset(jsvNewWithFlags(JSV_OBJECT));
  if (!pair) {
    jspSetError(false);
    return;
  }
  jsvObjectSetChild(pair.get(), isGetter ? "get" : "set", func.get());
  jsvSetValueOfName(child.get(), pair.get());
  child->attrs = JSV_ATTR_ACCESSOR;
}

// Whether the key just read is the word get or set starting an accessor (not a property so named).
bool startsAccessor(JsVar *key) {
  if (tok() == ':' || tok() == ',' || tok() == '}' || tok() == '(') return false;
  return jsvIsStringEqual(key, "get") || jsvIsStringEqual(key, "set");
}
} // namespace

JsVar *jspeFactorObject() {
  if (!jspShouldExecute()) {
    jspeBlock(); // a skipped literal is passed over by counting braces
    return nullptr;
  }
  JsvLocked obj{newObject()};
  if (!obj) return nullptr;
  match('{');
  while (!isAborted() && tok() != '}' && tok() != TK_EOF) {
    JsvLocked key{objectLiteralKey()};
    if (!key) break;
    if (startsAccessor(key.get())) {
      objectLiteralAccessor(obj.get(), jsvIsStringEqual(key.get(), "get"));
      if (tok() != '}' && !match(',')) break;
      continue;
    }
    match(':');
    JsvLocked child;
    if (jspShouldExecute()) {
      key.reset(jsvAsArrayIndexAndUnLock(key.release()));
      child.reset(jsvFindChildFromVar(obj.get(), key.get(), true));
      if (!child) jspSetError(false);
    }
    JsvLocked value{jsvSkipNameAndUnLock(jspeAssignmentExpression())};
    if (child && jspShouldExecute()) {
      jsvSetValueOfName(child.get(), value.get());
      child->attrs = 0; // a data property replaces an accessor of that name
    }
    if (tok() != '}' && !match(',')) break;
  }
  match('}');
  return obj.release();
}

JsVar *jspeFactorTypeOf() {
  nextToken();
  JsvLocked a{jspeUnaryExpression()};
  if (!jspShouldExecute()) return nullptr;
  // An undeclared variable is "undefined" without the ReferenceError reading it would raise.
  const char *type = "undefined";
  if (!jsvIsName(a.get()) || jsvIsVariableDefined(a.get())) {
    JsvLocked value{jsvSkipName(a.get())};
    type = jsvGetTypeOf(value.get());
  }
  JsVar *result = jsvNewFromString(type);
  if (!result) jspSetError(false);
  return result;
}

JsVar *jspeFactorDelete() {
  nextToken();
  JsVar *parentVar = nullptr;
  bool wasKeeping = keepAccessorReferences;
  keepAccessorReferences = true;
  JsvLocked a{jspeFactorMemberAndUnLock(jspeFactor(), &parentVar)};
  keepAccessorReferences = wasKeeping;
  JsvLocked parent{parentVar};
  if (!jspShouldExecute()) return nullptr;
  // An accessor is reached through a reference to the object it was found from (the root for a
  // global): the property itself is that object's own one, if it is not inherited.
  if (isUnreadReference(a.get())) {
    parent.reset(jsvLock(a->nextSibling));
    a.reset(jsvHasChildren(parent.get()) ? jsvFindChildFromVar(parent.get(), a.get(), false)
                                         : nullptr);
  }
  // A property that is not configurable stays.
  if (a && (a->attrs & JSV_ATTR_FIXED)) return jsvNewFromBool(false);
  // A member that is no child of the object's but has a value (an array's or string's length, a
  // built-in's member) stays; deleting a plain value succeeds.
  if (!jsvIsName(a.get())) return jsvNewFromBool(!parent);
  // Not an own property (missing, inherited, a built-in member): nothing is deleted and that
  // succeeds, except for the length of an array or a string, which can never go.
  if (jsvIsNewChild(a.get())) {
    bool length = jsvIsStringEqual(a.get(), "length") &&
                  (jsvIsArray(parent.get()) || jsvIsString(parent.get()));
    return jsvNewFromBool(!length);
  }
  // An undeclared name succeeds too.
  bool hasValue = a->firstChild || jsvIsNameWithValue(a.get());
  if (!parent && !a->refs && !a->nextSibling && !a->prevSibling) return jsvNewFromBool(!hasValue);
  // A global is the root's child; a local variable has no parent and stays.
  if (!parent && jsvIsChild(execInfo.root, a.get())) parent.reset(jsvLockAgain(execInfo.root));
  if (!parent || jsvIsFunction(parent.get())) return jsvNewFromBool(false);
  // An inherited property is not the object's own: it stays where it is, and the delete succeeds.
  if (jsvIsChild(parent.get(), a.get())) jsvRemoveChild(parent.get(), a.get());
  return jsvNewFromBool(true);
}

namespace {
// A variable or property whose name holds its integer inline and that may simply be written: in a
// list (not a name made for a property yet to be created), with no attributes (not read-only, not
// an accessor). Its new integer value is then written into the name itself.
inline bool isPlainIntegerName(const JsVar *v) {
  return jsvIsNameInt(v) && !v->attrs && v->refs && !jsvIsNewChild(v);
}

// The integer result of `a op b` when it is one (no -0, no overflow, no fraction); false otherwise.
bool integerResult(JsVarInt a, JsVarInt b, int op, JsVarInt *out) {
  int64_t r;
  unsigned count = static_cast<unsigned>(b) & 31;
  switch (op) {
  case '+': r = int64_t{a} + b; break;
  case '-': r = int64_t{a} - b; break;
  case '*':
    r = int64_t{a} * b;
    if (r == 0 && (a < 0 || b < 0)) return false;
    break;
  case '%':
    if (!b || (a < 0 && a % int64_t{b} == 0)) return false;
    r = a % int64_t{b};
    break;
  case '&': r = a & b; break;
  case '|': r = a | b; break;
  case '^': r = a ^ b; break;
  case TK_LSHIFT: r = static_cast<int32_t>(static_cast<uint32_t>(a) << count); break;
  case TK_RSHIFT: r = a >> count; break;
  case TK_RSHIFTUNSIGNED: r = static_cast<uint32_t>(a) >> count; break;
  default: return false;
  }
  if (r < INT32_MIN || r > INT32_MAX) return false;
  *out = static_cast<JsVarInt>(r);
  return true;
}

// `name op= b` written into a plain integer name; false, with nothing done, when it does not fit.
bool updateIntegerInPlace(JsVar *name, int op, JsVarInt b) {
  JsVarInt r;
  if (!integerResult(static_cast<JsVarInt>(name->firstChild), b, op, &r)) return false;
  name->firstChild = static_cast<uint32_t>(r);
  return true;
}

// A number (already converted) plus or minus one, for ++ and --.
[[nodiscard]] JsVar *stepByOne(JsVar *number, int op) {
  JsVar *result = nullptr;
  if (jsvMathsOpWithInteger(number, 1, op, &result)) return result;
  JsvLocked one{jsvNewFromInteger(1)};
  return jsvMathsOp(number, one.get(), op);
}
} // namespace

JsVar *jspePostfixExpression() {
  JsvLocked a;
  if (tok() == TK_PLUSPLUS || tok() == TK_MINUSMINUS) {
    int op = tok() == TK_PLUSPLUS ? '+' : '-';
    nextToken();
    if (!canDescend()) return nullptr;
    {
      WantMemberNames wanted{true};
      a.reset(jspePostfixExpression());
    }
    if (jspShouldExecute() && isPlainIntegerName(a.get()) && updateIntegerInPlace(a.get(), op, 1)) {
      // done in place
    } else if (jspShouldExecute()) {
      // As a number, like the postfix form: "1" then ++ is 2, not "11".
      JsvLocked oldValue{jsvAsNumberAndUnLock(jsvSkipName(a.get()))};
      JsvLocked result{stepByOne(oldValue.get(), op)};
      if (jspShouldExecute()) jspReplaceWith(a.get(), result.get());
    }
  } else {
    a.reset(jspeFactorFunctionCall());
  }
  while (tok() == TK_PLUSPLUS || tok() == TK_MINUSMINUS) {
    int op = tok() == TK_PLUSPLUS ? '+' : '-';
    nextToken();
    if (!jspShouldExecute()) continue;
    if (isPlainIntegerName(a.get())) {
      auto before = static_cast<JsVarInt>(a->firstChild);
      if (updateIntegerInPlace(a.get(), op, 1)) {
        a.reset(jsvNewFromInteger(before));
        continue;
      }
    }
    JsvLocked oldValue{jsvAsNumberAndUnLock(jsvSkipName(a.get()))};
    if (!jspShouldExecute()) continue;
    JsvLocked result{stepByOne(oldValue.get(), op)};
    jspReplaceWith(a.get(), result.get());
    a = std::move(oldValue);
  }
  return a.release();
}

namespace {
inline bool isUnaryOperator(int t) { return t == '!' || t == '-' || t == '+' || t == '~'; }
} // namespace

namespace {
// `!` `-` `+` `~` and their operand. Out of line: most operands have none, and the level should
// not save the registers these need.
[[gnu::noinline]] JsVar *unaryOperator() {
  int op = tok();
  nextToken();
  if (!jspShouldExecute()) {
    while (isUnaryOperator(tok())) nextToken();
    return jspePostfixExpression();
  }
  JsvLocked value{jsvSkipNameAndUnLock(jspeUnaryExpression())};
  if (!jspShouldExecute()) return nullptr;
  JsVar *result = nullptr;
  switch (op) {
  case '!': result = jsvNewFromBool(!jsvGetBool(value.get())); break;
  case '-': return jsvNegateAndUnLock(value.release());
  case '+':
    // An object is a number through its valueOf (or text): what `o - 0` computes.
    if (jsvIsObject(value.get()))
      return jsvMathsOpSkipNames(value.get(), JsvLocked{jsvNewFromInteger(0)}.get(), '-');
    return jsvAsNumber(value.get());
  default:
    if (jsvIsObject(value.get()))
      return jsvMathsOpSkipNames(value.get(), JsvLocked{jsvNewFromInteger(-1)}.get(), '^');
    result = jsvNewFromInteger(~jsvGetInteger(value.get()));
    break;
  }
  if (!result) jspSetError(false);
  return result;
}

JsVar *unaryExpression() {
  if (!canDescend()) return nullptr;
  if (!isUnaryOperator(tok())) return jspePostfixExpression();
  return unaryOperator();
}
} // namespace

JsVar *jspeUnaryExpression() {
  // A name or literal that nothing continues is the whole operand; it descends no further.
  if (isOneTokenFactor(tok()) && nextTokenHasNone(CONTINUES_OPERAND))
    return isAborted() ? nullptr : factor();
  return unaryExpression();
}

namespace {
// Whether the comparison of a and b just read, in a binary expression reading from
// minPrecedence, ends the condition a truth is wanted for; if so that truth is given. Read at
// the top level or as the right side of a top-level && or || (the only operators that bind this
// loosely), a comparison the condition ends with is the condition's value.
bool givesWantedTruth(unsigned minPrecedence, int op, const JsvNumber &a, const JsvNumber &b) {
  if (minPrecedence > PRECEDENCE[TK_ANDAND] || wantedTruth.lex != lexer() ||
      jslStreamPosition(lexer()) != wantedTruth.end || !jspShouldExecute())
    return false;
  bool truth;
  if (!jsvCompareNumbers(a, b, op, &truth)) return false;
  wantedTruth.given = true;
  wantedTruth.truth = truth;
  return true;
}

// The number `a op b` gives, for the operators whose result on numbers is a number, as jsvMathsOp
// would make it (an integer while it fits, -0 and fractions as floats). False for the others
// (comparisons, === and !==, an integer-only operator on a float): their result is made as usual.
[[gnu::always_inline]] inline bool numberResult(const JsvNumber &a, const JsvNumber &b, int op,
                                                JsvNumber *out) {
  if (!a.isFloat && !b.isFloat) {
    if (op == '/') {
      *out = JsvNumber{true, 0, static_cast<double>(a.integer) / static_cast<double>(b.integer)};
      return true;
    }
    JsVarInt r;
    if (integerResult(a.integer, b.integer, op, &r)) {
      *out = JsvNumber{false, r, 0};
      return true;
    }
    // What does not fit (overflow, -0, a remainder by zero) is made by jsvMathsOp.
    return false;
  }
  double x = a.isFloat ? a.number : a.integer, y = b.isFloat ? b.number : b.integer;
  double r;
  switch (op) {
  case '+': r = x + y; break;
  case '-': r = x - y; break;
  case '*': r = x * y; break;
  case '/': r = x / y; break;
  case '%': r = std::fmod(x, y); break;
  default: return false;
  }
  *out = JsvNumber{true, 0, r};
  return true;
}

// The left operand of a binary expression: a cell (or name), or, between the operators of a
// chain like `a * b - c * d + e`, a number result not yet given a cell.
struct LeftOperand {
  JsvLocked cell;
  JsvNumber held{};
  bool holding = false;

  bool peek(JsvNumber *n) const {
    if (holding) {
      *n = held;
      return true;
    }
    return jsvPeekNumber(cell.get(), n);
  }
  void hold(const JsvNumber &n) {
    cell.reset();
    held = n;
    holding = true;
  }
  void set(JsVar *v) {
    cell.reset(v);
    holding = false;
  }
  // The cell, made now for a held number.
  JsVar *get() {
    if (holding) {
      holding = false;
      cell.reset(held.isFloat ? jsvNewFromFloat(held.number) : jsvNewFromInteger(held.integer));
    }
    return cell.get();
  }
};

// `a op b` for two numbers given as such: held without a cell when it is a number, else made.
// False, with nothing done, when jsvMathsOp must decide.
[[gnu::always_inline]] inline bool numbersOperator(LeftOperand &a, const JsvNumber &na,
                                                   const JsvNumber &nb, int op,
                                                   unsigned minPrecedence) {
  if (givesWantedTruth(minPrecedence, op, na, nb)) {
    a.set(nullptr);
    return true;
  }
  JsvNumber r;
  if (numberResult(na, nb, op, &r)) {
    a.hold(r);
    return true;
  }
  JsVar *result = nullptr;
  if (!jsvMathsOpNumbers(na, nb, op, &result)) return false;
  a.set(result);
  return true;
}

// `a op 5` or `a op 0.5` where the number literal is the whole right operand (the token after it
// binds no tighter than `op`) and `a` holds a number: the literal is used without a cell of its
// own, and *after is the precedence of the token after it. False, with nothing read, when it is
// not such a case.
bool numberLiteralOperand(LeftOperand &a, int op, unsigned precedence, unsigned minPrecedence,
                          unsigned *after) {
  int t = tok();
  if ((t != TK_INT && t != TK_FLOAT) || op == TK_IN || op == TK_INSTANCEOF || !jspShouldExecute())
    return false;
  int next = jslPeekToken(lexer());
  if (next < 0 || (FOLLOWER[static_cast<size_t>(next)] & CONTINUES_OPERAND)) return false;
  unsigned nextPrecedence = jspeGetBinaryExpressionPrecedence(next);
  if (nextPrecedence > precedence) return false;
  // A token after this one is known, so the stream is there.
  JsvNumber literal{t == TK_FLOAT, 0, 0};
  int64_t integer = 0;
  if (!jslGetStreamTokenNumber(lexer(), &integer, &literal.number)) return false;
  if (!literal.isFloat) {
    if (integer != static_cast<JsVarInt>(integer)) return false;
    literal.integer = static_cast<JsVarInt>(integer);
  }
  // An undeclared name raises its error where the general path would.
  JsvNumber left{};
  if (!a.peek(&left)) return false;
  nextToken();
  *after = nextPrecedence;
  if (numbersOperator(a, left, literal, op, minPrecedence)) return true;
  JsvLocked cell{literal.isFloat ? jsvNewFromFloat(literal.number)
                                 : jsvNewFromInteger(literal.integer)};
  a.set(jsvMathsOpSkipNames(a.get(), cell.get(), op));
  return true;
}

// A two-operand operator on what the operands hold.
void binaryOperator(LeftOperand &a, JsVar *b, int op, unsigned minPrecedence) {
  if (op == TK_IN) return a.set(operatorIn(a.get(), b));
  if (op == TK_INSTANCEOF) return a.set(operatorInstanceOf(a.get(), b));
  JsvNumber na{}, nb{};
  if (jsvPeekNumber(b, &nb) && a.peek(&na) && numbersOperator(a, na, nb, op, minPrecedence)) return;
  a.set(jsvMathsOpSkipNames(a.get(), b, op));
}
} // namespace

namespace {
// The operators from the current token on, while they bind tighter than minPrecedence.
[[gnu::noinline]] JsVar *binaryChain(JsVar *left, unsigned precedence, unsigned minPrecedence) {
  LeftOperand a;
  a.cell.reset(left);
  while (precedence > minPrecedence && !isAborted()) {
    int op = tok();
    unsigned next;
    nextToken();
    if (op == TK_ANDAND || op == TK_OROR) {
      bool leftTrue = jspShouldExecute() && jsvGetBoolAndUnLock(jsvSkipName(a.get()));
      if (jspShouldExecute() && leftTrue == (op == TK_OROR)) {
        // Decided by the left side: the right is parsed without effect, the left's value stays.
        a.set(jsvSkipNameAndUnLock(a.cell.release()));
        skipping(
            [precedence] { jsvUnLock(jspeBinaryExpression(jspeUnaryExpression(), precedence)); });
      } else {
        a.set(jspeBinaryExpression(jspeUnaryExpression(), precedence));
      }
      precedence = jspeGetBinaryExpressionPrecedence(tok());
    } else if (!numberLiteralOperand(a, op, precedence, minPrecedence, &next)) {
      // The right operand (a lone name read at once: the loop has checked that parsing goes
      // on), then its own operators when they bind tighter; the precedence of the token that
      // ends it is what the loop goes on with.
      JsvLocked b{tok() == TK_ID && nextTokenHasNone(CONTINUES_OPERAND) ? factorName()
                                                                        : jspeUnaryExpression()};
      next = jspeGetBinaryExpressionPrecedence(tok());
      if (next > precedence) {
        b.reset(binaryChain(b.release(), next, precedence));
        next = jspeGetBinaryExpressionPrecedence(tok());
      }
      if (jspShouldExecute()) binaryOperator(a, b.get(), op, minPrecedence);
      precedence = next;
    } else {
      precedence = next;
    }
  }
  a.get();
  return a.cell.release();
}
} // namespace

JsVar *jspeBinaryExpression(JsVar *left, unsigned minPrecedence) {
  // Most operands are followed by no operator that binds tighter: they are the whole expression.
  unsigned precedence = jspeGetBinaryExpressionPrecedence(tok());
  if (precedence <= minPrecedence) return left;
  return binaryChain(left, precedence, minPrecedence);
}

JsVar *jspeConditionalExpression() {
  JsvLocked cond{jspeBinaryExpression(jspeUnaryExpression(), 0)};
  if (tok() != '?' || isAborted()) return cond.release();
  nextToken();
  if (!jspShouldExecute()) {
    jsvUnLock(jspeAssignmentExpression());
    match(':');
    jsvUnLock(jspeAssignmentExpression());
    return cond.release();
  }
  bool first = jsvGetBoolAndUnLock(jsvSkipName(cond.get()));
  cond.reset();
  JsvLocked result;
  if (first) {
    result.reset(jspeAssignmentExpression());
    match(':');
    skipping([] { jsvUnLock(jspeAssignmentExpression()); });
  } else {
    skipping([] { jsvUnLock(jspeAssignmentExpression()); });
    match(':');
    result.reset(jspeAssignmentExpression());
  }
  return result.release();
}

namespace {

// `+=` on a string that only this variable holds appends in place instead of building a new one.
bool appendInPlace(JsVar *lhs, JsVar *rhs) {
  if (!jsvIsName(lhs) || jsvIsNameWithValue(lhs) || !lhs->firstChild) return false;
  JsVar *str = _jsvGetAddressOf(lhs->firstChild);
  if (!jsvIsString(str) || jsvIsName(str) || jsvIsFlatString(str) || jsvIsNativeString(str) ||
      str->refs != 1)
    return false;
  JsvLocked target{jsvLockAgain(str)};
  JsvLocked text{jsvAsString(rhs)};
  if (!text) return true; // the conversion raised its error
  jsvAppendStringVarComplete(target.get(), text.get());
  return true;
}

void assign(JsVar *lhs, int op, JsVar *rhs) {
  // An integer into a name that holds one: the name's inline value is written.
  if (jsvIsSimpleInt(rhs) && isPlainIntegerName(lhs)) {
    if (op == '=') {
      lhs->firstChild = rhs->varData;
      return;
    }
    if (updateIntegerInPlace(lhs, COMPOUND_OPERATOR[static_cast<size_t>(op)],
                             static_cast<JsVarInt>(rhs->varData)))
      return;
  }
  if (op == '=') {
    // A name that is in no scope and no object was made for an unknown identifier: assigning to
    // it creates the global.
    if (jsvIsName(lhs) && !lhs->refs && !jsvIsArrayBufferName(lhs) && !jsvIsNewChild(lhs))
      jsvAddName(execInfo.root, lhs);
    jspReplaceWith(lhs, rhs);
    return;
  }
  if (op == TK_PLUSEQUAL && appendInPlace(lhs, rhs)) return;
  JsvLocked result{jsvMathsOpSkipNames(lhs, rhs, COMPOUND_OPERATOR[static_cast<size_t>(op)])};
  if (jspShouldExecute()) jspReplaceWith(lhs, result.get());
}

// Assignment to a property with attributes: the value is never appended in place (a read-only
// string stays as it is) and the expression gives the value assigned, whether it was kept or not.
[[nodiscard]] JsVar *assignWithAttributesResult(JsVar *lhs, int op, JsVar *rhs) {
  JsvLocked result{op == '='
                       ? jsvLockAgainSafe(rhs)
                       : jsvMathsOpSkipNames(lhs, rhs, COMPOUND_OPERATOR[static_cast<size_t>(op)])};
  if (jspShouldExecute()) jspReplaceWith(lhs, result.get());
  return result.release();
}

} // namespace

namespace {
// The assignment once its operator is the current token.
[[gnu::noinline]] JsVar *assignmentExpression(JsVar *target, int op) {
  JsvLocked lhs{target};
  nextToken();
  JsvLocked rhs;
  if (wantedTruth.lex) {
    TruthSuspended suspended;
    rhs.reset(jsvSkipNameAndUnLock(jspeAssignmentExpression()));
  } else {
    rhs.reset(jsvSkipNameAndUnLock(jspeAssignmentExpression()));
  }
  if (jspShouldExecute() && lhs && lhs->attrs) [[unlikely]]
    return assignWithAttributesResult(lhs.get(), op, rhs.get());
  if (jspShouldExecute() && lhs) assign(lhs.get(), op, rhs.get());
  return lhs.release();
}
} // namespace

namespace {
// Most expressions assign nothing: the assignment is out of line, and so is this, so that the
// fast path in front saves no registers.
[[gnu::noinline]] JsVar *conditionalOrAssignment() {
  uint32_t outerTarget = assignmentTargetStart;
  assignmentTargetStart = jslStreamPosition(lexer());
  JsVar *lhs = jspeConditionalExpression();
  assignmentTargetStart = outerTarget;
  int op = tok();
  if (op != '=' && !(isTokenCode(op) && COMPOUND_OPERATOR[static_cast<size_t>(op)])) return lhs;
  return assignmentExpression(lhs, op);
}
} // namespace

JsVar *jspeAssignmentExpression() {
  if (isAborted()) return nullptr;
  // A name or literal that the next token ends (`f(a, 1)`, `return n;`) is the whole expression.
  if (isOneTokenFactor(tok()) && nextTokenHasNone(CONTINUES_OPERAND | CONTINUES_EXPRESSION))
    return factor();
  return conditionalOrAssignment();
}

JsVar *jspeExpression() {
  while (!isAborted()) {
    JsvLocked a{jspeAssignmentExpression()};
    if (tok() != ',') return a.release();
    a.reset();
    nextToken();
  }
  return nullptr;
}

// ================================================================================================
// Statements
// ================================================================================================
namespace {

// A saved lexer position, freed when it goes out of scope.
struct SavedPos {
  JslCharPos pos{};
  bool set = false;
  SavedPos() = default;
  SavedPos(const SavedPos &) = delete;
  SavedPos &operator=(const SavedPos &) = delete;
  ~SavedPos() {
    if (set) jslCharPosFree(&pos);
  }
  void save() {
    if (set) jslCharPosFree(&pos);
    jslCharPosClone(&pos, &execInfo.lex->tokStart);
    set = true;
  }
  void seek() const { jslSeekToP(execInfo.lex, &pos); }
};

// Passes over tokens up to the `}` that closes the current level (not consumed), or the end.
void skipBlockBody() { jslSkipToBlockEnd(lexer()); }

bool truthValue(JsVar *a) { return jspShouldExecute() && jsvGetBoolAndUnLock(jsvSkipName(a)); }

// A condition read: its value, or the truth given in its place.
struct Condition {
  JsvLocked value;
  bool given = false, truth = false;
  bool isTrue() { return given ? truth && jspShouldExecute() : truthValue(value.get()); }
};

// The condition read by `parse`, which ends at stream position `end` (0: not known).
Condition readCondition(JsVar *(*parse)(), uint32_t end) {
  Condition c;
  if (!end || !jspShouldExecute()) {
    c.value.reset(parse());
    return c;
  }
  WantedTruth saved = wantedTruth;
  wantedTruth = WantedTruth{lexer(), end, false, false};
  c.value.reset(parse());
  c.given = wantedTruth.given;
  c.truth = wantedTruth.truth;
  wantedTruth = saved;
  return c;
}
bool conditionTruth(uint32_t end) { return readCondition(jspeExpression, end).isTrue(); }

void runStatement() { jsvUnLock(jspeBlockOrStatement()); }

// A statement that does not run (an if's branch not taken): parsed without effect the first
// time, a jump to where it ended every time after.
void skipStatement() {
  if (jslJumpOverStatement(lexer())) return;
  uint32_t start = jslStreamPosition(lexer());
  skipping(runStatement);
  if (!isAborted()) jslNoteStatementEnd(lexer(), start);
}

// A statement that is just the name of a variable existing nowhere reads it, as any other use of
// the name would: the ReferenceError comes here, whether or not the statement's value is used.
void readStatementValue(JsVar *v) {
  if (!jsvIsName(v) || v->refs || jsvIsNewChild(v) || jsvIsArrayBufferName(v)) return;
  if (jspShouldExecute()) jsvUnLock(jsvSkipName(v));
}

// ---- labels -------------------------------------------------------------------------------------
// A labelled statement being run keeps one Label on the C stack for as long as it runs; they form
// a list, innermost first. A label belongs to the lexer it was read by, so the labels of a caller
// (or of the code around an eval) are invisible to the code it runs. Labels written one after the
// other (`a: b: while ...`) form a chain: they all name the statement that follows the last one.
struct Label {
  char name[JSLEX_MAX_TOKEN_LENGTH];
  const JsLex *lex;
  Label *outer;
  Label *chainTop; // the last label of this one's chain, once the chain is closed
  bool open;       // still in a chain whose statement has not been reached
  bool isLoop;     // the statement is a loop: `continue name` is allowed
};

Label *labelTop = nullptr;       // the innermost label being run
Label *breakTarget = nullptr;    // the label a pending break or continue travels to; null: none
Label *nextLoopLabels = nullptr; // the chain naming the loop statement about to start
Label *loopLabels = nullptr;     // the chain naming the innermost loop running; null: none

Label *findLabel(const char *name) {
  for (Label *l = labelTop; l && l->lex == execInfo.lex; l = l->outer)
    if (!std::strcmp(l->name, name)) return l;
  return nullptr;
}

// The labels of a loop are known to its body while it runs, and go back to those of the loop
// around it when it ends.
struct LoopLabelScope {
  Label *saved = loopLabels;
  LoopLabelScope() {
    loopLabels = nullptr;
    if (nextLoopLabels) [[unlikely]] {
      if (nextLoopLabels->lex == execInfo.lex) loopLabels = nextLoopLabels;
      nextLoopLabels = nullptr;
    }
  }
  LoopLabelScope(const LoopLabelScope &) = delete;
  LoopLabelScope &operator=(const LoopLabelScope &) = delete;
  ~LoopLabelScope() { loopLabels = saved; }
};

// The end of one run of a loop body: restore the caller's EXF_IN_LOOP and consume a pending
// continue or break. Returns true for a break. Only BREAK and CONTINUE are cleared, so the bits of
// an enclosing loop or switch survive. A break or continue with a label ends every loop up to the
// labelled statement, still pending; only a continue naming this loop is consumed here.
bool loopBodyEnded(bool wasInLoop) {
  if (!wasInLoop) execInfo.execute.clear(EXF_IN_LOOP);
  uint32_t e = execInfo.execute.load();
  if (!(e & (EXF_BREAK | EXF_CONTINUE))) return false;
  if (breakTarget) {
    if (!(e & EXF_CONTINUE) || !loopLabels || breakTarget->chainTop != loopLabels) return true;
    breakTarget = nullptr;
  }
  execInfo.execute.clear(EXF_BREAK | EXF_CONTINUE);
  execInfo.execute.set(EXF_RUN);
  return e & EXF_BREAK;
}

// One more run of a loop body from its saved position; returns true when the loop was broken.
bool runLoopBody(const SavedPos &body, bool wasInLoop) {
  body.seek();
  execInfo.execute.set(EXF_IN_LOOP);
  jspDebuggerLoopIfCtrlC();
  runStatement();
  return loopBodyEnded(wasInLoop);
}

// The first pass over a loop body: run when the condition holds, else parsed without effect.
bool firstLoopBody(bool condition, bool wasInLoop) {
  if (condition) {
    execInfo.execute.set(EXF_IN_LOOP);
    runStatement();
    return loopBodyEnded(wasInLoop);
  }
  skipping([wasInLoop] {
    execInfo.execute.set(EXF_IN_LOOP);
    runStatement();
    if (!wasInLoop) execInfo.execute.clear(EXF_IN_LOOP);
  });
  return false;
}

bool isInLoop() { return execInfo.execute.load() & EXF_IN_LOOP; }

} // namespace

namespace {
// A statement of a block that is only `name++;` or `name--;` on a plain integer variable: done in
// place (a block does not keep its statements' values) and passed. False, with nothing read, for
// any other statement, and while the debugger steps through statements. `next` is the token after
// the name.
bool stepStatement(int next) {
  if ((next != TK_PLUSPLUS && next != TK_MINUSMINUS) || jslPeekSecondToken(lexer()) != ';' ||
      (execInfo.execute.load() & EXF_DEBUG_NEXT))
    return false;
  JsvLocked a{findInScopes(tokenText(), static_cast<size_t>(jslGetTokenLength(lexer())))};
  if (!isPlainIntegerName(a.get()) ||
      !updateIntegerInPlace(a.get(), next == TK_PLUSPLUS ? '+' : '-', 1))
    return false;
  nextToken();
  nextToken();
  nextToken();
  return true;
}

// A statement that starts with a name not followed by `:`, while the debugger does not step: an
// expression, run without the general statement's dispatch.
JsVar *expressionStatement() {
  if (!canDescend()) return nullptr;
  JsVar *v = jspeExpression();
  memoryFailed();
  return v;
}
} // namespace

void jspeBlockNoBrackets() {
  if (!jspShouldExecute()) {
    skipBlockBody();
    return;
  }
  while (tok() != TK_EOF && tok() != '}') {
    JsVar *value;
    if (tok() == TK_ID) {
      int next = jslPeekToken(lexer());
      if (stepStatement(next)) continue;
      bool plain = next >= 0 && next != ':' && !(execInfo.execute.load() & EXF_DEBUG_NEXT);
      value = plain ? expressionStatement() : jspeStatement();
    } else {
      value = jspeStatement();
    }
    JsvLocked v{value};
    readStatementValue(v.get());
    v.reset();
    // Mostly the statement just ran: nothing stopped, broke out or returned.
    if ((execInfo.execute.load() & (EXF_RUN_MASK | EXF_ERROR)) == EXF_RUN) [[likely]]
      continue;
    noteStatementProblem();
    if (isAborted()) return;
    // After a return, break, continue or throw the rest of the block only has to be passed.
    if (!jspShouldExecute()) {
      skipBlockBody();
      return;
    }
  }
}

void jspeBlock() {
  match('{');
  jspeBlockNoBrackets();
  if (!isAborted()) match('}');
}

JsVar *jspeBlockOrStatement() {
  if (tok() == '{') {
    jspeBlock();
    return nullptr;
  }
  JsVar *v = jspeStatement();
  readStatementValue(v);
  if (tok() == ';') nextToken();
  return v;
}

JsVar *jspeStatementVar() {
  JsvLocked lastDefined;
  nextToken();
  while (tok() == TK_ID && !jspIsInterrupted()) {
    JsvLocked a;
    if (jspShouldExecute()) {
      a.reset(findOrMakeOnTop(tokenText(), static_cast<size_t>(jslGetTokenLength(lexer()))));
      if (!a) {
        jspSetError(false);
        return lastDefined.release();
      }
    }
    match(TK_ID);
    while (tok() == '.') { // `var a.b` declares the member b of a
      match('.');
      if (jspShouldExecute()) {
        JsvLocked object{jsvSkipName(a.get())};
        JsvLocked child{memberByName(object.get(), tokenText(), nullptr)};
        if (!child) raiseNoSuchField(tokenText(), object.get());
        a = std::move(child);
      }
      match(TK_ID);
    }
    if (tok() == '=') {
      match('=');
      JsvLocked value{jsvSkipNameAndUnLock(jspeAssignmentExpression())};
      if (jspShouldExecute() && a) jspReplaceWith(a.get(), value.get());
    }
    lastDefined = std::move(a);
    if (tok() != ',') break;
    match(',');
  }
  return lastDefined.release();
}

void jspeStatementIf() {
  nextToken();
  uint32_t end = jslClosingBracketPosition(lexer());
  match('(');
  Condition cond = readCondition(jspeExpression, end);
  if (isAborted()) return;
  match(')');
  bool run = cond.isTrue();
  cond.value.reset();
  if (run) runStatement();
  else skipStatement();
  if (tok() != TK_ELSE) return;
  nextToken();
  if (run) skipStatement();
  else runStatement();
}

void jspeStatementDoOrWhile(bool isWhile) {
  LoopLabelScope labels;
  bool wasInLoop = isInLoop();
  nextToken();
  SavedPos cond, body, after;
  bool loopCond = true, broken = false;
  uint32_t end = 0;
  if (isWhile) {
    end = jslClosingBracketPosition(lexer());
    match('(');
    cond.save();
    loopCond = conditionTruth(end);
    match(')');
    body.save();
    broken = firstLoopBody(loopCond, wasInLoop);
  } else {
    body.save();
    broken = firstLoopBody(true, wasInLoop);
    match(TK_WHILE);
    end = jslClosingBracketPosition(lexer());
    match('(');
    cond.save();
    loopCond = conditionTruth(end);
    match(')');
  }
  after.save();
  // A while loop tests before each run of the body, a do-while after: both test exactly once
  // between two runs.
  while (loopCond && !broken) {
    if (isWhile) {
      cond.seek();
      loopCond = conditionTruth(end);
      if (!loopCond) break;
    }
    broken = runLoopBody(body, wasInLoop);
    if (!isWhile && !broken) {
      cond.seek();
      loopCond = conditionTruth(end);
    }
  }
  after.seek();
}

namespace {

// Sets the loop variable of a for-in to one key and runs the body once; true after a break.
bool forInStep(JsVar *loopVar, JsVar *key, const SavedPos &body, bool wasInLoop) {
  jspReplaceWith(loopVar, key);
  return runLoopBody(body, wasInLoop);
}

// A for-in key is a string, indices too.
[[nodiscard]] JsVar *indexKey(JsVarInt i) {
  char digits[16];
  itostr(i, digits, 10);
  return jsvNewFromString(digits);
}

void forInIndices(JsVar *loopVar, JsVarInt count, const SavedPos &body, bool wasInLoop) {
  for (JsVarInt i = 0; i < count && jspShouldExecute(); i++) {
    JsvLocked key{indexKey(i)};
    if (!key) {
      jspSetError(false);
      return;
    }
    if (forInStep(loopVar, key.get(), body, wasInLoop)) return;
  }
}

// The key after `name` in its list. A name still in the list (it holds the list's reference) gives
// its successor; a deleted one the successor it had before, unless that went too.
[[nodiscard]] JsvLocked nextKey(JsVar *name, JsVar *following) {
  if (name->refs) return JsvLocked{jsvLockSafe(name->nextSibling)};
  if (following && following->refs) return JsvLocked{jsvLockAgain(following)};
  return JsvLocked{};
}

// True if an object on the chain before `owner` has its own `key`: that property hides the one the
// prototype holds, so the name was already visited (or deliberately hidden) there.
bool shadowedBefore(JsVar *collection, JsVar *owner, JsVar *key) {
  JsvLocked o{jsvLockAgain(collection)};
  for (int hops = 0; o && o.get() != owner && hops < MAX_PROTOTYPE_CHAIN; hops++) {
    if (JsvLocked{jsvFindChildFromVar(o.get(), key, false)}) return true;
    o.reset(jsvSkipNameAndUnLock(jsvFindChildFromString(o.get(), "__proto__", false)));
  }
  return false;
}

// The keys of an object, array or function, then those of the prototypes its "__proto__" names.
void forInChildren(JsVar *loopVar, JsVar *collection, const SavedPos &body, bool wasInLoop) {
  JsvLocked owner{jsvLockAgain(collection)};
  for (int hops = 0; owner && hops < MAX_PROTOTYPE_CHAIN; hops++) {
    JsvIsInternalChecker isInternal = jsvGetInternalFunctionCheckerFor(owner.get());
    JsvLocked proto;
    // The next name is taken before the body runs, so the body may delete the current one.
    JsvLocked name{jsvGetFirstName(owner.get())};
    while (name && jspShouldExecute()) {
      if (isInternal && isInternal(name.get())) {
        if (jsvIsStringEqual(name.get(), "__proto__")) proto.reset(jsvSkipName(name.get()));
        name = nextKey(name.get(), nullptr);
        continue;
      }
      if (jsvIsHiddenName(name.get())) {
        name = nextKey(name.get(), nullptr);
        continue;
      }
      JsvLocked key{jsvIsIntegerKeyName(name.get()) ? indexKey(jsvGetNameIndex(name.get()))
                                                    : jsvCopyNameOnly(name.get(), false, false)};
      if (!key) {
        jspSetError(false);
        return;
      }
      // The body may delete keys: the following one is found from where the list stands after it.
      JsvLocked following{jsvLockSafe(name->nextSibling)};
      if (hops > 0 && shadowedBefore(collection, owner.get(), name.get())) {
        name = nextKey(name.get(), following.get());
        continue;
      }
      if (forInStep(loopVar, key.get(), body, wasInLoop)) return;
      name = nextKey(name.get(), following.get());
    }
    if (!jspShouldExecute() || !jsvHasChildren(proto.get()) || proto.get() == collection) return;
    owner = std::move(proto);
  }
}

void forInLoop(JsvLocked loopVar) {
  bool wasInLoop = isInLoop();
  if (jspShouldExecute() && !jsvIsName(loopVar.get())) {
    jsExceptionHere(JSET_ERROR, "FOR a IN b - 'a' must be a variable name, not %t", loopVar.get());
  }
  // An identifier that exists nowhere is a global for the duration of the loop.
  bool addedGlobal = false;
  if (jspShouldExecute() && loopVar && !loopVar->refs && !jsvIsNewChild(loopVar.get()) &&
      !jsvIsArrayBufferName(loopVar.get())) {
    jsvAddName(execInfo.root, loopVar.get());
    addedGlobal = true;
  }
  match(TK_IN);
  JsvLocked collection{jsvSkipNameAndUnLock(jspeExpression())};
  match(')');
  SavedPos body, after;
  body.save();
  skipping([&] {
    execInfo.execute.set(EXF_IN_LOOP);
    runStatement();
    if (!wasInLoop) execInfo.execute.clear(EXF_IN_LOOP);
  });
  after.save();
  if (jspShouldExecute()) {
    JsVar *c = collection.get();
    if (jsvHasChildren(c)) forInChildren(loopVar.get(), c, body, wasInLoop);
    else if (jsvIsString(c) || jsvIsArrayBuffer(c))
      forInIndices(loopVar.get(), jsvGetLength(c), body, wasInLoop);
    // Numbers, booleans, null and undefined have no enumerable properties: the body never runs.
  }
  after.seek();
  if (addedGlobal) jsvRemoveChild(execInfo.root, loopVar.get());
}

} // namespace

namespace {
// A for loop's increment that is only `name++`, `name--` or `name += k`, `name -= k` (k an integer
// literal or another name): each step is then done on the name's integer in place when it may be,
// with no expression read. `close` is the stream position of the loop's `)`.
struct SimpleStep {
  char name[LocalNames::TEXT + 1]; // longer names' steps are read as expressions
  char operand[LocalNames::TEXT + 1];
  size_t len = 0;        // 0: not such an increment
  size_t operandLen = 0; // 0: the operand is `by`
  int op = 0;
  JsVarInt by = 1;

  // Reads the increment at the lexer's position, then seeks back to `start`.
  void read(uint32_t close, const SavedPos &start) {
    if (tok() != TK_ID || !close) return;
    size_t n = static_cast<size_t>(jslGetTokenLength(lexer()));
    if (n > LocalNames::TEXT) return;
    uint32_t at = jslStreamPosition(lexer());
    int next = jslPeekToken(lexer());
    if (next == TK_PLUSPLUS || next == TK_MINUSMINUS) {
      if (at + 2 != close) return;
      op = next == TK_PLUSPLUS ? '+' : '-';
    } else if (next == TK_PLUSEQUAL || next == TK_MINUSEQUAL) {
      int third = jslPeekSecondToken(lexer());
      if (at + 3 != close || (third != TK_INT && third != TK_ID)) return;
      std::memcpy(name, tokenText(), n + 1);
      nextToken();
      nextToken();
      int64_t integer = 0;
      double unused = 0;
      bool known = false;
      if (third == TK_INT) {
        known = jslGetTokenNumber(lexer(), &integer, &unused) &&
                integer == static_cast<JsVarInt>(integer);
        by = static_cast<JsVarInt>(integer);
      } else {
        operandLen = static_cast<size_t>(jslGetTokenLength(lexer()));
        known = operandLen <= LocalNames::TEXT;
        if (known) std::memcpy(operand, tokenText(), operandLen + 1);
      }
      start.seek();
      if (!known) return;
      op = next == TK_PLUSEQUAL ? '+' : '-';
    } else {
      return;
    }
    std::memcpy(name, tokenText(), n + 1);
    len = n;
  }
  // True when the step was done.
  bool run() const {
    if (!len || !jspShouldExecute()) return false;
    JsvLocked a{findInScopes(name, len)};
    if (!isPlainIntegerName(a.get())) return false;
    JsVarInt k = by;
    if (operandLen) {
      JsvLocked b{findInScopes(operand, operandLen)};
      if (!jsvIsNameInt(b.get()) || b->attrs) return false;
      k = static_cast<JsVarInt>(b->firstChild);
    }
    return updateIntegerInPlace(a.get(), op, k);
  }
};
} // namespace

void jspeStatementFor() {
  LoopLabelScope labels;
  bool wasInLoop = isInLoop();
  nextToken();
  uint32_t close = jslClosingBracketPosition(lexer());
  match('(');
  execInfo.execute.set(EXF_FOR_INIT);
  JsvLocked init;
  if (tok() != ';') init.reset(jspeStatement());
  execInfo.execute.clear(EXF_FOR_INIT);
  if (jspIsInterrupted()) return;
  if (tok() == TK_IN) {
    forInLoop(std::move(init));
    return;
  }
  init.reset();
  match(';');
  SavedPos cond, increment, body, after;
  cond.save();
  bool hasCond = tok() != ';';
  bool loopCond = hasCond ? truthValue(JsvLocked{jspeExpression()}.get()) : true;
  // The `;` after the condition, known once the condition has been read.
  uint32_t condEnd = hasCond && tok() == ';' ? jslStreamPosition(lexer()) : 0;
  match(';');
  increment.save();
  bool hasIncrement = tok() != ')';
  SimpleStep step;
  if (hasIncrement) step.read(close, increment);
  if (hasIncrement) skipping([] { jsvUnLock(jspeExpression()); });
  match(')');
  body.save();
  bool broken = firstLoopBody(loopCond, wasInLoop);
  after.save();
  while (loopCond && !broken) {
    if (hasIncrement && !step.run()) {
      increment.seek();
      jsvUnLock(jspeExpression());
    }
    if (!jspShouldExecute()) break;
    if (hasCond) {
      cond.seek();
      loopCond = conditionTruth(condEnd);
      if (!loopCond) break;
    }
    broken = runLoopBody(body, wasInLoop);
  }
  after.seek();
}

namespace {

bool isClauseEnd(int t) { return t == TK_CASE || t == TK_DEFAULT || t == '}' || t == TK_EOF; }

// The statements of one clause; they run or not as the flags say.
void switchClauseBody() {
  while (!isClauseEnd(tok()) && !isAborted()) {
    runStatement();
    noteStatementProblem();
  }
}

// Nothing has run yet in this switch and nothing stopped it: a label is evaluated, a matching
// clause or the default clause may start.
bool switchWaiting(bool entered, bool matched) {
  return entered && !matched && !(execInfo.execute.load() & (EXF_STOP_MASK | EXF_RUN_MASK));
}

// A label while nothing has run yet: evaluated (run bit on just for it) and compared by ===.
bool caseLabelMatches(JsVar *subject) {
  execInfo.execute.set(EXF_RUN);
  JsvLocked label{jsvSkipNameAndUnLock(jspeAssignmentExpression())};
  bool equal = jspShouldExecute() && jsvMathsOpTypeEqual(subject, label.get());
  execInfo.execute.clear(EXF_RUN);
  return equal && !jspHasError();
}

// `case label:` or `default:` passed over without evaluating the label.
void passOverLabel() {
  bool isCase = tok() == TK_CASE;
  nextToken();
  if (isCase) skipping([] { jsvUnLock(jspeAssignmentExpression()); });
  match(':');
}

// No label matched: the default clause runs, falling through the clauses after it to the end.
void runFromDefault(const SavedPos &defaultBody) {
  SavedPos end;
  end.save();
  defaultBody.seek();
  execInfo.execute.set(EXF_RUN);
  switchClauseBody();
  while (!isAborted() && (tok() == TK_CASE || tok() == TK_DEFAULT)) {
    passOverLabel();
    switchClauseBody();
  }
  end.seek();
}

// The state after the clauses: a break ends here; with no clause run, code runs on. A clause that
// ran `return` leaves the run bits clear, and a continue or a break with a label travels on.
void endSwitch(bool entered, bool matched, uint32_t outer) {
  if (entered) {
    uint32_t e = execInfo.execute.load();
    if ((e & EXF_BREAK) && !breakTarget) {
      execInfo.execute.clear(EXF_BREAK);
      execInfo.execute.set(EXF_RUN);
    } else if (!matched && !(e & EXF_STOP_MASK)) {
      execInfo.execute.set(EXF_RUN);
    }
  }
  execInfo.execute.replace(EXF_IN_SWITCH, outer);
}

} // namespace

// Clauses are parsed in order with the run bit cleared until a label equals the subject (===);
// from there on they run, falling through into later clauses and the default clause, until a
// break. Labels after a match are not evaluated. The default clause may stand anywhere: when no
// label matched, the lexer returns to it and runs from there to the end.
void jspeStatementSwitch() {
  nextToken();
  match('(');
  JsvLocked subject{jsvSkipNameAndUnLock(jspeExpression())};
  match(')');
  match('{');
  uint32_t outer = execInfo.execute.load();
  bool entered = jspShouldExecute();
  bool matched = false;
  execInfo.execute.set(EXF_IN_SWITCH);
  if (entered) execInfo.execute.clear(EXF_RUN);
  SavedPos defaultBody;
  while (tok() == TK_CASE || tok() == TK_DEFAULT) {
    if (tok() == TK_DEFAULT) {
      passOverLabel();
      defaultBody.save();
    } else if (switchWaiting(entered, matched)) {
      nextToken();
      if (caseLabelMatches(subject.get())) {
        matched = true;
        execInfo.execute.set(EXF_RUN);
      }
      match(':');
    } else {
      passOverLabel();
    }
    switchClauseBody();
  }
  if (defaultBody.set && switchWaiting(entered, matched)) {
    matched = true;
    runFromDefault(defaultBody);
  }
  endSwitch(entered, matched, outer);
  match('}');
}

namespace {

// catch (name): moves the pending exception into the variable and clears it.
void catchException(JsVar *name) {
  JsvLocked exception{jspGetException()};
  jsvSetValueOfName(name, exception.get());
  jsvUnLock(jspGetStackTrace());
  execInfo.execute.clear(EXF_EXCEPTION | EXF_ERROR_REPORTED);
}

void catchClause(bool wasExecuting, bool threw) {
  nextToken();
  match('(');
  JsvLocked name;
  if (threw && tok() == TK_ID) {
    name.reset(jspeiFindOnTop(tokenText(), true));
    if (!name) jspSetError(false);
  }
  match(TK_ID);
  match(')');
  if (name) catchException(name.get());
  if (wasExecuting && !threw) skipping(jspeBlock);
  else jspeBlock();
}

// The finally block runs however the code before it ended. A pending exception, return, break or
// continue is set aside while it runs and resumes afterwards, unless the block itself ends with
// one of its own, which then wins.
void finallyClause(bool wasExecuting) {
  nextToken();
  uint32_t e = execInfo.execute.load();
  if (!wasExecuting || (e & EXF_ABORT_MASK)) {
    jspeBlock();
    return;
  }
  uint32_t pending = e & (EXF_EXCEPTION | EXF_BREAK | EXF_CONTINUE | EXF_ERROR_REPORTED);
  Label *pendingTarget = breakTarget;
  bool returned = !(e & EXF_RUN_MASK);
  JsvLocked exception, trace;
  if (pending & EXF_EXCEPTION) {
    exception.reset(jspGetException());
    trace.reset(jspGetStackTrace());
  }
  execInfo.execute.clear(pending);
  execInfo.execute.set(EXF_RUN);
  jspeBlock();
  if (!jspShouldExecute()) return; // ended abruptly itself (or stopped): that outcome stands
  if (pending & EXF_EXCEPTION) {
    jsvObjectSetChild(execInfo.hiddenRoot, JSPARSE_EXCEPTION_VAR, exception.get());
    if (trace) jsvObjectSetChild(execInfo.hiddenRoot, JSPARSE_STACKTRACE_VAR, trace.get());
  }
  if ((pending & (EXF_BREAK | EXF_CONTINUE)) || returned) execInfo.execute.clear(EXF_RUN);
  execInfo.execute.set(pending);
  breakTarget = pendingTarget;
}

} // namespace

void jspeStatementTry() {
  nextToken();
  bool wasExecuting = jspShouldExecute();
  bool catches = wasExecuting && tok() == '{' && jslTokenAfterBracket(lexer()) == TK_CATCH;
  catchingTries += catches;
  jspeBlock();
  catchingTries -= catches;
  if (isAborted()) return;
  bool threw = wasExecuting && (execInfo.execute.load() & EXF_EXCEPTION);
  bool hasCatch = tok() == TK_CATCH;
  if (hasCatch) catchClause(wasExecuting, threw);
  if (tok() == TK_FINALLY) finallyClause(wasExecuting);
  else if (!hasCatch && !isAborted()) match(TK_FINALLY);
}

namespace {
// True if the source between two indices holds a line break: a label must follow `break` or
// `continue` on the same line, and a value `return`, else the statement ends there.
bool lineBreakBetween(size_t from, size_t to) {
  auto isBreak = [](char ch) { return ch == '\n' || ch == '\r'; };
  if (from >= to) return false;
  // Between two adjacent tokens the stream knows: the text need not be walked to `from`.
  if (int known = jslLineBreakBefore(lexer(), from, to); known >= 0) return known;
  // Mostly one space: read in place, without an iterator.
  if (to == from + 1) return isBreak(jsvGetCharInString(lexer()->source, from));
  for (JsvStringIter it(lexer()->source, static_cast<uint32_t>(from)); it.has() && from < to;
       it.next(), from++)
    if (isBreak(it.ch())) return true;
  return false;
}
} // namespace

void jspeStatementReturn() {
  size_t keywordEnd = jslGetTokenStartIndex(lexer()) + 6; // after "return"
  nextToken();
  JsvLocked result;
  // A value must start on the return's line: `return` at the end of a line returns undefined.
  if (tok() != '}' && tok() != ';' && tok() != TK_EOF &&
      !lineBreakBetween(keywordEnd, jslGetTokenStartIndex(lexer())))
    result.reset(passedValue(jspeExpression()));
  if (!jspShouldExecute()) return;
  if (returnFrame && execInfo.scopeCount && returnFrame->scope == topScope()) {
    // Referenced as a slot would reference it: code after the return (a finally block) sees a
    // value held twice and copies it before changing it.
    if (result) jsvRef(result.get());
    returnFrame->value = std::move(result);
    execInfo.execute.clear(EXF_RUN); // the rest of the function is parsed without effect
    return;
  }
  // Code run in a scope of its own making that holds a "return" child writes there.
  JsvLocked slot;
  if (execInfo.scopeCount)
    slot.reset(jsvFindChildFromString(topScope(), JSPARSE_RETURN_VAR, false));
  if (!slot) {
    jsExceptionHere(JSET_SYNTAXERROR, "RETURN statement, but not in a function.\n");
    return;
  }
  jspReplaceWith(slot.get(), result.get());
  execInfo.execute.clear(EXF_RUN); // the rest of the function is parsed without effect
}

void jspeStatementThrow() {
  nextToken();
  JsvLocked value{jsvSkipNameAndUnLock(jspeExpression())};
  if (jspShouldExecute()) jspSetException(value.get());
}

void jspeStatementFunctionDecl() {
  nextToken();
  JsvLocked name;
  if (jspShouldExecute() && tok() == TK_ID) {
    name.reset(jsvMakeIntoVariableName(jsvNewFromString(tokenText()), nullptr));
    if (!name) jspSetError(false);
  }
  match(TK_ID);
  JsvLocked func{jspeFunctionDefinition(false)};
  if (!jspShouldExecute() || !name || !func) return;
  JsvLocked existing{jspeiFindNameOnTop(name.get(), true)};
  if (!existing) {
    jspSetError(false);
    return;
  }
  // A redeclared function takes the new definition in place, so that everything holding the old
  // function object (timers, listeners) runs the new code; its definition-time scopes stay.
  JsvLocked old{jsvSkipName(existing.get())};
  if (jsvIsFunction(old.get()) && !jsvIsNative(old.get()))
    jspReplaceFunctionCode(old.get(), func.get());
  else jspReplaceWith(existing.get(), func.get());
}

namespace {

// The label after `break` or `continue` (consumed), or null when there is none; raises the
// SyntaxError of a label that names no enclosing statement (or, for continue, no enclosing loop),
// placed at the label.
Label *breakOrContinueTarget(bool isBreak) {
  char name[JSLEX_MAX_TOKEN_LENGTH] = {};
  std::strncpy(name, tokenText(), sizeof name - 1);
  nextToken();
  Label *target = findLabel(name);
  if (!target) jsExceptionHere(JSET_SYNTAXERROR, "Undefined label '%s'", name);
  else if (!isBreak && !target->isLoop)
    jsExceptionHere(JSET_SYNTAXERROR,
                    "Illegal continue statement: '%s' does not denote an iteration statement",
                    name);
  else return target;
  return nullptr;
}

void statementBreakOrContinue(bool isBreak) {
  size_t keywordEnd = jslGetTokenStartIndex(lexer()) + (isBreak ? 5 : 8); // after the keyword
  nextToken();
  bool labelled = (tok() == TK_ID || tok() == TK_UNDEFINED) &&
                  !lineBreakBetween(keywordEnd, jslGetTokenStartIndex(lexer()));
  if (!jspShouldExecute()) {
    if (labelled) nextToken();
    return;
  }
  Label *target = nullptr;
  if (labelled) {
    target = breakOrContinueTarget(isBreak);
    if (!target) return;
  } else {
    uint32_t allowed = isBreak ? (EXF_IN_LOOP | EXF_IN_SWITCH) : EXF_IN_LOOP;
    if (!(execInfo.execute.load() & allowed)) {
      jsExceptionHere(JSET_SYNTAXERROR, isBreak
                                            ? "BREAK statement outside of SWITCH, FOR or WHILE loop"
                                            : "CONTINUE statement outside of FOR or WHILE loop");
      return;
    }
  }
  breakTarget = target;
  execInfo.execute.clear(EXF_RUN);
  execInfo.execute.set(isBreak ? EXF_BREAK : EXF_CONTINUE);
}

// The character lexer has no token to peek at: it reads the next one and steps back.
[[gnu::noinline]] bool colonAfterReading() {
  SavedPos here;
  here.save();
  nextToken();
  bool colon = tok() == ':';
  here.seek();
  return colon;
}

// `name :` starts the statement: a label, not an expression.
inline bool atLabel() {
  int next = jslPeekToken(lexer());
  return next >= 0 ? next == ':' : colonAfterReading();
}

// The statement after a label is reached: every label of the chain names it.
void closeLabelChain() {
  bool loop = tok() == TK_FOR || tok() == TK_WHILE || tok() == TK_DO;
  for (Label *l = labelTop; l && l->open; l = l->outer) {
    l->open = false;
    l->isLoop = loop;
    l->chainTop = labelTop;
  }
  if (loop) nextLoopLabels = labelTop;
}

// `name: statement`. A break naming the label ends here; a continue naming it is consumed by the
// loop the label is on. Code not run only passes over the label.
[[nodiscard]] JsVar *statementLabelled() {
  if (!jspShouldExecute()) {
    nextToken();
    match(':');
    return jspeStatement();
  }
  Label label{};
  std::strncpy(label.name, tokenText(), sizeof label.name - 1);
  nextToken();
  if (findLabel(label.name)) {
    jsExceptionHere(JSET_SYNTAXERROR, "Label '%s' has already been declared", label.name);
    return nullptr;
  }
  label.lex = lexer();
  label.outer = labelTop;
  label.open = true;
  labelTop = &label;
  match(':');
  if ((tok() != TK_ID && tok() != TK_UNDEFINED) || !atLabel()) closeLabelChain();
  JsVar *v = jspeStatement();
  labelTop = label.outer;
  nextLoopLabels = nullptr;
  if (breakTarget == &label) {
    breakTarget = nullptr;
    if (execInfo.execute.load() & EXF_BREAK) {
      execInfo.execute.clear(EXF_BREAK);
      execInfo.execute.set(EXF_RUN);
    }
  }
  return v;
}

// A stop: the console debugger's prompt when one is installed, else nothing.
void debuggerLoop() {
  if (jspDebuggerHooks.loop) jspDebuggerHooks.loop();
}

} // namespace

bool jspCheckMemoryFailure() { return memoryFailed(); }

namespace {

JsVar *statement() {
  switch (tok()) {
  case TK_ID:
  case TK_UNDEFINED: // not a reserved word: a label may have its name
    if (atLabel()) return statementLabelled();
    return jspeExpression();
  case TK_INT:
  case TK_FLOAT:
  case TK_STR:
  case TK_TRUE:
  case TK_FALSE:
  case TK_NULL:
  case TK_NEW:
  case TK_THIS:
  case TK_DELETE:
  case TK_TYPEOF:
  case TK_VOID:
  case TK_PLUSPLUS:
  case TK_MINUSMINUS:
  case '!':
  case '-':
  case '+':
  case '~':
  case '[':
  case '(': return jspeExpression();
  case ';': nextToken(); return nullptr;
  case '{': jspeBlock(); return nullptr;
  case TK_VAR: return jspeStatementVar();
  case TK_IF: jspeStatementIf(); return nullptr;
  case TK_DO: jspeStatementDoOrWhile(false); return nullptr;
  case TK_WHILE: jspeStatementDoOrWhile(true); return nullptr;
  case TK_FOR: jspeStatementFor(); return nullptr;
  case TK_SWITCH: jspeStatementSwitch(); return nullptr;
  case TK_TRY: jspeStatementTry(); return nullptr;
  case TK_RETURN: jspeStatementReturn(); return nullptr;
  case TK_THROW: jspeStatementThrow(); return nullptr;
  case TK_FUNCTION: jspeStatementFunctionDecl(); return nullptr;
  case TK_CONTINUE: statementBreakOrContinue(false); return nullptr;
  case TK_BREAK: statementBreakOrContinue(true); return nullptr;
  case TK_DEBUGGER:
    nextToken();
    if (jspShouldExecute()) debuggerLoop();
    return nullptr;
  default: match(TK_EOF); return nullptr;
  }
}

} // namespace

JsVar *jspeStatement() {
  uint32_t e = execInfo.execute.load();
  if ((e & EXF_ABORT_MASK) || !jspCheckStackPosition()) return nullptr;
  if ((e & EXF_DEBUG_NEXT) && tok() != ';' && jspShouldExecute()) [[unlikely]] {
    lexer()->prevTokStart = static_cast<int32_t>(jslGetTokenStartIndex(lexer()));
    debuggerLoop();
  }
  JsVar *v = statement();
  memoryFailed();
  return v;
}

// ================================================================================================
// Functions and calls
// ================================================================================================

void jspeFunctionArguments(JsVar *funcVar) {
  match('(');
  while (tok() != ')' && tok() != TK_EOF && !isAborted()) {
    if (funcVar && tok() == TK_ID) {
      JsvLocked param{jsvNewFromString(tokenText())};
      if (!param) {
        jspSetError(false);
        return;
      }
      jsvMakeFunctionParameter(param.get());
      jsvAddName(funcVar, param.get());
    }
    match(TK_ID);
    if (tok() != ')') match(',');
  }
  match(')');
}

namespace {

// Where a body's text starts in the text the user typed, kept in the function cell.
void setBodyPosition(JsVar *funcVar, JsLex *lex) {
  size_t line = 1, col = 1;
  jslGetPosition(lex, jslGetTokenStartIndex(lex), &line, &col);
  jsvSetFunctionBodyPosition(funcVar, static_cast<uint16_t>(line > 0xFFFF ? 0xFFFF : line),
                             static_cast<uint16_t>(col > 0xFFFF ? 0xFFFF : col));
}

// The body's text, from its first token to the end of its last one (braces, surrounding space and
// comments not included), and the function's internal children.
void functionBody(JsVar *funcVar, JsVar *functionName) {
  JsLex *lex = lexer();
  if (funcVar) setBodyPosition(funcVar, lex);
  size_t start = jslGetTokenStartIndex(lex);
  size_t lastTokenEnd = jslSkipToBlockEnd(lex);
  if (funcVar && lastTokenEnd > 0) {
    JsvLocked code{jslNewFromSource(lex, start, lastTokenEnd)};
    JsvLocked scopes{jspeiGetScopesAsVar()};
    if (!code) jspSetError(false);
    jsvObjectSetChild(funcVar, JSV_FUNCTION_CODE, code.get());
    if (scopes) jsvObjectSetChild(funcVar, JSV_FUNCTION_SCOPE, scopes.get());
  }
  if (funcVar && functionName) jsvObjectSetChild(funcVar, JSV_FUNCTION_NAME, functionName);
}

} // namespace

JsVar *jspeFunctionDefinition(bool parseNamedFunction) {
  JsvLocked funcVar;
  if (jspShouldExecute()) {
    funcVar.reset(jsvNewWithFlags(JSV_FUNCTION));
    if (!funcVar) jspSetError(false);
  }
  JsvLocked functionName;
  if (parseNamedFunction && tok() == TK_ID) {
    if (funcVar) functionName.reset(jslGetTokenValueAsVar(lexer()));
    nextToken();
  }
  jspeFunctionArguments(funcVar.get());
  match('{');
  if (tok() == TK_STR && !std::strcmp(tokenText(), "compiled"))
    jsWarn("Function marked with \"compiled\" uploaded in source form");
  if (funcVar && tok() == TK_RETURN) {
    // A body that is one returned expression is kept as that expression, unless a line break
    // after `return` ends the statement there: then it is an ordinary body.
    SavedPos at;
    at.save();
    size_t keywordEnd = jslGetTokenStartIndex(lexer()) + 6;
    nextToken();
    if (lineBreakBetween(keywordEnd, jslGetTokenStartIndex(lexer()))) at.seek();
    else
      funcVar->flags =
          static_cast<JsVarFlags>((funcVar->flags & ~JSV_VARTYPEMASK) | JSV_FUNCTION_RETURN);
  }
  functionBody(funcVar.get(), functionName.get());
  match('}');
  return funcVar.release();
}

void jspeParseFunctionCallBrackets() {
  match('(');
  while (!isAborted() && tok() != ')' && tok() != TK_EOF) {
    jsvUnLock(jspeAssignmentExpression());
    if (tok() != ')' && !match(',')) break;
  }
  match(')');
}

namespace {

// The internal children of a function cell are four-character names: "\xFF" and three letters.
enum class FunctionKey { None, Code, Scope, Line, Name, This };

FunctionKey functionKeyOf(const JsVar *name) {
  JsVarFlags t = jsvGetType(name);
  if ((t != JSV_NAME_STRING_0 + 4 && t != JSV_NAME_STRING_INT_0 + 4) || name->lastChild)
    return FunctionKey::None;
  const char *c = jsvCharData(name);
  if (c[0] != JSV_FUNCTION_CODE[0]) return FunctionKey::None;
  struct Key {
    const char *name;
    FunctionKey key;
  };
  static constexpr Key keys[] = {{JSV_FUNCTION_CODE, FunctionKey::Code},
                                 {JSV_FUNCTION_SCOPE, FunctionKey::Scope},
                                 {JSV_FUNCTION_LINE, FunctionKey::Line},
                                 {JSV_FUNCTION_NAME, FunctionKey::Name},
                                 {JSV_BOUND_THIS, FunctionKey::This}};
  for (const Key &k : keys)
    if (!std::memcmp(c, k.name, 4)) return k.key;
  return FunctionKey::None;
}

inline bool nameHasValue(const JsVar *name) { return name->firstChild || jsvIsNameWithValue(name); }

inline bool isBoundArgument(const JsVar *child) {
  return jsvIsFunctionParameter(child) && nameHasValue(child);
}

// The arguments of one call, one value at a time: parsed from the lexer between the brackets
// (the `(` already matched), or taken from the caller's array. A missing `,` ends them as failed.
class CallArguments {
public:
  CallArguments(bool parsing, int count, JsVar **values)
      : parsing_(parsing), count_(count), values_(values) {}

  // The next argument's value (locked; none is undefined); false after the last one.
  bool next(JsVar **value) {
    *value = nullptr;
    if (!parsing_) {
      if (index_ >= count_) return false;
      *value = jsvLockAgainSafe(values_[index_++]);
      return true;
    }
    if (failed_ || tok() == ')' || tok() == TK_EOF || isAborted()) return false;
    *value = passedValue(jspeAssignmentExpression());
    if (tok() != ')' && !match(',')) failed_ = true;
    return true;
  }
  // How many values are taken from the caller's array (0 when they are parsed).
  int given() const { return parsing_ ? 0 : count_; }
  JsVar *const *values() const { return values_; }
  // Consumes the closing bracket; false when the list was broken.
  bool finish() {
    if (parsing_ && !failed_) match(')');
    return !failed_;
  }

private:
  bool parsing_;
  int count_;
  JsVar **values_;
  int index_ = 0;
  bool failed_ = false;
};

// `this` for the code a call runs: execInfo.thisVar holds a reference while it is set.
class ThisScope {
public:
  explicit ThisScope(JsVar *value) : saved_(execInfo.thisVar) { execInfo.thisVar = jsvRef(value); }
  ThisScope(const ThisScope &) = delete;
  ThisScope &operator=(const ThisScope &) = delete;
  ~ThisScope() {
    jsvUnRef(execInfo.thisVar);
    execInfo.thisVar = saved_;
  }

private:
  JsVar *saved_;
};

// ---- native calls -------------------------------------------------------------------------------

// The arguments of a native call: a stack buffer of 16 that grows fourfold on the heap, never a
// cell. Each entry holds a lock.
class NativeArguments {
public:
  NativeArguments() = default;
  NativeArguments(const NativeArguments &) = delete;
  NativeArguments &operator=(const NativeArguments &) = delete;
  ~NativeArguments() {
    jsvUnLockMany(static_cast<unsigned>(count_), values_);
    if (values_ != local_) delete[] values_;
  }
  bool push(JsvLocked v) {
    if (count_ == capacity_ && !grow()) return false;
    values_[count_++] = v.release();
    return true;
  }
  JsVar **values() { return values_; }
  size_t count() const { return count_; }

private:
  bool grow() {
    auto *bigger = new (std::nothrow) JsVar *[capacity_ * 4];
    if (!bigger) {
      jspSetError(false);
      return false;
    }
    std::memcpy(bigger, values_, count_ * sizeof(JsVar *));
    if (values_ != local_) delete[] values_;
    values_ = bigger;
    capacity_ *= 4;
    return true;
  }
  JsVar *local_[16];
  JsVar **values_ = local_;
  size_t count_ = 0, capacity_ = 16;
};

[[gnu::noinline]] JsVar *callNative(JsVar *function, JsVar *thisArg, CallArguments &args) {
  NativeArguments list;
  JsvLocked boundThis;
  JsvLocked child{jsvLockSafe(function->firstChild)};
  for (; child && jsvIsFunctionParameter(child.get()); child.reset(jsvLockSafe(child->nextSibling)))
    if (!list.push(JsvLocked(jsvSkipName(child.get())))) return nullptr;
  for (; child; child.reset(jsvLockSafe(child->nextSibling)))
    if (functionKeyOf(child.get()) == FunctionKey::This) boundThis.reset(jsvSkipName(child.get()));
  JsVar *value;
  while (args.next(&value))
    if (!list.push(JsvLocked(value))) return nullptr;
  if (!args.finish() || !jspShouldExecute()) return nullptr;
  JsVar *thisValue = boundThis ? boundThis.get() : thisArg;
  JsNativeFunction entry = jsvGetNativeFunctionPtr(function);
  if (!entry) return nullptr;
  uint16_t spec = jsvGetNativeArgSpec(function);
  // eval runs its text as part of the caller: it sees the caller's `this`.
  NativeCallTries tries;
  if (!thisValue && entry == builtInEval)
    return jsnCallFunction(entry, spec, nullptr, list.values(), list.count());
  ThisScope scope{thisValue ? thisValue : execInfo.root};
  return jsnCallFunction(entry, spec, thisValue, list.values(), list.count());
}

// `object.name(...)` for a built-in method, at the `(`: called as through its function cell,
// without one.
[[nodiscard]] JsVar *callBuiltInMethod(const JswSymbol *method, JsVar *thisArg) {
  if (!jspCheckStackPosition() || !match('(')) return nullptr;
  CallArguments args{true, 0, nullptr};
  NativeArguments list;
  JsVar *value;
  while (args.next(&value))
    if (!list.push(JsvLocked(value))) return nullptr;
  if (!args.finish() || !jspShouldExecute()) return nullptr;
  NativeCallTries tries;
  ThisScope scope{thisArg ? thisArg : execInfo.root};
  return jsnCallFunction(method->function, method->functionSpec, thisArg, list.values(),
                         list.count());
}

// ---- JavaScript calls ---------------------------------------------------------------------------

// Everything a JavaScript call takes from its function cell besides the parameters.
struct FunctionParts {
  JsvLocked code, scopes, name, boundThis;
  uint16_t line = 0, col = 0; // where the body starts in the text it was typed in; 0 unknown
  bool finishHere = false;    // the debugger's "finish" was asked for inside this very call
};

// A parameter of the call's scope: a copy of the formal name (an empty one for an extra
// argument) holding the value.
bool addParameter(JsVar *scope, JsVar *formal, JsVar *value) {
  if (jsvAddParameter(scope, formal, value)) return true;
  jspSetError(false);
  return false;
}

// The function's code, held by reference from its name: locked directly, as skipping would.
JsVar *codeOf(JsVar *name) {
  if (jsvIsNameWithValue(name) || jsvIsNameIntBool(name) || jsvIsArrayBufferName(name))
    return jsvSkipName(name);
  JsVar *code = jsvLockSafe(name->firstChild);
  if (!jsvIsName(code)) return code;
  jsvUnLock(code);
  return jsvSkipName(name);
}

inline JsVar *entryAfter(JsVar *entry) {
  return entry->nextSibling ? _jsvGetAddressOf(entry->nextSibling) : nullptr;
}

// Binds values handed over in an array (no script runs meanwhile) to the formal parameters from
// `entry` on; the function's entry after the last one bound (null at the end or on a failure).
[[gnu::noinline]] JsVar *bindGivenArguments(JsVar *entry, JsVar *scope, CallArguments &args) {
  int count = args.given();
  JsVar *const *values = args.values();
  for (int i = 0; i < count; i++) {
    bool formal = entry && jsvIsFunctionParameter(entry);
    if (!addParameter(scope, formal ? entry : nullptr, values[i])) return nullptr;
    if (formal) entry = entryAfter(entry);
  }
  return entry;
}

// Fills the call's scope object: bound arguments, then the arguments matched to the formal
// parameters in order (extra ones with empty names), then the formal parameters that got none;
// the function's internal entries go into *parts. False when the call must not run.
bool bindArguments(JsVar *function, JsVar *scope, CallArguments &args, FunctionParts *parts) {
  JsvLocked child{jsvLockSafe(function->firstChild)};
  for (; child && isBoundArgument(child.get()); child.reset(jsvLockSafe(child->nextSibling))) {
    JsvLocked copy{jsvCopyNameOnly(child.get(), true, true)};
    if (!copy) {
      jspSetError(false);
      return false;
    }
    jsvAddName(scope, copy.get());
  }
  // Once no script can run, nothing can take an entry out of the function, which the caller
  // holds: the rest of its list is walked without locking each entry.
  JsVar *entry;
  if (args.given()) {
    entry = bindGivenArguments(child.get(), scope, args);
    if (!entry && jspHasError()) return false;
  } else {
    JsVar *value;
    while (args.next(&value)) {
      JsvLocked held{value};
      if (!jspShouldExecute()) continue;
      bool formal = child && jsvIsFunctionParameter(child.get());
      if (!addParameter(scope, formal ? child.get() : nullptr, held.get())) return false;
      if (formal) child.reset(jsvLockSafe(child->nextSibling));
    }
    if (!args.finish()) return false;
    entry = child.get();
  }
  for (; entry; entry = entryAfter(entry)) {
    if (jsvIsFunctionParameter(entry)) {
      if (!addParameter(scope, entry, nullptr)) return false;
      continue;
    }
    switch (functionKeyOf(entry)) {
    case FunctionKey::Code: parts->code.reset(codeOf(entry)); break;
    case FunctionKey::Scope: parts->scopes.reset(jsvSkipName(entry)); break;
    case FunctionKey::Name: parts->name.reset(jsvSkipName(entry)); break;
    case FunctionKey::This: parts->boundThis.reset(jsvSkipName(entry)); break;
    case FunctionKey::Line:
      parts->line = static_cast<uint16_t>(jsvGetIntegerAndUnLock(jsvSkipName(entry)));
      break;
    case FunctionKey::None: break;
    }
  }
  return true;
}

// A named function expression sees itself under its name, after its parameters.
bool addOwnName(JsVar *scope, JsVar *name, JsVar *function) {
  JsvLocked var{jsvNewFromStringVar(name, 0, SIZE_MAX)};
  if (!var) {
    jspSetError(false);
    return false;
  }
  jsvMakeIntoVariableName(var.get(), function);
  jsvAddName(scope, var.get());
  return true;
}

// The scope stack for the call: the function's definition-time scopes, then its own scope. The
// caller's stack is set aside and put back when this goes out of scope.
class CallScopes {
public:
  CallScopes() : savedCount_(execInfo.scopeCount) {
    std::memcpy(saved_, execInfo.scopes, sizeof saved_);
  }
  CallScopes(const CallScopes &) = delete;
  CallScopes &operator=(const CallScopes &) = delete;
  ~CallScopes() {
    if (pushed_) jspeiRemoveScope();
    jsvUnLockMany(execInfo.scopeCount, execInfo.scopes);
    std::memcpy(execInfo.scopes, saved_, sizeof saved_);
    execInfo.scopeCount = savedCount_;
  }
  bool enter(JsVar *definitionScopes, JsVar *callScope) {
    jspeiLoadScopesFromVar(definitionScopes);
    if (jspHasError()) return false;
    if (execInfo.scopeCount >= JSPARSE_MAX_SCOPES) {
      jsExceptionHere(JSET_ERROR, "Maximum number of scopes exceeded");
      jspSetError(false);
      return false;
    }
    pushed_ = jspeiAddScope(callScope);
    return pushed_;
  }

private:
  JsVar *saved_[JSPARSE_MAX_SCOPES];
  uint32_t savedCount_;
  bool pushed_ = false;
};

// The bits a callee starts without (it keeps INTERRUPTED, EXCEPTION, ERROR, the Ctrl-C stages
// and DEBUG_NEXT), and those the caller gets back afterwards.
constexpr uint32_t EXF_CALLEE_KEEPS = 0x2c38;
constexpr uint32_t EXF_CALLER_RESTORES = (EXF_KEEP_MASK & ~EXF_STOP_MASK) | EXF_CONTEXT_MASK;

// The statements of a body, as a block runs them; after a return, break or throw the rest is not
// even passed over: the body's lexer goes with the call.
void runStatements() {
  while (jspShouldExecute() && tok() != TK_EOF && tok() != '}') {
    JsvLocked v{jspeStatement()};
    readStatementValue(v.get());
    v.reset();
    noteStatementProblem();
    if (isAborted()) return;
  }
}

// Runs the body text as the top of the stack. A single-expression body is one expression; any
// other a statement list whose `return` writes into the call's frame.
[[nodiscard]] JsVar *runBody(JsVar *function, JsVar *scope, FunctionParts &parts) {
  JsLex lex;
  jslInitCodeWithin(&lex, parts.code.get(), execInfo.lex);
  lex.lineOffset = parts.line;
  lex.colOffset = parts.col;
  // The lexer (or, in a recursion, the caller's lexer on the same text) holds the text from here
  // on: a recursion takes no lock per level on it (locks beyond 15 go to the pool's slower side
  // table).
  parts.code.reset();
  uint32_t savedExecute = execInfo.execute.load();
  execInfo.execute.replace(~EXF_CALLEE_KEEPS, EXF_RUN);
  JsLex *savedLex = execInfo.lex;
  execInfo.lex = &lex;
  WantMemberNames names{false};
  LocalNamesOf locals{scope};
  JsVar *result = nullptr;
  if (jsvIsFunctionReturn(function)) {
    if ((execInfo.execute.load() & EXF_DEBUG_NEXT) && jspShouldExecute()) {
      lex.prevTokStart = static_cast<int32_t>(jslGetTokenStartIndex(&lex));
      debuggerLoop();
    }
    if (tok() != '}' && tok() != ';') result = passedValue(jspeExpression());
  } else {
    ReturnFrame frame{scope, JsvLocked{}, returnFrame};
    returnFrame = &frame;
    runStatements();
    returnFrame = frame.outer;
    if (frame.value) jsvUnRef(frame.value.get());
    result = frame.value.release();
  }
  // The stop bits stay as the body left them; an error also keeps the caller from running on.
  // A "finish" belongs to the call it was asked in: the caller gets its own back.
  parts.finishHere = execInfo.execute.load() & EXF_DEBUG_FINISH;
  execInfo.execute.replace(EXF_CALLER_RESTORES | EXF_DEBUG_FINISH, savedExecute);
  if (execInfo.execute.load() & EXF_ERROR) execInfo.execute.clear(EXF_RUN);
  execInfo.lex = savedLex;
  jslKill(&lex);
  return result;
}

// Debugger stops around a call: "Stepping into" before, the returned value after.
bool debugBeforeCall(JsVar *functionName) {
  uint32_t e = execInfo.execute.load();
  if (e & EXF_DEBUG_STEP) {
    if (jsvIsString(functionName)) jsConsolePrintf("Stepping into %v\n", functionName);
    else jsConsolePrintf("Stepping into function\n");
    return false;
  }
  if (!(e & EXF_DEBUG_NEXT)) return false;
  execInfo.execute.clear(EXF_DEBUG_NEXT);
  return true;
}

void debugAfterCall(JsVar *result, bool restoreNext, bool finishHere) {
  uint32_t e = execInfo.execute.load();
  if ((e & (EXF_DEBUG_NEXT | EXF_DEBUG_STEP)) || finishHere) {
    jsConsolePrintf("Value returned is =");
    jsfPrintJSON(result, JSONF_FOR_CONSOLE);
    jsConsolePrintf("\n");
    if (finishHere) debuggerLoop();
  } else if (restoreNext) {
    execInfo.execute.set(EXF_DEBUG_NEXT);
  }
}

// After a callee stopped with an exception, error or interruption: one part of the trace per
// call level, naming the function and where it was called from.
constexpr unsigned TRACE_HEAD_LEVELS = 8, TRACE_END_LEVELS = 4;
constexpr const char *TRACE_LEVEL = "in function ";

// The levels the trace's head holds: the times it says TRACE_LEVEL (whose only repeated letter
// is not its first, so a failed match restarts at the character that failed it).
unsigned levelsIn(JsVar *trace) {
  unsigned levels = 0;
  size_t matched = 0, length = std::strlen(TRACE_LEVEL);
  for (JsvStringIter it(trace, 0); it.has(); it.next()) {
    char ch = it.ch();
    if (ch != TRACE_LEVEL[matched]) matched = 0;
    if (ch == TRACE_LEVEL[matched] && ++matched == length) {
      levels++;
      matched = 0;
    }
  }
  return levels;
}

// The level goes to the trace's head while that has room, else to its end (see jspGetStackTrace).
void addTraceLevel(JsVar *trace, JsVar *level) {
  JsvLocked end{jsvObjectGetChild(execInfo.hiddenRoot, JSPARSE_STACKTRACE_END_VAR, 0)};
  if (!end && levelsIn(trace) < TRACE_HEAD_LEVELS) {
    jsvAppendStringVarComplete(trace, level);
    return;
  }
  if (!end)
    end.reset(jsvObjectGetChild(execInfo.hiddenRoot, JSPARSE_STACKTRACE_END_VAR, JSV_ARRAY));
  if (!jsvIsArray(end.get()) || !jsvArrayPush(end.get(), level)) return;
  if (jsvGetChildren(end.get()) > TRACE_END_LEVELS) jsvUnLock(jsvArrayPopFirst(end.get()));
}

void appendCallToTrace(JsVar *functionName) {
  if (traceWillBeDropped()) return;
  JsvLocked trace{getStackTraceVar()};
  JsvLocked level{jsvNewFromEmptyString()};
  if (!trace || !level) return;
  if (jsvIsString(functionName))
    jsvAppendPrintf(level.get(), "%s%q called from ", TRACE_LEVEL, functionName);
  else jsvAppendPrintf(level.get(), "%scalled from ", TRACE_LEVEL);
  if (execInfo.lex) jspAppendStackTrace(level.get());
  else jsvAppendString(level.get(), "system\n");
  addTraceLevel(trace.get(), level.get());
}

[[gnu::noinline]] JsVar *callJavaScript(JsVar *function, JsVar *functionName,
                                        const char *calleeText, JsVar *thisArg,
                                        CallArguments &args) {
  JsvLocked scope{jsvNewWithFlags(JSV_FUNCTION)};
  if (!scope) {
    jspSetError(false);
    return nullptr;
  }
  FunctionParts parts;
  jsvGetFunctionBodyPosition(function, &parts.line, &parts.col);
  if (!bindArguments(function, scope.get(), args, &parts)) return nullptr;
  if (parts.name && !addOwnName(scope.get(), parts.name.get(), function)) return nullptr;
  if (jspHasError()) return nullptr;
  // A method read as a value is named by the text it was read by, made into a string only for a
  // message: its name cell, else that text, else the function's own name.
  JsvLocked calleeName;
  auto traceName = [&]() -> JsVar * {
    if (jsvIsString(functionName)) return functionName;
    if (calleeText && !calleeName) calleeName.reset(jsvNewFromString(calleeText));
    return calleeName ? calleeName.get() : parts.name.get();
  };
  JsvLocked result;
  {
    CallScopes scopes;
    if (!scopes.enter(parts.scopes.get(), scope.get())) return nullptr;
    JsVar *thisValue = parts.boundThis ? parts.boundThis.get() : thisArg;
    ThisScope thisScope{thisValue ? thisValue : execInfo.root};
    if (!parts.code) return nullptr;
    bool stepping = execInfo.execute.load() & EXF_DEBUG_STEP;
    bool restoreNext = debugBeforeCall(stepping ? traceName() : nullptr);
    result.reset(runBody(function, scope.get(), parts));
    debugAfterCall(result.get(), restoreNext, parts.finishHere);
    if (execInfo.execute.load() & EXF_STOP_MASK) appendCallToTrace(traceName());
  }
  return result.release();
}

} // namespace

JsVar *jspeFunctionCall(JsVar *function, JsVar *functionName, JsVar *thisArg, bool isParsing,
                        int argCount, JsVar **argPtr, const char *calleeText) {
  // One check of the state for the three faults: each one stops the call from running.
  if (jspShouldExecute()) {
    if (!function) {
      if (jsvIsName(functionName))
        jsExceptionHere(JSET_TYPEERROR, "Function %q not found!", functionName);
      else jsExceptionHere(JSET_TYPEERROR, "Function not found!");
    } else if (!jspCheckStackPosition()) {
      return nullptr;
    } else if (!jsvIsFunction(function)) {
      jsExceptionHere(JSET_TYPEERROR, "Expecting a function to call, got %t", function);
    }
  }
  if (!jspShouldExecute()) {
    if (isParsing) jspeParseFunctionCallBrackets();
    return nullptr;
  }
  if (isParsing && !match('(')) return nullptr;
  CallArguments args{isParsing, argCount, argPtr};
  if (jsvIsNative(function)) return callNative(function, thisArg, args);
  return callJavaScript(function, functionName, calleeText, thisArg, args);
}

namespace {
// The root's names that built-in lookups ask for again and again ("Object", "String"... for the
// prototype chains of every value): name text to name cell (0: the root has none), valid while
// the root's child list is unchanged. The values are always read from the name cells.
struct RootNameCache {
  static constexpr unsigned ENTRIES = 8, TEXT = 16;
  struct Entry {
    char text[TEXT];
    JsVarRef name;
  } entries[ENTRIES];
  unsigned used = 0, next = 0;
  uint32_t version = 0;
  const JsVar *root = nullptr;
};
RootNameCache rootNames;

// The name cell of the root's child `name`, unlocked, or null; *known says whether it could be
// answered from the cache or entered into it.
JsVar *cachedRootName(const char *name, bool *known) {
  *known = false;
  size_t len = std::strlen(name);
  if (len >= RootNameCache::TEXT) return nullptr;
  if (rootNames.version != jsvRootListVersion || rootNames.root != execInfo.root) {
    rootNames.used = rootNames.next = 0;
    rootNames.version = jsvRootListVersion;
    rootNames.root = execInfo.root;
  }
  for (unsigned i = 0; i < rootNames.used; i++) {
    const RootNameCache::Entry &e = rootNames.entries[i];
    if (!std::memcmp(e.text, name, len + 1)) {
      *known = true;
      return e.name ? _jsvGetAddressOf(e.name) : nullptr;
    }
  }
  JsvLocked found{jsvFindChildFromString(execInfo.root, name, false)};
  RootNameCache::Entry &e = rootNames.entries[rootNames.next];
  rootNames.next = (rootNames.next + 1) % RootNameCache::ENTRIES;
  if (rootNames.used < RootNameCache::ENTRIES) rootNames.used++;
  std::memcpy(e.text, name, len + 1);
  e.name = jsvGetRef(found.get());
  *known = true;
  return found.get();
}
} // namespace

JsVar *jspGetGlobal(const char *name) {
  if (!execInfo.root) return nullptr;
  bool known = false;
  JsVar *cached = cachedRootName(name, &known);
  if (known) return cached ? jsvSkipName(cached) : nullptr;
  return jsvObjectGetChild(execInfo.root, name, 0);
}

JsVar *jspCallFunction(JsVar *function, JsVar *thisArg, int argCount, JsVar **argPtr) {
  return jspeFunctionCall(function, nullptr, thisArg, false, argCount, argPtr);
}

JsVar *jspCallNamedFunction(JsVar *object, const char *name, int argCount, JsVar **argPtr) {
  JsvLocked member{jspGetNamedField(object, name, false)};
  if (!jsvIsFunction(member.get())) return nullptr;
  return jspeFunctionCall(member.get(), nullptr, object, false, argCount, argPtr);
}

// ================================================================================================
// Construction and built-in classes
// ================================================================================================
namespace {

// A JavaScript function, or a built-in class; built-in methods and functions construct nothing.
bool isConstructor(JsVar *func) {
  if (!jsvIsFunction(func)) return false;
  return !jsvIsNativeFunction(func) || jswGetClassOfFunction(func) != nullptr;
}

// What may serve as a prototype: any object, array or function.
bool canBePrototype(JsVar *v) { return jsvHasChildren(v) && !jsvIsRoot(v); }

// The result of `new`: a JavaScript constructor's result replaces the new object only when it is
// an object; a built-in constructor makes the instance itself, so any result of its stands.
bool resultReplacesInstance(JsVar *constructor, JsVar *result) {
  if (!result) return false;
  if (jsvIsNative(constructor)) return true;
  return jsvHasChildren(result) || jsvIsArrayBuffer(result);
}

// The child at `end` of a list (locked) when it has the string key `key`, else null. A function's
// "prototype" is mostly its last child and a prototype's "constructor" its first: `new` finds them
// there without a search. Keys are unique in a list, so this is the child a search would find.
template <size_t N> JsVar *childAtEndNamed(JsVarRef end, const char (&key)[N]) {
  if (!end) return nullptr;
  JsVar *child = _jsvGetAddressOf(end);
  if (!jsvIsName(child) || !jsvIsString(child) || !jsvNameEquals(child, key, N - 1)) return nullptr;
  return jsvLockAgain(child);
}

} // namespace

JsVar *jspeConstruct(JsVar *func, JsVar *funcName, bool hasArgs) {
  if (jspShouldExecute() && !jsvIsFunction(func))
    jsExceptionHere(JSET_TYPEERROR, "Constructor should be a function, but is %t", func);
  else if (jspShouldExecute() && !isConstructor(func))
    jsExceptionHere(JSET_TYPEERROR, "This built-in function is not a constructor");
  if (!jspShouldExecute()) {
    if (hasArgs) jspeParseFunctionCallBrackets();
    return nullptr;
  }
  JsvLocked obj{newObject()};
  if (!obj) return nullptr;
  {
    JsvLocked protoName{childAtEndNamed(func->lastChild, "prototype")};
    if (!protoName) protoName.reset(jsvFindChildFromString(func, "prototype", true));
    if (!protoName) {
      jspSetError(false);
      return nullptr;
    }
    jspEnsureIsPrototype(func, protoName.get());
    JsvLocked proto{jsvSkipName(protoName.get())};
    // The object is new and empty: its first child needs no look-up.
    jsvUnLock(jsvAddNamedChild(obj.get(), proto.get(), "__proto__"));
  }
  JsvLocked result{jspeFunctionCall(func, funcName, obj.get(), hasArgs, 0, nullptr)};
  if (resultReplacesInstance(func, result.get())) return result.release();
  return obj.release();
}

void jspEnsureIsPrototype(JsVar *instanceOf, JsVar *prototypeName) {
  if (!prototypeName) return;
  JsvLocked proto{jsvSkipName(prototypeName)};
  if (!canBePrototype(proto.get())) {
    if (proto) jsWarn("Prototype is not an Object, so setting it to {}");
    proto.reset(newPrototypeFor(instanceOf));
    if (!proto) return;
    JsvLocked last{jsvSkipToLastName(prototypeName)};
    jsvSetValueOfName(last.get(), proto.get());
  }
  JsvLocked constructor{childAtEndNamed(proto->firstChild, "constructor")};
  if (!constructor) constructor.reset(jsvFindChildFromString(proto.get(), "constructor", true));
  if (!constructor) {
    jspSetError(false);
    return;
  }
  if (jsvIsNameWithValue(constructor.get()) || constructor->firstChild != jsvGetRef(instanceOf))
    jsvSetValueOfName(constructor.get(), instanceOf);
}

JsVar *jspNewPrototype(const char *instanceOf) {
  JsvLocked className{jsvFindChildFromString(execInfo.root, instanceOf, true)};
  if (!className) return nullptr;
  JsvLocked cls{jsvSkipName(className.get())};
  if (!cls && !nameHasValue(className.get())) {
    cls.reset(jswFindBuiltInFunction(nullptr, instanceOf));
    if (!cls) {
      jsvRemoveChild(execInfo.root, className.get()); // nothing of that name: leave no trace
      return nullptr;
    }
    jsvSetValueOfName(className.get(), cls.get());
  }
  if (!jsvHasChildren(cls.get())) return nullptr;
  JsvLocked protoName{jsvFindChildFromString(cls.get(), "prototype", true)};
  jspEnsureIsPrototype(cls.get(), protoName.get());
  return protoName.release();
}

JsVar *jspNewObject(const char *name, const char *instanceOf) {
  JsvLocked protoName{jspNewPrototype(instanceOf)};
  JsvLocked obj{newObject()};
  if (!obj) return nullptr;
  if (name) {
    if (uint8_t device = jspDeviceHooks.fromName ? jspDeviceHooks.fromName(name) : 0) {
      char *data = jsvCharData(obj.get());
      data[0] = 'D';
      data[1] = 'E';
      data[2] = 'V';
      data[3] = static_cast<char>(device);
    }
  }
  if (protoName) {
    JsvLocked proto{jsvSkipName(protoName.get())};
    jsvObjectSetChild(obj.get(), "__proto__", proto.get());
  }
  if (!name) return obj.release();
  JsVar *named = jsvFindChildFromString(execInfo.root, name, true);
  if (named) jsvSetValueOfName(named, obj.get());
  return named;
}

uint8_t jspGetDeviceFromObject(const JsVar *obj) {
  if (!jsvIsObject(obj) || jsvIsRoot(obj)) return 0;
  const char *data = jsvCharData(obj);
  if (data[0] != 'D' || data[1] != 'E' || data[2] != 'V') return 0;
  return static_cast<uint8_t>(data[3]);
}

const char *jspGetDeviceName(uint8_t device) {
  const char *name = device && jspDeviceHooks.name ? jspDeviceHooks.name(device) : nullptr;
  return name ? name : "";
}

// The code and parameters of oldFunc become newFunc's; its definition-time scope stays, so
// everything holding oldFunc runs the new code in the old surroundings.
void jspReplaceFunctionCode(JsVar *oldFunc, JsVar *newFunc) {
  JsvLocked scope(jsvFindChildFromString(oldFunc, JSV_FUNCTION_SCOPE, false));
  if (scope) jsvRemoveChild(oldFunc, scope.get());
  jsvRemoveAllChildren(oldFunc);
  if (scope) jsvAddName(oldFunc, scope.get());
  JsvLocked child(jsvGetFirstName(newFunc));
  for (; child; child.reset(jsvLockSafe(child->nextSibling))) {
    if (jsvIsStringEqual(child.get(), JSV_FUNCTION_SCOPE)) continue;
    JsvLocked copy(jsvCopyNameOnly(child.get(), true, true));
    if (copy) jsvAddName(oldFunc, copy.get());
  }
  oldFunc->flags =
      static_cast<JsVarFlags>((oldFunc->flags & ~JSV_VARTYPEMASK) | jsvGetType(newFunc));
  uint16_t line, col;
  jsvGetFunctionBodyPosition(newFunc, &line, &col);
  jsvSetFunctionBodyPosition(oldFunc, line, col);
}

JsVar *jspNewBuiltin(const char *name) { return jswFindBuiltInFunction(nullptr, name); }

JsVar *jspGetPrototypeOwner(JsVar *proto) {
  if (!jsvIsObject(proto) && !jsvIsArray(proto)) return nullptr;
  return jsvObjectGetChild(proto, "constructor", 0);
}

bool jspIsConstructor(JsVar *constructor, const char *name) {
  JsvLocked cls{jspGetGlobal(name)};
  return cls && cls.get() == constructor;
}

// ================================================================================================
// Entry points
// ================================================================================================

void jspSoftInit() {
  memoryFailuresSeen = jsvGetAllocationFailures(); // one from before is not this program's
  execInfo.root = jsvFindOrCreateRoot();
  execInfo.hiddenRoot = jsvObjectGetChild(execInfo.root, JSV_HIDDEN_ROOT_NAME, JSV_OBJECT);
  execInfo.lex = nullptr;
  execInfo.scopeCount = 0;
  execInfo.thisVar = nullptr;
  execInfo.execute.replace(~EXF_ASYNC_MASK, EXF_RUN);
}

void jspSoftKill() {
  jsvUnLock(execInfo.hiddenRoot);
  jsvUnLock(execInfo.root);
  execInfo.hiddenRoot = nullptr;
  execInfo.root = nullptr;
}

namespace {
// Conversions in the value layer below call back into JavaScript through these.
JsVar *hookGetNamedField(JsVar *object, const char *name) {
  return jspGetNamedField(object, name, false);
}
// A built-in conversion (an error's toString, Object's valueOf) runs no JavaScript, so it works
// even while a stopped program's exception is being reported, when no JavaScript may run.
JsVar *hookCallMethod(JsVar *function, JsVar *thisArg) {
  if (!jspShouldExecute() && jsvIsNativeFunction(function) && !function->firstChild)
    return jsnCallFunction(jsvGetNativeFunctionPtr(function), jsvGetNativeArgSpec(function),
                           thisArg, nullptr, 0);
  return jspExecuteFunction(function, thisArg, 0, nullptr);
}
void hookAppendFunctionText(JsVar *function, JsVar *appendTo) {
  jsfGetJSON(function, appendTo, JSONF_NONE);
}
// Object.prototype.toString as the tables hold it: its result needs no call.
JsNativeFunction builtInObjectToString() {
  const JswSymbol *symbol = jswFindInList(jswTables.objectProto, "toString");
  return symbol ? symbol->function : nullptr;
}
bool hookIsDate(JsVar *object) {
  JsvLocked constructor{jspGetNamedField(object, "constructor", false)};
  return jsvIsFunction(constructor.get()) && jspIsConstructor(constructor.get(), "Date");
}
} // namespace

void jspInit() {
  execInfo.execute.clear(~0u);
  jspSoftInit();
  const JswSymbol *eval = jswFindInList(jswTables.global, "eval");
  builtInEval = eval ? eval->function : nullptr;
  const JsvConversionHooks hooks{hookGetNamedField, hookCallMethod, hookAppendFunctionText,
                                 builtInObjectToString(), hookIsDate};
  jsvSetConversionHooks(&hooks);
}

void jspKill() {
  jsvSetConversionHooks(nullptr);
  jspSoftKill();
  // The root holds a reference on itself so that unlocking never frees it; dropping it lets the
  // whole tree go.
  JsvLocked root{jsvFindOrCreateRoot()};
  if (root->refs) jsvUnRef(root.get());
}

JsVar *jspParse() {
  if (isAborted() || tok() == TK_EOF) return nullptr;
  JsvLocked v;
  while (!isAborted() && tok() != TK_EOF) {
    v.reset(jspeBlockOrStatement());
    noteStatementProblem();
  }
  return v.release();
}

namespace {
// Puts back what an entry point changed, except the flag word: the outcome bits stay as the code
// left them, the context bits (inside a loop, a switch, a for initialiser) are the caller's again.
void restoreExecInfo(const JsExecInfo &saved) {
  execInfo.lex = saved.lex;
  std::memcpy(execInfo.scopes, saved.scopes, sizeof execInfo.scopes);
  execInfo.scopeCount = saved.scopeCount;
  execInfo.thisVar = saved.thisVar;
  execInfo.execute.replace(EXF_CONTEXT_MASK, saved.execute.load());
}
} // namespace

JsVar *jspEvaluateVar(JsVar *str, JsVar *scope, uint16_t lineNumberOffset) {
  JsLex lex;
  jslInitCode(&lex, str);
  lex.lineOffset = lineNumberOffset;
  JsExecInfo saved = execInfo;
  execInfo.lex = &lex;
  execInfo.execute.replace(~EXF_ASYNC_MASK, EXF_RUN);
  if (scope) {
    execInfo.scopeCount = 0;
    jspeiAddScope(scope);
  }
  // The name is skipped while the text's lexer still runs, so a ReferenceError points into it.
  JsVar *v = jsvSkipNameAndUnLock(jspParse());
  if (scope) jspeiRemoveScope();
  jslKill(&lex);
  restoreExecInfo(saved);
  return v;
}

JsVar *jspEvaluate(const char *str) {
  // A long text goes into one flat string where the pool has room: the lexer then reads it
  // without crossing cells.
  size_t len = std::strlen(str);
  JsvLocked source;
  if (len > 64) {
    source.reset(jsvNewFlatStringOfLength(len));
    if (source) std::memcpy(jsvGetFlatStringPointer(source.get()), str, len);
  }
  if (!source) source.reset(jsvNewFromString(str));
  if (!source || jsvIsMemoryFull()) return nullptr;
  return jspEvaluateVar(source.get(), nullptr, 0);
}

JsVar *jspExecuteFunction(JsVar *func, JsVar *thisArg, int argCount, JsVar **argPtr) {
  JsExecInfo saved = execInfo;
  execInfo.execute.replace(~EXF_ASYNC_MASK, EXF_RUN);
  execInfo.lex = nullptr;
  execInfo.scopeCount = 0;
  execInfo.thisVar = nullptr;
  JsVar *result = jspeFunctionCall(func, nullptr, thisArg, false, argCount, argPtr);
  restoreExecInfo(saved);
  return result;
}

JsVar *jspNewModule() {
  JsvLocked module{newObject()};
  JsvLocked exports{newObject()};
  if (!module || !exports) return nullptr;
  jsvObjectSetChild(module.get(), "exports", exports.get());
  jsvObjectSetChild(module.get(), "module", module.get());
  return module.release();
}

JsVar *jspEvaluateModuleIn(JsVar *moduleContents, JsVar *module) {
  JsvLocked exports{jsvObjectGetChild(module, "exports", 0)};
  JsVar *oldThis = execInfo.thisVar;
  execInfo.thisVar = exports.get();
  jsvUnLock(jspEvaluateVar(moduleContents, module, 0));
  execInfo.thisVar = oldThis;
  return jsvObjectGetChild(module, "exports", 0);
}

JsVar *jspEvaluateModule(JsVar *moduleContents) {
  JsvLocked module{jspNewModule()};
  return module ? jspEvaluateModuleIn(moduleContents, module.get()) : nullptr;
}

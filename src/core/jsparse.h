// The executor: parses and runs JavaScript in one pass, straight from the source text. Owns the
// execution state `execInfo` (root, hidden root, scope stack, `this`, the execute flag word), the
// exception and stack-trace mechanism, the expression and statement grammar and the evaluation
// entry points. Tokens come from jslex; values, names and operators from jsvar and jsvarconv.
// Lock contract: every JsVar* returned is locked (a value or a name; the caller unlocks), arguments
// are borrowed; the scope stack holds one lock per entry, `root` and `hiddenRoot` one each.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "jslex.h"
#include "jsvar.h"

// ---- the execute flag word ----------------------------------------------------------------------
enum : uint32_t {
  EXF_NONE = 0,
  EXF_RUN = 0x0001,            // statements and expressions are executed
  EXF_BREAK = 0x0002,          // a break travels out to the enclosing loop or switch
  EXF_CONTINUE = 0x0004,       // a continue travels out to the enclosing loop
  EXF_INTERRUPTED = 0x0008,    // Ctrl-C, too deep recursion or quit: parsing stops
  EXF_EXCEPTION = 0x0010,      // an exception propagates: code is parsed without effect
  EXF_ERROR = 0x0020,          // an internal error (out of memory, scopes): parsing stops
  EXF_ERROR_REPORTED = 0x0040, // the position of the current problem is already in the trace
  EXF_FOR_INIT = 0x0080,       // a for initialiser is being read: `in` is not an operator
  EXF_IN_LOOP = 0x0100,        // break and continue are allowed
  EXF_IN_SWITCH = 0x0200,      // break is allowed
  EXF_CTRL_C = 0x0400,         // Ctrl-C received (set by the input thread)
  EXF_CTRL_C_WAIT = 0x0800,    // Ctrl-C received while busy: the next stage interrupts
  EXF_DEBUG_NEXT = 0x2000,     // the debugger stops before the next statement
  EXF_DEBUG_STEP = 0x4000,     // the debugger steps into the next function called
  EXF_DEBUG_FINISH = 0x8000,   // the debugger stops when the current function returns

  EXF_RUN_MASK = EXF_RUN | EXF_BREAK | EXF_CONTINUE | EXF_INTERRUPTED | EXF_EXCEPTION,
  EXF_STOP_MASK = EXF_INTERRUPTED | EXF_EXCEPTION | EXF_ERROR,
  EXF_ABORT_MASK = EXF_INTERRUPTED | EXF_ERROR,
  EXF_KEEP_MASK = EXF_RUN_MASK | EXF_ERROR | EXF_IN_LOOP | EXF_IN_SWITCH,
  // Bits that other threads and signal handlers set or move while the executor runs.
  EXF_ASYNC_MASK = EXF_CTRL_C | EXF_CTRL_C_WAIT | EXF_INTERRUPTED,
  // What the code around a construct allows there; not the outcome of running it.
  EXF_CONTEXT_MASK = EXF_FOR_INIT | EXF_IN_LOOP | EXF_IN_SWITCH,
};
static_assert(EXF_RUN_MASK == 0x001f && EXF_STOP_MASK == 0x0038 && EXF_ABORT_MASK == 0x0028);
static_assert(EXF_KEEP_MASK == 0x033f);

// The flag word. The console input thread and signal handlers change the Ctrl-C and interrupt bits
// while the executor runs, so every access is atomic and every change a read-modify-write of only
// the bits it means to change: no thread can lose another's bits. Copying the record (to save it)
// copies the word's current value; assigning a saved word back is deliberately impossible.
struct JsExecuteWord {
  std::atomic<uint32_t> bits{EXF_NONE};

  JsExecuteWord() = default;
  JsExecuteWord(const JsExecuteWord &o) : bits(o.load()) {}
  JsExecuteWord &operator=(const JsExecuteWord &) = delete;

  uint32_t load() const { return bits.load(std::memory_order_relaxed); }
  void set(uint32_t mask) { bits.fetch_or(mask, std::memory_order_relaxed); }
  void clear(uint32_t mask) { bits.fetch_and(~mask, std::memory_order_relaxed); }
  // The bits of `mask` take their values from `value`; all others stay as any thread left them.
  void replace(uint32_t mask, uint32_t value) {
    uint32_t old = load();
    while (!bits.compare_exchange_weak(old, (old & ~mask) | (value & mask),
                                       std::memory_order_relaxed)) {}
  }
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "signal handlers set the flag word");

// ---- the execution state ------------------------------------------------------------------------
constexpr unsigned JSPARSE_MAX_SCOPES = 8;

struct JsExecInfo {
  JsVar *root;                       // the global scope, locked from jspInit to jspKill
  JsVar *hiddenRoot;                 // root's child "\xFF": internal state, locked likewise
  JsLex *lex;                        // the lexer being executed; null for native callers
  JsVar *scopes[JSPARSE_MAX_SCOPES]; // the scope stack, bottom first, one lock each
  uint32_t scopeCount;               // entries of `scopes` in use
  JsVar *thisVar;                    // `this`; null means the root
  JsExecuteWord execute;             // the EXF_ flag word
};
extern JsExecInfo execInfo;

// Hidden-root children holding the pending exception and its accumulated trace text.
constexpr const char *JSPARSE_EXCEPTION_VAR = "except";
constexpr const char *JSPARSE_STACKTRACE_VAR = "sTrace";
// While a trace is longer than its head: its outermost call levels (see jspGetStackTrace).
constexpr const char *JSPARSE_STACKTRACE_END_VAR = "sTrEnd";
// The top scope's child that receives a function's return value.
constexpr const char *JSPARSE_RETURN_VAR = "return";

// ---- what the executor asks of the layers above ------------------------------------------------
// Hook tables, set at start-up by the layer that owns the answer; unset, the executor goes on
// without (no device objects, no debugger).
struct JspDeviceHooks {
  uint8_t (*fromName)(const char *name); // the device number of a device's global, 0 for none
  const char *(*name)(uint8_t device);   // the name of a device number, "" for none
};
extern JspDeviceHooks jspDeviceHooks;
struct JspDebuggerHooks {
  void (*loop)(); // a stop: `debugger;`, a step; returns when the program is to go on
};
extern JspDebuggerHooks jspDebuggerHooks;

// The one "are we executing" test: code runs exactly when the run bits say RUN and nothing else.
inline bool jspShouldExecute() { return (execInfo.execute.load() & EXF_RUN_MASK) == EXF_RUN; }

// ---- life cycle ---------------------------------------------------------------------------------
void jspInit();
void jspKill();
void jspSoftInit();
void jspSoftKill();

// ---- evaluating ---------------------------------------------------------------------------------
// Each returns a value (never a name), locked; `execute` afterwards shows an exception, error or
// interruption raised by the code.
[[nodiscard]] JsVar *jspEvaluate(const char *str);
[[nodiscard]] JsVar *jspEvaluateVar(JsVar *str, JsVar *scope, uint16_t lineNumberOffset);
[[nodiscard]] JsVar *jspParse();
[[nodiscard]] JsVar *jspExecuteFunction(JsVar *func, JsVar *thisArg, int argCount, JsVar **argPtr);
// A module's text runs with a module object as its scope: "exports" (also `this`) and "module"
// (the object itself). The result is module.exports as the text left it.
[[nodiscard]] JsVar *jspEvaluateModule(JsVar *moduleContents);
// The same in two steps, so that the exports exist before the text runs (a module that is
// required again while it loads gets them as they are so far).
[[nodiscard]] JsVar *jspNewModule();
[[nodiscard]] JsVar *jspEvaluateModuleIn(JsVar *moduleContents, JsVar *module);

// ---- flags and errors ---------------------------------------------------------------------------
bool jspIsInterrupted();
// Safe to call from another thread or a signal handler.
void jspSetInterrupted(bool interrupt);
bool jspHasError();
// Reports an allocation the pool refused since the last report ("Out of memory") and stops the
// execution as an internal error; false when there was none. Checked after every statement.
bool jspCheckMemoryFailure();
void jspSetError(bool lineReported);
void jspSetException(JsVar *value);
[[nodiscard]] JsVar *jspGetException();
[[nodiscard]] JsVar *jspGetStackTrace();
void jspAppendStackTrace(JsVar *stackTrace);
bool jspCheckStackPosition();
void jspDebuggerLoopIfCtrlC();
void jspSetNoExecute();

// ---- scopes -------------------------------------------------------------------------------------
bool jspeiAddScope(JsVar *scope);
void jspeiRemoveScope();
[[nodiscard]] JsVar *jspeiFindInScopes(const char *name);
[[nodiscard]] JsVar *jspeiFindOnTop(const char *name, bool createIfNotFound);
[[nodiscard]] JsVar *jspeiFindNameOnTop(JsVar *childName, bool createIfNotFound);
[[nodiscard]] JsVar *jspeiGetScopesAsVar();
void jspeiLoadScopesFromVar(JsVar *arr);

// ---- names and calls ----------------------------------------------------------------------------
// The name a plain identifier finds (scopes, root, built-in tables), locked; a new unlinked name
// when nothing has it.
[[nodiscard]] JsVar *jspGetNamedVariable(const char *tokenName);
// Assignment to a name (or a typed-array element's name).
void jspReplaceWith(JsVar *dst, JsVar *src);
// The root's child of that name (a global), its value locked; none when there is none. Built-ins
// not yet used as globals are not made here.
[[nodiscard]] JsVar *jspGetGlobal(const char *name);

// Calls a function from native code that runs inside an execution (a sort comparator, a listener
// emitted from a built-in): an exception it raises stays pending for the caller to see.
[[nodiscard]] JsVar *jspCallFunction(JsVar *function, JsVar *thisArg, int argCount, JsVar **argPtr);
// Calls the member `name` of `object` with `this` = object; undefined when it is no function.
[[nodiscard]] JsVar *jspCallNamedFunction(JsVar *object, const char *name, int argCount,
                                          JsVar **argPtr);

// ---- prototypes and built-in classes ------------------------------------------------------------
// Makes the value of `prototypeName` (a class's "prototype" child) an object whose "constructor"
// is `instanceOf`; a non-object value is replaced by {} with a warning.
void jspEnsureIsPrototype(JsVar *instanceOf, JsVar *prototypeName);
// The name of a built-in class's "prototype" child, the class put into the root on first use;
// none when no such class exists.
[[nodiscard]] JsVar *jspNewPrototype(const char *instanceOf);
// A new instance of a built-in class. With a name it is also stored in the root under it (a
// device name marks it "DEV" + the device number) and the root's name cell is returned.
[[nodiscard]] JsVar *jspNewObject(const char *name, const char *instanceOf);
// Objects made under a device's name carry "DEV" and its number in their first four data bytes:
// the number (0 for any other value) and the device's name ("" for none).
uint8_t jspGetDeviceFromObject(const JsVar *obj);
const char *jspGetDeviceName(uint8_t device);
// The code and parameters of oldFunc (a JavaScript function) become those of newFunc, keeping
// oldFunc's own definition-time scope.
void jspReplaceFunctionCode(JsVar *oldFunc, JsVar *newFunc);
// The built-in global of that name, from the tables.
[[nodiscard]] JsVar *jspNewBuiltin(const char *name);
// A prototype object's "constructor"; none for anything but an object or array.
[[nodiscard]] JsVar *jspGetPrototypeOwner(JsVar *proto);
// True when the root's child `name` holds this very function.
bool jspIsConstructor(JsVar *constructor, const char *name);

// ---- property attributes
// ------------------------------------------------------------------------- The value a property's
// name gives when read through `thisArg`: an accessor's getter called with it as `this` (undefined
// without a getter), else the name's value.
[[nodiscard]] JsVar *jspGetPropertyValue(JsVar *name, JsVar *thisArg);
// Calls the setter of an accessor's {get, set} pair; without one the value is dropped.
void jspCallSetter(JsVar *pair, JsVar *thisArg, JsVar *value);

// ---- property lookup through prototypes ---------------------------------------------------------
// With returnName, an accessor property comes back as a name outside any list holding its pair
// (assignment calls the setter, jspGetPropertyValue the getter); read as a value, the getter runs.
[[nodiscard]] JsVar *jspeiFindChildFromStringInParents(JsVar *parent, const char *name);
[[nodiscard]] JsVar *jspGetNamedFieldInParents(JsVar *object, const char *name, bool returnName);
[[nodiscard]] JsVar *jspGetNamedField(JsVar *object, const char *name, bool returnName);
[[nodiscard]] JsVar *jspGetVarNamedField(JsVar *object, JsVar *nameVar, bool returnName);

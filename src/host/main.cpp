// The program entry: reads the command line and runs the console, a script file, an expression or
// one of the self-test runners, bringing the interpreter up and down in a fixed order around it.
// Owns `isRunning`, the program text of a script file and the test runner's paths and failure
// list; the pool, the executor and the event loop own everything else. Cells are locked only
// inside the function that uses them. Everything printed here goes to stdout through stdio.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jsdevices.h"
#include "jsevents.h"
#include "jshardware.h"
#include "jsinteractive.h"
#include "jsparse.h"
#include "jstimer.h"
#include "jsvar.h"
#include "jsvarconv.h"
#include "jswrap_flash.h"

namespace {

// The loops of every mode run while it is set; quit() clears it.
bool isRunning = true;

[[noreturn]] void die(const char *message) {
  std::fputs(message, stdout);
  std::exit(1);
}

// ================================================================================================
// Calls into the hardware layer, the executor and the event loop
// ================================================================================================
// The rest of the host reaches those subsystems only through the functions in this section.

void hardwareInit() { jshInit(); }
void hardwareKill() { jshKill(); }
void eventLoopInit(bool autoLoad) { jsiInit(autoLoad); }
void eventLoopKill() { jsiKill(); }
bool eventLoopPass() { return jsiLoop(); }
// Timed pin writes and waveforms keep a program running as its timers do.
bool eventLoopHasTimers() { return jsiHasTimers() || jstUtilTimerIsRunning(); }
void evaluateAndRelease(const char *code) { jsvUnLock(jspEvaluate(code)); }
[[nodiscard]] JsVar *takeException() { return jspGetException(); }
[[nodiscard]] JsVar *takeStackTrace() { return jspGetStackTrace(); }
bool isInterrupted() { return jspIsInterrupted(); }
// Also called from the signal handler: one atomic load.
bool isExecuting() { return jsiGetBusy() & BUSY_EXECUTING; }
bool consoleEnded() {
  return jsiConsoleEndRequested() || (jshConsoleInputEnded() && !jshHasEvents());
}
// Also called from the signal handler: it only flips an atomic flag bit.
void setInterrupted(bool on) { jspSetInterrupted(on); }
// Also called from the signal handler: one write() to the loop's wake-up descriptor.
void wakeEventLoop() { jseWake(); }
// Console output made meanwhile is written in one go when the hold ends (or once it has waited a
// few milliseconds), as during a pass of the event loop.
void holdConsoleOutput() { jshTerminalHold(); }
void releaseConsoleOutput() { jshTerminalRelease(); }
[[nodiscard]] JsVar *lockRoot() { return jsvLockAgain(execInfo.root); }
void setRootChild(const char *name, JsVar *value) { jsvObjectSetChild(execInfo.root, name, value); }
bool rootChildIsTrue(const char *name) {
  JsvLocked value{jspGetGlobal(name)};
  return jsvGetBool(value.get());
}

// Start-up order: hardware layer and raw terminal, cell pool, then console, libraries and event
// loop. With autoLoad a state file saved in the working directory is restored first.
void nativeQuit();
void nativeInterrupt();

void startInterpreter(bool autoLoad) {
  std::fflush(stdout); // the host's lines come before anything the console prints
  // A saved state holds quit() and interrupt(); loading checks every entry point it holds.
  jsfAddNativeEntryPoint(nativeQuit);
  jsfAddNativeEntryPoint(nativeInterrupt);
  hardwareInit();
  holdConsoleOutput();
  jsvInit();
  eventLoopInit(autoLoad);
  releaseConsoleOutput();
}

// Shutdown order: event loop and libraries, cell pool, hardware layer (pins, device files).
void stopInterpreter(bool listLeaks) {
  eventLoopKill();
  if (listLeaks) {
    jsvGarbageCollect();
    jsvShowAllocated();
  }
  jsvKill();
  hardwareKill();
}

// ================================================================================================
// Host functions: quit(), interrupt() and the signal hook
// ================================================================================================

void nativeQuit() { isRunning = false; }

void nativeInterrupt() { setInterrupted(true); }

// A function of the root scope with argument specification 0: no arguments, no result.
void addNativeFunction(const char *name, JsNativeFunction function) {
  JsvLocked native{jsvNewNativeFunction(function, 0)};
  if (native) setRootChild(name, native.get());
}

// The termination signal that ends the console (SIGHUP when the terminal or the session went away,
// SIGTERM), 0 while none came.
volatile std::sig_atomic_t stopSignal = 0;

// SIGINT interrupts JavaScript as Ctrl-C does, and wakes the loop if it sleeps, so that the
// interruption is reported at once. SIGHUP and SIGTERM end the console at the end of the pass,
// interrupting code that is running, so that the shutdown still gives back pins and the terminal.
// Only async-signal-safe things happen here: atomic flags and a write().
void sig_handler(int sig) {
  int savedErrno = errno;
  if (sig != SIGINT) stopSignal = sig;
  if (sig == SIGINT || isExecuting()) setInterrupted(true);
  wakeEventLoop();
  errno = savedErrno;
}

void installSignalHook(int sig, const char *name) {
  struct sigaction action {};
  action.sa_handler = sig_handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  if (sigaction(sig, &action, nullptr) == 0) std::printf("Added %s hook\n", name);
  else std::printf("Adding %s hook failed\n", name);
}

// ================================================================================================
// Files and messages
// ================================================================================================

// Settings from the environment are checked before anything starts: a mistyped memory limit
// would otherwise leave the pool to grow to half of physical memory without a word.
bool settingsAreValid() {
  const char *limit = std::getenv(JSV_MEMORY_LIMIT_ENV);
  unsigned long long bytes;
  if (!limit || jsvParseMemorySize(limit, &bytes)) return true;
  std::printf("ERROR: %s=\"%s\" is not a size in bytes (a number, optionally followed by k, M or "
              "G)\n",
              JSV_MEMORY_LIMIT_ENV, limit);
  return false;
}

void show_help() {
  std::fputs(
      "Usage:\n"
      "   ./quorvane                           : JavaScript immdeiate mode (REPL);\n"
      "                                          quit() or Ctrl-D on an empty line leaves\n"
      "   ./quorvane script.js                 : Load and run script.js\n"
      "   ./quorvane -e \"print('Hello World')\" : Print 'Hello World'\n"
      "\n"
      "Options:\n"
      "   -h, --help              Print this help screen\n"
      "   -e, --eval script       Evaluate the JavaScript supplied on the command-line\n"
      "   --version               Print the version and exit\n"
      "   --test-all              Run all tests (in 'tests' directory)\n"
      "   --test test.js          Run the supplied test\n"
      "   --test-mem-all          Run all Exhaustive Memory crash tests\n"
      "   --test-mem test.js      Run the supplied Exhaustive Memory crash test\n"
      "   --test-mem-n test.js #  Run the supplied Exhaustive Memory crash test with # vars\n",
      stdout);
}

// Reads an open file to its end into a NUL-terminated heap buffer of `size` + 1 bytes, grown only
// if there is more: the size from stat is a first guess, pipes and /proc files report 0.
char *readWhole(FILE *file, size_t size) {
  size_t capacity = size + 1, length = 0;
  char *buffer = static_cast<char *>(std::malloc(capacity));
  while (buffer) {
    length += std::fread(buffer + length, 1, capacity - 1 - length, file);
    if (length < capacity - 1) break; // end of file or a read error
    int next = std::fgetc(file);
    if (next == EOF) break;
    char *grown = static_cast<char *>(std::realloc(buffer, capacity * 2));
    if (!grown) std::free(buffer);
    buffer = grown;
    capacity *= 2;
    if (buffer) buffer[length++] = static_cast<char>(next);
  }
  if (buffer) buffer[length] = 0;
  return buffer;
}

// The whole file as one NUL-terminated heap buffer that the caller frees, or null after printing
// why not. A path that opens but cannot be read (a directory) fails like one that cannot be
// opened rather than running as an empty program.
char *read_file(const char *path) {
  struct stat info;
  if (stat(path, &info) != 0) {
    std::printf("Cannot stat file! '%s'\r\n", path);
    return nullptr;
  }
  FILE *file = std::fopen(path, "rb");
  if (!file) {
    std::printf("Unable to open file! '%s'\r\n", path);
    return nullptr;
  }
  char *buffer = readWhole(file, static_cast<size_t>(info.st_size));
  bool failed = std::ferror(file);
  std::fclose(file);
  if (!buffer || failed) {
    std::free(buffer);
    std::printf("Unable to open file! '%s'\r\n", path);
    return nullptr;
  }
  return buffer;
}

// A script may begin with an interpreter line ("#!/usr/bin/env quorvane"); the program is the rest.
// The text starts at that line's newline, not after it, so that reported line numbers stay those
// of the file. A single "#" line without a newline leaves nothing to run.
const char *programText(const char *text) {
  if (text[0] != '#') return text;
  const char *newline = std::strchr(text, '\n');
  return newline ? newline : "";
}

// ================================================================================================
// Running a script, an expression or the console
// ================================================================================================

// Running out of memory anywhere (the top level, a callback, the loop itself) fails a script or an
// expression; reported once, by the executor where it happened or here.
bool outOfMemory() {
  jspCheckMemoryFailure();
  return jsvGetAllocationFailures() != 0;
}

// Reports an exception or interruption left by the top-level run; 1 if there was one. The
// exception's stack trace is printed with it: a failed top level ends the program before the
// event loop, which would otherwise print it, runs again, and the trace is the only place that
// says where the error happened.
int handleErrors() {
  int failed = outOfMemory() ? 1 : 0;
  JsvLocked exception{takeException()};
  if (exception) {
    jsiConsolePrintf("Uncaught %v\n", exception.get());
    failed = 1;
  }
  if (JsvLocked trace{takeStackTrace()}) jsiConsolePrintf("%v", trace.get());
  // Too deep a recursion interrupts the program to stop it; its error already said so.
  if (isInterrupted()) {
    jsiConsoleRemoveInputLine();
    if (!exception) jsiConsolePrintf("Execution Interrupted.\n");
    setInterrupted(false);
    failed = 1;
  }
  return failed;
}

// One pass of the event loop, then more while quit() has not been called and a timer is pending,
// the last pass did work, or a listening server or open socket keeps the program alive.
void runToCompletion() {
  bool busy;
  do {
    busy = eventLoopPass();
  } while (isRunning && (eventLoopHasTimers() || busy || jseHasKeepAlive()));
}

// As runToCompletion, ending early with status 1 when the pool runs out.
int runProgramToCompletion() {
  bool busy;
  do {
    busy = eventLoopPass();
    if (outOfMemory()) return 1;
  } while (isRunning && (eventLoopHasTimers() || busy || jseHasKeepAlive()));
  return 0;
}

// Brings the interpreter up for a script or an expression and runs the text at top level.
int evaluateTopLevel(const char *code, bool autoLoad) {
  startInterpreter(autoLoad);
  addNativeFunction("quit", nativeQuit);
  holdConsoleOutput();
  evaluateAndRelease(code);
  int status = handleErrors();
  releaseConsoleOutput();
  return status;
}

// A failed top level ends the program at once, so no timer runs. A quit() at top level is kept:
// the first pass finishes and no other follows.
int finishProgram(int status) {
  if (status == 0) status = runProgramToCompletion();
  stopInterpreter(false);
  return status;
}

// A script or an expression whose output goes to a file or a pipe prints only what it prints: no
// banner, no prompt.
void quietUnlessTerminal() { jsiQuiet = !isatty(STDOUT_FILENO); }

int runScriptFile(const char *path) {
  char *buffer = read_file(path);
  if (!buffer) return 1;
  quietUnlessTerminal();
  int status = evaluateTopLevel(programText(buffer), false);
  std::free(buffer); // the evaluator copied the text into cells
  return finishProgram(status);
}

int runExpression(const char *code) { return finishProgram(evaluateTopLevel(code, true)); }

int runConsole() {
  std::puts("Interactive mode.");
  std::printf("Size of JsVar is now %d bytes\n", static_cast<int>(sizeof(JsVar)));
  std::printf("Size of JsVarRef is now %d bytes\n", static_cast<int>(sizeof(JsVarRef)));
  installSignalHook(SIGINT, "SIGINT");
  installSignalHook(SIGHUP, "SIGHUP");
  installSignalHook(SIGTERM, "SIGTERM");
  startInterpreter(true);
  addNativeFunction("quit", nativeQuit);
  addNativeFunction("interrupt", nativeInterrupt);
  // quit(), Ctrl-D on an empty line, the end of standard input (after the lines read before it
  // have run) or a termination signal end the session.
  while (isRunning && !stopSignal && !consoleEnded()) eventLoopPass();
  jsiConsolePrintf("\n");
  if (stopSignal) setInterrupted(false); // the interruption was the signal's, not the user's
  stopInterpreter(true);
  return stopSignal ? 128 + stopSignal : 0;
}

// ================================================================================================
// Self-test runner
// ================================================================================================
// A test is a script that leaves a true `result` in the root scope and no cell in use once the
// interpreter is shut down. Every test runs in a whole interpreter of its own.

void printTestFailure(const char *path) {
  std::printf("----------------------------------\r\n");
  std::printf("----------------------------- FAIL %s <-------\r\n", path);
  JsvLocked root{lockRoot()};
  jsvTrace(root.get(), 0);
  std::printf("----------------------------- FAIL %s <-------\r\n", path);
  std::printf("----------------------------------\r\n");
}

// Shuts the test's interpreter down, reporting the cells in use on the way; true if none is left.
bool stopTestInterpreter() {
  std::printf("BEFORE: %d Memory Records Used\r\n", static_cast<int>(jsvGetMemoryUsage()));
  eventLoopKill();
  std::printf("AFTER: %d Memory Records Used\r\n", static_cast<int>(jsvGetMemoryUsage()));
  jsvGarbageCollect();
  JsVarRef unfreed = jsvGetMemoryUsage();
  std::printf("AFTER GC: %d Memory Records Used (should be 0!)\r\n", static_cast<int>(unfreed));
  jsvShowAllocated();
  jsvKill();
  hardwareKill();
  return unfreed == 0;
}

// Runs one test file; a file that cannot be read ends the whole process with status 1.
bool run_test(const char *path) {
  std::printf("----------------------------------\r\n");
  std::printf("----------------------------- TEST %s \r\n", path);
  char *buffer = read_file(path);
  if (!buffer) std::exit(1);
  startInterpreter(false);
  addNativeFunction("quit", nativeQuit);
  addNativeFunction("interrupt", nativeInterrupt);
  // Set before the test's text runs (not after), so that an earlier test's quit() is forgotten
  // but one made by this test's own top level still ends its loop.
  isRunning = true;
  holdConsoleOutput();
  evaluateAndRelease(buffer);
  releaseConsoleOutput();
  runToCompletion();
  bool passed = rootChildIsTrue("result");
  if (passed) std::printf("----------------------------- PASS %s\r\n", path);
  else printTestFailure(path);
  if (!stopTestInterpreter()) {
    passed = false;
    std::printf("FAIL because of unfreed memory.\r");
  }
  std::printf("\r\n");
  std::free(buffer);
  return passed;
}

// Test files are the entries of "tests/" longer than three characters that end in ".js".
bool isTestFileName(const char *name) {
  size_t length = std::strlen(name);
  return length > 3 && std::strcmp(name + length - 3, ".js") == 0;
}

// Calls run("tests/" + name) for every test file, in directory order; false if there is no
// "tests/" directory.
template <typename Run> bool forEachTestFile(Run &&run) {
  DIR *dir = opendir("tests/");
  if (!dir) return false;
  while (const dirent *entry = readdir(dir)) {
    if (isTestFileName(entry->d_name)) run(std::string("tests/") + entry->d_name);
  }
  closedir(dir);
  return true;
}

bool run_all_tests() {
  int tests = 0, passes = 0;
  std::string failures;
  bool found = forEachTestFile([&](const std::string &path) {
    tests++;
    if (run_test(path.c_str())) passes++;
    else failures += path + "\r\n";
  });
  if (!found) std::printf("tests/ directory not found");
  if (tests == 0) {
    std::printf("No tests found in tests/test*.js!\r");
    return true;
  }
  std::printf("--------------------------------------------------\r");
  std::printf(" %d of %d tests passed\r\n", passes, tests);
  if (passes != tests) std::printf("FAILS:\r\n%s", failures.c_str());
  std::printf("--------------------------------------------------\r");
  return passes == tests;
}

// Runs the file once with each cell limit: exactly n, or 20 to 99 when n <= 0. The runs' results
// are not collected; what this looks for is a crash when the pool runs out at any point.
bool run_memory_test(const char *path, long n) {
  long first = n > 0 ? n : 20, last = n > 0 ? n : 99;
  for (long limit = first; limit <= last; limit++) {
    jsvSetMaxVarsUsed(static_cast<JsVarRef>(std::min<long>(limit, UINT32_MAX)));
    std::printf("----------------------------------------------------- MEMORY TEST WITH %ld VARS\n",
                limit);
    run_test(path);
  }
  return true;
}

bool run_memory_tests(long n) {
  bool found = forEachTestFile([&](const std::string &path) { run_memory_test(path.c_str(), n); });
  if (!found) std::printf("tests/ directory not found");
  return true;
}

// ================================================================================================
// Command line
// ================================================================================================

// The first argument beginning with '-' decides what to do; plain arguments before it are
// skipped, and anything after the option's own operands is ignored.
int runOption(int argc, char **argv, int at) {
  const char *option = argv[at];
  int operands = argc - at - 1;
  const char *first = operands >= 1 ? argv[at + 1] : nullptr;
  auto is = [option](const char *name) { return std::strcmp(option, name) == 0; };
  auto needOne = [&]() {
    if (operands < 1) die("Expecting an extra argument\n");
  };

  if (is("-h") || is("--help")) {
    show_help();
    return 1;
  }
  if (is("--version")) {
    std::printf("quorvane %s\n", JSH_VERSION);
    return 0;
  }
  if (is("-e") || is("--eval")) {
    needOne();
    if (!settingsAreValid()) return 1;
    quietUnlessTerminal();
    return runExpression(first);
  }
  bool runsTests = is("--test") || is("--test-all") || is("--test-mem") || is("--test-mem-n") ||
                   is("--test-mem-all");
  if (runsTests && !settingsAreValid()) return 1;
  if (is("--test")) {
    needOne();
    return run_test(first) ? 0 : 1;
  }
  if (is("--test-all")) return run_all_tests() ? 0 : 1;
  if (is("--test-mem")) {
    needOne();
    return run_memory_test(first, 0) ? 0 : 1;
  }
  if (is("--test-mem-n")) {
    if (operands < 2) die("Expecting an extra 2 arguments\n");
    return run_memory_test(first, std::strtol(argv[at + 2], nullptr, 10)) ? 0 : 1;
  }
  if (is("--test-mem-all")) return run_memory_tests(0) ? 0 : 1;
  std::printf("Unknown Argument %s\n", option);
  show_help();
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    if (argv[i][0] == '-') return runOption(argc, argv, i);
  }
  if (argc <= 2 && !settingsAreValid()) return 1;
  if (argc == 1) return runConsole();
  if (argc == 2) return runScriptFile(argv[1]);
  std::puts("Unknown arguments!");
  show_help();
  return 1;
}

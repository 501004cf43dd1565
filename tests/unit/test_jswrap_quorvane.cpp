// Q's native side and the debugger's commands: interpreter functions called by their exported
// addresses through Q.nativeCall, machine code run from an executable copy of pool-held bytes,
// checked memory access (unmapped and read-only addresses refused, code copies shared and
// released), a stop with no terminal, and the debugger's command lines and scope listing.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "exec_fixture.h"
#include "jsdebugger.h"
#include "jshardware.h"
#include "jshmemory.h"
#include "jsinteractive.h"
#include "jswrap_quorvane.h"
#include "pool_check.h"

namespace {

// Gives each test a freshly started interpreter, with standard input detached from any terminal
// and the native export addresses held in a script global. Tests feed script through eval and
// debugger lines through command, then compare the returned text, the execution flags or the
// status bits with fixed values. Flags and status are globals that outlive a call, so the helpers
// and the teardown put them back before the next use.
class Quorvane : public PoolTest {
protected:
  void SetUp() override {
    int devnull = open("/dev/null", O_RDONLY); // no terminal: the debugger never waits
    // Descriptor 0 now refers to /dev/null by itself, so closing the first descriptor leaves it
    // open. This has to come before the interpreter starts, and it lasts for the rest of the
    // process.
    dup2(devnull, STDIN_FILENO);
    close(devnull);
    PoolTest::SetUp();
    jshInit();
    output([] { jsiInit(false); });
    // The mask covers all bits, so the flag word becomes EXF_RUN alone, whatever was set before.
    execInfo.execute.replace(~0u, EXF_RUN);
    jsvUnLock(jspEvaluate("EXPORTS = process.env.EXPORTS"));
  }
  void TearDown() override {
    // An exception or stack trace still pending holds variables, so both are taken and released
    // while the interpreter is still up.
    jsvUnLock(jspGetException());
    jsvUnLock(jspGetStackTrace());
    jsiStatus &= static_cast<uint16_t>(~(JSI_STATUS_IN_DEBUGGER | JSI_STATUS_LEAVE_DEBUGGER));
    output([] { jsiKill(); });
    jshKill();
    IOEvent ev;
    // Events still queued would otherwise be handled by the next test's interpreter.
    while (jshPopIOEvent(&ev)) {}
    PoolTest::TearDown();
  }
  // Runs body and returns what it printed. The flush pushes text still held by stdio into the
  // capture, and carriage returns are dropped so that expectations need only "\n". Captures cannot
  // nest, so body must not call output itself.
  static std::string output(const std::function<void()> &body) {
    testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    std::erase(out, '\r');
    return out;
  }
  // The string form of an expression's value; "raised: message" when it throws.
  std::string eval(const char *code) {
    execInfo.execute.replace(~0u, EXF_RUN);
    JsvLocked v(jspEvaluate(code));
    // The exception is looked at before the value, since a throw leaves no result worth reading.
    // Fetching it and the stack trace also clears them for the next call.
    if (JsvLocked e{jspGetException()}) {
      jsvUnLock(jspGetStackTrace());
      execInfo.execute.replace(~0u, EXF_RUN);
      JsvLocked message(jspGetNamedField(e.get(), "message", false));
      return "raised: " + textOf(message.get());
    }
    return textOf(v.get());
  }
  // Returns only the printed text. What the line did to the execution flags and to jsiStatus stays
  // in place, for the caller to check or reset.
  std::string command(const char *line) {
    JsvLocked text(jsvNewFromString(line));
    return output([&] { jsiDebuggerLine(text.get()); });
  }
};

TEST_F(Quorvane, ExportedFunctionsAnswerThroughNativeCall) {
  // The signature string gives the return type, then the argument types, and decides how values
  // are converted. Here 41 goes in as a C int and comes back as a script number, so adding 1 gives
  // 42.
  EXPECT_EQ(eval("Q.nativeCall(EXPORTS.jsvNewFromInteger, 'JsVar(int)')(41) + 1"), "42");
  EXPECT_EQ(eval("Q.nativeCall(EXPORTS.jsvGetFloat, 'double(JsVar)')('2.5') * 2"), "5");
  EXPECT_EQ(eval("Q.nativeCall(EXPORTS.jsvGetBool, 'bool(JsVar)')('')"), "false");
  // '*' is the operator's character code.
  EXPECT_EQ(eval("Q.nativeCall(EXPORTS.jsvMathsOp, 'JsVar(JsVar,JsVar,int)')(6, 7, 42)"), "42");
  EXPECT_EQ(eval("Q.nativeCall(EXPORTS.jsvNewFromString, 'JsVar(JsVar)')"),
            "function () { [native code] }");
}

TEST_F(Quorvane, EveryExportIsNamedInOrderAndExecutable) {
  EXPECT_EQ(eval("Object.keys(EXPORTS).length"), "20");
  EXPECT_EQ(eval("Object.keys(EXPORTS)[0] + ' ' + Object.keys(EXPORTS)[19]"),
            "jsvLock jsvNewWithFlags");
  size_t i = 0;
  // The names lie end to end, each closed by a zero byte, with an empty name closing the list.
  // Stepping by length plus one reaches the next name, while i keeps pace in the pointer table.
  for (const char *name = jswrap_quorvane_exportNames; *name; name += std::strlen(name) + 1, i++) {
    auto address = reinterpret_cast<uintptr_t>(jswrap_quorvane_exportPtrs[i]);
    EXPECT_TRUE(jshMemoryIsExecutable(address, 1)) << name;
  }
  EXPECT_EQ(i, 20u);
  // The call export keeps its published form (function, name, this, parsing, count, arguments).
  using Call = JsVar *(*)(JsVar *, JsVar *, JsVar *, bool, int, JsVar **);
  // The cast switches off type checking, so both the position 15 and the Call alias must match the
  // export table. Moving an entry would call some other function with the wrong arguments.
  auto call = reinterpret_cast<Call>(jswrap_quorvane_exportPtrs[15]);
  eval("function twice(v) { return v * 2; }");
  JsvLocked twice(jsvObjectGetChild(execInfo.root, "twice", 0));
  JsvLocked arg(jsvNewFromInteger(21));
  // The array holds bare pointers, so arg must keep its lock until the call returns.
  JsVar *args[] = {arg.get()};
  JsvLocked result(call(twice.get(), nullptr, nullptr, false, 1, args));
  EXPECT_EQ(textOf(result.get()), "42");
}

TEST_F(Quorvane, MachineCodeInThePoolRunsFromAnExecutableCopy) {
#if defined(__x86_64__)
  // The leading return gives the sample two entry points: offset 0 returns at once, and the adder
  // starts behind it. That return takes one byte here and four on aarch64, hence the differing
  // entry values.
  const char *code = "Q.toString(0xC3, 0x8D, 0x04, 0x37, 0xC3)"; // ret; lea eax,[rdi+rsi]; ret
  const char *entry = "1";
#elif defined(__aarch64__)
  const char *code = "Q.toString(0xC0, 0x03, 0x5F, 0xD6, 0x00, 0x00, 0x01, 0x0B, 0xC0, 0x03, 0x5F, "
                     "0xD6)"; // ret; add w0, w0, w1; ret
  const char *entry = "4";
#else
  GTEST_SKIP() << "no sample machine code for this processor";
#endif
  // When code is supplied, the first argument is an offset into that code instead of an absolute
  // address.
  std::string make = "add = Q.nativeCall(" + std::string(entry) + ", 'int(int,int)', " + code + ")";
  EXPECT_EQ(eval(make.c_str()), "function () { [native code] }");
  EXPECT_EQ(eval("add(2, 40) + ',' + add(-5, 3)"), "42,-2");
  size_t mapped = jshMemoryCodeBytesMapped();
  EXPECT_GT(mapped, 0u);
  // Same bytes, but entered at offset 0 with another signature, so the sharing depends on the code
  // and not on the function made from it.
  EXPECT_EQ(eval(("add2 = Q.nativeCall(0, 'void()', " + std::string(code) + "); add2()").c_str()),
            "undefined");
  EXPECT_EQ(jshMemoryCodeBytesMapped(), mapped) << "the same code shares one copy";
  // The script variable add survives this restart while the mapped copies do not. The count falls
  // to 0, and the later call has to map the code anew.
  output([] {
    jsiSoftKill();
    jsiSoftInit();
  });
  EXPECT_EQ(jshMemoryCodeBytesMapped(), 0u);
  EXPECT_EQ(eval("add(1, 1)"), "2") << "a copy is made again after a soft restart";
}

TEST_F(Quorvane, MemoryAccessRefusesWhatIsNotMapped) {
  char buffer[8] = "abcdefg", copy[8] = {};
  auto at = reinterpret_cast<uintptr_t>(buffer);
  EXPECT_TRUE(jshMemoryRead(at, copy, sizeof copy));
  EXPECT_STREQ(copy, "abcdefg");
  // Only offsets 1 and 2 change, so "bc" becomes "XY" and the neighbours on both sides stay as
  // they were.
  EXPECT_TRUE(jshMemoryWrite(at + 1, "XY", 2));
  EXPECT_STREQ(buffer, "aXYdefg");
  EXPECT_FALSE(jshMemoryRead(0, copy, 1));
  EXPECT_FALSE(jshMemoryRead(uint64_t{1} << 52, copy, 1));
  // Adding 8 to this start overflows to 5, so an end worked out by plain addition would lie below
  // the start and could pass a simple bounds check.
  EXPECT_FALSE(jshMemoryRead(UINT64_MAX - 2, copy, 8)) << "a range that wraps";
  // The target holds just 8 bytes, so the length must be refused before anything is copied.
  EXPECT_FALSE(jshMemoryRead(at, copy, JSH_MEMORY_MAX_ACCESS + 1));

  long page = sysconf(_SC_PAGESIZE);
  auto *ro = static_cast<char *>(
      mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(ro, MAP_FAILED);
  // Mapping two pages and dropping the second leaves a known hole right behind a readable page.
  // The last 4 bytes of the page can then be read, while 8 bytes from the same start run 4 into
  // the hole.
  munmap(ro + page, static_cast<size_t>(page)); // the second page is gone
  auto roAt = reinterpret_cast<uintptr_t>(ro);
  EXPECT_FALSE(jshMemoryWrite(roAt, "x", 1)) << "a read-only page";
  EXPECT_EQ(ro[0], 0);
  EXPECT_TRUE(jshMemoryRead(roAt + static_cast<uintptr_t>(page) - 4, copy, 4));
  EXPECT_FALSE(jshMemoryRead(roAt + static_cast<uintptr_t>(page) - 4, copy, 8))
      << "a range that runs into an unmapped page";
  EXPECT_FALSE(jshMemoryIsExecutable(roAt, 1));
  EXPECT_TRUE(jshMemoryIsExecutable(reinterpret_cast<uintptr_t>(&jshMemoryRead), 16));
  munmap(ro, static_cast<size_t>(page));

  EXPECT_EQ(eval("Q.memoryArea(EXPORTS.jsvLock, 8).length"), "8");
  EXPECT_EQ(eval("Q.memoryArea(8, 8)"), "raised: Memory at 0x8 (8 bytes) is not readable");
}

TEST_F(Quorvane, ADebuggerStatementWithoutATerminalDoesNotStop) {
  EXPECT_FALSE(jsiDebuggerCanStop());
  // The value 2 shows that the statement after debugger ran, so nothing waited for a command.
  EXPECT_EQ(eval("var a = 1; debugger; a = 2; a"), "2");
  EXPECT_FALSE(jsiStatus & JSI_STATUS_IN_DEBUGGER);
}

TEST_F(Quorvane, DebuggerCommandsSetTheirBits) {
  // For each line: the exact stepping and interrupt bits it must set, and whether it ends the
  // debugger session. A step sets the "next" bit as well as its own, and help sets nothing and
  // stays.
  const struct {
    const char *line;
    uint32_t bits;
    bool leaves;
  } cases[] = {
      {"c", 0, true},
      {"continue", 0, true},
      {"n", EXF_DEBUG_NEXT, true},
      {"step", EXF_DEBUG_NEXT | EXF_DEBUG_STEP, true},
      {"f", EXF_DEBUG_FINISH, true},
      {"q", EXF_INTERRUPTED, true},
      {"reset", EXF_INTERRUPTED, true},
      {"h", 0, false},
  };
  for (const auto &c : cases) {
    // Both are cleared in every round, or the bits of one command would be counted for the next.
    execInfo.execute.replace(~0u, EXF_RUN);
    jsiStatus &= static_cast<uint16_t>(~JSI_STATUS_LEAVE_DEBUGGER);
    command(c.line);
    uint32_t stepAndStop = EXF_DEBUG_NEXT | EXF_DEBUG_STEP | EXF_DEBUG_FINISH | EXF_INTERRUPTED;
    EXPECT_EQ(execInfo.execute.load() & stepAndStop, c.bits) << c.line;
    EXPECT_EQ(static_cast<bool>(jsiStatus & JSI_STATUS_LEAVE_DEBUGGER), c.leaves) << c.line;
  }
  // The loop does not clear this bit, so it is still set from the "reset" row even though "h" ran
  // after it.
  EXPECT_TRUE(jsiStatus & JSI_STATUS_RESET_PENDING) << "reset asks the loop for a reset";
  jsiStatus &= static_cast<uint16_t>(~(JSI_STATUS_LEAVE_DEBUGGER | JSI_STATUS_RESET_PENDING));
  execInfo.execute.replace(~0u, EXF_RUN);
}

TEST_F(Quorvane, DebuggerLinesThatAreNoCommand) {
  const std::string notACommand =
      "In debug mode: Expected a simple ID, type 'help' for more info.\n";
  for (const char *line : {"frobnicate", "42", "", "(", "\"p\""})
    EXPECT_EQ(command(line), notACommand) << line;
  // A rfind from position 0 that yields 0 means "starts with". The huge name goes through the
  // evaluator here, and in the next check it is taken as the command word itself.
  EXPECT_EQ(command(("p " + std::string(10000, 'x')).c_str()).rfind("Uncaught ", 0), 0u);
  EXPECT_EQ(command(std::string(10000, 'y').c_str()), notACommand);
  EXPECT_EQ(command("i l"), "No locals found\n");
  EXPECT_EQ(command("info scopechain"), "No scopes found\n");
  EXPECT_EQ(command("info"), "Unknown command:\ninfo locals     (l) - output local variables\n"
                             "info scopechain (s) - output all variables in all scopes\n");
  EXPECT_EQ(command("help").rfind("Commands:\nhelp / h           - this information\n", 0), 0u);
}

TEST_F(Quorvane, PrintReportsWhatItRaisedAndPutsTheFlagsBack) {
  eval("var x = 20;");
  // An extra flag is set on purpose: the final comparison is exact, so a print command that reset
  // the flags to plain EXF_RUN would fail it.
  execInfo.execute.replace(~0u, EXF_RUN | EXF_IN_LOOP);
  EXPECT_EQ(command("p x + 1"), "=21\n");
  EXPECT_EQ(command("print 'a' + x"), "=\"a20\"\n");
  EXPECT_EQ(command("p nosuch"), "Uncaught ReferenceError: \"nosuch\" is not defined\n");
  // Assignments made by a print command are real: x goes from 20 to 40, so the checks that need 20
  // come first.
  EXPECT_EQ(command("p x = x * 2"), "=40\n");
  EXPECT_EQ(command("p ) ("), "Uncaught SyntaxError: Got ')' expected EOF\n");
  EXPECT_EQ(execInfo.execute.load(), uint32_t{EXF_RUN | EXF_IN_LOOP});
  JsvLocked exception(jspGetException());
  EXPECT_FALSE(exception) << "nothing is left pending";
}

TEST_F(Quorvane, ScopeListingHidesInternalNamesAndAlignsValues) {
  eval("scope = {}; scope.alpha = 1; scope.aVeryLongNameIndeed = 'x';");
  JsvLocked scope(jsvObjectGetChild(execInfo.root, "scope", 0));
  jsvObjectSetChildAndUnLock(scope.get(), "return", jsvNewFromInteger(3));
  // The escape ends at FF because h is not a hex digit. Names starting with this byte, and the
  // name "return", must not show up in the listing.
  jsvObjectSetChildAndUnLock(scope.get(), "\xFFhid", jsvNewFromInteger(4));
  EXPECT_EQ(output([&] { jsiDebuggerPrintScope(scope.get()); }),
            " alpha                : 1\n aVeryLongNameIndeed  : \"x\"\n");
  JsvLocked empty(jsvNewWithFlags(JSV_OBJECT));
  EXPECT_EQ(output([&] { jsiDebuggerPrintScope(empty.get()); }), " [No variables]\n");
}

} // namespace

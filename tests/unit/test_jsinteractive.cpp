// The interactive system: what the line editor draws (checked against a small terminal model),
// line execution and history, completion, console output around typed text, the timer walk,
// pin watches with debouncing, queued callbacks, serial input and the built-ins that make
// timers and watches. Callbacks are code strings: they run without JavaScript function calls.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "exec_fixture.h"
#include "gpio_tree.h"
#include "jsdevices.h"
#include "jsevents.h"
#include "jshardware.h"
#include "jsinteractive.h"
#include "jsparse.h"
#include "jsvarconv.h"
#include "jswrap_interactive.h"
#include "pool_check.h"

namespace {

// A terminal that understands what the editor sends: printable bytes, CR, LF, backspace and the
// four one-cell cursor moves. Enough to see what a user would see.
struct Screen {
  // There is one empty row from the start, so rows[r] is valid before anything arrives. grow()
  // keeps r below rows.size() after each downward move.
  std::vector<std::string> rows{""};
  size_t r = 0, c = 0;
  int esc = 0; // 1 after ESC, 2 inside ESC [

  void feed(const std::string &out) {
    for (char ch : out) put(static_cast<unsigned char>(ch));
  }
  // The escape state lives in the object, not in the call, so a sequence split between two feed()
  // calls is still read as one.
  void put(unsigned char ch) {
    if (esc == 1) {
      // A byte other than '[' after ESC is swallowed together with the ESC and ends the sequence.
      // It is not drawn.
      esc = ch == '[' ? 2 : 0;
      return;
    }
    if (esc == 2) {
      // Parameters are skipped, not evaluated: ESC [ 5 C moves one cell, just like ESC [ C.
      if ((ch >= '0' && ch <= '9') || ch == ';') return;
      esc = 0;
      // Up and left stop at the edge of the screen because r and c are unsigned and would wrap
      // below zero. Down and right have no limit: grow() adds the row, and a missing column is
      // filled in when something is written there.
      if (ch == 'A' && r) r--;
      if (ch == 'B') r++;
      if (ch == 'C') c++;
      if (ch == 'D' && c) c--;
      grow();
      return;
    }
    // CR changes just the column and LF just the row, so the editor has to send both to start a
    // fresh line. A lone LF leaves the column where it was, and the tests would show it.
    if (ch == 27) esc = 1;
    else if (ch == '\r') c = 0;
    else if (ch == '\n') r++, grow();
    else if (ch == 8) c = c ? c - 1 : 0;
    else {
      // Writing beyond the end of a row pads the gap with spaces: at c = 3 on an empty row, three
      // spaces come first and then the character. Rows have no width limit and do not wrap, so one
      // input line stays one row however long it is.
      if (rows[r].size() <= c) rows[r].resize(c + 1, ' ');
      rows[r][c++] = static_cast<char>(ch);
    }
  }
  void grow() {
    if (rows.size() <= r) rows.resize(r + 1);
  }
  // Trailing spaces are cut because the model has no erase command: text is wiped by drawing
  // spaces over it, and such cells must compare equal to cells that were not written. A row that
  // does not exist reads as empty.
  std::string row(size_t i) const {
    if (i >= rows.size()) return "";
    std::string s = rows[i];
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
};

// Fixture with a running interpreter whose console output is captured and drawn on the screen
// model. Tests usually queue input, timers or events, move the clock with advance() and then call
// loop() to let the interpreter act.
class Interactive : public PoolTest {
protected:
  GpioTree tree;
  Screen screen;

  void SetUp() override {
    // Standard input becomes /dev/null, so a read from it meets end of file at once and keys typed
    // at the real terminal cannot reach a test.
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, STDIN_FILENO);
    close(devnull);
    PoolTest::SetUp();
    jshInit();
    // Events still queued at this point would be handled by the first pass and disturb the test.
    drainEvents();
    // Start-up output goes through output() so that the screen model sees it. The pass after it
    // leaves the prompt drawn, which is why tests can compare the echo of their first key exactly.
    output([] { jsiInit(false); });
    loop();
  }
  // Goes down in the reverse order of SetUp: interpreter, hardware layer, event queue, then the
  // base fixture. An exception or stack trace that a test left pending is taken and unlocked
  // first, while the interpreter still exists.
  void TearDown() override {
    jsvUnLock(jspGetException());
    jsvUnLock(jspGetStackTrace());
    output([] { jsiKill(); });
    jshKill();
    drainEvents();
    PoolTest::TearDown();
  }
  static void drainEvents() {
    IOEvent ev;
    while (jshPopIOEvent(&ev)) {}
  }

  // Everything the body sends to the console; the screen model sees it too.
  std::string output(const std::function<void()> &body) {
    // GoogleTest allows one stdout capture at a time, so the body must not call output() again,
    // nor type(), loop(), redraw() or raised(), which are built on it.
    testing::internal::CaptureStdout();
    body();
    // Bytes still in the stdio buffer have to be written out before the capture ends, or they
    // would be missing from this result.
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    screen.feed(out);
    return out;
  }
  // Feeds the editor directly, without the event queue, so no pass of the loop is needed.
  // Iterating over a std::string lets a key contain a zero byte.
  std::string type(const std::string &keys) {
    return output([&] {
      for (char ch : keys) jsiHandleChar(ch);
    });
  }
  std::string loop(int passes = 1) {
    return output([&] {
      // An idle pass waits for something to happen: every pass here is woken at once.
      for (int i = 0; i < passes; i++) {
        jseWake();
        jsiLoop();
      }
    });
  }
  std::string line() const { return textOf(jsiGetInputLine()); }
  // The string form of an expression's value.
  std::string value(const char *expression) {
    // The value takes a detour through the global variable probe, which each call overwrites. Side
    // effects of the expression happen as usual.
    run((std::string("probe = ") + expression).c_str());
    return global("probe");
  }
  // A variable that does not exist reads as "undefined", which tests use to show that some code
  // has not run. An array reads as its joined elements, such as "1,2".
  std::string global(const char *name) {
    JsvLocked v{jsvObjectGetChild(execInfo.root, name, 0)};
    return textOf(v.get());
  }
  void run(const char *code) {
    // Replaces the whole set of execution flags by EXF_RUN, so a break or error flag left by an
    // earlier step cannot stop this code from running. The result is dropped, and an exception
    // stays pending.
    execInfo.execute.replace(~0u, EXF_RUN);
    jsvUnLock(jspEvaluate(code));
  }
  // What a failing call said: the console line of a reported error or the pending exception.
  std::string raised(const std::function<void()> &body) {
    // Flags are reset before the body, so that it really runs, and again at the end, so that its
    // failure does not affect the rest of the test. Taking the exception and the stack trace has
    // the same purpose. Console text and exception text are joined, so a caller can search for a
    // message without knowing which way it was reported.
    execInfo.execute.replace(~0u, EXF_RUN);
    std::string out = output(body);
    JsvLocked e{jspGetException()};
    jsvUnLock(jspGetStackTrace());
    execInfo.execute.replace(~0u, EXF_RUN);
    return out + (e ? textOf(e.get()) : "");
  }

  // What the loop's pass does after the editor took the line off the screen.
  void redraw() {
    output([] { jsiConsoleReturnInputLine(); });
  }
  // After a redraw the screen shows the prompt and exactly the input line, nothing after it, and
  // the terminal cursor stands where the editor's cursor is.
  void expectScreenMatchesLine(const std::string &context) {
    // Uses ASSERT macros, which return from this helper but not from the test that called it. A
    // test that loops has to check HasFatalFailure() itself.
    redraw();
    std::string text = line();
    // Starts with one empty entry, so an empty input still expects a row holding the bare prompt.
    // A line break at the end of the text likewise expects one more row with just a colon.
    std::vector<std::string> lines{""};
    for (char ch : text) {
      if (ch == '\n') lines.emplace_back();
      else lines.back() += ch;
    }
    size_t cursor = jsiGetInputCursorPos();
    size_t cursorLine = 0, cursorCol = 0;
    for (size_t i = 0; i < cursor && i < text.size(); i++) {
      if (text[i] == '\n') cursorLine++, cursorCol = 0;
      else cursorCol++;
    }
    // The input has no fixed place on the screen, so its top row is worked out from the terminal
    // cursor. Without this check the unsigned subtraction below could wrap to a huge row number.
    ASSERT_GE(screen.r, cursorLine) << context;
    size_t top = screen.r - cursorLine;
    // The first row starts with ">" and the following ones with ":". Trailing spaces are cut from
    // the expected text too, because Screen::row() cuts them.
    for (size_t i = 0; i < lines.size(); i++) {
      std::string want = (i ? ":" : ">") + lines[i];
      while (!want.empty() && want.back() == ' ') want.pop_back();
      ASSERT_EQ(screen.row(top + i), want) << context << " (row " << i << ")";
    }
    // Catches remains of a longer text: after two lines are joined, for example, the row that the
    // second one used must be blank.
    for (size_t i = top + lines.size(); i < screen.rows.size(); i++)
      ASSERT_EQ(screen.row(i), "") << context << ": left over below the input";
    // The extra 1 is the prompt character at the start of each row.
    ASSERT_EQ(screen.c, cursorCol + 1) << context << ": cursor column";
  }

  // Returns a locked, empty array of extra callback arguments; the caller has to release it, as
  // setTimeout() below does with JsvLocked.
  JsVar *args() { return jsvNewArray(nullptr, 0); }
  // Goes through the same built-ins that scripts call. The result is the timer's id, or -1 when no
  // timer was made.
  int setTimeout(const char *code, double ms, bool interval = false) {
    JsvLocked cb{jsvNewFromString(code)}, rest{args()};
    JsvLocked id{interval ? jswrap_interface_setInterval(cb.get(), ms, rest.get())
                          : jswrap_interface_setTimeout(cb.get(), ms, rest.get())};
    return id ? jsvGetInteger(id.get()) : -1;
  }
  // The id is the index in the timer array. The item comes back locked, so callers put it into a
  // JsvLocked.
  JsVar *timer(int id) {
    JsvLocked timers{jsiGetTimerArray()};
    return jsvGetArrayItem(timers.get(), id);
  }
  // Counts entries of the timer array, which also holds the timers of running debounces.
  int timerCount() {
    JsvLocked timers{jsiGetTimerArray()};
    return static_cast<int>(jsvGetChildren(timers.get()));
  }
  // Makes the next pass see `ms` more milliseconds elapsed than really did.
  static void advance(double ms) { jsiLastIdleTime -= jshGetTimeFromMilliseconds(ms); }
};

constexpr const char *UP = "\033[A", *DOWN = "\033[B", *RIGHT = "\033[C", *LEFT = "\033[D";
constexpr const char *PAGE_UP = "\033[5~", *PAGE_DOWN = "\033[6~";

// ================================================================================================
// Line editor
// ================================================================================================

TEST_F(Interactive, OpenBracketsContinueTheLineAndBalancedOnesRunIt) {
  // The expected string is the exact echo: the typed text, a line break and the colon that marks a
  // continued line.
  EXPECT_EQ(type("a = [1,\r"), "a = [1,\r\n:");
  EXPECT_EQ(global("a"), "undefined") << "nothing runs while a bracket is open";
  EXPECT_EQ(type("2]\r"), "2]\r\n=[ 1, 2 ]\r\n");
  EXPECT_EQ(global("a"), "1,2");
  EXPECT_EQ(line(), "");
  expectScreenMatchesLine("after running");
  loop();
  EXPECT_EQ(screen.row(screen.r), ">") << "a fresh prompt";
}

TEST_F(Interactive, WhenEnterRunsTheLine) {
  // Each case gives the typed text and whether Enter should run it. The sign of not running is a
  // continuation prompt in the output.
  struct Case {
    const char *keys;
    bool runs;
  } cases[] = {
      {"", true},               // an empty line runs: =undefined
      {")", true},              // a closing bracket can never balance: reported at once
      {"x = 1 /* note", false}, // inside a block comment
      {"if (1) {", false},
      {"'(' + \"[\"", true}, // brackets in strings do not count
      {"f = 1 // {", true},  // nor in line comments
  };
  for (const Case &c : cases) {
    // The case before may have run its line and left no prompt, so the input line is put back
    // first and every case starts from the same screen.
    redraw();
    std::string out = type(std::string(c.keys) + "\r");
    EXPECT_EQ(out.find("\r\n:") != std::string::npos, !c.runs) << c.keys << ": " << out;
    if (!c.runs) type("\x15"); // Ctrl-U drops the unfinished input
  }
  EXPECT_NE(type("\r").find("=undefined\r\n"), std::string::npos);
}

TEST_F(Interactive, EnterBeforeTextSplitsTheLine) {
  // Two steps left from the end of "abcd" put the cursor at 2. As text follows it, Enter inserts a
  // break there instead of running the line.
  type(std::string("abcd") + LEFT + LEFT + "\r");
  EXPECT_EQ(line(), "ab\ncd");
  EXPECT_EQ(jsiGetInputCursorPos(), 3u) << "at the start of the new line";
  expectScreenMatchesLine("split");
  EXPECT_EQ(global("ab"), "undefined") << "splitting runs nothing";
}

TEST_F(Interactive, CursorKeysStayInsideTheirTextLine) {
  // ESC followed by a line feed inserts a break without running anything. In the result a is at 0,
  // b at 1, the break at 2, c at 3, d at 4, and the end is 5.
  type("ab\033\ncd");
  ASSERT_EQ(line(), "ab\ncd");
  // From 5 the three keys give 4, 3 and 3 again: the last one would have to cross the break at 2.
  type(std::string(LEFT) + LEFT + LEFT);
  EXPECT_EQ(jsiGetInputCursorPos(), 3u) << "left stops after a line break";
  type(UP);
  EXPECT_EQ(jsiGetInputCursorPos(), 0u) << "up keeps the column";
  // From 0 the keys give 1, 2 and 2 again, with the cursor stopping in front of the break.
  type(std::string(RIGHT) + RIGHT + RIGHT);
  EXPECT_EQ(jsiGetInputCursorPos(), 2u) << "right stops before a line break";
  // The page keys go to the end and the start of the whole text, whereas Ctrl-E and Ctrl-A below
  // stay within one line.
  type(PAGE_DOWN);
  EXPECT_EQ(jsiGetInputCursorPos(), 5u);
  type(PAGE_UP);
  EXPECT_EQ(jsiGetInputCursorPos(), 0u);
  type("\x05"); // Ctrl-E
  EXPECT_EQ(jsiGetInputCursorPos(), 2u);
  // Down keeps column 2 and lands at 5, the end of "cd"; Ctrl-A then goes back to 3, the start of
  // that line.
  type(std::string(DOWN) + "\x01"); // Ctrl-A
  EXPECT_EQ(jsiGetInputCursorPos(), 3u);
  expectScreenMatchesLine("after moving");
}

// Every key the editor knows, and fragments of sequences it does not, in random order: after
// each, the screen shows exactly the text and the cursor, and the text holds only what was typed.
TEST_F(Interactive, AnyKeysKeepTheScreenAndTheTextInStep) {
  // Unfinished sequences such as a lone ESC or "\033[" are left open on purpose: the key drawn
  // next continues them, so the editor also meets combinations that are not listed. Carriage
  // return and tab are absent, so nothing is run or completed and the text changes by editing
  // alone.
  const std::vector<std::string> keys = {
      "a",       "b",      "{",         "}",       "(",       "\xff",
      " ",       LEFT,     RIGHT,       UP,        DOWN,      PAGE_UP,
      PAGE_DOWN, "\x01",   "\x05",      "\033[1~", "\033[4~", "\033OH",
      "\033OF",  "\033[H", "\033[F",    "\x08",    "\x7f",    "\x04",
      "\033[3~", "\033\n", "\x15",      "\033",    "\033[",   "\033[1;5C",
      "\033[99", "\033O",  "\033[?25h", "\033Ok",  "\033[2H", std::string(1, '\0'),
      "\x07"};
  // The fixed seed gives the same keys in each run, so the step number in a failure message leads
  // back to the same state.
  std::mt19937 random(12345);
  for (int i = 0; i < 3000; i++) {
    const std::string &k = keys[random() % keys.size()];
    type(k);
    ASSERT_LE(jsiGetInputCursorPos(), line().size());
    // Control bytes and the middle parts of escape sequences must not end up in the text.
    for (char ch : line())
      ASSERT_TRUE(ch == '\n' || std::string("ab{}(+\xff ").find(ch) != std::string::npos)
          << "stray character " << int(static_cast<unsigned char>(ch));
    expectScreenMatchesLine("after key " + std::to_string(i));
    // The ASSERTs in the helper left just the helper. Without this line one mismatch would be
    // followed by thousands more.
    if (HasFatalFailure()) return;
  }
}

TEST_F(Interactive, DeletingLineBreaksJoinsLines) {
  type("ab\033\ncd\033\nef");
  // The cursor starts at the end, 8. Up keeps column 2 and gives 5, Ctrl-A gives 3, and backspace
  // removes the break at 2, leaving the cursor there between "ab" and "cd".
  type(std::string(UP) + "\x01\x08"); // backspace at the start of the middle line
  EXPECT_EQ(line(), "abcd\nef");
  EXPECT_EQ(jsiGetInputCursorPos(), 2u);
  expectScreenMatchesLine("backspace joins");
  // Ctrl-E moves to 4, directly in front of the remaining break, so Ctrl-D deletes the break
  // itself.
  type("\x05\x04"); // Ctrl-D at the end of the first line
  EXPECT_EQ(line(), "abcdef");
  expectScreenMatchesLine("delete joins");
}

// The comparison with the screen works on a single row because the model does not wrap.
TEST_F(Interactive, AHundredKilobytePasteAppendsEveryCharacter) {
  std::string paste;
  for (int i = 0; i < 100000; i++) paste += static_cast<char>('a' + i % 26);
  output([&] {
    for (char ch : paste) jsiHandleChar(ch);
  });
  EXPECT_EQ(line(), paste);
  EXPECT_EQ(jsiGetInputCursorPos(), paste.size());
  EXPECT_EQ(screen.row(screen.r), ">" + paste);
}

TEST_F(Interactive, HistoryRecallsCopiesAndKeepsOneEntryPerText) {
  type("a = 1\r");
  type("b = 2\r");
  type("a = 1\r");
  JsvLocked history{jsvObjectGetChild(execInfo.hiddenRoot, "history", 0)};
  ASSERT_EQ(jsvGetChildren(history.get()), 2u) << "the repeated command is kept once";
  // The second "a = 1" counts as the newest entry, so the first step up gives it and the next one
  // "b = 2". Had the old position been kept, the order would be the other way round.
  type(UP);
  EXPECT_EQ(line(), "a = 1") << "the newest entry first";
  type(UP);
  EXPECT_EQ(line(), "b = 2");
  expectScreenMatchesLine("recalled");
  type("0");
  EXPECT_EQ(line(), "b = 20");
  // The recalled line was edited to "b = 20". The stored entry must be a separate value, or this
  // edit would have changed it as well.
  JsvLocked older{jsvGetArrayItem(history.get(), 1)};
  EXPECT_EQ(textOf(older.get()), "b = 2") << "editing a recalled line leaves the history alone";
  type("\x15");
  type(UP);
  type(DOWN);
  EXPECT_EQ(line(), "") << "down past the newest entry gives an empty line";
  expectScreenMatchesLine("after down");
  // Two entries are stored, so two calls find something to drop and the third does not.
  EXPECT_TRUE(jsiFreeMoreMemory());
  EXPECT_TRUE(jsiFreeMoreMemory());
  EXPECT_FALSE(jsiFreeMoreMemory()) << "nothing left to give back";
}

TEST_F(Interactive, CtrlPHidesOneLineAndItsResult) {
  // The literal is split because a hex escape takes as many hex digits as follow: in one piece,
  // "\x10c" would be read as a single escape.
  std::string out = type("\x10"
                         "c = 5\r");
  EXPECT_EQ(out, "");
  EXPECT_EQ(global("c"), "5");
  EXPECT_EQ(loop(), "") << "no prompt after a hidden line";
  EXPECT_NE(type("c\r").find("=5"), std::string::npos) << "the next line is shown again";
}

TEST_F(Interactive, EchoOffHidesTypingAndTabInsertsSpaces) {
  jswrap_interface_echo(false);
  // With echo off, tab does not complete: it adds four spaces to the line, and still nothing is
  // written to the console.
  EXPECT_EQ(type("x\t"), "");
  EXPECT_EQ(line(), "x    ");
  jswrap_interface_echo(true);
}

// ================================================================================================
// Completion
// ================================================================================================

TEST_F(Interactive, TabCompletesTheOnlyMatchAndListsSeveral) {
  // Completion takes the word in front of the cursor. "Math" is the one global name that starts
  // with "Ma", so it is filled in entirely.
  type("Ma\t");
  EXPECT_EQ(line(), "Math");
  type("\x15");
  run("abcFirst = 1; abcSecond = 2; abd = 3");
  // The three names share just "ab", which is already typed, so they are listed and the line stays
  // as it is. Adding "c" leaves two names, and adding "S" leaves one, which is completed. The "x =
  // " in front is not touched.
  std::string out = type("x = ab\t");
  EXPECT_NE(out.find("abcFirst"), std::string::npos) << out;
  EXPECT_NE(out.find("abcSecond"), std::string::npos);
  EXPECT_NE(out.find("abd"), std::string::npos);
  EXPECT_EQ(line(), "x = ab") << "no longer common prefix";
  type("c\t");
  EXPECT_EQ(line(), "x = abc") << "two matches: listed, nothing to add";
  type("S\t");
  EXPECT_EQ(line(), "x = abcSecond");
  expectScreenMatchesLine("after completing");
}

TEST_F(Interactive, TabCompletesMembersOfTheNamedObject) {
  // The part before the dot selects the object whose members are searched: "f" fits first but not
  // second.
  run("obj = {first: 1, second: 2}");
  type("obj.f\t");
  EXPECT_EQ(line(), "obj.first");
  type("\x15"
       "Math.po\t");
  EXPECT_EQ(line(), "Math.pow") << "built-in members count";
  type("\x15"
       "nothing.x\t");
  EXPECT_EQ(line(), "nothing.x") << "an unknown object completes nothing";
}

// ================================================================================================
// Output around the input line
// ================================================================================================

TEST_F(Interactive, OutputTakesTheLineOffAndTheLoopPutsItBack) {
  // Two lines with the cursor inside the second are the harder case: all rows have to be removed
  // before the message, and the cursor has to return to its place in front of "d".
  type("ab\033\ncd");
  type(LEFT);
  std::string out = output([] {
    JsvLocked text{jsvNewFromString("hello")};
    JsvLocked list{jsvNewArray(nullptr, 0)};
    jsvArrayPush(list.get(), text.get());
    jswrap_interface_print(list.get());
  });
  EXPECT_NE(out.find("hello\r\n"), std::string::npos);
  loop();
  expectScreenMatchesLine("restored after print");
  // The cursor is on the second of two input rows, so the first is one row higher and the message
  // two rows higher.
  EXPECT_EQ(screen.row(screen.r - 2), "hello") << "the message stands above the input";
  // An exception in a timer is reported the same way.
  setTimeout("throw 'boom'", 0);
  // A delay of 0 is raised to a small positive one, so the clock has to move before the timer is
  // due.
  advance(1);
  out = loop();
  EXPECT_NE(out.find("Uncaught boom"), std::string::npos) << out;
  expectScreenMatchesLine("restored after Uncaught");
  EXPECT_EQ(line(), "ab\ncd");
}

// Two timers and one queued callback fail in the same pass. A throw must neither stop the
// callbacks after it nor replace an exception that has not been reported yet.
TEST_F(Interactive, EveryFailingCallbackOfAPassIsReported) {
  setTimeout("throw 'first'", 10);
  setTimeout("throw 'second'", 10);
  JsvLocked third{jsvNewFromString("throw 'third'")};
  jsiQueueEvents(nullptr, third.get(), nullptr, 0);
  advance(10);
  std::string out = loop();
  for (const char *what : {"Uncaught first", "Uncaught second", "Uncaught third"})
    EXPECT_NE(out.find(what), std::string::npos) << what << " in " << out;
}

TEST_F(Interactive, PrintWritesStringsAsTextAndTheRestAsJson) {
  run("v = ['a', 1, [2]]");
  JsvLocked v{jsvObjectGetChild(execInfo.root, "v", 0)};
  std::string out = output([&] { jswrap_interface_print(v.get()); });
  // Skips the bytes that take the input line off the screen before the text is printed. The array
  // is the argument list: its items are joined by spaces, and the inner array is written as "[ 2
  // ]".
  EXPECT_EQ(out.substr(out.find('a')), "a 1 [ 2 ]\r\n");
}

// The two loopback devices are joined: what is sent to LoopbackA arrives as input of LoopbackB, so
// the test can read what the new console was sent. The terminal contributes no name to the
// message, so nothing but a space follows the arrow.
TEST_F(Interactive, MovingTheConsoleSaysSoOnBothDevices) {
  type("abc");
  std::string out = output([] { jsiSetConsoleDevice(DEV_LOOPBACKA); });
  EXPECT_NE(out.find("-> LoopbackA\r\n"), std::string::npos) << out;
  EXPECT_EQ(jsiGetConsoleDevice(), DEV_LOOPBACKA);
  std::string other; // what reached the new console comes back as LoopbackB input
  IOEvent ev;
  while (jshPopIOEvent(&ev))
    if (jshDeviceOf(ev.flags) == DEV_LOOPBACKB) other += static_cast<char>(ev.data[0]);
  EXPECT_EQ(other, "<- \r\n");
  output([] { jsiSetConsoleDevice(DEV_TERMINAL); });
  // The message about moving back went to LoopbackA as well and now waits as LoopbackB input.
  drainEvents();
  EXPECT_EQ(line(), "abc") << "the text survives the move";
  expectScreenMatchesLine("back on the terminal");
}

TEST_F(Interactive, CtrlCAtThePromptDropsTheLine) {
  type("half typed");
  // Sets the flag directly, with no real signal. The next pass has to drop the text and clear both
  // break flags, or later code would be stopped.
  execInfo.execute.set(EXF_CTRL_C);
  loop();
  EXPECT_EQ(line(), "");
  EXPECT_FALSE(execInfo.execute.load() & (EXF_CTRL_C | EXF_CTRL_C_WAIT));
  expectScreenMatchesLine("after Ctrl-C");
}

// ================================================================================================
// Timers
// ================================================================================================

TEST_F(Interactive, TimeoutsRunOnceInIdOrder) {
  run("log = ''");
  EXPECT_EQ(setTimeout("log += 'a'", 1000), 1);
  EXPECT_EQ(setTimeout("log += 'b'", 1000), 2);
  loop();
  // Without advance() just a few real milliseconds have passed, far from the 1000 needed.
  EXPECT_EQ(global("log"), "") << "not due yet";
  advance(1000);
  loop();
  EXPECT_EQ(global("log"), "ab");
  EXPECT_FALSE(jsiHasTimers());
  // With the timer array empty again, the new timer gets the lowest id.
  EXPECT_EQ(setTimeout("1", 5), 1) << "ids start at 1 again";
}

// The walk stops when a callback changes the timers; the timers it did not reach have been brought
// to the new time all the same, so they are not delayed by the pass that skipped them.
TEST_F(Interactive, ACallbackThatSetsATimerEndsTheWalkWithoutDelayingTheRest) {
  run("log = ''");
  // Both timers are due in the first pass. The first adds a third timer, which ends the walk
  // before B. The second pass runs B without another advance(), because the 20 ms were already
  // taken off its time. The new timer is far too long to interfere.
  setTimeout("setTimeout('0', 100000); log += 'A'", 10);
  setTimeout("log += 'B'", 10);
  advance(20);
  loop();
  EXPECT_EQ(global("log"), "A");
  loop();
  EXPECT_EQ(global("log"), "AB");
}

TEST_F(Interactive, DelaysBelowATenthOfAMillisecondAreRaised) {
  // Brings the last pass up to now, so that time spent since SetUp does not inflate the stored
  // times checked below.
  jsiLastIdleTime = jshGetSystemTime();
  // Zero, a negative number, NaN and a delay that is too small must all be raised. NaN needs care
  // because ordinary comparisons with it are false.
  for (double ms : {0.0, -5.0, std::nan(""), 0.01}) {
    int id = setTimeout("1", ms);
    JsvLocked t{timer(id)};
    int64_t time = jsvGetLongIntegerAndUnLock(jsvObjectGetChild(t.get(), "time", 0));
    // Times are kept in microseconds, so 100 is the tenth of a millisecond. The upper bound of 100
    // ms leaves room for a slow machine.
    EXPECT_GE(time, 100) << ms;
    EXPECT_LT(time, 100000) << ms;
  }
  JsvLocked forever{timer(setTimeout("1", HUGE_VAL))};
  // In microseconds 1e17 is more than 3000 years. It also shows that infinity was turned into a
  // large positive integer and did not overflow to a negative one.
  EXPECT_GT(jsvGetLongIntegerAndUnLock(jsvObjectGetChild(forever.get(), "time", 0)), 1e17)
      << "an infinite delay never comes";
  EXPECT_NE(raised([] {
              JsvLocked notCallable{jsvNewFromInteger(5)};
              JsvLocked id{jswrap_interface_setTimeout(notCallable.get(), 10, nullptr)};
              EXPECT_FALSE(id);
            }).find("Function or String not supplied!"),
            std::string::npos);
  // Four raised delays and the infinite one make five.
  EXPECT_EQ(timerCount(), 5) << "the failed call added no timer";
}

TEST_F(Interactive, ALateIntervalCatchesUpOnePassAtATime) {
  run("n = 0");
  setTimeout("n++", 100, true);
  advance(350); // due at 100, 200 and 300 ms
  // One pass runs an interval once, however late it is, and moves its due time on by one period.
  // The 350 ms therefore need three passes, for 100, 200 and 300 ms, and the next run is due at
  // 400 ms.
  loop();
  EXPECT_EQ(global("n"), "1");
  loop(2);
  EXPECT_EQ(global("n"), "3");
  loop();
  EXPECT_EQ(global("n"), "3") << "caught up: the next run is 50 ms away";
  EXPECT_TRUE(jsiHasTimers());
}

TEST_F(Interactive, ClearingTimers) {
  int a = setTimeout("1", 100), b = setTimeout("1", 100, true);
  // The two functions remove timers alike but name the unknown id differently, so both messages
  // are checked.
  EXPECT_NE(raised([] {
              JsvLocked id{jsvNewFromInteger(99)};
              jswrap_interface_clearInterval(id.get());
            }).find("Unknown Interval"),
            std::string::npos);
  EXPECT_NE(raised([] {
              JsvLocked id{jsvNewFromInteger(99)};
              jswrap_interface_clearTimeout(id.get());
            }).find("Unknown Timeout"),
            std::string::npos);
  EXPECT_EQ(timerCount(), 2);
  {
    JsvLocked id{jsvNewFromInteger(a)};
    jswrap_interface_clearInterval(id.get()); // either clears any timer
  }
  EXPECT_EQ(timerCount(), 1);
  {
    JsvLocked id{jsvNewFromString(std::to_string(b).c_str())};
    jswrap_interface_changeInterval(id.get(), 50); // ids given as text are found too
    JsvLocked t{timer(b)};
    // 50 ms, stored in microseconds.
    EXPECT_EQ(jsvGetLongIntegerAndUnLock(jsvObjectGetChild(t.get(), "interval", 0)), 50000);
  }
  {
    // A timeout has no interval to change. Setting one gives it the field that makes it repeat.
    int c = setTimeout("1", 10);
    JsvLocked id{jsvNewFromInteger(c)};
    jswrap_interface_changeInterval(id.get(), 20);
    JsvLocked t{timer(c)};
    EXPECT_EQ(jsvGetLongIntegerAndUnLock(jsvObjectGetChild(t.get(), "interval", 0)), 20000)
        << "a timeout becomes an interval";
  }
  // A null id stands for no argument and clears what is left: the interval b and the former
  // timeout c.
  jswrap_interface_clearTimeout(nullptr);
  EXPECT_FALSE(jsiHasTimers());
}

TEST_F(Interactive, CtrlCOnAnEmptyPromptRemovesARunningInterval) {
  run("n = 0");
  setTimeout("n++", 10, true);
  execInfo.execute.set(EXF_CTRL_C);
  loop(); // the prompt's Ctrl-C: callbacks of the next 100 ms are cancelled
  // Just enough to make the interval due while the cancelling period is still running. A larger
  // step could move past that period, and the callback would then simply run.
  advance(10);
  std::string out = loop();
  EXPECT_NE(out.find("Ctrl-C while processing interval - removing it."), std::string::npos) << out;
  EXPECT_FALSE(jsiHasTimers());
  EXPECT_TRUE(jsErrorFlags & JSERR_CALLBACK);
}

TEST_F(Interactive, SetTimeMovesTheTimersClock) {
  run("n = 0");
  setTimeout("n++", 60000);
  // Times here are in seconds: the clock moves by 120 while the delay is 60, so the timer runs in
  // the next pass without advance().
  jswrap_interface_setTime(jswrap_interface_getTime() - 120); // two minutes in the past
  loop();
  EXPECT_EQ(global("n"), "1") << "the whole difference counts as elapsed";
}

// ================================================================================================
// Watches
// ================================================================================================

class Watches : public Interactive {
protected:
  // A watch whose callback is the code, or the function when the code is one.
  int watch(const char *code, Pin pin, const char *optionsCode) {
    // Text becomes a string callback as it stands. Code starting with "function" is evaluated into
    // the global cb first, so the watch gets a real function that can take the event as an
    // argument.
    JsvLocked cb{jsvNewFromString(code)};
    if (!std::strncmp(code, "function", 8)) {
      run((std::string("cb = ") + code).c_str());
      cb.reset(jsvObjectGetChild(execInfo.root, "cb", 0));
    }
    JsvLocked options;
    // Options are evaluated in the same way, so they can be an object or a plain value such as
    // true. A null pointer leaves them out. The result is the watch's id, or -1 on failure.
    if (optionsCode) {
      run((std::string("opts = ") + optionsCode).c_str());
      options.reset(jsvObjectGetChild(execInfo.root, "opts", 0));
    }
    JsvLocked id{jswrap_interface_setWatch(cb.get(), pin, options.get())};
    return id ? jsvGetInteger(id.get()) : -1;
  }
  // An edge of the pin, as the input thread would queue it, `agoMs` before now.
  static void edge(Pin pin, bool high, double agoMs) {
    // An event carries a watch channel, not a pin. The loop finds the channel by asking the
    // hardware layer, for one channel after another, whether such an event would belong to the
    // pin.
    IOEvent probe{static_cast<IOEventFlags>(DEV_WATCH_1), {}};
    IOEventFlags channel = DEV_NONE;
    for (IOEventFlags ch = DEV_WATCH_1; ch <= DEV_WATCH_16; ch++) {
      probe.flags = ch;
      if (jshIsEventForPin(&probe, pin)) channel = ch;
    }
    ASSERT_NE(channel, DEV_NONE) << "pin " << int(pin) << " is not watched";
    // The level travels as a bit in the flags, next to the channel. The time stamp lies in the
    // past, so a series of edges with chosen gaps can be queued at once.
    jshPushIOEvent(static_cast<IOEventFlags>(channel | (high ? EV_WATCH_STATE : 0)),
                   jshGetSystemTime() - jshGetTimeFromMilliseconds(agoMs));
  }
  // A missing field reads as "undefined", which tests use to show that an option was not stored.
  std::string watchField(int id, const char *name) {
    JsvLocked watches{jsiGetWatchArray()};
    JsvLocked w{jsvGetArrayItem(watches.get(), id)};
    JsvLocked v{jsvObjectGetChild(w.get(), name, 0)};
    return textOf(v.get());
  }
};

TEST_F(Watches, RisingEdgesOnlyButLastTimeFollowsEveryEdge) {
  run("events = []");
  int id = watch("function (e) { events.push(e); }", 5, "{repeat: true, edge: 'rising'}");
  ASSERT_EQ(id, 1);
  edge(5, true, 300);
  edge(5, false, 200);
  edge(5, true, 100);
  loop();
  double now = jswrap_interface_getTime();
  // The falling edge 200 ms ago causes no call but is still remembered: the second call reports it
  // as lastTime, not the rising edge 300 ms ago.
  EXPECT_EQ(value("events.length"), "2");
  EXPECT_EQ(value("events[0].lastTime"), "undefined") << "no edge before the first";
  EXPECT_EQ(value("events[0].state"), "true");
  EXPECT_EQ(value("events[1].pin"), "D5");
  // Event times are in seconds. The tolerance of 40 ms covers the real time between queueing the
  // edges and reading the clock.
  EXPECT_NEAR(std::stod(value("events[1].time")), now - 0.100, 0.040);
  EXPECT_NEAR(std::stod(value("events[1].lastTime")), now - 0.200, 0.040)
      << "the previous edge of either direction";
  EXPECT_NEAR(std::stod(watchField(id, "lastTime")), now - 0.100, 0.040);
}

TEST_F(Watches, ADebouncedBurstCallsOnceWithTheLastEdge) {
  run("events = []");
  int id = watch("function (e) { events.push(e); }", 6, "{repeat: true, debounce: 100}");
  edge(6, true, 500);
  edge(6, false, 480);
  edge(6, true, 460); // each within 100 ms of the last, and 360 ms ago the timer was due
  // Each edge restarts the 100 ms, so the debounce of the last one ended at 460 - 100 = 360 ms
  // ago. The edges and the end of the debounce are therefore handled in this single pass, with no
  // advance().
  loop();
  EXPECT_EQ(value("events.length"), "1");
  EXPECT_EQ(value("events[0].state"), "true");
  double now = jswrap_interface_getTime();
  EXPECT_NEAR(std::stod(value("events[0].time")), now - 0.460, 0.040) << "the last edge's time";
  EXPECT_EQ(watchField(id, "state"), "true");
  EXPECT_NEAR(std::stod(watchField(id, "lastTime")), now - 0.460, 0.040);
  EXPECT_EQ(watchField(id, "timeout"), "undefined") << "the debounce timer is gone";
  EXPECT_FALSE(jsiHasTimers());
}

TEST_F(Watches, AOneShotWatchGoesAfterItsFirstCall) {
  run("n = 0");
  int id = watch("n++", 7, nullptr);
  EXPECT_TRUE(jsiIsWatchingPin(7));
  // Both edges are queued before the pass. The first call removes the watch, so the second edge
  // finds no callback and n stays at 1.
  edge(7, true, 2);
  edge(7, false, 1);
  loop();
  EXPECT_EQ(global("n"), "1");
  EXPECT_FALSE(jsiIsWatchingPin(7));
  IOEvent probe{DEV_WATCH_1, {}};
  EXPECT_FALSE(jshIsEventForPin(&probe, 7)) << "the pin is no longer watched";
  EXPECT_NE(raised([&] {
              JsvLocked key{jsvNewFromInteger(id)};
              jswrap_interface_clearWatch(key.get());
            }).find("Unknown Watch"),
            std::string::npos);
}

TEST_F(Watches, OptionsAndErrors) {
  int a = watch("1", 5, "true");
  EXPECT_EQ(watchField(a, "recur"), "true") << "a third argument true repeats";
  EXPECT_EQ(watchField(a, "edge"), "undefined");
  // A wrong edge value is reported, but the watch is still created: the id is positive. It is the
  // second watch on pin 5, which the end of this test relies on.
  std::string warned = raised([&] { EXPECT_GT(watch("1", 5, "{edge: 'up'}"), 0); });
  EXPECT_NE(warned.find("'edge' in setWatch should be a string"), std::string::npos) << warned;
  // A negative debounce is dropped, as if it had not been given, and 'falling' is stored as -1.
  int b = watch("1", 8, "{debounce: -3, edge: 'falling'}");
  EXPECT_EQ(watchField(b, "debounce"), "undefined");
  EXPECT_EQ(watchField(b, "edge"), "-1");
  EXPECT_NE(raised([&] { EXPECT_EQ(watch("1", 40, nullptr), -1); }).find("Invalid pin"),
            std::string::npos);
  EXPECT_NE(raised([&] {
              JsvLocked notCallable{jsvNewFromInteger(1)};
              JsvLocked id{jswrap_interface_setWatch(notCallable.get(), 9, nullptr)};
            }).find("Function or String not supplied!"),
            std::string::npos);
  EXPECT_FALSE(jsiIsWatchingPin(9));
  // Clearing one of two watches on a pin keeps the pin watched; clearing all stops it.
  JsvLocked key{jsvNewFromInteger(a)};
  jswrap_interface_clearWatch(key.get());
  EXPECT_TRUE(jsiIsWatchingPin(5));
  jswrap_interface_clearWatch(nullptr);
  EXPECT_FALSE(jsiIsWatchingPin(5));
  EXPECT_FALSE(jsiIsWatchingPin(8));
}

TEST_F(Watches, ClearingTimersKeepsAPendingDebounce) {
  run("n = 0");
  watch("n++", 10, "{debounce: 500}");
  setTimeout("n += 100", 1000);
  edge(10, true, 1);
  loop(); // the edge starts the debounce; nothing is due yet
  // The timeout and the debounce share the timer array. The two are told apart when everything is
  // cleared, or the watch would lose an edge it has already seen.
  EXPECT_EQ(timerCount(), 2);
  jswrap_interface_clearTimeout(nullptr);
  EXPECT_EQ(timerCount(), 1) << "only the debounce timer remains";
  advance(600);
  loop();
  // Had the timeout survived, it still would not be due after 600 ms; the count of 1 above is what
  // proves that it was removed.
  EXPECT_EQ(global("n"), "1");
}

// ================================================================================================
// Queued callbacks, serial input, start and reset
// ================================================================================================

TEST_F(Interactive, QueuedEventsRunInOrderOnTheNextPass) {
  run("log = ''");
  for (const char *code : {"log += 1", "log += 2"}) {
    JsvLocked cb{jsvNewFromString(code)};
    jsiQueueEvents(nullptr, cb.get(), nullptr, 0);
  }
  run("o = {}");
  JsvLocked o{jsvObjectGetChild(execInfo.root, "o", 0)};
  jsvObjectSetChildAndUnLock(o.get(), "#onping", jsvNewFromString("log += 3"));
  EXPECT_TRUE(jsiObjectHasCallbacks(o.get(), "#onping"));
  EXPECT_FALSE(jsiObjectHasCallbacks(o.get(), "#onpong"));
  // The callbacks found under the name are queued here, not run. The second name has none, so
  // queueing it adds nothing.
  jsiQueueObjectCallbacks(o.get(), "#onping", nullptr, 0);
  jsiQueueObjectCallbacks(o.get(), "#onpong", nullptr, 0);
  EXPECT_EQ(global("log"), "");
  loop();
  EXPECT_EQ(global("log"), "123");
  // An integer is accepted into the queue and reported when its turn comes. The pass is called
  // directly because loop() would start a second capture inside this one.
  std::string out = output([] {
    JsvLocked odd{jsvNewFromInteger(3)};
    jsiQueueEvents(nullptr, odd.get(), nullptr, 0);
    jsiLoop();
  });
  EXPECT_NE(out.find("Unknown type of callback in Event Queue"), std::string::npos);
}

TEST_F(Interactive, SerialBytesReachTheDeviceObjectTogether) {
  run("n = 0; LoopbackB = {}");
  JsvLocked port{jsvObjectGetChild(execInfo.root, "LoopbackB", 0)};
  // The callback counts its calls, not the bytes, so three calls for three bytes would give 3.
  jsvObjectSetChildAndUnLock(port.get(), "#ondata", jsvNewFromString("n++"));
  // Sending on one loopback device is what produces input on the other, so the bytes pass through
  // the real event queue.
  for (char ch : std::string("abc")) jshTransmit(DEV_LOOPBACKA, static_cast<uint8_t>(ch));
  loop();
  EXPECT_EQ(global("n"), "1") << "consecutive bytes of one device are delivered at once";
}

TEST_F(Interactive, InitCodeAndOnInitRunAtSoftInit) {
  run("log = ''; onInit = \"log += 'i'\"");
  run("t = 0");
  // Much longer than the test takes, so it is still waiting when the interpreter comes back.
  setTimeout("t = 1", 1000);
  std::string out = output([] {
    jsiSoftKill(); // writes the hardware set-up as "init"; stand in our own after it
    jsvObjectSetChildAndUnLock(execInfo.hiddenRoot, "init", jsvNewFromString("log += 'h'"));
    jsiSoftInit();
  });
  EXPECT_EQ(global("log"), "hi") << "hardware set-up code first, then onInit";
  EXPECT_NE(out.find("Running onInit()..."), std::string::npos);
  JsvLocked init{jsvObjectGetChild(execInfo.hiddenRoot, "init", 0)};
  EXPECT_FALSE(init) << "the set-up code runs once";
  EXPECT_TRUE(jsiHasTimers()) << "timers live in the pool and survive";
}

TEST_F(Interactive, ResetStartsAnEmptyInterpreter) {
  run("kept = 1");
  setTimeout("kept = 2", 10);
  type("half");
  // The call itself just requests the reset. The work is done in the next pass, so the script that
  // asked for it is not pulled down while it is running.
  jswrap_interface_reset();
  std::string out = loop();
  EXPECT_NE(out.find("1v85"), std::string::npos) << "the banner again";
  EXPECT_EQ(global("kept"), "undefined");
  EXPECT_FALSE(jsiHasTimers());
  EXPECT_EQ(line(), "");
  EXPECT_EQ(jsiStatus & JSI_STATUS_RESET_PENDING, 0);
}

TEST_F(Interactive, BoardFunctions) {
  // Three groups of eight hex digits with two dashes give 26 characters, with the dashes at 8 and
  // 17.
  std::string serial = textOf(JsvLocked{jswrap_interface_getSerial()}.get());
  ASSERT_EQ(serial.size(), 26u) << serial;
  EXPECT_EQ(serial.substr(0, 9), "00000000-");
  EXPECT_EQ(serial[17], '-');
  unsigned char bytes[12];
  jshGetSerialNumber(bytes, 12);
  // The exact text is compared just where these two bytes are found. Elsewhere the number differs
  // from machine to machine, and the shape checked above is all that can be expected.
  if (bytes[4] == 0xAD && bytes[5] == 0xDE) {
    EXPECT_EQ(serial, "00000000-addeadde-addeadde");
  }
  EXPECT_NEAR(jswrap_interface_getTime(), static_cast<double>(time(nullptr)), 2);
  JsvLocked pin{jsvNewFromPin(12)};
  jswrap_interface_setBusyIndicator(pin.get());
  // The pin goes high as soon as it is chosen.
  EXPECT_EQ(tree.read(GpioTree::pinFile(12, "value")), "1");
  jsiSetBusy(BUSY_EXECUTING, false);
  EXPECT_EQ(tree.read(GpioTree::pinFile(12, "value")), "0") << "the pin follows business";
  // Null gives the pin up, so later changes of the busy state no longer write to it.
  jswrap_interface_setBusyIndicator(nullptr);
  EXPECT_EQ(pinBusyIndicator, NO_PIN);
}

TEST_F(Interactive, EditPutsTheFunctionIntoTheInputLine) {
  run("function inc(a) { return a + 1; }");
  JsvLocked name{jsvNewFromString("inc")};
  output([&] { jswrap_interface_edit(name.get()); });
  // The function is found by its name and written out as source text. The cursor stands at the
  // end, as if the text had just been typed.
  EXPECT_EQ(line().substr(0, 13), "function inc(") << line();
  EXPECT_EQ(jsiGetInputCursorPos(), line().size());
  expectScreenMatchesLine("edit");
  JsvLocked number{jsvNewFromInteger(1)};
  EXPECT_NE(raised([&] { jswrap_interface_edit(number.get()); }).find("Edit should be called"),
            std::string::npos);
}

} // namespace

#include "jsinteractive.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jsevents.h"
#include "jshardware.h"
#include "jsjson.h"
#include "jslex.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvar.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrap_flash.h"
#include "jswrap_object.h"
#include "jswrapper.h"

// ================================================================================================
// State
// ================================================================================================
uint16_t jsiStatus = 0;
Pin pinBusyIndicator = NO_PIN;
Pin pinSleepIndicator = NO_PIN;
JsSysTime jsiLastIdleTime = 0;

namespace {
// ---- the line editor: the text model is kept whether or not it is drawn ----
JsVar *inputLine = nullptr;         // the text being edited, locked; may hold "\n"s
size_t inputCursorPos = 0;          // 0 .. length
bool inputLineRemoved = false;      // prompt and line are off the screen
long inputLineLength = -1;          // cached length, -1 when unknown
JsvStringIterator inputLineIterator{}; // at the end of inputLine while appending (var set)
uint8_t inputState = 0;             // escape sequence: 0 none, 2 ESC, 3 ESC O, 4 ESC [, 5 ESC [ n
uint16_t inputStateNumber = 0;
bool inputStateExtraParameter = false; // ESC [ n ; m ...: a modified key, ignored
uint16_t jsiLineNumberOffset = 0;
bool hasUsedHistory = false;        // inputLine is (or was) a history entry itself
std::atomic<uint8_t> business{0};   // JsiBusyDevice bits; read by any thread

enum : uint8_t {
  IS_NONE = 0,
  IS_HAD_27 = 2,
  IS_HAD_27_79 = 3,
  IS_HAD_27_91 = 4,
  IS_HAD_27_91_NUMBER = 5,
};

// ---- the event loop ----
JsVar *events = nullptr;            // queued callback records, locked while up
JsVarRef timerArray = 0;            // hidden-root "timers", held with an extra reference while up
JsVarRef watchArray = 0;            // hidden-root "watches", likewise
uint32_t jsiTimeSinceCtrlC = 0xFFFFFFFF;
uint8_t loopsIdling = 0;
bool interruptedDuringEvent = false;

constexpr JsSysTime TIME_FOREVER = INT64_MAX;
constexpr const char *HISTORY_NAME = "history";
} // namespace

// ================================================================================================
// Console output
// ================================================================================================
void jsiConsolePrintChar(char ch) { jshTransmit(jsiGetConsoleDevice(), static_cast<uint8_t>(ch)); }

void jsiConsolePrintString(const char *text) {
  for (; *text; text++) {
    if (*text == '\n') jsiConsolePrintChar('\r');
    jsiConsolePrintChar(*text);
  }
}

namespace {
void consolePut(const char *text, void *) { jsiConsolePrintString(text); }

void printRepeated(const char *text, size_t times) {
  for (size_t i = 0; i < times; i++) jsiConsolePrintString(text);
}
} // namespace

void jsiConsolePrintf(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vcbprintf(consolePut, nullptr, fmt, args);
  va_end(args);
}

void jsiConsolePrintStringVarWithNewLineChar(JsVar *str, size_t startIdx, char prefix) {
  JsvStringIterator it;
  jsvStringIteratorNew(&it, str, static_cast<uint32_t>(startIdx));
  for (; jsvStringIteratorHasChar(&it); jsvStringIteratorNext(&it)) {
    char ch = jsvStringIteratorGetChar(&it);
    if (ch == '\n') {
      jsiConsolePrintString("\n");
      if (prefix) jsiConsolePrintChar(prefix);
    } else {
      jsiConsolePrintChar(ch);
    }
  }
  jsvStringIteratorFree(&it);
}

void jsiConsolePrintStringVar(JsVar *str) {
  JsvLocked text(jsvAsString(str));
  jsiConsolePrintStringVarWithNewLineChar(text.get(), 0, 0);
}

void jsiConsolePrintPosition(JsLex *lex, size_t tokenPos) {
  jslPrintPosition(consolePut, nullptr, lex, tokenPos);
}

// ================================================================================================
// Busy and sleep indicators, console device
// ================================================================================================
void jsiSetBusy(uint8_t device, bool isBusy) {
  if (isBusy) business |= device;
  else business &= static_cast<uint8_t>(~device);
  if (pinBusyIndicator != NO_PIN) jshPinOutput(pinBusyIndicator, business != 0);
}

uint8_t jsiGetBusy() { return business.load(); }

void jsiSetSleep(bool isSleeping) {
  if (pinSleepIndicator != NO_PIN) jshPinOutput(pinSleepIndicator, !isSleeping);
}

IOEventFlags jsiGetConsoleDevice() { return jshGetConsoleDevice(); }

void jsiSetConsoleDevice(IOEventFlags device) {
  IOEventFlags old = jsiGetConsoleDevice();
  if (device == old) return;
  if (!inputLineRemoved) {
    jsiConsoleRemoveInputLine();
    if (jsiEcho()) jsiConsolePrintf("-> %s\n", jshGetDeviceString(device));
  }
  jshSetConsoleDevice(device);
  if (jsiEcho()) jsiConsolePrintf("<- %s\n", jshGetDeviceString(old));
}

// ================================================================================================
// The input line: text model
// ================================================================================================
namespace {
// Drawing happens only while echo is on and the line is on the screen.
bool isDrawn() { return jsiEcho() && !inputLineRemoved; }

// Any change of the cell or of the cursor forgets the append position and the cached length.
void inputLineCursorMoved() {
  jsvStringIteratorFree(&inputLineIterator);
  inputLineLength = -1;
}

size_t inputLen() {
  if (inputLineLength < 0) inputLineLength = static_cast<long>(jsvGetStringLength(inputLine));
  return static_cast<size_t>(inputLineLength);
}

// The new text (its lock taken over) becomes the input line.
void setInputLineAndUnLock(JsVar *line) {
  inputLineCursorMoved();
  jsvUnLock(inputLine);
  inputLine = line;
}

void setCursor(size_t pos) {
  inputCursorPos = pos;
  inputLineCursorMoved();
}

char charAt(JsVar *str, size_t idx) { return jsvGetCharInString(str, idx); }

// A new chain string: str[0, from) + middle + str[to, end).
[[nodiscard]] JsVar *newSpliced(JsVar *str, size_t from, const char *middle, size_t middleLen,
                                size_t to) {
  JsVar *v = jsvNewFromEmptyString();
  if (!v) return nullptr;
  jsvAppendStringVar(v, str, 0, from);
  if (middleLen) jsvAppendStringBuf(v, middle, middleLen);
  jsvAppendStringVar(v, str, to, SIZE_MAX);
  return v;
}

[[nodiscard]] JsVar *historyArray(bool create) {
  if (!execInfo.hiddenRoot) return nullptr;
  return jsvObjectGetChild(execInfo.hiddenRoot, HISTORY_NAME, create ? JSV_ARRAY : 0);
}

// The history entry whose value is this very cell, as its name (locked); none if it is not one.
[[nodiscard]] JsVar *findInHistory(JsVar *history, JsVar *line) {
  if (!jsvHasChildren(history) || !line) return nullptr;
  for (JsVarRef r = history->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling) {
    JsVar *name = _jsvGetAddressOf(r);
    if (name->firstChild == jsvGetRef(line)) return jsvLockAgain(name);
  }
  return nullptr;
}

bool isHistoryEntry(JsVar *line) {
  JsvLocked history(historyArray(false));
  JsvLocked name(findInHistory(history.get(), line));
  return name.get() != nullptr;
}

// Before the text is changed in place: a recalled history entry is copied, so the history keeps
// what was recalled.
void detachFromHistory() {
  if (!hasUsedHistory) return;
  hasUsedHistory = false;
  if (!isHistoryEntry(inputLine)) return;
  JsVar *copy = jsvNewFromStringVar(inputLine, 0, SIZE_MAX);
  if (copy) setInputLineAndUnLock(copy);
}

// Appends at the end through the kept iterator: constant time per character.
void appendToInputLine(const char *text, size_t len) {
  if (!inputLineIterator.var) {
    size_t known = inputLen();
    jsvStringIteratorNew(&inputLineIterator, inputLine, 0);
    jsvStringIteratorGotoEnd(&inputLineIterator);
    inputLineLength = static_cast<long>(known);
  }
  for (size_t i = 0; i < len && inputLineIterator.var; i++)
    jsvStringIteratorAppend(&inputLineIterator, text[i]);
  if (inputLineIterator.var) inputLineLength += static_cast<long>(len);
  else inputLineLength = -1; // out of cells: what fits was kept
}

// The index where the text line holding `pos` starts, and where it ends (before its "\n").
size_t lineStartBefore(size_t pos) {
  size_t start = 0;
  JsvStringIterator it;
  for (jsvStringIteratorNew(&it, inputLine, 0); jsvStringIteratorHasChar(&it) &&
                                                jsvStringIteratorGetIndex(&it) < pos;
       jsvStringIteratorNext(&it))
    if (jsvStringIteratorGetChar(&it) == '\n') start = jsvStringIteratorGetIndex(&it) + 1;
  jsvStringIteratorFree(&it);
  return start;
}

bool hasNonWhitespaceFrom(JsVar *str, size_t pos) {
  bool found = false;
  JsvStringIterator it;
  for (jsvStringIteratorNew(&it, str, static_cast<uint32_t>(pos));
       jsvStringIteratorHasChar(&it) && !found; jsvStringIteratorNext(&it))
    found = !isWhitespace(jsvStringIteratorGetChar(&it));
  jsvStringIteratorFree(&it);
  return found;
}
} // namespace

JsVar *jsiGetInputLine() { return inputLine; }
size_t jsiGetInputCursorPos() { return inputCursorPos; }

// ================================================================================================
// The input line: drawing
// ================================================================================================
// Only relative moves, one cell per sequence; text positions become line and column first.
namespace {
void moveTerminalCursor(JsVar *str, size_t from, size_t to) {
  size_t fromLine, fromCol, toLine, toCol;
  jsvGetLineAndCol(str, from, &fromLine, &fromCol);
  jsvGetLineAndCol(str, to, &toLine, &toCol);
  if (toCol > fromCol) printRepeated("\033[C", toCol - fromCol);
  else printRepeated("\033[D", fromCol - toCol);
  if (toLine > fromLine) printRepeated("\033[B", toLine - fromLine);
  else printRepeated("\033[A", fromLine - toLine);
}

// The lengths of the text lines of str from the one holding `from`, and `from`'s column.
std::vector<size_t> lineLengthsFrom(JsVar *str, size_t from, size_t *col) {
  std::vector<size_t> lengths{0};
  size_t start = 0;
  JsvStringIterator it;
  for (jsvStringIteratorNew(&it, str, 0); jsvStringIteratorHasChar(&it);
       jsvStringIteratorNext(&it)) {
    bool newline = jsvStringIteratorGetChar(&it) == '\n';
    size_t idx = jsvStringIteratorGetIndex(&it);
    if (idx < from) {
      if (newline) start = idx + 1;
      continue;
    }
    if (newline) lengths.push_back(0);
    else lengths.back()++;
  }
  jsvStringIteratorFree(&it);
  // The part of the first line before `from` counts into its length.
  lengths.front() += from - start;
  *col = from - start + 1;
  return lengths;
}

// Erases from text position `from` to the end of the input on the screen and leaves the
// terminal cursor back at `from`; with erasePrompts the ':' of each later line goes too.
void eraseStringVarFrom(JsVar *str, size_t from, bool erasePrompts) {
  size_t col;
  std::vector<size_t> lengths = lineLengthsFrom(str, from, &col);
  printRepeated(" ", lengths[0] - col + 1);
  printRepeated("\x08", lengths[0]);
  for (size_t i = 1; i < lengths.size(); i++) {
    jsiConsolePrintString("\033[B");
    printRepeated(" ", lengths[i]);
    printRepeated("\x08", lengths[i]);
    if (erasePrompts) jsiConsolePrintString("\x08 ");
  }
  printRepeated("\033[A", lengths.size() - 1);
  printRepeated("\033[C", col - 1);
}

const char *promptText() { return jsiStatus & JSI_STATUS_IN_DEBUGGER ? "debug>" : ">"; }

// Prints from `from` to the end of the current text line; returns the characters printed.
size_t printRestOfTextLine(JsVar *str, size_t from) {
  size_t n = 0;
  JsvStringIterator it;
  for (jsvStringIteratorNew(&it, str, static_cast<uint32_t>(from)); jsvStringIteratorHasChar(&it);
       jsvStringIteratorNext(&it)) {
    char ch = jsvStringIteratorGetChar(&it);
    if (ch == '\n') break;
    jsiConsolePrintChar(ch);
    n++;
  }
  jsvStringIteratorFree(&it);
  return n;
}

// Takes the whole input off the screen from the cursor, leaving the terminal cursor where the
// text starts (just after the prompt).
void eraseWholeInput() {
  moveTerminalCursor(inputLine, inputCursorPos, 0);
  eraseStringVarFrom(inputLine, 0, true);
}
} // namespace

void jsiConsoleRemoveInputLine() {
  if (inputLineRemoved) return;
  inputLineRemoved = true;
  if (!jsiEcho() || !inputLine) return;
  eraseWholeInput();
  printRepeated("\x08", std::strlen(promptText()));
}

void jsiConsoleReturnInputLine() {
  if (!inputLineRemoved) return;
  inputLineRemoved = false;
  if (!jsiEcho()) return;
  jsiConsolePrintString(promptText());
  if (!inputLine) return;
  jsiConsolePrintStringVarWithNewLineChar(inputLine, 0, ':');
  moveTerminalCursor(inputLine, inputLen(), inputCursorPos);
}

void jsiClearInputLine() {
  jsiConsoleRemoveInputLine();
  JsVar *empty = jsvNewFromEmptyString();
  if (empty) setInputLineAndUnLock(empty);
  setCursor(0);
  hasUsedHistory = false;
}

void jsiReplaceInputLine(JsVar *newLine) {
  if (!jsvIsString(newLine)) return;
  // The editor appends in place: only a plain chain string is taken as it is (never a flat or
  // native string, nor a property's name).
  JsVar *line = jsvIsBasicString(newLine) ? jsvLockAgain(newLine)
                                          : jsvNewFromStringVar(newLine, 0, SIZE_MAX);
  if (!line) return;
  if (isDrawn()) {
    eraseWholeInput();
    jsiConsolePrintStringVarWithNewLineChar(line, 0, ':');
  }
  setInputLineAndUnLock(line);
  setCursor(inputLen());
  hasUsedHistory = false;
}

// ================================================================================================
// History
// ================================================================================================
void jsiHistoryAddLine(JsVar *newLine) {
  if (!newLine || jsvGetStringLength(newLine) == 0) return;
  JsvLocked history(historyArray(true));
  if (!history) return;
  if (JsvLocked same{jsvGetArrayIndexOf(history.get(), newLine, false)})
    jsvRemoveChild(history.get(), same.get());
  jsvArrayPush(history.get(), newLine);
}

bool jsiFreeMoreMemory() {
  JsvLocked history(historyArray(false));
  if (!history) return false;
  JsvLocked oldest(jsvArrayPopFirst(history.get()));
  return oldest.get() != nullptr;
}

namespace {
void changeToHistory(bool previous) {
  if (jsiStatus & JSI_STATUS_IN_DEBUGGER) return;
  JsvLocked history(historyArray(false));
  JsVarRef candidate = 0;
  if (JsvLocked current{findInHistory(history.get(), inputLine)})
    candidate = previous ? current->prevSibling : current->nextSibling;
  else if (previous && history)
    candidate = history->lastChild;
  if (!candidate) {
    if (previous) return;
    if (isDrawn()) eraseWholeInput();
    JsVar *empty = jsvNewFromEmptyString();
    if (empty) setInputLineAndUnLock(empty);
    setCursor(0);
    hasUsedHistory = false;
    return;
  }
  JsvLocked name(jsvLock(candidate));
  JsVar *line = jsvSkipName(name.get());
  if (!jsvIsString(line)) {
    jsvUnLock(line);
    return;
  }
  if (isDrawn()) {
    eraseWholeInput();
    jsiConsolePrintStringVarWithNewLineChar(line, 0, ':');
  }
  setInputLineAndUnLock(line);
  setCursor(inputLen());
  hasUsedHistory = true;
}
} // namespace

// ================================================================================================
// Editing
// ================================================================================================
namespace {
// Inserts text without line breaks at the cursor and draws it.
void insertAtCursor(const char *text, size_t len) {
  if (!len || !inputLine) return;
  detachFromHistory();
  bool draw = isDrawn();
  if (inputCursorPos < inputLen()) {
    JsVar *line = newSpliced(inputLine, inputCursorPos, text, len, inputCursorPos);
    if (!line) return;
    if (draw) {
      for (size_t i = 0; i < len; i++) jsiConsolePrintChar(text[i]);
      size_t printed = len + printRestOfTextLine(inputLine, inputCursorPos);
      jsiConsolePrintChar(' ');
      printRepeated("\x08", printed + 1);
    }
    size_t cursor = inputCursorPos;
    setInputLineAndUnLock(line);
    inputCursorPos = cursor;
  } else {
    appendToInputLine(text, len);
  }
  inputCursorPos += len;
  if (inputCursorPos > inputLen()) inputCursorPos = inputLen(); // the pool ran out
  if (draw)
    for (size_t i = 0; i < len; i++) jsiConsolePrintChar(text[i]);
}

void handleDelete(bool backwards) {
  size_t len = inputLen();
  if (backwards ? inputCursorPos == 0 : inputCursorPos >= len) return;
  size_t removed = backwards ? inputCursorPos - 1 : inputCursorPos;
  bool joinsLines = charAt(inputLine, removed) == '\n';
  JsVar *line = newSpliced(inputLine, removed, nullptr, 0, removed + 1);
  if (!line) return;
  bool draw = isDrawn();
  if (draw && joinsLines) eraseStringVarFrom(inputLine, inputCursorPos, true);
  if (draw && joinsLines && backwards) {
    jsiConsolePrintString("\x08 ");
    moveTerminalCursor(inputLine, inputCursorPos, removed);
  }
  if (draw && !joinsLines && backwards) jsiConsolePrintChar('\x08');
  JsvLocked old(jsvLockAgain(inputLine));
  setInputLineAndUnLock(line);
  setCursor(removed);
  if (!draw) return;
  if (joinsLines) {
    jsiConsolePrintStringVarWithNewLineChar(inputLine, inputCursorPos, ':');
    moveTerminalCursor(inputLine, inputLen(), inputCursorPos);
  } else {
    size_t printed = printRestOfTextLine(inputLine, inputCursorPos);
    jsiConsolePrintChar(' ');
    printRepeated("\x08", printed + 1);
  }
}

void moveCursorTo(size_t pos) {
  if (isDrawn()) moveTerminalCursor(inputLine, inputCursorPos, pos);
  setCursor(pos);
}

void handleHome() {
  size_t start = lineStartBefore(inputCursorPos);
  if (isDrawn()) printRepeated("\x08", inputCursorPos - start);
  setCursor(start);
}

void handleEnd() {
  bool draw = isDrawn();
  size_t pos = inputCursorPos;
  JsvStringIterator it;
  for (jsvStringIteratorNew(&it, inputLine, static_cast<uint32_t>(pos));
       jsvStringIteratorHasChar(&it) && jsvStringIteratorGetChar(&it) != '\n';
       jsvStringIteratorNext(&it), pos++)
    if (draw) jsiConsolePrintChar(jsvStringIteratorGetChar(&it));
  jsvStringIteratorFree(&it);
  setCursor(pos);
}

void handleLeft() {
  if (inputCursorPos == 0 || charAt(inputLine, inputCursorPos - 1) == '\n') return;
  if (isDrawn()) jsiConsolePrintString("\033[D");
  setCursor(inputCursorPos - 1);
}

void handleRight() {
  if (inputCursorPos >= inputLen() || charAt(inputLine, inputCursorPos) == '\n') return;
  if (isDrawn()) jsiConsolePrintString("\033[C");
  setCursor(inputCursorPos + 1);
}

void handleMoveUpDown(int delta) {
  size_t line, col;
  jsvGetLineAndCol(inputLine, inputCursorPos, &line, &col);
  size_t lines = jsvGetLinesInString(inputLine);
  size_t target = line;
  if (delta < 0 && target > 1) target--;
  if (delta > 0 && target < lines) target++;
  moveCursorTo(jsvGetIndexFromLineAndCol(inputLine, target, col));
}

// Up and down recall history on an empty line, or on a recalled line with the cursor at its end.
void handleUpDown(bool up) {
  bool recall = inputLen() == 0 || (inputCursorPos == inputLen() && isHistoryEntry(inputLine));
  if (recall) changeToHistory(up);
  else handleMoveUpDown(up ? -1 : 1);
}
} // namespace

// ================================================================================================
// Tab completion
// ================================================================================================
namespace {
constexpr size_t COMPLETION_MAX = 63;

struct Completion {
  std::string partial;       // the name being completed (its first k characters)
  std::vector<std::string> matches;
  std::string common;        // longest common prefix of the matches
};

void offerName(Completion &c, const char *name) {
  size_t len = std::strlen(name);
  if (len <= c.partial.size() || std::strncmp(name, c.partial.c_str(), c.partial.size())) return;
  for (const std::string &m : c.matches)
    if (m == name) return;
  if (c.matches.empty()) {
    c.common = name;
  } else {
    size_t n = 0;
    while (n < c.common.size() && c.common[n] == name[n]) n++;
    c.common.resize(n);
  }
  c.matches.emplace_back(name);
}

void offerNameVar(void *completion, JsVar *name) {
  char text[COMPLETION_MAX + 1];
  jsvGetString(name, text, sizeof text);
  offerName(*static_cast<Completion *>(completion), text);
}

// The value named by the object part of the completion (as the executor would find it).
[[nodiscard]] JsVar *lookUpObject(const char *name) {
  uint32_t saved = execInfo.execute.load();
  execInfo.execute.replace(~EXF_ASYNC_MASK, EXF_RUN);
  JsVar *value = jsvSkipNameAndUnLock(jspGetNamedVariable(name));
  execInfo.execute.replace(~EXF_ASYNC_MASK, saved);
  return value ? value : jswFindBuiltInFunction(nullptr, name);
}

// Finds the partial name before the cursor and the object it belongs to; false when there is
// nothing to complete.
bool findPartialName(std::string &objectName, std::string &partial, size_t &partialStart) {
  JsLex lex;
  jslInit(&lex, inputLine);
  bool hasPartial = false;
  while (lex.tok != TK_EOF && jslGetTokenStartIndex(&lex) < inputCursorPos) {
    if (lex.tok == TK_ID) {
      partial = jslGetTokenValueAsString(&lex);
      partialStart = jslGetTokenStartIndex(&lex);
      hasPartial = true;
    } else if (lex.tok == '.' && hasPartial) {
      objectName = partial;
      hasPartial = false;
    } else {
      objectName.clear();
      hasPartial = false;
    }
    jslGetNextToken(&lex);
  }
  jslKill(&lex);
  return hasPartial;
}

void printCompletionList(const std::vector<std::string> &matches) {
  if (!inputLineRemoved) moveTerminalCursor(inputLine, inputCursorPos, inputLen());
  inputLineRemoved = true;
  jsiConsolePrintString("\n\n");
  size_t column = 0; // characters on the current display line
  for (const std::string &m : matches) {
    if (column == 0) {
      jsiConsolePrintString(m.c_str());
      column = m.size();
      // A long first name has the line to itself rather than touching the next one.
      if (column >= 19) {
        jsiConsolePrintString("\n");
        column = 0;
      }
      continue;
    }
    printRepeated(" ", 20 - column);
    jsiConsolePrintString(m.c_str());
    jsiConsolePrintString("\n");
    column = 0;
  }
  if (column) jsiConsolePrintString("\n");
  jsiConsolePrintString("\n");
  jsiConsoleReturnInputLine();
}
} // namespace

void jsiTabComplete() {
  if (!jsvIsString(inputLine)) return;
  std::string objectName, partial;
  size_t partialStart = 0;
  if (!findPartialName(objectName, partial, partialStart)) return;
  size_t k = inputCursorPos - partialStart;
  if (k > partial.size()) return;
  Completion c;
  c.partial = partial.substr(0, k);
  JsvLocked object;
  if (!objectName.empty()) {
    object.reset(lookUpObject(objectName.substr(0, COMPLETION_MAX).c_str()));
    if (!object) return;
  } else {
    object.reset(jsvLockAgain(execInfo.root));
  }
  // Own properties with built-in and prototype members, as Object.getOwnPropertyNames would list
  // them with everything inherited from the built-in lists.
  jswrap_object_keys_or_property_names_cb(object.get(), true, true, offerNameVar, &c);
  if (c.matches.size() > 1) printCompletionList(c.matches);
  if (c.common.size() > c.partial.size()) {
    std::string rest = c.common.substr(c.partial.size(), COMPLETION_MAX - c.partial.size());
    insertAtCursor(rest.c_str(), rest.size());
  }
}

// ================================================================================================
// Executing lines
// ================================================================================================
namespace {
// Brackets balance and no block comment is left open: the text can run.
bool isInputComplete(JsVar *text) {
  JsLex lex;
  jslInit(&lex, text);
  int brackets = 0;
  bool complete = true;
  for (; lex.tok != TK_EOF; jslGetNextToken(&lex)) {
    int t = lex.tok;
    if (t == '(' || t == '[' || t == '{') brackets++;
    if (t == ')' || t == ']' || t == '}') brackets--;
    if (brackets < 0) break; // can never balance: run it and let the parser say why
    if (t == TK_UNFINISHED) complete = false;
  }
  jslKill(&lex);
  return complete && brackets <= 0;
}

void reportStackTrace() {
  if (JsvLocked trace{jspGetStackTrace()}) {
    jsiConsoleRemoveInputLine();
    jsiConsolePrintStringVar(trace.get());
  }
}

// After each callback the loop runs: the next callback's exception would replace this one.
void reportUncaught() {
  JsvLocked exception{jspGetException()};
  if (!exception) return;
  jsiConsoleRemoveInputLine();
  jsiConsolePrintf("Uncaught %v\n", exception.get());
  reportStackTrace();
}

// Reports what the last run left: an exception, an interruption, a stack trace.
void checkErrors() {
  if (JsvLocked exception{jspGetException()}) {
    jsiConsoleRemoveInputLine();
    jsiConsolePrintf("Uncaught %v\n", exception.get());
  }
  if (jspIsInterrupted() && !(jsiStatus & JSI_STATUS_LEAVE_DEBUGGER)) {
    jsiConsoleRemoveInputLine();
    jsiConsolePrintString("Execution Interrupted\n");
    jspSetInterrupted(false);
  }
  reportStackTrace();
}

void executeLine(JsVar *command) {
  JsvLocked result(jspEvaluateVar(command, nullptr, jsiLineNumberOffset));
  jsiHistoryAddLine(command);
  jsiLineNumberOffset = 0;
  if (jsiEcho() && !jspHasError()) {
    jsiConsolePrintChar('=');
    jsfPrintJSON(result.get(), JSONF_FOR_CONSOLE);
    jsiConsolePrintString("\n");
  }
}

// Enter splits the line when text follows the cursor, continues it when brackets are open, and
// otherwise runs the whole input.
void handleNewLine(bool execute) {
  bool draw = isDrawn();
  if (hasNonWhitespaceFrom(inputLine, inputCursorPos)) {
    JsVar *line = newSpliced(inputLine, inputCursorPos, "\n", 1, inputCursorPos);
    if (!line) return;
    if (draw) eraseStringVarFrom(inputLine, inputCursorPos, false);
    size_t cursor = inputCursorPos;
    setInputLineAndUnLock(line);
    hasUsedHistory = false;
    if (draw) {
      jsiConsolePrintStringVarWithNewLineChar(inputLine, cursor, ':');
      moveTerminalCursor(inputLine, inputLen(), cursor + 1);
    }
    setCursor(cursor + 1);
    return;
  }
  if (!execute || !isInputComplete(inputLine)) {
    moveCursorTo(inputLen()); // past any trailing blanks
    if (draw) jsiConsolePrintString("\n:");
    detachFromHistory();
    appendToInputLine("\n", 1);
    inputCursorPos = inputLen();
    return;
  }
  if (draw) jsiConsolePrintString("\n");
  if (!(jsiStatus & JSI_STATUS_ECHO_OFF_LINE)) inputLineRemoved = true;
  JsvLocked command(jsvStringTrimRight(inputLine));
  JsVar *empty = jsvNewFromEmptyString();
  if (empty) setInputLineAndUnLock(empty);
  setCursor(0);
  hasUsedHistory = false;
  if (command) executeLine(command.get());
  checkErrors();
  jsiStatus &= static_cast<uint16_t>(~JSI_STATUS_ECHO_OFF_LINE);
}
} // namespace

// ================================================================================================
// Keys
// ================================================================================================
namespace {
void insertChar(char ch) { insertAtCursor(&ch, 1); }

void handleControl(unsigned char c) {
  switch (c) {
  case 1: handleHome(); break;
  case 4: handleDelete(false); break;
  case 5: handleEnd(); break;
  case 8:
  case 127: handleDelete(true); break;
  case 9:
    if (jsiEcho()) jsiTabComplete();
    else insertAtCursor("    ", 4);
    break;
  case 10:
  case 13: handleNewLine(true); break;
  case 16:
    if (inputLen() == 0) jsiStatus |= JSI_STATUS_ECHO_OFF_LINE;
    break;
  case 21:
  case 23: jsiClearInputLine(); break;
  default: break; // any other control byte is ignored
  }
}

void handleAfterEscO(unsigned char c) {
  switch (c) {
  case 'M': handleNewLine(true); break; // keypad Enter
  case 'j': insertChar('*'); break;
  case 'k': insertChar('+'); break;
  case 'm': insertChar('-'); break;
  case 'o': insertChar('/'); break;
  case 'H': handleHome(); break;
  case 'F': handleEnd(); break;
  default: break;
  }
}

void handleCsiFinal(unsigned char c) {
  switch (c) {
  case 'A': handleUpDown(true); break;
  case 'B': handleUpDown(false); break;
  case 'C': handleRight(); break;
  case 'D': handleLeft(); break;
  case 'H': handleHome(); break; // Home and End as xterm sends them without a number
  case 'F': handleEnd(); break;
  default: break;
  }
}

void handleCsiNumberFinal(unsigned char c, uint16_t n) {
  if (c == 'd') {
    jsiLineNumberOffset = n;
    return;
  }
  if (c == 'H' && n == 2) {
    jsiClearInputLine();
    return;
  }
  if (c != '~') return;
  switch (n) {
  case 1: handleHome(); break;
  case 3: handleDelete(false); break;
  case 4: handleEnd(); break;
  case 5: moveCursorTo(0); break;
  case 6: moveCursorTo(inputLen()); break;
  default: break;
  }
}

// Inside ESC [ ...: parameter and intermediate bytes continue the sequence, a final byte ends it,
// anything else abandons it; so no part of an unknown sequence is ever typed into the line.
void handleCsiByte(unsigned char c) {
  bool digit = c >= '0' && c <= '9';
  if (digit) {
    inputStateNumber = inputState == IS_HAD_27_91 ? 0 : inputStateNumber;
    if (inputStateNumber < 6553) inputStateNumber = static_cast<uint16_t>(inputStateNumber * 10 +
                                                                          (c - '0'));
    inputState = IS_HAD_27_91_NUMBER;
    return;
  }
  if (c >= 0x20 && c <= 0x3F) { // ';', '?' and the like: a key with modifiers or a private mode
    inputStateExtraParameter = true;
    inputState = IS_HAD_27_91_NUMBER;
    return;
  }
  bool hadNumber = inputState == IS_HAD_27_91_NUMBER;
  bool extra = inputStateExtraParameter;
  inputState = IS_NONE;
  inputStateExtraParameter = false;
  if (c < 0x40 || c > 0x7E || extra) return;
  if (hadNumber) handleCsiNumberFinal(c, inputStateNumber);
  else handleCsiFinal(c);
}
} // namespace

void jsiHandleChar(char ch) {
  auto c = static_cast<unsigned char>(ch);
  if (!inputLine) return;
  if (c == 0) {
    inputState = IS_NONE;
    inputStateExtraParameter = false;
    return;
  }
  if (c == 27) {
    inputState = IS_HAD_27;
    inputStateExtraParameter = false;
    return;
  }
  if (inputState == IS_HAD_27 && c == '\n') {
    inputState = IS_NONE;
    handleNewLine(false);
    return;
  }
  if (c < 32 || c == 127) {
    // A control byte ends a bare ESC or ESC O; inside ESC [ it acts and the sequence goes on.
    if (inputState == IS_HAD_27 || inputState == IS_HAD_27_79) inputState = IS_NONE;
    handleControl(c);
    return;
  }
  switch (inputState) {
  case IS_HAD_27:
    inputState = c == 'O' ? IS_HAD_27_79 : c == '[' ? IS_HAD_27_91 : IS_NONE;
    return;
  case IS_HAD_27_79:
    inputState = IS_NONE;
    handleAfterEscO(c);
    return;
  case IS_HAD_27_91:
  case IS_HAD_27_91_NUMBER: handleCsiByte(c); return;
  default: insertChar(ch); return;
  }
}

void jsiHandleIOEventForConsole(const IOEvent *event) {
  jsiSetBusy(BUSY_EXECUTING, true);
  unsigned n = jshEventCharCount(*event);
  for (unsigned i = 0; i < n; i++) jsiHandleChar(static_cast<char>(event->data[i]));
  jsiSetBusy(BUSY_EXECUTING, false);
}

// ================================================================================================
// Callbacks and the event queue
// ================================================================================================
bool jsiExecuteEventCallback(JsVar *thisVar, JsVar *callback, unsigned argCount, JsVar **args) {
  JsvLocked cb(jsvSkipName(callback));
  if (!cb) return true;
  if (jsvIsArray(cb.get())) {
    for (JsVarRef r = cb->firstChild; r;) {
      JsvLocked name(jsvLock(r));
      JsvLocked element(jsvSkipName(name.get()));
      if (!jsiExecuteEventCallback(thisVar, element.get(), argCount, args)) {
        interruptedDuringEvent = true;
        return false;
      }
      r = name->nextSibling;
    }
    return true;
  }
  if (jsvIsFunction(cb.get())) {
    jsvUnLock(jspExecuteFunction(cb.get(), thisVar, static_cast<int>(argCount), args));
  } else if (jsvIsString(cb.get())) {
    jsvUnLock(jspEvaluateVar(cb.get(), nullptr, 0));
  } else {
    jsError("Unknown type of callback in Event Queue");
  }
  if (jspIsInterrupted() || jsiTimeSinceCtrlC < jshGetTimeFromMilliseconds(100)) {
    interruptedDuringEvent = true;
    return false;
  }
  return true;
}

bool jsiExecuteEventCallbackArgsArray(JsVar *thisVar, JsVar *callback, JsVar *argsArray) {
  unsigned count = jsvIsArray(argsArray) ? static_cast<unsigned>(jsvGetArrayLength(argsArray)) : 0;
  std::vector<JsVar *> args(count);
  if (count) jsvGetArrayItems(argsArray, count, args.data());
  bool completed = jsiExecuteEventCallback(thisVar, callback, count, args.data());
  jsvUnLockMany(count, args.data());
  return completed;
}

void jsiQueueEvents(JsVar *thisVar, JsVar *callback, JsVar **args, int argCount) {
  if (!events) return;
  JsvLocked event(jsvNewWithFlags(JSV_OBJECT));
  JsvLocked func(jsvSkipName(callback));
  if (!event) return;
  if (argCount > 0)
    jsvObjectSetChildAndUnLock(event.get(), "args",
                               jsvNewArray(args, static_cast<unsigned>(argCount)));
  if (thisVar) jsvObjectSetChild(event.get(), "this", thisVar);
  jsvObjectSetChild(event.get(), "func", func.get());
  jsvArrayPush(events, event.get());
}

void jsiQueueObjectCallbacks(JsVar *object, const char *callbackName, JsVar **args, int argCount) {
  JsvLocked callback(jsvObjectGetChild(object, callbackName, 0));
  if (callback) jsiQueueEvents(object, callback.get(), args, argCount);
}

bool jsiObjectHasCallbacks(JsVar *object, const char *callbackName) {
  JsvLocked callback(jsvObjectGetChild(object, callbackName, 0));
  return callback.get() != nullptr;
}

void jsiExecuteObjectCallbacks(JsVar *object, const char *callbackName, JsVar **args,
                               int argCount) {
  JsvLocked callback(jsvObjectGetChild(object, callbackName, 0));
  if (callback)
    jsiExecuteEventCallback(object, callback.get(), static_cast<unsigned>(argCount), args);
}

namespace {
// Runs queued records in order, those that callbacks queue included; an interrupted callback
// leaves the rest for later passes.
void executeEvents() {
  if (!jsvHasChildren(events) || !events->firstChild) return;
  jsiSetBusy(BUSY_EXECUTING, true);
  bool completed = true;
  while (completed && events->firstChild) {
    JsvLocked name(jsvArrayPopFirst(events));
    JsvLocked event(jsvSkipName(name.get()));
    JsvLocked func(jsvObjectGetChild(event.get(), "func", 0));
    JsvLocked thisVar(jsvObjectGetChild(event.get(), "this", 0));
    JsvLocked args(jsvObjectGetChild(event.get(), "args", 0));
    completed = jsiExecuteEventCallbackArgsArray(thisVar.get(), func.get(), args.get());
    reportUncaught();
  }
  jsiSetBusy(BUSY_EXECUTING, false);
  if (jspIsInterrupted() || jsiTimeSinceCtrlC < jshGetTimeFromMilliseconds(100))
    interruptedDuringEvent = true;
}
} // namespace

// ================================================================================================
// Timers and watches
// ================================================================================================
namespace {
int64_t getLongChild(JsVar *obj, const char *name) {
  return jsvGetLongIntegerAndUnLock(jsvObjectGetChild(obj, name, 0));
}
void setLongChild(JsVar *obj, const char *name, int64_t value) {
  jsvObjectSetChildAndUnLock(obj, name, jsvNewFromLongInteger(value));
}
bool getBoolChild(JsVar *obj, const char *name) {
  return jsvGetBoolAndUnLock(jsvObjectGetChild(obj, name, 0));
}
Pin getPinChild(JsVar *obj, const char *name) {
  return jshGetPinFromVarAndUnLock(jsvObjectGetChild(obj, name, 0));
}
double secondsFromTime(JsSysTime time) { return jshGetMillisecondsFromTime(time) / 1000; }

// The array element (its name, locked) whose value is this very record.
[[nodiscard]] JsVar *findRecordName(JsVar *array, JsVar *record) {
  if (!jsvHasChildren(array) || !record) return nullptr;
  for (JsVarRef r = array->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling)
    if (_jsvGetAddressOf(r)->firstChild == jsvGetRef(record)) return jsvLock(r);
  return nullptr;
}

void stopWatchingUnusedPin(Pin pin) {
  if (!jsiIsWatchingPin(pin)) jshPinWatch(pin, false);
}

// Takes a watch out of "watches" and stops watching its pin unless another watch uses it.
void removeWatch(JsVar *watch) {
  JsvLocked watches(jsiGetWatchArray());
  if (JsvLocked name{findRecordName(watches.get(), watch)}) jsvRemoveChild(watches.get(), name.get());
  stopWatchingUnusedPin(getPinChild(watch, "pin"));
}

[[nodiscard]] JsVar *newWatchEvent(JsVar *lastTime, double time, Pin pin, bool state) {
  JsVar *event = jsvNewWithFlags(JSV_OBJECT);
  if (!event) return nullptr;
  jsvObjectSetChild(event, "lastTime", lastTime);
  jsvObjectSetChildAndUnLock(event, "time", jsvNewFromFloat(time));
  jsvObjectSetChildAndUnLock(event, "pin", jsvNewFromPin(pin));
  jsvObjectSetChildAndUnLock(event, "state", jsvNewFromBool(state));
  return event;
}

// Step 2 and 3 of a watch event: the edge filter, then the callback with the event object.
void runWatch(JsVar *watch, Pin pin, bool state, double time) {
  if (!jsiShouldExecuteWatch(watch, state)) {
    jsvObjectSetChildAndUnLock(watch, "lastTime", jsvNewFromFloat(time));
    return;
  }
  JsvLocked lastTime(jsvObjectGetChild(watch, "lastTime", 0));
  JsvLocked event(newWatchEvent(lastTime.get(), time, pin, state));
  JsvLocked callback(jsvObjectGetChild(watch, "callback", 0));
  JsVar *arg = event.get();
  bool completed = jsiExecuteEventCallback(nullptr, callback.get(), 1, &arg);
  reportUncaught();
  bool repeats = getBoolChild(watch, "recur");
  if (!completed && repeats) {
    jsError("Ctrl-C while processing watch - removing it.");
    jsErrorFlagsSet(JSERR_CALLBACK);
  }
  if (!completed || !repeats) removeWatch(watch);
  jsvObjectSetChildAndUnLock(watch, "lastTime", jsvNewFromFloat(time));
}

// A debounced edge: restarts the debounce timer, or starts one; an edge that arrives after the
// pending timer was already due first delivers the state that timer was waiting to report.
void debounceWatch(JsVar *watch, Pin pin, bool state, JsSysTime t, JsSysTime debounce) {
  bool oldState = getBoolChild(watch, "state");
  jsvObjectSetChildAndUnLock(watch, "state", jsvNewFromBool(state));
  if (JsvLocked timeout{jsvObjectGetChild(watch, "timeout", 0)}) {
    JsSysTime due = jsiLastIdleTime + getLongChild(timeout.get(), "time");
    setLongChild(timeout.get(), "time", t + debounce - jsiLastIdleTime);
    if (due >= t) return;
    runWatch(watch, pin, oldState, secondsFromTime(due - debounce));
    return;
  }
  JsvLocked timer(jsvNewWithFlags(JSV_OBJECT));
  if (!timer) return;
  jsvObjectSetChild(timer.get(), "watch", watch);
  setLongChild(timer.get(), "time", t + debounce - jsiLastIdleTime);
  JsvLocked callback(jsvObjectGetChild(watch, "callback", 0));
  jsvObjectSetChild(timer.get(), "callback", callback.get());
  jsvObjectSetChildAndUnLock(timer.get(), "pin", jsvNewFromPin(pin));
  if (jsiTimerAdd(timer.get()) >= 0) jsvObjectSetChild(watch, "timeout", timer.get());
}

// The watches of the event's channel, by id. Ids are read first so that callbacks may add and
// remove watches while the event is handled.
void handleWatchEvent(const IOEvent &ev) {
  JsSysTime t = jshGetEventTime(ev, jshGetSystemTime());
  bool state = ev.flags & EV_WATCH_STATE;
  std::vector<JsVarInt> ids;
  {
    JsvLocked watches(jsiGetWatchArray());
    if (!watches) return;
    for (JsVarRef r = watches->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling)
      if (jsvIsIntegerKeyName(_jsvGetAddressOf(r))) ids.push_back(jsvGetNameIndex(_jsvGetAddressOf(r)));
  }
  for (JsVarInt id : ids) {
    JsvLocked watches(jsiGetWatchArray());
    JsvLocked watch(jsvGetArrayItem(watches.get(), id));
    if (!jsvIsObject(watch.get())) continue;
    Pin pin = getPinChild(watch.get(), "pin");
    if (!jshIsEventForPin(&ev, pin)) continue;
    JsSysTime debounce = getLongChild(watch.get(), "debounce");
    if (debounce > 0) debounceWatch(watch.get(), pin, state, t, debounce);
    else runWatch(watch.get(), pin, state, secondsFromTime(t));
  }
}

// A due debounce timer reports the state of the edge that started it, at that edge's time.
bool runDebounceTimer(JsVar *timer, JsVar *watch, JsSysTime time, JsVar *callback) {
  JsSysTime debounce = getLongChild(watch, "debounce");
  double edgeTime = secondsFromTime(jsiLastIdleTime + time - debounce);
  bool state = getBoolChild(watch, "state");
  JsvLocked lastTime(jsvObjectGetChild(watch, "lastTime", 0));
  jsvObjectSetChildAndUnLock(watch, "lastTime", jsvNewFromFloat(edgeTime));
  bool completed = true;
  if (jsiShouldExecuteWatch(watch, state)) {
    JsvLocked event(newWatchEvent(lastTime.get(), edgeTime, getPinChild(timer, "pin"), state));
    JsVar *arg = event.get();
    completed = jsiExecuteEventCallback(nullptr, callback, 1, &arg);
    reportUncaught();
    if (!getBoolChild(watch, "recur")) removeWatch(watch);
  }
  jsvRemoveNamedChild(watch, "timeout");
  return completed;
}

// One due timer: its callback, then the next due time of an interval or its removal.
void runTimer(JsVar *timers, JsVar *timerName, JsVar *timer, JsSysTime time,
              JsSysTime *timeUntilNext) {
  JsvLocked callback(jsvObjectGetChild(timer, "callback", 0));
  JsvLocked watch(jsvObjectGetChild(timer, "watch", 0));
  bool completed;
  if (watch) {
    completed = runDebounceTimer(timer, watch.get(), time, callback.get());
  } else {
    JsvLocked args(jsvObjectGetChild(timer, "args", 0));
    completed = jsiExecuteEventCallbackArgsArray(nullptr, callback.get(), args.get());
    reportUncaught();
  }
  JsvLocked interval(jsvObjectGetChild(timer, "interval", 0));
  if (interval && !completed) {
    jsError("Ctrl-C while processing interval - removing it.");
    jsErrorFlagsSet(JSERR_CALLBACK);
  }
  if (interval && completed) {
    // changeInterval inside the callback has already set the next time.
    JsSysTime stored = getLongChild(timer, "time");
    if (stored == time) {
      time += jsvGetLongInteger(interval.get());
      setLongChild(timer, "time", time);
    } else {
      time = stored;
    }
    if (time < *timeUntilNext) *timeUntilNext = time > 0 ? time : 0;
    return;
  }
  if (jsvIsChild(timers, timerName)) jsvRemoveChild(timers, timerName);
}

// Every timer's time is brought to the new idle time first, so a walk cut short by a callback
// that changed the timers delays none of the timers it did not reach; those that are due run in
// id order until the list changes, the rest on the next pass.
bool timerWalk(JsSysTime delta, JsSysTime *timeUntilNext) {
  JsvLocked timers(jsiGetTimerArray());
  if (!timers) return false;
  for (JsVarRef r = delta ? timers->firstChild : 0; r; r = _jsvGetAddressOf(r)->nextSibling) {
    JsvLocked timer(jsvSkipName(_jsvGetAddressOf(r)));
    if (jsvIsObject(timer.get()))
      setLongChild(timer.get(), "time", getLongChild(timer.get(), "time") - delta);
  }
  bool didWork = false;
  JsvObjectIterator it;
  jsvObjectIteratorNew(&it, timers.get());
  while (jsvObjectIteratorHasValue(&it) && !(jsiStatus & JSI_STATUS_TIMERS_CHANGED)) {
    JsvLocked name(jsvObjectIteratorGetKey(&it));
    JsvLocked timer(jsvObjectIteratorGetValue(&it));
    jsvObjectIteratorNext(&it); // a callback that removes timers also sets TIMERS_CHANGED
    if (!jsvIsObject(timer.get())) continue;
    JsSysTime time = getLongChild(timer.get(), "time");
    if (time > 0) {
      if (time < *timeUntilNext) *timeUntilNext = time;
      continue;
    }
    didWork = true;
    jsiSetBusy(BUSY_EXECUTING, true);
    runTimer(timers.get(), name.get(), timer.get(), time, timeUntilNext);
  }
  bool cutShort = jsvObjectIteratorHasValue(&it);
  jsvObjectIteratorFree(&it);
  if (cutShort) *timeUntilNext = 0; // not all were looked at: another pass follows at once
  return didWork;
}
} // namespace

int jsiTimerAdd(JsVar *timer) {
  JsvLocked timers(jsiGetTimerArray());
  if (!timers) return -1;
  JsVarInt next = jsvArrayAddToEnd(timers.get(), timer, 1);
  return next > 0 ? static_cast<int>(next - 1) : -1;
}

void jsiTimersChanged() { jsiStatus |= JSI_STATUS_TIMERS_CHANGED; }

JsVar *jsiGetTimerArray() { return jsvLockSafe(timerArray); }
JsVar *jsiGetWatchArray() { return jsvLockSafe(watchArray); }

bool jsiIsWatchingPin(Pin pin) {
  JsvLocked watches(jsiGetWatchArray());
  if (!watches) return false;
  for (JsVarRef r = watches->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling) {
    JsvLocked watch(jsvSkipName(_jsvGetAddressOf(r)));
    if (jsvIsObject(watch.get()) && getPinChild(watch.get(), "pin") == pin) return true;
  }
  return false;
}

bool jsiShouldExecuteWatch(JsVar *watch, bool state) {
  JsVarInt edge = jsvGetIntegerAndUnLock(jsvObjectGetChild(watch, "edge", 0));
  return edge == 0 || (edge > 0 && state) || (edge < 0 && !state);
}

bool jsiHasTimers() {
  JsvLocked timers(jsiGetTimerArray());
  return timers && timers->firstChild != 0;
}

// ================================================================================================
// Serial input
// ================================================================================================
namespace {
void appendEventChars(JsVar *str, const IOEvent &ev, unsigned bytesize) {
  char chars[4];
  unsigned n = jshEventCharCount(ev);
  for (unsigned i = 0; i < n; i++)
    chars[i] = static_cast<char>(bytesize < 8 ? ev.data[i] & ((1u << bytesize) - 1) : ev.data[i]);
  jsvAppendStringBuf(str, chars, n);
}
} // namespace

int jsiHandleIOEventForUSART(JsVar *usartClass, const IOEvent *event) {
  unsigned bytesize = 8;
  if (JsvLocked options{jsvObjectGetChild(usartClass, "_options", 0)}) {
    JsVarInt bs = jsvGetIntegerAndUnLock(jsvObjectGetChild(options.get(), "bytesize", 0));
    if (bs >= 7 && bs <= 9) bytesize = static_cast<unsigned>(bs);
  }
  JsvLocked data(jsvNewFromEmptyString());
  if (!data) return 0;
  appendEventChars(data.get(), *event, bytesize);
  IOEventFlags device = jshDeviceOf(event->flags);
  int more = 0;
  IOEvent next;
  while (jshIsTopEvent(device) && jshPopIOEvent(&next)) {
    appendEventChars(data.get(), next, bytesize);
    more++;
  }
  JsVar *arg = data.get();
  jsiExecuteObjectCallbacks(usartClass, "#ondata", &arg, 1);
  return more;
}

// ================================================================================================
// Start and stop
// ================================================================================================
namespace {
constexpr const char *BANNER = R"(
  ___  _   _  ___  ____  _   _   _   _   _ _____
 / _ \| | | |/ _ \|  _ \| | | | / \ | \ | | ____|
| | | | | | | | | | |_) | | | |/ _ \|  \| |  _|
| |_| | |_| | |_| |  _ < \ V // ___ \ |\  | |___
 \__\_\\___/ \___/|_| \_\ \_//_/   \_\_| \_|_____|
 1v85 (c) 2026 the quorvane developers

 quorvane is free software, kept going by the people who use it.
)";

JsVarRef holdHiddenArray(const char *name) {
  JsvLocked arr(jsvObjectGetChild(execInfo.hiddenRoot, name, JSV_ARRAY));
  if (!arr) return 0;
  jsvRef(arr.get());
  return jsvGetRef(arr.get());
}

void dropHiddenArray(JsVarRef &ref) {
  if (ref) jsvUnRefRef(ref);
  ref = 0;
}

void forEachWatchedPin(bool watch) {
  JsvLocked watches(jsiGetWatchArray());
  if (!watches) return;
  for (JsVarRef r = watches->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling) {
    JsvLocked record(jsvSkipName(_jsvGetAddressOf(r)));
    Pin pin = getPinChild(record.get(), "pin");
    if (jshIsPinValid(pin)) jshPinWatch(pin, watch);
  }
}

void runInitCode() {
  JsvLocked code(jsvObjectGetChild(execInfo.hiddenRoot, "init", 0));
  if (!code) return;
  jsvUnLock(jspEvaluateVar(code.get(), nullptr, 0));
  jsvRemoveNamedChild(execInfo.hiddenRoot, "init");
}

void runOnInit() {
  if (JsvLocked onInit{jsvObjectGetChild(execInfo.root, "onInit", 0)}) {
    jsiConsoleRemoveInputLine();
    if (jsiEcho()) jsiConsolePrintString("Running onInit()...\n");
    jsiExecuteEventCallback(nullptr, onInit.get(), 0, nullptr);
  }
  JsvLocked q(jsvObjectGetChild(execInfo.root, "Q", 0));
  if (JsvLocked onInit{jsvHasChildren(q.get()) ? jsvObjectGetChild(q.get(), "#oninit", 0) : nullptr})
    jsiExecuteEventCallback(nullptr, onInit.get(), 0, nullptr);
}

void printBanner() {
  jsiConsolePrintString(BANNER);
  jsiConsolePrintString("\n");
  inputLineRemoved = true;
}
} // namespace

void jsiSoftInit() {
  jsiInstallHooks();
  jsErrorFlags = 0;
  events = jsvNewArray(nullptr, 0);
  jsvStringIteratorFree(&inputLineIterator);
  jsvUnLock(inputLine);
  inputLine = jsvNewFromEmptyString();
  inputLineLength = -1;
  inputCursorPos = 0;
  jsiLineNumberOffset = 0;
  hasUsedHistory = false;
  jsiStatus &= static_cast<uint16_t>(~JSI_STATUS_DEEP_SLEEP);
  pinBusyIndicator = NO_PIN;
  pinSleepIndicator = NO_PIN;
  timerArray = holdHiddenArray("timers");
  watchArray = holdHiddenArray("watches");
  jsiLastIdleTime = jshGetSystemTime();
  jsiTimeSinceCtrlC = 0xFFFFFFFF;
  jswInit();
  runInitCode();
  forEachWatchedPin(true);
  runOnInit();
}

void jsiSoftKill() {
  inputCursorPos = 0;
  inputLineCursorMoved();
  jsvUnLock(inputLine);
  inputLine = nullptr;
  jswKill();
  jsvUnLock(events);
  events = nullptr;
  dropHiddenArray(timerArray);
  forEachWatchedPin(false);
  dropHiddenArray(watchArray);
  if (execInfo.hiddenRoot) {
    JsvLocked init(jsvNewFromEmptyString());
    if (init) {
      JsvStringIterator it;
      jsvStringIteratorNew(&it, init.get(), 0);
      jsiDumpHardwareInitialisation(jsvStringIteratorPrintfCallback, &it, false);
      jsvStringIteratorFree(&it);
      jsvObjectSetChild(execInfo.hiddenRoot, "init", init.get());
    }
  }
}

void jsiSemiInit(bool autoLoad) {
  jspInit();
  pinBusyIndicator = NO_PIN;
  interruptedDuringEvent = false;
  jsiStatus = 0;
  loopsIdling = 0;
  if (autoLoad && jsfFlashContainsCode()) {
    jspSoftKill();
    jsvSoftKill();
    jsfLoadFromFlash();
    jsvSoftInit();
    jspSoftInit();
    jsiSoftInit();
    if (jsiEcho()) jsiConsolePrintString("\n");
    inputLineRemoved = true;
    return;
  }
  jsiSoftInit();
  if (jsiEcho()) printBanner();
}

namespace {
void printToConsole(const char *text) { jsiConsolePrintString(text); }
void showTransmitBusy(bool busy) { jsiSetBusy(BUSY_TRANSMITTING, busy); }
} // namespace

void jsiInstallHooks() {
  jsConsoleHooks = {printToConsole, jsiConsoleRemoveInputLine};
  jsvPoolHooks = {jsiFreeMoreMemory};
  jshDeviceHooks = {showTransmitBusy};
  jseLoopHooks = {jsiQueueEvents, jsiExecuteEventCallback};
}

void jsiInit(bool autoLoad) {
  jshSetConsoleDevice(DEV_TERMINAL);
  jsiSemiInit(autoLoad);
}

void jsiKill() {
  jsiSoftKill();
  jspKill();
}

// ================================================================================================
// The loop
// ================================================================================================
namespace {
bool handleInputEvents() {
  bool didWork = false;
  unsigned n = jshGetEventsUsed();
  IOEvent ev;
  while (n > 0 && jshPopIOEvent(&ev)) {
    n--;
    didWork = true;
    jsiSetBusy(BUSY_EXECUTING, true);
    loopsIdling = 0;
    IOEventFlags device = jshDeviceOf(ev.flags);
    if (device == jsiGetConsoleDevice()) {
      jsiHandleIOEventForConsole(&ev);
    } else if (jshIsSerialDevice(device)) {
      JsvLocked serial(jsvObjectGetChild(execInfo.root, jshGetDeviceString(device), 0));
      if (serial) {
        auto more = static_cast<unsigned>(jsiHandleIOEventForUSART(serial.get(), &ev));
        n = more < n ? n - more : 0;
      }
    } else if (jshIsSerialStatusDevice(device)) {
      auto port = static_cast<IOEventFlags>(device - 6);
      JsvLocked serial(jsvObjectGetChild(execInfo.root, jshGetDeviceString(port), 0));
      if (serial && (ev.flags & EV_SERIAL_STATUS_FRAMING_ERR))
        jsiExecuteObjectCallbacks(serial.get(), "#onframing", nullptr, 0);
      if (serial && (ev.flags & EV_SERIAL_STATUS_PARITY_ERR))
        jsiExecuteObjectCallbacks(serial.get(), "#onparity", nullptr, 0);
    } else if (jshIsWatchDevice(device)) {
      handleWatchEvent(ev);
    }
    jsiSetBusy(BUSY_EXECUTING, false);
  }
  return didWork;
}

// A reset, save or load asked for by a built-in: run here, with no cell held by the pass.
void handlePendingRequests() {
  uint16_t pending = jsiStatus;
  if (!(pending & (JSI_STATUS_RESET_PENDING | JSI_STATUS_SAVE_PENDING | JSI_STATUS_LOAD_PENDING)))
    return;
  jsiSetBusy(BUSY_EXECUTING, true);
  jsiConsoleRemoveInputLine(); // the line being typed does not survive the cycle
  if (pending & JSI_STATUS_RESET_PENDING) {
    jsiStatus &= static_cast<uint16_t>(~JSI_STATUS_RESET_PENDING);
    jsiSoftKill();
    jspKill();
    jsvKill();
    jshReset();
    jsvInit();
    jspInit();
    interruptedDuringEvent = false;
    jsiStatus = 0;
    pinBusyIndicator = NO_PIN;
    jsiSoftInit();
    if (jsiEcho()) printBanner();
  }
  if (pending & JSI_STATUS_SAVE_PENDING) {
    jsiStatus &= static_cast<uint16_t>(~JSI_STATUS_SAVE_PENDING);
    jsvGarbageCollect();
    jsiSoftKill();
    jspSoftKill();
    jsvSoftKill();
    jsfSaveToFlash();
    jshReset();
    jsvSoftInit();
    jspSoftInit();
    jsiSoftInit();
  }
  if (pending & JSI_STATUS_LOAD_PENDING) {
    jsiStatus &= static_cast<uint16_t>(~JSI_STATUS_LOAD_PENDING);
    jsiSoftKill();
    jspSoftKill();
    jsvSoftKill();
    jshReset();
    jsfLoadFromFlash();
    jsvSoftInit();
    jspSoftInit();
    jsiSoftInit();
  }
  jsiSetBusy(BUSY_EXECUTING, false);
}
} // namespace

void jsiIdle() {
  if (loopsIdling < 255) loopsIdling++;
  bool didWork = handleInputEvents();

  if (jshGetEventsUsed() <= IOBUFFER_XON) {
    jshSetFlowControlXON(DEV_TERMINAL, true);
    jshSetFlowControlXON(DEV_SERIAL1, true);
  }

  JsSysTime now = jshGetSystemTime();
  JsSysTime delta = now - jsiLastIdleTime;
  uint64_t sinceCtrlC = uint64_t{jsiTimeSinceCtrlC} + static_cast<uint64_t>(delta > 0 ? delta : 0);
  jsiTimeSinceCtrlC = sinceCtrlC > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(sinceCtrlC);
  jsiLastIdleTime = now;
  jsiStatus &= static_cast<uint16_t>(~JSI_STATUS_TIMERS_CHANGED);

  JsSysTime timeUntilNext = TIME_FOREVER;
  didWork |= timerWalk(delta, &timeUntilNext);

  if (jswIdle() || didWork) {
    jsiSetBusy(BUSY_EXECUTING, false);
    loopsIdling = 0;
  } else if (jsvHasChildren(events) && events->firstChild) {
    loopsIdling = 0;
  }

  if (!jspIsInterrupted()) executeEvents();
  if (interruptedDuringEvent) {
    jspSetInterrupted(false);
    interruptedDuringEvent = false;
    jsiConsoleRemoveInputLine();
    jsiConsolePrintString("Execution Interrupted during event processing.\n");
  }

  handlePendingRequests();

  if (loopsIdling == 1 && jshGetTimeFromMilliseconds(10) < timeUntilNext &&
      jsvMoreFreeVariablesThan(32)) {
    jsiSetBusy(BUSY_EXECUTING, true);
    jsvGarbageCollect();
    jsiSetBusy(BUSY_EXECUTING, false);
  }

  // A Ctrl-C at the prompt is dealt with by jsiLoop before the input thread turns it into an
  // interruption, so the loop does not sleep on one.
  bool ctrlC = execInfo.execute.load() & (EXF_CTRL_C | EXF_CTRL_C_WAIT);
  if (loopsIdling >= 2 && !jshHasEvents() && !jshHasTransmitData() && !ctrlC) {
    jshSleep(timeUntilNext);
  }
}

bool jsiLoop() {
  jshIdle();
  jsiIdle();
  checkErrors();
  // Ctrl-C with nothing running: the line is dropped; on an empty line it also cancels the
  // callbacks of the next 100 ms.
  if (execInfo.execute.load() & (EXF_CTRL_C | EXF_CTRL_C_WAIT)) {
    execInfo.execute.clear(EXF_CTRL_C | EXF_CTRL_C_WAIT);
    if (inputLine && inputLen() == 0) jsiTimeSinceCtrlC = 0;
    jsiClearInputLine();
  }
  if (inputLineRemoved) jsiConsoleReturnInputLine();
  return loopsIdling == 0;
}

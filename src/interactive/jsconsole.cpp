// The console: output towards the console device, and the line editor with its input line,
// history, tab completion and the running of complete lines. Owns the editor state (the input
// line, cursor, escape-sequence state) and the hidden-root "history" array (saved with the pool).
// Main thread only; the console device itself is jsdevices'. Cells returned are locked;
// arguments are borrowed unless a name ends in AndUnLock.
#include "jsconsole.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jsdebugger.h"
#include "jshardware.h"
#include "jsinteractive.h"
#include "jsjson.h"
#include "jslex.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvar.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrap_object.h"
#include "jswrapper.h"

namespace {
// The text model is kept whether or not it is drawn.
JsVar *inputLine = nullptr;    // the text being edited, locked; may hold "\n"s
size_t inputCursorPos = 0;     // 0 .. length
bool inputLineRemoved = false; // prompt and line are off the screen
long inputLineLength = -1;     // cached length, -1 when unknown
// At the end of inputLine while appending (var set). A plain record, not an owner: it is kept
// between key presses and dropped wherever the line or the cursor changes.
JsvStringIterator inputLineIterator{};
uint8_t inputState = 0; // escape sequence: 0 none, 2 ESC, 3 ESC O, 4 ESC [, 5 ESC [ n
uint16_t inputStateNumber = 0;
bool inputStateExtraParameter = false; // ESC [ n ; m ...: a modified key, ignored
uint16_t jsiLineNumberOffset = 0;
bool hasUsedHistory = false; // inputLine is (or was) a history entry itself
bool endRequested = false;   // Ctrl-D on an empty line

enum : uint8_t {
  IS_NONE = 0,
  IS_HAD_27 = 2,
  IS_HAD_27_79 = 3,
  IS_HAD_27_91 = 4,
  IS_HAD_27_91_NUMBER = 5,
};

constexpr const char *HISTORY_NAME = "history";
} // namespace

// ================================================================================================
// Console output and the console device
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
  for (JsvStringIter it(str, static_cast<uint32_t>(startIdx)); it.has(); it.next()) {
    char ch = it.ch();
    if (ch == '\n') {
      jsiConsolePrintString("\n");
      if (prefix) jsiConsolePrintChar(prefix);
    } else {
      jsiConsolePrintChar(ch);
    }
  }
}

void jsiConsolePrintStringVar(JsVar *str) {
  JsvLocked text(jsvAsString(str));
  jsiConsolePrintStringVarWithNewLineChar(text.get(), 0, 0);
}

void jsiConsolePrintPosition(JsLex *lex, size_t tokenPos) {
  jslPrintPosition(consolePut, nullptr, lex, tokenPos);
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
  for (JsvStringIter it(inputLine, 0); it.has() && it.index() < pos; it.next())
    if (it.ch() == '\n') start = it.index() + 1;
  return start;
}

bool hasNonWhitespaceFrom(JsVar *str, size_t pos) {
  bool found = false;
  for (JsvStringIter it(str, static_cast<uint32_t>(pos)); it.has() && !found; it.next())
    found = !isWhitespace(it.ch());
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
  for (JsvStringIter it(str, 0); it.has(); it.next()) {
    bool newline = it.ch() == '\n';
    size_t idx = it.index();
    if (idx < from) {
      if (newline) start = idx + 1;
      continue;
    }
    if (newline) lengths.push_back(0);
    else lengths.back()++;
  }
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
  for (JsvStringIter it(str, static_cast<uint32_t>(from)); it.has(); it.next()) {
    char ch = it.ch();
    if (ch == '\n') break;
    jsiConsolePrintChar(ch);
    n++;
  }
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
  JsVar *line =
      jsvIsBasicString(newLine) ? jsvLockAgain(newLine) : jsvNewFromStringVar(newLine, 0, SIZE_MAX);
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
  else if (previous && history) candidate = history->lastChild;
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
  for (JsvStringIter it(inputLine, static_cast<uint32_t>(pos)); it.has() && it.ch() != '\n';
       it.next(), pos++)
    if (draw) jsiConsolePrintChar(it.ch());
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
  std::string partial; // the name being completed (its first k characters)
  std::vector<std::string> matches;
  std::string common; // longest common prefix of the matches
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

} // namespace

// After each callback the loop runs: the next callback's exception would replace this one.
void jsiReportUncaught() {
  JsvLocked exception{jspGetException()};
  if (!exception) return;
  jsiConsoleRemoveInputLine();
  jsiConsolePrintf("Uncaught %v\n", exception.get());
  reportStackTrace();
}

// Reports what the last run left: an exception, an interruption, a stack trace.
void jsiCheckErrors() {
  JsvLocked exception{jspGetException()};
  if (exception) {
    jsiConsoleRemoveInputLine();
    jsiConsolePrintf("Uncaught %v\n", exception.get());
  }
  // An error that stops the program (too deep a recursion) interrupts it to get out: the error
  // says what happened.
  if (jspIsInterrupted() && !(jsiStatus & JSI_STATUS_LEAVE_DEBUGGER)) {
    jsiConsoleRemoveInputLine();
    if (!exception) jsiConsolePrintString("Execution Interrupted\n");
    jspSetInterrupted(false);
  }
  reportStackTrace();
}

namespace {
void executeLine(JsVar *command) {
  if (jsiStatus & JSI_STATUS_IN_DEBUGGER) {
    jsiDebuggerLine(command);
    return;
  }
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
  jsiCheckErrors();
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
  // Ctrl-C comes in order with the text typed before it (the executor has its own flag for it):
  // the line typed so far is dropped even when it was read together with the Ctrl-C.
  case 3: jsiClearInputLine(); break;
  case 4: // Ctrl-D: the end of the session on an empty line, else delete at the cursor
    if (inputLen() == 0 && !(jsiStatus & JSI_STATUS_IN_DEBUGGER)) endRequested = true;
    else handleDelete(false);
    break;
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
    if (inputStateNumber < 6553)
      inputStateNumber = static_cast<uint16_t>(inputStateNumber * 10 + (c - '0'));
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
  case IS_HAD_27: inputState = c == 'O' ? IS_HAD_27_79 : c == '[' ? IS_HAD_27_91 : IS_NONE; return;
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
// Start and stop
// ================================================================================================
bool jsiConsoleEndRequested() { return endRequested; }

void jsiConsoleInit() {
  endRequested = false;
  jsvStringIteratorFree(&inputLineIterator);
  jsvUnLock(inputLine);
  inputLine = jsvNewFromEmptyString();
  inputLineLength = -1;
  inputCursorPos = 0;
  jsiLineNumberOffset = 0;
  hasUsedHistory = false;
}

void jsiConsoleKill() {
  inputCursorPos = 0;
  inputLineCursorMoved();
  jsvUnLock(inputLine);
  inputLine = nullptr;
}

void jsiConsoleInputLineOverwritten() { inputLineRemoved = true; }

bool jsiInputLineIsEmpty() { return inputLine && inputLen() == 0; }

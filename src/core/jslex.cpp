// The lexer: tokens, string literal decoding, saved positions, token names, cutting source text
// and the position printers. Reads the source through lock-free copies of a string iterator;
// the lexer's one lock on `source` keeps every cell of the chain alive underneath them.
#include "jslex.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "jsvindex.h"

namespace {

// ---- character classes --------------------------------------------------------------------------
enum : uint8_t {
  CC_SPACE = 1,  // 9-13, 32, 160
  CC_ID = 2,     // A-Z a-z 0-9 $ _
  CC_DIGIT = 4,  // 0-9
  CC_HEX = 8,    // 0-9 a-f A-F
  CC_OCTAL = 16, // 0-7
};

constexpr std::array<uint8_t, 256> makeCharClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 9; c <= 13; c++) t[c] |= CC_SPACE;
  t[32] |= CC_SPACE;
  t[160] |= CC_SPACE;
  for (int c = 'a'; c <= 'z'; c++) t[c] |= CC_ID;
  for (int c = 'A'; c <= 'Z'; c++) t[c] |= CC_ID;
  t['$'] |= CC_ID;
  t['_'] |= CC_ID;
  for (int c = '0'; c <= '9'; c++) t[c] |= CC_ID | CC_DIGIT | CC_HEX;
  for (int c = '0'; c <= '7'; c++) t[c] |= CC_OCTAL;
  for (int c = 'a'; c <= 'f'; c++) t[c] |= CC_HEX;
  for (int c = 'A'; c <= 'F'; c++) t[c] |= CC_HEX;
  return t;
}
constexpr std::array<uint8_t, 256> charClasses = makeCharClasses();

inline bool isClass(char ch, uint8_t cls) {
  return charClasses[static_cast<unsigned char>(ch)] & cls;
}

// First-character classes for characters 33..124; anything outside that range is a
// single-character token.
enum JslJumpClass : uint8_t {
  JSLJT_ID,
  JSLJT_NUMBER,
  JSLJT_STRING,
  JSLJT_SINGLECHAR,
  JSLJT_EXCLAMATION,
  JSLJT_PLUS,
  JSLJT_MINUS,
  JSLJT_AND,
  JSLJT_OR,
  JSLJT_PERCENT,
  JSLJT_STAR,
  JSLJT_TOPHAT,
  JSLJT_FORWARDSLASH,
  JSLJT_LESSTHAN,
  JSLJT_EQUAL,
  JSLJT_GREATERTHAN,
};
constexpr int JSLJT_FIRST = 33;
constexpr int JSLJT_LAST = 124;

constexpr std::array<uint8_t, JSLJT_LAST - JSLJT_FIRST + 1> makeJumpTable() {
  std::array<uint8_t, JSLJT_LAST - JSLJT_FIRST + 1> t{};
  for (auto &e : t) e = JSLJT_SINGLECHAR;
  auto set = [&t](int c, JslJumpClass cls) { t[c - JSLJT_FIRST] = cls; };
  for (int c = 'a'; c <= 'z'; c++) set(c, JSLJT_ID);
  for (int c = 'A'; c <= 'Z'; c++) set(c, JSLJT_ID);
  set('$', JSLJT_ID);
  set('_', JSLJT_ID);
  set('\\', JSLJT_ID); // a \u escape may start an identifier
  for (int c = '0'; c <= '9'; c++) set(c, JSLJT_NUMBER);
  set('.', JSLJT_NUMBER);
  set('"', JSLJT_STRING);
  set('\'', JSLJT_STRING);
  set('!', JSLJT_EXCLAMATION);
  set('+', JSLJT_PLUS);
  set('-', JSLJT_MINUS);
  set('&', JSLJT_AND);
  set('|', JSLJT_OR);
  set('%', JSLJT_PERCENT);
  set('*', JSLJT_STAR);
  set('^', JSLJT_TOPHAT);
  set('/', JSLJT_FORWARDSLASH);
  set('<', JSLJT_LESSTHAN);
  set('=', JSLJT_EQUAL);
  set('>', JSLJT_GREATERTHAN);
  return t;
}
constexpr std::array<uint8_t, JSLJT_LAST - JSLJT_FIRST + 1> jslJumpTable = makeJumpTable();
static_assert(jslJumpTable.size() == 92);

// ---- token names --------------------------------------------------------------------------------
// Operators then reserved words, NUL-separated, in code order from TK_OPERATOR_FIRST.
constexpr char jslTokenNames[] =
    "==\0===\0!=\0!==\0<=\0<<\0<<=\0>=\0>>\0>>>\0>>=\0>>>=\0+=\0-=\0++\0--\0*=\0/=\0%=\0&=\0&&\0"
    "|=\0||\0^=\0"
    "if\0else\0do\0while\0for\0break\0continue\0function\0return\0var\0this\0throw\0try\0catch\0"
    "finally\0true\0false\0null\0undefined\0new\0in\0instanceof\0switch\0case\0default\0delete\0"
    "typeof\0void\0debugger\0";

constexpr const char *tokenName(int token) {
  const char *p = jslTokenNames;
  for (int n = token - TK_OPERATOR_FIRST; n > 0; n--) p += std::char_traits<char>::length(p) + 1;
  return p;
}
constexpr bool sameText(const char *a, const char *b) {
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}
static_assert(sameText(tokenName(TK_EQUAL), "=="));
static_assert(sameText(tokenName(TK_XOREQUAL), "^="));
static_assert(sameText(tokenName(TK_IF), "if"));
static_assert(sameText(tokenName(TK_DEBUGGER), "debugger"));

// ---- reading characters -------------------------------------------------------------------------
// A cursor is a saved position: `ch` and the iterator one past it. Hot loops work on a local copy
// so the character stays in a register while token text is stored.
using Cursor = JslCharPos;

// Everything that takes a cursor is folded into the token reader: a cursor whose address reached
// an out-of-line function would live in memory, and copying it back would stall on the narrow
// stores of the character loop.
#define JSL_HOT [[gnu::always_inline]] inline

// The cell crossing takes and returns the iterator by value, so that no pointer to a cursor
// escapes and the compiler can keep the whole cursor in registers while a token is read.
[[gnu::noinline]] JsvStringIterator nextCell(JsvStringIterator it) {
  jsvStringIteratorLoadNextCell(&it, false);
  return it;
}

JSL_HOT void advance(Cursor &c) {
  c.ch = jsvStringIteratorGetChar(&c.it);
  if (++c.it.charIdx >= c.it.charsInVar) c.it = nextCell(c.it);
}
JSL_HOT char peek(const Cursor &c) { return jsvStringIteratorGetChar(&c.it); }
JSL_HOT bool accept(Cursor &c, char expected) {
  if (c.ch != expected) return false;
  advance(c);
  return true;
}

// The first 63 characters of a token go to the text buffer; the rest are read but not kept.
struct TokenText {
  char *buf;
  unsigned len;
  void put(char ch) {
    if (len < JSLEX_MAX_TOKEN_LENGTH - 1) buf[len++] = ch;
  }
};

// Store the current character and move on.
JSL_HOT void take(Cursor &c, TokenText &t) {
  t.put(c.ch);
  advance(c);
}

// Skip white space and comments. False when the source ends inside a block comment; `comment`
// is then where that comment began.
JSL_HOT bool skipSpaceAndComments(Cursor &c, Cursor &comment) {
  for (;;) {
    while (isClass(c.ch, CC_SPACE)) advance(c);
    if (c.ch != '/') return true;
    char next = peek(c);
    if (next == '/') {
      while (c.ch && c.ch != '\n') advance(c);
    } else if (next == '*') {
      comment = c;
      advance(c);
      advance(c);
      while (c.ch && !(c.ch == '*' && peek(c) == '/')) advance(c);
      if (!c.ch) return false;
      advance(c);
      advance(c);
    } else {
      return true;
    }
  }
}

// ---- reserved words -----------------------------------------------------------------------------
// The word's length is a constant, so the comparison compiles to a few loads, not a call.
template <size_t N> inline bool is(const char *text, unsigned len, const char (&word)[N]) {
  return len == N - 1 && std::memcmp(text, word, N - 1) == 0;
}

// The code of an identifier's text: a reserved word's code, else TK_ID. No word is longer than 10.
int16_t reservedWordCode(const char *t, unsigned len) {
  if (len < 2 || len > 10) return TK_ID;
  switch (t[0]) {
  case 'b':
    if (is(t, len, "break")) return TK_BREAK;
    break;
  case 'c':
    if (is(t, len, "case")) return TK_CASE;
    if (is(t, len, "catch")) return TK_CATCH;
    if (is(t, len, "continue")) return TK_CONTINUE;
    break;
  case 'd':
    if (is(t, len, "do")) return TK_DO;
    if (is(t, len, "default")) return TK_DEFAULT;
    if (is(t, len, "delete")) return TK_DELETE;
    if (is(t, len, "debugger")) return TK_DEBUGGER;
    break;
  case 'e':
    if (is(t, len, "else")) return TK_ELSE;
    break;
  case 'f':
    if (is(t, len, "for")) return TK_FOR;
    if (is(t, len, "function")) return TK_FUNCTION;
    if (is(t, len, "false")) return TK_FALSE;
    if (is(t, len, "finally")) return TK_FINALLY;
    break;
  case 'i':
    if (is(t, len, "if")) return TK_IF;
    if (is(t, len, "in")) return TK_IN;
    if (is(t, len, "instanceof")) return TK_INSTANCEOF;
    break;
  case 'n':
    if (is(t, len, "new")) return TK_NEW;
    if (is(t, len, "null")) return TK_NULL;
    break;
  case 'r':
    if (is(t, len, "return")) return TK_RETURN;
    break;
  case 's':
    if (is(t, len, "switch")) return TK_SWITCH;
    break;
  case 't':
    if (is(t, len, "this")) return TK_THIS;
    if (is(t, len, "true")) return TK_TRUE;
    if (is(t, len, "try")) return TK_TRY;
    if (is(t, len, "throw")) return TK_THROW;
    if (is(t, len, "typeof")) return TK_TYPEOF;
    break;
  case 'u':
    if (is(t, len, "undefined")) return TK_UNDEFINED;
    break;
  case 'v':
    if (is(t, len, "var")) return TK_VAR;
    if (is(t, len, "void")) return TK_VOID;
    break;
  case 'w':
    if (is(t, len, "while")) return TK_WHILE;
    break;
  default: break;
  }
  return TK_ID;
}

// ---- token readers ------------------------------------------------------------------------------
JSL_HOT void takeDigits(Cursor &c, TokenText &t) {
  while (isClass(c.ch, CC_DIGIT)) take(c, t);
}

JSL_HOT int16_t readNumber(Cursor &c, TokenText &t) {
  if (c.ch == '.' && !isClass(peek(c), CC_DIGIT)) {
    advance(c);
    return '.';
  }
  if (c.ch == '0') {
    char p = peek(c);
    if (p == 'x' || p == 'X' || p == 'b' || p == 'B' || p == 'o' || p == 'O') {
      take(c, t);
      take(c, t);
      // Hex digits whatever the base: the conversion stops at the first digit the base lacks.
      while (isClass(c.ch, CC_HEX)) take(c, t);
      return TK_INT;
    }
  }
  int16_t tok = TK_INT;
  takeDigits(c, t);
  if (c.ch == '.') {
    tok = TK_FLOAT;
    take(c, t);
    takeDigits(c, t);
  }
  if (c.ch == 'e' || c.ch == 'E') {
    tok = TK_FLOAT;
    take(c, t);
    if (c.ch == '+' || c.ch == '-') take(c, t);
    takeDigits(c, t);
  }
  return tok;
}

// Value of up to `count` digits below `radix`. Exactly `count` characters are consumed (fewer only
// at the end of the source); accumulation stops at the first character that is not such a digit.
JSL_HOT unsigned readEscapeDigits(Cursor &c, unsigned count, unsigned radix) {
  unsigned value = 0;
  bool valid = true;
  for (; count > 0 && c.ch; count--) {
    int d = chtod(c.ch);
    if (d < 0 || static_cast<unsigned>(d) >= radix) valid = false;
    if (valid) value = value * radix + static_cast<unsigned>(d);
    advance(c);
  }
  return value;
}

// A character code as the bytes that stand for it in a string (see jsuCharCodeBytes).
template <class Put> void putCharCode(uint32_t code, Put &put) {
  char bytes[4];
  for (unsigned i = 0, n = jsuCharCodeBytes(code, bytes); i < n; i++) put(bytes[i]);
}

// An identifier; \uXXXX in it stands for the character it names, in the bytes a string literal
// gives it. A backslash that starts no such escape is a token of its own.
JSL_HOT int16_t readIdentifier(Cursor &c, TokenText &t) {
  if (c.ch == '\\' && peek(c) != 'u') {
    advance(c);
    return '\\';
  }
  for (;;) {
    if (isClass(c.ch, CC_ID)) {
      take(c, t);
    } else if (c.ch == '\\' && peek(c) == 'u') {
      advance(c);
      advance(c);
      auto put = [&t](char ch) { t.put(ch); };
      putCharCode(readEscapeDigits(c, 4, 16), put);
    } else {
      return reservedWordCode(t.buf, t.len);
    }
  }
}

// One escape after the backslash (already consumed). The end of the source gives nothing.
template <class Put> JSL_HOT void decodeEscape(Cursor &c, Put &put) {
  char ch = c.ch;
  switch (ch) {
  case 0: return;
  case 'b': put('\b'); break;
  case 'f': put('\f'); break;
  case 'n': put('\n'); break;
  case 'r': put('\r'); break;
  case 't': put('\t'); break;
  case 'v': put('\v'); break;
  case 'x':
    advance(c);
    put(static_cast<char>(readEscapeDigits(c, 2, 16)));
    return;
  case 'u': {
    advance(c);
    uint32_t code = readEscapeDigits(c, 4, 16);
    // A surrogate pair written as two escapes is one character.
    if (jsuIsHighSurrogate(code) && c.ch == '\\' && peek(c) == 'u') {
      advance(c);
      advance(c);
      uint32_t low = readEscapeDigits(c, 4, 16);
      if (jsuIsLowSurrogate(low)) {
        code = jsuSurrogatePair(code, low);
      } else {
        putCharCode(code, put);
        code = low;
      }
    }
    putCharCode(code, put);
    return;
  }
  default:
    if (isClass(ch, CC_OCTAL)) {
      unsigned value = 0;
      for (int n = 0; n < 3 && isClass(c.ch, CC_OCTAL); n++) {
        value = value * 8 + static_cast<unsigned>(c.ch - '0');
        advance(c);
      }
      put(static_cast<char>(value));
      return;
    }
    put(ch);
    break;
  }
  advance(c);
}

// Decode a string literal whose opening delimiter is already consumed, up to and including the
// closing one, or to the end of the source.
template <class Put> JSL_HOT void decodeString(Cursor &c, char delim, Put &put) {
  while (c.ch && c.ch != delim) {
    if (c.ch == '\\') {
      advance(c);
      decodeEscape(c, put);
    } else {
      put(c.ch);
      advance(c);
    }
  }
  accept(c, delim);
}

JSL_HOT int16_t readString(Cursor &c, TokenText &t) {
  char delim = c.ch;
  advance(c);
  auto put = [&t](char ch) { t.put(ch); };
  decodeString(c, delim, put);
  return TK_STR;
}

// The operators that take at most one more character: `first` followed by '=', or doubled.
struct ShortOperator {
  int16_t withEqual;
  int16_t doubled; // TK_EOF when doubling makes no operator
};

ShortOperator shortOperator(uint8_t cls) {
  switch (cls) {
  case JSLJT_PLUS: return {TK_PLUSEQUAL, TK_PLUSPLUS};
  case JSLJT_MINUS: return {TK_MINUSEQUAL, TK_MINUSMINUS};
  case JSLJT_AND: return {TK_ANDEQUAL, TK_ANDAND};
  case JSLJT_OR: return {TK_OREQUAL, TK_OROR};
  case JSLJT_PERCENT: return {TK_MODEQUAL, TK_EOF};
  case JSLJT_STAR: return {TK_MULEQUAL, TK_EOF};
  case JSLJT_TOPHAT: return {TK_XOREQUAL, TK_EOF};
  default: return {TK_DIVEQUAL, TK_EOF}; // JSLJT_FORWARDSLASH
  }
}

JSL_HOT int16_t readOperator(Cursor &c, uint8_t cls) {
  char first = c.ch;
  advance(c);
  switch (cls) {
  case JSLJT_EXCLAMATION:
    if (!accept(c, '=')) return '!';
    if (!accept(c, '=')) return TK_NEQUAL;
    return TK_NTYPEEQUAL;
  case JSLJT_EQUAL:
    if (!accept(c, '=')) return '=';
    if (!accept(c, '=')) return TK_EQUAL;
    return TK_TYPEEQUAL;
  case JSLJT_LESSTHAN:
    if (accept(c, '=')) return TK_LEQUAL;
    if (!accept(c, '<')) return '<';
    if (!accept(c, '=')) return TK_LSHIFT;
    return TK_LSHIFTEQUAL;
  case JSLJT_GREATERTHAN:
    if (accept(c, '=')) return TK_GEQUAL;
    if (!accept(c, '>')) return '>';
    if (accept(c, '=')) return TK_RSHIFTEQUAL;
    if (!accept(c, '>')) return TK_RSHIFT;
    if (!accept(c, '=')) return TK_RSHIFTUNSIGNED;
    return TK_RSHIFTUNSIGNEDEQUAL;
  default: {
    ShortOperator o = shortOperator(cls);
    if (accept(c, '=')) return o.withEqual;
    if (o.doubled != TK_EOF && accept(c, first)) return o.doubled;
    return static_cast<unsigned char>(first);
  }
  }
}

JSL_HOT int16_t readToken(Cursor &c, TokenText &t) {
  unsigned char u = static_cast<unsigned char>(c.ch);
  if (u < JSLJT_FIRST || u > JSLJT_LAST) {
    // A NUL (the end of the source included) is TK_EOF and is never consumed, so the lexer
    // stays at the end however often it is asked for a token.
    if (u) advance(c);
    return u;
  }
  uint8_t cls = jslJumpTable[u - JSLJT_FIRST];
  switch (cls) {
  case JSLJT_ID: return readIdentifier(c, t);
  case JSLJT_NUMBER: return readNumber(c, t);
  case JSLJT_STRING: return readString(c, t);
  case JSLJT_SINGLECHAR: advance(c); return u;
  default: return readOperator(c, cls);
  }
}

// Field by field: a whole-record copy of a cursor held in registers goes through a stack
// temporary written in 4-byte pieces and read back 16 bytes at a time, which stalls the load.
JSL_HOT void storeIterator(JsvStringIterator &dst, const JsvStringIterator &src) {
  dst.charIdx = src.charIdx;
  dst.charsInVar = src.charsInVar;
  dst.varIndex = src.varIndex;
  dst.var = src.var;
  dst.ptr = src.ptr;
}

// Forget the old token and record where the new one starts.
JSL_HOT void beginToken(JsLex *lex, Cursor start) {
  lex->tok = TK_EOF;
  lex->tokLen = 0;
  jsvUnLock(lex->tokValue);
  lex->tokValue = nullptr;
  // After jslInit or a seek there is no previous token: the new token's start stands in for it.
  // A set position's iterator index is at least 1 (it is one past its character).
  uint32_t prev = jsvStringIteratorGetIndex(&lex->tokStart.it);
  if (!prev) prev = jsvStringIteratorGetIndex(&start.it);
  lex->prevTokStart = static_cast<int32_t>(prev - 1);
  storeIterator(lex->tokStart.it, start.it);
  lex->tokStart.ch = start.ch;
}

inline void clearPos(JslCharPos *pos) { *pos = JslCharPos{}; }

// ---- runs of source text ------------------------------------------------------------------------
// Call fn(chars, n) for consecutive runs covering at most `len` characters of the source from a
// saved position (its saved character first); stops early at the end of the source. Walks cells,
// not characters. Returns the number of characters covered.
template <class Fn> size_t forEachRun(const JslCharPos *from, size_t len, Fn &&fn) {
  JsvStringIterator it = from->it;
  size_t done = 0;
  // The saved character is real unless the position itself lies past the end: the iterator then
  // has run off the chain by more than the one step that reading the last character takes.
  bool pastEnd = !it.var && !(it.charIdx == 0 && jsvStringIteratorGetIndex(&it) > 0);
  if (len == 0 || pastEnd) return 0;
  fn(&from->ch, 1);
  done = 1;
  while (done < len && jsvStringIteratorHasChar(&it)) {
    size_t n = it.charsInVar - it.charIdx;
    if (n > len - done) n = len - done;
    fn(it.ptr + it.charIdx, n);
    done += n;
    it.charIdx += static_cast<uint32_t>(n);
    jsvStringIteratorLoadNextCell(&it, false);
  }
  return done;
}

// Append a buffer to a chain string held at its end by `out`.
struct ChainWriter {
  JsvStringIter out;
  explicit ChainWriter(JsVar *str) : out(str, 0) { jsvStringIteratorGotoEnd(out.get()); }
  void write(const char *buf, size_t n) { jsvStringIteratorAppendBuf(out.get(), buf, n); }
};

// A character cursor on the source at `index`: the character there, the iterator one past it.
Cursor cursorAt(JsLex *lex, size_t index) {
  Cursor c{};
  jsvStringIteratorNew(&c.it, lex->source, static_cast<uint32_t>(index));
  jsvUnLock(c.it.var); // rides on the lexer's lock on `source`
  jsvStringIteratorLoadNextCell(&c.it, false);
  advance(c);
  return c;
}

// A string literal's value, decoded again from the source when it did not fit the text buffer.
[[nodiscard]] JsVar *newStringLiteralValue(JsLex *lex) {
  JsVar *str = jsvNewFromString("");
  if (!str) return nullptr;
  ChainWriter w(str);
  if (lex->tokLen < JSLEX_MAX_TOKEN_LENGTH - 1) {
    w.write(jslGetTokenValueAsString(lex), lex->tokLen);
    return str;
  }
  char buf[64];
  size_t n = 0;
  auto put = [&](char ch) {
    buf[n++] = ch;
    if (n == sizeof buf) {
      w.write(buf, n);
      n = 0;
    }
  };
  Cursor c = lex->stream ? cursorAt(lex, lex->tokStart.index) : lex->tokStart;
  char delim = c.ch;
  advance(c);
  decodeString(c, delim, put);
  w.write(buf, n);
  return str;
}

// ---- line markers -------------------------------------------------------------------------------
struct LineInfo {
  size_t line, col, lineStart, lineLength;
};

LineInfo lineInfo(JsVar *source, size_t index) {
  LineInfo li{};
  jsvGetLineAndCol(source, index, &li.line, &li.col);
  li.lineStart = jsvGetIndexFromLineAndCol(source, li.line, 1);
  li.lineLength = jsvGetCharsOnLine(source, li.line);
  return li;
}

// Print up to `max` characters of the source from `start`, stopping at a newline or the end.
void printLineText(vcbprintf_callback print, void *data, JsVar *source, size_t start, size_t max) {
  char buf[64];
  size_t n = 0;
  for (JsvStringIter it(source, static_cast<uint32_t>(start));
       n < max && n < sizeof buf - 1 && it.has(); it.next()) {
    char ch = it.ch();
    if (ch == '\n' || !ch) break;
    buf[n++] = ch;
  }
  buf[n] = 0;
  print(buf, data);
}

void printSpaces(vcbprintf_callback print, void *data, size_t count) {
  char buf[33];
  std::memset(buf, ' ', 32);
  buf[32] = 0;
  for (; count >= 32; count -= 32) print(buf, data);
  buf[count] = 0;
  print(buf, data);
}

// ---- token streams ------------------------------------------------------------------------------
// A stream is the token sequence the character reader gives for a source, read once: for each
// token its code, text length and text (as the reader keeps them, 63 characters at most), start
// and end in the source, the matching bracket of `{` `(` `[` and a remembered statement end.
// Streams are shared by every lexer on the same string: `users` counts them, and a stream dropped
// while in use is deleted when its last lexer is done.
constexpr uint32_t NO_MATCH = ~uint32_t{0};

} // namespace

struct JslTokenStream {
  std::vector<JslTok> toks;
  std::string text;             // token texts, each followed by a NUL; offset 0 is the empty text
  std::vector<int64_t> numbers; // number literals converted once (floats by their bits)
  size_t length = 0;  // the source's length when read: a source changed in place is read again
  uint32_t users = 0; // lexers reading it
  bool dropped = false;
  uint64_t lastUse = 0;
  size_t bytes() const {
    return sizeof *this + toks.capacity() * sizeof(JslTok) + text.capacity() +
           numbers.capacity() * sizeof(int64_t);
  }
};

namespace jslex_detail {
JsvCellBits streamSources;
} // namespace jslex_detail

namespace {

struct StreamRegistry {
  std::unordered_map<JsVarRef, JslTokenStream *> byRef;
  JsvCellBits &has = jslex_detail::streamSources;
  // The streams of the sources read last, by cell address: a call starts its lexer without asking
  // the map. An entry goes with its stream, whose source cannot be freed without dropping it.
  static constexpr unsigned RECENT = 32;
  struct Recent {
    const JsVar *source = nullptr;
    JslTokenStream *stream = nullptr;
  } recent[RECENT];
  static unsigned recentSlot(const JsVar *source) {
    auto p = reinterpret_cast<uintptr_t>(source) / sizeof(JsVar);
    return static_cast<unsigned>(p ^ (p >> 5)) % RECENT;
  }
  size_t bytes = 0;
  uint64_t clock = 0;
  size_t budget = SIZE_MAX; // read from the environment on first use
};
// Made on first use and never destroyed (a pool torn down at exit may still drop streams); a
// plain pointer, so that the lexer set-up of every call and every freed string ask for it inline.
StreamRegistry *registry = nullptr;
inline StreamRegistry &streams() {
  if (!registry) [[unlikely]]
    registry = new StreamRegistry;
  return *registry;
}

size_t streamBudget() {
  StreamRegistry &r = streams();
  if (r.budget == SIZE_MAX) {
    r.budget = size_t{4} << 20;
    if (const char *env = std::getenv("QUORVANE_TOKEN_CACHE")) {
      char *end = nullptr;
      unsigned long long bytes = std::strtoull(env, &end, 10);
      switch (end ? *end : 0) {
      case 'k':
      case 'K': bytes <<= 10; break;
      case 'm':
      case 'M': bytes <<= 20; break;
      case 'g':
      case 'G': bytes <<= 30; break;
      default: break;
      }
      r.budget = static_cast<size_t>(bytes);
    }
  }
  return r.budget;
}

void releaseStream(JslTokenStream *s) {
  if (s->dropped && !s->users) delete s;
}

// Take the stream of `ref` out of the registry; it is deleted now or when its last user is done.
void dropStream(JsVarRef ref) {
  StreamRegistry &r = streams();
  auto it = r.byRef.find(ref);
  if (it == r.byRef.end()) return;
  JslTokenStream *s = it->second;
  for (StreamRegistry::Recent &e : r.recent)
    if (e.stream == s) e = StreamRegistry::Recent{};
  r.byRef.erase(it);
  r.has.set(ref, false);
  r.bytes -= s->bytes();
  s->dropped = true;
  releaseStream(s);
}

// Make room for `need` bytes by dropping the least recently used streams nobody reads.
bool makeRoom(size_t need) {
  StreamRegistry &r = streams();
  while (r.bytes + need > streamBudget()) {
    JsVarRef oldest = 0;
    uint64_t when = UINT64_MAX;
    for (auto &[ref, s] : r.byRef)
      if (!s->users && s->lastUse < when) oldest = ref, when = s->lastUse;
    if (!oldest) return false;
    dropStream(oldest);
  }
  return true;
}

// Each kind of bracket is counted on its own, as the character reader's skipping counts braces:
// a closer with no opener left is stray, an opener never closed stays unmatched.
// The end of a token's level is what counting braces from it finds: the `}` matching the
// innermost `{` still open there (the end when that one is never closed), or with none open the
// next stray `}`, or the end.
void matchBrackets(JslTokenStream &s) {
  std::vector<uint32_t> open[3];
  std::vector<uint32_t> innermost(s.toks.size(), NO_MATCH), waiting;
  uint32_t last = static_cast<uint32_t>(s.toks.size() - 1);
  for (uint32_t i = 0; i <= last; i++) {
    int16_t c = s.toks[i].code;
    if (open[0].empty()) waiting.push_back(i);
    else innermost[i] = open[0].back();
    int kind = c == '{' || c == '}' ? 0 : c == '(' || c == ')' ? 1 : c == '[' || c == ']' ? 2 : -1;
    if (kind < 0) continue;
    std::vector<uint32_t> &stack = open[kind];
    if (c == '{' || c == '(' || c == '[') {
      stack.push_back(i);
    } else if (!stack.empty()) {
      s.toks[stack.back()].match = i;
      s.toks[i].match = stack.back();
      stack.pop_back();
    } else if (c == '}') {
      for (uint32_t w : waiting) s.toks[w].levelEnd = i;
      waiting.clear();
    }
  }
  for (uint32_t w : waiting) s.toks[w].levelEnd = last;
  for (uint32_t i = 0; i <= last; i++) {
    if (innermost[i] == NO_MATCH) continue;
    uint32_t close = s.toks[innermost[i]].match;
    s.toks[i].levelEnd = close == NO_MATCH ? last : close;
  }
}

// A number literal's value as the executor converts it, kept when it is exact in the form it is
// used: integers that fit 64 bits (long hex and binary literals become floats there: left to it)
// and decimal floats.
// The reader's token text is not terminated, so the stream's own copy is read.
uint32_t readNumber(JslTokenStream &s, int16_t tok, const char *text) {
  int64_t bits;
  if (tok == TK_FLOAT) {
    double d = stringToFloat(text);
    std::memcpy(&bits, &d, sizeof bits);
  } else {
    const char *digits = text;
    if (getRadix(&digits, 0, nullptr) && std::strlen(digits) > 15) return NO_MATCH;
    bits = stringToInt(text);
  }
  s.numbers.push_back(bits);
  return static_cast<uint32_t>(s.numbers.size() - 1);
}

// Read the whole source with the character reader. Null when it would not fit the budget.
JslTokenStream *readStream(JsVar *source, size_t length) {
  auto *s = new JslTokenStream;
  s->length = length;
  s->text.push_back(0);
  size_t budget = streamBudget();
  JsLex lex;
  jslInit(&lex, source);
  // Walks the source beside the reader to see the line breaks between tokens (in comments too).
  JsvStringIter gap(source, 0);
  uint32_t at = 0, prevEnd = 0;
  for (;;) {
    JslTok t{lex.tok,
             lex.tokLen,
             false,
             static_cast<uint32_t>(jslGetTokenStartIndex(&lex)),
             static_cast<uint32_t>(jslGetCurrentIndex(&lex)),
             0,
             NO_MATCH,
             0,
             0};
    for (; at < t.start && gap.has(); gap.next(), at++)
      if (at >= prevEnd && (gap.ch() == '\n' || gap.ch() == '\r')) t.lineBefore = true;
    prevEnd = t.end;
    if (lex.tokLen) {
      t.text = static_cast<uint32_t>(s->text.size());
      s->text.append(lex.tokText, lex.tokLen);
      s->text.push_back(0);
    }
    if (lex.tok == TK_INT || lex.tok == TK_FLOAT)
      t.match = readNumber(*s, lex.tok, s->text.c_str() + t.text);
    s->toks.push_back(t);
    if (lex.tok == TK_EOF || s->bytes() > budget) break;
    jslGetNextToken(&lex);
  }
  jslKill(&lex);
  if (s->bytes() > budget) {
    delete s;
    return nullptr;
  }
  matchBrackets(*s);
  s->toks.shrink_to_fit();
  s->text.shrink_to_fit();
  return s;
}

JslTokenStream *streamFor(StreamRegistry &r, JsVar *source) {
  if (!jsvIsString(source)) return nullptr;
  StreamRegistry::Recent &recent = r.recent[StreamRegistry::recentSlot(source)];
  size_t length = jsvGetStringLength(source);
  if (recent.source == source && recent.stream->length == length) return recent.stream;
  if (!streamBudget()) return nullptr;
  JsVarRef ref = jsvGetRef(source);
  if (r.has.has(ref)) {
    auto it = r.byRef.find(ref);
    if (it != r.byRef.end() && it->second->length == length) {
      recent = {source, it->second};
      return it->second;
    }
    dropStream(ref);
  }
  JslTokenStream *s = readStream(source, length);
  if (!s) return nullptr;
  if (!makeRoom(s->bytes()) || !r.has.set(ref, true)) {
    delete s;
    return nullptr;
  }
  r.byRef[ref] = s;
  r.bytes += s->bytes();
  recent = {source, s};
  return s;
}

// Make stream position i the current token; `prev` is the previous token's start.
inline void streamSet(JsLex *lex, uint32_t i, uint32_t prev) {
  const JslTok &t = lex->stream->toks[i];
  if (lex->tokValue) {
    jsvUnLock(lex->tokValue);
    lex->tokValue = nullptr;
  }
  lex->stepToks = lex->streamToks;
  lex->prevTokStart = static_cast<int32_t>(prev);
  lex->tokIdx = i;
  lex->tok = t.code;
  lex->tokLen = t.len;
  lex->tokStart.tok = i + 1;
  lex->tokStart.index = t.start;
}

// A seek: as after jslSeekTo, the new token stands in for the previous one.
inline void streamSeek(JsLex *lex, uint32_t i) { streamSet(lex, i, lex->stream->toks[i].start); }

} // namespace

// ---- life cycle ---------------------------------------------------------------------------------
namespace {
// Every field as a new lexer over source has it, before it is positioned: both ways of starting
// set the same ones, so a field added later cannot be left unset by one of them.
void startFresh(JsLex *lex, JsVar *source, bool lock = true) {
  lex->source = lock ? jsvLockAgainSafe(source) : source;
  lex->ownsSource = lock;
  lex->tok = TK_EOF;
  lex->tokLen = 0;
  lex->tokText[0] = 0;
  lex->tokValue = nullptr;
  lex->lineOffset = 0;
  lex->colOffset = 0;
  lex->posIndex = 0;
  lex->posLine = 1;
  lex->posCol = 1;
  lex->prevTokStart = 0;
  lex->stream = nullptr;
  lex->tokIdx = 0;
  lex->streamToks = nullptr;
  lex->stepToks = nullptr;
  lex->streamTexts = nullptr;
  lex->streamNumbers = nullptr;
  lex->streamCount = 0;
  clearPos(&lex->tokStart);
  lex->ch = 0;
  lex->it = JsvStringIterator{};
}
} // namespace

void jslInit(JsLex *lex, JsVar *source) {
  startFresh(lex, source);
  jslSeekTo(lex, 0);
}

void jslInitCode(JsLex *lex, JsVar *source, bool lockSource) {
  StreamRegistry &r = streams();
  JslTokenStream *s = streamFor(r, source);
  if (!s) {
    jslInit(lex, source);
    return;
  }
  startFresh(lex, source, lockSource);
  lex->stream = s;
  lex->streamToks = s->toks.data();
  lex->streamTexts = s->text.data();
  lex->streamNumbers = s->numbers.data();
  lex->streamCount = static_cast<uint32_t>(s->toks.size());
  s->users++;
  s->lastUse = ++r.clock;
  streamSeek(lex, 0);
}

void jslKill(JsLex *lex) {
  if (JslTokenStream *s = lex->stream) {
    lex->stream = nullptr;
    lex->streamToks = nullptr;
    lex->stepToks = nullptr;
    s->users--;
    releaseStream(s);
  }
  lex->tok = TK_EOF;
  jsvUnLock(lex->tokValue);
  lex->tokValue = nullptr;
  if (lex->ownsSource) jsvUnLock(lex->source);
  lex->source = nullptr;
  clearPos(&lex->tokStart);
  // The iterator owns no lock, so releasing it is only forgetting it.
  lex->it = JsvStringIterator{};
}

// ---- reading ------------------------------------------------------------------------------------
void jslGetNextTokenSlow(JsLex *lex) {
  if (lex->stream) {
    uint32_t i = lex->tokIdx;
    uint32_t prev = lex->tokStart.tok ? lex->tokStart.index : lex->stream->toks[i].start;
    if (lex->stream->toks[i].code != TK_EOF) i++; // the end is never passed
    streamSet(lex, i, prev);
    return;
  }
  Cursor c;
  storeIterator(c.it, lex->it);
  c.ch = lex->ch;
  Cursor comment{};
  if (skipSpaceAndComments(c, comment)) {
    beginToken(lex, c);
    TokenText t{lex->tokText, 0};
    lex->tok = readToken(c, t);
    lex->tokLen = static_cast<uint8_t>(t.len);
  } else {
    beginToken(lex, comment);
    lex->tok = TK_UNFINISHED;
  }
  storeIterator(lex->it, c.it);
  lex->ch = c.ch;
}

bool jslMismatch(JsLex *lex, int expected) {
  char got[16], want[16];
  jslGetTokenString(lex, got, sizeof got);
  jslTokenAsString(expected, want, sizeof want);
  // Report the position of the unexpected token itself, not of the one before it.
  int32_t prev = lex->prevTokStart;
  lex->prevTokStart = static_cast<int32_t>(jslGetTokenStartIndex(lex));
  jsExceptionHere(JSET_SYNTAXERROR, "Got %s expected %s", got, want);
  lex->prevTokStart = prev;
  jslGetNextToken(lex);
  return false;
}

// ---- positions ----------------------------------------------------------------------------------
void jslSeekTo(JsLex *lex, size_t index) {
  if (lex->stream) {
    // The first token starting at or after the index.
    const std::vector<JslTok> &toks = lex->stream->toks;
    auto at = std::lower_bound(toks.begin(), toks.end() - 1, index,
                               [](const JslTok &t, size_t i) { return t.start < i; });
    streamSeek(lex, static_cast<uint32_t>(at - toks.begin()));
    return;
  }
  // A plain record, not an owner: it lives in the lexer between calls and holds no lock.
  jsvStringIteratorNew(&lex->it, lex->source, static_cast<uint32_t>(index));
  jsvUnLock(lex->it.var); // the lexer's iterator rides on the lock the lexer holds on `source`
  // An index at the start of an empty cell leaves the iterator on that cell: step over it.
  jsvStringIteratorLoadNextCell(&lex->it, false);
  clearPos(&lex->tokStart);
  jslGetNextCh(lex);
  jslGetNextToken(lex);
}

void jslSeekToP(JsLex *lex, const JslCharPos *pos) {
  if (lex->stream && pos->tok) {
    streamSeek(lex, pos->tok - 1);
    return;
  }
  lex->it = pos->it;
  lex->ch = pos->ch;
  clearPos(&lex->tokStart);
  // A character position in a lexer reading a stream: the stream goes on from its current
  // token, which stands in for the previous one.
  if (lex->stream) lex->tokStart.index = lex->stream->toks[lex->tokIdx].start;
  jslGetNextToken(lex);
}

void jslCharPosClone(JslCharPos *dst, const JslCharPos *src) { *dst = *src; }

void jslCharPosFree(JslCharPos *pos) { clearPos(pos); }

// ---- the current token --------------------------------------------------------------------------
const char *jslTokenTextAsRead(JsLex *lex) {
  lex->tokText[lex->tokLen] = 0;
  return lex->tokText;
}

JsVar *jslGetTokenValueAsVar(JsLex *lex) {
  if (lex->tok != TK_STR) return jsvNewFromString(jslGetTokenValueAsString(lex));
  if (!lex->tokValue) lex->tokValue = newStringLiteralValue(lex);
  // The held cell is let go by the next step, which the inline one leaves to the slow one.
  lex->stepToks = nullptr;
  if (!lex->tokValue) {
    lex->tok = TK_EOF; // as if the source ended: no rule accepts the literal
    return nullptr;
  }
  return jsvLockAgain(lex->tokValue);
}

// ---- token names --------------------------------------------------------------------------------
void jslTokenAsString(int token, char *buf, size_t len) {
  if (token == TK_EOF) {
    quorvane_snprintf(buf, len, "EOF");
  } else if (token >= 33 && token <= 127) {
    quorvane_snprintf(buf, len, "'%c'", token);
  } else if (token >= TK_ID && token <= TK_STR) {
    static constexpr const char *names[] = {"ID", "INT", "FLOAT", "STRING"};
    quorvane_snprintf(buf, len, "%s", names[token - TK_ID]);
  } else if (token >= TK_OPERATOR_FIRST && token <= TK_RESERVED_LAST) {
    quorvane_snprintf(buf, len, "%s", tokenName(token));
  } else {
    quorvane_snprintf(buf, len, "?[%d]", token);
  }
}

void jslGetTokenString(JsLex *lex, char *buf, size_t len) {
  if (lex->tok == TK_ID) quorvane_snprintf(buf, len, "ID:%s", jslGetTokenValueAsString(lex));
  else if (lex->tok == TK_STR)
    quorvane_snprintf(buf, len, "String:'%s'", jslGetTokenValueAsString(lex));
  else jslTokenAsString(lex->tok, buf, len);
}

// ---- source text and positions ------------------------------------------------------------------
JsVar *jslNewFromLexer(const JslCharPos *from, size_t end) {
  size_t start = jslCharPosGetIndex(from);
  size_t len = end > start ? end - start : 0;
  len = forEachRun(from, len, [](const char *, size_t) {});
  if (len > 36) {
    if (JsVar *flat = jsvNewFlatStringOfLength(len)) {
      char *dst = jsvGetFlatStringPointer(flat);
      forEachRun(from, len, [&dst](const char *run, size_t n) {
        std::memcpy(dst, run, n);
        dst += n;
      });
      return flat;
    }
  }
  JsVar *str = jsvNewFromString("");
  if (!str) return nullptr;
  ChainWriter w(str);
  forEachRun(from, len, [&w](const char *run, size_t n) { w.write(run, n); });
  return str;
}

unsigned jslGetLineNumber(JsLex *lex) {
  size_t line = 1, col = 1;
  jsvGetLineAndCol(lex->source, jslGetTokenStartIndex(lex), &line, &col);
  return static_cast<unsigned>(line);
}

void jslGetPosition(JsLex *lex, size_t index, size_t *line, size_t *col) {
  // Counted on from the last position found when that lies before this one, else from the start.
  if (index < lex->posIndex) {
    lex->posIndex = 0;
    lex->posLine = 1;
    lex->posCol = 1;
  }
  size_t l = lex->posLine, c = lex->posCol;
  for (JsvStringIter it(lex->source, lex->posIndex); it.has() && it.index() < index; it.next()) {
    if (it.ch() == '\n') {
      l++;
      c = 1;
    } else {
      c++;
    }
  }
  lex->posIndex = static_cast<uint32_t>(index);
  lex->posLine = static_cast<uint32_t>(l);
  lex->posCol = static_cast<uint32_t>(c);
  *line = l;
  *col = c;
  if (*line == 1 && lex->colOffset) *col += lex->colOffset - 1u;
  if (lex->lineOffset) *line += lex->lineOffset - 1u;
}

void jslPrintPosition(vcbprintf_callback print, void *data, JsLex *lex, size_t index) {
  size_t line = 1, col = 1;
  jslGetPosition(lex, index, &line, &col);
  cbprintf(print, data, "line %d col %d\n", static_cast<int>(line), static_cast<int>(col));
}

void jslPrintTokenLineMarker(vcbprintf_callback print, void *data, JsLex *lex, size_t index,
                             const char *prefix) {
  LineInfo li = lineInfo(lex->source, index);
  size_t prefixLength = 0;
  if (prefix) {
    print(prefix, data);
    prefixLength = std::strlen(prefix);
  }
  // A source cut out of a longer line (a function body) starts where it stood on that line: the
  // text before it is shown as spaces, so the caret stands at the column the position names.
  size_t pad = li.line == 1 && lex->colOffset > 1 ? lex->colOffset - 1u : 0;
  size_t offset = pad + (index > li.lineStart ? index - li.lineStart : 0);
  size_t length = pad + li.lineLength;
  size_t from = 0; // where printing starts on that padded line
  size_t col = offset + 1;
  if (length > 60 && offset > 30) {
    // Scroll so the token stands at column 31, behind the three dots.
    print("...", data);
    from = offset - 27;
    col = 31;
    length -= offset - 30;
  }
  size_t spaces = from < pad ? pad - from : 0;
  printSpaces(print, data, spaces);
  printLineText(print, data, lex->source, li.lineStart + (from > pad ? from - pad : 0),
                60 - spaces);
  if (length > 60) print("...", data);
  print("\n", data);
  printSpaces(print, data, prefixLength + col - 1);
  print("^\n", data);
}

// ---- passing over code --------------------------------------------------------------------------
size_t jslSkipToBlockEnd(JsLex *lex) {
  size_t lastEnd = 0;
  if (JslTokenStream *s = lex->stream) {
    uint32_t i = lex->tokIdx;
    const JslTok &t = s->toks[i];
    // Already at the end of the level: nothing is passed.
    if (t.code == '}' || t.code == TK_EOF) return 0;
    uint32_t end = t.levelEnd;
    lastEnd = s->toks[end - 1].end;
    streamSet(lex, end, s->toks[end - 1].start);
    return lastEnd;
  }
  int depth = 0;
  while (lex->tok != TK_EOF && (depth > 0 || lex->tok != '}')) {
    if (lex->tok == '{') depth++;
    else if (lex->tok == '}') depth--;
    lastEnd = jslGetCurrentIndex(lex);
    jslGetNextToken(lex);
  }
  return lastEnd;
}

void jslDropTokenValue(JsLex *lex) {
  jsvUnLock(lex->tokValue);
  lex->tokValue = nullptr;
}

void jslNoteStatementEnd(JsLex *lex, uint32_t start) {
  JslTokenStream *s = lex->stream;
  if (!s || !start || lex->tokIdx + 1 <= start) return;
  s->toks[start - 1].stmtEnd = lex->tokIdx + 1;
}

// ---- token stream bookkeeping -------------------------------------------------------------------
bool jslTokenStreamsAny() { return !streams().byRef.empty(); }

void jslTokenStreamForget(JsVarRef ref) {
  if (streams().has.has(ref)) dropStream(ref);
}

void jslTokenStreamsForgetAll() {
  StreamRegistry &r = streams();
  while (!r.byRef.empty()) dropStream(r.byRef.begin()->first);
}

size_t jslTokenStreamBytes() { return streams().bytes; }

JsVar *jslNewFromSource(JsLex *lex, size_t start, size_t end) {
  Cursor from = cursorAt(lex, start);
  return jslNewFromLexer(&from, end);
}

int jslTokenAfterBracket(const JsLex *lex) {
  if (!lex->stream || (lex->tok != '(' && lex->tok != '[' && lex->tok != '{')) return -1;
  uint32_t at = lex->stream->toks[lex->tokIdx].match;
  if (at == NO_MATCH || at + 1 >= lex->stream->toks.size()) return -1;
  return lex->stream->toks[at + 1].code;
}

int jslLineBreakBefore(const JsLex *lex, size_t from, size_t to) {
  if (!lex->stream || !lex->tokIdx) return -1;
  const JslTok &t = lex->stream->toks[lex->tokIdx], &prev = lex->stream->toks[lex->tokIdx - 1];
  if (t.start != to || prev.end != from) return -1;
  return t.lineBefore;
}

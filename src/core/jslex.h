// The lexer: turns the characters of a source string cell (chain, flat or native) into tokens on
// demand, saves and restores positions for loops and calls, cuts function bodies out of the
// source, and prints positions with a line marker. Number conversion, the exception machinery and
// line/column arithmetic are left to jsutils and the string functions of jsvar.
// Lock contract: a lexer holds exactly one lock, on its source, from jslInit to jslKill (plus the
// string value of the current token once asked for); its iterators and saved positions hold none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "jsutils.h"
#include "jsvar.h"
#include "jsvariterator.h"
#include "jsvindex.h"

// ---- token codes --------------------------------------------------------------------------------
// A character that starts no longer token is its own code (its byte value, 1-255). Code order is
// fixed: the executor indexes constexpr tables (operator precedence) by token code.
enum JsLexToken : int16_t {
  TK_EOF = 0,
  TK_ID = 256,
  TK_INT,
  TK_FLOAT,
  TK_STR,
  TK_UNFINISHED, // a block comment that the source ends inside

  TK_OPERATOR_FIRST,
  TK_EQUAL = TK_OPERATOR_FIRST, // ==
  TK_TYPEEQUAL,                 // ===
  TK_NEQUAL,                    // !=
  TK_NTYPEEQUAL,                // !==
  TK_LEQUAL,                    // <=
  TK_LSHIFT,                    // <<
  TK_LSHIFTEQUAL,               // <<=
  TK_GEQUAL,                    // >=
  TK_RSHIFT,                    // >>
  TK_RSHIFTUNSIGNED,            // >>>
  TK_RSHIFTEQUAL,               // >>=
  TK_RSHIFTUNSIGNEDEQUAL,       // >>>=
  TK_PLUSEQUAL,                 // +=
  TK_MINUSEQUAL,                // -=
  TK_PLUSPLUS,                  // ++
  TK_MINUSMINUS,                // --
  TK_MULEQUAL,                  // *=
  TK_DIVEQUAL,                  // /=
  TK_MODEQUAL,                  // %=
  TK_ANDEQUAL,                  // &=
  TK_ANDAND,                    // &&
  TK_OREQUAL,                   // |=
  TK_OROR,                      // ||
  TK_XOREQUAL,                  // ^=
  TK_OPERATOR_LAST = TK_XOREQUAL,

  TK_RESERVED_FIRST,
  TK_IF = TK_RESERVED_FIRST,
  TK_ELSE,
  TK_DO,
  TK_WHILE,
  TK_FOR,
  TK_BREAK,
  TK_CONTINUE,
  TK_FUNCTION,
  TK_RETURN,
  TK_VAR,
  TK_THIS,
  TK_THROW,
  TK_TRY,
  TK_CATCH,
  TK_FINALLY,
  TK_TRUE,
  TK_FALSE,
  TK_NULL,
  TK_UNDEFINED,
  TK_NEW,
  TK_IN,
  TK_INSTANCEOF,
  TK_SWITCH,
  TK_CASE,
  TK_DEFAULT,
  TK_DELETE,
  TK_TYPEOF,
  TK_VOID,
  TK_DEBUGGER,
  TK_RESERVED_LAST = TK_DEBUGGER,

  TK_COUNT // one past the highest code: the size of a table indexed by token code
};
static_assert(TK_UNFINISHED == 260 && TK_OPERATOR_FIRST == 261 && TK_OPERATOR_LAST == 284);
static_assert(TK_TYPEEQUAL == 262 && TK_RSHIFTUNSIGNED == 270 && TK_RSHIFTUNSIGNEDEQUAL == 272);
static_assert(TK_RESERVED_FIRST == 285 && TK_BREAK == 290 && TK_FUNCTION == 292);
static_assert(TK_RETURN == 293 && TK_TRUE == 300 && TK_UNDEFINED == 303 && TK_NEW == 304);
static_assert(TK_IN == 305 && TK_INSTANCEOF == 306 && TK_TYPEOF == 311 && TK_VOID == 312);
static_assert(TK_RESERVED_LAST == 313 && TK_COUNT == 314);

constexpr unsigned JSLEX_MAX_TOKEN_LENGTH = 64; // tokText bytes: 63 characters and a terminator

// ---- records ------------------------------------------------------------------------------------
// A saved position: the iterator just past `ch`, and `ch`, the character current at that point;
// in a lexer reading a token stream, the token's number in the stream (plus one) and its source
// index instead. A plain copy: it holds no lock, because positions live inside their lexer's
// lifetime and the lexer keeps the whole source locked.
struct JslCharPos {
  JsvStringIterator it;
  char ch;
  uint32_t tok;   // stream position + 1; 0 for a character position (or none)
  uint32_t index; // source index of the token at `tok`
};

// A source's tokens read once and kept outside the pool (see jslInitCode).
struct JslTokenStream;

// One token of a stream.
struct JslTok {
  int16_t code;
  uint8_t len;
  bool lineBefore;     // a line break lies between the previous token and this one
  uint32_t start, end; // source indices: the token's first character, the one just after it
  uint32_t text;       // offset of the NUL-terminated text in the stream's text
  uint32_t match;      // brackets: the stream position of the matching one; numbers: the value's
                       // place in the stream's numbers (~0: converted when used)
  uint32_t stmtEnd;    // 1 + the position after a statement starting here, once known
  uint32_t levelEnd;   // the `}` that ends the block this token is in, or the end
};

struct JsLex {
  char ch;                              // current character; 0 at the end of the source
  int16_t tok;                          // current token code
  JslCharPos tokStart;                  // where the current token starts
  int32_t prevTokStart;                 // source index of the previous token's start
  char tokText[JSLEX_MAX_TOKEN_LENGTH]; // the token's text (first 63 characters)
  uint8_t tokLen;                       // characters in tokText
  bool ownsSource;                      // the lock on `source` is this lexer's
  JsVar *tokValue;                      // string literal's cell, made when first asked for
  uint16_t lineOffset;                  // first line's number in a larger text; 0 = none
  uint16_t colOffset;                   // first character's column there (its first line); 0 = none
  uint32_t posIndex, posLine, posCol;   // the last position found in the source (line, col from 1)
  JsVar *source;                        // the source string (locked, by this lexer or an outer one)
  JsvStringIterator it;                 // read position, one character past `ch`
  JslTokenStream *stream;               // the tokens of `source`, or null: read characters
  uint32_t tokIdx;                      // stream: the current token's position
  const JslTok *streamToks;             // stream: its tokens (they never move while it is read)
  const JslTok *stepToks;               // streamToks while no literal's cell is held, else null
  const char *streamTexts;              // stream: all token texts
  const int64_t *streamNumbers;         // stream: number literals converted once
  uint32_t streamCount;                 // stream: the number of tokens
};

// ---- life cycle ---------------------------------------------------------------------------------
void jslInit(JsLex *lex, JsVar *source);
// For code that is run: the source is read once into a token stream kept outside the pool (token
// codes, source positions, texts, matching brackets), shared by every lexer on the same string and
// reused by later ones, so loops and calls re-read tokens instead of text. Errors and positions
// are exactly those of jslInit. The stream goes when the string cell is freed, on a pool restart
// or load, and when streams in total outgrow the QUORVANE_TOKEN_CACHE budget (bytes, default 4M;
// 0 turns streams off); the lexer then reads characters.
void jslInitCode(JsLex *lex, JsVar *source, bool lockSource = true);
// As jslInitCode for a lexer that is killed before `outer` is (a call's, within its caller's):
// when both read the same string, the outer lexer's lock keeps it, so a recursion takes no lock
// per level on its code.
inline void jslInitCodeWithin(JsLex *lex, JsVar *source, const JsLex *outer) {
  jslInitCode(lex, source, !outer || outer->source != source);
}
void jslKill(JsLex *lex);

// ---- reading ------------------------------------------------------------------------------------
// The per-character step: never takes a lock, crosses into the next cell by following its link.
inline void jslGetNextCh(JsLex *lex) {
  lex->ch = jsvStringIteratorGetChar(&lex->it);
  jsvStringIteratorNextUnlocked(&lex->it);
}
// The character reader, and the stream step when a string literal's cell has to be let go.
void jslGetNextTokenSlow(JsLex *lex);
// The stream's step is inline: the executor takes one for nearly every operand and operator.
inline void jslGetNextToken(JsLex *lex) {
  const JslTok *t = lex->stepToks;
  if (!t) [[unlikely]] {
    jslGetNextTokenSlow(lex);
    return;
  }
  // With a stream the token start is always set, to the current token's.
  lex->prevTokStart = static_cast<int32_t>(lex->tokStart.index);
  uint32_t i = lex->tokIdx;
  t += i;
  if (t->code != TK_EOF) t++, i++; // the end is never passed
  lex->tokIdx = i;
  lex->tok = t->code;
  lex->tokLen = t->len;
  lex->tokStart.tok = i + 1;
  lex->tokStart.index = t->start;
}
// Raise "Got %s expected %s" as a SyntaxError for the current token, skip it and return false.
bool jslMismatch(JsLex *lex, int expected);
// Consume the current token if it is `expected`; otherwise as jslMismatch.
inline bool jslMatch(JsLex *lex, int expected) {
  if (lex->tok != expected) [[unlikely]]
    return jslMismatch(lex, expected);
  jslGetNextToken(lex);
  return true;
}

// ---- positions ----------------------------------------------------------------------------------
inline size_t jslCharPosGetIndex(const JslCharPos *pos) {
  if (pos->tok) return pos->index;
  // A cleared position (never set) reads as index 0.
  uint32_t i = jsvStringIteratorGetIndex(&pos->it);
  return i ? i - 1 : 0;
}
// Source index of the current character `ch`, i.e. just after the current token.
inline size_t jslGetCurrentIndex(const JsLex *lex) {
  if (lex->streamToks) return lex->streamToks[lex->tokIdx].end;
  uint32_t i = jsvStringIteratorGetIndex(&lex->it);
  return i ? i - 1 : 0;
}
inline size_t jslGetTokenStartIndex(const JsLex *lex) { return jslCharPosGetIndex(&lex->tokStart); }

void jslSeekTo(JsLex *lex, size_t index);
inline void jslReset(JsLex *lex) { jslSeekTo(lex, 0); }
// Continue from a saved token start: that token is read again.
void jslSeekToP(JsLex *lex, const JslCharPos *pos);
void jslCharPosClone(JslCharPos *dst, const JslCharPos *src);
void jslCharPosFree(JslCharPos *pos);

// Passes over tokens up to the `}` that closes the current level (left current), or the end.
// Returns the source index just after the last token passed over, 0 when none was. With a stream
// the nested blocks, and the whole level when the `{` that opened it was the token before, are
// jumped over.
size_t jslSkipToBlockEnd(JsLex *lex);
// Statement ends remembered in the stream: when a statement starting at the current token was
// passed over before, jump to the token after it and return true. jslNoteStatementEnd records
// that the statement that started at stream position `start` ended at the current token.
// Inline: a loop passes over a branch it does not take on each of its runs.
void jslDropTokenValue(JsLex *lex);
inline bool jslJumpOverStatement(JsLex *lex) {
  if (!lex->streamToks) return false;
  uint32_t end = lex->streamToks[lex->tokIdx].stmtEnd;
  if (!end) return false;
  if (lex->tokValue) [[unlikely]]
    jslDropTokenValue(lex);
  const JslTok &t = lex->streamToks[end - 1];
  lex->prevTokStart = static_cast<int32_t>(lex->streamToks[end - 2].start);
  lex->tokIdx = end - 1;
  lex->tok = t.code;
  lex->tokLen = t.len;
  lex->tokStart.tok = end;
  lex->tokStart.index = t.start;
  return true;
}
// The current token's stream position; 0 without a stream.
inline uint32_t jslStreamPosition(const JsLex *lex) { return lex->stream ? lex->tokIdx + 1 : 0; }
void jslNoteStatementEnd(JsLex *lex, uint32_t start);

// ---- the current token --------------------------------------------------------------------------
const char *jslTokenTextAsRead(JsLex *lex); // without a stream
inline const char *jslGetTokenValueAsString(JsLex *lex) {
  if (lex->streamToks) return lex->streamTexts + lex->streamToks[lex->tokIdx].text;
  return jslTokenTextAsRead(lex);
}
// A string literal's decoded value (the same cell each time it is asked for the same token), else
// a new string of the token's text. A literal whose cell cannot be had turns the token into TK_EOF
// and gives null.
[[nodiscard]] JsVar *jslGetTokenValueAsVar(JsLex *lex);
inline int jslGetTokenLength(const JsLex *lex) { return lex->tokLen; }
// A number token's value converted when the stream was read (TK_INT: *integer, TK_FLOAT:
// *number); false when there is none kept and the caller converts the text.
inline bool jslGetTokenNumber(const JsLex *lex, int64_t *integer, double *number) {
  if (!lex->streamToks || (lex->tok != TK_INT && lex->tok != TK_FLOAT)) return false;
  uint32_t at = lex->streamToks[lex->tokIdx].match;
  if (at == ~uint32_t{0}) return false; // too long to convert exactly: the caller converts it
  int64_t bits = lex->streamNumbers[at];
  if (lex->tok == TK_INT) *integer = bits;
  else std::memcpy(number, &bits, sizeof bits);
  return true;
}
// As jslGetTokenNumber for a number token of a lexer known to read a stream.
inline bool jslGetStreamTokenNumber(const JsLex *lex, int64_t *integer, double *number) {
  uint32_t at = lex->streamToks[lex->tokIdx].match;
  if (at == ~uint32_t{0}) return false;
  int64_t bits = lex->streamNumbers[at];
  if (lex->tok == TK_INT) *integer = bits;
  else std::memcpy(number, &bits, sizeof bits);
  return true;
}
// With a stream, the code of the token after the current one; -1 when that is not known.
inline int jslPeekToken(const JsLex *lex) {
  if (!lex->streamToks || lex->tokIdx + 1 >= lex->streamCount) return -1;
  return lex->streamToks[lex->tokIdx + 1].code;
}
// With a stream, the code of the token two after the current one; -1 when that is not known.
inline int jslPeekSecondToken(const JsLex *lex) {
  if (!lex->streamToks || lex->tokIdx + 2 >= lex->streamCount) return -1;
  return lex->streamToks[lex->tokIdx + 2].code;
}
// With a stream, the code of the token after the bracket that closes the current `(`, `[` or
// `{`; -1 when that is not known.
int jslTokenAfterBracket(const JsLex *lex);
// With a stream, whether the source from the previous token's end (`from`) to the current
// token's start (`to`) holds a line break, comments included: 1 or 0; -1 when the stream does not
// know (no stream, or other positions).
int jslLineBreakBefore(const JsLex *lex, size_t from, size_t to);
// With a stream, the stream position (as jslStreamPosition gives it) of the bracket that closes
// the current `(`, `[` or `{`; 0 when that is not known. Inline: every loop and `if` asks it.
inline uint32_t jslClosingBracketPosition(const JsLex *lex) {
  if (!lex->streamToks || (lex->tok != '(' && lex->tok != '[' && lex->tok != '{')) return 0;
  uint32_t at = lex->streamToks[lex->tokIdx].match;
  return at == ~uint32_t{0} ? 0 : at + 1;
}
inline bool jslIsIDOrReservedWord(const JsLex *lex) {
  return lex->tok == TK_ID || lex->tok >= TK_RESERVED_FIRST;
}

// ---- token names --------------------------------------------------------------------------------
void jslTokenAsString(int token, char *buf, size_t len);
// As jslTokenAsString for the current token, with "ID:name" and "String:'text'" forms.
void jslGetTokenString(JsLex *lex, char *buf, size_t len);

// Token streams in use, and dropping them: the string cell `ref` is being freed; everything (the
// pool is restarted or replaced).
bool jslTokenStreamsAny();
void jslTokenStreamForget(JsVarRef ref);
namespace jslex_detail {
extern JsvCellBits streamSources; // the cell is the source of a stream
} // namespace jslex_detail
// Asked for every freed string, so it is answered inline.
inline bool jslTokenStreamHas(JsVarRef ref) { return jslex_detail::streamSources.has(ref); }
void jslTokenStreamsForgetAll();
size_t jslTokenStreamBytes(); // memory held by all streams

// ---- source text and positions ------------------------------------------------------------------
// A new string of the lexer's source from index `start` up to (not including) `end`, made as
// jslNewFromLexer makes it.
[[nodiscard]] JsVar *jslNewFromSource(JsLex *lex, size_t start, size_t end);
// A new string of the source from the saved position `from` up to (not including) index `end`:
// flat when longer than 36 characters and a run of cells is free, else a chain.
[[nodiscard]] JsVar *jslNewFromLexer(const JslCharPos *from, size_t end);
unsigned jslGetLineNumber(JsLex *lex);
// Line and column (both from 1) of a source index in the text the source was cut from: the line
// moved by lineOffset, and on the source's first line the column moved by colOffset.
// Positions asked for in increasing order (function definitions as they are read) cost one pass.
void jslGetPosition(JsLex *lex, size_t index, size_t *line, size_t *col);
void jslPrintPosition(vcbprintf_callback print, void *data, JsLex *lex, size_t index);
void jslPrintTokenLineMarker(vcbprintf_callback print, void *data, JsLex *lex, size_t index,
                             const char *prefix);

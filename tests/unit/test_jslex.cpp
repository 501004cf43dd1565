// Lexer: token streams, literal decoding, positions and line markers, saved positions, cutting
// source text, and the same programs stored as chain, ragged-chain, flat and native strings.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "jslex.h"

namespace {

// Gives a test its own variable pool and turns teardown into a leak check. A test that forgets to
// unlock a source string, a token value or a cut piece still passes its own expectations but fails
// here, so helpers that return a JsVar hand its lock to the caller, who must release it before the
// test ends.
class JsLexTest : public ::testing::Test {
protected:
  void SetUp() override { jsvInit(); }
  void TearDown() override {
    // The collection runs before the count so that unreachable cells still waiting to be collected
    // are not reported as leaks. The count has to be read before jsvKill, while the pool still
    // exists.
    jsvGarbageCollect();
    EXPECT_EQ(jsvGetMemoryUsage(), 0u);
    jsvKill();
  }
};

// Reads through the string iterator rather than a raw pointer, so the same helper serves chain,
// flat and native strings, and NUL bytes are copied like other characters. The caller keeps its
// lock on v.
std::string stringOf(JsVar *v) {
  std::string s;
  for (JsvStringIter it(v, 0); it.has(); it.next()) s += it.ch();
  return s;
}

// ---- sources in every form ----------------------------------------------------------------------
enum class Form { Chain, Ragged, Flat, Native };
const char *formName(Form f) {
  switch (f) {
  case Form::Chain: return "chain";
  case Form::Ragged: return "ragged chain";
  case Form::Flat: return "flat";
  case Form::Native: return "native";
  }
  return "?";
}

// Starts from an empty string and appends at the iterator's end with an explicit length. That way
// a NUL inside text becomes part of the string, which a plain C string argument could not carry.
// The returned cell is locked for the caller.
JsVar *newChain(const std::string &text) {
  JsVar *s = jsvNewFromString("");
  JsvStringIter it(s, 0);
  jsvStringIteratorGotoEnd(it.get());
  jsvStringIteratorAppendBuf(it.get(), text.data(), text.size());
  return s;
}

// A chain whose cells are filled unevenly (1, 0, 7, 3, 20, 1, ... characters), with an empty
// extension in the middle: readers must follow the per-cell counts, not the capacities.
JsVar *newRaggedChain(const std::string &text) {
  // One round of the pattern places 66 characters in ten cells, two of them empty. A text of 20
  // characters becomes a head of 5 and then extensions of 1, 0, 7, 3 and 4, the last cut down from
  // 20 to what is left.
  static const unsigned pattern[] = {1, 0, 7, 3, 20, 1, 13, 0, 2, 19};
  unsigned first = text.size() < 5 ? static_cast<unsigned>(text.size()) : 5;
  JsVar *head = jsvNewWithFlags(static_cast<JsVarFlags>(JSV_STRING_0 + first));
  std::memcpy(jsvCharData(head), text.data(), first);
  // The second lock on the head lets the loop unlock cur in the same way on every pass, while the
  // first lock stays with head for the caller.
  JsVar *cur = jsvLockAgain(head);
  size_t at = first;
  for (unsigned i = 0; at < text.size(); i++) {
    unsigned n = pattern[i % 10];
    // Without this clamp the last cell would copy past the end of text, and at would run beyond
    // its size.
    if (n > text.size() - at) n = static_cast<unsigned>(text.size() - at);
    JsVar *ext = jsvNewWithFlags(static_cast<JsVarFlags>(JSV_STRING_EXT_0 + n));
    std::memcpy(jsvCharData(ext), text.data() + at, n);
    at += n;
    // The new cell is linked to the chain before the old one is unlocked. The lock on ext then
    // moves on to cur and is dropped on the next pass or after the loop.
    cur->lastChild = jsvGetRef(ext);
    jsvUnLock(cur);
    cur = ext;
  }
  jsvUnLock(cur);
  return head;
}

// A flat string needs a run of adjacent cells, so creation can fail even when single cells are
// free. The result is then null, and callers that depend on it assert on the source first.
JsVar *newFlat(const std::string &text) {
  JsVar *s = jsvNewFlatStringOfLength(static_cast<unsigned>(text.size()));
  if (s) std::memcpy(jsvGetFlatStringPointer(s), text.data(), text.size());
  return s;
}

// Native strings point outside the pool: the text must outlive the cell.
JsVar *newSource(Form form, const std::string &text) {
  switch (form) {
  case Form::Chain: return newChain(text);
  case Form::Ragged: return newRaggedChain(text);
  case Form::Flat: return newFlat(text);
  // The length is passed along, so the string covers embedded NUL bytes too. The cast only drops
  // const to fit the parameter type.
  case Form::Native: return jsvNewNativeString(const_cast<char *>(text.data()), text.size());
  }
  return nullptr;
}

// ---- reading token streams ----------------------------------------------------------------------
struct Tok {
  // A single-character token is its own character code, for example '+' or 0x80, while
  // identifiers, literals, longer operators and reserved words have codes from 256 up.
  int tok;
  std::string text; // the token text; for string literals the whole decoded value
  bool operator==(const Tok &o) const { return tok == o.tok && text == o.text; }
};
// Lets a failed comparison of streams show token names instead of numbers. PrintToString escapes
// control bytes, so a decoded value with a NUL or a newline stays readable in the message.
std::ostream &operator<<(std::ostream &os, const Tok &t) {
  char name[32];
  jslTokenAsString(t.tok, name, sizeof name);
  return os << name << "(" << ::testing::PrintToString(t.text) << ")";
}

// Takes the text by tokLen rather than up to the first NUL. The text buffer holds at most 63
// characters, so a string literal is read again through its variable, which makes a pool cell.
// This helper therefore must not be used where a test counts cells.
Tok current(JsLex *lex) {
  Tok t{lex->tok, std::string(jslGetTokenValueAsString(lex), lex->tokLen)};
  if (lex->tok == TK_STR) {
    JsVar *v = jslGetTokenValueAsVar(lex);
    t.text = stringOf(v);
    jsvUnLock(v);
  }
  return t;
}

// Every token up to and including the first TK_EOF (bounded, so a lexer stuck on one token
// fails instead of hanging).
std::vector<Tok> lexSource(JsVar *src) {
  std::vector<Tok> out;
  JsLex lex;
  jslInit(&lex, src);
  // The limit counts tokens, so a source used with this helper has to stay below 10000 of them or
  // its stream ends without TK_EOF.
  for (int i = 0; i < 10000; i++) {
    out.push_back(current(&lex));
    if (lex.tok == TK_EOF) break;
    jslGetNextToken(&lex);
  }
  jslKill(&lex);
  return out;
}

std::vector<Tok> lexText(const std::string &text) {
  JsVar *src = newChain(text);
  std::vector<Tok> out = lexSource(src);
  jsvUnLock(src);
  return out;
}

Tok id(const char *s) { return {TK_ID, s}; }
// The expected text of a number is its spelling in the source, not its value: num("0x1F") does not
// match a token spelled 31.
Tok num(const char *s) { return {TK_INT, s}; }
Tok flt(const char *s) { return {TK_FLOAT, s}; }
Tok str(const std::string &s) { return {TK_STR, s}; }
// Operators and punctuation carry no text, so the code alone tells them apart. Reserved words do
// keep their text and are written out as {code, word} where they are expected.
Tok op(int code) { return {code, ""}; }
const Tok eof{TK_EOF, ""};

struct StreamCase {
  std::string source;
  std::vector<Tok> tokens;
};

// Adds the closing TK_EOF itself, so the cases list just the tokens before it and an empty list
// means a source without tokens. A token too many or too few fails the comparison as well as a
// wrong one.
void expectStreams(const std::vector<StreamCase> &cases) {
  for (const auto &c : cases) {
    std::vector<Tok> want = c.tokens;
    want.push_back(eof);
    EXPECT_EQ(lexText(c.source), want) << "source: " << ::testing::PrintToString(c.source);
  }
}

// ---- token streams ------------------------------------------------------------------------------
TEST_F(JsLexTest, OperatorsExtendGreedily) {
  // The longest operator wins at each position, whatever the grammar would accept: "a+++b" splits
  // into ++ and +, and "a---b" into -- and -. The chains put long and short operators with the
  // same first character side by side, so a lexer that stops too early or takes too much shows up.
  expectStreams({
      {"a>>>=b", {id("a"), op(TK_RSHIFTUNSIGNEDEQUAL), id("b")}},
      {"a>>>b", {id("a"), op(TK_RSHIFTUNSIGNED), id("b")}},
      {"a>>=b>>c>=d>e",
       {id("a"), op(TK_RSHIFTEQUAL), id("b"), op(TK_RSHIFT), id("c"), op(TK_GEQUAL), id("d"),
        op('>'), id("e")}},
      {"a<<=b<<c<=d<e",
       {id("a"), op(TK_LSHIFTEQUAL), id("b"), op(TK_LSHIFT), id("c"), op(TK_LEQUAL), id("d"),
        op('<'), id("e")}},
      {"a===b==c=d", {id("a"), op(TK_TYPEEQUAL), id("b"), op(TK_EQUAL), id("c"), op('='), id("d")}},
      {"!a!==b!=c", {op('!'), id("a"), op(TK_NTYPEEQUAL), id("b"), op(TK_NEQUAL), id("c")}},
      {"a+++b", {id("a"), op(TK_PLUSPLUS), op('+'), id("b")}},
      {"a---b-=c", {id("a"), op(TK_MINUSMINUS), op('-'), id("b"), op(TK_MINUSEQUAL), id("c")}},
      {"a&&b&=c&d||e|=f|g^=h^i",
       {id("a"), op(TK_ANDAND), id("b"), op(TK_ANDEQUAL), id("c"), op('&'), id("d"), op(TK_OROR),
        id("e"), op(TK_OREQUAL), id("f"), op('|'), id("g"), op(TK_XOREQUAL), id("h"), op('^'),
        id("i")}},
      {"a%=b%c*=d*e/=f/g",
       {id("a"), op(TK_MODEQUAL), id("b"), op('%'), id("c"), op(TK_MULEQUAL), id("d"), op('*'),
        id("e"), op(TK_DIVEQUAL), id("f"), op('/'), id("g")}},
      {"x.y", {id("x"), op('.'), id("y")}},
      {"#()[]{}~,:;?@\\`",
       {op('#'), op('('), op(')'), op('['), op(']'), op('{'), op('}'), op('~'), op(','), op(':'),
        op(';'), op('?'), op('@'), op('\\'), op('`')}},
  });
}

TEST_F(JsLexTest, EveryOperatorHasItsCodeInOrder) {
  const char *ops[] = {"==", "===", "!=",  "!==",  "<=", "<<", "<<=", ">=",
                       ">>", ">>>", ">>=", ">>>=", "+=", "-=", "++",  "--",
                       "*=", "/=",  "%=",  "&=",   "&&", "|=", "||",  "^="};
  // The 24 operators take the codes 261 to 284 in the order of the table. Inserting one in the
  // middle shifts the codes after it, along with the reserved words, which start at 285.
  int code = 261;
  for (const char *o : ops) {
    std::vector<Tok> want{op(code++), eof};
    EXPECT_EQ(lexText(o), want) << o;
  }
  // Checks the length of the table itself: an operator dropped from the list would otherwise leave
  // its code untested without a failure.
  EXPECT_EQ(code, 285);
}

TEST_F(JsLexTest, ReservedWordsHaveTheirCodesAndNearMissesAreIdentifiers) {
  const char *words[] = {"if",        "else",     "do",      "while",      "for",     "break",
                         "continue",  "function", "return",  "var",        "this",    "throw",
                         "try",       "catch",    "finally", "true",       "false",   "null",
                         "undefined", "new",      "in",      "instanceof", "switch",  "case",
                         "default",   "delete",   "typeof",  "void",       "debugger"};
  // The 29 words follow directly on the operators, from 285 for "if" to 313 for "debugger", so 314
  // is the first code past them.
  int code = 285;
  for (const char *w : words) {
    std::vector<Tok> want{{code++, w}, eof};
    EXPECT_EQ(lexText(w), want) << w;
  }
  EXPECT_EQ(code, 314);
  // The near misses cover a prefix of a word ("whilst" shares "whi" with "while"), a word with
  // more characters after it ("iff", "newer"), different case ("If", "instanceOf") and an extra
  // character in front ("$if"). A lookup that compares only a prefix or ignores case would turn
  // some of them into reserved words.
  for (const char *near : {"i", "iff", "If", "IF", "functions", "undefine", "instanceOf", "$if",
                           "_var", "var_", "do1", "newer", "t", "vo", "whilst", "b", "cases"}) {
    std::vector<Tok> want{id(near), eof};
    EXPECT_EQ(lexText(near), want) << near;
  }
}

TEST_F(JsLexTest, IdentifiersTakeLettersDigitsDollarAndUnderscore) {
  expectStreams({
      {"$a_1 _$ A9z", {id("$a_1"), id("_$"), id("A9z")}},
      {"a-b", {id("a"), op('-'), id("b")}},
      // Bytes of 127 and above are single-character tokens, never part of a name.
      {"a\x80\xff", {id("a"), op(0x80), op(0xff)}},
      {"\x7f\x01", {op(0x7f), op(0x01)}},
      // A \u escape names a character of the identifier, at its start, middle or end.
      {"\\u0061b a\\u0062c x\\u0031 \\u0061\\u0062", {id("ab"), id("abc"), id("x1"), id("ab")}},
      {"\\u0069f", {{TK_IF, "if"}}},
      {"a\\b", {id("a"), op('\\'), id("b")}},
  });
}

TEST_F(JsLexTest, NumberLiteralForms) {
  // The first character that cannot continue a number ends it, and reading goes on from there
  // without an error. "1.5.3" gives 1.5 and .3, "0x1.5" gives 0x1 and .5, and "0b1e3" stays one
  // token because e is a hex digit. An exponent without digits, as in "1e", still belongs to the
  // literal, and a minus sign is a separate operator.
  expectStreams({
      {"1.e5", {flt("1.e5")}},
      {".5 5.", {flt(".5"), flt("5.")}},
      {"0x1F 0XaB 0b12 0B1 0o17 0O7",
       {num("0x1F"), num("0XaB"), num("0b12"), num("0B1"), num("0o17"), num("0O7")}},
      {"012 019 0 00", {num("012"), num("019"), num("0"), num("00")}},
      {"1e-3 2E+4 3e7", {flt("1e-3"), flt("2E+4"), flt("3e7")}},
      {".5e3 1.25e-2", {flt(".5e3"), flt("1.25e-2")}},
      // A prefixed literal takes hex digits only, and no fraction or exponent.
      {"0x1Fg 0x1.5 0b1e3", {num("0x1F"), id("g"), num("0x1"), flt(".5"), num("0b1e3")}},
      {"12abc", {num("12"), id("abc")}},
      {"1.5.3", {flt("1.5"), flt(".3")}},
      {"1..x", {flt("1."), op('.'), id("x")}},
      {"5.toString", {flt("5."), id("toString")}},
      {"a.5", {id("a"), flt(".5")}},
      {"1e", {flt("1e")}},
      {"-1", {op('-'), num("1")}},
  });
}

// The texts the lexer hands on must convert as the executor expects.
TEST_F(JsLexTest, NumberTextsConvertWithTheUtilityParsers) {
  struct Case {
    const char *source;
    // The values show what the conversion makes of digits the lexer let through. "0b12" stops at
    // the 2, which is no binary digit, and gives 1; "012" is read as octal and gives 10; "019"
    // contains a 9, so it is read as decimal 19.
    long long value;
  } cases[] = {{"0x1F", 31}, {"0b12", 1}, {"0o17", 15}, {"012", 10}, {"019", 19}, {"0", 0}};
  for (const auto &c : cases) {
    std::vector<Tok> toks = lexText(c.source);
    ASSERT_EQ(toks[0].tok, TK_INT) << c.source;
    bool hasError = false;
    // Radix 0 leaves the choice of base to the prefix in the text, which is why the lexer must
    // hand on the prefix with the digits.
    EXPECT_EQ(stringToIntWithRadix(toks[0].text.c_str(), 0, &hasError), c.value) << c.source;
  }
  std::vector<Tok> toks = lexText("1.25e2");
  // 125 and its parts can be represented exactly in binary, so comparing for equality is sound
  // here.
  EXPECT_EQ(stringToFloat(toks[0].text.c_str()), 125.0);
}

TEST_F(JsLexTest, WhiteSpaceAndComments) {
  // The byte 0xA0 counts as white space although other bytes above 127 are tokens. Its literal is
  // split before the "a" because a C++ hex escape would take that letter as another digit. A line
  // comment may end with the source instead of a newline, and that is not an error.
  expectStreams({
      {"\t\n\v\f\r \xa0"
       "a",
       {id("a")}},
      {"a // line\nb", {id("a"), id("b")}},
      {"a /* block\n more */ b", {id("a"), id("b")}},
      {"a/**/b/***/c/* ** */d", {id("a"), id("b"), id("c"), id("d")}},
      {"a // comment at the very end", {id("a")}},
      {"a //", {id("a")}},
      {"// only", {}},
      {"a/b/=c", {id("a"), op('/'), id("b"), op(TK_DIVEQUAL), id("c")}},
      {"", {}},
      {"   ", {}},
  });
}

TEST_F(JsLexTest, UnclosedBlockCommentIsUnfinished) {
  for (const char *src : {"a /* never closed", "/*", "/*/", "a /* x *", "/* *\\/"}) {
    std::vector<Tok> toks = lexText(src);
    ASSERT_GE(toks.size(), 2u) << src;
    EXPECT_EQ(toks[toks.size() - 2].tok, TK_UNFINISHED) << src;
    EXPECT_EQ(toks.back(), eof) << src;
  }
  // The unfinished token is placed where the comment began.
  JsVar *src = jsvNewFromString("ab /* x");
  JsLex lex;
  jslInit(&lex, src);
  jslGetNextToken(&lex);
  EXPECT_EQ(lex.tok, TK_UNFINISHED);
  // "ab " takes the indexes 0 to 2, so the comment begins at 3, and the previous token is still
  // "ab" at 0.
  EXPECT_EQ(jslGetTokenStartIndex(&lex), 3u);
  EXPECT_EQ(lex.prevTokStart, 0);
  jslKill(&lex);
  jsvUnLock(src);
}

// ---- string literals ----------------------------------------------------------------------------
TEST_F(JsLexTest, StringEscapesDecode) {
  struct Case {
    // The sources are JavaScript text inside C++ literals, so a doubled backslash here is a single
    // one for the lexer. Expected values that hold a NUL are built with an explicit length, since
    // they would otherwise be cut at that byte.
    std::string source;
    std::string value;
  } cases[] = {
      {"'a\\x41\\u20AC\\101'", "\x61\x41\xE2\x82\xAC\x41"}, // above 0xFF: UTF-8
      {"'\\b\\f\\n\\r\\t\\v'", "\b\f\n\r\t\v"},
      {"'\\\\\\'\\\"'", "\\'\""},
      {"\"it's\"", "it's"},
      {"'say \"hi\"'", "say \"hi\""},
      {"'a\\\nb'", "a\nb"}, // a backslash before a newline keeps the newline
      {"'\\q\\8\\9\\ '", "q89 "},
      {"'\\0'", std::string(1, '\0')},
      {"'\\08'", std::string("\0"
                             "8",
                             2)},
      {"'\\7\\77\\101\\1234'", "\x07\x3f"
                               "AS4"},
      {"'\\377\\400'", std::string("\xff\0", 2)}, // octal past 255 keeps the low byte
      {"'\\xff\\x0A\\x4g\\xZZ'", std::string("\xff\n\x04\0", 4)},
      {"'\\u0041\\u00FF\\uFFFF'", "A\xff\xef\xbf\xbf"},
      {"'\\u12'", "\x12"},             // the closing quote is taken as a digit, ending the value
      {"'\\u'", std::string(1, '\0')}, // \u, then the quote is one of the four digits taken
      {"''", ""},
  };
  for (const auto &c : cases) {
    std::vector<Tok> toks = lexText(c.source);
    ASSERT_FALSE(toks.empty());
    EXPECT_EQ(toks[0], str(c.value)) << "source: " << ::testing::PrintToString(c.source);
  }
}

TEST_F(JsLexTest, UnterminatedStringsStopAtTheEnd) {
  // A literal cut off by the end of the source is still a TK_STR holding what was decoded so far,
  // unlike an open block comment. A trailing backslash adds nothing, but an escape whose digits
  // are missing counts as zero and adds a NUL.
  expectStreams({
      {"'abc", {str("abc")}},
      {"\"abc'", {str("abc'")}},
      {"'ab\\", {str("ab")}},
      {"'\\x", {str(std::string(1, '\0'))}},
      {"'\\x4", {str("\x04")}},
      {"'\\u20", {str("\x20")}},
      {"'\\12", {str("\x0a")}},
  });
}

TEST_F(JsLexTest, LongStringLiteralKeepsFirst63InTextAndAllInValue) {
  std::string value;
  for (int i = 0; i < 150; i++) value += static_cast<char>('a' + i % 26);
  // The escapes stand after 70 letters, past the 63 the text buffer can hold, so they come out
  // right only if decoding of the variable goes on after the buffer is full. The decoded value has
  // 152 characters.
  std::string source = "x = '" + value.substr(0, 70) + "\\x41\\n" + value.substr(70) + "';";
  std::string decoded = value.substr(0, 70) + "A\n" + value.substr(70);
  for (Form form : {Form::Chain, Form::Ragged, Form::Flat}) {
    JsVar *src = newSource(form, source);
    JsLex lex;
    jslInit(&lex, src);
    // Two steps lead from x over = to the literal.
    jslGetNextToken(&lex);
    jslGetNextToken(&lex);
    ASSERT_EQ(lex.tok, TK_STR) << formName(form);
    EXPECT_EQ(jslGetTokenLength(&lex), 63);
    EXPECT_EQ(std::string(jslGetTokenValueAsString(&lex)), decoded.substr(0, 63));
    JsVar *v1 = jslGetTokenValueAsVar(&lex);
    JsVar *v2 = jslGetTokenValueAsVar(&lex);
    // The lexer keeps the cell for the current literal and hands out the same one again. Both
    // calls return a lock, so both have to be released.
    EXPECT_EQ(v1, v2) << "one cell per literal";
    EXPECT_EQ(stringOf(v1), decoded) << formName(form);
    jsvUnLock2(v1, v2);
    jslGetNextToken(&lex);
    // Building the value must leave the reading position just behind the closing quote, so the
    // next token is the semicolon.
    EXPECT_EQ(lex.tok, ';');
    jslKill(&lex);
    jsvUnLock(src);
  }
  // Exactly 63 characters: the text buffer holds all of it.
  std::string exact(63, 'q');
  std::vector<Tok> want{str(exact), eof};
  EXPECT_EQ(lexText("'" + exact + "'"), want);
}

TEST_F(JsLexTest, NoCellIsMadeForATokenUnlessAsked) {
  std::string source;
  for (int i = 0; i < 50; i++)
    source += "s = 'short' + \"" + std::string(100, 'L') + "\" + 12.5 + name;\n";
  JsVar *src = newChain(source);
  // Taken before jslInit, so the comparison in the loop also shows that starting the lexer needs
  // no cell.
  JsVarRef used = jsvGetMemoryUsage();
  JsLex lex;
  jslInit(&lex, src);
  unsigned strings = 0;
  for (; lex.tok != TK_EOF; jslGetNextToken(&lex)) {
    if (lex.tok == TK_STR) strings++;
    EXPECT_EQ(jsvGetMemoryUsage(), used);
  }
  // Fifty lines with two literals each. The count proves that the loop really passed over strings,
  // since an empty walk would keep the memory use constant as well.
  EXPECT_EQ(strings, 100u);
  jslKill(&lex);
  // Asking makes exactly the literal's cell, released when the lexer moves on, whether it reads
  // characters or a token stream; the steps after it go on as before.
  for (bool stream : {false, true}) {
    if (stream) jslInitCode(&lex, src);
    else jslInit(&lex, src);
    // Measured after the start of the lexer, so the figure is a fair base in both modes.
    JsVarRef before = jsvGetMemoryUsage();
    jslGetNextToken(&lex);
    jslGetNextToken(&lex);
    ASSERT_EQ(lex.tok, TK_STR);
    JsVar *v = jslGetTokenValueAsVar(&lex);
    EXPECT_EQ(stringOf(v), "short");
    jsvUnLock(v);
    // The test has already dropped its own lock, so a use above the base means the lexer still
    // holds the cell. It gives it up on the next step, where the count must return to the base.
    EXPECT_GT(jsvGetMemoryUsage(), before);
    jslGetNextToken(&lex);
    EXPECT_EQ(jsvGetMemoryUsage(), before) << stream;
    EXPECT_EQ(lex.tok, '+');
    jslGetNextToken(&lex);
    EXPECT_EQ(lex.tok, TK_STR);
    jslGetNextToken(&lex);
    EXPECT_EQ(lex.tok, '+');
    jslKill(&lex);
  }
  jsvUnLock(src);
}

// ---- bad input ----------------------------------------------------------------------------------
TEST_F(JsLexTest, LongTokensKeepTheirFirst63Characters) {
  std::string longId(70, 'x');
  // The y lies at index 65, behind the 63 characters that are kept, so the stored name is 63 times
  // x. The second name differs first in its 64th character, and so becomes the same name.
  longId[65] = 'y';
  std::string digits(300, '7');
  std::vector<Tok> toks =
      lexText(longId + " " + longId.substr(0, 63) + "z " + digits + " 1." + digits + "e5 end");
  ASSERT_EQ(toks.size(), 6u);
  EXPECT_EQ(toks[0], id(longId.substr(0, 63).c_str()));
  EXPECT_EQ(toks[1], toks[0]) << "names that agree in 63 characters are one name";
  EXPECT_EQ(toks[2], num(digits.substr(0, 63).c_str()));
  // Cutting the text does not change the kind of token: the exponent is lost from the text, yet
  // the token is a float. The part that does not fit is consumed, so "end" follows directly and
  // the stream has six tokens with TK_EOF.
  EXPECT_EQ(toks[3], flt(("1." + digits).substr(0, 63).c_str()));
  EXPECT_EQ(toks[4], id("end"));
}

TEST_F(JsLexTest, NulByteEndsTheSource) {
  // The explicit lengths keep the NUL and what follows it in the std::string. The bytes behind the
  // NUL are there to be ignored: the closing quote and the end of the comment both stand after it,
  // so the literal comes out as an unterminated "ab" and the comment as unfinished.
  std::string text("a \0 b", 5);
  std::string quoted("'ab\0cd' e", 9);
  std::string comment("/* \0 */ x", 9);
  for (Form form : {Form::Chain, Form::Flat, Form::Native}) {
    JsVar *s1 = newSource(form, text);
    std::vector<Tok> want1{id("a"), eof};
    EXPECT_EQ(lexSource(s1), want1) << formName(form);
    JsVar *s2 = newSource(form, quoted);
    std::vector<Tok> want2{str("ab"), eof};
    EXPECT_EQ(lexSource(s2), want2) << formName(form);
    JsVar *s3 = newSource(form, comment);
    std::vector<Tok> want3{op(TK_UNFINISHED), eof};
    EXPECT_EQ(lexSource(s3), want3) << formName(form);
    jsvUnLock3(s1, s2, s3);
  }
}

TEST_F(JsLexTest, EndOfSourceIsSticky) {
  JsVar *src = jsvNewFromString("ab");
  JsLex lex;
  jslInit(&lex, src);
  jslGetNextToken(&lex);
  // Stepping at the end must change neither the token nor the indexes, so a parser that asks for
  // more tokens than there are cannot move past the source.
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(lex.tok, TK_EOF);
    EXPECT_EQ(jslGetTokenStartIndex(&lex), 2u);
    EXPECT_EQ(jslGetCurrentIndex(&lex), 2u);
    jslGetNextToken(&lex);
  }
  jslKill(&lex);
  jsvUnLock(src);
}

// ---- every string form --------------------------------------------------------------------------
const char *const kProgram =
    "function fib(n) { // naive\n"
    "  if (n <= 1) return n; /* base\n case */\n"
    "  return fib(n-1) + fib(n - 2);\n"
    "}\n"
    "var s = 'a string that runs over several cells of the chain', t = \"x\\ty\";\n"
    "for (var i=0x10; i>>>=1; i--) s += i * 1.5e3 + .25;\n"
    "while (typeof s !== 'undefined' && s.length >= 0) { s = undefined; }\n";

TEST_F(JsLexTest, AllStringFormsGiveTheSameTokensAndPositions) {
  std::string program(kProgram);
  JsVar *ref = newChain(program);
  std::vector<Tok> want = lexSource(ref);
  // Guards against a comparison that passes because the streams are all equally short, for example
  // if reading stopped after the first line.
  ASSERT_GT(want.size(), 80u);
  EXPECT_EQ(want[0], (Tok{TK_FUNCTION, "function"}));
  EXPECT_EQ(want.back(), eof);
  std::vector<size_t> wantStarts;
  JsLex lex;
  // The positions need a second pass, since lexSource returns only codes and texts. The same JsLex
  // can be started again after jslKill.
  jslInit(&lex, ref);
  for (; lex.tok != TK_EOF; jslGetNextToken(&lex))
    wantStarts.push_back(jslGetTokenStartIndex(&lex));
  jslKill(&lex);
  EXPECT_EQ(wantStarts[1], 9u); // "fib"

  for (Form form : {Form::Ragged, Form::Flat, Form::Native}) {
    JsVar *src = newSource(form, program);
    // Stops here when no flat string could be made, before the lexer is given a null source.
    ASSERT_TRUE(src) << formName(form);
    EXPECT_EQ(lexSource(src), want) << formName(form);
    std::vector<size_t> starts;
    jslInit(&lex, src);
    for (; lex.tok != TK_EOF; jslGetNextToken(&lex)) starts.push_back(jslGetTokenStartIndex(&lex));
    jslKill(&lex);
    EXPECT_EQ(starts, wantStarts) << formName(form);
    jsvUnLock(src);
  }
  jsvUnLock(ref);
}

// ---- positions, seeking, saved positions --------------------------------------------------------
TEST_F(JsLexTest, TokenStartAndPreviousTokenStart) {
  JsVar *src = jsvNewFromString("  ab + 'c'\n  d");
  JsLex lex;
  jslInit(&lex, src);
  // The first token has no predecessor, so its previous start equals its own start, 2. After that
  // prev trails start by one step: '+' stands at 5 and its predecessor at 2. The end of the source
  // is reported at 14, the length of the text.
  struct Step {
    int tok;
    size_t start;
    int32_t prev;
  } steps[] = {{TK_ID, 2, 2}, {'+', 5, 2}, {TK_STR, 7, 5}, {TK_ID, 13, 7}, {TK_EOF, 14, 13}};
  for (const auto &s : steps) {
    EXPECT_EQ(lex.tok, s.tok);
    EXPECT_EQ(jslGetTokenStartIndex(&lex), s.start);
    EXPECT_EQ(lex.prevTokStart, s.prev);
    jslGetNextToken(&lex);
  }
  jslKill(&lex);
  jsvUnLock(src);
}

TEST_F(JsLexTest, SeekingToASavedPositionReReadsItsToken) {
  std::string program = "i=0; while (i < 3) { i++; s = 'loop body text'; } done";
  for (Form form : {Form::Chain, Form::Ragged, Form::Flat, Form::Native}) {
    JsVar *src = newSource(form, program);
    unsigned locks = jsvGetLocks(src);
    JsLex lex;
    jslInit(&lex, src);
    while (lex.tok != '{') jslGetNextToken(&lex);
    JslCharPos body;
    // The position is copied while '{' is the current token, because lex.tokStart moves with the
    // next step. The copy is released with jslCharPosFree before the lexer is shut down.
    jslCharPosClone(&body, &lex.tokStart);
    std::vector<Tok> first;
    for (; lex.tok != TK_EOF; jslGetNextToken(&lex)) first.push_back(current(&lex));
    for (int pass = 0; pass < 3; pass++) {
      // Seeking reads the token at the position at once, so '{' is current again and the loop
      // starts without a step of its own. Three passes show that using a position does not wear it
      // out.
      jslSeekToP(&lex, &body);
      std::vector<Tok> again;
      for (; lex.tok != TK_EOF; jslGetNextToken(&lex)) again.push_back(current(&lex));
      EXPECT_EQ(again, first) << formName(form);
    }
    jslSeekToP(&lex, &body);
    EXPECT_EQ(jslGetTokenStartIndex(&lex), program.find('{'));
    // Seeking by plain index must find the right cell in the chain forms as well, where characters
    // are spread unevenly over the cells.
    jslSeekTo(&lex, program.find("done"));
    EXPECT_EQ(current(&lex), id("done")) << formName(form);
    jslReset(&lex);
    EXPECT_EQ(current(&lex), id("i"));
    EXPECT_EQ(jsvGetLocks(src), locks + 1) << "the lexer holds one lock, positions none";
    jslCharPosFree(&body);
    jslKill(&lex);
    EXPECT_EQ(jsvGetLocks(src), locks);
    jsvUnLock(src);
  }
}

TEST_F(JsLexTest, LineNumbersAndPositionText) {
  JsVar *src = jsvNewFromString("a\nbb\n  ccc d");
  JsLex lex;
  jslInit(&lex, src);
  unsigned lines[] = {1, 2, 3, 3};
  for (unsigned line : lines) {
    EXPECT_EQ(jslGetLineNumber(&lex), line);
    jslGetNextToken(&lex);
  }
  std::string out;
  auto print = [](const char *text, void *data) { *static_cast<std::string *>(data) += text; };
  // The position asked for is an argument, not the current token: the lexer already stands at the
  // end here. Index 7 is the first c, two characters after the line start at 5, so the column is
  // 3, counted from 1.
  jslPrintPosition(print, &out, &lex, 7);
  EXPECT_EQ(out, "line 3 col 3\n");
  lex.lineOffset = 10; // the source is a function body that began on line 10
  out.clear();
  jslPrintPosition(print, &out, &lex, 7);
  EXPECT_EQ(out, "line 12 col 3\n");
  jslKill(&lex);
  jsvUnLock(src);
}

// Collects what jslPrintTokenLineMarker prints for a text. The index is an offset into the whole
// source, not a column, and prefix may be null. The lambda captures nothing, so it converts to a
// function pointer, and the result string travels through the data argument.
std::string marker(const std::string &text, size_t index, const char *prefix) {
  JsVar *src = newChain(text);
  JsLex lex;
  jslInit(&lex, src);
  std::string out;
  jslPrintTokenLineMarker([](const char *t, void *d) { *static_cast<std::string *>(d) += t; }, &out,
                          &lex, index, prefix);
  jslKill(&lex);
  jsvUnLock(src);
  return out;
}

TEST_F(JsLexTest, LineMarkerPutsTheCaretUnderTheToken) {
  EXPECT_EQ(marker("var x = 1;", 4, nullptr), "var x = 1;\n    ^\n");
  EXPECT_EQ(marker("a;\nfoo(bar);\nz", 7, nullptr), "foo(bar);\n    ^\n");
  // The prefix is printed on the source line only, so the caret line is padded by its three
  // characters to keep the caret under the f.
  EXPECT_EQ(marker("a;\nfoo(bar);", 3, ">> "), ">> foo(bar);\n   ^\n");

  std::string line;
  for (int i = 0; i < 100; i++) line += static_cast<char>('0' + i % 10);
  // Near the start of a long line: the first 60 characters, then dots.
  EXPECT_EQ(marker(line, 19, nullptr), line.substr(0, 60) + "...\n" + std::string(19, ' ') + "^\n");
  // Column 80 of 100: scrolled so the token stands at column 31 behind the dots; the rest of the
  // line is shorter than 60, so no closing dots.
  EXPECT_EQ(marker(line + "\nnext", 79, nullptr),
            "..." + line.substr(52) + "\n" + std::string(30, ' ') + "^\n");
  // Column 80 of 200: 60 characters from 27 before the token, then dots.
  std::string wide = line + line;
  // The caret stands after 2 characters of prefix, 3 dots and 27 characters of text, which makes
  // 32 spaces. The shown part starts at 79 - 27 = 52.
  EXPECT_EQ(marker(wide, 79, "P:"),
            "P:..." + wide.substr(52, 60) + "...\n" + std::string(32, ' ') + "^\n");
}

// ---- cutting source text ------------------------------------------------------------------------
TEST_F(JsLexTest, NewFromLexerCutsFromASavedPosition) {
  std::string body = "{ return a + b * 'text longer than a cell' ; }";
  std::string program = "function f(a,b) " + body + " f(1,2);";
  for (Form form : {Form::Chain, Form::Ragged, Form::Flat, Form::Native}) {
    JsVar *src = newSource(form, program);
    JsLex lex;
    jslInit(&lex, src);
    while (lex.tok != '{') jslGetNextToken(&lex);
    JslCharPos start;
    jslCharPosClone(&start, &lex.tokStart);
    size_t end = 0;
    int depth = 0;
    // Counts braces from the opening one, so nested blocks would be included. Each brace is
    // counted before the step, and the loop therefore ends with the token after the matching '}'
    // as the current one.
    do {
      if (lex.tok == '{') depth++;
      if (lex.tok == '}') depth--;
      jslGetNextToken(&lex);
      end = jslGetTokenStartIndex(&lex) - 1; // just after the '}' (a space follows it)
    } while (depth > 0);
    // The end index is exclusive, and the cut depends on the saved position and not on where the
    // lexer stands now, which is already behind the block.
    JsVar *cut = jslNewFromLexer(&start, end);
    EXPECT_EQ(stringOf(cut), body) << formName(form);
    EXPECT_TRUE(jsvIsFlatString(cut)) << "longer than 36 characters";
    jsvUnLock(cut);

    // Eight characters are "{ return", short enough to be kept as a basic string instead of a flat
    // one.
    JsVar *small = jslNewFromLexer(&start, jslCharPosGetIndex(&start) + 8);
    EXPECT_EQ(stringOf(small), body.substr(0, 8));
    EXPECT_TRUE(jsvIsBasicString(small));
    jsvUnLock(small);
    // An end past the source stops at the end of the source.
    JsVar *rest = jslNewFromLexer(&start, program.size() + 50);
    EXPECT_EQ(stringOf(rest), program.substr(program.find('{')));
    jsvUnLock(rest);
    jslCharPosFree(&start);
    jslKill(&lex);
    jsvUnLock(src);
  }
}

// ---- token names and matching -------------------------------------------------------------------
TEST_F(JsLexTest, TokenNames) {
  // Printable characters are named in quotes, and so is 127, while a space, other control codes,
  // bytes such as 200 and negative numbers are shown as ?[n]. The entries at 284, 285, 313 and 314
  // hold the borders between operators, words and unused codes in place.
  struct Case {
    int token;
    const char *name;
  } cases[] = {{0, "EOF"},        {40, "'('"},     {'~', "'~'"},    {127, "'\x7f'"},
               {256, "ID"},       {257, "INT"},    {258, "FLOAT"},  {259, "STRING"},
               {260, "?[260]"},   {261, "=="},     {262, "==="},    {272, ">>>="},
               {284, "^="},       {285, "if"},     {290, "break"},  {303, "undefined"},
               {313, "debugger"}, {314, "?[314]"}, {500, "?[500]"}, {32, "?[32]"},
               {1, "?[1]"},       {200, "?[200]"}, {-3, "?[-3]"}};
  for (const auto &c : cases) {
    char buf[32];
    jslTokenAsString(c.token, buf, sizeof buf);
    EXPECT_STREQ(buf, c.name) << c.token;
  }
  // Three characters and the terminator fit into four bytes, so a long name must be cut and still
  // be terminated.
  char small[4];
  jslTokenAsString(TK_INSTANCEOF, small, sizeof small);
  EXPECT_STREQ(small, "ins");
}

TEST_F(JsLexTest, CurrentTokenStringNamesIdentifiersAndStrings) {
  JsVar *src = jsvNewFromString("foo 'bar' >>= 12 a_very_long_identifier_name");
  JsLex lex;
  jslInit(&lex, src);
  JsVar *name = jslGetTokenValueAsVar(&lex);
  EXPECT_EQ(stringOf(name), "foo");
  jsvUnLock(name);
  const char *want[] = {"ID:foo", "String:'bar'", ">>=", "INT", "ID:a_very_long_i"};
  for (const char *w : want) {
    // Room for 16 characters and the terminator. The long identifier is cut to "ID:" and 13
    // characters of the name.
    char buf[17];
    jslGetTokenString(&lex, buf, sizeof buf);
    EXPECT_STREQ(buf, w);
    jslGetNextToken(&lex);
  }
  jslKill(&lex);
  jsvUnLock(src);
}

TEST_F(JsLexTest, IdentifierOrReservedWordTest) {
  JsVar *src = jsvNewFromString("a default new 1 'x' ( ==");
  JsLex lex;
  jslInit(&lex, src);
  // One entry for each of the seven tokens and a last one for TK_EOF. Reserved words count as
  // names here, as they may after a dot in a property access.
  bool want[] = {true, true, true, false, false, false, false, false};
  for (bool w : want) {
    EXPECT_EQ(jslIsIDOrReservedWord(&lex), w) << lex.tok;
    jslGetNextToken(&lex);
  }
  jslKill(&lex);
  jsvUnLock(src);
}

} // namespace

namespace {

TEST_F(JsLexTest, MatchConsumesOrSkipsTheUnexpectedToken) {
  JsVar *src = jsvNewFromString("f(foo bar)");
  JsLex lex;
  jslInit(&lex, src);
  EXPECT_TRUE(jslMatch(&lex, TK_ID));
  EXPECT_TRUE(jslMatch(&lex, '('));
  EXPECT_TRUE(jslMatch(&lex, TK_ID));
  // Read before the mismatch, while bar is current, so it is the start of foo at 2. The failed
  // match moves past bar, which starts at 6.
  int32_t prev = lex.prevTokStart;
  EXPECT_FALSE(jslMatch(&lex, ')')); // "Got ID:bar expected ')'"
  EXPECT_EQ(lex.tok, ')') << "the unexpected token is skipped";
  EXPECT_EQ(lex.prevTokStart, 6) << "the skipped token becomes the previous one";
  EXPECT_EQ(prev, 2);
  EXPECT_TRUE(jslMatch(&lex, ')'));
  // A mismatch at the end has nothing left to skip, so TK_EOF stays the current token.
  EXPECT_FALSE(jslMatch(&lex, ';'));
  EXPECT_EQ(lex.tok, TK_EOF);
  jslKill(&lex);
  jsvUnLock(src);
}

} // namespace

namespace {

// Holds every free cell of a pool that may not grow; release() gives back every other one, so
// that free cells are left but no two of them are adjacent.
struct PoolHog {
  std::vector<JsVar *> cells;
  PoolHog() {
    // Setting the limit to the present size stops the pool from growing, so the loop below ends
    // once the existing cells are used up. The pointers are kept in a std::vector on the heap and
    // take no cells themselves.
    jsvSetMemoryLimit(jsvGetMemoryTotal());
    while (JsVar *v = jsvNewWithFlags(JSV_OBJECT)) cells.push_back(v);
  }
  void releaseEveryOther() {
    // The entry is set to null along with the unlock, so the destructor does not release the same
    // cell a second time.
    for (size_t i = 0; i < cells.size(); i += 2) jsvUnLock(cells[i]), cells[i] = nullptr;
  }
  ~PoolHog() {
    for (JsVar *v : cells) jsvUnLock(v);
    // The limit and the error flags live outside this object. Both are put back so that the failed
    // allocations made on purpose do not affect code that runs afterwards.
    jsvSetMemoryLimit(0);
    jsErrorFlags = 0;
  }
};

TEST_F(JsLexTest, OutOfMemory) {
  std::string body = "{ var text = 'a function body longer than thirty-six'; }";
  JsVar *src = newChain(body + " 'tail'");
  JsLex lex;
  jslInit(&lex, src);
  JslCharPos start;
  jslCharPosClone(&start, &lex.tokStart);
  // Compares the text buffer and not the variable, so no cell is made for a literal on the way.
  // The body contains a string of its own, which is why the kind of token alone is not enough to
  // stop on.
  while (lex.tok != TK_STR || std::string(jslGetTokenValueAsString(&lex)) != "tail")
    jslGetNextToken(&lex);
  {
    // Created after the source, the lexer and the position exist, since nothing can be allocated
    // from here on. The inner block ends its life before the cleanup below.
    PoolHog hog;
    // No cell for the literal: the token becomes TK_EOF, which no rule accepts.
    EXPECT_EQ(jslGetTokenValueAsVar(&lex), nullptr);
    EXPECT_EQ(lex.tok, TK_EOF);
    EXPECT_EQ(jslNewFromLexer(&start, body.size()), nullptr);
    // Free cells but no adjacent run: the cut falls back from a flat string to a chain.
    hog.releaseEveryOther();
    // The body starts at index 0, so its size is also its end index.
    JsVar *cut = jslNewFromLexer(&start, body.size());
    ASSERT_NE(cut, nullptr);
    EXPECT_FALSE(jsvIsFlatString(cut));
    EXPECT_EQ(stringOf(cut), body);
    jsvUnLock(cut);
  }
  jslCharPosFree(&start);
  jslKill(&lex);
  jsvUnLock(src);
}

} // namespace

namespace {

// Random text heavy in quotes, backslashes, comment marks, digits and NULs, lexed from a native
// string over a heap buffer of exactly its size: a read past the end is a sanitizer failure.
// ---- token streams read once --------------------------------------------------------------------
// Everything a reader of the lexer can see at one token, for comparing the two ways of reading.
struct Seen {
  Tok tok;
  // The end is the index just after the current token, which differs from the start of the next
  // one when white space or a comment lies between.
  size_t start, end;
  int32_t prev;
  bool operator==(const Seen &o) const {
    return tok == o.tok && start == o.start && end == o.end && prev == o.prev;
  }
};
std::ostream &operator<<(std::ostream &os, const Seen &s) {
  return os << s.tok << "@" << s.start << "-" << s.end << " prev " << s.prev;
}
// The members of a braced list are evaluated from left to right, so the indexes are read after
// current() has fetched the value. A fetch that moved the lexer would show in the record.
Seen seen(JsLex *lex) {
  return {current(lex), jslGetTokenStartIndex(lex), jslGetCurrentIndex(lex), lex->prevTokStart};
}

// A walk that reads every token, seeks back to a saved position once, skips to the end of a
// block after every other `{` and once from inside a level, and cuts a piece of source: the same
// record in both modes.
std::vector<Seen> walk(JsVar *src, bool stream) {
  JsLex lex;
  if (stream) jslInitCode(&lex, src);
  else jslInit(&lex, src);
  // Makes sure the mode asked for is really in use. Otherwise the test would compare character
  // reading with itself.
  EXPECT_EQ(lex.stream != nullptr, stream);
  std::vector<Seen> out;
  JslCharPos saved{};
  bool seeked = false, skip = false;
  for (int i = 0; i < 2000; i++) {
    out.push_back(seen(&lex));
    if (lex.tok == TK_EOF) break;
    if (i == 3) jslCharPosClone(&saved, &lex.tokStart);
    // Step 12 is reached only after step 3, so saved has been filled by then. The continue leaves
    // out the step forward, and the token the seek landed on is recorded on the next pass.
    if (i == 12 && !seeked) {
      seeked = true;
      jslSeekToP(&lex, &saved);
      continue;
    }
    bool open = lex.tok == '{';
    jslGetNextToken(&lex);
    // skip flips at each '{' that is met, so the first, third and fifth lead to a skip and the
    // ones between are walked through. The flip comes first in the condition, so it also happens
    // when i is 7.
    if ((open && (skip = !skip)) || i == 7) { // after a `{`, or anywhere in a level
      size_t lastEnd = jslSkipToBlockEnd(&lex);
      // The codes -1 and -2 are not used by tokens and mark records that hold a result: the index
      // returned by the skip, or the text that was cut.
      out.push_back({{-1, std::to_string(lastEnd)}, 0, 0, 0});
    }
  }
  // Uses the start of the second record when there are more than two. If that record is a skip
  // result its start is 0, which is a valid index as well.
  size_t start = out.size() > 2 ? out[1].start : 0;
  JsvLocked piece(jslNewFromSource(&lex, start, jslGetCurrentIndex(&lex)));
  out.push_back({{-2, stringOf(piece.get())}, 0, 0, 0});
  jslSeekTo(&lex, start);
  out.push_back(seen(&lex));
  jslKill(&lex);
  return out;
}

TEST_F(JsLexTest, TokenStreamsReadExactlyAsCharacters) {
  std::string longString = "'" + std::string(100, 'q') + "\\n' x";
  std::vector<std::string> sources = {
      kProgram,
      "a { b { c } d } e { f } g",
      "if (x) { y = [1, (2)]; } else { z() } /* unfinished",
      "{ { unclosed ( [ ",
      "} stray ] ) { ok }",
      longString,
      std::string(80, 'i') + " = 1; // a long identifier",
      "",
      "   \n  ",
      "x = 0x1F + .5e3 - 'a\\u0041' + \"b\\x42\"; y--;",
  };
  // The fixed seed gives the same texts on each run, so a failure can be repeated. The alphabet
  // includes brackets and braces, to drive the block skipping with unbalanced nesting.
  std::mt19937 rng(777);
  const char alphabet[] = "'\"\\/*\n x0e.9-+=<>!|&u{}()[];";
  for (int i = 0; i < 60; i++) {
    std::string t;
    for (size_t n = rng() % 60; n > 0; n--) t += alphabet[rng() % (sizeof alphabet - 1)];
    sources.push_back(t);
  }
  for (const std::string &text : sources) {
    for (Form form : {Form::Chain, Form::Flat}) {
      JsVar *src = newSource(form, text);
      ASSERT_TRUE(src);
      std::vector<Seen> chars = walk(src, false);
      // The first streamed walk has to read the text and the second one finds a stream already
      // kept, so both ways to obtain it are compared with the same record.
      EXPECT_EQ(walk(src, true), chars) << formName(form) << ": " << ::testing::PrintToString(text);
      EXPECT_EQ(walk(src, true), chars) << "read again from the kept stream";
      jsvUnLock(src);
    }
  }
}

TEST_F(JsLexTest, TokenStreamsGoWithTheirStrings) {
  EXPECT_EQ(jslTokenStreamBytes(), 0u);
  JsVar *src = newChain("var a = 1; while (a < 10) a++;");
  JsLex lex;
  jslInitCode(&lex, src);
  size_t bytes = jslTokenStreamBytes();
  EXPECT_GT(bytes, 0u);
  jslKill(&lex);
  // Changed in place: read again, not believed.
  jsvAppendString(src, " b");
  jslInitCode(&lex, src);
  while (lex.tok != TK_EOF &&
         !(lex.tok == TK_ID && !std::strcmp(jslGetTokenValueAsString(&lex), "b")))
    jslGetNextToken(&lex);
  EXPECT_EQ(lex.tok, TK_ID);
  jslKill(&lex);
  jsvUnLock(src);
  EXPECT_EQ(jslTokenStreamBytes(), 0u) << "a freed string's stream is dropped";

  // A string of the same length made in a freed source's cell is read as itself.
  JsVar *first = newChain("aa + 1");
  jslInitCode(&lex, first);
  jslKill(&lex);
  jslInitCode(&lex, first); // once more: now from the recently read streams
  jslKill(&lex);
  jsvUnLock(first);
  JsVar *second = newChain("bb - 2");
  // The case depends on the freed cell being handed out again, so it stops here if that does not
  // happen. The old pointer is only compared, not followed. Both texts have six characters, so
  // length cannot tell them apart either.
  ASSERT_EQ(second, first) << "the freed cell is used again";
  jslInitCode(&lex, second);
  EXPECT_STREQ(jslGetTokenValueAsString(&lex), "bb");
  jslKill(&lex);
  jsvUnLock(second);

  // A stream in use outlives a pool restart's forgetting, and goes when its lexer does.
  src = newChain("x + y");
  jslInitCode(&lex, src);
  jslTokenStreamsForgetAll();
  // The count drops to zero although the lexer still reads from its stream, so it covers the kept
  // streams and not the ones merely held by a lexer.
  EXPECT_EQ(jslTokenStreamBytes(), 0u);
  jslGetNextToken(&lex);
  EXPECT_EQ(lex.tok, '+');
  jslKill(&lex);
  jsvUnLock(src);
}

// The stream knows where a line break separates two tokens, in a comment too; positions other
// than the previous token's end and the current one's start are left to the text.
TEST_F(JsLexTest, TokenStreamsKnowLineBreaksBetweenTokens) {
  JsVar *src = newChain("return 1;\nreturn\n2; a /* x\r */ b // c\nd 'e\\\nf' g");
  JsLex lex;
  jslInitCode(&lex, src);
  ASSERT_TRUE(lex.stream);
  EXPECT_EQ(jslLineBreakBefore(&lex, 0, 0), -1) << "the first token has none before it";
  std::string breaks;
  while (lex.tok != TK_EOF) {
    // Taken before the step, because afterwards the current index belongs to the next token.
    size_t prevEnd = jslGetCurrentIndex(&lex);
    jslGetNextToken(&lex);
    size_t start = jslGetTokenStartIndex(&lex);
    int known = jslLineBreakBefore(&lex, prevEnd, start);
    // An unknown answer becomes a question mark, so it cannot pass as a 0 or a 1 in the expected
    // string.
    breaks += known < 0 ? '?' : static_cast<char>('0' + known);
    // One character past the previous token's end is no longer a pair the stream knows, even when
    // the true answer would be the same.
    EXPECT_EQ(jslLineBreakBefore(&lex, prevEnd + 1, start), -1);
  }
  // Before: 1 ; return 2 ; a b d 'e\<newline>f' g EOF
  EXPECT_EQ(breaks, "00110011000");
  jslKill(&lex);
  jsvUnLock(src);
}

// Number values are converted when the stream is read; each one is its own literal's, also when
// a longer text (a string, a longer number) was read just before it.
TEST_F(JsLexTest, TokenStreamNumbersAreTheirLiteralsValues) {
  struct Want {
    int16_t tok;
    int64_t integer;
    double number;
  };
  JsVar *src = newChain("['  12  ', 12, 'abcdef', 3, 0x1F, 1.5e3, '1234567', .25, 0b101, 7, "
                        "0x123456789ABCDEF01]");
  // Seven values for eight numbers in the source. The last, a hex literal of 17 digits, has no
  // entry because its value is not kept.
  const std::vector<Want> wants = {{TK_INT, 12, 0},     {TK_INT, 3, 0},      {TK_INT, 31, 0},
                                   {TK_FLOAT, 0, 1500}, {TK_FLOAT, 0, 0.25}, {TK_INT, 5, 0},
                                   {TK_INT, 7, 0}};
  JsLex lex;
  jslInitCode(&lex, src);
  ASSERT_TRUE(lex.stream);
  size_t seenNumbers = 0;
  for (; lex.tok != TK_EOF; jslGetNextToken(&lex)) {
    if (lex.tok != TK_INT && lex.tok != TK_FLOAT) continue;
    // Preset to values that no literal in the source has, so an output left unwritten is noticed.
    int64_t integer = -1;
    double number = -1;
    bool kept = jslGetTokenNumber(&lex, &integer, &number);
    if (seenNumbers == wants.size()) {
      EXPECT_FALSE(kept) << "a hex literal past 15 digits is converted by the executor";
    } else {
      const Want &w = wants[seenNumbers];
      EXPECT_TRUE(kept);
      EXPECT_EQ(lex.tok, w.tok) << "number " << seenNumbers;
      if (w.tok == TK_INT) EXPECT_EQ(integer, w.integer) << "number " << seenNumbers;
      else EXPECT_EQ(number, w.number) << "number " << seenNumbers;
    }
    seenNumbers++;
  }
  // Confirms that the walk reached the long literal, since the check inside the loop would
  // otherwise be skipped without notice.
  EXPECT_EQ(seenNumbers, wants.size() + 1);
  jslKill(&lex);
  jsvUnLock(src);
}

TEST_F(JsLexTest, RandomTextEndsWithEofAndNeverReadsPastTheEnd) {
  // The array ends with a NUL written out and the terminator added by the compiler. Subtracting
  // one from its size drops the terminator alone, so NUL bytes are drawn as well.
  const char alphabet[] = "'\"\\/*\n x0e.9-+=<>!|&u\x00";
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; round++) {
    size_t len = rng() % 40;
    // Holds the characters without a terminator, and one byte for length 0. It is declared before
    // src and freed at the end of the round, after the string that points into it has been
    // unlocked.
    std::unique_ptr<char[]> text(new char[len ? len : 1]);
    for (size_t i = 0; i < len; i++) text[i] = alphabet[rng() % (sizeof alphabet - 1)];
    JsVar *src = jsvNewNativeString(text.get(), len);
    JsLex lex;
    jslInit(&lex, src);
    size_t tokens = 0;
    // A text of len characters can give at most len tokens if each takes one, so the bound ends
    // the loop when the lexer stops advancing, and the check after it reports that.
    for (; lex.tok != TK_EOF && tokens <= len; tokens++) {
      EXPECT_LT(jslGetTokenStartIndex(&lex), len);
      jsvUnLock(jslGetTokenValueAsVar(&lex));
      jslGetNextToken(&lex);
    }
    EXPECT_EQ(lex.tok, TK_EOF) << "every token takes at least one character";
    EXPECT_LE(jslGetTokenStartIndex(&lex), len);
    jslKill(&lex);
    jsvUnLock(src);
  }
}

} // namespace

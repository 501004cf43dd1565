// String: search positions and their clamping, split's piece counts (overlapping separators
// included), the cutting methods' negative and swapped bounds, bytes above 127, and texts long
// enough to cross many cells, flat and chained, where a matcher that backs up or a copier that
// seeks would go wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "jsparse.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrap_string.h"
#include "pool_check.h"

namespace {

// Sets up the variable pool and the parser for each test, which then calls the string built-ins
// directly as C++ functions instead of through script. Texts are built with str or flat, results
// are turned back into std::string with bytesOf or joined, and JsvLocked releases each variable at
// the end of its scope. Raw pointers in the case tables are unlocked by hand after their last use.
class String : public PoolTest {
protected:
  void SetUp() override {
    PoolTest::SetUp();
    jspInit();
  }
  void TearDown() override {
    jsvUnLock(jspGetException());
    jspKill();
    PoolTest::TearDown();
  }
};

// Copies byte by byte through the iterator, so zero bytes and bytes above 127 arrive unchanged. A
// null variable becomes a visible marker, which keeps it apart from an empty string.
std::string bytesOf(JsVar *v) {
  if (!v) return "(undefined)";
  std::string s;
  for (JsvStringIter it(v, 0); it.has(); it.next()) s += it.ch();
  return s;
}

// The length is passed along, so the text may contain zero bytes. The caller owns the returned
// lock.
[[nodiscard]] JsVar *str(const std::string &s) { return jsvNewFromStringBuf(s.data(), s.size()); }

// The same text as a flat string: one header and adjacent data cells.
[[nodiscard]] JsVar *flat(const std::string &s) {
  // This can give null when no flat string can be made, so the result needs a check before use.
  JsVar *v = jsvNewFlatStringOfLength(s.size());
  // One memcpy is enough only because the data cells are adjacent; a chained string would need an
  // iterator.
  if (v) std::memcpy(jsvGetFlatStringPointer(v), s.data(), s.size());
  return v;
}

// An array's elements as "a|b|c" (undefined elements as "(undefined)").
std::string joined(JsVar *arr) {
  std::string s;
  JsvObjectIter it(arr);
  // The bar goes before every element but the first, so empty pieces stay visible, as in "a||c".
  // An empty array and an array with one empty piece both come out as an empty text, which is why
  // the split test checks the length too.
  for (bool first = true; it.has(); it.next(), first = false) {
    JsvLocked value(it.value());
    s += (first ? "" : "|") + bytesOf(value.get());
  }
  return s;
}

// Arguments as the bridge passes them to an argument-array built-in.
[[nodiscard]] JsVar *args(std::vector<JsVar *> items) {
  // Takes over the caller's lock on each item, so items may be created inside the call. A null
  // item stands for an undefined argument.
  JsVar *arr = jsvNewWithFlags(JSV_ARRAY);
  for (JsVar *item : items) jsvArrayPushAndUnLock(arr, item);
  return arr;
}

TEST_F(String, IndexOfAndLastIndexOf) {
  struct Case {
    const char *search;
    JsVar *from;
    int indexOf, lastIndexOf;
  };
  JsvLocked hello(str("hello"));
  // For lastIndexOf the position is the highest start allowed, not the end of the searched part.
  // In "hello" the letter l sits at 2 and 3, so a limit of 2 gives 2 and a limit of 0 gives -1.
  const Case cases[] = {
      {"l", nullptr, 2, 3},
      {"l", jsvNewFromInteger(3), 3, 3},
      {"l", jsvNewFromInteger(2), 2, 2},
      {"l", jsvNewFromInteger(-5), 2, -1}, // negative counts as 0
      {"h", jsvNewFromInteger(-1), 0, 0},
      {"o", jsvNewFromFloat(4.7), 4, 4},          // 4.7 counts as 4
      {"l", jsvNewFromFloat(std::nan("")), 2, 3}, // NaN: from the start / from the end
      {"hello!", nullptr, -1, -1},
      {"", jsvNewFromInteger(10), 5, 5},
      {"", jsvNewFromInteger(2), 2, 2},
      {"lo", nullptr, 3, 3},
      {"xyz", nullptr, -1, -1},
  };
  for (const Case &c : cases) {
    JsvLocked search(str(c.search));
    EXPECT_EQ(jswrap_string_indexOf(hello.get(), search.get(), c.from), c.indexOf)
        << c.search << " from " << jsvGetFloat(c.from);
    EXPECT_EQ(jswrap_string_lastIndexOf(hello.get(), search.get(), c.from), c.lastIndexOf)
        << c.search << " from " << jsvGetFloat(c.from);
    // Both searches borrow the position, so its lock can be dropped only after the second one and
    // its message are done.
    jsvUnLock(c.from);
  }
  // The search text is the argument's string form; `this` must be a string.
  JsvLocked digits(str("a1b"));
  JsvLocked one(jsvNewFromInteger(1));
  EXPECT_EQ(jswrap_string_indexOf(digits.get(), one.get(), nullptr), 1);
  JsvLocked number(jsvNewFromInteger(5));
  // A `this` that is not a string gives 0, not the -1 of a failed search.
  EXPECT_EQ(jswrap_string_indexOf(number.get(), one.get(), nullptr), 0);
  EXPECT_EQ(jswrap_string_lastIndexOf(number.get(), one.get(), nullptr), 0);
}

TEST_F(String, SearchesAcrossCellsAndPartialMatches) {
  // Partial matches that fail late would make a naive backing-up search slow; a matcher that
  // forgets the overlap would miss the real occurrence.
  std::string text(3000, 'a');
  text += "b";
  text += std::string(500, 'a');
  // The only b is at offset 3000, so a match of 99 letters and the b must start at 2901. Starting
  // forwards from 2902 or backwards from 2900 just misses it, which pins the result down from both
  // sides. The shorter "aab" starts at 2998.
  std::string needle = std::string(99, 'a') + "b";
  for (bool isFlat : {false, true}) {
    JsvLocked hay(isFlat ? flat(text) : str(text));
    ASSERT_TRUE(hay);
    JsvLocked search(str(needle));
    EXPECT_EQ(jswrap_string_indexOf(hay.get(), search.get(), nullptr), 2901);
    EXPECT_EQ(jswrap_string_lastIndexOf(hay.get(), search.get(), nullptr), 2901);
    JsvLocked from(jsvNewFromInteger(2902));
    EXPECT_EQ(jswrap_string_indexOf(hay.get(), search.get(), from.get()), -1);
    JsvLocked before(jsvNewFromInteger(2900));
    EXPECT_EQ(jswrap_string_lastIndexOf(hay.get(), search.get(), before.get()), -1);
    JsvLocked aab(str("aab"));
    EXPECT_EQ(jswrap_string_indexOf(hay.get(), aab.get(), nullptr), 2998);
  }
}

TEST_F(String, Split) {
  struct Case {
    const char *text;
    const char *separator; // null: no separator
    const char *pieces;
    int count;
  };
  // Each match ends one piece and the rest of the text forms the last, so n matches give n + 1
  // pieces. For "aaa" at "aa" the match at 0 resumes the search at 2, leaving an empty piece and
  // "a". An empty separator cuts between characters instead, so there is no closing empty piece.
  const Case cases[] = {
      {"a,b,,c", ",", "a|b||c", 4},
      {"abc", "", "a|b|c", 3},
      {"", ",", "", 1},
      {"", "", "", 0},
      {"abc", nullptr, "abc", 1},
      {"a--b--", "--", "a|b|", 3},
      {",a,", ",", "|a|", 3},
      {"aaa", "aa", "|a", 2}, // matches do not overlap
      {"aaaa", "aa", "||", 3},
      {"ab", "abcd", "ab", 1}, // a separator longer than the text
      {"abab", "ab", "||", 3},
  };
  for (const Case &c : cases) {
    JsvLocked text(str(c.text));
    // A null lock means that no separator was given, which differs from an empty one: the whole
    // text comes back as a single piece.
    JsvLocked sep(c.separator ? str(c.separator) : nullptr);
    JsvLocked result(jswrap_string_split(text.get(), sep.get(), nullptr));
    EXPECT_EQ(joined(result.get()), c.pieces)
        << c.text << " at " << (c.separator ? c.separator : "-");
    EXPECT_EQ(jsvGetArrayLength(result.get()), c.count) << c.text;
  }
  // A separator given as a number is its string form.
  JsvLocked text(str("1020"));
  JsvLocked zero(jsvNewFromInteger(0));
  JsvLocked result(jswrap_string_split(text.get(), zero.get(), nullptr));
  // The zeros at 1 and 3 give "1", "2" and an empty last piece, hence the closing bar.
  EXPECT_EQ(joined(result.get()), "1|2|");
}

TEST_F(String, SplitLongTextIntoManyPieces) {
  std::string text, want;
  for (int i = 0; i < 400; i++) {
    // The numbers grow from 1 to 7 digits, so the separators fall at ever different places within
    // the cells, some of them likely split across two.
    std::string piece = std::to_string(i * 7919);
    text += piece + ";;";
    want += piece + "|";
  }
  for (bool isFlat : {false, true}) {
    JsvLocked hay(isFlat ? flat(text) : str(text));
    JsvLocked sep(str(";;"));
    JsvLocked result(jswrap_string_split(hay.get(), sep.get(), nullptr));
    EXPECT_EQ(joined(result.get()), want);
    // The text ends with a separator, so an empty piece follows the 400 numbers.
    EXPECT_EQ(jsvGetArrayLength(result.get()), 401);
  }
}

TEST_F(String, Replace) {
  struct Case {
    const char *text, *search, *with, *want;
  };
  const Case cases[] = {
      {"abcabc", "b", "X", "aXcabc"}, // only the first
      {"abc", "", "X", "Xabc"},
      {"abc", "z", "X", "abc"},
      {"abc", "abc", "", ""},
      {"abc", "c", "[long replacement text]", "ab[long replacement text]"},
  };
  for (const Case &c : cases) {
    JsvLocked text(str(c.text)), search(str(c.search)), with(str(c.with));
    JsvLocked result(jswrap_string_replace(text.get(), search.get(), with.get()));
    EXPECT_EQ(bytesOf(result.get()), c.want);
  }
  JsvLocked text(str("a1b1"));
  JsvLocked one(jsvNewFromInteger(1));
  JsvLocked two(jsvNewFromInteger(2));
  JsvLocked result(jswrap_string_replace(text.get(), one.get(), two.get()));
  EXPECT_EQ(bytesOf(result.get()), "a2b1");
  // A missing replacement is turned into text like any other value, so the word "undefined" is
  // inserted.
  JsvLocked none(jswrap_string_replace(text.get(), one.get(), nullptr));
  EXPECT_EQ(bytesOf(none.get()), "aundefinedb1");
}

TEST_F(String, SubstringSubstrAndSlice) {
  struct Case {
    const char *method;
    int start;
    JsVar *end;
    const char *want;
  };
  auto n = [](double d) { return jsvNewFromFloat(d); };
  // The three methods read the same numbers differently. On "hello", substring(3, 1) swaps its
  // bounds to 1 and 3 and gives "el", while slice(3, 1) stays empty. A negative slice bound counts
  // from the end, so slice(1, -1) runs from 1 to 4 and gives "ell". For substr the second number
  // is a length, so substr(-3, 2) starts at 2 and gives "ll".
  const Case cases[] = {
      {"substring", 3, n(1), "el"},     {"substring", -2, n(2), "he"},
      {"substring", 2, nullptr, "llo"}, {"substring", 1, n(99), "ello"},
      {"substring", 2, n(-1), "he"},    {"substring", 9, nullptr, ""},
      {"substr", -3, n(2), "ll"},       {"substr", 1, nullptr, "ello"},
      {"substr", 2, n(-1), ""},         {"substr", 10, n(2), ""},
      {"substr", -10, n(2), "he"},      {"substr", 3, n(99), "lo"},
      {"slice", -3, nullptr, "llo"},    {"slice", 3, n(1), ""},
      {"slice", 1, n(-1), "ell"},       {"slice", -10, n(2), "he"},
      {"slice", 0, n(99), "hello"},     {"slice", 2, n(-9), ""},
  };
  JsvLocked hello(str("hello"));
  for (const Case &c : cases) {
    std::string m = c.method;
    // Any name other than the first two falls through to slice, so a misspelt method in the table
    // would be tested as slice.
    JsvLocked result(m == "substring" ? jswrap_string_substring(hello.get(), c.start, c.end)
                     : m == "substr"  ? jswrap_string_substr(hello.get(), c.start, c.end)
                                      : jswrap_string_slice(hello.get(), c.start, c.end));
    EXPECT_EQ(bytesOf(result.get()), c.want)
        << m << "(" << c.start << ", " << jsvGetFloat(c.end) << ")";
    jsvUnLock(c.end);
  }
}

TEST_F(String, CharactersAndCodes) {
  // The z also ends the hex escape, as it is not a hex digit, so the text has exactly three bytes.
  JsvLocked text(str("A\xE9z"));
  EXPECT_EQ(jswrap_string_charCodeAt(text.get(), 1), 0xE9); // bytes are unsigned
  // Outside the text, charCodeAt answers NaN, while charAt below answers an empty string for the
  // same positions.
  EXPECT_TRUE(std::isnan(jswrap_string_charCodeAt(text.get(), 3))) << "past the end";
  EXPECT_TRUE(std::isnan(jswrap_string_charCodeAt(text.get(), -1)));
  const std::pair<int, const char *> at[] = {{0, "A"}, {2, "z"}, {3, ""}, {-1, ""}};
  for (const auto &[idx, want] : at) {
    JsvLocked ch(jswrap_string_charAt(text.get(), idx));
    EXPECT_EQ(bytesOf(ch.get()), want) << idx;
  }
  JsvLocked number(jsvNewFromInteger(42));
  JsvLocked none(jswrap_string_charAt(number.get(), 0));
  EXPECT_EQ(bytesOf(none.get()), "");
  JsvLocked length(jswrap_string_length(text.get()));
  EXPECT_EQ(jsvGetInteger(length.get()), 3);
}

TEST_F(String, CaseAndTrim) {
  // Only the ASCII letters change case; the byte F6 must come through both conversions as it is.
  JsvLocked mixed(str("Hello, W\xF6rld! 123"));
  JsvLocked upper(jswrap_string_toUpperCase(mixed.get()));
  JsvLocked lower(jswrap_string_toLowerCase(mixed.get()));
  EXPECT_EQ(bytesOf(upper.get()), "HELLO, W\xF6RLD! 123");
  EXPECT_EQ(bytesOf(lower.get()), "hello, w\xF6rld! 123");
  // The byte A0 counts as blank along with the usual control characters, but 01 does not. Blanks
  // between other characters are kept.
  const std::pair<const char *, const char *> trims[] = {
      {"  x  ", "x"},     {"\xA0\t\n\v\f\r x y \xA0", "x y"}, {"   ", ""}, {"", ""}, {"x", "x"},
      {"\x01x", "\x01x"},
  };
  for (const auto &[text, want] : trims) {
    JsvLocked s(str(text));
    JsvLocked trimmed(jswrap_string_trim(s.get()));
    EXPECT_EQ(bytesOf(trimmed.get()), want);
  }
}

TEST_F(String, ConstructorFromCharCodeAndConcat) {
  JsvLocked none(args({}));
  JsvLocked empty(jswrap_string_constructor(none.get()));
  EXPECT_TRUE(jsvIsString(empty.get()) && bytesOf(empty.get()).empty());
  // Only the first argument is converted, so the 1 leaves no trace in the result.
  JsvLocked some(args({jsvNewFromFloat(2.5), jsvNewFromInteger(1)}));
  JsvLocked first(jswrap_string_constructor(some.get()));
  EXPECT_EQ(bytesOf(first.get()), "2.5");
  JsvLocked nul(args({jsvNewWithFlags(JSV_NULL)}));
  JsvLocked nullText(jswrap_string_constructor(nul.get()));
  EXPECT_EQ(bytesOf(nullText.get()), "null");

  // Each code's low 16 bits, however large: above 0xFF the character's UTF-8 bytes.
  JsvLocked codes(args({jsvNewFromInteger(72), jsvNewFromInteger(105), jsvNewFromInteger(353),
                        jsvNewFromInteger(-1), jsvNewFromFloat(1e20), jsvNewFromFloat(4294967361.0),
                        jsvNewFromFloat(std::nan("")), jsvNewFromString("66")}));
  JsvLocked chars(jswrap_string_fromCharCode(codes.get()));
  // 353 is 0x161 and becomes C5 A1, and -1 keeps the bits FFFF, which become EF BF BF. 1e20 is a
  // multiple of 65536 and so gives 0, as does NaN, while 4294967361 is 2^32 + 65 and gives "A".
  // The length 11 is spelled out because the text contains zero bytes.
  EXPECT_EQ(bytesOf(chars.get()), std::string("Hi\xC5\xA1\xEF\xBF\xBF\0A\0B", 11));

  JsvLocked base(str("ab"));
  JsvLocked more(args({jsvNewFromInteger(1), nullptr, str("c")}));
  JsvLocked joinedText(jswrap_string_concat(base.get(), more.get()));
  EXPECT_EQ(bytesOf(joinedText.get()), "ab1undefinedc");
}

TEST_F(String, RunningOutOfCellsShortensResultsWithoutLeaks) {
  std::string text;
  for (int i = 0; i < 3000; i++) text += "a,";
  // The text is 6000 characters long, with 3000 commas, and is built before the limit so that it
  // is complete.
  JsvLocked long_(str(text));
  JsvLocked comma(str(","));
  JsvLocked empty(str(""));
  jsvSetMemoryLimit(jsvGetMemoryTotal()); // no growth: 3000 pieces need more cells than remain
  // Whatever is printed while cells run out is captured and thrown away, to keep it out of the
  // test's output.
  testing::internal::CaptureStdout();
  JsvLocked pieces(jswrap_string_split(long_.get(), comma.get(), nullptr));
  JsvLocked chars(jswrap_string_split(long_.get(), empty.get(), nullptr));
  // A full split would have 3001 pieces, counting the empty one after the last comma. Fewer than
  // that, but more than 100, shows that the work stopped partway and kept what it had.
  EXPECT_GT(jsvGetArrayLength(pieces.get()), 100);
  EXPECT_LT(jsvGetArrayLength(pieces.get()), 3001);
  // The first result still holds its cells while this split runs, so only an upper bound can be
  // expected here.
  EXPECT_LT(jsvGetArrayLength(chars.get()), 6000);
  // Both arrays are released first, so that the filler below takes up their cells and no later
  // release can make room again.
  pieces.reset();
  chars.reset();
  // Fill what is left, then ask for strings.
  std::vector<JsVar *> filler;
  while (JsVar *v = jsvNewWithFlags(JSV_INTEGER)) filler.push_back(v);
  JsvLocked upper(jswrap_string_toUpperCase(long_.get()));
  JsvLocked replaced(jswrap_string_replace(long_.get(), comma.get(), long_.get()));
  JsvLocked none(jswrap_string_split(long_.get(), comma.get(), nullptr));
  testing::internal::GetCapturedStdout();
  // With no cell left for even the first part of a result, the methods return null instead of a
  // shortened value.
  EXPECT_FALSE(upper);
  EXPECT_FALSE(replaced);
  EXPECT_FALSE(none);
  jsvUnLockMany(static_cast<unsigned>(filler.size()), filler.data());
  // The limit would otherwise stay in force after this test and starve those that follow.
  jsvSetMemoryLimit(0);
}

} // namespace

// String: searching, cutting and case on 8-bit strings. Searches run a KMP matcher over one
// forward pass of a string iterator, so indexOf, lastIndexOf, replace and split take time linear
// in the text and the search text together, and pieces are copied by a second iterator that only
// moves forward. Lock contract as in jswrap_string.h.
#include "jswrap_string.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jswrap_object.h"
#include "jswrapper.h"

namespace {
// One character of `len` bytes (see jswrap_string_trim) that is white space or a line end.
bool isSpaceCharacter(const unsigned char *c, unsigned len) {
  if (len == 1) return isWhitespace(static_cast<char>(c[0]));
  if (len == 2) return c[0] == 0xC2 && c[1] == 0xA0;
  if (len != 3) return false;
  uint32_t code = static_cast<uint32_t>((c[0] & 0x0F) << 12 | (c[1] & 0x3F) << 6 | (c[2] & 0x3F));
  return code == 0x1680 || code == 0x180E || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 ||
         code == 0x2029 || code == 0x202F || code == 0x205F || code == 0x3000 || code == 0xFEFF;
}
} // namespace

// ---- building strings ---------------------------------------------------------------------------

JswStringAppender::JswStringAppender() : str_(jsvNewFromEmptyString()), it_(str_.get(), 0) {}

void JswStringAppender::put(const char *text) {
  while (*text) put(*text++);
}

void JswStringAppender::put(const char *text, size_t n) {
  if (str_) jsvStringIteratorAppendBuf(it_.get(), text, n);
}

void JswStringAppender::putStringOf(JsVar *v) {
  JsvLocked text(jsvAsString(v));
  for (JsvStringIter src(text.get(), 0); src.has(); src.next()) put(src.ch());
}

JsVar *JswStringAppender::take() {
  it_.reset();
  return str_.release();
}

namespace {

// ---- positions ----------------------------------------------------------------------------------

// `this` as a string (the same cell for strings).
[[nodiscard]] JsVar *thisString(JsVar *parent) { return jsvAsString(parent); }

// JavaScript's ToInteger as a double: NaN gives 0; undefined gives `missing`.
double integerOr(JsVar *v, double missing) {
  if (!v) return missing;
  double d = jsvGetFloat(v);
  return std::isnan(d) ? 0 : std::trunc(d);
}

size_t clampToLength(double d, size_t len) {
  if (!(d > 0)) return 0;
  return d >= static_cast<double>(len) ? len : static_cast<size_t>(d);
}

// A position that counts from the end when negative, then clamped to 0 .. len.
size_t fromEndIfNegative(double d, size_t len) {
  return d < 0 ? clampToLength(static_cast<double>(len) + d, len) : clampToLength(d, len);
}

[[nodiscard]] JsVar *substringOf(JsVar *str, size_t from, size_t to) {
  if (to <= from) return jsvNewFromEmptyString();
  return jsvNewFromStringVar(str, from, to - from);
}

// ---- matching -----------------------------------------------------------------------------------
// Knuth-Morris-Pratt over one needle: fed the text a character at a time, it reports every end of
// an occurrence, overlapping ones included.
// Short needles (the usual ones) keep their border table on the stack.
constexpr size_t MATCHER_INLINE = 16;

struct Matcher {
  std::string needle;
  uint32_t *fail = failInline; // fail[i]: longest proper border of needle[0..i]
  uint32_t matched = 0;
  uint32_t failInline[MATCHER_INLINE];
  std::vector<uint32_t> failHeap;
  Matcher() = default;
  Matcher(const Matcher &) = delete;
  Matcher &operator=(const Matcher &) = delete;
};

void matcherInit(Matcher &m, JsVar *needle) {
  for (JsvStringIter it(needle, 0); it.has(); it.next()) m.needle += it.ch();
  if (m.needle.size() > MATCHER_INLINE) {
    m.failHeap.assign(m.needle.size(), 0);
    m.fail = m.failHeap.data();
  }
  if (!m.needle.empty()) m.fail[0] = 0;
  for (uint32_t i = 1, k = 0; i < m.needle.size(); i++) {
    while (k && m.needle[i] != m.needle[k]) k = m.fail[k - 1];
    if (m.needle[i] == m.needle[k]) k++;
    m.fail[i] = k;
  }
}

// True when the character ends an occurrence. The needle must not be empty.
bool matcherFeed(Matcher &m, char ch) {
  while (m.matched && m.needle[m.matched] != ch) m.matched = m.fail[m.matched - 1];
  if (m.needle[m.matched] == ch) m.matched++;
  if (m.matched < m.needle.size()) return false;
  m.matched = m.fail[m.matched - 1];
  return true;
}

// The first start at or after `from` of the (non-empty) needle in str, or -1.
long findFirst(JsVar *str, Matcher &m, size_t from) {
  JsvStringIter it(str, static_cast<uint32_t>(from));
  if (m.needle.size() == 1) {
    // One character: each cell's run is searched in one go.
    JsvStringIterator *r = it.get();
    while (jsvStringIteratorHasChar(r)) {
      const char *run = r->ptr + r->charIdx;
      size_t n = r->charsInVar - r->charIdx;
      if (const void *hit = std::memchr(run, m.needle[0], n))
        return static_cast<long>(jsvStringIteratorGetIndex(r) +
                                 (static_cast<const char *>(hit) - run));
      r->charIdx = r->charsInVar;
      jsvStringIteratorLoadNextCell(r, true);
    }
    return -1;
  }
  for (size_t pos = from; it.has(); it.next(), pos++)
    if (matcherFeed(m, it.ch())) return static_cast<long>(pos + 1 - m.needle.size());
  return -1;
}

// The last start at or before `limit` of the (non-empty) needle in str, or -1.
long findLast(JsVar *str, Matcher &m, size_t limit) {
  size_t stop = limit + m.needle.size(); // no occurrence ending at or after this starts in range
  JsvStringIter it(str, 0);
  long found = -1;
  for (size_t pos = 0; pos < stop && it.has(); it.next(), pos++) {
    if (matcherFeed(m, it.ch())) found = static_cast<long>(pos + 1 - m.needle.size());
  }
  return found;
}

// ---- split --------------------------------------------------------------------------------------

void splitIntoCharacters(JsVar *str, JsVar *result) {
  for (JsvStringIter it(str, 0); it.has(); it.next()) {
    char ch = it.ch();
    JsVar *piece = jsvNewFromStringBuf(&ch, 1);
    if (!piece || !jsvArrayPushAndUnLock(result, piece)) break; // out of cells
  }
}

// Copies characters from a forward-only iterator, tracking its position.
struct Copier {
  JsvStringIter it;
  size_t pos = 0;
};

// Moves on to `end` (or the string's end) a cell's run of characters at a time, handing each run
// to `run(characters, count)`.
template <typename Run> void advanceTo(Copier &c, size_t end, Run run) {
  JsvStringIterator *it = c.it.get();
  while (c.pos < end && jsvStringIteratorHasChar(it)) {
    size_t n = std::min<size_t>(end - c.pos, it->charsInVar - it->charIdx);
    run(it->ptr + it->charIdx, n);
    c.pos += n;
    it->charIdx += static_cast<uint32_t>(n);
    if (it->charIdx >= it->charsInVar) jsvStringIteratorLoadNextCell(it, true);
  }
}

[[nodiscard]] JsVar *copyUpTo(Copier &c, size_t end) {
  JswStringAppender piece;
  advanceTo(c, end, [&](const char *text, size_t n) { piece.put(text, n); });
  return piece.take();
}

void skipTo(Copier &c, size_t pos) {
  advanceTo(c, pos, [](const char *, size_t) {});
}

// Every occurrence splits, overlapping ones too: an occurrence that starts inside the previous
// one gives an empty piece, and the next piece starts after it.
void splitAtSeparator(JsVar *str, JsVar *separator, JsVar *result) {
  Matcher m;
  matcherInit(m, separator);
  size_t s = m.needle.size();
  Copier copier{JsvStringIter(str, 0)};
  JsvStringIter scan(str, 0);
  bool ok = true;
  for (size_t pos = 0; ok && scan.has(); scan.next(), pos++) {
    if (!matcherFeed(m, scan.ch())) continue;
    m.matched = 0; // the next separator starts after this one: matches do not overlap
    size_t start = pos + 1 - s;
    JsVar *piece = copyUpTo(copier, start);
    ok = piece && jsvArrayPushAndUnLock(result, piece); // else out of cells: stop here
    skipTo(copier, start + s);
  }
  if (ok)
    if (JsVar *rest = copyUpTo(copier, SIZE_MAX)) jsvArrayPushAndUnLock(result, rest);
}

// ---- case and white space -----------------------------------------------------------------------

template <typename Map> [[nodiscard]] JsVar *mapCharacters(JsVar *parent, Map map) {
  JsvLocked str(thisString(parent));
  JswStringAppender out;
  for (JsvStringIter it(str.get(), 0); it.has(); it.next()) out.put(map(it.ch()));
  return out.take();
}

} // namespace

// ---- JavaScript members -------------------------------------------------------------------------

JSW_CLASS(String, jswrap_string_constructor, 0x0011);
JsVar *jswrap_string_constructor(JsVar *args) {
  if (jsvGetArrayLength(args) == 0) return jsvNewFromEmptyString();
  JsvLocked first(jsvGetArrayItem(args, 0));
  return jsvAsString(first.get());
}

// A string's own text (String.prototype's is empty); on anything else a TypeError, as Object's
// would give another class's text.
JSW_METHOD(String, "toString", jswrap_string_toString, 0x8001);
JsVar *jswrap_string_toString(JsVar *parent) {
  if (jsvIsString(parent)) return jsvLockAgain(parent);
  if (jswrap_object_isClassPrototype(parent, "String")) return jsvNewFromEmptyString();
  jsExceptionHere(JSET_TYPEERROR, "String.prototype.toString called on %t", parent);
  return nullptr;
}

// An entry point of its own, so that the function is named after what it was looked up as.
JSW_METHOD(String, "valueOf", jswrap_string_valueOf, 0x8001);
JsVar *jswrap_string_valueOf(JsVar *parent) { return jswrap_string_toString(parent); }

JSW_STATIC(String, "fromCharCode", jswrap_string_fromCharCode, 0x0011);
// Each code is taken as a 16-bit unit and made into the bytes a "\\u" escape of it gives: codes up
// to 0xFF one byte, larger ones UTF-8 (a surrogate pair in two arguments one character).
JsVar *jswrap_string_fromCharCode(JsVar *args) {
  JswStringAppender out;
  uint32_t pending = 0; // a high surrogate waiting for its low half
  auto putCode = [&out](uint32_t code) {
    char bytes[4];
    for (unsigned i = 0, n = jsuCharCodeBytes(code, bytes); i < n; i++) out.put(bytes[i]);
  };
  for (JsvObjectIter it(args); it.has(); it.next()) {
    JsvLocked value(it.value());
    uint32_t code = static_cast<uint32_t>(jsvGetInteger(value.get())) & 0xFFFF;
    if (pending && jsuIsLowSurrogate(code)) {
      putCode(jsuSurrogatePair(pending, code));
      pending = 0;
      continue;
    }
    if (pending) putCode(pending);
    pending = 0;
    if (jsuIsHighSurrogate(code)) pending = code;
    else putCode(code);
  }
  if (pending) putCode(pending);
  return out.take();
}

JSW_METHOD(String, "charAt", jswrap_string_charAt, 0x8021);
JsVar *jswrap_string_charAt(JsVar *parent, JsVarInt idx) {
  if (!jsvIsString(parent) || idx < 0) return jsvNewFromEmptyString();
  char ch = jsvGetCharInString(parent, static_cast<size_t>(idx));
  // As in charCodeAt: the length is only needed to tell a zero byte from the end.
  if (!ch && static_cast<size_t>(idx) >= jsvGetStringLength(parent)) return jsvNewFromEmptyString();
  return jsvNewFromStringBuf(&ch, 1);
}

// NaN for a position outside the string.
JSW_METHOD(String, "charCodeAt", jswrap_string_charCodeAt, 0x8026);
JsVarFloat jswrap_string_charCodeAt(JsVar *parent, JsVarInt idx) {
  constexpr double NOT_A_CHARACTER = std::numeric_limits<double>::quiet_NaN();
  if (!jsvIsString(parent) || idx < 0) return NOT_A_CHARACTER;
  char ch = jsvGetCharInString(parent, static_cast<size_t>(idx));
  // A zero is read past the end as well; only then is the length (a walk of the chain) needed.
  if (!ch && static_cast<size_t>(idx) >= jsvGetStringLength(parent)) return NOT_A_CHARACTER;
  return static_cast<unsigned char>(ch);
}

// The sign of the comparison of the two texts byte by byte (there is no locale).
JSW_METHOD(String, "localeCompare", jswrap_string_localeCompare, 0x800c);
JsVarInt jswrap_string_localeCompare(JsVar *parent, JsVar *that) {
  JsvLocked a(thisString(parent)), b(jsvAsString(that));
  if (!a || !b) return 0;
  int c = jsvCompareString(a.get(), b.get(), 0, 0, false);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

JSW_METHOD(String, "indexOf", jswrap_string_indexOf, 0x804c);
JsVarInt jswrap_string_indexOf(JsVar *parent, JsVar *search, JsVar *fromIndex) {
  if (!jsvIsString(parent)) return 0;
  JsvLocked needle(jsvAsString(search));
  // A long text's length is a walk along its chain: only an empty needle needs it (a start
  // past the end finds nothing anyway).
  double start = integerOr(fromIndex, 0);
  if (jsvIsEmptyString(needle.get()))
    return static_cast<JsVarInt>(clampToLength(start, jsvGetStringLength(parent)));
  size_t from = start > 0 ? (start < 4294967295.0 ? static_cast<size_t>(start) : SIZE_MAX) : 0;
  if (from > UINT32_MAX) return -1;
  Matcher m;
  matcherInit(m, needle.get());
  return static_cast<JsVarInt>(findFirst(parent, m, from));
}

JSW_METHOD(String, "lastIndexOf", jswrap_string_lastIndexOf, 0x804c);
JsVarInt jswrap_string_lastIndexOf(JsVar *parent, JsVar *search, JsVar *fromIndex) {
  if (!jsvIsString(parent)) return 0;
  JsvLocked needle(jsvAsString(search));
  size_t len = jsvGetStringLength(parent), s = jsvGetStringLength(needle.get());
  if (s > len) return -1;
  size_t last = len - s;
  double d = fromIndex ? jsvGetFloat(fromIndex) : std::nan(""); // NaN: from the end
  size_t limit = std::isnan(d) ? last : clampToLength(std::trunc(d), last);
  if (s == 0) return static_cast<JsVarInt>(limit);
  Matcher m;
  matcherInit(m, needle.get());
  return static_cast<JsVarInt>(findLast(parent, m, limit));
}

JSW_METHOD(String, "length", jswrap_string_length, 0xf001);
JsVar *jswrap_string_length(JsVar *parent) {
  return jsvNewFromInteger(static_cast<JsVarInt>(jsvGetStringLength(parent)));
}

JSW_METHOD(String, "replace", jswrap_string_replace, 0x8049);
JsVar *jswrap_string_replace(JsVar *parent, JsVar *search, JsVar *replacement) {
  JsvLocked str(thisString(parent));
  JsvLocked needle(jsvAsString(search));
  if (!str || !needle) return nullptr;
  long at = 0;
  if (jsvGetStringLength(needle.get())) {
    Matcher m;
    matcherInit(m, needle.get());
    at = findFirst(str.get(), m, 0);
  }
  if (at < 0) return str.release();
  size_t start = static_cast<size_t>(at), end = start + jsvGetStringLength(needle.get());
  // A function makes the replacement from the match, its position and the whole text.
  JsvLocked with;
  if (jsvIsFunction(replacement)) {
    JsvLocked position(jsvNewFromInteger(static_cast<JsVarInt>(at)));
    JsVar *callArgs[] = {needle.get(), position.get(), str.get()};
    with.reset(jspExecuteFunction(replacement, nullptr, 3, callArgs));
  } else {
    with.reset(jsvLockAgainSafe(replacement));
  }
  JsvLocked text(jsvAsString(with.get()));
  JsvLocked result(jsvNewFromStringVar(str.get(), 0, start));
  if (!result) return nullptr;
  jsvAppendStringVarComplete(result.get(), text.get());
  jsvAppendStringVar(result.get(), str.get(), end, SIZE_MAX);
  return result.release();
}

JSW_METHOD(String, "slice", jswrap_string_slice, 0x8061);
JsVar *jswrap_string_slice(JsVar *parent, JsVarInt start, JsVar *end) {
  JsvLocked str(thisString(parent));
  size_t len = jsvGetStringLength(str.get());
  size_t from = fromEndIfNegative(start, len);
  size_t to = fromEndIfNegative(integerOr(end, static_cast<double>(len)), len);
  return substringOf(str.get(), from, to);
}

namespace {
// The pieces of the string between the separators (each character for "", the whole string for
// none).
[[nodiscard]] JsVar *splitString(JsVar *parent, JsVar *separator) {
  JsvLocked str(thisString(parent));
  JsvLocked result(jsvNewWithFlags(JSV_ARRAY));
  if (!result || !str) return result.release();
  if (!separator) {
    jsvArrayPush(result.get(), str.get());
    return result.release();
  }
  JsvLocked sep(jsvAsString(separator));
  if (!sep) return result.release();
  if (jsvIsEmptyString(sep.get())) splitIntoCharacters(str.get(), result.get());
  else splitAtSeparator(str.get(), sep.get(), result.get());
  return result.release();
}
} // namespace

// At most `limit` pieces when a limit is given.
JSW_METHOD(String, "split", jswrap_string_split, 0x8049);
JsVar *jswrap_string_split(JsVar *parent, JsVar *separator, JsVar *limit) {
  JsvLocked pieces(splitString(parent, separator));
  if (!pieces || !limit) return pieces.release();
  // The limit is taken as an unsigned 32-bit count, so -1 keeps every piece.
  double most = jsvGetFloat(limit);
  double count = std::isfinite(most) ? std::fmod(std::trunc(most), 4294967296.0) : 0;
  if (count < 0) count += 4294967296.0;
  auto keep = static_cast<JsVarInt>(std::fmin(count, 2147483647.0));
  while (jsvGetArrayLength(pieces.get()) > keep) jsvUnLock(jsvArrayPop(pieces.get()));
  return pieces.release();
}

JSW_METHOD(String, "substr", jswrap_string_substr, 0x8061);
JsVar *jswrap_string_substr(JsVar *parent, JsVarInt start, JsVar *length) {
  JsvLocked str(thisString(parent));
  size_t len = jsvGetStringLength(str.get());
  size_t from = fromEndIfNegative(start, len);
  size_t count = clampToLength(integerOr(length, static_cast<double>(len)), len - from);
  return substringOf(str.get(), from, from + count);
}

JSW_METHOD(String, "substring", jswrap_string_substring, 0x8061);
JsVar *jswrap_string_substring(JsVar *parent, JsVarInt start, JsVar *end) {
  JsvLocked str(thisString(parent));
  size_t len = jsvGetStringLength(str.get());
  size_t a = clampToLength(start, len);
  size_t b = clampToLength(integerOr(end, static_cast<double>(len)), len);
  return a <= b ? substringOf(str.get(), a, b) : substringOf(str.get(), b, a);
}

JSW_METHOD(String, "toLowerCase", jswrap_string_toLowerCase, 0x8001);
JsVar *jswrap_string_toLowerCase(JsVar *parent) {
  return mapCharacters(parent, [](char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + ('a' - 'A')) : ch;
  });
}

JSW_METHOD(String, "toUpperCase", jswrap_string_toUpperCase, 0x8001);
JsVar *jswrap_string_toUpperCase(JsVar *parent) {
  return mapCharacters(parent, [](char ch) {
    return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - ('a' - 'A')) : ch;
  });
}

// Without locales the locale forms are the plain ones.
JSW_METHOD(String, "toLocaleLowerCase", jswrap_string_toLocaleLowerCase, 0x8001);
JsVar *jswrap_string_toLocaleLowerCase(JsVar *parent) { return jswrap_string_toLowerCase(parent); }

JSW_METHOD(String, "toLocaleUpperCase", jswrap_string_toLocaleUpperCase, 0x8001);
JsVar *jswrap_string_toLocaleUpperCase(JsVar *parent) { return jswrap_string_toUpperCase(parent); }

// White space and line ends are ECMAScript's: besides the ASCII ones and the byte 0xA0, the
// UTF-8 forms of U+00A0, U+1680, U+180E, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
// and U+FEFF. Text is read a character at a time (a UTF-8 character or a lone byte), so the
// last byte of another UTF-8 character is never taken for 0xA0.
JSW_METHOD(String, "trim", jswrap_string_trim, 0x8001);
JsVar *jswrap_string_trim(JsVar *parent) {
  JsvLocked str(thisString(parent));
  std::string text(jsvGetStringLength(str.get()), '\0');
  jsvGetStringChars(str.get(), 0, text.data(), text.size());
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  size_t first = SIZE_MAX, end = 0;
  for (size_t pos = 0, n = text.size(); pos < n;) {
    unsigned len = p[pos] < 0x80 ? 1 : jsuUtf8CharLength(p + pos, n - pos);
    if (len == 0) len = 1;
    if (!isSpaceCharacter(p + pos, len)) {
      if (first == SIZE_MAX) first = pos;
      end = pos + len;
    }
    pos += len;
  }
  return first == SIZE_MAX ? jsvNewFromEmptyString() : substringOf(str.get(), first, end);
}

JSW_METHOD(String, "concat", jswrap_string_concat, 0x8011);
JsVar *jswrap_string_concat(JsVar *parent, JsVar *args) {
  JswStringAppender out;
  out.putStringOf(parent);
  for (JsvObjectIter it(args); it.has(); it.next()) {
    JsvLocked value(it.value());
    out.putStringOf(value.get());
  }
  return out.take();
}

// String: the constructor, String.fromCharCode and the String.prototype methods, on 8-bit strings
// (a character is a byte; case and white space know ASCII and the byte 160 only). Also the
// appender other built-ins use to build strings. Cells, chains and iterators are jsvar's; string
// forms of values are jsvarconv's. Lock contract: arguments are borrowed; every JsVar* returned is
// a new lock (none for undefined).
#pragma once

#include <cstddef>

#include "jsvar.h"
#include "jsvariterator.h"

// ---- building strings ---------------------------------------------------------------------------
// A new empty string written at its end, in constant time per character. When the pool runs out
// the string stops growing (later appends do nothing); take() hands the string over, and an
// appender that is not taken releases it.
class JswStringAppender {
public:
  JswStringAppender();
  JswStringAppender(const JswStringAppender &) = delete;
  JswStringAppender &operator=(const JswStringAppender &) = delete;

  explicit operator bool() const { return static_cast<bool>(str_); }
  void put(char ch) {
    if (str_) jsvStringIteratorAppend(it_.get(), ch);
  }
  void put(const char *text);
  // n bytes, zero bytes included.
  void put(const char *text, size_t n);
  // The characters of any value's string form.
  void putStringOf(JsVar *v);
  // The string, locked; the appender is empty afterwards.
  [[nodiscard]] JsVar *take();

private:
  JsvLocked str_; // declared first: its lock goes after the iterator's
  JsvStringIter it_;
};

// ---- JavaScript members -------------------------------------------------------------------------
// String(value...): "" without arguments, else the first one's string form.
[[nodiscard]] JsVar *jswrap_string_constructor(JsVar *args);
// One byte per argument: the low 8 bits of its integer value.
[[nodiscard]] JsVar *jswrap_string_toString(JsVar *parent);
[[nodiscard]] JsVar *jswrap_string_valueOf(JsVar *parent);
[[nodiscard]] JsVar *jswrap_string_fromCharCode(JsVar *args);

[[nodiscard]] JsVar *jswrap_string_charAt(JsVar *parent, JsVarInt idx);
JsVarFloat jswrap_string_charCodeAt(JsVar *parent, JsVarInt idx);
JsVarInt jswrap_string_localeCompare(JsVar *parent, JsVar *that);
JsVarInt jswrap_string_indexOf(JsVar *parent, JsVar *search, JsVar *fromIndex);
JsVarInt jswrap_string_lastIndexOf(JsVar *parent, JsVar *search, JsVar *fromIndex);
[[nodiscard]] JsVar *jswrap_string_length(JsVar *parent);
[[nodiscard]] JsVar *jswrap_string_replace(JsVar *parent, JsVar *search, JsVar *replacement);
[[nodiscard]] JsVar *jswrap_string_slice(JsVar *parent, JsVarInt start, JsVar *end);
[[nodiscard]] JsVar *jswrap_string_split(JsVar *parent, JsVar *separator, JsVar *limit);
[[nodiscard]] JsVar *jswrap_string_substr(JsVar *parent, JsVarInt start, JsVar *length);
[[nodiscard]] JsVar *jswrap_string_substring(JsVar *parent, JsVarInt start, JsVar *end);
[[nodiscard]] JsVar *jswrap_string_toLowerCase(JsVar *parent);
[[nodiscard]] JsVar *jswrap_string_toUpperCase(JsVar *parent);
[[nodiscard]] JsVar *jswrap_string_trim(JsVar *parent);
[[nodiscard]] JsVar *jswrap_string_concat(JsVar *parent, JsVar *args);

// JSON.stringify, a walk that calls toJSON and the replacer and writes strict JSON, and JSON.parse:
// a recursive descent over the lexer's tokens, then the reviver. Both check the free native stack
// at every level, so no input nests deeply enough to overflow it. Lock contract: arguments
// borrowed; results locked.
#include "jswrap_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "jslex.h"
#include "jsparse.h"
#include "jsvar.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrapper.h"

JSW_NAMESPACE(JSON);

// ---- writing ------------------------------------------------------------------------------------
// JSON.stringify has a walk of its own: it calls toJSON and the replacer, indents with the gap and
// writes only what JSON can hold. The writer the console and dump() use stays as it is.
namespace {

uint32_t prefixWord(const char *s) {
  uint32_t w;
  std::memcpy(&w, s, 4);
  return w;
}

struct Stringifier {
  explicit Stringifier(JsVar *str) : out(str, 0) { jsvStringIteratorGotoEnd(out.get()); }
  JsvStringIter out;
  JsVar *replacer = nullptr; // a function called for every value, or none
  JsVar *keys = nullptr;     // an array of the property names to write, or none
  char gap[11] = {};
  unsigned depth = 0;
  unsigned calls = 0; // JavaScript calls made: any of them may have changed the lists being walked
  bool failed = false;
  // The toJSON an object or array inherits when it has no prototype link of its own: the same for
  // all of them, so it is looked up once.
  bool plainKnown[2] = {false, false};
  JsvLocked plainToJSON[2];
  size_t len = 0;
  char buf[256];
};

void flush(Stringifier &s) {
  if (!s.len) return;
  jsvStringIteratorAppendBuf(s.out.get(), s.buf, s.len);
  if (!s.out->var) s.failed = true; // out of cells
  s.len = 0;
}

inline void put(Stringifier &s, char ch) {
  if (s.len == sizeof s.buf) flush(s);
  s.buf[s.len++] = ch;
}

void put(Stringifier &s, const char *text) {
  while (*text) put(s, *text++);
}

void putNewline(Stringifier &s) {
  if (!s.gap[0]) return;
  put(s, '\n');
  for (unsigned i = 0; i < s.depth; i++) put(s, s.gap);
}

void putHexEscape(Stringifier &s, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  put(s, "\\u00");
  put(s, hex[c >> 4]);
  put(s, hex[c & 15]);
}

// Bytes 0x80-0xFF are UTF-8 text where they form a character; a byte that is no part of one is
// the character of that code ("\u00e9" makes one such byte), written as its escape so that the
// text stays valid UTF-8 and parses back to the same bytes.
struct Utf8Run {
  unsigned char bytes[4];
  unsigned count = 0, want = 0;
};

unsigned utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether c may follow the run so far (the second byte's range depends on the lead).
bool continuesRun(const Utf8Run &r, unsigned char c) {
  if (c < 0x80 || c > 0xBF) return false;
  if (r.count != 1) return true;
  unsigned char lead = r.bytes[0];
  if (lead == 0xE0) return c >= 0xA0;
  if (lead == 0xF0) return c >= 0x90;
  if (lead == 0xF4) return c <= 0x8F;
  return true;
}

void flushRunEscaped(Stringifier &s, Utf8Run &r) {
  for (unsigned i = 0; i < r.count; i++) putHexEscape(s, r.bytes[i]);
  r.count = r.want = 0;
}

void putHighByte(Stringifier &s, Utf8Run &r, unsigned char c) {
  if (r.count && continuesRun(r, c)) {
    r.bytes[r.count++] = c;
    if (r.count < r.want) return;
    for (unsigned i = 0; i < r.count; i++) put(s, static_cast<char>(r.bytes[i]));
    r.count = r.want = 0;
    return;
  }
  flushRunEscaped(s, r);
  if (unsigned n = utf8Length(c)) {
    r.bytes[0] = c;
    r.count = 1;
    r.want = n;
  } else {
    putHexEscape(s, c);
  }
}

// A quoted JSON string: the quote, the backslash and control characters escaped, UTF-8 text as
// it is.
void putQuoted(Stringifier &s, JsVar *str) {
  Utf8Run run;
  put(s, '"');
  for (JsvStringIter it(str, 0); it.has(); it.next()) {
    auto c = static_cast<unsigned char>(it.ch());
    if (c >= 0x80) {
      putHighByte(s, run, c);
      continue;
    }
    flushRunEscaped(s, run);
    char named = 0;
    switch (c) {
    case '"': named = '"'; break;
    case '\\': named = '\\'; break;
    case '\b': named = 'b'; break;
    case '\f': named = 'f'; break;
    case '\n': named = 'n'; break;
    case '\r': named = 'r'; break;
    case '\t': named = 't'; break;
    default: break;
    }
    if (named) {
      put(s, '\\');
      put(s, named);
    } else if (c < 0x20) {
      putHexEscape(s, c);
    } else {
      put(s, static_cast<char>(c));
    }
  }
  flushRunEscaped(s, run);
  put(s, '"');
}

void putKey(Stringifier &s, JsVar *name) {
  if (jsvIsString(name)) return putQuoted(s, name);
  char digits[16];
  itostr(jsvGetNameIndex(name), digits, 10);
  put(s, '"');
  put(s, digits);
  put(s, '"');
}

// The key a value is held under, as a string, for toJSON and the replacer.
[[nodiscard]] JsVar *keyString(JsVar *name, JsVarInt index) {
  if (name && jsvIsString(name)) return jsvNewFromStringVar(name, 0, SIZE_MAX);
  char digits[16];
  itostr(name ? jsvGetNameIndex(name) : index, digits, 10);
  return jsvNewFromString(digits);
}

[[nodiscard]] JsVar *call(Stringifier &s, JsVar *fn, JsVar *thisArg, int argc, JsVar **args) {
  s.calls++;
  JsVar *r = jspCallFunction(fn, thisArg, argc, args);
  if (!jspShouldExecute()) s.failed = true;
  return r;
}

// value.toJSON, for objects, arrays and functions. A plain object's children are scanned for it
// (and for a prototype link, which means the chain must be searched).
[[nodiscard]] JsVar *findToJSON(Stringifier &s, JsVar *v) {
  static const uint32_t toJSONWord = prefixWord("toJSON"), protoWord = prefixWord("__proto__"),
                        constructorWord = prefixWord("constructor");
  bool linked = !jsvIsObject(v) && !jsvIsArray(v);
  for (JsVarRef r = v->firstChild; r;) {
    JsVar *child = _jsvGetAddressOf(r);
    if (child->varData == toJSONWord && jsvIsString(child) && jsvIsStringEqual(child, "toJSON"))
      return jsvSkipName(child);
    if ((child->varData == protoWord || child->varData == constructorWord) && jsvIsString(child))
      linked = true;
    r = child->nextSibling;
  }
  if (linked) return jspGetNamedFieldInParents(v, "toJSON", false);
  int kind = jsvIsArray(v) ? 1 : 0;
  if (!s.plainKnown[kind]) {
    s.plainToJSON[kind].reset(jspGetNamedFieldInParents(v, "toJSON", false));
    s.plainKnown[kind] = true;
  }
  return s.plainToJSON[kind].lockAgain();
}

// The value to write for holder[key]: after toJSON and the replacer. The key string is made only
// when a call needs it.
[[nodiscard]] JsVar *resolve(Stringifier &s, JsVar *holder, JsVar *name, JsVarInt index,
                             JsVar *value) {
  JsvLocked v{jsvLockAgainSafe(value)};
  if (!jsvHasChildren(v.get()) && !s.replacer) return v.release();
  JsvLocked key;
  if (jsvHasChildren(v.get())) {
    JsvLocked toJSON{findToJSON(s, v.get())};
    if (jsvIsFunction(toJSON.get())) {
      key.reset(keyString(name, index));
      JsVar *args[1] = {key.get()};
      v.reset(call(s, toJSON.get(), v.get(), 1, args));
      if (s.failed) return nullptr;
    }
  }
  if (s.replacer) {
    if (!key) key.reset(keyString(name, index));
    JsVar *args[2] = {key.get(), v.get()};
    v.reset(call(s, s.replacer, holder, 2, args));
  }
  return v.release();
}

// Values JSON has no text for: a property holding one is left out, an element is null.
bool isOmitted(JsVar *v) { return !v || jsvIsFunction(v) || jsvIsName(v); }

void writeValue(Stringifier &s, JsVar *v);

// Marks a container as being written, so a cycle is found; cleared on every way out.
struct Visit {
  explicit Visit(JsVar *c) : v(c) { v->flags |= JSV_RECURSION_MARK; }
  ~Visit() { v->flags &= static_cast<JsVarFlags>(~JSV_RECURSION_MARK); }
  JsVar *v;
};

// Opens or closes an indented member list; `any` says whether a member was written.
void putMember(Stringifier &s, bool &any) {
  if (any) put(s, ',');
  any = true;
  putNewline(s);
}
void closeList(Stringifier &s, bool any, char closer) {
  s.depth--;
  if (any) putNewline(s);
  put(s, closer);
}

void writeMember(Stringifier &s, JsVar *keyName, JsVar *value, bool &any) {
  if (isOmitted(value)) return;
  putMember(s, any);
  putKey(s, keyName);
  put(s, s.gap[0] ? ": " : ":");
  writeValue(s, value);
}

void writeObject(Stringifier &s, JsVar *obj) {
  bool any = false;
  put(s, '{');
  s.depth++;
  if (s.keys) {
    JsVarInt n = jsvGetArrayLength(s.keys);
    for (JsVarInt i = 0; i < n && !s.failed; i++) {
      JsvLocked key{jsvGetArrayItem(s.keys, i)};
      JsvLocked name{jsvAsArrayIndex(key.get())};
      JsvLocked raw{jspGetVarNamedField(obj, name.get(), false)};
      JsvLocked value{resolve(s, obj, key.get(), 0, raw.get())};
      if (!s.failed) writeMember(s, key.get(), value.get(), any);
    }
    return closeList(s, any, '}');
  }
  JsvLocked name{jsvLockSafe(obj->firstChild)};
  while (name && !s.failed) {
    if (!jsvIsInternalObjectKey(name.get()) && !jsvIsHiddenName(name.get())) {
      JsvLocked raw{jsvIsVariableDefined(name.get()) ? jspGetPropertyValue(name.get(), obj)
                                                     : nullptr};
      JsvLocked value{resolve(s, obj, name.get(), 0, raw.get())};
      if (!s.failed) writeMember(s, name.get(), value.get(), any);
    }
    // A call may have taken the name out of the list: the walk ends there.
    name.reset(name->refs ? jsvLockSafe(name->nextSibling) : nullptr);
  }
  closeList(s, any, '}');
}

// An element at index i, from a cursor that walks forward with i over the ascending indices.
// After a JavaScript call the cursor starts again from the first child, which the call may have
// changed; so it does after an accessor element's getter.
[[nodiscard]] JsVar *element(JsVar *arr, JsVarRef &cursor, JsVarInt i) {
  while (cursor) {
    JsVar *child = _jsvGetAddressOf(cursor);
    if (jsvIsIntegerKeyName(child) && jsvGetNameIndex(child) >= i) {
      if (jsvGetNameIndex(child) != i) return nullptr;
      if (jsvIsAccessorName(child)) [[unlikely]] {
        JsvLocked name{jsvLockAgain(child)};
        cursor = arr->firstChild;
        return jspGetPropertyValue(name.get(), arr);
      }
      return jsvIsVariableDefined(child) ? jsvSkipName(child) : nullptr;
    }
    cursor = child->nextSibling;
  }
  return nullptr;
}

void writeArray(Stringifier &s, JsVar *arr) {
  bool any = false;
  put(s, '[');
  s.depth++;
  JsVarInt n = jsvGetArrayLength(arr);
  JsVarRef cursor = arr->firstChild;
  for (JsVarInt i = 0; i < n && !s.failed; i++) {
    unsigned calls = s.calls;
    JsvLocked raw{element(arr, cursor, i)};
    JsvLocked value{resolve(s, arr, nullptr, i, raw.get())};
    if (s.calls != calls) cursor = arr->firstChild;
    if (s.failed) break;
    putMember(s, any);
    if (isOmitted(value.get())) put(s, "null");
    else writeValue(s, value.get());
  }
  closeList(s, any, ']');
}

// A typed array or ArrayBuffer is an object whose keys are its indices.
void writeBuffer(Stringifier &s, JsVar *view) {
  bool any = false;
  put(s, '{');
  s.depth++;
  JsvArrayBufferIter it(view, 0);
  for (JsVarInt i = 0; it.has() && !s.failed; i++, it.next()) {
    JsvLocked raw{it.value()};
    JsvLocked value{resolve(s, view, nullptr, i, raw.get())};
    if (s.failed || isOmitted(value.get())) continue;
    putMember(s, any);
    char digits[16];
    itostr(i, digits, 10);
    put(s, '"');
    put(s, digits);
    put(s, s.gap[0] ? "\": " : "\":");
    writeValue(s, value.get());
  }
  closeList(s, any, '}');
}

void writeNumber(Stringifier &s, JsVar *v) {
  char text[JSU_FTOA_SIZE];
  if (jsvIsFloat(v)) {
    double d = jsvGetFloatValue(v);
    if (!std::isfinite(d)) return put(s, "null");
    ftoa_bounded(d == 0 ? 0.0 : d, text, sizeof text); // -0 is written 0
  } else {
    itostr(jsvGetInteger(v), text, 10);
  }
  put(s, text);
}

void writeValue(Stringifier &s, JsVar *v) {
  if (jsvIsNull(v)) return put(s, "null");
  if (jsvIsBoolean(v)) return put(s, jsvGetBool(v) ? "true" : "false");
  if (jsvIsString(v)) return putQuoted(s, v);
  if (jsvIsPin(v)) {
    JsvLocked text{jsvAsString(v)};
    return text ? putQuoted(s, text.get()) : put(s, "null");
  }
  if (jsvIsNumeric(v)) return writeNumber(s, v);
  if (!jsvHasChildren(v) && !jsvIsArrayBuffer(v)) return put(s, "null");
  if (v->flags & JSV_RECURSION_MARK) {
    jsExceptionHere(JSET_TYPEERROR, "Converting circular structure to JSON");
    s.failed = true;
    return;
  }
  if (jsuGetFreeStack() < JSF_MIN_FREE_STACK) {
    jsExceptionHere(JSET_RANGEERROR, JSF_TOO_DEEP_TEXT);
    s.failed = true;
    return;
  }
  Visit visit(v);
  if (jsvIsArray(v)) return writeArray(s, v);
  if (jsvIsArrayBuffer(v)) return writeBuffer(s, v);
  writeObject(s, v);
}

// The replacer's property list: its strings and numbers as strings, each once, in order.
[[nodiscard]] JsVar *propertyList(JsVar *replacer) {
  JsvLocked list{jsvNewWithFlags(JSV_ARRAY)};
  if (!list) return nullptr;
  JsVarInt n = jsvGetArrayLength(replacer);
  for (JsVarInt i = 0; i < n; i++) {
    JsvLocked item{jsvGetArrayItem(replacer, i)};
    if (!jsvIsString(item.get()) && !jsvIsNumeric(item.get())) continue;
    JsvLocked key{jsvAsString(item.get())};
    if (!key) return nullptr;
    bool seen = false;
    for (JsVarInt j = 0; j < jsvGetArrayLength(list.get()) && !seen; j++) {
      JsvLocked other{jsvGetArrayItem(list.get(), j)};
      seen = jsvCompareString(other.get(), key.get(), 0, 0, true) == 0;
    }
    if (!seen) jsvArrayPush(list.get(), key.get());
  }
  return list.release();
}

// The indentation: a number of spaces (at most 10), or the first 10 characters of a string.
void setGap(Stringifier &s, JsVar *space) {
  if (jsvIsNumeric(space) && !jsvIsString(space)) {
    double n = jsvGetFloat(space);
    int count = n >= 10 ? 10 : n >= 1 ? static_cast<int>(n) : 0;
    std::memset(s.gap, ' ', static_cast<size_t>(count));
  } else if (jsvIsString(space)) {
    jsvGetStringChars(space, 0, s.gap, 10);
  }
}

} // namespace

JSW_STATIC(JSON, "stringify", jswrap_json_stringify, 0x0249);
JsVar *jswrap_json_stringify(JsVar *v, JsVar *replacer, JsVar *space) {
  JsvLocked str(jsvNewFromEmptyString());
  if (!str) return nullptr;
  JsvLocked keys;
  if (jsvIsArray(replacer)) {
    keys.reset(propertyList(replacer));
    if (!keys) return nullptr;
  }
  JsvLocked value;
  {
    Stringifier s(str.get());
    s.replacer = jsvIsFunction(replacer) ? replacer : nullptr;
    s.keys = keys.get();
    setGap(s, space);
    // The value is first seen as the "" key of a holder object, as toJSON and the replacer expect.
    JsvLocked holder;
    if (s.replacer) {
      holder.reset(jsvNewWithFlags(JSV_OBJECT));
      if (!holder) return nullptr;
      jsvObjectSetChild(holder.get(), "", v);
    }
    JsvLocked empty{jsvNewFromEmptyString()};
    s.calls++; // the top level needs no cursor
    if (jsvHasChildren(v) || s.replacer) {
      value.reset(resolve(s, holder.get(), empty.get(), 0, v));
    } else {
      value.reset(jsvLockAgainSafe(v));
    }
    if (s.failed) return nullptr;
    // undefined, and anything JSON cannot hold, has no text: the result is undefined.
    if (isOmitted(value.get())) return nullptr;
    writeValue(s, value.get());
    flush(s);
    // A truncated text would pass for the real one: none is returned. Running out of cells is
    // already reported by the pool's error flags.
    if (s.failed) return nullptr;
  }
  return str.release();
}

// ---- reading ------------------------------------------------------------------------------------
namespace {

struct JsonReader {
  JsLex *lex;
  bool raised = false; // an error has been raised: report no second one
};

JsVar *parseValue(JsonReader &r);

bool match(JsonReader &r, int token) {
  if (jslMatch(r.lex, token)) return true;
  r.raised = true;
  return false;
}

// A container whose value failed: undefined. Text that simply ends there is truncated, which is
// reported as the missing closing bracket.
JsVar *failInside(JsonReader &r, int closer) {
  if (!r.raised && r.lex->tok == TK_EOF) match(r, closer);
  return nullptr;
}

// The whole text of the current token: tokText holds only its first 63 characters.
std::string tokenText(JsLex *lex) {
  if (lex->tokLen + 1u < JSLEX_MAX_TOKEN_LENGTH) return jslGetTokenValueAsString(lex);
  JsvLocked text(jslNewFromLexer(&lex->tokStart, jslGetCurrentIndex(lex)));
  std::string s(jsvGetStringLength(text.get()), '\0');
  s.resize(jsvGetStringChars(text.get(), 0, s.data(), s.size()));
  return s;
}

// A TK_INT or TK_FLOAT token as a number. Decimal integers too long for 64 bits are read as
// doubles rather than wrapping.
JsVar *parseNumber(JsLex *lex) {
  std::string text = tokenText(lex);
  bool decimal = text.size() > 1 ? text[0] != '0' : true;
  if (lex->tok == TK_FLOAT || (decimal && text.size() > 18))
    return jsvNewFromFloat(stringToFloat(text.c_str()));
  return jsvNewFromLongInteger(stringToInt(text.c_str()));
}

JsVar *parseNegative(JsonReader &r) {
  JsLex *lex = r.lex;
  jslGetNextToken(lex);
  if (lex->tok != TK_INT && lex->tok != TK_FLOAT) return nullptr;
  JsvLocked number(parseNumber(lex));
  jslGetNextToken(lex);
  JsvLocked zero(jsvNewFromInteger(0));
  return jsvMathsOp(zero.get(), number.get(), '-');
}

JsVar *parseArray(JsonReader &r) {
  JsLex *lex = r.lex;
  jslGetNextToken(lex);
  JsvLocked arr(jsvNewWithFlags(JSV_ARRAY));
  if (!arr) return nullptr;
  while (lex->tok != ']' && lex->tok != TK_EOF) {
    JsvLocked element(parseValue(r));
    if (!element) return failInside(r, ']');
    if (!jsvArrayPush(arr.get(), element.get())) return nullptr; // out of cells
    if (lex->tok == ']') break;
    if (!match(r, ',')) return nullptr;
  }
  if (!match(r, ']')) return nullptr;
  return arr.release();
}

// The keys an object being read already has, by text, once it has so many that looking each new
// key up in the child list would make reading quadratic.
constexpr unsigned JSON_KEY_INDEX_FROM = 16;
using KeyIndex = std::unordered_map<std::string, JsVarRef>;

std::string keyText(JsVar *name) {
  if (!jsvIsString(name)) return std::to_string(jsvGetNameIndex(name));
  std::string s(jsvGetStringLength(name), '\0');
  s.resize(jsvGetStringChars(name, 0, s.data(), s.size()));
  return s;
}

std::unique_ptr<KeyIndex> buildKeyIndex(JsVar *obj) {
  auto index = std::make_unique<KeyIndex>();
  for (JsVarRef r = obj->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling)
    index->emplace(keyText(_jsvGetAddressOf(r)), r);
  return index;
}

// Sets obj[key] = value, the key normalised as an array index ("1" becomes 1). A key met again
// keeps its place and takes the later value.
struct ObjectKeys {
  unsigned seen = 0; // keys read so far, repeats included
  std::unique_ptr<KeyIndex> index;
};

bool setProperty(JsVar *obj, JsVar *keyString, JsVar *value, ObjectKeys &keys) {
  JsvLocked key(jsvAsArrayIndex(keyString));
  if (!key) return false;
  std::unique_ptr<KeyIndex> &index = keys.index;
  if (!index) {
    JsvLocked name(jsvFindChildFromVar(obj, key.get(), true));
    if (!name) return false;
    jsvSetValueOfName(name.get(), value);
    if (++keys.seen >= JSON_KEY_INDEX_FROM) index = buildKeyIndex(obj);
    return true;
  }
  auto [slot, added] = index->try_emplace(keyText(keyString), 0);
  if (!added) {
    JsvLocked name(jsvLock(slot->second));
    jsvSetValueOfName(name.get(), value);
    return true;
  }
  JsvLocked name(jsvAsName(key.get()));
  if (!name) {
    index->erase(slot);
    return false;
  }
  jsvSetValueOfName(name.get(), value);
  jsvAddName(obj, name.get());
  slot->second = jsvGetRef(name.get());
  return true;
}

JsVar *parseObject(JsonReader &r) {
  JsLex *lex = r.lex;
  jslGetNextToken(lex);
  JsvLocked obj(jsvNewWithFlags(JSV_OBJECT));
  if (!obj) return nullptr;
  ObjectKeys keys;
  while (lex->tok == TK_STR) {
    JsvLocked key(jslGetTokenValueAsVar(lex));
    if (!key) return nullptr;
    jslGetNextToken(lex);
    if (!match(r, ':')) return nullptr;
    JsvLocked value(parseValue(r));
    if (!value) return failInside(r, '}');
    if (!setProperty(obj.get(), key.get(), value.get(), keys)) return nullptr;
    if (lex->tok != ',') break;
    jslGetNextToken(lex);
  }
  if (!match(r, '}')) return nullptr;
  return obj.release();
}

// A literal token's value; the token is consumed.
JsVar *parseLiteral(JsLex *lex) {
  JsVar *value = nullptr;
  switch (lex->tok) {
  case TK_INT:
  case TK_FLOAT: value = parseNumber(lex); break;
  case TK_STR: value = jslGetTokenValueAsVar(lex); break;
  case TK_TRUE: value = jsvNewFromBool(true); break;
  case TK_FALSE: value = jsvNewFromBool(false); break;
  case TK_NULL: value = jsvNewWithFlags(JSV_NULL); break;
  default: return nullptr; // anything else, undefined included, reads as undefined
  }
  jslGetNextToken(lex);
  return value;
}

JsVar *parseValue(JsonReader &r) {
  if (jsuGetFreeStack() < JSF_MIN_FREE_STACK) {
    if (!r.raised) jsExceptionHere(JSET_RANGEERROR, JSF_TOO_DEEP_TEXT);
    r.raised = true;
    return nullptr;
  }
  switch (r.lex->tok) {
  case '-': return parseNegative(r);
  case '[': return parseArray(r);
  case '{': return parseObject(r);
  default: return parseLiteral(r.lex);
  }
}

// The reviver's walk: the children of holder[key] first (each replaced by what the walk of it
// gives, or deleted when that is undefined), then reviver.call(holder, key, value).
[[nodiscard]] JsVar *revive(JsVar *reviver, JsVar *holder, JsVar *key) {
  if (jsuGetFreeStack() < JSF_MIN_FREE_STACK) {
    jsExceptionHere(JSET_RANGEERROR, JSF_TOO_DEEP_TEXT);
    return nullptr;
  }
  JsvLocked index{jsvAsArrayIndex(key)};
  JsvLocked value{jspGetVarNamedField(holder, index.get(), false)};
  if (jsvIsArray(value.get()) || jsvIsObject(value.get())) {
    // The keys are taken first: the reviver may add or delete properties as it goes.
    JsvLocked keys{jsvNewWithFlags(JSV_ARRAY)};
    if (!keys) return nullptr;
    for (JsvObjectIter it(value.get()); it.has(); it.next()) {
      JsvLocked name{jsvObjectIteratorGetKey(it.get())};
      if (jsvIsInternalObjectKey(name.get()) || jsvIsHiddenName(name.get())) continue;
      JsvLocked keyText{jsvAsString(name.get())};
      if (!keyText || !jsvArrayPush(keys.get(), keyText.get())) return nullptr;
    }
    JsVarInt n = jsvGetArrayLength(keys.get());
    for (JsVarInt i = 0; i < n && jspShouldExecute(); i++) {
      JsvLocked childKey{jsvGetArrayItem(keys.get(), i)};
      JsvLocked revived{revive(reviver, value.get(), childKey.get())};
      if (!jspShouldExecute()) return nullptr;
      JsvLocked childIndex{jsvAsArrayIndex(childKey.get())};
      JsvLocked name{jsvFindChildFromVar(value.get(), childIndex.get(), revived.get() != nullptr)};
      if (!name) continue;
      if (revived) jsvSetValueOfName(name.get(), revived.get());
      else jsvRemoveChild(value.get(), name.get());
    }
  }
  JsVar *args[2] = {key, value.get()};
  return jspCallFunction(reviver, holder, 2, args);
}

} // namespace

JSW_STATIC(JSON, "parse", jswrap_json_parse, 0x0049);
JsVar *jswrap_json_parse(JsVar *v, JsVar *reviver) {
  JsvLocked text(jsvAsString(v));
  if (!text) return nullptr;
  JsLex lex;
  jslInit(&lex, text.get());
  JsonReader reader{&lex};
  JsvLocked result{parseValue(reader)};
  jslKill(&lex);
  if (!jsvIsFunction(reviver) || !jspShouldExecute()) return result.release();
  // The reviver sees the result as the "" key of a holder object.
  JsvLocked holder{jsvNewWithFlags(JSV_OBJECT)};
  JsvLocked empty{jsvNewFromEmptyString()};
  if (!holder || !empty) return nullptr;
  jsvObjectSetChild(holder.get(), "", result.get());
  return revive(reviver, holder.get(), empty.get());
}

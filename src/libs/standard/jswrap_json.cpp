// JSON.stringify through the value writer, and JSON.parse: a recursive descent over the lexer's
// tokens that checks the free native stack at every level, so no input nests deeply enough to
// overflow it. Lock contract: arguments borrowed; results locked.
#include "jswrap_json.h"

#include <charconv>
#include <cmath>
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

JSW_STATIC(JSON, "stringify", jswrap_json_stringify, 0x0009);
JsVar *jswrap_json_stringify(JsVar *v) {
  JsvLocked str(jsvNewFromEmptyString());
  if (!str) return nullptr;
  // A truncated text would pass for the real one: none is returned. Running out of cells is
  // already reported by the pool's error flags.
  switch (jsfAppendJSON(v, str.get(), JSONF_FOR_STRINGIFY)) {
  case JsfJsonResult::COMPLETE: return str.release();
  case JsfJsonResult::TOO_DEEP: jsExceptionHere(JSET_RANGEERROR, JSF_TOO_DEEP_TEXT); return nullptr;
  case JsfJsonResult::OUT_OF_MEMORY: return nullptr;
  }
  return nullptr;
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

} // namespace

JSW_STATIC(JSON, "parse", jswrap_json_parse, 0x0009);
JsVar *jswrap_json_parse(JsVar *v) {
  JsvLocked text(jsvAsString(v));
  if (!text) return nullptr;
  JsLex lex;
  jslInit(&lex, text.get());
  JsonReader reader{&lex};
  JsVar *result = parseValue(reader);
  jslKill(&lex);
  return result;
}

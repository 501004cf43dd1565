// Lookup in the generated built-in tables, class and library queries, basic class names and the
// library hooks. The tables themselves are generated (scripts/gen_wrappers.py); the call bridge is
// jsnative's. Nothing is allocated before a lookup hits. Lock contract as in jswrapper.h.
#include "jswrapper.h"

#include <cstring>

#include "jspin.h"
#include "jsvarconv.h"
#include "jsvindex.h"

namespace {

constexpr int MAX_PROTOTYPE_CHAIN = 256; // chains can be made circular by assignment

// ---- searching ----------------------------------------------------------------------------------
const JswClass *findClass(const JswTables &t, const char *name) {
  unsigned lo = 0, hi = t.classCount;
  while (lo < hi) {
    unsigned mid = (lo + hi) / 2;
    int cmp = std::strcmp(name, t.classes[mid].name);
    if (cmp == 0) return &t.classes[mid];
    if (cmp < 0) hi = mid;
    else lo = mid + 1;
  }
  return nullptr;
}

// A class object is known by its entry point: a short chain of comparisons.
const JswClass *classWithEntry(const JswTables &t, JsNativeFunction entry) {
  for (unsigned i = 0; i < t.classCount; i++)
    if (t.classes[i].entry == entry) return &t.classes[i];
  return nullptr;
}

// The class of the native function held by child `key` of an object, or null.
const JswClass *classOfChild(const JswTables &t, JsVar *object, const char *key) {
  JsvLocked value(jsvObjectGetChild(object, key, 0));
  return jswGetClassOfFunction(value.get(), t);
}

const JswSymbol *findInProtoOf(const JswClass *c, const char *name) {
  return c ? jswFindInList(c->protoList, name) : nullptr;
}

// A typed array: an array buffer view that is not a plain ArrayBuffer.
constexpr uint8_t VIEW_PLAIN_ARRAYBUFFER = 0x80;
uint8_t viewType(const JsVar *v) { return static_cast<uint8_t>(jsvCharData(v)[4]); }
bool isTypedArray(const JsVar *v) {
  return jsvIsArrayBuffer(v) && !(viewType(v) & VIEW_PLAIN_ARRAYBUFFER);
}

// Step 3 of the lookup: the prototype lists chosen by the kind of value, in this order.
const JswSymbol *findByKind(const JswTables &t, JsVar *parent, const char *name) {
  const JswSymbol *hit = nullptr;
  if (!hit && jsvIsString(parent)) hit = jswFindInList(t.stringProto, name);
  if (!hit && jsvIsFunction(parent)) hit = jswFindInList(t.functionProto, name);
  if (!hit && jsvIsPin(parent)) hit = jswFindInList(t.pinProto, name);
  if (!hit && isTypedArray(parent)) hit = jswFindInList(t.arrayBufferViewProto, name);
  // Of the view members, a plain ArrayBuffer has its byte length only.
  if (!hit && jsvIsArrayBuffer(parent) && !std::strcmp(name, "byteLength"))
    hit = jswFindInList(t.arrayBufferViewProto, name);
  if (!hit && (jsvIsInt(parent) || jsvIsFloat(parent))) hit = jswFindInList(t.numberProto, name);
  if (!hit && jsvIsBoolean(parent)) hit = jswFindInList(t.booleanProto, name);
  if (!hit && jsvIsArray(parent)) hit = jswFindInList(t.arrayProto, name);
  return hit;
}

// Step 4: along the prototype chain, starting with the value itself, the first object whose own
// "constructor" is a built-in class stands for that class's prototype: its list applies (so an
// instance finds its class's methods, an error subclass Error's, and Array.prototype.slice is
// reachable). Object's list is the last step anyway.
// The values of an object's own "constructor" and "__proto__", found in one pass over its
// children (a name's first four characters are compared before the whole).
struct ClassLinks {
  JsvLocked constructor, proto;
};
uint32_t prefixWord(const char *s) {
  uint32_t w;
  std::memcpy(&w, s, 4);
  return w;
}
// A large object has a lookup index: two lookups in it instead of a walk over every key.
bool classLinksFromIndex(JsVar *obj, ClassLinks *links) {
  JsVarRef ref = jsvGetRef(obj);
  if (!jsvIndexHas(ref)) return false;
  bool foundConstructor = false, foundProto = false;
  JsVar *constructor = jsvIndexFindString(ref, "constructor", 11, &foundConstructor);
  JsVar *proto = jsvIndexFindString(ref, "__proto__", 9, &foundProto);
  if (!foundConstructor || !foundProto) return false;
  if (constructor) links->constructor.reset(jsvSkipName(constructor));
  if (proto) links->proto.reset(jsvSkipName(proto));
  return true;
}

ClassLinks classLinksOf(JsVar *obj) {
  static const uint32_t constructorWord = prefixWord("constructor"),
                        protoWord = prefixWord("__proto__");
  ClassLinks links;
  if (classLinksFromIndex(obj, &links)) return links;
  bool haveConstructor = false, haveProto = false;
  for (JsVarRef r = obj->firstChild; r && !(haveConstructor && haveProto);) {
    JsVar *child = _jsvGetAddressOf(r);
    if (!haveConstructor && child->varData == constructorWord &&
        jsvIsStringEqual(child, "constructor")) {
      links.constructor.reset(jsvSkipName(child));
      haveConstructor = true;
    } else if (!haveProto && child->varData == protoWord && jsvIsStringEqual(child, "__proto__")) {
      links.proto.reset(jsvSkipName(child));
      haveProto = true;
    }
    r = child->nextSibling;
  }
  return links;
}

// *endsInNull is set when the chain ends in an explicit null "__proto__" (Object.create(null)):
// such objects inherit not even Object.prototype's members.
const JswSymbol *findByConstructor(const JswTables &t, JsVar *parent, const char *name,
                                   bool *endsInNull) {
  JsvLocked obj(jsvLockAgainSafe(parent));
  for (int hops = 0; jsvIsObject(obj.get()) && hops < MAX_PROTOTYPE_CHAIN; hops++) {
    ClassLinks links = classLinksOf(obj.get());
    const JswClass *c = jswGetClassOfFunction(links.constructor.get(), t);
    if (c && c->protoList != t.objectProto)
      if (const JswSymbol *hit = findInProtoOf(c, name)) return hit;
    obj = std::move(links.proto);
  }
  *endsInNull = jsvIsNull(obj.get());
  return nullptr;
}

// A filter of every name in any class's prototype list (Object's included): a name that misses
// it is a member of no prototype list, so the walk along a value's chain for the class whose list
// applies can be left out. Built once per set of tables; false positives only cost that walk.
constexpr unsigned PROTO_FILTER_BITS = 4096;
struct ProtoNameFilter {
  const JswTables *tables = nullptr;
  uint64_t words[PROTO_FILTER_BITS / 64] = {};
};

uint32_t nameHash(const char *name) {
  uint32_t h = 2166136261u;
  for (; *name; name++) h = (h ^ static_cast<unsigned char>(*name)) * 16777619u;
  return h;
}

void filterAdd(ProtoNameFilter &f, uint32_t h) {
  for (uint32_t bit : {h % PROTO_FILTER_BITS, (h >> 16) % PROTO_FILTER_BITS})
    f.words[bit / 64] |= uint64_t{1} << (bit % 64);
}

void filterAddList(ProtoNameFilter &f, const JswSymbolList *list) {
  for (unsigned i = 0; list && i < list->symbolCount; i++)
    filterAdd(f, nameHash(jswGetSymbolName(list, i)));
}

bool mayBeProtoMember(const JswTables &t, const char *name) {
  static ProtoNameFilter filter;
  if (filter.tables != &t) {
    filter = ProtoNameFilter{};
    filter.tables = &t;
    for (unsigned i = 0; i < t.classCount; i++) filterAddList(filter, t.classes[i].protoList);
    filterAddList(filter, t.objectProto);
  }
  uint32_t h = nameHash(name);
  for (uint32_t bit : {h % PROTO_FILTER_BITS, (h >> 16) % PROTO_FILTER_BITS})
    if (!(filter.words[bit / 64] >> (bit % 64) & 1)) return false;
  return true;
}

} // namespace

// ---- lookup -------------------------------------------------------------------------------------
const JswSymbol *jswFindInList(const JswSymbolList *list, const char *name) {
  if (!list) return nullptr;
  unsigned lo = 0, hi = list->symbolCount;
  while (lo < hi) {
    unsigned mid = (lo + hi) / 2;
    int cmp = std::strcmp(name, jswGetSymbolName(list, mid));
    if (cmp == 0) return &list->symbols[mid];
    if (cmp < 0) hi = mid;
    else lo = mid + 1;
  }
  return nullptr;
}

JsVar *jswMakeFromSymbol(const JswSymbol *symbol, JsVar *parent) {
  JsNativeFunction fn = symbol->function;
  uint16_t spec = symbol->functionSpec;
  if (jsnIsImmediate(spec)) return jsnCallFunction(fn, spec, parent, nullptr, 0);
  return jsvNewNativeFunction(fn, spec);
}

JsVar *jswBinarySearch(const JswSymbolList *list, JsVar *parent, const char *name) {
  const JswSymbol *hit = jswFindInList(list, name);
  return hit ? jswMakeFromSymbol(hit, parent) : nullptr;
}

const JswSymbol *jswFindBuiltInSymbol(JsVar *parent, const char *name, const JswTables &t) {
  if (!parent || jsvIsRoot(parent)) return jswFindInList(t.global, name);
  if (jsvIsNativeFunction(parent)) {
    const JswClass *c = jswGetClassOfFunction(parent, t);
    if (const JswSymbol *hit = c ? jswFindInList(c->staticList, name) : nullptr) return hit;
  }
  if (const JswSymbol *hit = findByKind(t, parent, name)) return hit;
  if (!mayBeProtoMember(t, name)) return nullptr;
  bool endsInNull = false;
  if (const JswSymbol *hit = findByConstructor(t, parent, name, &endsInNull)) return hit;
  return endsInNull ? nullptr : jswFindInList(t.objectProto, name);
}

JsVar *jswFindBuiltInFunction(JsVar *parent, const char *name, const JswTables &t) {
  if (!parent || jsvIsRoot(parent)) {
    Pin pin = jshGetPinFromString(name);
    if (pin != NO_PIN) return jsvNewFromPin(pin);
  }
  const JswSymbol *hit = jswFindBuiltInSymbol(parent, name, t);
  return hit ? jswMakeFromSymbol(hit, parent) : nullptr;
}

// ---- classes and libraries ----------------------------------------------------------------------
const JswClass *jswGetClassOfFunction(const JsVar *function, const JswTables &t) {
  if (!jsvIsNativeFunction(function)) return nullptr;
  return classWithEntry(t, jsvGetNativeFunctionPtr(function));
}

const JswClass *jswGetClassByName(const char *name, const JswTables &t) {
  return name ? findClass(t, name) : nullptr;
}

const JswSymbolList *jswGetSymbolListForObject(JsVar *value, const JswTables &t) {
  if (jsvIsNativeFunction(value)) {
    const JswClass *c = jswGetClassOfFunction(value, t);
    return c ? c->staticList : nullptr;
  }
  return jsvIsRoot(value) ? t.global : nullptr;
}

const JswSymbolList *jswGetSymbolListForObjectProto(JsVar *value, const JswTables &t) {
  const JswClass *c = jswGetClassOfFunction(value, t);
  if (!c && jsvIsObject(value)) c = classOfChild(t, value, "constructor");
  if (c && c->protoList) return c->protoList;
  if (jsvIsString(value)) return t.stringProto;
  if (jsvIsFunction(value)) return t.functionProto;
  if (jsvIsPin(value)) return t.pinProto;
  if (isTypedArray(value)) return t.arrayBufferViewProto;
  if (jsvIsInt(value) || jsvIsFloat(value)) return t.numberProto;
  if (jsvIsBoolean(value)) return t.booleanProto;
  if (jsvIsArray(value)) return t.arrayProto;
  return t.objectProto;
}

bool jswIsBuiltInObject(const char *name, const JswTables &t) {
  const JswClass *c = jswGetClassByName(name, t);
  return c && (c->flags & JSWC_GLOBAL);
}

JsNativeFunction jswGetBuiltInLibrary(const char *name, const JswTables &t) {
  const JswClass *c = jswGetClassByName(name, t);
  return c && (c->flags & JSWC_LIBRARY) ? c->entry : nullptr;
}

JsVar *jswNewBuiltInLibrary(const char *name, const JswTables &t) {
  const JswClass *c = jswGetClassByName(name, t);
  if (!c || !(c->flags & JSWC_LIBRARY)) return nullptr;
  return jsvNewNativeFunction(c->entry, c->spec);
}

JsVar *jswNewNamespaceObject() { return jsvNewWithFlags(JSV_OBJECT); }

// ---- class names --------------------------------------------------------------------------------
namespace {
struct ViewName {
  uint8_t type;
  const char *name;
};
constexpr ViewName VIEW_NAMES[] = {
    {0x01, "Uint8Array"},   {0x02, "Uint16Array"},  {0x04, "Uint32Array"},
    {0x11, "Int8Array"},    {0x12, "Int16Array"},   {0x14, "Int32Array"},
    {0x24, "Float32Array"}, {0x28, "Float64Array"}, {0x41, "Uint8ClampedArray"},
    {0x81, "ArrayBuffer"},
};
} // namespace

const char *jswGetBasicObjectName(const JsVar *value) {
  if (jsvIsFunction(value)) return "Function";
  if (jsvIsArrayBuffer(value)) {
    for (const ViewName &v : VIEW_NAMES)
      if (v.type == viewType(value)) return v.name;
    return nullptr;
  }
  if (jsvIsPin(value)) return "Pin";
  if (jsvIsObject(value)) return "Object";
  if (jsvIsBoolean(value)) return "Boolean";
  if (jsvIsInt(value) || jsvIsFloat(value)) return "Number";
  if (jsvIsArray(value)) return "Array";
  if (jsvIsString(value)) return "String";
  return nullptr;
}

const char *jswGetBasicObjectPrototypeName(const char *name) {
  if (!name || !std::strcmp(name, "Object")) return nullptr;
  // Only the typed array names end in "Array" (they have ArrayBufferView between them and
  // Object); Array itself is the one name that is all suffix.
  size_t len = std::strlen(name);
  if (len > 5 && !std::strcmp(name + len - 5, "Array"))
    for (const ViewName &v : VIEW_NAMES)
      if (!(v.type & VIEW_PLAIN_ARRAYBUFFER) && !std::strcmp(name, v.name))
        return "ArrayBufferView";
  return "Object";
}

const char *jswGetClassParentName(const char *className) {
  static constexpr char suffix[] = "Error";
  size_t len = className ? std::strlen(className) : 0;
  if (len <= sizeof suffix - 1) return nullptr;
  return std::strcmp(className + len - (sizeof suffix - 1), suffix) ? nullptr : "Error";
}

// ---- library hooks ------------------------------------------------------------------------------
void jswInit(const JswTables &t) {
  for (unsigned i = 0; i < t.initHookCount; i++) t.initHooks[i]();
}

void jswKill(const JswTables &t) {
  for (unsigned i = 0; i < t.killHookCount; i++) t.killHooks[i]();
}

bool jswIdle(const JswTables &t) {
  bool busy = false;
  for (unsigned i = 0; i < t.idleHookCount; i++) busy |= t.idleHooks[i]();
  return busy;
}

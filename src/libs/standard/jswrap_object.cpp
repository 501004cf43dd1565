// Object, Boolean, Function.prototype and the event listeners. Property lists are walked through
// jsvar's child lists and the generated symbol tables; calls go through the executor without
// parsing; queued listeners run from the event loop. Lock contract as in jswrap_object.h.
#include "jswrap_object.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "jsevents.h"
#include "jskeys.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrap_stream.h"
#include "jswrapper.h"

namespace {

// This bound fixes the size of the slot array in applyWithArguments and is tested again by
// callList, so both routes into a call share one limit: 64 arguments pass and 65 raise a
// RangeError.
constexpr unsigned MAX_APPLY_ARGS = 64;
// An emit with more arguments than this warns and queues the first four, so five given arguments
// lose the last one.
constexpr unsigned MAX_EMIT_ARGS = 4;
// Prototype chains can be made circular by assignment; walks give up after this many links.
constexpr int MAX_PROTOTYPE_CHAIN = 256;

constexpr const char *NOT_AN_OBJECT = "Parent must be an object - not a String, Integer, etc.";

[[nodiscard]] JsVar *callFunction(JsVar *func, JsVar *thisArg, int argCount, JsVar **args) {
  return jspCallFunction(func, thisArg, argCount, args);
}

// A built-in class object as the root holds it, put there from the tables on first use.
[[nodiscard]] JsVar *rootClass(const char *name) {
  if (!execInfo.root || !name) return nullptr;
  // Whatever the root already holds under this name wins over the tables, even if a script put it
  // there. The result may therefore be something other than a function, and the Object constructor
  // checks for that before calling it.
  if (JsVar *cls = jspGetGlobal(name)) return cls;
  JsvLocked builtIn(jswFindBuiltInFunction(nullptr, name));
  if (!jsvIsFunction(builtIn.get())) return nullptr;
  // Keeping the new cell in the root makes later lookups return this same cell, so the class has
  // one identity and one prototype object.
  jsvObjectSetChild(execInfo.root, name, builtIn.get());
  return builtIn.release();
}

// Array buffers count as objects although they have no child list, so code that goes on to look up
// children must still test jsvHasChildren, as prototypeOf does.
bool isObjectValue(const JsVar *v) { return jsvHasChildren(v) || jsvIsArrayBuffer(v); }

// The object `value` inherits from, or none (for Object.prototype itself, and for values that
// are not objects).
[[nodiscard]] JsVar *prototypeOf(JsVar *value) {
  if (!isObjectValue(value)) return nullptr;
  if (jsvHasChildren(value)) {
    // An own "__proto__" has three outcomes: a value with children is the prototype, an explicit
    // null ends the chain, and a missing or other value falls through to the prototype of the
    // value's built-in class.
    JsvLocked own(jsvObjectGetChild(value, "__proto__", 0));
    if (jsvHasChildren(own.get())) return own.release();
    if (jsvIsNull(own.get())) return nullptr;
  }
  JsvLocked cls(rootClass(jswGetBasicObjectName(value)));
  if (!cls) return nullptr;
  JsvLocked proto(jspGetNamedField(cls.get(), "prototype", false));
  // The basic class of Object.prototype leads back to Object.prototype itself. Giving none in that
  // case ends the chain; otherwise a walk such as isPrototypeOf would circle on one object until
  // the hop limit.
  if (proto.get() == value || !jsvHasChildren(proto.get())) return nullptr;
  return proto.release();
}

// The key a property name is stored under: integers for canonical index texts.
[[nodiscard]] JsVar *keyOf(JsVar *name) { return jsvAsArrayIndex(name); }

// ---- property names -----------------------------------------------------------------------------

bool isEnumeratedKey(JsVar *owner, JsVar *key, JsvIsInternalChecker isInternal) {
  // A function keeps its formal parameters in the same child list as its properties, so they have
  // to be filtered out here. Hidden names are not tested: callers that care check jsvIsHiddenName
  // themselves.
  if (jsvIsFunction(owner) && jsvIsFunctionParameter(key)) return false;
  return !isInternal || !isInternal(key) || jsvIsStringEqual(key, "constructor");
}

void addOwnKeys(JsVar *names, JsVar *obj, bool includeNonEnumerable) {
  JsvIsInternalChecker isInternal = jsvGetInternalFunctionCheckerFor(obj);
  for (JsvGenericIter it(obj); it.has(); it.next()) {
    JsvLocked key(it.key());
    if (!isEnumeratedKey(obj, key.get(), isInternal)) continue;
    if (!includeNonEnumerable && jsvIsHiddenName(key.get())) continue;
    JsvLocked plain(jsvCopyNameOnly(key.get(), false, false));
    JsvLocked index(keyOf(plain.get()));
    // Property names are strings, array indices too.
    JsvLocked text(jsvAsString(index.get()));
    // Running out of memory ends the walk quietly, and the caller keeps the names gathered so far.
    if (!text) return;
    // Keys of one list are distinct; only a text that reads as an index can meet an integer key.
    if (jsvIsString(plain.get()) && jsvIsInt(index.get())) jsvArrayAddUnique(names, text.get());
    else jsvArrayPush(names, text.get());
  }
}

// A built-in member may already be in the list because the object holds an own child of the same
// name, so table names are added only when absent.
void addUniqueName(JsVar *names, const char *name) {
  JsvLocked str(jsvNewFromString(name));
  if (str) jsvArrayAddUnique(names, str.get());
}

void addListNames(JsVar *names, const JswSymbolList *list) {
  if (!list) return;
  unsigned count = list->symbolCount;
  for (unsigned i = 0; i < count; i++) addUniqueName(names, jswGetSymbolName(list, i));
}

// The built-in list naming a value's own non-enumerable members: a built-in prototype object's
// class members, the global list for the root, a class or namespace object's static members.
const JswSymbolList *ownBuiltInList(JsVar *obj) {
  // A built-in prototype object is recognised by its own "constructor" child being a built-in
  // class function. An instance inherits that member rather than holding it, so it falls through
  // to the lookup below.
  if (jsvIsObject(obj) || jsvIsArray(obj)) {
    JsvLocked ctor(jsvObjectGetChild(obj, "constructor", 0));
    if (const JswClass *c = jswGetClassOfFunction(ctor.get())) return c->protoList;
  }
  return jswGetSymbolListForObject(obj);
}

// ---- events -------------------------------------------------------------------------------------

// "#on" followed by the event name.
[[nodiscard]] JsVar *listenerKey(JsVar *event) {
  // The event "data" is stored under "#ondata". The shared prefix keeps listeners apart from
  // ordinary properties and lets removeAllListeners find them all by the start of the key. The
  // result is null when the string cannot be allocated, and callers test for that.
  JsVar *key = jsvNewFromString("#on");
  if (key) jsvAppendStringVarComplete(key, event);
  return key;
}

// Shared guard of on, emit and removeListener. Misuse gives a warning and a false result, not an
// exception, so the script carries on and the call has no effect.
bool checkEventCall(JsVar *parent, JsVar *event, const char *method) {
  if (!jsvHasChildren(parent)) {
    jsWarn(NOT_AN_OBJECT);
    return false;
  }
  if (!jsvIsString(event)) {
    jsWarn("First argument to EventEmitter.%s(..) must be a string", method);
    return false;
  }
  return true;
}

// Data that reached a stream before it had a "data" listener goes to the new listener from the
// event queue. It stays in the buffer until then, so data arriving meanwhile is delivered after it.
void deliverBufferedData(JsVar *parent) {
  JsvLocked buffered(jsvObjectGetChild(parent, JSV_STREAM_BUFFER, 0));
  if (!jsvIsString(buffered.get())) return;
  JsvLocked flush(jsvNewNativeFunction(
      reinterpret_cast<JsNativeFunction>(&jswrap_stream_flushBuffered), 0x8000));
  if (flush) jseQueueCallback(parent, flush.get(), nullptr, 0);
}

// Removes the last element of a listener array that is `listener`, closing the gap; false when
// there is none.
bool removeLastOccurrence(JsVar *listeners, JsVar *listener) {
  // The search runs backwards from the last child, so a listener added twice loses its newest
  // entry first. Children whose keys are not integers are not list elements and are passed over.
  JsvLocked name(jsvLockSafe(listeners->lastChild));
  while (name) {
    JsvLocked value(jsvSkipName(name.get()));
    if (jsvIsIntegerKeyName(name.get()) && jsvMathsOpTypeEqual(value.get(), listener)) break;
    name.reset(jsvLockSafe(name->prevSibling));
  }
  if (!name) return false;
  // The following sibling must be locked before the removal, because unlinking the name loses the
  // way to the rest of the list.
  JsvLocked after(jsvLockSafe(name->nextSibling));
  jsvRemoveChild(listeners, name.get());
  for (; after; after.reset(jsvLockSafe(after->nextSibling)))
    if (jsvIsIntegerKeyName(after.get()))
      jsvSetInteger(after.get(), jsvGetNameIndex(after.get()) - 1);
  // With keys 0, 1, 2 and element 1 removed, the loop above has turned key 2 into 1, and the
  // length drops from 3 to 2. Without both steps the next push would leave a hole.
  jsvSetArrayLength(listeners, jsvGetArrayLength(listeners) - 1);
  return true;
}

// ---- calls --------------------------------------------------------------------------------------

// Fills slots[0 .. *count) from the elements of an iterable whose keys are those integers.
bool collectArguments(JsVar *args, JsVar **slots, int *count) {
  *count = 0;
  // No argument list at all is a valid call with no arguments, so count stays 0 and the result is
  // true.
  if (!args) return true;
  if (!jsvIsIterable(args)) {
    jsExceptionHere(JSET_TYPEERROR, "Second argument to Function.apply must be iterable, got %t",
                    args);
    return false;
  }
  JsVarInt length = jsvGetLength(args);
  // The length is checked before any slot is written, since the caller's array has exactly
  // MAX_APPLY_ARGS places.
  if (length > static_cast<JsVarInt>(MAX_APPLY_ARGS)) {
    jsExceptionHere(JSET_RANGEERROR,
                    "Array passed to Function.apply is too big! Maximum 64 arguments, got %d",
                    static_cast<int>(length));
    return false;
  }
  *count = static_cast<int>(length);
  for (JsvGenericIter it(args); it.has(); it.next()) {
    JsvLocked key(it.key());
    if (!jsvIsIntegerKeyName(key.get())) continue;
    JsVarInt k = jsvGetNameIndex(key.get());
    // The range test keeps writes inside the slots the call will use. The test for an empty slot
    // keeps the first value for an index and avoids overwriting a locked pointer, which would
    // never be unlocked. Indices missing from the iterable stay null, so [1,,3] passes undefined
    // in the middle.
    if (k >= 0 && k < length && !slots[k]) slots[k] = it.value();
  }
  return true;
}

// Common body of apply and call. The slots start as null, collectArguments fills some with locked
// values, and all of them are released after the call, including when collecting failed and no
// call was made. In that case the result is null with the exception pending.
[[nodiscard]] JsVar *applyWithArguments(JsVar *func, JsVar *thisArg, JsVar *args) {
  JsVar *slots[MAX_APPLY_ARGS] = {};
  int count = 0;
  JsVar *result = nullptr;
  if (collectArguments(args, slots, &count)) result = callFunction(func, thisArg, count, slots);
  jsvUnLockMany(MAX_APPLY_ARGS, slots);
  return result;
}

// A name can carry its value inside its own cell or refer to it through firstChild, so both forms
// are checked. bind uses this to tell a parameter that is already bound from one that is still
// open.
bool hasValue(const JsVar *name) { return jsvIsNameWithValue(name) || name->firstChild != 0; }

// Steps of bind: `child` walks the children of the function being bound.
void copyChild(JsVar *fn, JsVar *child, bool withValue, JsVar *value) {
  // With withValue the copy keeps the child's own value and the value argument is ignored; without
  // it only the name is copied and the given value is attached. The copy is added to fn at once,
  // so the order of these calls is the order of the parameters.
  JsvLocked copy(jsvCopyNameOnly(child, withValue, true));
  if (!copy) return;
  if (!withValue) jsvSetValueOfName(copy.get(), value);
  jsvAddName(fn, copy.get());
}

// Used when more arguments are bound than there are open formal parameters. Binding 1 and 2 to a
// function of one parameter a gives a = 1, followed by a nameless parameter holding 2.
void addBoundParameter(JsVar *fn, JsVar *value) {
  JsvLocked param(jsvNewFromEmptyString());
  if (!param) return;
  jsvMakeFunctionParameter(param.get());
  jsvSetValueOfName(param.get(), value);
  jsvAddName(fn, param.get());
}

[[nodiscard]] JsVar *newFunctionLike(JsVar *func) {
  // A native function is rebuilt from its entry point and argument word. A script function starts
  // as an empty cell of the same type, and bind then copies its parameters and remaining children.
  if (jsvIsNativeFunction(func))
    return jsvNewNativeFunction(jsvNativePtrFromOffset(func->varData), jsvGetNativeArgSpec(func));
  JsVar *fn = jsvNewWithFlags(jsvGetType(func));
  if (fn) std::memcpy(jsvCharData(fn), jsvCharData(func), 4); // where its body was typed
  return fn;
}

// The key under which a scope holds `fn`, as a new string; none if no key holds it.
[[nodiscard]] JsVar *keyHolding(JsVar *scope, JsVar *fn) {
  if (!jsvHasChildren(scope)) return nullptr;
  // The search is by identity: a key matches when it refers to this very cell, not to an equal
  // function. A name that carries its value in its own cell is excluded, because its firstChild is
  // not such a reference. Internal keys are skipped so that a bookkeeping entry is not reported as
  // the function's name. The first match wins.
  JsVarRef ref = jsvGetRef(fn);
  for (JsVarRef r = scope->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling) {
    JsVar *name = _jsvGetAddressOf(r);
    if (name->firstChild == ref && !jsvIsNameWithValue(name) && jsvIsString(name) &&
        !jsvIsInternalObjectKey(name))
      return jsvNewFromStringVar(name, 0, SIZE_MAX);
  }
  return nullptr;
}

// The ES5 class of a value as Object.prototype.toString names it.
const char *classNameOf(JsVar *value) {
  if (!value) return "Undefined";
  if (jsvIsNull(value)) return "Null";
  // Only Math and JSON are named after their class here. Any other built-in class function
  // continues to the basic type name below.
  if (const JswClass *c = jswGetClassOfFunction(value))
    if (!std::strcmp(c->name, "Math") || !std::strcmp(c->name, "JSON")) return c->name;
  if (!jsvIsObject(value)) {
    const char *basic = jswGetBasicObjectName(value);
    return basic ? basic : "Object";
  }
  JsvLocked obj(jsvLockAgain(value));
  // Each hop looks for an own "constructor" that is a built-in class, and the first one found
  // decides. A Date instance has none of its own, so the next hop examines its prototype and finds
  // Date. A constructor written in script does not match and the walk goes on. A circular chain
  // runs out of hops and ends as "Object".
  for (int hops = 0; jsvIsObject(obj.get()) && hops < MAX_PROTOTYPE_CHAIN; hops++) {
    JsvLocked constructor(jsvObjectGetChild(obj.get(), "constructor", 0));
    if (const JswClass *c = jswGetClassOfFunction(constructor.get())) {
      if (!std::strcmp(c->name, "Date")) return "Date";
      // Having a parent class in the tables is taken as the mark of a specific error class, so all
      // such classes report plain "Error".
      if (!std::strcmp(c->name, "Error") || jswGetClassParentName(c->name)) return "Error";
      return "Object";
    }
    obj.reset(jsvObjectGetChild(obj.get(), "__proto__", 0));
  }
  return "Object";
}

// ---- built-in functions' names and lengths
// ------------------------------------------------------- A native function cell holds only its
// entry point and argument word: its name is that of the table entry with the same entry point
// (global functions and classes first), and its length the number of declared arguments unless
// ECMAScript gives another (optional arguments, or an argument list where the standard counts the
// first ones).
struct BuiltInEntry {
  const char *className; // null for a global
  // Has a meaning only when className is set: it tells a member of the class's prototype list from
  // one of its static list.
  bool isPrototype;
  const char *name;
};

// Entries marked immediate are passed over even when their function pointer matches. The name is
// written only on success.
bool findInListByEntry(const JswSymbolList *list, JsNativeFunction fn, const char **name) {
  if (!list) return false;
  for (unsigned i = 0; i < list->symbolCount; i++)
    if (list->symbols[i].function == fn && !jsnIsImmediate(list->symbols[i].functionSpec)) {
      *name = jswGetSymbolName(list, i);
      return true;
    }
  return false;
}

// When several table entries share an entry point, the first in search order wins: globals, then
// for each class its static members before its prototype members. The class fields are filled in
// while searching, so after a false result the entry holds leftovers and must not be read.
bool findBuiltInEntry(const JsVar *fn, BuiltInEntry *entry) {
  JsNativeFunction ptr = jsvGetNativeFunctionPtr(fn);
  *entry = BuiltInEntry{nullptr, false, nullptr};
  if (findInListByEntry(jswTables.global, ptr, &entry->name)) return true;
  for (unsigned i = 0; i < jswTables.classCount; i++) {
    const JswClass &c = jswTables.classes[i];
    entry->className = c.name;
    entry->isPrototype = false;
    if (findInListByEntry(c.staticList, ptr, &entry->name)) return true;
    entry->isPrototype = true;
    if (findInListByEntry(c.protoList, ptr, &entry->name)) return true;
  }
  return false;
}

struct StandardLength {
  const char *name; // "Class.name", "Class.prototype.name" or a global's name
  uint8_t length;
};
// Keys must be spelled exactly as qualifiedName builds them, and their order does not matter
// because the search is linear. A member without a row keeps its declared argument count, so a row
// is needed only where the two differ. Math.max takes one argument list, which counts as 0
// declared arguments, and its row turns that into 2.
constexpr StandardLength STANDARD_LENGTHS[] = {
    {"Array", 1},
    {"Array.prototype.concat", 1},
    {"Array.prototype.every", 1},
    {"Array.prototype.filter", 1},
    {"Array.prototype.forEach", 1},
    {"Array.prototype.indexOf", 1},
    {"Array.prototype.join", 1},
    {"Array.prototype.lastIndexOf", 1},
    {"Array.prototype.map", 1},
    {"Array.prototype.push", 1},
    {"Array.prototype.reduce", 1},
    {"Array.prototype.reduceRight", 1},
    {"Array.prototype.some", 1},
    {"Array.prototype.splice", 2},
    {"Array.prototype.unshift", 1},
    {"Date", 7},
    {"Date.UTC", 7},
    {"Date.prototype.setDate", 1},
    {"Date.prototype.setFullYear", 3},
    {"Date.prototype.setHours", 4},
    {"Date.prototype.setMilliseconds", 1},
    {"Date.prototype.setMinutes", 3},
    {"Date.prototype.setMonth", 2},
    {"Date.prototype.setSeconds", 2},
    {"Date.prototype.setUTCDate", 1},
    {"Date.prototype.setUTCFullYear", 3},
    {"Date.prototype.setUTCHours", 4},
    {"Date.prototype.setUTCMilliseconds", 1},
    {"Date.prototype.setUTCMinutes", 3},
    {"Date.prototype.setUTCMonth", 2},
    {"Date.prototype.setUTCSeconds", 2},
    {"Date.prototype.toJSON", 1},
    {"Function", 1},
    {"Function.prototype.call", 1},
    {"Function.prototype.bind", 1},
    {"Math.max", 2},
    {"Object.create", 2},
    {"Math.min", 2},
    {"Number", 1},
    {"Number.prototype.toString", 1},
    {"String", 1},
    {"String.fromCharCode", 1},
    {"String.prototype.concat", 1},
    {"String.prototype.indexOf", 1},
    {"String.prototype.lastIndexOf", 1},
    {"String.prototype.replace", 2},
    {"String.prototype.slice", 2},
    {"String.prototype.split", 2},
    {"String.prototype.substr", 2},
    {"String.prototype.substring", 2},
    {"parseInt", 2},
};

// "Class.prototype.name" and the like, cut to the buffer.
void qualifiedName(const BuiltInEntry &e, char *buf, size_t size) {
  // The entry {"Array", true, "push"} becomes "Array.prototype.push", a static member drops the
  // middle part, and a global is its bare name. A name cut short by the buffer would simply match
  // no row in the length table.
  if (!e.className) snprintf(buf, size, "%s", e.name);
  else snprintf(buf, size, "%s.%s%s", e.className, e.isPrototype ? "prototype." : "", e.name);
}

JsVarInt nativeLength(const JsVar *fn) {
  uint16_t spec = jsvGetNativeArgSpec(fn);
  JsVarInt declared = 0;
  for (unsigned i = 0, n = jsnArgCount(spec); i < n; i++)
    if (jsnArgType(spec, i) != ATYPE_ARGS_ARRAY) declared++;
  BuiltInEntry entry;
  // A native function that is in no table, such as one created in C++ as a listener, has no
  // standard length to look up, so its declared count stands.
  if (!findBuiltInEntry(fn, &entry)) return declared;
  char name[64];
  qualifiedName(entry, name, sizeof name);
  for (const StandardLength &s : STANDARD_LENGTHS)
    if (!std::strcmp(s.name, name)) return s.length;
  return declared;
}

// Own properties every function has without a child for them.
bool isFunctionOwnBuiltIn(JsVar *fn, JsVar *key) {
  return jsvIsFunction(fn) && (jsvIsStringEqual(key, "length") || jsvIsStringEqual(key, "name"));
}

} // namespace

// ================================================================================================
// Object and Boolean
// ================================================================================================

JSW_CLASS(Object, jswrap_object_constructor, 0x0009);
// An object comes back as the same object under a new lock, not as a copy. A primitive is handed
// to its class as a single argument, so Object(5) goes through Number. A value for which no class
// function is found gives a new empty object.
JsVar *jswrap_object_constructor(JsVar *value) {
  if (isObjectValue(value)) return jsvLockAgain(value);
  JsvLocked cls(rootClass(jswGetBasicObjectName(value)));
  if (jsvIsFunction(cls.get())) return callFunction(cls.get(), nullptr, 1, &value);
  return jsvNewWithFlags(JSV_OBJECT);
}

JSW_CLASS(Boolean, jswrap_boolean_constructor, 0x000b);
bool jswrap_boolean_constructor(JsVar *value) { return jsvGetBool(value); }

JSW_METHOD(Boolean, "toString", jswrap_boolean_toString, 0x8001);
JsVar *jswrap_boolean_toString(JsVar *parent) {
  if (jsvIsBoolean(parent)) return jsvNewFromString(jsvGetBool(parent) ? "true" : "false");
  // Boolean.prototype is an ordinary object here and holds no boolean, so it is recognised by its
  // constructor and answers "false", as ES5 has it.
  if (jswrap_object_isClassPrototype(parent, "Boolean")) return jsvNewFromString("false");
  jsExceptionHere(JSET_TYPEERROR, "Boolean.prototype.toString called on %t", parent);
  return nullptr;
}

JSW_METHOD(Object, "length", jswrap_object_length, 0xf001);
JsVar *jswrap_object_length(JsVar *parent) {
  // A JavaScript array length can reach 4294967295, beyond a signed 32-bit integer, so arrays use
  // the full-length getter and the long integer constructor.
  if (jsvIsArray(parent)) return jsvNewFromLongInteger(jsvGetArrayLengthFull(parent));
  if (jsvIsArrayBuffer(parent)) return jsvNewFromInteger(jsvGetArrayBufferLength(parent));
  if (jsvIsString(parent))
    return jsvNewFromInteger(static_cast<JsVarInt>(jsvGetStringLength(parent)));
  // An ordinary object has no built-in length, and the null returned here reads as undefined.
  if (!jsvIsFunction(parent)) return nullptr;
  if (jsvIsNative(parent)) return jsvNewFromInteger(nativeLength(parent));
  JsVarInt params = 0;
  // Formal parameters of a script function are children marked as such, so its length is found by
  // counting them.
  for (JsVarRef r = parent->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling)
    if (jsvIsFunctionParameter(_jsvGetAddressOf(r))) params++;
  return jsvNewFromInteger(params);
}

JSW_METHOD(Object, "valueOf", jswrap_object_valueOf, 0x8001);
JsVar *jswrap_object_valueOf(JsVar *parent) {
  // Only undefined, the null pointer, is refused. A JavaScript null is a cell of its own and is
  // returned like any other value.
  if (!parent) {
    jsExceptionHere(JSET_TYPEERROR, "Invalid type %t for valueOf", parent);
    return nullptr;
  }
  return jsvLockAgain(parent);
}

// The "constructor" child must be the object's own, so an instance that merely inherits it from
// the class prototype does not match.
bool jswrap_object_isClassPrototype(JsVar *value, const char *className) {
  if (!jsvIsObject(value)) return false;
  JsvLocked constructor(jsvObjectGetChild(value, "constructor", 0));
  const JswClass *c = jswGetClassOfFunction(constructor.get());
  return c && !std::strcmp(c->name, className);
}

// "[object " + the value's class + "]": built-in instances are known by the built-in class whose
// prototype their chain reaches first (Date, the error classes); other objects are "Object".
JSW_METHOD(Object, "toString", jswrap_object_toString, 0x8001);
JsVar *jswrap_object_toString(JsVar *parent) {
  return jsvVarPrintf("[object %s]", classNameOf(parent));
}

// The value's own toString, whatever it is.
JSW_METHOD(Object, "toLocaleString", jswrap_object_toLocaleString, 0x8001);
JsVar *jswrap_object_toLocaleString(JsVar *parent) {
  // The lookup goes through named fields and so also finds an inherited toString or one the script
  // has replaced. The call gets the value itself as its this.
  JsvLocked fn(jspGetNamedField(parent, "toString", false));
  if (!jsvIsFunction(fn.get())) {
    jsExceptionHere(JSET_TYPEERROR, "toString is not a function");
    return nullptr;
  }
  return callFunction(fn.get(), parent, 0, nullptr);
}

JSW_METHOD(Object, "clone", jswrap_object_clone, 0x8001);
JsVar *jswrap_object_clone(JsVar *parent) { return jsvCopy(parent); }

// ---- property names -----------------------------------------------------------------------------

JsVar *jswrap_object_keys_or_property_names(JsVar *obj, bool includeNonEnumerable,
                                            bool includePrototype) {
  // Own keys must go in first: addOwnKeys pushes most of them without looking for duplicates,
  // which is right only while the list is empty. Everything after that is added by unique name.
  // For [7, 8] the enumerable keys are "0" and "1", and asking for non-enumerable ones adds
  // "length".
  JsvLocked names(jsvNewWithFlags(JSV_ARRAY));
  if (!names) return nullptr;
  if (jsvIsIterable(obj)) addOwnKeys(names.get(), obj, includeNonEnumerable);
  if (includeNonEnumerable) addListNames(names.get(), ownBuiltInList(obj));
  if (includePrototype) addListNames(names.get(), jswGetSymbolListForObjectProto(obj));
  // These lengths, like a function's name below, are computed on reading and have no child, so the
  // walk over children cannot find them.
  if (includeNonEnumerable && (jsvIsArray(obj) || jsvIsString(obj) || jsvIsFunction(obj)))
    addUniqueName(names.get(), "length");
  if (includeNonEnumerable && jsvIsFunction(obj)) addUniqueName(names.get(), "name");
  return names.release();
}

void jswrap_object_keys_or_property_names_cb(JsVar *obj, bool includeNonEnumerable,
                                             bool includePrototype, JswNameCallback callback,
                                             void *data) {
  // The list is complete before the first callback runs, so a callback may change the object
  // without disturbing the walk. Each name is lent for the duration of one call; a callback that
  // keeps it needs its own lock.
  JsvLocked names(
      jswrap_object_keys_or_property_names(obj, includeNonEnumerable, includePrototype));
  for (JsvObjectIter it(names.get()); it.has(); it.next()) {
    JsvLocked name(it.value());
    callback(data, name.get());
  }
}

JSW_STATIC(Object, "keys", jswrap_object_keys, 0x0009);
JsVar *jswrap_object_keys(JsVar *obj) {
  return jswrap_object_keys_or_property_names(obj, false, false);
}

JSW_STATIC(Object, "getOwnPropertyNames", jswrap_object_getOwnPropertyNames, 0x0009);
JsVar *jswrap_object_getOwnPropertyNames(JsVar *obj) {
  return jswrap_object_keys_or_property_names(obj, true, false);
}

// Children are tried first, then the properties that exist without a child, and last the built-in
// symbol table. A plain object is settled by its children alone.
JSW_METHOD(Object, "hasOwnProperty", jswrap_object_hasOwnProperty, 0x800b);
bool jswrap_object_hasOwnProperty(JsVar *parent, JsVar *name) {
  JsvLocked key(keyOf(name));
  if (jsvHasChildren(parent)) {
    JsvLocked child(jsvFindChildFromVar(parent, key.get(), false));
    if (child) return true;
  }
  if (jsvIsObject(parent)) return false;
  if (isFunctionOwnBuiltIn(parent, key.get())) return true;
  // An array's and a string's length are their own, and so are a string's character positions.
  if ((jsvIsArray(parent) || jsvIsString(parent)) && jsvIsStringEqual(key.get(), "length"))
    return true;
  // The key has already been turned into an integer when it reads as an index, so for "abc" the
  // name "2" is found and "3" is not.
  if (jsvIsString(parent) && jsvIsSimpleInt(key.get()))
    return jsvGetInteger(key.get()) >= 0 &&
           static_cast<size_t>(jsvGetInteger(key.get())) < jsvGetStringLength(parent);
  const JswSymbolList *list = jswGetSymbolListForObject(parent);
  if (!list) return false;
  char text[32];
  jsvGetString(key.get(), text, sizeof text);
  return jswFindInList(list, text) != nullptr;
}

// Own properties the keys list would show; built-in members are never enumerable.
JSW_METHOD(Object, "propertyIsEnumerable", jswrap_object_propertyIsEnumerable, 0x800b);
bool jswrap_object_propertyIsEnumerable(JsVar *parent, JsVar *name) {
  JsvLocked key(keyOf(name));
  JsvLocked child(jsvFindChildFromVar(parent, key.get(), false));
  return child && !jsvIsHiddenName(child.get()) &&
         isEnumeratedKey(parent, child.get(), jsvGetInternalFunctionCheckerFor(parent));
}

// ---- property descriptors -----------------------------------------------------------------------
namespace {

// What a descriptor object says; a field it does not have is left as it is.
struct Descriptor {
  // Presence is kept apart from the value because the two mean different things: {value:
  // undefined} sets hasValue and clears the property, while {} leaves the old value alone. The
  // three locked members stay locked for as long as the descriptor lives.
  bool hasValue = false, hasWritable = false, hasGet = false, hasSet = false;
  bool hasEnumerable = false, hasConfigurable = false;
  bool writable = false, enumerable = false, configurable = false;
  JsvLocked value, get, set;
  // Both tests are false for a descriptor such as {enumerable: true}, which changes attributes
  // without choosing a kind. When both are true the descriptor is contradictory, and
  // readDescriptor refuses it.
  bool isAccessor() const { return hasGet || hasSet; }
  bool isData() const { return hasValue || hasWritable; }
};

// A descriptor's field, own or inherited; *has says whether it is there at all.
[[nodiscard]] JsVar *descriptorField(JsVar *desc, const char *field, bool *has) {
  JsvLocked name(jsvFindChildFromString(desc, field, false));
  if (!name) name.reset(jspeiFindChildFromStringInParents(desc, field));
  *has = name.get() != nullptr;
  // The value is read as a property of desc, so a field defined by a getter runs that getter with
  // desc as its this. Script code can therefore run, and raise an exception, while a descriptor is
  // being read.
  return name ? jspGetPropertyValue(name.get(), desc) : nullptr;
}

bool readFlag(JsVar *desc, const char *field, bool *has) {
  // An absent field reads as null and so as false; *has is what separates that from a field
  // explicitly set to false.
  return jsvGetBoolAndUnLock(descriptorField(desc, field, has));
}

bool readAccessorFunction(JsVar *desc, const char *field, bool *has, JsvLocked *to) {
  to->reset(descriptorField(desc, field, has));
  // An undefined get or set is accepted and means an accessor without that half. A JavaScript null
  // is a cell and not a function, so it raises the TypeError.
  if (!*has || !to->get() || jsvIsFunction(to->get())) return true;
  jsExceptionHere(JSET_TYPEERROR, "Property description's %s must be a function, got %t", field,
                  to->get());
  return false;
}

bool readDescriptor(JsVar *descVar, Descriptor *d) {
  if (!jsvIsObject(descVar) && !jsvIsFunction(descVar) && !jsvIsArray(descVar)) {
    jsExceptionHere(JSET_TYPEERROR, "Property description must be an object, got %t", descVar);
    return false;
  }
  d->enumerable = readFlag(descVar, "enumerable", &d->hasEnumerable);
  d->configurable = readFlag(descVar, "configurable", &d->hasConfigurable);
  d->value.reset(descriptorField(descVar, "value", &d->hasValue));
  d->writable = readFlag(descVar, "writable", &d->hasWritable);
  if (!readAccessorFunction(descVar, "get", &d->hasGet, &d->get)) return false;
  if (!readAccessorFunction(descVar, "set", &d->hasSet, &d->set)) return false;
  if (d->isAccessor() && d->isData()) {
    jsExceptionHere(JSET_TYPEERROR,
                    "Property description cannot have both a value or writable and get or set");
    return false;
  }
  // A getter on the descriptor may have raised an exception during the reads above. Reporting that
  // as failure here keeps callers from applying a half-read descriptor.
  return jspShouldExecute();
}

// Same value as ES5 means it: NaN is NaN, +0 is not -0, objects by identity.
bool sameValue(JsVar *a, JsVar *b) {
  if (jsvIsNumeric(a) && jsvIsNumeric(b)) {
    JsVarFloat x = jsvGetFloat(a), y = jsvGetFloat(b);
    if (std::isnan(x) && std::isnan(y)) return true;
    return x == y && std::signbit(x) == std::signbit(y);
  }
  // Basic values with the same content may sit in different cells, so they are compared by type
  // name and content. Everything else is the same only when it is the same cell.
  if (jsvIsBasic(a) && jsvIsBasic(b))
    return !std::strcmp(jsvGetTypeOf(a), jsvGetTypeOf(b)) && jsvIsBasicVarEqual(a, b);
  return a == b;
}

// The result is always false, which lets a caller raise the error and fail in one return
// statement.
bool refuse(JsVar *key, const char *why) {
  jsExceptionHere(JSET_TYPEERROR, "Cannot redefine property %q: %s", key, why);
  return false;
}

// Whether a non-configurable property may take the descriptor: only to the same, or a
// writable data property to read-only (and then any value).
bool fixedPropertyAllows(JsVar *key, JsVar *prop, const Descriptor &d) {
  uint16_t attrs = prop->attrs;
  if (d.hasConfigurable && d.configurable) return refuse(key, "it is not configurable");
  // The stored bit means hidden, the opposite of enumerable, so equality signals a change. For a
  // visible property the bit is false, and a descriptor with enumerable false equals it and is
  // refused.
  if (d.hasEnumerable && d.enumerable == bool(attrs & JSV_ATTR_HIDDEN))
    return refuse(key, "it is not configurable");
  bool accessor = attrs & JSV_ATTR_ACCESSOR;
  // A descriptor that names neither a value nor accessors has nothing further to compare once its
  // flags have passed.
  if (!d.isAccessor() && !d.isData()) return true;
  // Turning an accessor into a data property, or the reverse, counts as reconfiguring and is
  // refused even if the property would read the same.
  if (accessor != d.isAccessor()) return refuse(key, "it is not configurable");
  JsvLocked current(jsvSkipName(prop));
  if (accessor) {
    JsvLocked get(jsvObjectGetChild(current.get(), "get", 0));
    JsvLocked set(jsvObjectGetChild(current.get(), "set", 0));
    // Only the halves that the descriptor names are compared, and by identity: a different
    // function with the same text is a change.
    if ((d.hasGet && d.get.get() != get.get()) || (d.hasSet && d.set.get() != set.get()))
      return refuse(key, "it is not configurable");
    return true;
  }
  // While the property is still writable, both a new value and the step to read-only are allowed.
  // Once it is read-only, the checks below let through only a descriptor that changes nothing.
  if (!(attrs & JSV_ATTR_READONLY)) return true;
  if (d.hasWritable && d.writable) return refuse(key, "it is not writable");
  if (d.hasValue && !sameValue(d.value.get(), current.get()))
    return refuse(key, "it is not writable");
  return true;
}

uint16_t setBit(uint16_t attrs, uint16_t bit, bool on) {
  return static_cast<uint16_t>(on ? attrs | bit : attrs & ~bit);
}

// Fills a property (new: every field the descriptor lacks is false or undefined) from it.
bool applyDescriptor(JsVar *prop, const Descriptor &d, bool isNew) {
  // The attribute bits store the negative of each descriptor flag, so a new property starts with
  // all three set. A new property from {value: 1, enumerable: true} loses the hidden bit and stays
  // read-only and fixed; an existing one starts from the bits it has.
  uint16_t attrs = isNew ? (JSV_ATTR_READONLY | JSV_ATTR_HIDDEN | JSV_ATTR_FIXED) : prop->attrs;
  if (d.hasEnumerable) attrs = setBit(attrs, JSV_ATTR_HIDDEN, !d.enumerable);
  if (d.hasConfigurable) attrs = setBit(attrs, JSV_ATTR_FIXED, !d.configurable);
  bool wasAccessor = !isNew && (attrs & JSV_ATTR_ACCESSOR);
  if (d.isAccessor()) {
    // An existing accessor keeps its pair object, so a descriptor with only set replaces the
    // setter and leaves the getter in place. A property that was not an accessor gets a fresh,
    // empty pair.
    JsvLocked pair(wasAccessor ? jsvSkipName(prop) : jsvNewWithFlags(JSV_OBJECT));
    if (!pair) return false;
    if (d.hasGet) jsvObjectSetChild(pair.get(), "get", d.get.get());
    if (d.hasSet) jsvObjectSetChild(pair.get(), "set", d.set.get());
    jsvSetValueOfName(prop, pair.get());
    // An accessor has no writable flag, so the read-only bit is cleared here; isRestricted accepts
    // the accessor bit in its place when testing for frozen.
    attrs = static_cast<uint16_t>((attrs | JSV_ATTR_ACCESSOR) & ~JSV_ATTR_READONLY);
  } else if (d.isData() || isNew) {
    // A data property made from an accessor starts undefined and read-only.
    if (wasAccessor) {
      jsvSetValueOfName(prop, nullptr);
      attrs = static_cast<uint16_t>((attrs & ~JSV_ATTR_ACCESSOR) | JSV_ATTR_READONLY);
    }
    if (d.hasValue) jsvSetValueOfName(prop, d.value.get());
    if (d.hasWritable) attrs = setBit(attrs, JSV_ATTR_READONLY, !d.writable);
  }
  // The attributes are stored last, so the early return for a failed pair allocation leaves the
  // old ones untouched.
  prop->attrs = attrs;
  return true;
}

// An array's length is no child: its attributes are the array's.
bool defineArrayLength(JsVar *arr, JsVar *key, const Descriptor &d) {
  // An array's length is never configurable or enumerable, so a descriptor may state that but not
  // ask for the opposite, and it cannot be turned into an accessor.
  if (d.isAccessor() || (d.hasConfigurable && d.configurable) || (d.hasEnumerable && d.enumerable))
    return refuse(key, "it is not configurable");
  bool fixed = arr->attrs & JSV_ATTR_LENGTH_FIXED;
  if (fixed && d.hasWritable && d.writable) return refuse(key, "it is not writable");
  if (d.hasValue) {
    JsvLocked length(jsvNewFromLongInteger(jsvGetArrayLengthFull(arr)));
    if (fixed && !sameValue(d.value.get(), length.get())) return refuse(key, "it is not writable");
    // The new length goes through the executor's assignment using a name bound to the array, not
    // through a direct store. The assignment can raise an exception, which the check below turns
    // into failure.
    JsvLocked name(jsvCreateNewChild(arr, key, nullptr));
    if (name) jspReplaceWith(name.get(), d.value.get());
    if (!jspShouldExecute()) return false;
  }
  // The length is fixed only after the value has been assigned, so {value: 2, writable: false} can
  // set the length and lock it in one call.
  if (d.hasWritable && !d.writable) arr->attrs |= JSV_ATTR_LENGTH_FIXED;
  return true;
}

bool defineOwnProperty(JsVar *obj, JsVar *name, const Descriptor &d) {
  JsvLocked key(keyOf(name));
  if (jsvIsArray(obj) && jsvIsString(key.get()) && jsvIsStringEqual(key.get(), "length"))
    return defineArrayLength(obj, key.get(), d);
  JsvLocked prop(jsvFindChildFromVar(obj, key.get(), false));
  if (prop) {
    // Only a fixed property needs the comparison; a configurable one takes any descriptor that has
    // passed readDescriptor.
    if ((prop->attrs & JSV_ATTR_FIXED) && !fixedPropertyAllows(key.get(), prop.get(), d))
      return false;
    return applyDescriptor(prop.get(), d, false);
  }
  if (!jsvIsExtensible(obj)) {
    jsExceptionHere(JSET_TYPEERROR, "Cannot define property %q, object is not extensible",
                    key.get());
    return false;
  }
  // A new element at or past the end would have to grow the array. With a fixed length of 3, index
  // 3 is refused, while a hole at index 1 may still be filled.
  if (jsvIsArray(obj) && (obj->attrs & JSV_ATTR_LENGTH_FIXED) && jsvIsInt(key.get()) &&
      jsvGetInteger(key.get()) >= 0 &&
      static_cast<uint32_t>(jsvGetInteger(key.get())) >= jsvGetArrayLengthFull(obj))
    return refuse(key.get(), "the array's length is not writable");
  // The property is created only after every check has passed, so a refused definition leaves no
  // empty property behind.
  prop.reset(jsvFindChildFromVar(obj, key.get(), true));
  if (!prop) return false;
  return applyDescriptor(prop.get(), d, true);
}

bool checkDefineTarget(JsVar *obj) {
  if (jsvHasChildren(obj)) return true;
  jsExceptionHere(JSET_TYPEERROR, "First argument must be an object, got %t", obj);
  return false;
}

// Every own property of an object (internal keys aside), for freezing and its tests.
template <typename Visit> bool everyOwnProperty(JsVar *obj, Visit visit) {
  // The visitor receives the property's name cell, so it can read or change the attributes in
  // place. The first false from it stops the walk and becomes the result; an object without
  // properties gives true.
  JsvIsInternalChecker isInternal = jsvGetInternalFunctionCheckerFor(obj);
  for (JsvObjectIter it(obj); it.has(); it.next()) {
    JsvLocked key(it.key());
    if (jsvIsFunction(obj) && jsvIsFunctionParameter(key.get())) continue;
    // "__proto__" is let through although it is an internal key, so freezing or sealing an object
    // also fixes its link to its prototype.
    if (isInternal && isInternal(key.get()) && !jsvIsStringEqual(key.get(), "__proto__")) continue;
    if (!visit(key.get())) return false;
  }
  return true;
}

bool checkIntegrityTarget(JsVar *obj, const char *what) {
  if (jsvHasChildren(obj)) return true;
  jsExceptionHere(JSET_TYPEERROR, "Object.%s expects an object, got %t", what, obj);
  return false;
}

// Seals (and, frozen, makes read-only) every own property and stops new ones.
JsVar *restrictObject(JsVar *obj, bool freeze, const char *what) {
  if (!checkIntegrityTarget(obj, what)) return nullptr;
  everyOwnProperty(obj, [freeze](JsVar *prop) {
    prop->attrs |= JSV_ATTR_FIXED;
    // Accessors are left without the read-only bit, since they hold no value to protect and their
    // setter may still run.
    if (freeze && !(prop->attrs & JSV_ATTR_ACCESSOR)) prop->attrs |= JSV_ATTR_READONLY;
    return true;
  });
  obj->attrs |= JSV_ATTR_SEALED;
  // The length is not among the properties just visited, so a frozen array needs this separate bit
  // to keep its length from changing.
  if (freeze && jsvIsArray(obj)) obj->attrs |= JSV_ATTR_LENGTH_FIXED;
  return jsvLockAgain(obj);
}

bool isRestricted(JsVar *obj, bool frozen, const char *what) {
  if (!checkIntegrityTarget(obj, what)) return false;
  // An object that can still gain properties is neither sealed nor frozen, whatever its properties
  // look like. Conversely, an empty object after preventExtensions counts as both, because no
  // property fails the test below.
  if (jsvIsExtensible(obj)) return false;
  if (frozen && jsvIsArray(obj) && !(obj->attrs & JSV_ATTR_LENGTH_FIXED)) return false;
  return everyOwnProperty(obj, [frozen](JsVar *prop) {
    if (!(prop->attrs & JSV_ATTR_FIXED)) return false;
    return !frozen || (prop->attrs & (JSV_ATTR_READONLY | JSV_ATTR_ACCESSOR));
  });
}

// A descriptor object: {value, writable, ...} or {get, set, ...}.
[[nodiscard]] JsVar *newDescriptor(JsVar *value, uint16_t attrs, bool builtIn) {
  JsvLocked desc(jsvNewWithFlags(JSV_OBJECT));
  if (!desc) return nullptr;
  if (attrs & JSV_ATTR_ACCESSOR) {
    jsvObjectSetChildAndUnLock(desc.get(), "get", jsvObjectGetChild(value, "get", 0));
    jsvObjectSetChildAndUnLock(desc.get(), "set", jsvObjectGetChild(value, "set", 0));
  } else {
    jsvObjectSetChild(desc.get(), "value", value);
    jsvObjectSetChildAndUnLock(desc.get(), "writable",
                               jsvNewFromBool(!(attrs & JSV_ATTR_READONLY)));
  }
  jsvObjectSetChildAndUnLock(desc.get(), "enumerable",
                             jsvNewFromBool(!builtIn && !(attrs & JSV_ATTR_HIDDEN)));
  jsvObjectSetChildAndUnLock(desc.get(), "configurable", jsvNewFromBool(!(attrs & JSV_ATTR_FIXED)));
  return desc.release();
}

} // namespace

JSW_STATIC(Object, "getOwnPropertyDescriptor", jswrap_object_getOwnPropertyDescriptor, 0x0049);
JsVar *jswrap_object_getOwnPropertyDescriptor(JsVar *obj, JsVar *name) {
  JsvLocked key(keyOf(name));
  bool isLength = jsvIsString(key.get()) && jsvIsStringEqual(key.get(), "length");
  // Lengths are no children: an array's may be made read-only, a string's or function's is.
  if (isLength && (jsvIsArray(obj) || jsvIsString(obj) || jsvIsFunction(obj))) {
    // The length is read as a field because there is no child to take it from. It is reported as
    // never configurable, and as writable only for an array whose length has not been fixed.
    JsvLocked value(jspGetVarNamedField(obj, key.get(), false));
    bool writable = jsvIsArray(obj) && !(obj->attrs & JSV_ATTR_LENGTH_FIXED);
    return newDescriptor(value.get(),
                         static_cast<uint16_t>(JSV_ATTR_FIXED | (writable ? 0 : JSV_ATTR_READONLY)),
                         true);
  }
  if (jsvHasChildren(obj)) {
    JsvLocked prop(jsvFindChildFromVar(obj, key.get(), false));
    if (prop) {
      JsvIsInternalChecker isInternal = jsvGetInternalFunctionCheckerFor(obj);
      // The name is skipped directly, without the property read that would run a getter, so an
      // accessor yields the pair that newDescriptor takes apart.
      JsvLocked value(jsvSkipName(prop.get()));
      return newDescriptor(value.get(), prop->attrs, isInternal && isInternal(prop.get()));
    }
  }
  // A property that is not the object's own gives undefined and raises nothing, even when it could
  // be read by inheritance.
  if (!jswrap_object_hasOwnProperty(obj, name)) return nullptr;
  // Built-in members found through the symbol tables are writable and configurable.
  JsvLocked value(jspGetVarNamedField(obj, key.get(), false));
  return newDescriptor(value.get(), 0, true);
}

// The descriptor is read completely before the object is touched, so a malformed one changes
// nothing. On success the result is the same object under a new lock.
JSW_STATIC(Object, "defineProperty", jswrap_object_defineProperty, 0x0249);
JsVar *jswrap_object_defineProperty(JsVar *obj, JsVar *name, JsVar *descriptor) {
  if (!checkDefineTarget(obj)) return nullptr;
  Descriptor d;
  if (!readDescriptor(descriptor, &d) || !defineOwnProperty(obj, name, d)) return nullptr;
  return jsvLockAgain(obj);
}

JSW_STATIC(Object, "defineProperties", jswrap_object_defineProperties, 0x0049);
JsVar *jswrap_object_defineProperties(JsVar *obj, JsVar *props) {
  if (!checkDefineTarget(obj)) return nullptr;
  if (!jsvHasChildren(props)) {
    jsExceptionHere(JSET_TYPEERROR, "Second argument must be an object, got %t", props);
    return nullptr;
  }
  // Every descriptor is read and checked before any property changes.
  JsvLocked names(jsvNewWithFlags(JSV_ARRAY));
  JsvLocked descs(jsvNewWithFlags(JSV_ARRAY));
  if (!names || !descs) return nullptr;
  // This pass fills two parallel arrays, so that names[i] belongs to descs[i], and does not touch
  // obj. Hidden and internal keys of props are not taken as property names.
  for (JsvObjectIter it(props); it.has() && jspShouldExecute(); it.next()) {
    JsvLocked key(it.key());
    if (!isEnumeratedKey(props, key.get(), jsvIsInternalObjectKey) || jsvIsHiddenName(key.get()))
      continue;
    // A property of props that is itself an accessor has its getter run here, with props as its
    // this, and the result is used as the descriptor.
    JsvLocked desc(jspGetPropertyValue(key.get(), props));
    Descriptor check;
    if (!readDescriptor(desc.get(), &check)) return nullptr;
    jsvArrayPushAndUnLock(names.get(), jsvCopyNameOnly(key.get(), false, false));
    jsvArrayPush(descs.get(), desc.get());
  }
  JsVarInt n = jsvGetArrayLength(names.get());
  for (JsVarInt i = 0; i < n && jspShouldExecute(); i++) {
    JsvLocked name(jsvGetArrayItem(names.get(), i));
    JsvLocked desc(jsvGetArrayItem(descs.get(), i));
    Descriptor d;
    // The stored descriptor is read again for the actual definition. If one property is refused,
    // the loop stops with the earlier ones already defined on obj.
    if (!readDescriptor(desc.get(), &d) || !defineOwnProperty(obj, name.get(), d)) return nullptr;
  }
  return jsvLockAgain(obj);
}

JSW_STATIC(Object, "preventExtensions", jswrap_object_preventExtensions, 0x0009);
JsVar *jswrap_object_preventExtensions(JsVar *obj) {
  if (!checkIntegrityTarget(obj, "preventExtensions")) return nullptr;
  // This bit only stops additions. Existing properties keep their own attributes and can still be
  // changed; seal sets the same bit and also fixes each property.
  obj->attrs |= JSV_ATTR_SEALED;
  return jsvLockAgain(obj);
}

JSW_STATIC(Object, "seal", jswrap_object_seal, 0x0009);
JsVar *jswrap_object_seal(JsVar *obj) { return restrictObject(obj, false, "seal"); }

JSW_STATIC(Object, "freeze", jswrap_object_freeze, 0x0009);
JsVar *jswrap_object_freeze(JsVar *obj) { return restrictObject(obj, true, "freeze"); }

JSW_STATIC(Object, "isExtensible", jswrap_object_isExtensible, 0x000b);
bool jswrap_object_isExtensible(JsVar *obj) {
  return checkIntegrityTarget(obj, "isExtensible") && jsvIsExtensible(obj);
}

JSW_STATIC(Object, "isSealed", jswrap_object_isSealed, 0x000b);
bool jswrap_object_isSealed(JsVar *obj) { return isRestricted(obj, false, "isSealed"); }

JSW_STATIC(Object, "isFrozen", jswrap_object_isFrozen, 0x000b);
bool jswrap_object_isFrozen(JsVar *obj) { return isRestricted(obj, true, "isFrozen"); }

// ---- prototypes ---------------------------------------------------------------------------------

JSW_STATIC(Object, "create", jswrap_object_create, 0x0049);
JsVar *jswrap_object_create(JsVar *proto, JsVar *props) {
  // Leaving out the prototype is an error, because undefined is a null pointer and not the
  // JavaScript null that is accepted here.
  if (!jsvIsNull(proto) && !jsvHasChildren(proto)) {
    jsExceptionHere(JSET_TYPEERROR, "Object prototype may only be an Object or null: %t", proto);
    return nullptr;
  }
  // A null "__proto__" ends the chain: such an object inherits nothing, not even toString.
  JsvLocked obj(jsvNewWithFlags(JSV_OBJECT));
  if (obj) jsvObjectSetChild(obj.get(), "__proto__", proto);
  // defineProperties returns its own lock on the object, or null after an error. Either way the
  // lock held by obj is released on return, so a failed create gives nothing.
  if (obj && props) return jswrap_object_defineProperties(obj.get(), props);
  return obj.release();
}

JSW_STATIC(Object, "getPrototypeOf", jswrap_object_getPrototypeOf, 0x0009);
JsVar *jswrap_object_getPrototypeOf(JsVar *value) {
  if (!isObjectValue(value)) {
    jsExceptionHere(JSET_TYPEERROR, "Object.getPrototypeOf expects an object, got %t", value);
    return nullptr;
  }
  JsVar *proto = prototypeOf(value);
  // No prototype has to be returned as a null cell, since a null pointer would reach the script as
  // undefined.
  return proto ? proto : jsvNewWithFlags(JSV_NULL);
}

JSW_METHOD(Object, "isPrototypeOf", jswrap_object_isPrototypeOf, 0x800b);
bool jswrap_object_isPrototypeOf(JsVar *parent, JsVar *value) {
  if (!jsvHasChildren(parent)) return false;
  // The walk starts at the value's prototype and not at the value, so an object is not counted as
  // its own prototype. The hop limit ends the walk on a circular chain with false.
  JsvLocked v(prototypeOf(value));
  for (int hops = 0; v && hops < MAX_PROTOTYPE_CHAIN; hops++) {
    if (v.get() == parent) return true;
    v.reset(prototypeOf(v.get()));
  }
  return false;
}

// ================================================================================================
// Events
// ================================================================================================

JSW_METHOD(Object, "on", jswrap_object_on, 0x8048);
void jswrap_object_on(JsVar *parent, JsVar *event, JsVar *listener) {
  if (!checkEventCall(parent, event, "on")) return;
  if (!jsvIsFunction(listener) && !jsvIsString(listener)) {
    jsWarn(
        "Second argument to EventEmitter.on(..) must be a function or a String (containing code)");
    return;
  }
  JsvLocked key(listenerKey(event));
  JsvLocked name(key ? jsvFindChildFromVar(parent, key.get(), true) : nullptr);
  if (!name) return;
  JsvLocked current(jsvSkipName(name.get()));
  // One event has three storage forms: no child, a single listener stored directly, or an array.
  // Adding f, g and h in turn stores f, then [f, g], then [f, g, h]. Duplicates are not looked
  // for, so a listener added twice is listed twice.
  if (!current) {
    jsvSetValueOfName(name.get(), listener);
  } else if (jsvIsArray(current.get())) {
    jsvArrayPush(current.get(), listener);
  } else {
    JsVar *both[2] = {current.get(), listener};
    JsvLocked list(jsvNewArray(both, 2));
    if (list) jsvSetValueOfName(name.get(), list.get());
  }
  // This must follow the store above, because the buffered data is meant for the listener just
  // added.
  if (jsvIsStringEqual(event, "data")) deliverBufferedData(parent);
}

JSW_METHOD(Object, "emit", jswrap_object_emit, 0x8088);
void jswrap_object_emit(JsVar *parent, JsVar *event, JsVar *args) {
  if (!checkEventCall(parent, event, "emit")) return;
  JsVarInt given = jsvGetArrayLength(args);
  if (given > static_cast<JsVarInt>(MAX_EMIT_ARGS)) jsWarn("Too many arguments");
  unsigned count =
      given > static_cast<JsVarInt>(MAX_EMIT_ARGS) ? MAX_EMIT_ARGS : static_cast<unsigned>(given);
  JsVar *values[MAX_EMIT_ARGS] = {};
  jsvGetArrayItems(args, count, values);
  JsvLocked key(listenerKey(event));
  JsvLocked name(key ? jsvFindChildFromVar(parent, key.get(), false) : nullptr);
  JsvLocked listeners(jsvSkipName(name.get()));
  // The listeners are queued and not called here, so emit returns before they run. The stored
  // value goes along as it is, whether a single listener or an array; an event without listeners
  // queues nothing.
  if (listeners) jseQueueCallback(parent, listeners.get(), values, static_cast<int>(count));
  // The array items were locked for this function, so those locks are given back whether or not
  // anything was queued.
  jsvUnLockMany(count, values);
}

JSW_METHOD(Object, "removeListener", jswrap_object_removeListener, 0x8048);
void jswrap_object_removeListener(JsVar *parent, JsVar *event, JsVar *listener) {
  if (!checkEventCall(parent, event, "removeListener")) return;
  JsvLocked key(listenerKey(event));
  JsvLocked name(key ? jsvFindChildFromVar(parent, key.get(), false) : nullptr);
  JsvLocked current(jsvSkipName(name.get()));
  if (!current) return;
  if (!jsvIsArray(current.get())) {
    // A lone listener is stored without an array, so removing it removes the whole "#on" child. A
    // listener that does not match leaves everything as it was.
    if (jsvMathsOpTypeEqual(current.get(), listener)) jsvRemoveChild(parent, name.get());
    return;
  }
  if (!removeLastOccurrence(current.get(), listener)) return;
  // A list of one becomes a single listener again; an empty one goes.
  JsvLocked first(jsvGetFirstName(current.get()));
  if (!first) {
    jsvRemoveChild(parent, name.get());
  } else if (!first->nextSibling) {
    // Continuing the example of two listeners, removing g from [f, g] leaves [f], which is
    // replaced by f itself. The listener is locked first, so it outlives the array that held it.
    JsvLocked only(jsvSkipName(first.get()));
    jsvSetValueOfName(name.get(), only.get());
  }
}

JSW_METHOD(Object, "removeAllListeners", jswrap_object_removeAllListeners, 0x8008);
void jswrap_object_removeAllListeners(JsVar *parent, JsVar *event) {
  if (!jsvHasChildren(parent)) {
    jsWarn(NOT_AN_OBJECT);
    return;
  }
  if (jsvIsString(event)) {
    JsvLocked key(listenerKey(event));
    JsvLocked name(key ? jsvFindChildFromVar(parent, key.get(), false) : nullptr);
    if (name) jsvRemoveChild(parent, name.get());
    return;
  }
  // Only undefined stands for all events. Any other value that is not a string is a mistake and
  // removes nothing.
  if (event) {
    jsWarn("First argument to EventEmitter.removeAllListeners(..) must be a string, or undefined");
    return;
  }
  // The iterator advances as part of removing the current child, because a removed child can no
  // longer lead to its successor. Other properties are stepped over unchanged.
  JsvObjectIter it(parent);
  while (it.has()) {
    if (jsvIsStringEqualOrStartsWith(it->var, "#on", true))
      jsvObjectIteratorRemoveAndGotoNext(it.get(), parent);
    else it.next();
  }
}

void jswrap_object_removeAllListeners_cstr(JsVar *parent, const char *eventName) {
  JsvLocked event(eventName ? jsvNewFromString(eventName) : nullptr);
  // A failed allocation must stop here: passing the resulting null on would mean all events, and
  // listeners of every other event would be lost too.
  if (eventName && !event) return;
  jswrap_object_removeAllListeners(parent, event.get());
}

// Native code registers through the same path as scripts, so its listeners share the storage forms
// of on and a "data" listener receives buffered data as well.
void jswrap_object_addEventListener(JsVar *parent, const char *eventName, JsNativeFunction callback,
                                    uint16_t argSpec) {
  JsvLocked listener(jsvNewNativeFunction(callback, argSpec));
  JsvLocked event(jsvNewFromString(eventName));
  if (listener && event) jswrap_object_on(parent, event.get(), listener.get());
}

// ================================================================================================
// Function.prototype
// ================================================================================================

JSW_METHOD(Function, "apply", jswrap_function_apply, 0x8049);
JsVar *jswrap_function_apply(JsVar *parent, JsVar *thisArg, JsVar *args) {
  return applyWithArguments(parent, thisArg, args);
}

// The arguments after thisArg arrive here already gathered into an array, so the work is the same
// as for apply. callList handles the form in which they come as a plain list.
JSW_METHOD(Function, "call", jswrap_function_call, 0x8089);
JsVar *jswrap_function_call(JsVar *parent, JsVar *thisArg, JsVar *args) {
  return applyWithArguments(parent, thisArg, args);
}

namespace {
// call(thisArg, ...) as called: the arguments after thisArg go to the function as they are.
JsVar *callList(JsVar *parent, JsVar **values, size_t count) {
  // The first value is thisArg and is not passed on. For f.call(o, 1, 2) count is 3, passed is 2
  // and the arguments start at values + 1. A call without any values has no thisArg and must not
  // reach values[0].
  size_t passed = count > 0 ? count - 1 : 0;
  if (passed > MAX_APPLY_ARGS) {
    jsExceptionHere(JSET_RANGEERROR,
                    "Array passed to Function.apply is too big! Maximum 64 arguments, got %d",
                    static_cast<int>(passed));
    return nullptr;
  }
  return callFunction(parent, count > 0 ? values[0] : nullptr, static_cast<int>(passed),
                      count > 1 ? values + 1 : nullptr);
}
// The constant exists only so that its initializer runs at program start and registers callList as
// the list form of call.
[[maybe_unused]] const bool callListKnown =
    jsnSetListForm(reinterpret_cast<JsNativeFunction>(&jswrap_function_call), callList);
} // namespace

// The new function is built as a copy of the child list in order. Given f(a, b, c), bind(null, 1)
// fills a; binding the result with 2 copies a = 1, fills b and leaves c open. Order matters
// throughout, since parameters receive arguments by position.
JSW_METHOD(Function, "bind", jswrap_function_bind, 0x8089);
JsVar *jswrap_function_bind(JsVar *parent, JsVar *thisArg, JsVar *args) {
  if (!jsvIsFunction(parent)) {
    jsExceptionHere(JSET_TYPEERROR, "Function.bind expects to be called on function, got %t",
                    parent);
    return nullptr;
  }
  JsvLocked fn(newFunctionLike(parent));
  if (!fn) return nullptr;
  JsvLocked child(jsvGetFirstName(parent));
  // Arguments bound earlier stay first.
  for (; child && jsvIsFunctionParameter(child.get()) && hasValue(child.get());
       child.reset(jsvLockSafe(child->nextSibling)))
    copyChild(fn.get(), child.get(), true, nullptr);
  // Each new argument fills the next formal parameter, or a parameter without a name.
  for (JsvObjectIter it(args); it.has(); it.next()) {
    JsvLocked value(it.value());
    if (child && jsvIsFunctionParameter(child.get())) {
      copyChild(fn.get(), child.get(), false, value.get());
      child.reset(jsvLockSafe(child->nextSibling));
    } else {
      addBoundParameter(fn.get(), value.get());
    }
  }
  // What is left is copied with its values: the parameters still open, then the other children
  // such as the code and an earlier bound this.
  for (; child; child.reset(jsvLockSafe(child->nextSibling)))
    copyChild(fn.get(), child.get(), true, nullptr);
  // A bound function keeps the `this` it was first bound to.
  JsvLocked boundThis(jsvFindChildFromString(fn.get(), JSV_BOUND_THIS, false));
  if (!boundThis) jsvObjectSetChild(fn.get(), JSV_BOUND_THIS, thisArg);
  return fn.release();
}

// A function expression's own name; a declared function's is the name the scope it was defined
// in (or the root) holds it under, which also names a function assigned to a variable there.
// Otherwise (a method, a built-in) the empty string.
JSW_METHOD(Function, "name", jswrap_function_name, 0xf001);
JsVar *jswrap_function_name(JsVar *parent) {
  if (!jsvIsFunction(parent)) return nullptr;
  JsvLocked own(jsvObjectGetChild(parent, JSV_FUNCTION_NAME, 0));
  if (jsvIsString(own.get())) return own.release();
  if (!jsvIsNative(parent)) {
    JsvLocked scopes(jsvObjectGetChild(parent, JSV_FUNCTION_SCOPE, 0));
    JsvLocked key;
    if (jsvIsArray(scopes.get())) {
      // The scopes are searched from the last entry to the first, stopping at the first key that
      // holds the function.
      for (JsVarInt i = jsvGetArrayLength(scopes.get()) - 1; i >= 0 && !key; i--) {
        JsvLocked scope(jsvGetArrayItem(scopes.get(), i));
        key.reset(keyHolding(scope.get(), parent));
      }
    } else {
      key.reset(keyHolding(scopes.get(), parent));
    }
    // A function with an empty body keeps no scopes: the running code's are the next best guess.
    for (uint32_t i = execInfo.scopeCount; i > 0 && !key; i--)
      key.reset(keyHolding(execInfo.scopes[i - 1], parent));
    if (!key) key.reset(keyHolding(execInfo.root, parent));
    if (key) return key.release();
  }
  BuiltInEntry entry;
  // A built-in takes the bare name of its table entry without its class, so the push method of
  // arrays is "push". The empty string remains for functions found nowhere.
  if (jsvIsNative(parent) && findBuiltInEntry(parent, &entry)) return jsvNewFromString(entry.name);
  return jsvNewFromEmptyString();
}

// The function's text; Object's would name its class instead.
JSW_METHOD(Function, "toString", jswrap_function_toString, 0x8001);
JsVar *jswrap_function_toString(JsVar *parent) {
  if (jsvIsFunction(parent)) return jsvAsString(parent);
  jsExceptionHere(JSET_TYPEERROR, "Function.prototype.toString called on %t", parent);
  return nullptr;
}

JSW_METHOD(Function, "replaceWith", jswrap_function_replaceWith, 0x8008);
void jswrap_function_replaceWith(JsVar *oldFunc, JsVar *newFunc) {
  if (!jsvIsFunction(newFunc)) {
    jsWarn("First argument of replaceWith should be a function - ignoring");
    return;
  }
  if (!jsvIsFunction(oldFunc) || oldFunc == newFunc) return;
  // A built-in's entry point lives in the cell itself, which holds no code to replace.
  if (jsvIsNative(oldFunc) || jsvIsNative(newFunc)) {
    jsWarn("replaceWith cannot replace or copy a built-in function - ignoring");
    return;
  }
  // The old function's cell stays and only its code changes, so variables and listeners that refer
  // to it run the new code from their next call.
  jspReplaceFunctionCode(oldFunc, newFunc);
}

// Object, Function.prototype and the event listeners: own names and the built-in lists behind
// them, descriptors and definitions, prototypes (cycles included), the length getter, radix
// texts, listener lists growing and shrinking, argument collection for apply and call, and bind's
// parameter copying.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "exec_fixture.h"
#include "jsinteractive.h"
#include "jsparse.h"
#include "jsvarconv.h"
#include "jswrap_json.h"
#include "jswrap_object.h"
#include "pool_check.h"

namespace {

// Renders a value as one string, so a test can compare a whole structure, its order of members
// included, in a single check. The text is written into a string variable that this function owns.
std::string json(JsVar *v) {
  JsvLocked str(jsvNewFromEmptyString());
  jsfGetJSON(v, str.get(), JSONF_NONE);
  return textOf(str.get());
}

// eval returns a locked value, so the tests wrap each result in JsvLocked; a lock left behind
// would keep the variable alive past the end of the test.
class Object : public ExecutorTest {
protected:
  std::string keysOf(const char *code, bool nonEnumerable) {
    JsvLocked v(eval(code));
    JsvLocked names(nonEnumerable ? jswrap_object_getOwnPropertyNames(v.get())
                                  : jswrap_object_keys(v.get()));
    return json(names.get());
  }
  // The name searched for is a fresh string variable, so the match is by content and not by
  // identity. A null result means that the name is not in the list.
  bool namesInclude(JsVar *v, const char *name) {
    JsvLocked names(jswrap_object_getOwnPropertyNames(v));
    JsvLocked str(jsvNewFromString(name));
    JsvLocked found(jsvGetArrayIndexOf(names.get(), str.get(), false));
    return found.get() != nullptr;
  }
};

// ---- names --------------------------------------------------------------------------------------

TEST_F(Object, KeysAndPropertyNames) {
  struct Case {
    const char *code, *keys, *names;
  };
  // Members come in the order they were created, so 7 stays last in {b,a,7}. The length of arrays
  // and strings is an own name but not a key, and values without members give an empty list, not
  // an error.
  const Case cases[] = {
      {"[5,6]", "[\"0\",\"1\"]", "[\"0\",\"1\",\"length\"]"},
      {"'ab'", "[\"0\",\"1\"]", "[\"0\",\"1\",\"length\"]"},
      {"[]", "[]", "[\"length\"]"},
      {"({b:1,a:2,7:3})", "[\"b\",\"a\",\"7\"]", "[\"b\",\"a\",\"7\"]"},
      {"5", "[]", "[]"},
      {"undefined", "[]", "[]"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(keysOf(c.code, false), c.keys) << c.code;
    EXPECT_EQ(keysOf(c.code, true), c.names) << c.code;
  }
}

TEST_F(Object, KeysLeaveOutInternalNamesButNotConstructor) {
  JsvLocked obj(jsvNewWithFlags(JSV_OBJECT));
  JsvLocked proto(jsvNewWithFlags(JSV_OBJECT));
  // A leading \xFF marks a name for the interpreter's own use; it is stored like any other child,
  // so the listing has to filter it out.
  jsvObjectSetChildAndUnLock(obj.get(), "\xFFhid", jsvNewFromInteger(1));
  // The link to the prototype is an ordinary child as well and must not show up as a key, whereas
  // "constructor" set by a program must.
  jsvObjectSetChild(obj.get(), "__proto__", proto.get());
  jsvObjectSetChildAndUnLock(obj.get(), "constructor", jsvNewFromInteger(2));
  jsvObjectSetChildAndUnLock(obj.get(), "12",
                             jsvNewFromInteger(3)); // a text key that reads as an index
  JsvLocked keys(jswrap_object_keys(obj.get()));
  EXPECT_EQ(json(keys.get()), "[\"constructor\",\"12\"]");
}

TEST_F(Object, KeysOfAFunctionLeaveOutItsParameters) {
  JsvLocked fn(eval("(function(a,b){ return a; })"));
  // Parameters are children of the function variable, next to members such as this one, so keys
  // has to tell the two apart.
  jsvObjectSetChildAndUnLock(fn.get(), "tag", jsvNewFromInteger(1));
  JsvLocked keys(jswrap_object_keys(fn.get()));
  EXPECT_EQ(json(keys.get()), "[\"tag\"]");
}

TEST_F(Object, PropertyNamesOfBuiltInObjectsComeFromTheirLists) {
  JsvLocked math(eval("Math"));
  EXPECT_TRUE(namesInclude(math.get(), "PI"));
  EXPECT_TRUE(namesInclude(math.get(), "sin"));
  JsvLocked functionProto(eval("Function.prototype"));
  EXPECT_TRUE(namesInclude(functionProto.get(), "apply"));
  EXPECT_TRUE(namesInclude(functionProto.get(), "constructor"));
  JsvLocked keys(jswrap_object_keys(math.get()));
  // Built-in members are own names but not enumerable, so the same object that lists PI and sin
  // has no keys.
  EXPECT_EQ(json(keys.get()), "[]");
  // Own members that shadow a built-in name are listed once.
  jsvObjectSetChildAndUnLock(math.get(), "PI", jsvNewFromInteger(3));
  JsvLocked names(jswrap_object_getOwnPropertyNames(math.get()));
  int count = 0;
  // The whole list is counted, because namesInclude stops at the first match and would not notice
  // a name listed twice.
  for (JsVarInt i = 0; i < jsvGetArrayLength(names.get()); i++)
    if (textOf(JsvLocked(jsvGetArrayItem(names.get(), i)).get()) == "PI") count++;
  EXPECT_EQ(count, 1);
}

TEST_F(Object, NamesWithThePrototypeListForCompletion) {
  JsvLocked obj(eval("({a:1, toString:2})"));
  // Names are kept with their repeats, so that a name reported from both the object and its
  // prototype list shows as a count of 2.
  std::vector<std::string> seen;
  jswrap_object_keys_or_property_names_cb(
      obj.get(), true, true,
      [](void *data, JsVar *name) {
        static_cast<std::vector<std::string> *>(data)->push_back(textOf(name));
      },
      &seen);
  auto has = [&](const char *n) { return std::count(seen.begin(), seen.end(), n); };
  EXPECT_EQ(has("a"), 1);
  EXPECT_EQ(has("toString"), 1); // own, and in the prototype list: once
  EXPECT_EQ(has("hasOwnProperty"), 1);
}

TEST_F(Object, HasOwnProperty) {
  struct Case {
    const char *object, *name;
    bool want;
  };
  // Just own members count, so toString on {} is false while the built-in PI on Math is true. An
  // index may be a number or its text, and for a string it must lie below the length: 'abc' has 2
  // but not 3.
  const Case cases[] = {
      {"Math", "'PI'", true},    {"({})", "'toString'", false}, {"({a:1})", "'a'", true},
      {"[1,2]", "1", true},      {"[1,2]", "'1'", true},        {"[1,2]", "2", false},
      {"Math", "'nope'", false}, {"'abc'", "'length'", true},   {"5", "'x'", false},
      {"'abc'", "2", true},      {"'abc'", "3", false},         {"[]", "'length'", true},
  };
  for (const Case &c : cases) {
    JsvLocked obj(eval(c.object)), name(eval(c.name));
    EXPECT_EQ(jswrap_object_hasOwnProperty(obj.get(), name.get()), c.want)
        << c.object << " " << c.name;
  }
}

TEST_F(Object, PropertyIsEnumerable) {
  JsvLocked obj(eval("({a:1})"));
  jsvObjectSetChildAndUnLock(obj.get(), "\xFFhid", jsvNewFromInteger(1));
  JsvLocked math(eval("Math"));
  // The four rows are an ordinary member, an internal one that exists but is hidden, one that does
  // not exist, and a built-in one. Only the first is enumerable.
  struct Case {
    JsVar *object;
    const char *name;
    bool want;
  } cases[] = {{obj.get(), "a", true},
               {obj.get(), "\xFFhid", false},
               {obj.get(), "b", false},
               {math.get(), "PI", false}};
  for (const Case &c : cases) {
    JsvLocked name(jsvNewFromString(c.name));
    EXPECT_EQ(jswrap_object_propertyIsEnumerable(c.object, name.get()), c.want) << c.name;
  }
}

// ---- descriptors and definitions ----------------------------------------------------------------

TEST_F(Object, GetOwnPropertyDescriptor) {
  JsvLocked obj(eval("({a:1})")), math(eval("Math"));
  JsvLocked a(jsvNewFromString("a")), pi(jsvNewFromString("PI")), none(jsvNewFromString("b"));
  JsvLocked own(jswrap_object_getOwnPropertyDescriptor(obj.get(), a.get()));
  // A member made by plain assignment has all three flags set.
  EXPECT_EQ(json(own.get()),
            "{\"value\":1,\"writable\":true,\"enumerable\":true,\"configurable\":true}");
  JsvLocked builtIn(jswrap_object_getOwnPropertyDescriptor(math.get(), pi.get()));
  // The value is compared apart from the flags, with a tolerance that fits the eight decimals
  // written in the test.
  JsvLocked value(jsvObjectGetChild(builtIn.get(), "value", 0));
  EXPECT_NEAR(jsvGetFloat(value.get()), 3.14159265, 1e-8);
  EXPECT_EQ(textOf(JsvLocked(jsvObjectGetChild(builtIn.get(), "configurable", 0)).get()), "true");
  EXPECT_EQ(textOf(JsvLocked(jsvObjectGetChild(builtIn.get(), "enumerable", 0)).get()), "false");
  JsvLocked missing(jswrap_object_getOwnPropertyDescriptor(obj.get(), none.get()));
  // A missing property gives undefined, which is a null pointer here, and not a descriptor with
  // empty fields.
  EXPECT_FALSE(missing);
}

// Fields a definition leaves out are false for a new property and kept for an existing one.
TEST_F(Object, DefinePropertyDefaults) {
  JsvLocked arr(eval("[1]")), obj(eval("({p:1})"));
  JsvLocked desc(eval("({value:'x', enumerable:true})")), onlyFlags(eval("({enumerable:false})"));
  JsvLocked three(jsvNewFromInteger(3)), name(jsvNewFromString("p"));
  // Index 3 lies past the end of a one-element array, so the definition also grows it to length 4.
  // The slots between stay unset and print as undefined.
  JsvLocked result(jswrap_object_defineProperty(arr.get(), three.get(), desc.get()));
  EXPECT_EQ(result.get(), arr.get());
  EXPECT_EQ(json(arr.get()), "[1,undefined,undefined,\"x\"]");
  JsvLocked element(jsvFindArrayElement(arr.get(), 3));
  // The descriptor gave enumerable but neither writable nor configurable, so the new element is
  // read-only and fixed, but not hidden.
  EXPECT_EQ(element->attrs, JSV_ATTR_READONLY | JSV_ATTR_FIXED);
  jsvUnLock(jswrap_object_defineProperty(obj.get(), name.get(), onlyFlags.get()));
  JsvLocked p(jsvFindChildFromString(obj.get(), "p", false));
  // p existed with all flags set and the descriptor names just one of them, so hiding is the sole
  // change; its value stays too, though JSON no longer shows it.
  EXPECT_EQ(p->attrs, JSV_ATTR_HIDDEN);
  EXPECT_EQ(json(obj.get()), "{}");
  JsvLocked props(eval("({q:{value:2, enumerable:true}, r:{value:3}})"));
  jsvUnLock(jswrap_object_defineProperties(obj.get(), props.get()));
  // r is new and its descriptor leaves out enumerable, so it is created hidden. p is still hidden
  // from the step before, which leaves q alone in the text.
  EXPECT_EQ(json(obj.get()), "{\"q\":2}");
}

TEST_F(Object, DefinitionErrors) {
  JsvLocked obj(eval("({})")), num(eval("5")), name(jsvNewFromString("p")), bad(eval("({p:4})"));
  // The calls run while this table is being filled, in the order of its rows; the loop below just
  // compares the collected messages. The same holds for the other tables that store raised().
  struct Case {
    std::string got;
    const char *want;
  } cases[] = {
      {raised([&] { jsvUnLock(jswrap_object_defineProperty(num.get(), name.get(), obj.get())); }),
       "First argument must be an object, got Number"},
      {raised([&] { jsvUnLock(jswrap_object_defineProperty(obj.get(), name.get(), num.get())); }),
       "Property description must be an object, got Number"},
      {raised([&] { jsvUnLock(jswrap_object_defineProperties(obj.get(), num.get())); }),
       "Second argument must be an object, got Number"},
      {raised([&] { jsvUnLock(jswrap_object_defineProperties(obj.get(), bad.get())); }),
       "Property description must be an object, got Number"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

// ---- prototypes ---------------------------------------------------------------------------------

TEST_F(Object, CreateSetsThePrototype) {
  JsvLocked proto(eval("({a:1})")), null(eval("null")), num(eval("5"));
  JsvLocked obj(jswrap_object_create(proto.get()));
  JsvLocked link(jsvObjectGetChild(obj.get(), "__proto__", 0));
  // The prototype is the same variable, not a copy, so later changes to proto are seen through
  // obj.
  EXPECT_EQ(link.get(), proto.get());
  JsvLocked bare(jswrap_object_create(null.get()));
  EXPECT_EQ(json(bare.get()), "{}");
  // Declared outside the lambda, so that after raised() returns the test can check that the failed
  // call produced nothing.
  JsvLocked none;
  EXPECT_EQ(raised([&] { none.reset(jswrap_object_create(num.get())); }),
            "Object prototype may only be an Object or null: Number");
  EXPECT_FALSE(none);
}

TEST_F(Object, GetPrototypeOf) {
  JsvLocked objectProto(eval("Object.prototype")), arrayProto(eval("Array.prototype"));
  JsvLocked proto(eval("({})"));
  JsvLocked child(jswrap_object_create(proto.get()));
  JsvLocked plain(eval("({})")), arr(eval("[]"));
  // The temporary JsvLocked lives until the end of the whole statement, so the pointer is still
  // locked while it is compared.
  EXPECT_EQ(JsvLocked(jswrap_object_getPrototypeOf(child.get())).get(), proto.get());
  EXPECT_EQ(JsvLocked(jswrap_object_getPrototypeOf(plain.get())).get(), objectProto.get());
  EXPECT_EQ(JsvLocked(jswrap_object_getPrototypeOf(arr.get())).get(), arrayProto.get());
  EXPECT_EQ(JsvLocked(jswrap_object_getPrototypeOf(arrayProto.get())).get(), objectProto.get());
  // The chain ends in a real null value, which is not the same as undefined, the null pointer.
  EXPECT_TRUE(jsvIsNull(JsvLocked(jswrap_object_getPrototypeOf(objectProto.get())).get()));
  JsvLocked num(eval("5"));
  EXPECT_EQ(raised([&] { jsvUnLock(jswrap_object_getPrototypeOf(num.get())); }),
            "Object.getPrototypeOf expects an object, got Number");
}

TEST_F(Object, IsPrototypeOfWalksTheChainAndEndsOnCycles) {
  JsvLocked p(eval("({})"));
  // The chain is o, then mid, then p, so finding p takes two steps and a check of the direct
  // prototype alone would fail.
  JsvLocked mid(jswrap_object_create(p.get()));
  JsvLocked o(jswrap_object_create(mid.get()));
  JsvLocked objectProto(eval("Object.prototype")), num(eval("5"));
  EXPECT_TRUE(jswrap_object_isPrototypeOf(p.get(), o.get()));
  EXPECT_FALSE(jswrap_object_isPrototypeOf(o.get(), p.get()));
  // The walk starts at the object's prototype, so an object is not its own prototype.
  EXPECT_FALSE(jswrap_object_isPrototypeOf(o.get(), o.get()));
  // Object.prototype counts although no object in this chain was linked to it by hand.
  EXPECT_TRUE(jswrap_object_isPrototypeOf(objectProto.get(), o.get()));
  EXPECT_FALSE(jswrap_object_isPrototypeOf(p.get(), num.get()));
  JsvLocked a(eval("({})")), b(jswrap_object_create(a.get()));
  // a and b now lead to each other and p is on neither side, so the walk meets no end and no
  // match; it has to stop by itself and answer false.
  jsvObjectSetChild(a.get(), "__proto__", b.get()); // a cycle
  EXPECT_FALSE(jswrap_object_isPrototypeOf(p.get(), a.get()));
  jsvRemoveNamedChild(a.get(), "__proto__"); // for the leak check: cycles are only collected
}

// ---- values -------------------------------------------------------------------------------------

TEST_F(Object, LengthGetter) {
  struct Case {
    const char *code;
    // For a function the length is its number of parameters. An object gets no length of its own,
    // and a similar name such as length2 is not taken for it.
    const char *want;
  } cases[] = {{"[1,2,3]", "3"},
               {"'abcd'", "4"},
               {"(function(a,b){})", "2"},
               {"({length2:1})", "undefined"},
               {"5", "undefined"}};
  for (const Case &c : cases) {
    JsvLocked v(eval(c.code));
    JsvLocked len(jswrap_object_length(v.get()));
    EXPECT_EQ(textOf(len.get()), c.want) << c.code;
  }
  // A typed array counts elements and not bytes: five 16-bit elements fill 10 bytes and give 5.
  JsvLocked typed(jsvNewTypedArray(ARRAYBUFFERVIEW_UINT16, 5));
  EXPECT_EQ(textOf(JsvLocked(jswrap_object_length(typed.get())).get()), "5");
}

TEST_F(Object, ToStringNamesTheClass) {
  struct Case {
    const char *value, *want;
  } cases[] = {
      {"[1,[2,3]]", "[object Array]"},     {"({})", "[object Object]"},
      {"true", "[object Boolean]"},        {"'7'", "[object String]"},
      {"0.5", "[object Number]"},          {"(function(){})", "[object Function]"},
      {"new Date(0)", "[object Date]"},    {"new RangeError('x')", "[object Error]"},
      {"undefined", "[object Undefined]"}, {"null", "[object Null]"},
      {"Math", "[object Math]"},
  };
  for (const Case &c : cases) {
    JsvLocked v(eval(c.value));
    JsvLocked s(jswrap_object_toString(v.get()));
    EXPECT_EQ(textOf(s.get()), c.want) << c.value;
  }
}

TEST_F(Object, ValueOfCloneAndBoolean) {
  JsvLocked obj(eval("({a:{b:1}})"));
  JsvLocked same(jswrap_object_valueOf(obj.get()));
  EXPECT_EQ(same.get(), obj.get());
  EXPECT_EQ(raised([&] { jsvUnLock(jswrap_object_valueOf(nullptr)); }),
            "Invalid type undefined for valueOf");
  JsvLocked copy(jswrap_object_clone(obj.get()));
  EXPECT_NE(copy.get(), obj.get());
  // The outer object is new, but its member a is the same variable in both, so a change inside a
  // shows through either one.
  EXPECT_EQ(JsvLocked(jsvObjectGetChild(copy.get(), "a", 0)).get(),
            JsvLocked(jsvObjectGetChild(obj.get(), "a", 0)).get()); // a shallow copy
  for (const char *code : {"0", "''", "null", "undefined", "NaN"}) {
    JsvLocked v(eval(code));
    EXPECT_FALSE(jswrap_boolean_constructor(v.get())) << code;
  }
  // A string is false just when it is empty, so '0' is true; objects and arrays are true even when
  // empty, although ToNumber makes 0 of [].
  for (const char *code : {"1", "'0'", "({})", "[]"}) {
    JsvLocked v(eval(code));
    EXPECT_TRUE(jswrap_boolean_constructor(v.get())) << code;
  }
}

TEST_F(Object, ObjectConstructorKeepsObjects) {
  for (const char *code : {"({a:1})", "[1]", "(function(){})"}) {
    JsvLocked v(eval(code));
    JsvLocked o(jswrap_object_constructor(v.get()));
    // An object passes through as the same variable, with no wrapper and no copy.
    EXPECT_EQ(o.get(), v.get()) << code;
  }
  // undefined and null have nothing to wrap, so each call makes a new empty object.
  for (const char *code : {"undefined", "null"}) {
    JsvLocked v(eval(code));
    JsvLocked o(jswrap_object_constructor(v.get()));
    EXPECT_EQ(json(o.get()), "{}") << code;
  }
}

// ---- calls through native functions -------------------------------------------------------------
// A native function of spec 0x0011 that returns the array of its arguments.
JsVar *argumentsOf(JsVar *args) { return jsvLockAgainSafe(args); }
// A native function of spec 0x8001 that returns its `this`.
JsVar *thisOf(JsVar *thisArg) { return jsvLockAgainSafe(thisArg); }

TEST_F(Object, ApplyAndCallPassArgumentsByKey) {
  // The cast discards the function's signature, so the number passed with it has to describe the
  // parameters the function really takes; a mismatch would call it wrongly.
  JsvLocked fn(jsvNewNativeFunction(reinterpret_cast<JsNativeFunction>(&argumentsOf), 0x0011));
  struct Case {
    const char *args, *want;
  } cases[] = {
      {"[1,'b']", "[1,\"b\"]"},
      {"undefined", "[]"},
      {"[]", "[]"},
      {"({0:'a', 2:'c', x:1})", "[\"a\",undefined,\"c\"]"}, // three children: three slots
      {"({1:'b', 5:'f'})", "[undefined,\"b\"]"},            // keys past the length are ignored
      {"'ab'", "[\"a\",\"b\"]"},
  };
  for (const Case &c : cases) {
    JsvLocked args(eval(c.args));
    JsvLocked viaApply(jswrap_function_apply(fn.get(), nullptr, args.get()));
    EXPECT_EQ(json(viaApply.get()), c.want) << c.args;
  }
  // call receives its arguments already gathered in an array and passes each one unchanged, so [4]
  // arrives as an array and is not flattened.
  JsvLocked rest(eval("[3,[4]]"));
  EXPECT_EQ(json(JsvLocked(jswrap_function_call(fn.get(), nullptr, rest.get())).get()), "[3,[4]]");
  JsvLocked self(jsvNewNativeFunction(reinterpret_cast<JsNativeFunction>(&thisOf), 0x8001));
  JsvLocked o(eval("({})"));
  // The native function returns its `this`, so identity with o shows that call handed it on.
  EXPECT_EQ(JsvLocked(jswrap_function_call(self.get(), o.get(), nullptr)).get(), o.get());
  JsvLocked sixtyFour(jsvNewWithFlags(JSV_ARRAY));
  // 64 is the largest count that apply accepts. Setting the length creates no elements, so this
  // also shows that unset slots are passed and counted.
  jsvSetArrayLength(sixtyFour.get(), 64);
  EXPECT_EQ(
      jsvGetArrayLength(JsvLocked(jswrap_function_apply(fn.get(), nullptr, sixtyFour.get())).get()),
      64);
}

TEST_F(Object, ObjectOfAPrimitiveCallsItsClass) {
  // A primitive comes back as a primitive, not wrapped in an object: the JSON of Object(5) is 5.
  struct Case {
    const char *code, *want;
  } cases[] = {{"5", "5"}, {"'s'", "\"s\""}, {"true", "true"}};
  for (const Case &c : cases) {
    JsvLocked v(eval(c.code));
    JsvLocked o(jswrap_object_constructor(v.get()));
    EXPECT_EQ(json(o.get()), c.want) << c.code;
  }
}

// ---- events -------------------------------------------------------------------------------------

class Events : public Object {
protected:
  void on(JsVar *obj, const char *event, JsVar *listener) {
    JsvLocked e(jsvNewFromString(event));
    jswrap_object_on(obj, e.get(), listener);
  }
  std::string listeners(JsVar *obj, const char *event) {
    // Listeners are stored in a child named "#on" plus the event. It is absent without listeners,
    // the bare listener when there is one, and an array from two on.
    JsvLocked v(jsvObjectGetChild(obj, (std::string("#on") + event).c_str(), 0));
    return v ? json(v.get()) : "none";
  }
};

TEST_F(Events, ListenerListsGrowAndShrink) {
  // Listeners may be strings of code, and these are used because they can be read in the JSON;
  // none of them is run in this test.
  JsvLocked obj(eval("({})")), f(eval("'f()'")), g(eval("'g()'")), h(eval("'h()'"));
  on(obj.get(), "data", f.get());
  EXPECT_EQ(listeners(obj.get(), "data"), "\"f()\"");
  on(obj.get(), "data", g.get());
  EXPECT_EQ(listeners(obj.get(), "data"), "[\"f()\",\"g()\"]");
  // Adding f again is allowed and makes the list f, g, f, h.
  on(obj.get(), "data", f.get());
  on(obj.get(), "data", h.get());
  JsvLocked data(jsvNewFromString("data"));
  // The most recent occurrence goes; the later listeners close the gap.
  jswrap_object_removeListener(obj.get(), data.get(), f.get());
  // The f at index 2 was removed and the first one stayed, so the search runs from the end.
  EXPECT_EQ(listeners(obj.get(), "data"), "[\"f()\",\"g()\",\"h()\"]");
  jswrap_object_removeListener(obj.get(), data.get(), g.get());
  JsvLocked list(jsvObjectGetChild(obj.get(), "#ondata", 0));
  // Removing g from the middle must move h from index 2 to 1; a removal that left a hole would
  // still give length 3.
  EXPECT_EQ(jsvGetArrayLength(list.get()), 2);
  EXPECT_EQ(textOf(JsvLocked(jsvGetArrayItem(list.get(), 1)).get()), "h()");
  jswrap_object_removeListener(obj.get(), data.get(), f.get());
  // With one listener left the array is replaced by the bare listener, the same form as after the
  // first on().
  EXPECT_EQ(listeners(obj.get(), "data"), "\"h()\"");
  jswrap_object_removeListener(obj.get(), data.get(), g.get()); // not there: nothing changes
  EXPECT_EQ(listeners(obj.get(), "data"), "\"h()\"");
  jswrap_object_removeListener(obj.get(), data.get(), h.get());
  // The child itself goes with the last listener, so no empty entry stays on the object.
  EXPECT_EQ(listeners(obj.get(), "data"), "none");
}

TEST_F(Events, RemoveAllListeners) {
  // on, onx and #o each resemble the "#on" prefix without having it, so they must survive the
  // removals below.
  JsvLocked obj(eval("({on:1, onx:2, '#o':3})")), f(eval("'f()'"));
  on(obj.get(), "a", f.get());
  on(obj.get(), "b", f.get());
  on(obj.get(), "b", f.get());
  JsvLocked a(jsvNewFromString("a"));
  jswrap_object_removeAllListeners(obj.get(), a.get());
  EXPECT_EQ(json(obj.get()), "{\"on\":1,\"onx\":2,\"#o\":3,\"#onb\":[\"f()\",\"f()\"]}");
  on(obj.get(), "c", f.get());
  // No event name means the listeners of every event, here both b and c.
  jswrap_object_removeAllListeners(obj.get(), nullptr);
  EXPECT_EQ(json(obj.get()), "{\"on\":1,\"onx\":2,\"#o\":3}");
  on(obj.get(), "d", f.get());
  jswrap_object_removeAllListeners_cstr(obj.get(), "d");
  EXPECT_EQ(listeners(obj.get(), "d"), "none");
}

TEST_F(Events, WarningsLeaveTheObjectAlone) {
  // num serves as a wrong parent, event name and listener in turn, and str as a parent that is
  // neither object nor number.
  JsvLocked obj(eval("({})")), num(eval("5")), str(eval("'x'")), f(eval("'f()'"));
  struct Case {
    std::string got;
    const char *want;
  } cases[] = {
      {raised([&] { jswrap_object_on(num.get(), str.get(), f.get()); }),
       "Parent must be an object - not a String, Integer, etc."},
      {raised([&] { jswrap_object_on(obj.get(), num.get(), f.get()); }),
       "First argument to EventEmitter.on(..) must be a string"},
      {raised([&] { jswrap_object_on(obj.get(), str.get(), num.get()); }),
       "Second argument to EventEmitter.on(..) must be a function or a String (containing code)"},
      {raised([&] { jswrap_object_emit(obj.get(), num.get(), nullptr); }),
       "First argument to EventEmitter.emit(..) must be a string"},
      {raised([&] { jswrap_object_removeAllListeners(obj.get(), num.get()); }),
       "First argument to EventEmitter.removeAllListeners(..) must be a string, or undefined"},
      {raised([&] { jswrap_object_removeAllListeners(str.get(), nullptr); }),
       "Parent must be an object - not a String, Integer, etc."},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
  // Each rejected call returns before storing anything, so obj has no "#on" child.
  EXPECT_EQ(json(obj.get()), "{}");
}

// A native listener of spec 0x8011: records `this` and its arguments.
std::string heard;
void listener(JsVar *thisArg, JsVar *args) {
  // The brackets come from the format string, as %v prints an array as its items joined by commas.
  // Text is gathered in a global because a native listener has no other way to reach the test.
  JsvLocked text(jsvVarPrintf("%s[%v];", jsvIsObject(thisArg) ? "obj" : "?", args));
  heard += textOf(text.get());
}

TEST_F(Events, EmitQueuesTheListenersForTheEventLoop) {
  // emit only queues work, and the queue belongs to the interactive layer, so that has to be
  // started before the first emit and stopped at the end of the test.
  jsiSoftInit();
  heard.clear();
  JsvLocked obj(eval("({})")), x(jsvNewFromString("x")), args(eval("[1,2,3,4,5]"));
  jswrap_object_addEventListener(obj.get(), "x", reinterpret_cast<JsNativeFunction>(&listener),
                                 0x8011);
  // The same listener is added a second time on purpose: both entries are kept, and each one is
  // called.
  jswrap_object_addEventListener(obj.get(), "x", reinterpret_cast<JsNativeFunction>(&listener),
                                 0x8011);
  // Five arguments are one more than an event can carry. The warning does not cancel the event:
  // the listeners still run, with the first four.
  EXPECT_EQ(raised([&] { jswrap_object_emit(obj.get(), x.get(), args.get()); }),
            "Too many arguments");
  EXPECT_EQ(heard, ""); // nothing runs inside emit
  testing::internal::CaptureStdout();
  // One pass of the event loop runs both queued listeners. Console output is captured around it to
  // keep it out of the test log.
  jsiIdle();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(heard, "obj[1,2,3,4];obj[1,2,3,4];");
  // Data that arrived before the first "data" listener is handed to it from the event loop; it
  // stays buffered until then, so that data arriving meanwhile comes after it.
  heard.clear();
  JsvLocked stream(eval("({})"));
  // The literal is split because a hex escape takes in all hex digits that follow: in "\xFFbuf"
  // the b would become part of the number. "\xFFhid" needs no split, as h is not a hex digit.
  jsvObjectSetChildAndUnLock(stream.get(),
                             "\xFF"
                             "buf",
                             jsvNewFromString("early"));
  jswrap_object_addEventListener(stream.get(), "data",
                                 reinterpret_cast<JsNativeFunction>(&listener), 0x8011);
  // Looks the buffer up anew on each call, so the same check works before and after the event loop
  // has run.
  auto buffered = [&] {
    return JsvLocked(jsvFindChildFromString(stream.get(),
                                            "\xFF"
                                            "buf",
                                            false))
               .get() != nullptr;
  };
  // Adding the listener only schedules the delivery; the text is still on the object until jsiIdle
  // runs.
  EXPECT_TRUE(buffered());
  testing::internal::CaptureStdout();
  jsiIdle();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(heard, "obj[early];");
  EXPECT_FALSE(buffered());
  jsiSoftKill();
}

// ---- functions ----------------------------------------------------------------------------------

TEST_F(Object, ApplyArgumentErrors) {
  JsvLocked fn(eval("(function(){})")), num(eval("5")), big(jsvNewWithFlags(JSV_ARRAY));
  // Just the length is set, so the pool need not hold 100000 elements; the limit is checked
  // against the length.
  jsvSetArrayLength(big.get(), 100000);
  EXPECT_EQ(raised([&] { jsvUnLock(jswrap_function_apply(fn.get(), nullptr, num.get())); }),
            "Second argument to Function.apply must be iterable, got Number");
  EXPECT_EQ(raised([&] { jsvUnLock(jswrap_function_apply(fn.get(), nullptr, big.get())); }),
            "Array passed to Function.apply is too big! Maximum 64 arguments, got 100000");
}

TEST_F(Object, BindCopiesParametersAndKeepsTheFirstThis) {
  // A body that is a single return is stored as its own function kind, with the word return left
  // out of the code. The checks on type and code further down rely on this.
  JsvLocked fn(eval("(function(a,b){ return a+b; })")), o(eval("({})")), p(eval("({})"));
  JsvLocked one(eval("[1]")), twoMore(eval("[2,3]"));
  JsvLocked bound(jswrap_function_bind(fn.get(), o.get(), one.get()));
  // A bound parameter stays in the parameter list and is still counted: a now has a value, b has
  // none, and the length is 2.
  EXPECT_EQ(textOf(JsvLocked(jswrap_object_length(bound.get())).get()), "2");
  JsvLocked a(jsvFindChildFromString(bound.get(), "a", false));
  EXPECT_TRUE(jsvIsFunctionParameter(a.get()));
  // The parameter is a name variable with the bound value behind it, so jsvSkipName is needed to
  // get from a to 1.
  EXPECT_EQ(textOf(JsvLocked(jsvSkipName(a.get())).get()), "1");
  EXPECT_EQ(JsvLocked(jsvObjectGetChild(bound.get(), "\xFFths", 0)).get(), o.get());
  // Binding again fills b, then adds an unnamed parameter; `this` stays o.
  JsvLocked again(jswrap_function_bind(bound.get(), p.get(), twoMore.get()));
  EXPECT_EQ(textOf(JsvLocked(jswrap_object_length(again.get())).get()), "3");
  JsvLocked b(jsvFindChildFromString(again.get(), "b", false));
  EXPECT_EQ(textOf(JsvLocked(jsvSkipName(b.get())).get()), "2");
  // The second bind was given p, but a `this` that is already bound wins.
  EXPECT_EQ(JsvLocked(jsvObjectGetChild(again.get(), "\xFFths", 0)).get(), o.get());
  // The kind must be copied together with the code: the stored "a+b;" has no return, so as an
  // ordinary function it would give no result.
  EXPECT_EQ(jsvGetType(again.get()), JSV_FUNCTION_RETURN);
  JsvLocked code(jsvObjectGetChild(again.get(),
                                   "\xFF"
                                   "cod",
                                   0));
  EXPECT_EQ(textOf(code.get()), "a+b;");
  EXPECT_EQ(raised([&] { jsvUnLock(jswrap_function_bind(o.get(), nullptr, nullptr)); }),
            "Function.bind expects to be called on function, got Object");
}

TEST_F(Object, BindOfABuiltInKeepsItsEntryPoint) {
  JsvLocked keys(eval("Object.keys")), o(eval("({})"));
  JsvLocked bound(jswrap_function_bind(keys.get(), o.get(), nullptr));
  // ASSERT is used because the entry point and argument spec read below mean something for native
  // functions alone.
  ASSERT_TRUE(jsvIsNativeFunction(bound.get()));
  // The pointer and the spec belong together, since the spec says how the pointer is to be called;
  // a bound copy needs both unchanged.
  EXPECT_EQ(jsvGetNativeFunctionPtr(bound.get()), jsvGetNativeFunctionPtr(keys.get()));
  EXPECT_EQ(jsvGetNativeArgSpec(bound.get()), jsvGetNativeArgSpec(keys.get()));
}

TEST_F(Object, ReplaceWithKeepsIdentityAndScope) {
  // The old function is of the single-return kind and the new one has two statements, so the
  // replacement has to change the kind as well as the code.
  JsvLocked oldFn(eval("(function(a){ return a; })")),
      newFn(eval("(function(x,y){ x++; return y; })"));
  JsvLocked scope(jsvNewWithFlags(JSV_OBJECT));
  // This call keeps the test's lock on scope, which lets the identity check below compare against
  // it.
  jsvObjectSetChild(oldFn.get(),
                    "\xFF"
                    "sco",
                    scope.get());
  // The new function gets a different scope, so a replacement that copied it over would be caught.
  jsvObjectSetChildAndUnLock(newFn.get(),
                             "\xFF"
                             "sco",
                             jsvNewWithFlags(JSV_OBJECT));
  jswrap_function_replaceWith(oldFn.get(), newFn.get());
  EXPECT_EQ(jsvGetType(oldFn.get()), JSV_FUNCTION); // the single-return kind is gone with the code
  EXPECT_EQ(JsvLocked(jsvObjectGetChild(oldFn.get(),
                                        "\xFF"
                                        "sco",
                                        0))
                .get(),
            scope.get());
  EXPECT_EQ(textOf(JsvLocked(jsvObjectGetChild(oldFn.get(),
                                               "\xFF"
                                               "cod",
                                               0))
                       .get()),
            "x++; return y;");
  EXPECT_EQ(textOf(JsvLocked(jswrap_object_length(oldFn.get())).get()), "2");
  // The old parameter has to go as well; were a left beside x and y, arguments would land in the
  // wrong parameters.
  EXPECT_FALSE(JsvLocked(jsvFindChildFromString(oldFn.get(), "a", false)));
  JsvLocked num(eval("5")), builtIn(eval("Object.keys"));
  EXPECT_EQ(raised([&] { jswrap_function_replaceWith(oldFn.get(), num.get()); }),
            "First argument of replaceWith should be a function - ignoring");
  // A function with a native entry point has no stored code to copy, so it is refused with a
  // warning and oldFn stays as it was.
  EXPECT_EQ(raised([&] { jswrap_function_replaceWith(oldFn.get(), builtIn.get()); }),
            "replaceWith cannot replace or copy a built-in function - ignoring");
  jswrap_function_replaceWith(oldFn.get(), oldFn.get()); // itself: nothing to do
  // Still two parameters: clearing the target before copying would have emptied the source too,
  // since both are the same variable.
  EXPECT_EQ(textOf(JsvLocked(jswrap_object_length(oldFn.get())).get()), "2");
}

} // namespace

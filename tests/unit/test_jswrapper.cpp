// The built-in tables: lookup order by kind of object, immediate entries, class and library
// objects, listing queries, class names and hooks, on a small set of tables generated from the
// declaration lines below; and the integrity of every generated set, the interpreter's included.
#include <cmath>
#include <cstring>
#include <string>

#include "jspin.h"
#include "jsvarconv.h"
#include "jswrapper.h"
#include "pool_check.h"

// A const object at namespace scope has internal linkage by default, so extern is what lets this
// name refer to the tables generated from the lines below.
extern const JswTables jswFixtureTables;

// ---- the fixture's built-ins, declared as modules declare theirs -------------------------------
JSW_FUNCTION("twice", fx_twice, 0x0024);
JsVarInt fx_twice(JsVarInt a) { return 2 * a; }
JSW_FUNCTION("HIGH", fx_high, 0x7004);
// The lookup runs this getter at once and hands back the integer 1, so a test sees a number for
// HIGH and not a function.
JsVarInt fx_high() { return 1; }

JSW_NAMESPACE(Calc);
JSW_STATIC(Calc, "PI", fx_calc_pi, 0x7006);
// The same literal appears in the test, which compares with exact equality, so changing a digit
// here means changing it there.
JsVarFloat fx_calc_pi() { return 3.141592653589793; }
JSW_STATIC(Calc, "add", fx_calc_add, 0x01b6);
JsVarFloat fx_calc_add(JsVarFloat a, JsVarFloat b) { return a + b; }

// A library is not a global: "fixlib" must be missing from a global lookup and reachable only
// through the library calls.
JSW_LIBRARY(fixlib);
JSW_STATIC(fixlib, "open", fx_fixlib_open, 0x0000);
void fx_fixlib_open() {}

// Classes whose prototype list is chosen by the kind of value.
JSW_CLASS(Array, fx_array_ctor, 0x0011);
// Returns its argument with a further lock, so the result carries a reference of its own beside
// the caller's.
JsVar *fx_array_ctor(JsVar *args) { return jsvLockAgainSafe(args); }
JSW_STATIC(Array, "isArray", fx_array_isArray, 0x000b);
bool fx_array_isArray(JsVar *v) { return jsvIsArray(v); }
JSW_METHOD(Array, "toString", fx_array_toString, 0x8001);
JSW_METHOD(Array, "length", fx_array_length, 0xF004);
// Array and String both have a "length", each served by its own getter, so a lookup that consults
// the wrong list gives a wrong number or none.
JsVarInt fx_array_length(JsVar *parent) { return jsvGetArrayLength(parent); }
JSW_METHOD(String, "length", fx_string_length, 0xF004);
JsVarInt fx_string_length(JsVar *parent) {
  // The string length is unsigned while the getter's declared result is the interpreter's signed
  // integer, hence the explicit cast.
  return static_cast<JsVarInt>(jsvGetStringLength(parent));
}
JSW_METHOD(String, "charAt", fx_string_charAt, 0x8021);
JSW_METHOD(Function, "call", fx_function_call, 0x8011);
JSW_METHOD(Pin, "read", fx_pin_read, 0x8003);
bool fx_pin_read(JsVar *) { return false; }
JSW_METHOD(ArrayBufferView, "fill", fx_view_fill, 0x8008);
// A plain ArrayBuffer must find this member but not "fill", although both are declared in the same
// list with the same spec.
JSW_METHOD(ArrayBufferView, "byteLength", fx_view_byteLength, 0x8008);
JSW_METHOD(Number, "toFixed", fx_number_toFixed, 0x8021);
JSW_CLASS(Object, fx_object_ctor, 0x0009);
JsVar *fx_object_ctor(JsVar *v) { return jsvLockAgainSafe(v); }
// Array declares a "toString" too, with a different function. Which address comes back shows
// whether the value's own list was searched before this one.
JSW_METHOD(Object, "toString", fx_object_toString, 0x8001);
JSW_METHOD(Object, "valueOf", fx_object_valueOf, 0x8001);
// One function may serve several lists.
JsVar *fx_array_toString(JsVar *) { return nullptr; }
// Like the other stubs that return null or do nothing here, this one is only compared by address
// in the tests. It is not called, so its result does not matter.
JsVar *fx_string_charAt(JsVar *, JsVarInt) { return nullptr; }
JsVar *fx_function_call(JsVar *, JsVar *) { return nullptr; }
void fx_view_fill(JsVar *, JsVar *) {}
void fx_view_byteLength(JsVar *, JsVar *) {}
JsVar *fx_number_toFixed(JsVar *, JsVarInt) { return nullptr; }
JsVar *fx_object_toString(JsVar *) { return nullptr; }
JsVar *fx_object_valueOf(JsVar *) { return nullptr; }

// A class whose instances find their members through "__proto__".constructor.
JSW_CLASS(Err, fx_err_ctor, 0x0009);
JsVar *fx_err_ctor(JsVar *) { return nullptr; }
JSW_METHOD(Err, "describe", fx_err_describe, 0x8001);
// Shares the function of "describe" on purpose: Object also has a "valueOf", so getting
// fx_err_describe for that name proves that Err's list was searched first.
JSW_METHOD(Err, "valueOf", fx_err_describe, 0x8001);
JsVar *fx_err_describe(JsVar *) { return nullptr; }

// Hooks, declared out of order: the tables run them in the libraries' order.
namespace {
// Shared by all the hooks below. Each appends its tag and a space, so the text records which hooks
// ran and in what order; a test must clear it before each pass.
std::string hookLog;
} // namespace
JSW_IDLE(network, fx_net_idle);
// False reports that the hook had no work. Only the waveform hook returns true, so the combined
// result of an idle pass depends on that one alone.
bool fx_net_idle() {
  hookLog += "net ";
  return false;
}
JSW_INIT(network, fx_net_init);
void fx_net_init() { hookLog += "net "; }
JSW_KILL(network, fx_net_kill);
void fx_net_kill() { hookLog += "net "; }
JSW_INIT(graphics, fx_gfx_init);
// Declared after the network's init hook but expected before it, which shows that the order does
// not come from the declarations.
void fx_gfx_init() { hookLog += "gfx "; }
JSW_IDLE(graphics, fx_gfx_idle);
bool fx_gfx_idle() {
  hookLog += "gfx ";
  return false;
}
JSW_KILL(file, fx_file_kill);
void fx_file_kill() { hookLog += "file "; }
JSW_IDLE(waveform, fx_wave_idle);
// The one idle hook that reports work. It is expected second of four, so a pass that stopped at
// the first true result would leave out "gfx net ".
bool fx_wave_idle() {
  hookLog += "wave ";
  return true;
}
JSW_KILL(pipe, fx_pipe_kill);
void fx_pipe_kill() { hookLog += "pipe "; }
JSW_IDLE(pipe, fx_pipe_idle);
bool fx_pipe_idle() {
  hookLog += "pipe ";
  return false;
}

namespace {

const JswTables &fix = jswFixtureTables;

// Brings functions of different signatures to one pointer type so that they can be compared. The
// result is good for equality only; a call needs the matching argument spec as well.
template <class F> JsNativeFunction entryOf(F *fn) {
  return reinterpret_cast<JsNativeFunction>(fn);
}

// Adds only static helpers to the pool fixture. Those that return a JsVar pointer return it
// locked, so each caller wraps the result in JsvLocked to release it.
class Wrapper : public PoolTest {
protected:
  // A new object with the given child (the value is not consumed).
  static JsVar *objectWith(const char *key, JsVar *value) {
    JsVar *o = jsvNewWithFlags(JSV_OBJECT);
    // The object takes its own reference to the value, so callers go on using and releasing
    // theirs, as the tests do with err and errProto.
    jsvObjectSetChild(o, key, value);
    return o;
  }
  static JsVar *view(uint8_t type) {
    JsVar *v = jsvNewWithFlags(JSV_ARRAYBUFFER);
    // The byte at offset 4 of the cell's data holds the view type. The cast is explicit because
    // values such as 0x81 do not fit a signed char.
    jsvCharData(v)[4] = static_cast<char>(type);
    return v;
  }
  // The native entry point a lookup returned, or null when it is not a native function.
  static JsNativeFunction found(JsVar *parent, const char *name) {
    // The cell is released on return, but the pointer read from it is a code address and stays
    // valid. A null result covers both a missing name and an entry that gave a plain value.
    JsvLocked v(jswFindBuiltInFunction(parent, name, fix));
    return jsvIsNativeFunction(v.get()) ? jsvGetNativeFunctionPtr(v.get()) : nullptr;
  }
  static JsVar *classObject(const char *name) { return jswFindBuiltInFunction(nullptr, name, fix); }
};

// ---- lookup -------------------------------------------------------------------------------------
TEST_F(Wrapper, GlobalsArePinNamesFirstThenTheGlobalList) {
  // A null parent asks for a global. Pin names are tried first, so "D4" gives a pin value with the
  // number 4 although no declaration above mentions it.
  JsvLocked d4(jswFindBuiltInFunction(nullptr, "D4", fix));
  ASSERT_TRUE(jsvIsPin(d4.get()));
  EXPECT_EQ(jsvGetInteger(d4.get()), 4);
  JsvLocked led(jswFindBuiltInFunction(nullptr, "LED1", fix));
  EXPECT_TRUE(jsvIsPin(led.get()) && jsvGetInteger(led.get()) == 16);

  // The root object as parent must reach the same global list as a null parent does.
  JsvLocked root(jsvNewWithFlags(JSV_ROOT));
  JsvLocked twice(jswFindBuiltInFunction(root.get(), "twice", fix));
  ASSERT_TRUE(jsvIsNativeFunction(twice.get()));
  EXPECT_EQ(jsvGetNativeFunctionPtr(twice.get()), entryOf(&fx_twice));
  // The cell carries the argument spec from the declaration as well as the address; a call needs
  // both.
  EXPECT_EQ(jsvGetNativeArgSpec(twice.get()), 0x0024);
  JsvLocked high(jswFindBuiltInFunction(nullptr, "HIGH", fix));
  EXPECT_TRUE(jsvIsSimpleInt(high.get()) && jsvGetInteger(high.get()) == 1);

  // "twicee" and "twic" are one letter too long and too short, which catches a comparison that
  // stops at a prefix. "D32" has the form of a pin name but is none, and "describe" exists only in
  // a prototype list.
  for (const char *missing : {"twicee", "twic", "", "D32", "fixlib", "describe"})
    EXPECT_EQ(jswFindBuiltInFunction(nullptr, missing, fix), nullptr) << missing;
}

TEST_F(Wrapper, ImmediatesAreValuesAndMethodsAreNewCellsEachTime) {
  JsvLocked calc(classObject("Calc"));
  ASSERT_TRUE(jsvIsNativeFunction(calc.get()));
  // Taken after the Calc cell exists, so the difference measured below belongs to the "PI" lookup
  // alone.
  JsVarRef before = jsvGetMemoryUsage();
  JsvLocked pi(jswFindBuiltInFunction(calc.get(), "PI", fix));
  ASSERT_TRUE(jsvIsFloat(pi.get()));
  EXPECT_EQ(jsvGetFloat(pi.get()), 3.141592653589793);
  EXPECT_EQ(jsvGetMemoryUsage(), before + 1) << "only the number cell";

  // Both results stay locked while they are compared. If the first were released before the second
  // lookup, its cell could be reused and the two addresses might be equal.
  JsvLocked a(jswFindBuiltInFunction(calc.get(), "add", fix));
  JsvLocked b(jswFindBuiltInFunction(calc.get(), "add", fix));
  ASSERT_TRUE(jsvIsNativeFunction(a.get()) && jsvIsNativeFunction(b.get()));
  EXPECT_NE(a.get(), b.get());

  // Getters receive the parent as `this`.
  JsvLocked str(jsvNewFromString("abcde"));
  JsvLocked len(jswFindBuiltInFunction(str.get(), "length", fix));
  EXPECT_EQ(jsvGetInteger(len.get()), 5);
  // The array holds the five-character string twice, so its length of 2 cannot be confused with
  // the string's 5.
  JsVar *items[] = {str.get(), str.get()};
  JsvLocked arr(jsvNewArray(items, 2));
  JsvLocked alen(jswFindBuiltInFunction(arr.get(), "length", fix));
  EXPECT_EQ(jsvGetInteger(alen.get()), 2) << "Array.prototype's length, not String's";
}

TEST_F(Wrapper, ClassObjectsUseTheirStaticListThenTheirKind) {
  // A class object is a native function whose entry point leads to its class record. The search
  // goes through that class's static list, then Function's list, then Object's.
  JsvLocked array(classObject("Array"));
  EXPECT_EQ(found(array.get(), "isArray"), entryOf(&fx_array_isArray));
  EXPECT_EQ(found(array.get(), "call"), entryOf(&fx_function_call)) << "a class is a function";
  EXPECT_EQ(found(array.get(), "valueOf"), entryOf(&fx_object_valueOf));
  EXPECT_EQ(found(array.get(), "toString"), entryOf(&fx_object_toString))
      << "the class object is not an array";
  JsvLocked calc(classObject("Calc"));
  // Calc is also a native function, so this fails if static lists are searched without first
  // matching the entry point to its own class.
  EXPECT_EQ(found(calc.get(), "isArray"), nullptr) << "another class's static list";
  // A native function that is no class: only the kind lists.
  JsvLocked twice(jswFindBuiltInFunction(nullptr, "twice", fix));
  // The entry point of "twice" belongs to no class record, so there is no static list to search
  // and "PI" stays unknown.
  EXPECT_EQ(found(twice.get(), "PI"), nullptr);
  EXPECT_EQ(found(twice.get(), "call"), entryOf(&fx_function_call));
}

TEST_F(Wrapper, ValuesFindTheirKindsListBeforeObjectPrototype) {
  JsvLocked str(jsvNewFromString("x")), fn(jsvNewWithFlags(JSV_FUNCTION));
  JsvLocked pin(jsvNewFromPin(3)), integer(jsvNewFromInteger(5)), dbl(jsvNewFromFloat(1.5));
  JsvLocked boolean(jsvNewFromBool(true)), arr(jsvNewWithFlags(JSV_ARRAY));
  // The same kind of cell with two type bytes: 0x01 is a typed array and 0x81 a plain ArrayBuffer,
  // and the cases below expect different members for them.
  JsvLocked typed(view(0x01)), plain(view(0x81)), obj(jsvNewWithFlags(JSV_OBJECT));
  // The pointers are borrowed from the JsvLocked variables above, which outlive the table. A null
  // expect means that the name must not be found.
  struct Case {
    JsVar *parent;
    const char *name;
    JsNativeFunction expect;
  } cases[] = {
      {str.get(), "charAt", entryOf(&fx_string_charAt)},
      {str.get(), "valueOf", entryOf(&fx_object_valueOf)},
      {fn.get(), "call", entryOf(&fx_function_call)},
      {pin.get(), "read", entryOf(&fx_pin_read)},
      {pin.get(), "toFixed", entryOf(&fx_number_toFixed)},
      {typed.get(), "fill", entryOf(&fx_view_fill)},
      {plain.get(), "fill", nullptr},
      {plain.get(), "byteLength", entryOf(&fx_view_byteLength)},
      {typed.get(), "byteLength", entryOf(&fx_view_byteLength)},
      {plain.get(), "toString", entryOf(&fx_object_toString)},
      {integer.get(), "toFixed", entryOf(&fx_number_toFixed)},
      {dbl.get(), "toFixed", entryOf(&fx_number_toFixed)},
      {boolean.get(), "toFixed", nullptr},
      {integer.get(), "valueOf", entryOf(&fx_object_valueOf)},
      {arr.get(), "toString", entryOf(&fx_array_toString)},
      {arr.get(), "valueOf", entryOf(&fx_object_valueOf)},
      {arr.get(), "charAt", nullptr},
      {obj.get(), "toString", entryOf(&fx_object_toString)},
      {obj.get(), "length", nullptr},
  };
  // The cases pair a hit in the value's own list with a fall through to Object's. A pin also
  // reaches Number's "toFixed", while a boolean does not.
  for (const Case &c : cases)
    EXPECT_EQ(found(c.parent, c.name), c.expect)
        << jswGetBasicObjectName(c.parent) << "." << c.name;
}

TEST_F(Wrapper, InstancesAndPrototypesFindTheirClassByNativeConstructor) {
  JsvLocked err(classObject("Err")), array(classObject("Array"));
  // The class is found by steps: the instance's "__proto__", that object's "constructor", then the
  // native entry point matched against the class records. These two objects build exactly that
  // chain.
  JsvLocked errProto(objectWith("constructor", err.get()));
  JsvLocked instance(objectWith("__proto__", errProto.get()));
  EXPECT_EQ(found(instance.get(), "describe"), entryOf(&fx_err_describe));
  EXPECT_EQ(found(instance.get(), "valueOf"), entryOf(&fx_err_describe)) << "before Object's";
  EXPECT_EQ(found(instance.get(), "toString"), entryOf(&fx_object_toString));
  // A prototype has no "__proto__" here, so its own "constructor" child must be enough to identify
  // the class.
  EXPECT_EQ(found(errProto.get(), "describe"), entryOf(&fx_err_describe)) << "Err.prototype itself";

  // Classes chosen by kind are not found through "__proto__": an object is no array.
  JsvLocked arrayProto(objectWith("constructor", array.get()));
  // The chain has the same shape as for Err, yet "length" must stay unknown: its getter expects a
  // real array as parent, and this is a plain object.
  JsvLocked fake(objectWith("__proto__", arrayProto.get()));
  EXPECT_EQ(found(fake.get(), "length"), nullptr);
  // But Array.prototype itself reaches its own members.
  EXPECT_EQ(found(arrayProto.get(), "toString"), entryOf(&fx_array_toString));

  // A JavaScript constructor, or one that is no class, leaves only Object.prototype.
  JsvLocked jsFn(jsvNewWithFlags(JSV_FUNCTION)),
      twice(jswFindBuiltInFunction(nullptr, "twice", fix));
  // The first constructor is a JavaScript function cell and the second is native but in no class
  // record. Neither identifies a class, so only Object's members remain.
  for (JsVar *ctor : {jsFn.get(), twice.get()}) {
    JsvLocked proto(objectWith("constructor", ctor));
    JsvLocked obj(objectWith("__proto__", proto.get()));
    EXPECT_EQ(found(obj.get(), "describe"), nullptr);
    EXPECT_EQ(found(obj.get(), "toString"), entryOf(&fx_object_toString));
  }
}

// ---- classes, libraries and lists ---------------------------------------------------------------
TEST_F(Wrapper, BuiltInObjectsAndLibraries) {
  for (const char *name : {"Calc", "Array", "Object", "Err"})
    EXPECT_TRUE(jswIsBuiltInObject(name, fix)) << name;
  // "String" has a prototype list but no class declaration, so it is not a built-in object. "Cal"
  // and "Calcx" check that the whole name is compared.
  for (const char *name : {"fixlib", "twice", "String", "Cal", "Calcx", ""})
    EXPECT_FALSE(jswIsBuiltInObject(name, fix)) << name;

  EXPECT_EQ(jswGetBuiltInLibrary("Calc", fix), nullptr);
  EXPECT_EQ(jswGetBuiltInLibrary("nolib", fix), nullptr);
  ASSERT_NE(jswGetBuiltInLibrary("fixlib", fix), nullptr);
  // The library comes back as a native function cell, so its members are found through its static
  // list just as a class object's are.
  JsvLocked lib(jswNewBuiltInLibrary("fixlib", fix));
  ASSERT_TRUE(jsvIsNativeFunction(lib.get()));
  EXPECT_EQ(found(lib.get(), "open"), entryOf(&fx_fixlib_open));
  EXPECT_EQ(jswFindBuiltInFunction(nullptr, "fixlib", fix), nullptr) << "no global";
  // The entry point is called directly with no parent and no arguments, using the address and spec
  // held by the cell.
  JsvLocked made(jsnCallFunction(jsvGetNativeFunctionPtr(lib.get()), jsvGetNativeArgSpec(lib.get()),
                                 nullptr, nullptr, 0));
  EXPECT_TRUE(jsvIsObject(made.get()) && jsvGetChildren(made.get()) == 0)
      << "a namespace's entry point makes an empty object";
}

TEST_F(Wrapper, SymbolListsForListingNames) {
  JsvLocked root(jsvNewWithFlags(JSV_ROOT)), calc(classObject("Calc")), array(classObject("Array"));
  JsvLocked err(classObject("Err")), obj(jsvNewWithFlags(JSV_OBJECT)), str(jsvNewFromString("s"));
  JsvLocked errProto(objectWith("constructor", err.get())), pin(jsvNewFromPin(1));
  JsvLocked num(jsvNewFromFloat(2.5)), typed(view(0x12)), plain(view(0x81));
  const JswClass *calcClass = jswGetClassByName("Calc", fix);
  const JswClass *arrayClass = jswGetClassByName("Array", fix);
  const JswClass *errClass = jswGetClassByName("Err", fix);
  // Stops the test here if a record is missing, because the expectations below read the lists
  // through these pointers.
  ASSERT_TRUE(calcClass && arrayClass && errClass);

  EXPECT_EQ(jswGetSymbolListForObject(calc.get(), fix), calcClass->staticList);
  EXPECT_EQ(jswGetSymbolListForObject(root.get(), fix), fix.global);
  // A plain object has no list of its own, so this query gives null; Object's members come from
  // the prototype query further down.
  EXPECT_EQ(jswGetSymbolListForObject(obj.get(), fix), nullptr);
  EXPECT_EQ(jswGetSymbolListForObject(err.get(), fix), nullptr) << "Err has no static members";

  // For a class object this query gives the list of its prototype, unlike the member lookup, which
  // treats the class as a function and finds Object's "toString" on it.
  EXPECT_EQ(jswGetSymbolListForObjectProto(array.get(), fix), fix.arrayProto);
  EXPECT_EQ(jswGetSymbolListForObjectProto(err.get(), fix), errClass->protoList);
  EXPECT_EQ(jswGetSymbolListForObjectProto(errProto.get(), fix), errClass->protoList);
  // Calc has no prototype members, so it is listed as the function it is.
  EXPECT_EQ(jswGetSymbolListForObjectProto(calc.get(), fix), fix.functionProto);
  EXPECT_EQ(jswGetSymbolListForObjectProto(str.get(), fix), fix.stringProto);
  EXPECT_EQ(jswGetSymbolListForObjectProto(pin.get(), fix), fix.pinProto);
  EXPECT_EQ(jswGetSymbolListForObjectProto(num.get(), fix), fix.numberProto);
  EXPECT_EQ(jswGetSymbolListForObjectProto(typed.get(), fix), fix.arrayBufferViewProto);
  // A plain ArrayBuffer is listed with Object's members, although the lookup by name finds
  // "byteLength" on it.
  EXPECT_EQ(jswGetSymbolListForObjectProto(plain.get(), fix), fix.objectProto);
  EXPECT_EQ(jswGetSymbolListForObjectProto(obj.get(), fix), fix.objectProto);
  EXPECT_EQ(jswGetSymbolListForObjectProto(nullptr, fix), fix.objectProto);
}

// ---- integrity of every generated set of tables -------------------------------------------------
// Each list is sorted in strcmp order and each entry is what the lookup finds for its name on a
// value the list serves; class records are sorted and their entry points tell them apart.
void checkTables(const JswTables &t, const char *which) {
  // Adds the name of the table set to each failure message, since the same checks run on two sets.
  SCOPED_TRACE(which);
  for (unsigned l = 0; l < t.symbolTableCount; l++) {
    const JswSymbolList *list = t.symbolTables[l];
    for (unsigned i = 0; i < list->symbolCount; i++) {
      const char *name = jswGetSymbolName(list, i);
      if (i) {
        // Strictly less also rules out duplicates, of which only one could be found by name.
        EXPECT_LT(std::strcmp(jswGetSymbolName(list, i - 1), name), 0) << name;
      }
      // Compares addresses, so finding an equal name in another record is not enough: it must be
      // this very entry.
      EXPECT_EQ(jswFindInList(list, name), &list->symbols[i]) << name;
      EXPECT_TRUE(jsnIsValidSpec(list->symbols[i].functionSpec)) << name;
    }
  }
  for (unsigned i = 0; i < t.global->symbolCount; i++) {
    const char *name = jswGetSymbolName(t.global, i);
    // Pins are tried before the global list, so a global that shares a pin's name could never be
    // reached.
    EXPECT_EQ(jshGetPinFromString(name), NO_PIN) << name << " is hidden by the pin of that name";
  }
  for (unsigned i = 0; i < t.classCount; i++) {
    const JswClass &c = t.classes[i];
    if (i) {
      EXPECT_LT(std::strcmp(t.classes[i - 1].name, c.name), 0) << c.name;
    }
    // A class is recognised by its entry point alone. If two classes shared one, the second could
    // not be told from the first, so each record is compared with those before it.
    for (unsigned j = 0; j < i; j++) EXPECT_NE(t.classes[j].entry, c.entry) << c.name;
    if (c.flags & JSWC_GLOBAL) {
      const JswSymbol *g = jswFindInList(t.global, c.name);
      // The assertion leaves only this function; the caller still goes on to its other checks.
      ASSERT_NE(g, nullptr) << c.name;
      JsNativeFunction fn = g->function; // by value: the record is packed
      EXPECT_EQ(fn, c.entry) << c.name;
    }
  }
}

// Every member of a class's lists is found on an object of that class.
void checkClassesReachable(const JswTables &t) {
  for (unsigned i = 0; i < t.classCount; i++) {
    const JswClass &c = t.classes[i];
    // Builds the same chain a script would produce: a class object, a prototype whose
    // "constructor" is that class, and an instance whose "__proto__" is that prototype.
    JsvLocked cls(jsvNewNativeFunction(c.entry, c.spec));
    JsvLocked proto(jsvNewWithFlags(JSV_OBJECT));
    jsvObjectSetChild(proto.get(), "constructor", cls.get());
    JsvLocked instance(jsvNewWithFlags(JSV_OBJECT));
    jsvObjectSetChild(instance.get(), "__proto__", proto.get());
    // A class without static members has a null list, which the condition skips. The prototype
    // loop below does the same.
    for (unsigned k = 0; c.staticList && k < c.staticList->symbolCount; k++) {
      const char *name = jswGetSymbolName(c.staticList, k);
      // Also fails if some list searched earlier holds the same name, because the lookup would
      // then return a different record.
      EXPECT_EQ(jswFindBuiltInSymbol(cls.get(), name, t), &c.staticList->symbols[k])
          << c.name << "." << name;
    }
    for (unsigned k = 0; c.protoList && k < c.protoList->symbolCount; k++) {
      const char *name = jswGetSymbolName(c.protoList, k);
      EXPECT_EQ(jswFindBuiltInSymbol(proto.get(), name, t), &c.protoList->symbols[k])
          << c.name << ".prototype." << name;
      // Classes chosen by kind do not serve plain objects, as the "fake" array above shows. Their
      // lists are checked on real values of each kind in checkKindsReachable.
      if (!(c.flags & JSWC_BY_KIND)) {
        EXPECT_EQ(jswFindBuiltInSymbol(instance.get(), name, t), &c.protoList->symbols[k])
            << "an instance of " << c.name << ": " << name;
      }
    }
  }
}

// Each kind's list is the first one a value of that kind consults.
void checkKindsReachable(const JswTables &t) {
  JsvLocked str(jsvNewFromString("s")), fn(jsvNewWithFlags(JSV_FUNCTION)), pin(jsvNewFromPin(0));
  JsvLocked typed(jsvNewWithFlags(JSV_ARRAYBUFFER)), num(jsvNewFromInteger(1));
  JsvLocked arr(jsvNewWithFlags(JSV_ARRAY)), obj(jsvNewWithFlags(JSV_OBJECT));
  // Sets the type byte to that of a typed array; with 0x81 the cell would be a plain buffer, which
  // does not reach every member of the view list.
  jsvCharData(typed.get())[4] = 0x01;
  const std::pair<const JswSymbolList *, JsVar *> kinds[] = {
      {t.stringProto, str.get()}, {t.functionProto, fn.get()},
      {t.pinProto, pin.get()},    {t.arrayBufferViewProto, typed.get()},
      {t.numberProto, num.get()}, {t.arrayProto, arr.get()},
      {t.objectProto, obj.get()},
  };
  // A set of tables may lack a list for some kind, so a null list counts as nothing to check.
  for (auto [list, value] : kinds)
    for (unsigned k = 0; list && k < list->symbolCount; k++)
      EXPECT_EQ(jswFindBuiltInSymbol(value, jswGetSymbolName(list, k), t), &list->symbols[k])
          << jswGetBasicObjectName(value) << "." << jswGetSymbolName(list, k);
}

TEST_F(Wrapper, GeneratedTablesAreSortedAndEveryMemberReachable) {
  // The fixture and the interpreter's own tables go through the same checks, so a bad declaration
  // in a real module fails here too.
  for (const JswTables *t : {&jswFixtureTables, &jswTables}) {
    checkTables(*t, t == &jswTables ? "interpreter" : "fixture");
    checkClassesReachable(*t);
    checkKindsReachable(*t);
  }
  // The fixture's lists as declared: the global list holds its functions and global classes.
  EXPECT_EQ(fix.global->symbolCount, 6u); // Array Calc Err HIGH Object twice
  EXPECT_EQ(std::string(jswGetSymbolName(fix.global, 0)), "Array");
  EXPECT_EQ(std::string(jswGetSymbolName(fix.global, 5)), "twice") << "byte order: lower case last";
}

// ---- class names and hooks ----------------------------------------------------------------------
TEST_F(Wrapper, BasicObjectNames) {
  JsvLocked fn(jsvNewWithFlags(JSV_FUNCTION)), pin(jsvNewFromPin(2)),
      obj(jsvNewWithFlags(JSV_OBJECT));
  JsvLocked root(jsvNewWithFlags(JSV_ROOT)), i(jsvNewFromInteger(1)), d(jsvNewFromFloat(0.5));
  JsvLocked b(jsvNewFromBool(false)), arr(jsvNewWithFlags(JSV_ARRAY)), s(jsvNewFromString("s"));
  // A null value of the language and a null pointer are different inputs; neither has a class
  // name.
  JsvLocked null(jsvNewWithFlags(JSV_NULL)), native(jswFindBuiltInFunction(nullptr, "twice", fix));
  const std::pair<JsVar *, const char *> values[] = {
      {fn.get(), "Function"}, {native.get(), "Function"}, {pin.get(), "Pin"},
      {obj.get(), "Object"},  {root.get(), "Object"},     {i.get(), "Number"},
      {d.get(), "Number"},    {b.get(), "Boolean"},       {arr.get(), "Array"},
      {s.get(), "String"},    {null.get(), nullptr},      {nullptr, nullptr},
  };
  // EXPECT_STREQ accepts two null pointers as equal, which the last two rows rely on. The message
  // replaces a null name because it must not be streamed as text.
  for (auto [v, name] : values)
    EXPECT_STREQ(jswGetBasicObjectName(v), name) << (name ? name : "(none)");

  const std::pair<uint8_t, const char *> views[] = {
      {0x01, "Uint8Array"},   {0x02, "Uint16Array"},  {0x04, "Uint32Array"},
      {0x11, "Int8Array"},    {0x12, "Int16Array"},   {0x14, "Int32Array"},
      {0x24, "Float32Array"}, {0x28, "Float64Array"}, {0x41, "Uint8ClampedArray"},
      {0x81, "ArrayBuffer"},  {0x00, nullptr},        {0x08, nullptr},
  };
  for (auto [type, name] : views) {
    JsvLocked v(view(type));
    // Without the conversion to int the type byte would be printed as a character.
    EXPECT_STREQ(jswGetBasicObjectName(v.get()), name) << int(type);
    if (name) {
      // Among the named types only ArrayBuffer, 0x81, has the top bit set, so it alone is expected
      // to go straight to Object.
      bool typedArray = !(type & 0x80);
      EXPECT_STREQ(jswGetBasicObjectPrototypeName(name), typedArray ? "ArrayBufferView" : "Object");
    }
  }
  EXPECT_STREQ(jswGetBasicObjectPrototypeName("ArrayBufferView"), "Object");
  EXPECT_STREQ(jswGetBasicObjectPrototypeName("Array"), "Object");
  // Object ends the chain. Uint8Array, for example, leads to ArrayBufferView, then Object, then
  // null.
  EXPECT_EQ(jswGetBasicObjectPrototypeName("Object"), nullptr);
}

TEST_F(Wrapper, HooksRunInTheLibrariesOrder) {
  hookLog.clear();
  jswInit(fix);
  // Both hooks ran once, graphics first, although the network's was declared first.
  EXPECT_EQ(hookLog, "gfx net ");
  hookLog.clear();
  jswKill(fix);
  // The kill hooks were declared as network, file, pipe, and here they run in just the opposite
  // order.
  EXPECT_EQ(hookLog, "pipe file net ");
  hookLog.clear();
  // The first hook returns false, the second true and the last two false, so the result must
  // combine them all and not simply be the last one.
  EXPECT_TRUE(jswIdle(fix)) << "the waveform hook did work";
  EXPECT_EQ(hookLog, "pipe wave gfx net ") << "every idle hook runs";
}

} // namespace

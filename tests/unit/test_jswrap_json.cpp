// JSON writer and reader: layouts for each flag word the system uses, cycles, typed arrays,
// functions, device objects, the lenient reader's accepted and rejected texts, and inputs nested
// or sized to break a careless implementation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "jsdevices.h"
#include "jsparse.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrap_json.h"
#include "pool_check.h"

namespace {

// Builds values in the variable pool, turns them into text or back, and compares the result with
// exact strings. Most tests get a value from parse(), hold it in a JsvLocked and pass it to json()
// with a flag word; others call the script-level JSON functions directly. Errors reach the tests
// as console output, which raised() captures. A test that builds cycles or very deep chains has to
// take them apart before it ends, so that the pool can empty. Two pieces of global state, the
// interrupt flag and jsErrorFlags, are put back by the tests that change them.
class Json : public PoolTest {};

// Copies through the iterator, one character at a time, so a string spread over several cells
// comes back whole and a zero byte does not end it.
std::string stringOf(JsVar *v) {
  std::string s;
  for (JsvStringIter it(v, 0); it.has(); it.next()) s += it.ch();
  return s;
}

// jsfGetJSON appends to the string it is given, so each call starts with a new empty one.
std::string json(JsVar *v, JSONFlags flags) {
  JsvLocked str(jsvNewFromEmptyString());
  jsfGetJSON(v, str.get(), flags);
  return stringOf(str.get());
}

JsVar *newString(const std::string &s) { return jsvNewFromStringBuf(s.data(), s.size()); }

// The caller gets a locked value and has to release it, which the tests do with JsvLocked. A null
// pointer stands for undefined, whether the text was no value or raised an error.
[[nodiscard]] JsVar *parse(const std::string &text) {
  JsvLocked str(newString(text));
  return jswrap_json_parse(str.get(), nullptr);
}

// Runs f with the console captured; returns what it printed.
template <typename F> std::string printed(F f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// The errors f raised, as text. Until the executor keeps exceptions, a raised error is reported
// on the console as "ERROR: <type>: <message>".
template <typename F> std::string raised(F f) { return printed(f); }

// Collects text written through a formatter callback.
void appendTo(const char *text, void *s) { *static_cast<std::string *>(s) += text; }

// The lock on value passes to this call, so the caller must not release it again. A null value
// stores the key with undefined.
void setChild(JsVar *obj, const char *name, JsVar *value) {
  jsvObjectSetChildAndUnLock(obj, name, value);
}

// A JavaScript function with the given parameters and body text (none: no body).
[[nodiscard]] JsVar *newFunction(std::vector<const char *> params, const char *body,
                                 bool singleExpression = false) {
  JsVar *fn = jsvNewWithFlags(singleExpression ? JSV_FUNCTION_RETURN : JSV_FUNCTION);
  // Parameters are added as children in the order given, and the writer prints them in that order.
  // Each name must be marked as a parameter before it is added.
  for (const char *p : params) {
    JsvLocked name(jsvNewFromString(p));
    jsvMakeFunctionParameter(name.get());
    jsvAddName(fn, name.get());
  }
  // The key is written as two literals because c is a hex digit: joined together, the escape would
  // run on into the name and no longer mean the single byte 0xFF.
  if (body)
    setChild(fn,
             "\xFF"
             "cod",
             jsvNewFromString(body));
  return fn;
}

// ---- JSON.stringify -----------------------------------------------------------------------------

TEST_F(Json, StringifyLeavesOutFunctionsAndUndefinedAndNullsHoles) {
  JsvLocked obj(jsvNewWithFlags(JSV_OBJECT));
  setChild(obj.get(), "a", jsvNewFromInteger(1));
  setChild(obj.get(), "b", jsvNewFromString("x"));
  setChild(obj.get(), "c", nullptr);
  setChild(obj.get(), "f", newFunction({}, nullptr));
  EXPECT_EQ(stringOf(JsvLocked(jswrap_json_stringify(obj.get(), nullptr, nullptr)).get()),
            "{\"a\":1,\"b\":\"x\"}");

  JsvLocked arr(jsvNewWithFlags(JSV_ARRAY));
  jsvArrayPushAndUnLock(arr.get(), jsvNewFromInteger(1));
  jsvArrayPush(arr.get(), nullptr);
  jsvArrayPushAndUnLock(arr.get(), newFunction({}, nullptr));
  jsvSetArrayLength(arr.get(), 5); // two holes at the end
  // Inside an array the undefined entry, the function and the holes turn into null, since leaving
  // them out would move the later elements. In the object above they simply disappear.
  EXPECT_EQ(stringOf(JsvLocked(jswrap_json_stringify(arr.get(), nullptr, nullptr)).get()),
            "[1,null,null,null,null]");

  JsvLocked undef(jswrap_json_stringify(nullptr, nullptr, nullptr));
  EXPECT_EQ(undef.get(), nullptr) << "undefined has no JSON text";
}

TEST_F(Json, StringifyWritesNullForNumbersJsonCannotHold) {
  JsvLocked arr(jsvNewWithFlags(JSV_ARRAY));
  jsvArrayPushAndUnLock(arr.get(), jsvNewFromFloat(std::nan("")));
  jsvArrayPushAndUnLock(arr.get(), jsvNewFromFloat(HUGE_VAL));
  jsvArrayPushAndUnLock(arr.get(), jsvNewFromFloat(-HUGE_VAL));
  jsvArrayPushAndUnLock(arr.get(), jsvNewFromFloat(-2.5));
  EXPECT_EQ(json(arr.get(), JSONF_FOR_STRINGIFY), "[null,null,null,-2.5]");
  // The same array under the console flags keeps the names of these numbers, so the null is a
  // choice of the flag word and not of the number conversion.
  EXPECT_EQ(json(arr.get(), JSONF_FOR_CONSOLE), "[ NaN, Infinity, -Infinity, -2.5 ]");
}

// Texts that JSON.parse reads and JSON.stringify writes back unchanged.
TEST_F(Json, ParseThenStringifyRoundTrips) {
  const char *texts[] = {
      "{\"a\":1,\"b\":\"x\"}",
      "[1,2.5,-3,true,false,null]",
      "{\"list\":[{\"x\":[]},{}],\"s\":\"q\\\"b\\\\n\\n\\t\\u0001\"}",
      "{\"1\":\"one\",\"01\":\"not an index\",\"\":0}",
      "1e+21",
      "\"\"",
      ("[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1"
       "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"),
  };
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    JsvLocked value(parse(text));
    // The temporary lock lasts until the end of the full expression, so the text is copied out
    // before the string is freed.
    EXPECT_EQ(stringOf(JsvLocked(jswrap_json_stringify(value.get(), nullptr, nullptr)).get()),
              text);
  }
}

// ---- layouts ------------------------------------------------------------------------------------

struct LayoutCase {
  const char *value; // read with JSON.parse
  JSONFlags flags;
  const char *expected;
};

TEST_F(Json, LayoutsOfEachFlagWord) {
  // The case table keeps bare pointers into this string and the next, so both have to outlive it.
  const std::string twenty = "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19]";
  const std::string fifty = "\"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMN\"";
  // Abbreviation shows the first five and last five of twenty elements but leaves fifteen alone,
  // and cuts the fifty characters to seventeen at each end. For objects under the console flags,
  // four simple properties share the first line and the fifth and sixth each get their own.
  const LayoutCase cases[] = {
      {"{\"a\":1,\"b\":[1,2]}", JSONF_FOR_CONSOLE, "{ \"a\": 1, \n  \"b\": [ 1, 2 ]\n }"},
      {"{\"a\":1,\"b\":[1,2]}", JSONF_NONE, "{\"a\":1,\"b\":[1,2]}"},
      {"{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6}", JSONF_FOR_CONSOLE,
       "{ \"a\": 1, \"b\": 2, \"c\": 3, \"d\": 4, \n  \"e\": 5, \n  \"f\": 6 }"},
      // The property after a non-simple one starts a new line too.
      {"{\"o\":{},\"n\":1}", JSONF_FOR_PRINT, "{ \n  \"o\": {  }, \n  \"n\": 1 }"},
      {twenty.c_str(), JSONF_FOR_CONSOLE, "[ 0, 1, 2, 3, 4,  ... 15, 16, 17, 18, 19 ]"},
      {twenty.c_str(), JSONF_FOR_DUMP,
       "[ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19 ]"},
      {"[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14]", JSONF_ABBREVIATE,
       "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14]"},
      {fifty.c_str(), JSONF_FOR_CONSOLE, "\"abcdefghijklmnopq\" ... \"789ABCDEFGHIJKLMN\""},
      {fifty.c_str(), JSONF_FOR_DUMP, fifty.c_str()},
      // Nesting: each level indents two more spaces; a simple element after a non-simple one
      // goes back onto a line of its own.
      {"{\"a\":{\"b\":{\"c\":1}}}", JSONF_FOR_DUMP,
       "{ \n  \"a\": { \n    \"b\": { \"c\": 1 }\n   }\n }"},
      {"[[1],2,[3]]", JSONF_FOR_PRINT, "[ \n  [ 1 ], \n  2, \n  [ 3 ]\n ]"},
      {"[\"s\",1]", JSONF_NEWLINES, "[\n  \"s\",\n  1]"},
      // Abbreviation text where a line break is pending.
      {"[[0],1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]", JSONF_NEWLINES | JSONF_ABBREVIATE,
       "[\n  [0],\n  1,2,3,4, ... 11,12,13,14,15]"},
      {"[[0],1,2,3,[4],5,6,7,8,9,10,11,12,13,14,15]", JSONF_NEWLINES | JSONF_ABBREVIATE,
       "[\n  [0],\n  1,2,3,\n  [4],\n   ... 11,12,13,14,15]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.value) + " with flags " + std::to_string(c.flags));
    JsvLocked value(parse(c.value));
    // Null here means that the case's own text was not readable; stopping keeps that apart from a
    // layout that differs.
    ASSERT_TRUE(value);
    EXPECT_EQ(json(value.get(), c.flags), c.expected);
  }
}

TEST_F(Json, LevelBitsInTheFlagsIndentTheWholeValue) {
  JsvLocked value(parse("{\"a\":[1]}"));
  // The nesting level lives in the upper part of the flag word. Starting at level 2, the property
  // is indented by 2 * 3 = 6 spaces and the closing brace by 2 * 2 + 1 = 5.
  EXPECT_EQ(json(value.get(), JSONF_FOR_DUMP + 2 * JSONF_LEVEL_ONE),
            "{ \n      \"a\": [ 1 ]\n     }");
}

TEST_F(Json, InternalKeysAreNeverWritten) {
  JsvLocked obj(parse("{\"a\":1}"));
  // Three kinds of key are hidden: those that start with the byte 0xFF, __proto__ and constructor.
  // They stay out of the console layout too, not just out of compact JSON.
  setChild(obj.get(),
           "\xFF"
           "hid",
           jsvNewFromInteger(2));
  setChild(obj.get(), "__proto__", jsvNewWithFlags(JSV_OBJECT));
  setChild(obj.get(), "constructor", jsvNewFromInteger(3));
  EXPECT_EQ(json(obj.get(), JSONF_NONE), "{\"a\":1}");
  EXPECT_EQ(json(obj.get(), JSONF_FOR_CONSOLE), "{ \"a\": 1 }");
}

TEST_F(Json, BasicValuesAndNamesPrintAsTheirText) {
  JsvLocked pin(jsvNewFromPin(16));
  EXPECT_EQ(json(pin.get(), JSONF_NONE), "D16");
  JsvLocked obj(parse("{\"key\":7}"));
  // The lookup returns the name cell and not the value 7 stored under it, which is why the key's
  // text is printed.
  JsvLocked name(jsvFindChildFromString(obj.get(), "key", false));
  EXPECT_EQ(json(name.get(), JSONF_NONE), "key") << "a name prints as its text, unquoted";
  JsvLocked arr(parse("[5,6]"));
  JsvLocked index(jsvGetFirstName(arr.get()));
  EXPECT_EQ(json(index.get(), JSONF_NONE), "0");
  JsvLocked big(jsvNewFromFloat(1e300));
  EXPECT_EQ(json(big.get(), JSONF_NONE), "1e+300");
}

// ---- cycles -------------------------------------------------------------------------------------

TEST_F(Json, ValueInsideItselfPrintsTheLimitTextAndMarksAreCleared) {
  JsvLocked o(jsvNewWithFlags(JSV_OBJECT));
  jsvUnLock(jsvObjectSetChild(o.get(), "self", jsvLockAgain(o.get())));
  EXPECT_EQ(json(o.get(), JSONF_NONE), "{\"self\": ... }");
  // Written a second time because a mark left behind by the first pass would make the whole object
  // look like a cycle and print just the limit text.
  EXPECT_EQ(json(o.get(), JSONF_NONE), "{\"self\": ... }") << "the visit mark was left set";
  EXPECT_FALSE(o->flags & JSV_RECURSION_MARK);

  // The same value twice side by side is no cycle: both are written in full.
  JsvLocked shared(parse("[1]"));
  JsvLocked pair(jsvNewWithFlags(JSV_ARRAY));
  // The mark has to be cleared on leaving the first [1], or its twin would be cut off. The third
  // element is the array that is still being written, so that one is replaced.
  jsvArrayPush(pair.get(), shared.get());
  jsvArrayPush(pair.get(), shared.get());
  jsvArrayPush(pair.get(), pair.get());
  EXPECT_EQ(json(pair.get(), JSONF_NONE), "[[1],[1], ... ]");
  jsvRemoveAllChildren(o.get()); // break the cycles so the pool empties without a collection
  jsvRemoveAllChildren(pair.get());
}

// ---- typed arrays -------------------------------------------------------------------------------

void setElement(JsVar *view, JsVarInt index, double value) {
  JsvLocked v(jsvNewFromFloat(value));
  jsvArrayBufferSet(view, index, v.get());
}

TEST_F(Json, TypedArraysPrintAsConstructorCalls) {
  JsvLocked u8(jsvNewTypedArray(ARRAYBUFFERVIEW_UINT8, 4));
  // With all elements zero the length alone describes the array; a single nonzero element switches
  // to the full list.
  EXPECT_EQ(json(u8.get(), JSONF_NONE), "new Uint8Array(4)");
  setElement(u8.get(), 1, 5);
  EXPECT_EQ(json(u8.get(), JSONF_NONE), "new Uint8Array([0,5,0,0])");
  EXPECT_EQ(json(u8.get(), JSONF_SPACES), "new Uint8Array([0, 5, 0, 0])");

  JsvLocked i16(jsvNewTypedArray(ARRAYBUFFERVIEW_INT16, 2));
  setElement(i16.get(), 0, -2);
  setElement(i16.get(), 1, 256);
  EXPECT_EQ(json(i16.get(), JSONF_NONE), "new Int16Array([-2,256])");
  JsvLocked u32(jsvNewTypedArray(ARRAYBUFFERVIEW_UINT32, 1));
  // This is 2^32 - 1, which a signed 32-bit read would print as -1.
  setElement(u32.get(), 0, 4294967295.0);
  EXPECT_EQ(json(u32.get(), JSONF_NONE), "new Uint32Array([4294967295])");
  JsvLocked f32(jsvNewTypedArray(ARRAYBUFFERVIEW_FLOAT32, 2));
  setElement(f32.get(), 1, 1.5);
  EXPECT_EQ(json(f32.get(), JSONF_NONE), "new Float32Array([0,1.5])");
  JsvLocked f64(jsvNewTypedArray(ARRAYBUFFERVIEW_FLOAT64, 1));
  setElement(f64.get(), 0, -0.0);
  EXPECT_EQ(json(f64.get(), JSONF_NONE), "new Float64Array(1)") << "-0 compares equal to 0";
  JsvLocked buffer(jsvNewTypedArray(ARRAYBUFFERVIEW_PLAIN_ARRAYBUFFER, 3));
  EXPECT_EQ(json(buffer.get(), JSONF_FOR_STRINGIFY), "new ArrayBuffer(3)");

  JsvLocked big(jsvNewTypedArray(ARRAYBUFFERVIEW_UINT8, 20));
  for (int i = 0; i < 20; i++) setElement(big.get(), i, i);
  EXPECT_EQ(json(big.get(), JSONF_FOR_CONSOLE),
            "new Uint8Array([0, 1, 2, 3, 4,  ... 15, 16, 17, 18, 19])");
  EXPECT_EQ(json(big.get(), JSONF_FOR_DUMP), "new Uint8Array([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, "
                                             "11, 12, 13, 14, 15, 16, 17, 18, 19])");

  // A view over part of another view reads from the summed offset.
  JsvLocked bytes(jsvNewTypedArray(ARRAYBUFFERVIEW_PLAIN_ARRAYBUFFER, 8));
  for (int i = 0; i < 8; i++) setElement(bytes.get(), i, 10 + i);
  // The buffer holds 10 to 17. Starting at byte 2 with length 3 gives 12, 13 and 14, so an offset
  // that was ignored would show as 10, 11 and 12.
  JsvLocked middle(jsvNewArrayBufferView(bytes.get(), ARRAYBUFFERVIEW_UINT8, 2, 3));
  EXPECT_EQ(json(middle.get(), JSONF_NONE), "new Uint8Array([12,13,14])");
}

// ---- functions ----------------------------------------------------------------------------------

TEST_F(Json, FunctionsPrintTheirParametersAndBody) {
  // The body of a single-expression function is stored without the word return, and the writer has
  // to add it for the text to be valid source.
  JsvLocked add(newFunction({"a", "b"}, "a+b", true));
  EXPECT_EQ(json(add.get(), JSONF_NONE), "function (a,b) {return a+b}");
  EXPECT_EQ(json(add.get(), JSONF_FOR_CONSOLE), "function (a,b) { ... }");
  EXPECT_EQ(json(add.get(), JSONF_FOR_STRINGIFY), "undefined");

  JsvLocked lines(newFunction({"x"}, "var y = x;\nreturn y;"));
  // A body with a line break gets lines of its own. Just its first line is indented; the rest is
  // copied as stored, since changing it could alter a string inside the code.
  EXPECT_EQ(json(lines.get(), JSONF_FOR_DUMP), "function (x) {\n  var y = x;\nreturn y;\n}");
  JsvLocked empty(newFunction({}, nullptr));
  EXPECT_EQ(json(empty.get(), JSONF_NONE), "function () {}");
  // jsvInit merely supplies an address. Printing looks at the kind of function and does not call
  // it.
  JsvLocked native(jsvNewNativeFunction(reinterpret_cast<JsNativeFunction>(&jsvInit), 0));
  EXPECT_EQ(json(native.get(), JSONF_NONE), "function () { [native code] }");

  std::string text;
  // This entry point starts at the parameter list, so a caller can put its own text in front of
  // it.
  jsfGetJSONForFunctionWithCallback(add.get(), JSONF_FOR_DUMP, appendTo, &text);
  EXPECT_EQ(text, "(a,b) {return a+b}");

  JsvLocked obj(parse("{\"n\":1}"));
  // setChild uses up one lock and add still holds its own, so a second one is taken for the call.
  setChild(obj.get(), "f", jsvLockAgain(add.get()));
  EXPECT_EQ(json(obj.get(), JSONF_NONE), "{\"n\":1,\"f\":function (a,b) {return a+b}}");
}

// ---- devices ------------------------------------------------------------------------------------

TEST_F(Json, DeviceObjectsPrintAsTheirNameWhenAsked) {
  // The names have to be registered first, since the writer looks up the text for a device number.
  jshInitDevices(); // the device names
  JsvLocked serial(jsvNewWithFlags(JSV_OBJECT));
  // A device object carries the letters DEV in its own character data, with the device number as
  // the fourth byte. There is no terminating zero, so exactly three bytes are copied.
  std::memcpy(jsvCharData(serial.get()), "DEV", 3);
  jsvCharData(serial.get())[3] = static_cast<char>(DEV_SERIAL1);
  setChild(serial.get(), "baud", jsvNewFromInteger(9600));
  EXPECT_EQ(json(serial.get(), JSONF_FOR_CONSOLE), "Serial1");
  EXPECT_EQ(json(serial.get(), JSONF_FOR_DUMP), "Serial1");
  // Under the stringify flags the object is written like an ordinary one, so its properties are
  // not lost behind a name.
  EXPECT_EQ(json(serial.get(), JSONF_FOR_STRINGIFY), "{\"baud\":9600}");
}

// ---- output paths -------------------------------------------------------------------------------

TEST_F(Json, CallbackConsoleAndStringOutputsAgree) {
  // The 600 characters make the text long and the nested list adds line breaks, so the outputs are
  // compared on both pieces of text and layout.
  std::string text = "{\"text\":\"" + std::string(600, 'x') + "\",\"list\":[1,2,{\"deep\":[3]}]}";
  JsvLocked value(parse(text));
  std::string viaCallback;
  jsfGetJSONWithCallback(value.get(), JSONF_FOR_DUMP, appendTo, &viaCallback);
  std::string viaString = json(value.get(), JSONF_FOR_DUMP);
  EXPECT_EQ(viaCallback, viaString);
  std::string console = printed([&] { jsfPrintJSON(value.get(), JSONF_FOR_DUMP); });
  std::string expected;
  // The console sends a carriage return before each line feed, so the expected text is expanded in
  // the same way before comparing.
  for (char ch : viaString) expected += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(console, expected);

  // Appending keeps what the string held.
  JsvLocked str(jsvNewFromString("x="));
  JsvLocked n(jsvNewFromInteger(3));
  jsfGetJSON(n.get(), str.get(), JSONF_NONE);
  EXPECT_EQ(stringOf(str.get()), "x=3");
}

TEST_F(Json, InterruptionEndsLoopsWithTheBracketsClosed) {
  JsvLocked value(parse("{\"a\":[1,2,3],\"b\":2}"));
  JsvLocked arr(parse("[[1,2],3]"));
  JsvLocked bytes(jsvNewTypedArray(ARRAYBUFFERVIEW_UINT8, 3));
  setElement(bytes.get(), 0, 7);
  // Everything is built before the flag goes up, so just the writers meet the interruption. They
  // drop the remaining elements but still write the closing brackets.
  jspSetInterrupted(true);
  EXPECT_EQ(json(value.get(), JSONF_NONE), "{}");
  EXPECT_EQ(json(arr.get(), JSONF_FOR_CONSOLE), "[  ]");
  EXPECT_EQ(json(bytes.get(), JSONF_NONE), "new Uint8Array([])");
  // The flag is global, and left set it would cut short whatever is written next.
  jspSetInterrupted(false);
  EXPECT_EQ(json(value.get(), JSONF_NONE), "{\"a\":[1,2,3],\"b\":2}");
}

// ---- JSON.parse ---------------------------------------------------------------------------------

struct ParseCase {
  const char *text;
  // The table of errors further down reuses this field for the start of the expected message.
  const char *expected; // compact JSON of the result; null: undefined
};

TEST_F(Json, ParseAcceptsTheLenientForms) {
  // A leading zero means octal, so 010 is 8. A repeated key keeps its first position and takes the
  // last value. Twenty digits do not fit an integer and become a double, which is why the tail of
  // that number turns into zeros.
  const ParseCase cases[] = {
      {"[1,2,]", "[1,2]"},
      {"{\"a\":1,}", "{\"a\":1}"},
      {"{}", "{}"},
      {"[]", "[]"},
      {"0x10", "16"},
      {"010", "8"},
      {"-5", "-5"},
      {"-1.5e3", "-1500"},
      {"{'single':'quotes'}", "{\"single\":\"quotes\"}"},
      {"\"\\u0041\\x42\\n\"", "\"AB\\n\""},
      {"  [ 1 , { \"k\" : [ ] } ]  trailing text", "[1,{\"k\":[]}]"},
      {"{\"1\":\"a\",\"b\":2,\"1\":\"c\"}", "{\"1\":\"c\",\"b\":2}"},
      {"12345678901234567890", "12345678901234567000"},
      {"true", "true"},
      {"null", "null"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = raised([&] {
      JsvLocked value(parse(c.text));
      EXPECT_EQ(json(value.get(), JSONF_NONE), c.expected);
    });
    EXPECT_EQ(out, "");
  }
  JsvLocked key(parse("{\"7\":0}"));
  JsvLocked first(jsvGetFirstName(key.get()));
  EXPECT_TRUE(jsvIsIntegerKeyName(first.get())) << "\"7\" becomes the integer key 7";
  // The way a number is written decides its type: 42 is stored as an integer and 42.0 as a float,
  // although the two are equal.
  JsvLocked integer(parse("42")), real(parse("42.0"));
  EXPECT_TRUE(jsvIsSimpleInt(integer.get()));
  EXPECT_TRUE(jsvIsFloat(real.get()));
}

TEST_F(Json, NumbersLongerThanATokenBufferKeepAllTheirDigits) {
  // The exponent comes after more than eighty characters. If the digits were cut off before it,
  // the result would be 1 and not 100. The second number would lose powers of ten in the same way.
  std::string longFloat = "1." + std::string(80, '0') + "1e2";
  JsvLocked f(parse(longFloat));
  EXPECT_EQ(jsvGetFloat(f.get()), 100.0);
  JsvLocked big(parse("1" + std::string(70, '0')));
  EXPECT_EQ(jsvGetFloat(big.get()), 1e70);
}

TEST_F(Json, ParseGivesUndefinedForTextItCannotRead) {
  // Texts that are simply not values: undefined and no error.
  for (const char *text : {"abc", "undefined", "", "-x", "[1,abc]", "{\"a\":-}", "}"}) {
    SCOPED_TRACE(text);
    std::string out = raised([&] { EXPECT_EQ(JsvLocked(parse(text)).get(), nullptr); });
    EXPECT_EQ(out, "");
  }
  // A missing separator or closing bracket raises the lexer's error; so does text cut short.
  const ParseCase errors[] = {
      {"[1,2", "Got EOF expected ','"},
      {"[1 2]", "Got INT expected ','"},
      {"{\"a\" 1}", "Got INT expected ':'"},
      {"{\"a\":1 \"b\":2}", "Got String:'b' expected '}'"},
      {"{a:1}", "Got ID:a expected '}'"},
      {"[", "Got EOF expected ']'"},
      {"[1,", "Got EOF expected ']'"},
      {"{\"a\":", "Got EOF expected '}'"},
      {"{\"a\":[{\"b\":[", "Got EOF expected ']'"},
  };
  for (const auto &c : errors) {
    SCOPED_TRACE(c.text);
    std::string out = raised([&] { EXPECT_EQ(JsvLocked(parse(c.text)).get(), nullptr); });
    EXPECT_NE(out.find(std::string("SyntaxError: ") + c.expected), std::string::npos) << out;
    // The search starts at position 1 to step over the report that opens the output. Text cut off
    // three levels deep must still give one error and not one for each open bracket.
    EXPECT_EQ(out.find("ERROR", 1), std::string::npos) << "one error per text: " << out;
  }
}

TEST_F(Json, ParseReadsTheStringFormOfAnyArgument) {
  // The argument is the number 12 and not a string, so it is turned into text and then read back.
  JsvLocked n(jsvNewFromInteger(12));
  JsvLocked fromNumber(jswrap_json_parse(n.get(), nullptr));
  EXPECT_EQ(jsvGetInteger(fromNumber.get()), 12);
  std::string text = "[\"" + std::string(100, 'z') + "\"]";
  // A flat string keeps its characters in one block, so the text can be copied in with a single
  // memcpy. It is a different storage form from the strings that parse() makes.
  JsvLocked flat(jsvNewFlatStringOfLength(text.size()));
  std::memcpy(jsvGetFlatStringPointer(flat.get()), text.data(), text.size());
  JsvLocked fromFlat(jswrap_json_parse(flat.get(), nullptr));
  EXPECT_EQ(json(fromFlat.get(), JSONF_NONE), text);
}

// Objects with many keys go through the key index: repeated keys must still replace in place.
TEST_F(Json, ManyKeysWithRepeatsKeepFirstPlaceAndLastValue) {
  std::string text = "{";
  for (int i = 0; i < 300; i++) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // k5 repeats an early key and k299 the newest ordinary one. The two "7" entries both become the
  // integer key 7, so 300 + 1 = 301 children remain.
  text += "\"k5\":\"five\",\"k299\":\"last\",\"7\":\"seven\",\"7\":7}";
  JsvLocked obj(parse(text));
  ASSERT_TRUE(obj);
  EXPECT_EQ(jsvGetChildren(obj.get()), 301u);
  EXPECT_EQ(stringOf(JsvLocked(jsvObjectGetChild(obj.get(), "k5", 0)).get()), "five");
  EXPECT_EQ(stringOf(JsvLocked(jsvObjectGetChild(obj.get(), "k299", 0)).get()), "last");
  JsvLocked sevenKey(jsvNewFromInteger(7));
  JsvLocked seven(jsvSkipNameAndUnLock(jsvFindChildFromVar(obj.get(), sevenKey.get(), false)));
  EXPECT_EQ(jsvGetInteger(seven.get()), 7);
  // Replacing a value must not move its key, so k0 is still the first child after all the repeats.
  JsvLocked first(jsvGetFirstName(obj.get()));
  EXPECT_TRUE(jsvIsStringEqual(first.get(), "k0"));
}

// ---- hostile input ------------------------------------------------------------------------------

TEST_F(Json, DeepNestingIsRefusedNotACrash) {
  const std::string opening(100000, '[');
  std::string keys;
  for (int i = 0; i < 100000; i++) keys += "{\"a\":";
  // The three texts are arrays that never close, the same arrays properly closed, and objects, so
  // the depth limit has to hold for both kinds of container and on well-formed input.
  for (const std::string &text : {opening, opening + std::string(100000, ']'), keys}) {
    // The parser has to give up before the native stack runs out, and report it as an ordinary
    // error with undefined as the result.
    std::string out = raised([&] { EXPECT_EQ(JsvLocked(parse(text)).get(), nullptr); });
    EXPECT_NE(out.find("Too much recursion"), std::string::npos) << out.substr(0, 200);
  }
}

TEST_F(Json, DeeplyNestedValuesAreWrittenTruncatedAndStringifyRefuses) {
  constexpr int depth = 100000;
  JsvLocked outer(jsvNewWithFlags(JSV_ARRAY));
  {
    JsvLocked cur(outer.lockAgain());
    for (int i = 0; i < depth; i++) {
      JsvLocked next(jsvNewWithFlags(JSV_ARRAY));
      jsvArrayPush(cur.get(), next.get());
      // Moving the lock inward means that one array of the chain is held at a time besides the
      // outermost; the others are kept alive by their parents.
      cur = std::move(next);
    }
  }
  std::string text = json(outer.get(), JSONF_NONE);
  EXPECT_NE(text.find(JSON_LIMIT_TEXT), std::string::npos);
  // Equal counts show that the writer unwinds normally after reaching its limit and closes what it
  // opened.
  size_t opened = std::count(text.begin(), text.end(), '[');
  EXPECT_EQ(opened, static_cast<size_t>(std::count(text.begin(), text.end(), ']')))
      << "brackets still close";
  std::string out = raised([&] {
    // Cut-off text would not be valid JSON, so stringify returns undefined and raises an error
    // where the plain writer shortens.
    EXPECT_EQ(JsvLocked(jswrap_json_stringify(outer.get(), nullptr, nullptr)).get(), nullptr);
  });
  EXPECT_NE(out.find("Too much recursion"), std::string::npos);

  // Take the chain apart from the inside out so no freeing recursion is needed.
  std::vector<JsvLocked> chain;
  chain.emplace_back(outer.lockAgain());
  while (JsVar *next = jsvGetArrayItem(chain.back().get(), 0)) chain.emplace_back(next);
  // Each array lets go of its child while the vector still locks that child, so no removal sets
  // off a chain of others. From the outside in, the links would go just as well one by one only
  // because of these locks.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) jsvRemoveAllChildren(it->get());
}

TEST_F(Json, RunningOutOfCellsGivesUndefinedNotATruncatedResult) {
  // The limit is set to the present size, so the pool cannot grow. The 60000 characters fit once,
  // but a second copy for the output does not.
  jsvSetMemoryLimit(jsvGetMemoryTotal()); // no growth beyond the first block of cells
  std::string big(60000, 'x');
  JsvLocked arr(jsvNewWithFlags(JSV_ARRAY));
  jsvArrayPushAndUnLock(arr.get(), newString(big));
  EXPECT_EQ(JsvLocked(jswrap_json_stringify(arr.get(), nullptr, nullptr)).get(), nullptr);
  // Gives the cells of the long string back, so the parse cases start with room for their own
  // input text.
  arr.reset();

  std::string many = "[1";
  for (int i = 0; i < 5000; i++) many += ",1";
  many += "]";
  // Memory runs out in two ways: in the middle of one long string, and while adding thousands of
  // small elements. In both cases the part already built must be dropped and undefined returned.
  for (const std::string &text : {"[\"" + big + "\"]", many}) {
    raised([&] { EXPECT_EQ(JsvLocked(parse(text)).get(), nullptr); });
  }
  EXPECT_TRUE(jsErrorFlags & JSERR_MEMORY);
  // The error flags are global, so the memory error is cleared before other tests look at them.
  jsErrorFlags = 0;
}

} // namespace

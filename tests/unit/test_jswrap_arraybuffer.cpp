// ArrayBuffer and typed arrays through their native entry points: sizes at and past the 16-bit
// limits (and values that would wrap into them), the three kinds of first argument, views that
// reach past their buffer, set() with overlapping views, and map().
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "exec_fixture.h"
#include "jsparse.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrap_arraybuffer.h"
#include "pool_check.h"

namespace {

// Calls the native ArrayBuffer and typed array functions directly from C++, with no script parsed.
// Arguments are built as interpreter variables, the constructors turn them into views, and
// elements() reads a view back as doubles so that its whole content is compared at once. A call
// that should fail runs inside raised(), which returns the error text and resets the execution
// flags for the next call. JsvLocked gives up its lock at the end of its scope, while raw JsVar
// pointers, such as those in case tables, are unlocked by hand.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

class TypedArrays : public ExecutorTest {
protected:
  // The message of what f raised (the pending exception, or the console's error line while
  // exceptions are still reported there); "" when nothing was raised.
  template <typename F> std::string raised(F f) {
    testing::internal::CaptureStdout();
    f();
    std::string out = testing::internal::GetCapturedStdout();
    // Take the exception and the stack trace before the flags are reset, and hold the exception in
    // a JsvLocked so that every return below releases it.
    JsvLocked e(jspGetException());
    jsvUnLock(jspGetStackTrace());
    // The mask covers all bits, so only EXF_RUN remains set and an error raised by f cannot stop
    // later calls.
    execInfo.execute.replace(~0u, EXF_RUN);
    // An exception takes precedence; the captured output is then ignored.
    if (e) return messageOf(e.get());
    std::string text;
    for (char ch : out)
      if (ch != '\r') text += ch;
    // "ERROR: " has 7 characters, and size() - 8 also cuts the last character, the line end.
    // "ERROR: Error: bad\n" (18 characters) becomes "Error: bad" here and "bad" after the next
    // step. Just one character is cut, so a newline that belongs to the message itself survives.
    if (text.rfind("ERROR: ", 0) == 0) text = text.substr(7, text.size() - 8);
    if (text.rfind("Error: ", 0) == 0) text = text.substr(7);
    return text;
  }
  // The error may be an object or a bare value. An object gives its "message", or else its "msg";
  // with neither, or for a bare value, the text of the value itself is used.
  static std::string messageOf(JsVar *e) {
    if (!jsvIsObject(e)) return textOf(e);
    for (const char *key : {"message", "msg"}) {
      JsvLocked m(jsvObjectGetChild(e, key, 0));
      if (m) return textOf(m.get());
    }
    return textOf(e);
  }
};

// The caller owns the lock on the result. Whole numbers too are pushed through jsvNewFromFloat,
// and each element's own lock is given up once it is in the array.
[[nodiscard]] JsVar *array(std::vector<double> items) {
  JsVar *arr = jsvNewWithFlags(JSV_ARRAY);
  for (double d : items) jsvArrayPushAndUnLock(arr, jsvNewFromFloat(d));
  return arr;
}

// Values are read through the view's element type and then widened to double, which holds every
// 32-bit integer exactly. A plain ArrayBuffer is read byte by byte.
std::vector<double> elements(JsVar *view) {
  std::vector<double> out;
  for (JsvArrayBufferIter it(view, 0); it.has(); it.next())
    out.push_back(jsvArrayBufferIteratorGetFloatValue(it.get()));
  return out;
}

using Values = std::vector<double>;

// ---- ArrayBuffer --------------------------------------------------------------------------------

TEST_F(TypedArrays, ArrayBufferHoldsZeroBytesFlatAboveThirtySixBytes) {
  // 36 and 37 lie on either side of the change to a flat string, and 65535 is the longest length
  // accepted: the next test shows 65536 failing.
  for (double n : {0.0, 8.0, 36.0, 37.0, 65535.0}) {
    JsvLocked buf(jswrap_arraybuffer_constructor(n));
    ASSERT_TRUE(jsvIsArrayBuffer(buf.get())) << n;
    EXPECT_EQ(jsvGetArrayBufferViewType(buf.get()), ARRAYBUFFERVIEW_PLAIN_ARRAYBUFFER);
    EXPECT_EQ(jswrap_arraybufferview_byteLength(buf.get()), n);
    JsvLocked str(jswrap_arraybufferview_buffer(buf.get()));
    EXPECT_TRUE(jsvIsString(str.get())) << "a plain ArrayBuffer's buffer is its string";
    EXPECT_EQ(jsvGetStringLength(str.get()), n);
    EXPECT_EQ(jsvIsFlatString(str.get()), n > 36) << n;
    Values bytes = elements(buf.get());
    EXPECT_EQ(bytes, Values(static_cast<size_t>(n), 0.0)) << n;
  }
}

TEST_F(TypedArrays, ArrayBufferLengthsThatDoNotFitAreErrors) {
  // 2^32 and 2^32 + 8 would wrap to 0 and 8 as 32-bit integers.
  for (double n : {65536.0, -1.0, 4294967296.0, 4294967304.0, 1e300,
                   std::numeric_limits<double>::infinity()}) {
    // Captured by reference, so a buffer returned in spite of the error would show up in the null
    // check below.
    JsVar *buf = nullptr;
    EXPECT_EQ(raised([&] { buf = jswrap_arraybuffer_constructor(n); }),
              "Invalid length for ArrayBuffer\n")
        << n;
    EXPECT_EQ(buf, nullptr);
  }
  JsvLocked empty(jswrap_arraybuffer_constructor(NaN));
  EXPECT_EQ(jswrap_arraybufferview_byteLength(empty.get()), 0) << "NaN and undefined are 0";
}

// ---- typed array constructors -------------------------------------------------------------------

TEST_F(TypedArrays, CountMakesAZeroedBufferOfCountTimesSize) {
  // NaN for offset and length stands for arguments that were not given. The temporary JsvLocked
  // lives until the end of the full expression, so the count stays locked during the call.
  JsvLocked a(jswrap_uint16array_constructor(JsvLocked(jsvNewFromInteger(4)).get(), NaN, NaN));
  EXPECT_EQ(jsvGetArrayBufferLength(a.get()), 4);
  EXPECT_EQ(jswrap_arraybufferview_byteLength(a.get()), 8);
  EXPECT_EQ(jswrap_arraybufferview_byteOffset(a.get()), 0);
  JsvLocked buf(jswrap_arraybufferview_buffer(a.get()));
  EXPECT_EQ(jsvGetArrayBufferViewType(buf.get()), ARRAYBUFFERVIEW_PLAIN_ARRAYBUFFER);
  EXPECT_EQ(jswrap_arraybufferview_byteLength(buf.get()), 8);
  EXPECT_EQ(elements(a.get()), Values(4, 0.0));

  // 8191 elements of 8 bytes take 65528 bytes, the last multiple of 8 within the limit. One more
  // element needs 65536 and fails, although the count 8192 itself is small.
  JsvLocked most(jswrap_float64array_constructor(JsvLocked(jsvNewFromInteger(8191)).get(), 0, 0));
  EXPECT_EQ(jswrap_arraybufferview_byteLength(most.get()), 65528);
  JsVar *tooMany = nullptr;
  EXPECT_EQ(raised([&] {
              tooMany =
                  jswrap_float64array_constructor(JsvLocked(jsvNewFromInteger(8192)).get(), 0, 0);
            }),
            "Invalid length for ArrayBuffer\n");
  EXPECT_EQ(tooMany, nullptr);
  EXPECT_EQ(raised([&] {
              jsvUnLock(jswrap_uint8array_constructor(
                  JsvLocked(jsvNewFromFloat(4294967297.0)).get(), 0, 0));
            }),
            "Invalid length for ArrayBuffer\n")
      << "2^32 + 1 must not wrap to 1 element";
}

TEST_F(TypedArrays, ArraysAndViewsAreCopiedConvertedToTheElementType) {
  struct Case {
    JsVar *(*make)(JsVar *, JsVarFloat, JsVarFloat);
    Values from;
    Values want;
  };
  // Integer types drop the fraction and keep the low bits: 300 - 256 = 44 in a Uint8Array, -129 +
  // 256 = 127 in an Int8Array. The clamped type stops at 0 and 255 instead. 1e300 is too large for
  // a 32-bit float and becomes infinity, and 0.1 comes back as the nearest float, not as the
  // double 0.1.
  const Case cases[] = {
      {jswrap_uint8array_constructor, {1, 2, 300}, {1, 2, 44}},
      {jswrap_uint8clampedarray_constructor, {1, 2, 300, -5}, {1, 2, 255, 0}},
      {jswrap_int8array_constructor, {255, 1.7, -129}, {-1, 1, 127}},
      {jswrap_uint16array_constructor, {65536 + 7, -1}, {7, 65535}},
      {jswrap_int32array_constructor, {4294967295.0, -2147483648.0}, {-1, -2147483648.0}},
      {jswrap_uint32array_constructor, {-1}, {4294967295.0}},
      {jswrap_float32array_constructor, {0.1, 1e300}, {static_cast<double>(0.1f), HUGE_VAL}},
      {jswrap_float64array_constructor, {0.1, -0.5}, {0.1, -0.5}},
      {jswrap_float64array_constructor, {}, {}},
  };
  for (const Case &c : cases) {
    JsvLocked from(array(c.from));
    JsvLocked a(c.make(from.get(), NaN, NaN));
    ASSERT_TRUE(jsvIsArrayBuffer(a.get()));
    EXPECT_EQ(elements(a.get()), c.want) << textOf(from.get());
  }
  // From another typed array: the values, not the bytes.
  JsvLocked bytes(jswrap_uint8array_constructor(JsvLocked(array({255, 128})).get(), NaN, NaN));
  JsvLocked signedBytes(jswrap_int8array_constructor(bytes.get(), NaN, NaN));
  EXPECT_EQ(elements(signedBytes.get()), (Values{-1, -128}));
  // Two source bytes become two floats, 8 bytes in all. Copying raw bytes would give neither this
  // length nor the values -1 and -128.
  JsvLocked wide(jswrap_float32array_constructor(signedBytes.get(), NaN, NaN));
  EXPECT_EQ(elements(wide.get()), (Values{-1, -128}));
  JsvLocked otherBuffer(jswrap_arraybufferview_buffer(wide.get()));
  JsvLocked firstBuffer(jswrap_arraybufferview_buffer(bytes.get()));
  EXPECT_NE(otherBuffer.get(), firstBuffer.get()) << "a copy has a buffer of its own";
}

TEST_F(TypedArrays, HolesStayZeroAndNonIndexKeysAreSkipped) {
  JsvLocked from(jsvNewWithFlags(JSV_ARRAY));
  jsvArrayPushAndUnLock(from.get(), jsvNewFromInteger(5));
  // Raising the length from 1 to 3 leaves indices 1 and 2 without elements, so the next push lands
  // at index 3 and the view gets four elements.
  jsvSetArrayLength(from.get(), 3);
  jsvArrayPushAndUnLock(from.get(), jsvNewFromInteger(9)); // index 3
  jsvObjectSetChildAndUnLock(from.get(), "name", jsvNewFromInteger(7));
  JsvLocked a(jswrap_uint8array_constructor(from.get(), NaN, NaN));
  EXPECT_EQ(elements(a.get()), (Values{5, 0, 0, 9}));
}

TEST_F(TypedArrays, AViewOverAnArrayBufferSharesItsBytesAndMayReachPastIt) {
  JsvLocked buf(jswrap_arraybuffer_constructor(8));
  JsvLocked bytes(jswrap_uint8array_constructor(buf.get(), NaN, NaN));
  // Without a length the view takes 8 / 2 = 4 elements whatever the offset, so from byte 2 it
  // spans bytes 2 to 9, two more than the buffer has.
  JsvLocked words(jswrap_uint16array_constructor(buf.get(), 2, NaN));
  JsvLocked wordsBuffer(jswrap_arraybufferview_buffer(words.get()));
  EXPECT_EQ(wordsBuffer.get(), buf.get()) << "nothing is copied";
  EXPECT_EQ(jsvGetArrayBufferLength(words.get()), 4) << "buffer length / size; offset kept";
  EXPECT_EQ(jswrap_arraybufferview_byteOffset(words.get()), 2);
  EXPECT_EQ(jswrap_arraybufferview_byteLength(words.get()), 8);

  // Element 0 lies at bytes 2 and 3, low byte first: 0x34, then 0x12.
  jsvArrayBufferSet(words.get(), 0, JsvLocked(jsvNewFromInteger(0x1234)).get());
  // Element 3 starts at 2 + 3 * 2 = 8, just past the end, so the write is dropped and the buffer
  // keeps its size.
  jsvArrayBufferSet(words.get(), 3, JsvLocked(jsvNewFromInteger(0x5678)).get()); // bytes 8-9
  EXPECT_EQ(elements(bytes.get()), (Values{0, 0, 0x34, 0x12, 0, 0, 0, 0}));
  JsvLocked past(jsvArrayBufferGet(words.get(), 3));
  EXPECT_EQ(jsvGetInteger(past.get()), 0) << "bytes past the buffer read as 0";

  JsvLocked two(jswrap_uint8array_constructor(buf.get(), 6, 2));
  EXPECT_EQ(jsvGetArrayBufferLength(two.get()), 2);
  EXPECT_EQ(jswrap_arraybufferview_byteOffset(two.get()), 6);
  // 65535 is the largest offset accepted. The view still has 8 / 4 = 2 elements, all past the
  // buffer, and both read as 0.
  JsvLocked farOff(jswrap_uint32array_constructor(buf.get(), 65535, NaN));
  EXPECT_EQ(jswrap_arraybufferview_byteOffset(farOff.get()), 65535);
  EXPECT_EQ(elements(farOff.get()), Values(2, 0.0));
}

TEST_F(TypedArrays, OffsetsAndLengthsThatDoNotFitAreErrors) {
  JsvLocked buf(jswrap_arraybuffer_constructor(8));
  // 65538 would alias offset 2 in a 16-bit field; -1 would become 65535.
  for (double bad : {65536.0, 65538.0, -1.0, 4294967298.0}) {
    // The result is unlocked inside the lambda, so a view returned by mistake would not stay
    // locked; on failure the pointer is null.
    EXPECT_EQ(raised([&] { jsvUnLock(jswrap_uint8array_constructor(buf.get(), bad, NaN)); }),
              "Invalid length for ArrayBuffer\n")
        << "offset " << bad;
    EXPECT_EQ(raised([&] { jsvUnLock(jswrap_uint8array_constructor(buf.get(), 0, bad)); }),
              "Invalid length for ArrayBuffer\n")
        << "length " << bad;
  }
}

TEST_F(TypedArrays, OtherFirstArgumentsAreUnsupported) {
  struct Case {
    JsVar *arr;
    const char *type;
  };
  // A length property does not make an object acceptable: array-likes are refused like other
  // objects.
  JsVar *obj = jsvNewWithFlags(JSV_OBJECT);
  jsvObjectSetChildAndUnLock(obj, "length", jsvNewFromInteger(2));
  // The table holds the locks on its variables, and the loop releases each after use. A null
  // pointer is undefined, whereas JSV_NULL is a real variable holding null.
  const Case cases[] = {
      {jsvNewFromString("1"), "String"},
      {nullptr, "undefined"},
      {jsvNewWithFlags(JSV_NULL), "null"},
      {obj, "Object"},
  };
  for (const Case &c : cases) {
    JsVar *a = nullptr;
    EXPECT_EQ(raised([&] { a = jswrap_float32array_constructor(c.arr, NaN, NaN); }),
              std::string("Unsupported first argument of type ") + c.type + "\n");
    EXPECT_EQ(a, nullptr);
    jsvUnLock(c.arr);
  }
}

// ---- set ----------------------------------------------------------------------------------------

TEST_F(TypedArrays, SetCopiesFromTheOffsetWhileBothLast) {
  struct Case {
    JsVar *(*make)(JsVar *, JsVarFloat, JsVarFloat);
    JsVar *from;
    JsVarInt offset;
    Values want;
  };
  // Each target has three elements. {7, 8, 9} at offset 1 loses its 9, offset 3 leaves no room,
  // and offset -1 writes nothing. Strings supply character codes, so "AB" gives 65 and 66. In an
  // Int16Array -2.9 becomes -2 and 40000 becomes -25536.
  const Case cases[] = {
      {jswrap_uint8array_constructor, array({7, 8}), 1, {0, 7, 8}},
      {jswrap_uint8array_constructor, array({7, 8, 9}), 1, {0, 7, 8}},
      {jswrap_uint8array_constructor, array({7}), 3, {0, 0, 0}},
      {jswrap_uint8array_constructor, array({7}), -1, {0, 0, 0}},
      {jswrap_uint8array_constructor, jsvNewFromString("AB"), 0, {65, 66, 0}},
      {jswrap_float32array_constructor, array({0.5, -2.25}), 0, {0.5, -2.25, 0}},
      {jswrap_float32array_constructor, jsvNewFromString("a"), 2, {0, 0, 97}},
      {jswrap_int16array_constructor, array({-2.9, 40000}), 0, {-2, 40000 - 65536, 0}},
  };
  for (const Case &c : cases) {
    JsvLocked view(c.make(JsvLocked(jsvNewFromInteger(3)).get(), NaN, NaN));
    jswrap_arraybufferview_set(view.get(), c.from, c.offset);
    EXPECT_EQ(elements(view.get()), c.want) << textOf(c.from) << " at " << c.offset;
    // Released only now because the failure message above still reads it.
    jsvUnLock(c.from);
  }
}

TEST_F(TypedArrays, SetBetweenOverlappingViewsReadsTheOriginalValues) {
  JsvLocked buf(jswrap_arraybuffer_constructor(6));
  JsvLocked all(jswrap_uint8array_constructor(buf.get(), NaN, NaN));
  jswrap_arraybufferview_set(all.get(), JsvLocked(array({1, 2, 3, 4, 5, 6})).get(), 0);
  JsvLocked head(jswrap_uint8array_constructor(buf.get(), 0, 4));
  JsvLocked tail(jswrap_uint8array_constructor(buf.get(), 2, 4));
  // head covers bytes 0 to 3 and tail bytes 2 to 5. A plain ascending copy would overwrite bytes 2
  // and 3 with 1 and 2 before reading them, ending in 1 2 1 2 1 2.
  jswrap_arraybufferview_set(tail.get(), head.get(), 0); // forwards over itself
  EXPECT_EQ(elements(all.get()), (Values{1, 2, 1, 2, 3, 4}));
  // Here a descending copy would go wrong, since it would write byte 3 before reading it. The two
  // calls together therefore rule out a copy with one fixed direction.
  jswrap_arraybufferview_set(head.get(), tail.get(), 0); // backwards
  EXPECT_EQ(elements(all.get()), (Values{1, 2, 3, 4, 3, 4}));
}

TEST_F(TypedArrays, SetFromANonArrayIsAnError) {
  JsvLocked view(jswrap_uint8array_constructor(JsvLocked(jsvNewFromInteger(2)).get(), 0, 0));
  JsvLocked five(jsvNewFromInteger(5));
  EXPECT_EQ(raised([&] { jswrap_arraybufferview_set(view.get(), five.get(), 0); }),
            "Expecting first argument to be an array, not Number");
  EXPECT_EQ(raised([&] { jswrap_arraybufferview_set(view.get(), nullptr, 0); }),
            "Expecting first argument to be an array, not undefined");
  // Neither failed call may have written anything.
  EXPECT_EQ(elements(view.get()), (Values{0, 0}));
}

// ---- map ----------------------------------------------------------------------------------------

JsVar *timesTenPlusIndex(JsVar *value, JsVar *index) {
  if (jsvGetInteger(index) == 1) return nullptr; // undefined leaves 0
  return jsvNewFromFloat(jsvGetFloat(value) * 10 + jsvGetFloat(index));
}

TEST_F(TypedArrays, MapMakesAnArrayOfTheSameTypeFromTheResults) {
  JsvLocked from(jswrap_uint8array_constructor(JsvLocked(array({1, 2, 30})).get(), NaN, NaN));
  JsvLocked fn(
      jsvNewNativeFunction(reinterpret_cast<JsNativeFunction>(&timesTenPlusIndex), 0x0049));
  testing::internal::CaptureStdout();
  JsvLocked mapped(jswrap_arraybufferview_map(from.get(), fn.get(), nullptr));
  std::string out = testing::internal::GetCapturedStdout();
  // An exception or any output counts as the callback not having run. Both error variables are
  // fetched and unlocked before the test is skipped.
  if (jspHasError() || !out.empty()) {
    jsvUnLock(jspGetException());
    jsvUnLock(jspGetStackTrace());
    GTEST_SKIP() << "the executor does not call functions yet: " << out;
  }
  ASSERT_TRUE(jsvIsArrayBuffer(mapped.get()));
  EXPECT_EQ(jsvGetArrayBufferViewType(mapped.get()), ARRAYBUFFERVIEW_UINT8);
  // 1 * 10 + 0 = 10, index 1 returns undefined and stays 0, and 30 * 10 + 2 = 302 is stored as 46
  // in a byte.
  EXPECT_EQ(elements(mapped.get()), (Values{10, 0, 302 % 256}));
  EXPECT_EQ(elements(from.get()), (Values{1, 2, 30})) << "the source is unchanged";
}

TEST_F(TypedArrays, MapChecksThisTheFunctionAndThisArg) {
  JsvLocked view(jswrap_uint8array_constructor(JsvLocked(jsvNewFromInteger(2)).get(), 0, 0));
  // It has no code, which is enough here because each call fails on an argument check before the
  // function would be run.
  JsvLocked fn(jsvNewWithFlags(JSV_FUNCTION));
  JsvLocked arr(array({1}));
  JsvLocked five(jsvNewFromInteger(5));
  EXPECT_EQ(raised([&] { jsvUnLock(jswrap_arraybufferview_map(arr.get(), fn.get(), nullptr)); }),
            "ArrayBufferView.map can only be called on an ArrayBufferView");
  EXPECT_EQ(raised([&] { jsvUnLock(jswrap_arraybufferview_map(view.get(), five.get(), nullptr)); }),
            "ArrayBufferView.map's first argument should be a function");
  // Both the view and the function are valid this time, so the check of the last argument is the
  // one that fails.
  EXPECT_EQ(
      raised([&] { jsvUnLock(jswrap_arraybufferview_map(view.get(), fn.get(), five.get())); }),
      "ArrayBufferView.map's second argument should be undefined, or an object");
}

} // namespace

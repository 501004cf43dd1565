// Array buffer views: element conversion for every type, byte layout, views that reach past their
// string, views over views, creation and element names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "jsvar.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "pool_check.h"

namespace {

// Adds nothing of its own to PoolTest; it only groups these tests under one suite name.
class ArrayBuffers : public PoolTest {};

// Runs f with stdout captured and returns the text. gtest allows one stdout capture at a time, so
// f must not call this function or start a capture itself. A result of f has to leave through a
// variable the lambda captures by reference.
template <typename F> std::string printed(F f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// A view of `type` over a chain string holding `bytes`.
JsVar *viewOverBytes(JsvArrayBufferViewType type, const std::vector<uint8_t> &bytes,
                     uint32_t byteOffset, uint32_t length) {
  // The local lock on the string ends on return, so afterwards the string is held through the
  // view, and tests get at its bytes again with backingBytes. The caller owns the returned view
  // and wraps it in a JsvLocked.
  JsvLocked str(jsvNewFromStringBuf(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
  return jsvNewArrayBufferView(str.get(), type, byteOffset, length);
}

std::vector<uint8_t> backingBytes(JsVar *view) {
  JsvLocked str(jsvGetArrayBufferBackingString(view));
  // The extra element keeps the vector non-empty even for an empty string, and the copy is offered
  // one byte less than the vector holds. The resize then cuts the result to the bytes really
  // copied, so comparing it with an expected vector checks the string's length too.
  std::vector<uint8_t> out(jsvGetStringLength(str.get()) + 1);
  size_t n = jsvGetStringChars(str.get(), 0, reinterpret_cast<char *>(out.data()), out.size() - 1);
  out.resize(n);
  return out;
}

// Meant for indexes inside the view. An index outside it gives a null variable, which here would
// only show as whatever jsvGetFloat makes of null, so tests of that case compare the result of
// jsvArrayBufferGet with nullptr directly.
double readAsDouble(JsVar *view, JsVarInt index) {
  JsvLocked v(jsvArrayBufferGet(view, index));
  return jsvGetFloat(v.get());
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Writing a number through jsvArrayBufferSet and reading it back, at each type's limits.
TEST_F(ArrayBuffers, ElementConversionAtEachTypesLimits) {
  // The integer types drop the fraction towards zero and then keep the low bits: 300 - 256 = 44,
  // 70000 - 65536 = 4464, -129 + 256 = 127. 1e10 is a multiple of 256, so 1e10 + 7 leaves 7. NaN
  // and infinity become 0 in the types that wrap.
  const struct {
    JsvArrayBufferViewType type;
    double in;
    // Clamped rows round to nearest with ties to even, so 1.5 and 2.5 both give 2. 3e9 must be
    // clamped before any narrowing to a signed 32-bit integer, where it would turn negative and
    // end as 0 instead of 255. For FLOAT32 the expected value is the nearest float widened back to
    // double: 16777217 is 2^24 + 1, which a float cannot hold, so it becomes 16777216.
    double out;
  } cases[] = {
      {ARRAYBUFFERVIEW_UINT8, 255, 255},
      {ARRAYBUFFERVIEW_UINT8, 256, 0},
      {ARRAYBUFFERVIEW_UINT8, 300, 44},
      {ARRAYBUFFERVIEW_UINT8, -1, 255},
      {ARRAYBUFFERVIEW_UINT8, 1.7, 1},
      {ARRAYBUFFERVIEW_UINT8, NaN, 0},
      {ARRAYBUFFERVIEW_UINT8, Inf, 0},
      {ARRAYBUFFERVIEW_UINT8, 1e10 + 7, 7},
      {ARRAYBUFFERVIEW_INT8, 127, 127},
      {ARRAYBUFFERVIEW_INT8, 128, -128},
      {ARRAYBUFFERVIEW_INT8, -129, 127},
      {ARRAYBUFFERVIEW_INT8, 1.7, 1},
      {ARRAYBUFFERVIEW_INT8, -1.7, -1},
      {ARRAYBUFFERVIEW_INT8, NaN, 0},
      {ARRAYBUFFERVIEW_UINT8_CLAMPED, 300, 255},
      {ARRAYBUFFERVIEW_UINT8_CLAMPED, -5, 0},
      {ARRAYBUFFERVIEW_UINT8_CLAMPED, 1.5, 2},
      {ARRAYBUFFERVIEW_UINT8_CLAMPED, 2.5, 2},
      {ARRAYBUFFERVIEW_UINT8_CLAMPED, 254.6, 255},
      {ARRAYBUFFERVIEW_UINT8_CLAMPED, NaN, 0},
      {ARRAYBUFFERVIEW_UINT8_CLAMPED, 3e9, 255},
      {ARRAYBUFFERVIEW_UINT8_CLAMPED, -Inf, 0},
      {ARRAYBUFFERVIEW_UINT16, 65535, 65535},
      {ARRAYBUFFERVIEW_UINT16, 65536, 0},
      {ARRAYBUFFERVIEW_UINT16, -1, 65535},
      {ARRAYBUFFERVIEW_UINT16, 70000, 4464},
      {ARRAYBUFFERVIEW_INT16, 32767, 32767},
      {ARRAYBUFFERVIEW_INT16, 32768, -32768},
      {ARRAYBUFFERVIEW_INT16, -32769, 32767},
      {ARRAYBUFFERVIEW_INT16, NaN, 0},
      {ARRAYBUFFERVIEW_UINT32, 4294967295, 4294967295},
      {ARRAYBUFFERVIEW_UINT32, -1, 4294967295},
      {ARRAYBUFFERVIEW_UINT32, 4294967301, 5},
      {ARRAYBUFFERVIEW_UINT32, 2147483648, 2147483648},
      {ARRAYBUFFERVIEW_INT32, 2147483647, 2147483647},
      {ARRAYBUFFERVIEW_INT32, 2147483648, -2147483648},
      {ARRAYBUFFERVIEW_INT32, 4294967295, -1},
      {ARRAYBUFFERVIEW_INT32, -2.9, -2},
      {ARRAYBUFFERVIEW_FLOAT32, 0.1, static_cast<double>(0.1f)},
      {ARRAYBUFFERVIEW_FLOAT32, 16777217, 16777216},
      {ARRAYBUFFERVIEW_FLOAT32, 1e40, Inf},
      {ARRAYBUFFERVIEW_FLOAT32, -1e40, -Inf},
      {ARRAYBUFFERVIEW_FLOAT32, 1e-50, 0},
      {ARRAYBUFFERVIEW_FLOAT32, 3.4028235e38, static_cast<double>(3.4028235e38f)},
      {ARRAYBUFFERVIEW_FLOAT32, NaN, NaN},
      {ARRAYBUFFERVIEW_FLOAT64, 0.1, 0.1},
      {ARRAYBUFFERVIEW_FLOAT64, -1e308, -1e308},
      {ARRAYBUFFERVIEW_FLOAT64, NaN, NaN},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "type 0x" << std::hex << int(c.type) << std::dec << " " << c.in);
    // Two elements are made and the second is written, so a write with a wrongly scaled offset or
    // one that starts too early shows up in element 0.
    JsvLocked view(jsvNewTypedArray(c.type, 2));
    JsvLocked in(jsvNewFromFloat(c.in));
    jsvArrayBufferSet(view.get(), 1, in.get());
    double out = readAsDouble(view.get(), 1);
    // NaN never compares equal to itself, so rows that expect it need isnan rather than EXPECT_EQ.
    if (std::isnan(c.out)) EXPECT_TRUE(std::isnan(out)) << out;
    else EXPECT_EQ(out, c.out);
    EXPECT_EQ(readAsDouble(view.get(), 0), 0) << "the neighbouring element is untouched";
  }
}

// Integers written as integers (SetIntegerValue) and as other kinds of value.
TEST_F(ArrayBuffers, IntegerAndNonNumericWrites) {
  // The same conversions must hold when the value arrives as an integer and not as a double: 300
  // clamps to 255 in one type and wraps to 44 in another, and 16777217 still loses its last bit in
  // FLOAT32.
  const struct {
    JsvArrayBufferViewType type;
    JsVarInt in;
    double out;
  } ints[] = {
      {ARRAYBUFFERVIEW_UINT8_CLAMPED, 300, 255},
      {ARRAYBUFFERVIEW_UINT8_CLAMPED, -5, 0},
      {ARRAYBUFFERVIEW_UINT8, 300, 44},
      {ARRAYBUFFERVIEW_INT16, -32769, 32767},
      {ARRAYBUFFERVIEW_FLOAT32, 16777217, 16777216},
      {ARRAYBUFFERVIEW_FLOAT64, -7, -7},
  };
  for (const auto &c : ints) {
    // The switch back to std::dec matters here because c.in is an integer and would otherwise be
    // printed in hex as well.
    SCOPED_TRACE(testing::Message()
                 << "type 0x" << std::hex << int(c.type) << std::dec << " " << c.in);
    JsvLocked view(jsvNewTypedArray(c.type, 1));
    JsvArrayBufferIter it(view.get(), 0);
    // Neither the write nor the read moves the iterator, so the next line reads the element just
    // written.
    jsvArrayBufferIteratorSetIntegerValue(it.get(), c.in);
    EXPECT_EQ(jsvArrayBufferIteratorGetFloatValue(it.get()), c.out);
  }
  JsvLocked view(jsvNewTypedArray(ARRAYBUFFERVIEW_INT16, 4));
  JsvLocked text(jsvNewFromString("-12"));
  JsvLocked word(jsvNewFromString("abc"));
  JsvLocked yes(jsvNewFromBool(true));
  // Other kinds of value are turned into numbers first: the text "-12" gives -12, "abc" has no
  // number in it and gives 0, and true gives 1.
  jsvArrayBufferSet(view.get(), 0, text.get());
  jsvArrayBufferSet(view.get(), 1, word.get());
  jsvArrayBufferSet(view.get(), 2, yes.get());
  // A null pointer is accepted as the value, and the element reads as 0 afterwards.
  jsvArrayBufferSet(view.get(), 3, nullptr);
  EXPECT_EQ(readAsDouble(view.get(), 0), -12);
  EXPECT_EQ(readAsDouble(view.get(), 1), 0);
  EXPECT_EQ(readAsDouble(view.get(), 2), 1);
  EXPECT_EQ(readAsDouble(view.get(), 3), 0);
}

TEST_F(ArrayBuffers, LittleEndianBytesAndSigns) {
  // With the low byte first, FF 7F is 0x7FFF = 32767 in both types, while 00 80 is 0x8000, which
  // is 32768 unsigned and -32768 signed.
  const std::vector<uint8_t> bytes = {0xFF, 0x7F, 0x00, 0x80};
  JsvLocked i16(viewOverBytes(ARRAYBUFFERVIEW_INT16, bytes, 0, 2));
  JsvLocked u16(viewOverBytes(ARRAYBUFFERVIEW_UINT16, bytes, 0, 2));
  EXPECT_EQ(readAsDouble(i16.get(), 0), 32767);
  EXPECT_EQ(readAsDouble(i16.get(), 1), -32768);
  EXPECT_EQ(readAsDouble(u16.get(), 1), 32768);

  // The same four bytes read as 4294967295 or as -1 depending only on the view's type, and the
  // kind of variable returned differs with it.
  const std::vector<uint8_t> ones = {0xFF, 0xFF, 0xFF, 0xFF};
  JsvLocked u32(viewOverBytes(ARRAYBUFFERVIEW_UINT32, ones, 0, 1));
  JsvLocked i32(viewOverBytes(ARRAYBUFFERVIEW_INT32, ones, 0, 1));
  JsvLocked big(jsvArrayBufferGet(u32.get(), 0));
  EXPECT_TRUE(jsvIsFloat(big.get())) << "an unsigned value above 2^31 does not fit an integer cell";
  EXPECT_EQ(jsvGetFloat(big.get()), 4294967295.0);
  JsvLocked minusOne(jsvArrayBufferGet(i32.get(), 0));
  EXPECT_TRUE(jsvIsSimpleInt(minusOne.get()));
  EXPECT_EQ(jsvGetInteger(minusOne.get()), -1);

  // Element 1 of a 4-byte type starts at byte 4, so the first four bytes must stay 0 and
  // 0x01020304 follows as 4, 3, 2, 1.
  JsvLocked wide(viewOverBytes(ARRAYBUFFERVIEW_UINT32, std::vector<uint8_t>(8, 0), 0, 2));
  JsvLocked value(jsvNewFromInteger(0x01020304));
  jsvArrayBufferSet(wide.get(), 1, value.get());
  EXPECT_EQ(backingBytes(wide.get()), (std::vector<uint8_t>{0, 0, 0, 0, 4, 3, 2, 1}));
  // The integer 1 is stored as the double 1.0, whose bits are 0x3FF0000000000000, so F0 and 3F
  // come last. Reading gives a float variable even though the value is whole.
  JsvLocked f64(viewOverBytes(ARRAYBUFFERVIEW_FLOAT64, std::vector<uint8_t>(8, 0), 0, 1));
  JsvLocked one(jsvNewFromInteger(1));
  jsvArrayBufferSet(f64.get(), 0, one.get());
  EXPECT_EQ(backingBytes(f64.get()), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  JsvLocked read(jsvArrayBufferGet(f64.get(), 0));
  EXPECT_TRUE(jsvIsFloat(read.get()));
}

// Elements that straddle two cells of a chain string (16 + 20 + 20 characters) read and write
// whole, and every access of one element sees that element.
TEST_F(ArrayBuffers, ElementsAcrossChainCells) {
  // 56 bytes hold exactly seven doubles. The cells end at bytes 16 and 36; the first boundary
  // falls between elements, but element 4 covers bytes 32-39 and so has four bytes in each of two
  // cells.
  JsvLocked str(jsvNewStringOfLength(56));
  JsvLocked view(jsvNewArrayBufferView(str.get(), ARRAYBUFFERVIEW_FLOAT64, 0, 7));
  for (JsVarInt i = 0; i < 7; i++) {
    // i + 0.25 is exact in binary, so it can be compared with EXPECT_EQ, and its fraction is
    // dropped by the integer read, which must give i.
    JsvLocked v(jsvNewFromFloat(i + 0.25));
    jsvArrayBufferSet(view.get(), i, v.get());
  }
  JsvArrayBufferIter it(view.get(), 0);
  // Each element is read three times before next(). Fetching a straddling element has to reach
  // into the following cell, and that must not leave the iterator standing somewhere else for the
  // second and third read.
  for (int i = 0; i < 7; i++, it.next()) {
    ASSERT_TRUE(it.has());
    EXPECT_EQ(jsvArrayBufferIteratorGetFloatValue(it.get()), i + 0.25) << i;
    EXPECT_EQ(jsvArrayBufferIteratorGetIntegerValue(it.get()), i) << "a second read, same element";
    JsvLocked again(it.value());
    EXPECT_EQ(jsvGetFloat(again.get()), i + 0.25);
  }
  EXPECT_FALSE(it.has());
  EXPECT_EQ(jsvGetStringLength(str.get()), 56u);
}

// A Uint16Array with offset 2 and length 3 covers bytes 2-7 of its buffer and nothing else.
TEST_F(ArrayBuffers, ViewCoversOnlyItsBytes) {
  // The offset counts bytes and the length counts elements. Element 0 is bytes 2 and 3, holding 3
  // and 4, which gives 0x0403; element 2 is bytes 6 and 7, which gives 0x0807.
  JsvLocked view(viewOverBytes(ARRAYBUFFERVIEW_UINT16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 2, 3));
  EXPECT_EQ(readAsDouble(view.get(), 0), 0x0403);
  EXPECT_EQ(readAsDouble(view.get(), 2), 0x0807);
  // Index 3 would be bytes 8-9 and index -1 bytes 0-1. Both pairs exist in the string, so the null
  // result comes from the view's own bounds and not from the end of the string.
  EXPECT_EQ(JsvLocked(jsvArrayBufferGet(view.get(), 3)).get(), nullptr);
  EXPECT_EQ(JsvLocked(jsvArrayBufferGet(view.get(), -1)).get(), nullptr);
  JsvLocked value(jsvNewFromInteger(0xFFFF));
  // The index has to be checked before it is scaled: in unsigned 32-bit arithmetic 2 + 2 *
  // 2147483647 is 2^32, which wraps to byte 0 and would overwrite the start of the string.
  for (JsVarInt i : {3, -1, 1000000, INT32_MAX}) jsvArrayBufferSet(view.get(), i, value.get());
  EXPECT_EQ(backingBytes(view.get()), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

  // An iterator started at the view's length has no element: its type is ARRAYBUFFERVIEW_UNDEFINED
  // and reading it gives 0.
  JsvArrayBufferIter it(view.get(), 3);
  EXPECT_FALSE(it.has());
  EXPECT_EQ(it->type, ARRAYBUFFERVIEW_UNDEFINED);
  EXPECT_EQ(jsvArrayBufferIteratorGetIntegerValue(it.get()), 0);
}

// Views whose offset or length reach past the end of their string: reads there give 0, writes
// there are dropped, and the string neither grows nor has its spare bytes touched.
TEST_F(ArrayBuffers, ViewsPastTheirStringNeverReachOutside) {
  // Four 4-byte elements need 16 bytes but the string has 6. Element 1 has only bytes 4 and 5, and
  // the missing upper two count as 0, giving 0x0605. Elements 2 and 3 lie wholly outside.
  JsvLocked chain(viewOverBytes(ARRAYBUFFERVIEW_UINT32, {1, 2, 3, 4, 5, 6}, 0, 4));
  EXPECT_EQ(readAsDouble(chain.get(), 1), 0x0605);
  EXPECT_EQ(readAsDouble(chain.get(), 3), 0);
  JsvLocked all(jsvNewFromFloat(4294967295.0));
  // Taken after the value to write has been allocated, so a later difference can only come from
  // the writes.
  JsVarRef used = jsvGetMemoryUsage();
  for (JsVarInt i = 0; i < 4; i++) jsvArrayBufferSet(chain.get(), i, all.get());
  // Element 1 is written in part: its two bytes inside the string become 0xFF and the other two
  // are dropped.
  EXPECT_EQ(backingBytes(chain.get()), std::vector<uint8_t>(6, 0xFF));
  EXPECT_EQ(jsvGetMemoryUsage(), used) << "no cells were added to the string";

  // A flat string of 10 bytes has 18 spare bytes in its data cell; they stay zero.
  JsvLocked flat(jsvNewFlatStringOfLength(10));
  // Element 0 covers bytes 6-13, of which only 6-9 belong to the string. Element 1 covers 14-21,
  // all spare bytes, and element 2 covers 22-29, which runs beyond the 28 bytes of the data cell.
  JsvLocked past(jsvNewArrayBufferView(flat.get(), ARRAYBUFFERVIEW_FLOAT64, 6, 3));
  // With no zero byte in the pattern, each byte that gets written differs from the zeros around
  // it, so the loops below can tell exactly which ones were touched.
  const uint64_t bits = 0x4142434445464748; // no zero byte
  double d;
  std::memcpy(&d, &bits, 8);
  JsvLocked noZeroByte(jsvNewFromFloat(d));
  for (JsVarInt i = 0; i < 3; i++) jsvArrayBufferSet(past.get(), i, noZeroByte.get());
  const char *data = jsvGetFlatStringPointer(flat.get());
  for (int k = 0; k < 6; k++) EXPECT_EQ(data[k], 0) << k;
  for (int k = 6; k < 10; k++) EXPECT_NE(data[k], 0) << k;
  for (size_t k = 10; k < JSVAR_FLAT_STRING_CHARS_PER_CELL; k++) EXPECT_EQ(data[k], 0) << k;
  size_t len = 0;
  EXPECT_EQ(jsvGetDataPointer(past.get(), &len), nullptr)
      << "no pointer for bytes that are not there";
  // Four 2-byte elements from byte 2 end exactly at byte 10, the end of the string, so a pointer
  // is given. The length returned with it counts elements: 4, not 8 bytes.
  JsvLocked inside(jsvNewArrayBufferView(flat.get(), ARRAYBUFFERVIEW_UINT16, 2, 4));
  EXPECT_EQ(jsvGetDataPointer(inside.get(), &len), data + 2);
  EXPECT_EQ(len, 4u);

  // Here even the first element starts far past the 10 bytes, unlike the view above that begins
  // inside the string.
  JsvLocked beyond(jsvNewArrayBufferView(flat.get(), ARRAYBUFFERVIEW_UINT8, 60000, 5));
  jsvArrayBufferSet(beyond.get(), 4, all.get());
  EXPECT_EQ(readAsDouble(beyond.get(), 4), 0);

  JsvLocked empty(jsvNewArrayBufferView(nullptr, ARRAYBUFFERVIEW_INT32, 0, 2));
  jsvArrayBufferSet(empty.get(), 0, all.get());
  EXPECT_EQ(readAsDouble(empty.get(), 0), 0) << "a view without a string reads 0";
}

TEST_F(ArrayBuffers, NativeStringsAreReadNotWritten) {
  char outside[4] = {1, 0, 2, 0};
  JsvLocked native(jsvNewNativeString(outside, sizeof outside));
  JsvLocked buffer(jsvNewArrayBufferFromString(native.get(), 0));
  JsvLocked view(jsvNewArrayBufferView(buffer.get(), ARRAYBUFFERVIEW_UINT16, 0, 2));
  EXPECT_EQ(readAsDouble(view.get(), 1), 2);
  // Both bytes of 0x7777 differ from what the array holds, so even a partial write would show. The
  // two ways of writing, through jsvArrayBufferSet and through an iterator's byte setter, must
  // both leave the array as it was.
  JsvLocked v(jsvNewFromInteger(0x7777));
  jsvArrayBufferSet(view.get(), 0, v.get());
  JsvArrayBufferIter it(buffer.get(), 0);
  jsvArrayBufferIteratorSetByteValue(it.get(), 9);
  EXPECT_EQ(outside[0], 1);
  EXPECT_EQ(outside[1], 0);
}

TEST_F(ArrayBuffers, TypedArraysOfEveryClass) {
  const struct {
    JsvArrayBufferViewType type;
    // Bytes per element, from which the expected lengths of the buffer and the string are worked
    // out.
    unsigned size;
  } classes[] = {
      {ARRAYBUFFERVIEW_UINT8, 1},  {ARRAYBUFFERVIEW_INT8, 1},    {ARRAYBUFFERVIEW_UINT8_CLAMPED, 1},
      {ARRAYBUFFERVIEW_UINT16, 2}, {ARRAYBUFFERVIEW_INT16, 2},   {ARRAYBUFFERVIEW_UINT32, 4},
      {ARRAYBUFFERVIEW_INT32, 4},  {ARRAYBUFFERVIEW_FLOAT32, 4}, {ARRAYBUFFERVIEW_FLOAT64, 8},
  };
  for (const auto &c : classes) {
    // The lengths fall on both sides of the 36-byte limit: 5 elements take 20 bytes at size 4 but
    // 40 at size 8, and 37 one-byte elements are just over it. Length 0 must still give a view and
    // not null.
    for (JsVarInt length : {0, 5, 37}) {
      SCOPED_TRACE(testing::Message()
                   << "type 0x" << std::hex << int(c.type) << std::dec << " x" << length);
      JsvLocked view(jsvNewTypedArray(c.type, length));
      ASSERT_TRUE(view);
      EXPECT_EQ(jsvGetArrayBufferViewType(view.get()), c.type);
      EXPECT_EQ(jsvGetArrayBufferLength(view.get()), length);
      EXPECT_EQ(jsvGetArrayBufferByteOffset(view.get()), 0u);
      // A typed array does not point at its string directly: its first child is a plain
      // ArrayBuffer, and that buffer leads to the string. The plain buffer made after the loop has
      // the string as its own first child.
      JsvLocked buffer(jsvLock(view->firstChild));
      EXPECT_EQ(jsvGetArrayBufferViewType(buffer.get()), ARRAYBUFFERVIEW_PLAIN_ARRAYBUFFER);
      EXPECT_EQ(jsvGetArrayBufferLength(buffer.get()), JsVarInt(length * c.size));
      JsvLocked str(jsvGetArrayBufferBackingString(view.get()));
      EXPECT_EQ(jsvGetStringLength(str.get()), length * c.size);
      EXPECT_EQ(jsvIsFlatString(str.get()), length * c.size > 36) << "flat above 36 bytes";
      for (JsVarInt i = 0; i < length; i++) EXPECT_EQ(readAsDouble(view.get(), i), 0);
    }
  }
  JsvLocked plain(jsvNewTypedArray(ARRAYBUFFERVIEW_PLAIN_ARRAYBUFFER, 8));
  EXPECT_EQ(jsvGetArrayBufferViewType(plain.get()), ARRAYBUFFERVIEW_PLAIN_ARRAYBUFFER);
  EXPECT_TRUE(jsvIsString(JsvLocked(jsvLock(plain->firstChild)).get()));

  // Starts as a non-null marker that is never dereferenced, so finding nullptr proves that the
  // call returned it.
  JsVar *tooBig = reinterpret_cast<JsVar *>(1);
  // 32768 elements of 2 bytes make 65536 bytes, one more than the 65535 accepted below. The limit
  // applies to bytes, not elements.
  std::string out = printed([&] { tooBig = jsvNewTypedArray(ARRAYBUFFERVIEW_UINT16, 32768); });
  EXPECT_EQ(tooBig, nullptr);
  EXPECT_NE(out.find("Invalid length for ArrayBuffer"), std::string::npos) << out;
  JsvLocked largest(jsvNewTypedArray(ARRAYBUFFERVIEW_UINT8, 65535));
  EXPECT_EQ(jsvGetArrayBufferLength(largest.get()), 65535);
  EXPECT_EQ(JsvLocked(jsvNewTypedArray(ARRAYBUFFERVIEW_UINT8, -1)).get(), nullptr);
  EXPECT_EQ(JsvLocked(jsvNewTypedArray(ARRAYBUFFERVIEW_UNDEFINED, 4)).get(), nullptr);
}

TEST_F(ArrayBuffers, BuffersFromStringsAndPointers) {
  JsvLocked str(jsvNewFromString("hello"));
  // A length of 0 stands for the whole string, here 5 bytes, while 2 limits the buffer to the
  // first two.
  JsvLocked whole(jsvNewArrayBufferFromString(str.get(), 0));
  JsvLocked part(jsvNewArrayBufferFromString(str.get(), 2));
  // Both buffers refer to the one string without copying it. The count of 2 is theirs alone; the
  // lock held by str is not part of it.
  EXPECT_EQ(str->refs, 2u);
  EXPECT_EQ(jsvGetArrayBufferLength(whole.get()), 5);
  EXPECT_EQ(jsvGetArrayBufferLength(part.get()), 2);
  EXPECT_EQ(readAsDouble(whole.get(), 4), 'o');
  EXPECT_EQ(JsvLocked(jsvArrayBufferGet(part.get(), 2)).get(), nullptr);

  char *ptr = nullptr;
  JsvLocked withPtr(jsvNewArrayBufferWithPtr(100, &ptr));
  ASSERT_TRUE(withPtr);
  ASSERT_NE(ptr, nullptr);
  // Written straight to memory and read back through the view, which shows that the pointer
  // addresses the buffer's own storage.
  ptr[99] = 42;
  EXPECT_EQ(readAsDouble(withPtr.get(), 99), 42);
  size_t len = 0;
  EXPECT_EQ(jsvGetDataPointer(withPtr.get(), &len), ptr);
  EXPECT_EQ(len, 100u);
  // ptr still holds the earlier address at this point, so the check after this proves that a
  // failed call resets it to null.
  EXPECT_EQ(JsvLocked(jsvNewArrayBufferWithPtr(65536, &ptr)).get(), nullptr);
  EXPECT_EQ(ptr, nullptr);
}

// A typed array over an ArrayBuffer reaches the string through it, adding both offsets.
TEST_F(ArrayBuffers, ViewsOverViews) {
  JsvLocked buffer(jsvNewTypedArray(ARRAYBUFFERVIEW_PLAIN_ARRAYBUFFER, 8));
  // Four 2-byte elements from byte 2 would need bytes 2-9 of an 8-byte buffer. Such a view can
  // still be created, and its last element, bytes 8-9, reads as 0.
  JsvLocked u16(jsvNewArrayBufferView(buffer.get(), ARRAYBUFFERVIEW_UINT16, 2, 4));
  JsvLocked v(jsvNewFromInteger(0x1234));
  jsvArrayBufferSet(u16.get(), 0, v.get());
  EXPECT_EQ(readAsDouble(buffer.get(), 2), 0x34);
  EXPECT_EQ(readAsDouble(buffer.get(), 3), 0x12);
  EXPECT_EQ(readAsDouble(u16.get(), 3), 0) << "the last element lies past the 8 bytes";
  // Starts at a value that cannot be the answer, so the 2 found later must have been stored by the
  // call: the buffer's offset 0 plus the view's 2.
  uint32_t offset = 99;
  JsvLocked str(jsvGetArrayBufferBackingString(u16.get(), &offset));
  EXPECT_TRUE(jsvIsString(str.get()));
  EXPECT_EQ(offset, 2u);
  // A string is its own backing string and comes back as the same variable, while a value that is
  // neither string nor view gives null.
  EXPECT_EQ(JsvLocked(jsvGetArrayBufferBackingString(str.get())).get(), str.get());
  JsvLocked number(jsvNewFromInteger(3));
  EXPECT_EQ(JsvLocked(jsvGetArrayBufferBackingString(number.get())).get(), nullptr);
}

TEST_F(ArrayBuffers, ElementNames) {
  JsvLocked view(jsvNewTypedArray(ARRAYBUFFERVIEW_INT8, 3));
  // The name ties the view to index 1, so writing through it changes the view itself, and
  // jsvSkipName on it reads the element's current value.
  JsvLocked name(jsvNewArrayBufferName(view.get(), 1));
  EXPECT_TRUE(jsvIsArrayBufferName(name.get()));
  JsvLocked v(jsvNewFromInteger(-100));
  jsvArrayBufferSetFromName(name.get(), v.get());
  JsvLocked read(jsvSkipName(name.get()));
  EXPECT_EQ(jsvGetInteger(read.get()), -100);
  EXPECT_EQ(readAsDouble(view.get(), 1), -100);
  // Index 3 is one past the last element, and reading through such a name gives null just as a
  // direct read would.
  JsvLocked outside(jsvNewArrayBufferName(view.get(), 3));
  EXPECT_EQ(JsvLocked(jsvSkipName(outside.get())).get(), nullptr);
  EXPECT_EQ(JsvLocked(jsvArrayBufferGetFromName(view.get())).get(), nullptr) << "not a name";
  std::string out = printed([&] { jsvTrace(view.get(), 0); });
  EXPECT_NE(out.find("Int8Array "), std::string::npos) << out;
}

} // namespace

// The utility object Q. The numeric helpers read their inputs through the value iterators and
// never index outside them: an empty input, a NaN index or size, or a grid smaller than one row is
// an error (the result is NaN), and interpolation holds at the edges. Raw addresses are numbers
// checked to be integers below 2^53; memory behind them is read through jshmemory, and machine
// code runs only from executable mappings or from executable copies of code held in the pool.
#include "jswrap_quorvane.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "jshardware.h"
#include "jshmemory.h"
#include "jskeys.h"
#include "jslex.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrapper.h"

namespace {

// The numeric helpers return this together with a raised error, because their return type leaves
// no room for an undefined result.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Exclusive bound for addresses: below it each integer has its own double, while 2^53 + 1 already
// rounds to 2^53 and would name a different byte.
constexpr double MAX_EXACT = 9007199254740992.0; // 2^53

// ---- reading numbers ----------------------------------------------------------------------------
// The elements of any iterable as numbers, in order.
std::vector<double> numbersOf(JsVar *v) {
  // Copying into a vector gives callers random access, which the forward-only iterator lacks, and
  // lets FFT write results over its own input afterwards.
  std::vector<double> out;
  for (JsvGenericIter it(v); it.has(); it.next()) out.push_back(jsvIteratorGetFloatValue(it.get()));
  return out;
}

// Opens a fresh iterator at the index for each read. It makes no range check, so the index must
// already be inside the view; the interpolation helpers get theirs from between().
double elementOf(JsVar *view, JsVarInt index) {
  JsvArrayBufferIter it(view, index);
  return jsvArrayBufferIteratorGetFloatValue(it.get());
}

// A typed array with elements, or an error naming what was passed.
bool isUsableArrayBuffer(JsVar *v) {
  // Type first, then length. The length check matters to between(), whose edge answers 0 and n - 1
  // are real elements only when n is at least 1.
  if (!jsvIsArrayBuffer(v)) {
    jsExceptionHere(JSET_ERROR, "Expecting first argument to be an array buffer, not %t", v);
    return false;
  }
  if (jsvGetArrayBufferLength(v) == 0) {
    jsExceptionHere(JSET_ERROR, "Expecting an array buffer with elements");
    return false;
  }
  return true;
}

// NaN has to be stopped before between(): it fails both edge comparisons there and would reach the
// cast to an integer, which is undefined for NaN.
bool isNumberOrRaise(double d, const char *what) {
  if (!std::isnan(d)) return true;
  jsExceptionHere(JSET_ERROR, "Expecting %s to be a number, not NaN", what);
  return false;
}

// An index into n elements and the fraction towards the next one, held at both edges.
struct Between {
  // Both are valid element numbers. They are equal at an edge, where the fraction is 0 and the
  // second read simply repeats the first.
  JsVarInt at, next;
  double fraction;
};
// Needs n of at least 1 and a position that is not NaN. With n = 4, position 2.25 gives {2, 3,
// 0.25}, while 3 and 9 both give {3, 3, 0} and -1 gives {0, 0, 0}.
Between between(double position, JsVarInt n) {
  if (position <= 0) return {0, 0, 0};
  if (position >= n - 1) return {n - 1, n - 1, 0};
  // The edge tests above leave a position strictly between 0 and n - 1, so the cast cannot
  // overflow, even for infinite input, and at + 1 is at most n - 1.
  auto at = static_cast<JsVarInt>(position);
  return {at, at + 1, position - at};
}

// ---- addresses ----------------------------------------------------------------------------------
bool addressOf(JsVar *v, uint64_t *address) {
  // The address is written only on success. NaN fails the first comparison, infinity the second
  // and a fraction such as 1.5 the last, so the cast only sees values that uint64_t holds exactly.
  double d = jsvGetFloat(v);
  if (d >= 0 && d < MAX_EXACT && d == std::floor(d)) {
    *address = static_cast<uint64_t>(d);
    return true;
  }
  jsExceptionHere(JSET_ERROR, "Expecting an address as an integer from 0 to 2^53, not %v", v);
  return false;
}

// Returned by value so that hex(a).text can be passed straight to an error call: the temporary
// lives until that whole expression ends. The longest text is "0x", 16 digits and the terminator,
// 19 characters in all.
struct HexText {
  char text[24];
};
HexText hex(uint64_t address) {
  HexText h;
  std::snprintf(h.text, sizeof h.text, "0x%llx", static_cast<unsigned long long>(address));
  return h;
}

// ---- bytes --------------------------------------------------------------------------------------
void collectByte(int value, void *bytes) {
  // The callback behind bytesOf(): the untyped pointer must be its std::vector<char>. Only the low
  // eight bits of each value are kept.
  static_cast<std::vector<char> *>(bytes)->push_back(static_cast<char>(value));
}

// The bytes a value stands for (jsvIterateCallback); false, after its warning, when it has none.
bool bytesOf(JsVar *v, std::vector<char> *bytes) {
  // Bytes are appended, so callers pass an empty vector, and they drop its contents when the
  // result is false.
  return jsvIterateCallback(v, collectByte, bytes);
}

// A flat string holding the bytes where a run of cells is free, else a chain.
[[nodiscard]] JsVar *newStringOfBytes(const std::vector<char> &bytes) {
  // Empty input skips the flat attempt and becomes an empty string below. A null flat string is no
  // error either, as the chain needs no contiguous run of cells.
  if (!bytes.empty()) {
    if (JsVar *flat = jsvNewFlatStringOfLength(bytes.size())) {
      std::memcpy(jsvGetFlatStringPointer(flat), bytes.data(), bytes.size());
      return flat;
    }
  }
  return jsvNewFromStringBuf(bytes.data(), bytes.size());
}

// ---- FFT ----------------------------------------------------------------------------------------
// In-place radix-2 transform: bit-reversal reordering, then log2 n butterfly stages whose twiddle
// factors come from the half-angle formulas. The forward transform is scaled by 1/n.
void fft(std::vector<double> &re, std::vector<double> &im, bool inverse) {
  // Both vectors must have the same length, and that length must be a power of two; the FFT
  // wrapper pads its copies to ensure this.
  size_t n = re.size();
  // Here j is i with its bits reversed: for n = 8, 1 pairs with 4 and 3 with 6. Swapping only when
  // i < j exchanges each pair once. The loop must stop before the last index, whose bits are all
  // ones: the carry loop below would bring k to 0 and never end.
  for (size_t i = 0, j = 0; i + 1 < n; i++) {
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
    size_t k = n >> 1;
    // Adds one to j from the top bit downwards: leading ones are cleared as the carry passes, then
    // the first zero is set. For n = 8, j runs 0, 4, 2, 6, 1, 5, 3, 7.
    while (k <= j) {
      j -= k;
      k >>= 1;
    }
    j += k;
  }
  // Cosine and sine of the current stage's twiddle step. The first stage uses only the factor 1,
  // so the starting half turn matters only as the angle that is halved for the next stage.
  double c1 = -1.0, c2 = 0.0;
  // Each stage joins blocks of l1 elements into blocks of l2, so l1 runs 1, 2, 4 up to n / 2. With
  // n = 1 there is no stage and the value stays as it is.
  for (size_t l1 = 1; l1 < n; l1 <<= 1) {
    size_t l2 = l1 << 1;
    // The running twiddle factor u1 + i*u2 starts at 1 in each stage and is turned by one step per
    // j.
    double u1 = 1.0, u2 = 0.0;
    for (size_t j = 0; j < l1; j++) {
      for (size_t i = j; i < n; i += l2) {
        size_t i1 = i + l1;
        // The product of twiddle and lower element must be complete in t1 and t2 before either
        // half is stored, because the stores below overwrite its inputs.
        double t1 = u1 * re[i1] - u2 * im[i1];
        double t2 = u1 * im[i1] + u2 * re[i1];
        re[i1] = re[i] - t1;
        im[i1] = im[i] - t2;
        re[i] += t1;
        im[i] += t2;
      }
      // Complex multiplication by the stage step; z holds the new real part until u2 has been
      // computed from the old u1.
      double z = u1 * c1 - u2 * c2;
      u2 = u1 * c2 + u2 * c1;
      u1 = z;
    }
    // Half-angle step. The sine comes first because it needs the old cosine: c1 goes from -1 to 0
    // to about 0.707 while the size of c2 goes from 0 to 1 to about 0.707. The sign of c2 is all
    // that sets the direction of rotation.
    c2 = std::sqrt((1.0 - c1) / 2.0);
    if (!inverse) c2 = -c2;
    c1 = std::sqrt((1.0 + c1) / 2.0);
  }
  // Only the forward direction divides, so a forward and then an inverse transform restores the
  // input. Four ones transform forward to 1, 0, 0, 0.
  if (inverse) return;
  for (size_t i = 0; i < n; i++) {
    re[i] /= static_cast<double>(n);
    im[i] /= static_cast<double>(n);
  }
}

// Stops at whichever side ends first. A 5-element input is transformed as 8 values, and only the
// first 5 of them go back.
void writeBack(JsVar *target, const std::vector<double> &values) {
  size_t i = 0;
  for (JsvGenericIter it(target); it.has() && i < values.size(); it.next(), i++) {
    JsvLocked value(jsvNewFromFloat(values[i]));
    jsvIteratorSetValue(it.get(), value.get());
  }
}

// ---- sizes --------------------------------------------------------------------------------------
constexpr JsVarInt MAX_SIZE_DEPTH = 16;

// Returns a plain cell count at depth 0 or for a value without children, otherwise an array with
// one {name, size} entry per child. At depth 2, children that have children themselves also get a
// "more" array. The result is locked for the caller, or null when the list cannot be allocated.
[[nodiscard]] JsVar *sizeOf(JsVar *v, JsVarInt depth) {
  if (depth <= 0 || !jsvHasChildren(v))
    return jsvNewFromInteger(static_cast<JsVarInt>(jsvCountJsVarsUsed(v)));
  JsvLocked list(jsvNewWithFlags(JSV_ARRAY));
  if (!list) return nullptr;
  for (JsvObjectIter it(v); it.has(); it.next()) {
    JsvLocked name(it.key());
    JsvLocked entry(jsvNewWithFlags(JSV_OBJECT));
    // When cells run out the list ends early, and the entries gathered so far are still returned.
    if (!entry) break;
    jsvObjectSetChildAndUnLock(entry.get(), "name", jsvAsString(name.get()));
    // Counted from the key variable and not from the value fetched below.
    jsvObjectSetChildAndUnLock(
        entry.get(), "size",
        jsvNewFromInteger(static_cast<JsVarInt>(jsvCountJsVarsUsed(name.get()))));
    JsvLocked value(it.value());
    // No visited set is kept, so the falling depth is what ends the recursion when a structure
    // refers back to itself.
    if (depth > 1 && jsvHasChildren(value.get()))
      jsvObjectSetChildAndUnLock(entry.get(), "more", sizeOf(value.get(), depth - 1));
    jsvArrayPush(list.get(), entry.get());
  }
  return list.release();
}

// ---- native calls -------------------------------------------------------------------------------
// "type(type, type, ...)" read with the lexer into an argument specification word; the argument
// number of the first fault (0 for the return type) when it cannot be.
int typeCodeOf(JsLex *lex) {
  // Looks at the current token without consuming it; readSignature() advances. Void is tested on
  // its own because the lexer gives it its own token and not TK_ID.
  if (lex->tok == TK_VOID) return ATYPE_VOID;
  if (lex->tok != TK_ID) return -1;
  // Type names are matched exactly, including case: "Pin" is known and "pin" is not.
  const char *name = jslGetTokenValueAsString(lex);
  static constexpr struct {
    const char *name;
    int code;
  } TYPES[] = {{"JsVar", ATYPE_JSVAR},
               {"bool", ATYPE_BOOL},
               {"int", ATYPE_INT32},
               {"Pin", ATYPE_PIN},
               {"double", ATYPE_DOUBLE}};
  for (const auto &t : TYPES)
    if (!std::strcmp(name, t.name)) return t.code;
  return -1;
}

bool readSignature(JsLex *lex, uint16_t *spec, int *faultAt) {
  *faultAt = 0;
  int type = typeCodeOf(lex);
  if (type < 0) return false;
  // The return type takes the lowest ATYPE_BITS bits, and argument number n is placed ATYPE_BITS *
  // n bits up.
  unsigned word = static_cast<unsigned>(type);
  jslGetNextToken(lex);
  if (lex->tok != '(') return false;
  jslGetNextToken(lex);
  // An empty list "()" skips the loop. Otherwise each pass starts on a type and leaves at the
  // closing bracket, or consumes a comma and goes round again.
  for (unsigned arg = 1; lex->tok != ')'; arg++) {
    *faultAt = static_cast<int>(arg);
    type = typeCodeOf(lex);
    // The fault number is set before the type is read, so an unknown type, or one whose bits would
    // end above bit 16, is reported under its own argument number.
    if (type < 0 || (type && ATYPE_BITS * arg + ATYPE_BITS > 16)) return false;
    word |= static_cast<unsigned>(type) << (ATYPE_BITS * arg);
    jslGetNextToken(lex);
    if (lex->tok == ')') break;
    if (lex->tok != ',') return false;
    jslGetNextToken(lex);
    *faultAt = static_cast<int>(arg + 1);
    if (lex->tok == ')') return false; // a comma promises another type
  }
  jslGetNextToken(lex);
  *spec = static_cast<uint16_t>(word);
  // Text after the closing bracket makes the signature invalid, and jsnIsValidSpec() has the last
  // word on the combination. The word has been stored by then, so callers must go by the result
  // and not by *spec.
  return lex->tok == TK_EOF && jsnIsValidSpec(*spec);
}

// A missing signature is accepted and leaves the specification at 0; any other value must be a
// string.
bool parseSignature(JsVar *signature, uint16_t *spec) {
  *spec = 0;
  if (!signature) return true;
  if (!jsvIsString(signature)) {
    jsExceptionHere(JSET_ERROR, "Invalid Signature");
    return false;
  }
  JsLex lex;
  jslInit(&lex, signature);
  int faultAt = 0;
  // readSignature() reports failure only through its result, so the single jslKill() below
  // releases the lexer on both outcomes, before any error is raised.
  bool ok = readSignature(&lex, spec, &faultAt);
  jslKill(&lex);
  if (!ok) jsExceptionHere(JSET_ERROR, "Error Parsing signature at argument number %d", faultAt);
  return ok;
}

// Machine code already mapped executable, in reach of the offsets cells store.
[[nodiscard]] JsVar *newForeignFunction(uint64_t address, uint16_t spec) {
  // Checked before a function variable exists, so a refused address leaves nothing to release.
  if (!jshMemoryIsExecutable(address, 1)) {
    jsExceptionHere(JSET_ERROR, "Address %s is not in executable memory", hex(address).text);
    return nullptr;
  }
  // Offset 0 gives the base from which function cells measure their code. The distance is taken in
  // signed 64-bit arithmetic because the target may lie on either side of that base.
  auto base = static_cast<int64_t>(reinterpret_cast<intptr_t>(jsvNativePtrFromOffset(0)));
  int64_t distance = static_cast<int64_t>(address) - base;
  // The cell's offset has 32 bits, so code further than about 2 GB from the base cannot be
  // represented and would be cut to another address.
  if (distance < INT32_MIN || distance > INT32_MAX) {
    jsExceptionHere(JSET_ERROR, "Address %s is too far from the interpreter's code to be called",
                    hex(address).text);
    return nullptr;
  }
  auto entry = reinterpret_cast<JsNativeFunction>(static_cast<uintptr_t>(address));
  JsVar *fn = jsvNewNativeFunction(entry, spec);
  if (fn) jsvMarkForeignNativeFunction(fn);
  return fn;
}

// Machine code given as bytes: kept in the pool as the function's code, the address an offset
// into it.
[[nodiscard]] JsVar *newCodeFunction(uint64_t offset, uint16_t spec, JsVar *code) {
  // Strings are asked for in flat form, and other values are turned into bytes and copied into a
  // new flat string. Either way the code ends up in one contiguous piece.
  JsvLocked flat;
  if (jsvIsString(code)) {
    flat.reset(jsvAsFlatString(code));
  } else {
    std::vector<char> bytes;
    if (!bytesOf(code, &bytes)) return nullptr;
    // Empty input and a failed allocation both leave flat null, which the length test below turns
    // into an error.
    if (!bytes.empty()) flat.reset(jsvNewFlatStringOfLength(bytes.size()));
    if (flat) std::memcpy(jsvGetFlatStringPointer(flat.get()), bytes.data(), bytes.size());
  }
  size_t length = flat ? jsvGetStringLength(flat.get()) : 0;
  // An offset equal to the length is refused too, since it would point just past the last byte:
  // for 8 bytes of code, 0 to 7 are valid.
  if (length == 0 || offset >= length) {
    jsExceptionHere(JSET_ERROR, "Expecting the address to be an offset into the code (%d bytes)",
                    static_cast<int>(length));
    return nullptr;
  }
  // The pointer made here only carries the offset in the form a function cell stores, and is not
  // an address to call. The offset is below the string's length at this point.
  JsvLocked fn(jsvNewNativeFunction(jsvNativePtrFromOffset(static_cast<uint32_t>(offset)), spec));
  if (!fn) return nullptr;
  jsvMarkForeignNativeFunction(fn.get());
  // The code hangs on the function as a child, tying its lifetime to the function's. The local
  // lock on it is still dropped when this returns.
  jsvObjectSetChild(fn.get(), JSV_FUNCTION_CODE, flat.get());
  return fn.release();
}

// ---- bit fields ---------------------------------------------------------------------------------
// The elements of a typed array as one stream of bits, most significant first, cut into fields of
// `bits` bits (the element size when outside 1 to that size). Elements are read as 32-bit
// integers at most, so a field never spans more than that.
class BitFields {
public:
  BitFields(JsVar *view, JsVarInt bits) : src_(view, 0) {
    // Sizes come in bytes, hence the 8. Eight-byte elements are capped at 32 bits to match the
    // integer read in next().
    elementBits_ = jsvArrayBufferViewSize(jsvGetArrayBufferViewType(view)) * 8;
    if (elementBits_ > 32) elementBits_ = 32;
    // On a Uint8Array a request for 3 bits is used as given, while 0 or 9 falls back to whole
    // 8-bit elements.
    bool fits = bits >= 1 && static_cast<unsigned>(bits) <= elementBits_;
    fieldBits_ = fits ? static_cast<unsigned>(bits) : elementBits_;
  }
  // The next whole field; false once the elements run out.
  bool next(JsVarInt *field) {
    if (elementBits_ == 0) return false; // not a type any view can have
    // The mask drops the sign extension of narrow signed types: -1 in an Int8Array is read as
    // 0xFFFFFFFF and contributes 0xFF. The shift must be 64-bit because elementBits_ can be 32.
    uint64_t elementMask = (uint64_t{1} << elementBits_) - 1;
    // Refills one element at a time. At most 31 bits are waiting when up to 32 more arrive, so the
    // 64-bit buffer never loses an unread bit.
    while (pendingBits_ < fieldBits_ && src_.has()) {
      auto e = static_cast<uint32_t>(jsvArrayBufferIteratorGetIntegerValue(src_.get()));
      pending_ = (pending_ << elementBits_) | (e & elementMask);
      pendingBits_ += elementBits_;
      src_.next();
    }
    // Bits too few for a whole field are dropped, not padded: three bytes cut into 5-bit fields
    // give four fields and leave 4 bits unused.
    if (pendingBits_ < fieldBits_) return false;
    // Fields leave from the top of the waiting bits. With 3-bit fields over 0xAB, 0xCD the results
    // start 5, 2, 7; the third takes the last two bits of the first byte and the first bit of the
    // second.
    pendingBits_ -= fieldBits_;
    fieldStart_ = consumed_;
    consumed_ += fieldBits_;
    *field = static_cast<JsVarInt>((pending_ >> pendingBits_) & ((uint64_t{1} << fieldBits_) - 1));
    return true;
  }
  // The element the last field began in.
  JsVarInt sourceIndex() const {
    // Uses the position of the field's first bit: with 3-bit fields over bytes, the third starts
    // at bit 6 and belongs to element 0, and the fourth starts at bit 9 and belongs to element 1.
    return elementBits_ ? static_cast<JsVarInt>(fieldStart_ / elementBits_) : 0;
  }

private:
  // Moves forward only, so the fields of one object can be read just once.
  JsvArrayBufferIter src_;
  unsigned elementBits_, fieldBits_;
  uint64_t pending_ = 0; // bits read and not yet cut off (only the low pendingBits_ count)
  unsigned pendingBits_ = 0;
  // Both are bit positions counted from the start of the stream, not from the waiting bits.
  uint64_t consumed_ = 0, fieldStart_ = 0;
};

// What `map` gives for a field: the function's result (called without `this`, with the field and
// its source element), or the element of the array or typed array at that index.
[[nodiscard]] JsVar *mapField(JsVar *map, JsVarInt field, JsVarInt sourceIndex) {
  // The array forms index directly by the field value, so a table for 4-bit fields needs 16
  // entries. The result is locked for the caller in all three cases.
  if (jsvIsArray(map)) return jsvGetArrayItem(map, field);
  if (jsvIsArrayBuffer(map)) return jsvArrayBufferGet(map, field);
  JsvLocked args[2] = {JsvLocked(jsvNewFromInteger(field)),
                       JsvLocked(jsvNewFromInteger(sourceIndex))};
  JsVar *argv[2] = {args[0].get(), args[1].get()};
  return jspCallFunction(map, nullptr, 2, argv);
}

// Swaps the halves, then pairs, then neighbouring bits: 0x01 becomes 0x10, then 0x40, then 0x80.
unsigned char reverseBits(unsigned char b) {
  b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Clamping comes before the cast, so large values never reach an integer conversion they do not
// fit. Fractions are cut off: 127.5 gives 127.
int colourPart(double d) { return d <= 0 ? 0 : d >= 255 ? 255 : static_cast<int>(d); }

// jspeFunctionCall as native code knows it. The executor keeps its own private; a call from
// outside never parses, and the function's name only labels a stack trace.
JsVar *exportedFunctionCall(JsVar *function, JsVar *, JsVar *thisArg, bool, int argCount,
                            JsVar **argPtr) {
  return jspCallFunction(function, thisArg, argCount, argPtr);
}

} // namespace

// ================================================================================================
// The export table
// ================================================================================================
const char jswrap_quorvane_exportNames[] =
    "jsvLock\0jsvLockAgainSafe\0jsvUnLock\0jsvSkipName\0jsvMathsOp\0jsvMathsOpSkipNames\0"
    "jsvNewFromFloat\0jsvNewFromInteger\0jsvNewFromString\0jsvNewFromBool\0jsvGetFloat\0"
    "jsvGetInteger\0jsvGetBool\0jspeiFindInScopes\0jspReplaceWith\0jspeFunctionCall\0"
    "jspGetNamedVariable\0jspGetNamedField\0jspGetVarNamedField\0jsvNewWithFlags\0";

#define JSQ_EXPORT(fn) reinterpret_cast<JsNativeFunction>(&fn)
// Entry i must belong to name i in the list above, since jswrap_quorvane_newExports() walks both
// with one counter. Adding or moving an export means changing both in the same place.
const JsNativeFunction jswrap_quorvane_exportPtrs[] = {
    JSQ_EXPORT(jsvLock),
    JSQ_EXPORT(jsvLockAgainSafe),
    JSQ_EXPORT(jsvUnLock),
    JSQ_EXPORT(jsvSkipName),
    JSQ_EXPORT(jsvMathsOp),
    JSQ_EXPORT(jsvMathsOpSkipNames),
    JSQ_EXPORT(jsvNewFromFloat),
    JSQ_EXPORT(jsvNewFromInteger),
    JSQ_EXPORT(jsvNewFromString),
    JSQ_EXPORT(jsvNewFromBool),
    JSQ_EXPORT(jsvGetFloat),
    JSQ_EXPORT(jsvGetInteger),
    JSQ_EXPORT(jsvGetBool),
    JSQ_EXPORT(jspeiFindInScopes),
    JSQ_EXPORT(jspReplaceWith),
    JSQ_EXPORT(exportedFunctionCall),
    JSQ_EXPORT(jspGetNamedVariable),
    JSQ_EXPORT(jspGetNamedField),
    JSQ_EXPORT(jspGetVarNamedField),
    JSQ_EXPORT(jsvNewWithFlags),
};
#undef JSQ_EXPORT

// Builds an object that maps each exported name to its address as a number, locked for the caller,
// or returns null when there is no memory for it.
JsVar *jswrap_quorvane_newExports() {
  JsvLocked exports(jsvNewWithFlags(JSV_OBJECT));
  if (!exports) return nullptr;
  size_t i = 0;
  // The names lie one after another, each ended by a zero byte. The string literal's own
  // terminator after the last one forms the empty name that stops the loop.
  for (const char *name = jswrap_quorvane_exportNames; *name; name += std::strlen(name) + 1, i++) {
    auto address = reinterpret_cast<uintptr_t>(jswrap_quorvane_exportPtrs[i]);
    // Stored as a float because that holds integers below 2^53 exactly, the same range addressOf()
    // accepts.
    jsvObjectSetChildAndUnLock(exports.get(), name,
                               jsvNewFromFloat(static_cast<JsVarFloat>(address)));
  }
  return exports.release();
}

// Turns code bytes and an offset into an address that can be called. The offset is checked first,
// so no copy is made for an entry point outside the code.
JsNativeFunction jswrap_quorvane_nativeCodeEntry(const char *code, size_t length, uint32_t offset) {
  if (offset >= length) {
    jsExceptionHere(JSET_ERROR, "Native code entry point is outside its code");
    return nullptr;
  }
  const void *copy = jshMemoryCodeCopy(code, length);
  if (!copy) {
    jsExceptionHere(JSET_ERROR, "Unable to make native code executable");
    return nullptr;
  }
  // The offset is added to the start of the executable copy and not to the bytes passed in. The
  // detour through an integer is needed because a void pointer has no arithmetic.
  return reinterpret_cast<JsNativeFunction>(reinterpret_cast<uintptr_t>(copy) + offset);
}

// ================================================================================================
// JavaScript: numeric helpers
// ================================================================================================
JSW_NAMESPACE(Q);

// Accepts strings, arrays and array buffers but no other iterables. Elements are added as they are
// read, without a copy, and an input without elements gives 0.
JSW_STATIC(Q, "sum", jswrap_quorvane_sum, 0x000E);
JsVarFloat jswrap_quorvane_sum(JsVar *arr) {
  if (!jsvIsString(arr) && !jsvIsArray(arr) && !jsvIsArrayBuffer(arr)) {
    jsExceptionHere(JSET_ERROR, "Expecting first argument to be an array, not %t", arr);
    return NaN;
  }
  double sum = 0;
  for (JsvGenericIter it(arr); it.has(); it.next()) sum += jsvIteratorGetFloatValue(it.get());
  return sum;
}

// Returns the sum of squared distances from the given mean, without dividing by the count: [1, 3]
// with mean 2 gives 2.
JSW_STATIC(Q, "variance", jswrap_quorvane_variance, 0x018E);
JsVarFloat jswrap_quorvane_variance(JsVar *arr, JsVarFloat mean) {
  if (!jsvIsIterable(arr)) {
    jsExceptionHere(JSET_ERROR, "Expecting first argument to be iterable, not %t", arr);
    return NaN;
  }
  double sum = 0;
  for (JsvGenericIter it(arr); it.has(); it.next()) {
    double d = jsvIteratorGetFloatValue(it.get()) - mean;
    sum += d * d;
  }
  return sum;
}

// Multiplies each element of a by an element of b, which repeats as often as needed, and adds the
// products. With [1, 2, 3, 4], [10, 20] and offset 1 the sum is 20 + 20 + 60 + 40 = 140.
JSW_STATIC(Q, "convolve", jswrap_quorvane_convolve, 0x084E);
JsVarFloat jswrap_quorvane_convolve(JsVar *a, JsVar *b, JsVarInt offset) {
  if (!jsvIsIterable(a) || !jsvIsIterable(b)) {
    jsExceptionHere(JSET_ERROR, "Expecting first 2 arguments to be iterable, not %t and %t", a, b);
    return NaN;
  }
  // The second input is copied because it is entered at an offset and wrapped. It must not be
  // empty, as its size is the divisor below.
  std::vector<double> kernel = numbersOf(b);
  if (kernel.empty()) {
    jsExceptionHere(JSET_ERROR, "Expecting the second argument to have elements");
    return NaN;
  }
  auto n = static_cast<int64_t>(kernel.size());
  // The remainder of a negative offset is negative in C++, so n is added and the remainder taken
  // again: offset -1 with n = 3 starts at 2.
  auto j = static_cast<size_t>(((offset % n) + n) % n);
  double sum = 0;
  for (JsvGenericIter it(a); it.has(); it.next()) {
    sum += jsvIteratorGetFloatValue(it.get()) * kernel[j];
    if (++j == kernel.size()) j = 0;
  }
  return sum;
}

// Weights the two neighbouring elements by their distance: [10, 20] at 0.25 gives 12.5. An index
// outside the array yields the first or last element.
JSW_STATIC(Q, "interpolate", jswrap_quorvane_interpolate, 0x018E);
JsVarFloat jswrap_quorvane_interpolate(JsVar *array, JsVarFloat index) {
  if (!isUsableArrayBuffer(array) || !isNumberOrRaise(index, "the index")) return NaN;
  Between p = between(index, jsvGetArrayBufferLength(array));
  return elementOf(array, p.at) * (1 - p.fraction) + elementOf(array, p.next) * p.fraction;
}

JSW_STATIC(Q, "interpolate2d", jswrap_quorvane_interpolate2d, 0x6D0E);
JsVarFloat jswrap_quorvane_interpolate2d(JsVar *array, JsVarInt width, JsVarFloat x, JsVarFloat y) {
  if (!isUsableArrayBuffer(array) || !isNumberOrRaise(x, "x") || !isNumberOrRaise(y, "y"))
    return NaN;
  // Integer division ignores an incomplete last row: 10 elements with width 4 make 2 rows. A width
  // of 0 or less, or one above the length, gives 0 rows and the error below.
  JsVarInt rows = width > 0 ? jsvGetArrayBufferLength(array) / width : 0;
  if (rows == 0) {
    jsExceptionHere(JSET_ERROR, "Expecting a width from 1 to the array's length, not %d", width);
    return NaN;
  }
  // Columns are held within the width and rows within the complete rows, so row * width + column
  // always stays inside the array.
  Between col = between(x, width), row = between(y, rows);
  // Blends along x in the two rows first and along y at the end. The 2 by 2 grid [0, 10, 20, 30]
  // at (0.5, 0.5) gives 5 and 25, then 15.
  double top = elementOf(array, row.at * width + col.at) * (1 - col.fraction) +
               elementOf(array, row.at * width + col.next) * col.fraction;
  double bottom = elementOf(array, row.next * width + col.at) * (1 - col.fraction) +
                  elementOf(array, row.next * width + col.next) * col.fraction;
  return top * (1 - row.fraction) + bottom * row.fraction;
}

// With an imaginary part, both inputs are overwritten with the complex result. Without one, the
// real input receives the magnitudes and the phase is lost.
JSW_STATIC(Q, "FFT", jswrap_quorvane_FFT, 0x0648);
void jswrap_quorvane_FFT(JsVar *real, JsVar *imaginary, bool inverse) {
  if (!jsvIsIterable(real) || !(jsvIsUndefined(imaginary) || jsvIsIterable(imaginary))) {
    jsExceptionHere(JSET_ERROR,
                    "Expecting first 2 arguments to be iterable or undefined, not %t and %t", real,
                    imaginary);
    return;
  }
  // The work is done on copies, so the inputs are still unchanged if the lengths turn out to
  // differ.
  std::vector<double> re = numbersOf(real);
  std::vector<double> im = imaginary ? numbersOf(imaginary) : std::vector<double>();
  if (imaginary && im.size() != re.size()) {
    jsExceptionHere(JSET_ERROR,
                    "Expecting real and imaginary parts of the same length, not %d "
                    "and %d",
                    static_cast<int>(re.size()), static_cast<int>(im.size()));
    return;
  }
  // Rounds the length up to a power of two, as fft() requires, and fills with zeros: 5 elements
  // become 8, and an empty input becomes one zero.
  size_t n = 1;
  while (n < re.size()) n <<= 1;
  re.resize(n, 0.0);
  im.resize(n, 0.0);
  fft(re, im, inverse);
  if (imaginary) {
    writeBack(real, re);
    writeBack(imaginary, im);
    return;
  }
  for (size_t i = 0; i < n; i++) re[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
  writeBack(real, re);
}

// The upper limit is applied last and wins when the limits cross: clip(5, 10, 3) gives 3. A NaN x
// fails both comparisons and comes back as NaN.
JSW_STATIC(Q, "clip", jswrap_quorvane_clip, 0x0DB6);
JsVarFloat jswrap_quorvane_clip(JsVarFloat x, JsVarFloat min, JsVarFloat max) {
  if (x < min) x = min;
  if (x > max) x = max;
  return x;
}

// Hue counts full turns, so 1 is the whole circle, while saturation and brightness are meant from
// 0 to 1. Red is in the lowest byte of the result: hue 0 at full saturation and brightness gives
// 255, and hue 1/3 gives 65280, pure green.
JSW_STATIC(Q, "HSBtoRGB", jswrap_quorvane_HSBtoRGB, 0x0DB4);
JsVarInt jswrap_quorvane_HSBtoRGB(JsVarFloat hue, JsVarFloat sat, JsVarFloat bri) {
  if (!std::isfinite(hue) || !std::isfinite(sat) || !std::isfinite(bri)) {
    jsExceptionHere(JSET_ERROR, "Expecting hue, saturation and brightness as finite numbers");
    return 0;
  }
  if (bri == 0) return 0;
  double v = bri * 255;
  // The multiplication copies one byte into all three places: brightness 0.5 gives 127, hence
  // 0x7F7F7F.
  if (sat == 0) return colourPart(v) * 0x010101;
  double x = hue * 6, i = std::trunc(x), f = x - i;
  double p = (1 - sat) * v, q = (1 - sat * f) * v, t = (1 - sat * (1 - f)) * v;
  // Whole turns are removed while the value is still a double, as a large hue may not fit an
  // integer. Hue 1.5 gives sector 9, which becomes 3.
  double sector = std::fmod(i, 6.0);
  // One row per sixth of the circle with red, green and blue in order; p is the low level, q falls
  // and t rises across the sector.
  double rgb[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
  // fmod keeps the sign of its input, so this leaves only 0 to 5 as the row index below.
  if (sector < 0) return 0;
  const double *c = rgb[static_cast<int>(sector)];
  return colourPart(c[0]) + colourPart(c[1]) * 256 + colourPart(c[2]) * 65536;
}

// The same view may be both source and target when fields are whole elements, because each element
// is read before it is replaced. Narrower fields give several results per element, so the writes
// would run ahead of the reads.
JSW_STATIC(Q, "mapInPlace", jswrap_quorvane_mapInPlace, 0x4248);
void jswrap_quorvane_mapInPlace(JsVar *from, JsVar *to, JsVar *map, JsVarInt bits) {
  if (!jsvIsArrayBuffer(from) || !jsvIsArrayBuffer(to)) {
    jsExceptionHere(JSET_ERROR, "First 2 arguments should be array buffers");
    return;
  }
  if (!jsvIsArray(map) && !jsvIsArrayBuffer(map) && !jsvIsFunction(map)) {
    jsExceptionHere(JSET_ERROR, "Third argument should be a function or array");
    return;
  }
  BitFields fields(from, bits);
  JsvArrayBufferIter dst(to, 0);
  // The tests run from left to right: no field is taken when the target is full or when a mapping
  // function has raised an error. The shorter side ends the loop.
  for (JsVarInt field; dst.has() && !jspHasError() && fields.next(&field); dst.next()) {
    JsvLocked mapped(mapField(map, field, fields.sourceIndex()));
    jsvArrayBufferIteratorSetValue(dst.get(), mapped.get());
  }
}

// Only the low byte counts: 0x101 is treated as 0x01 and gives 0x80.
JSW_STATIC(Q, "reverseByte", jswrap_quorvane_reverseByte, 0x0024);
JsVarInt jswrap_quorvane_reverseByte(JsVarInt v) {
  return reverseBits(static_cast<unsigned char>(v & 0xFF));
}

// ================================================================================================
// JavaScript: conversions and inspection
// ================================================================================================
JSW_STATIC(Q, "toArrayBuffer", jswrap_quorvane_toArrayBuffer, 0x0009);
JsVar *jswrap_quorvane_toArrayBuffer(JsVar *str) {
  // A value that is not a string gives undefined without an error, unlike a string that is too
  // long.
  if (!jsvIsString(str)) return nullptr;
  size_t length = jsvGetStringLength(str);
  if (length > 65535) {
    jsExceptionHere(JSET_ERROR, "String too long for an ArrayBuffer (%d bytes, max 65535)",
                    static_cast<int>(length));
    return nullptr;
  }
  // The string itself is handed over; no bytes are gathered here as toUint8Array does.
  return jsvNewArrayBufferFromString(str, 0);
}

JSW_STATIC(Q, "toString", jswrap_quorvane_toString, 0x0011);
JsVar *jswrap_quorvane_toString(JsVar *args) {
  std::vector<char> bytes;
  // bytesOf() has already given its warning, so an unsuitable value just returns undefined.
  if (!bytesOf(args, &bytes)) return nullptr;
  return newStringOfBytes(bytes);
}

JSW_STATIC(Q, "toUint8Array", jswrap_quorvane_toUint8Array, 0x0011);
JsVar *jswrap_quorvane_toUint8Array(JsVar *args) {
  std::vector<char> bytes;
  if (!bytesOf(args, &bytes)) return nullptr;
  // All bytes are collected first because the array's length must be known when it is created.
  JsvLocked array(jsvNewTypedArray(ARRAYBUFFERVIEW_UINT8, static_cast<JsVarInt>(bytes.size())));
  if (!array) return nullptr;
  size_t i = 0;
  for (JsvArrayBufferIter it(array.get(), 0); it.has() && i < bytes.size(); it.next(), i++)
    jsvArrayBufferIteratorSetByteValue(it.get(), bytes[i]);
  return array.release();
}

// The limit bounds the recursion of sizeOf(), which adds a stack frame per level. A depth of 0 or
// less gives just the total as a number.
JSW_STATIC(Q, "getSizeOf", jswrap_quorvane_getSizeOf, 0x0109);
JsVar *jswrap_quorvane_getSizeOf(JsVar *v, JsVarInt depth) {
  if (depth > MAX_SIZE_DEPTH) {
    jsExceptionHere(JSET_ERROR, "Expecting a depth of at most %d, not %d",
                    static_cast<int>(MAX_SIZE_DEPTH), depth);
    return nullptr;
  }
  return sizeOf(v, depth);
}

JSW_STATIC(Q, "getErrorFlags", jswrap_quorvane_getErrorFlags, 0x0001);
JsVar *jswrap_quorvane_getErrorFlags() {
  // Reading also clears the flags, so each condition is reported once, and a second call lists
  // only what happened since.
  uint8_t flags = jsErrorFlagsGetAndClear();
  JsvLocked list(jsvNewWithFlags(JSV_ARRAY));
  if (!list) return nullptr;
  static constexpr struct {
    uint8_t bit;
    const char *name;
  } FLAGS[] = {{JSERR_FIFO_FULL, "FIFO_FULL"},
               {JSERR_BUFFER_FULL, "BUFFER_FULL"},
               {JSERR_CALLBACK, "CALLBACK"},
               {JSERR_LOW_MEMORY, "LOW_MEMORY"},
               {JSERR_MEMORY, "MEMORY"}};
  // Names appear in the order of this table, which says nothing about the order in which the
  // conditions arose.
  for (const auto &f : FLAGS)
    if (flags & f.bit) jsvArrayPushAndUnLock(list.get(), jsvNewFromString(f.name));
  return list.release();
}

// ================================================================================================
// JavaScript: memory and native code
// ================================================================================================
JSW_STATIC(Q, "memoryArea", jswrap_quorvane_memoryArea, 0x0049);
JsVar *jswrap_quorvane_memoryArea(JsVar *address, JsVar *length) {
  double len = jsvGetFloat(length);
  // NaN raises an error, while a negative length quietly returns undefined.
  if (!isNumberOrRaise(len, "the length") || len < 0) return nullptr;
  // Compared as a double, before the conversion to a size, so even an infinite length is caught
  // here.
  if (len >= 65536) {
    jsExceptionHere(JSET_ERROR, "Memory area too long! Max is 65535 bytes\n");
    return nullptr;
  }
  uint64_t at;
  if (!addressOf(address, &at)) return nullptr;
  // The memory is first read into a buffer of its own, so the string returned is a snapshot that
  // later changes to that memory do not touch.
  std::vector<char> bytes(static_cast<size_t>(len));
  if (!jshMemoryRead(at, bytes.data(), bytes.size())) {
    jsExceptionHere(JSET_ERROR, "Memory at %s (%d bytes) is not readable", hex(at).text,
                    static_cast<int>(bytes.size()));
    return nullptr;
  }
  return newStringOfBytes(bytes);
}

// Without code, the address is a real one in executable memory; with code, it is an offset into
// those bytes. The signature is parsed first, so when both are bad only its error is raised.
JSW_STATIC(Q, "nativeCall", jswrap_quorvane_nativeCall, 0x0249);
JsVar *jswrap_quorvane_nativeCall(JsVar *address, JsVar *signature, JsVar *code) {
  uint16_t spec;
  uint64_t at;
  if (!parseSignature(signature, &spec) || !addressOf(address, &at)) return nullptr;
  return code ? newCodeFunction(at, spec, code) : newForeignFunction(at, spec);
}

// ================================================================================================
// JavaScript: the board
// ================================================================================================
JSW_STATIC(Q, "hwRand", jswrap_quorvane_hwRand, 0x0004);
JsVarInt jswrap_quorvane_hwRand() { return static_cast<JsVarInt>(jshGetRandomNumber()); }

// Any finite seed is cut to an integer and wrapped into 0 to 2^32 - 1, because converting an
// out-of-range double to unsigned is undefined. A seed of -1 becomes 4294967295, 2^32 + 5 becomes
// 5, and NaN or infinity becomes 0.
JSW_STATIC(Q, "srand", jswrap_quorvane_srand, 0x0030);
void jswrap_quorvane_srand(JsVarFloat seed) {
  double wrapped = std::isfinite(seed) ? std::fmod(std::trunc(seed), 4294967296.0) : 0;
  if (wrapped < 0) wrapped += 4294967296.0;
  std::srand(static_cast<unsigned>(wrapped));
}

JSW_STATIC(Q, "getTemperature", jswrap_quorvane_getTemperature, 0x0006);
JsVarFloat jswrap_quorvane_getTemperature() { return jshReadTemperature(); }

JSW_STATIC(Q, "getAnalogVRef", jswrap_quorvane_getAnalogVRef, 0x0006);
JsVarFloat jswrap_quorvane_getAnalogVRef() { return jshReadVRef(); }

JSW_STATIC(Q, "enableWatchdog", jswrap_quorvane_enableWatchdog, 0x0030);
void jswrap_quorvane_enableWatchdog(JsVarFloat timeout) { jshEnableWatchDog(timeout); }

// Kept callable so that scripts get a clear error here; the arguments are not looked at.
JSW_STATIC(Q, "connectSDCard", jswrap_Q_connectSDCard, 0x0148);
void jswrap_Q_connectSDCard(JsVar *, Pin) { jsExceptionHere(JSET_ERROR, "Unimplemented on Linux"); }

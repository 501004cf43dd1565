// Value conversion, comparison and the two-operand operators: making number cells, the string,
// number, integer, 64-bit and boolean forms of every value, key normalisation, copying, loose and
// strict equality and jsvMathsOp. Strings, names and child lists are jsvar's; calling a value's
// toString/valueOf and writing a function's text belong to the executor and the JSON writer,
// reached through the hooks below. Lock contract: every JsVar* returned is locked (or none);
// arguments are borrowed unless the name ends in AndUnLock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "jsvar.h"

// ---- hooks into the layers above ----------------------------------------------------------------
// The executor and the JSON writer sit above this module; they register themselves at start-up.
// Until they do (and in unit tests that leave them unset), objects convert as if they had neither
// toString nor valueOf, and functions convert to "function".
struct JsvConversionHooks {
  // A member found through the prototype chain (own child first), as a value, locked; or none.
  JsVar *(*getNamedField)(JsVar *object, const char *name);
  // Call a function with `thisArg` and no arguments; the result locked, or none.
  JsVar *(*callMethod)(JsVar *function, JsVar *thisArg);
  // Append the source form of a function to a chain string.
  void (*appendFunctionText)(JsVar *function, JsVar *appendTo);
  // The built-in Object.prototype.toString, whose result is "[object Object]" anyway.
  JsNativeFunction objectToString;
  // Whether an object is a Date, whose value in `+` and `==` is its text rather than its number.
  bool (*isDate)(JsVar *object);
};
// Installs the hooks (copied); null restores the empty set.
void jsvSetConversionHooks(const JsvConversionHooks *hooks);

// ---- making values ------------------------------------------------------------------------------
[[nodiscard]] JsVar *jsvNewFromInteger(JsVarInt value);
[[nodiscard]] JsVar *jsvNewFromBool(bool value);
[[nodiscard]] JsVar *jsvNewFromFloat(JsVarFloat value);
// An integer when the value fits in 32 bits signed, otherwise a float of it.
[[nodiscard]] JsVar *jsvNewFromLongInteger(int64_t value);
[[nodiscard]] JsVar *jsvNewFromPin(int pin);
// Overwrite bytes 0-3 of an existing cell (an integer's value, an integer name's key).
void jsvSetInteger(JsVar *v, JsVarInt value);
// The double held in bytes 0-7 of a float cell (no conversion).
JsVarFloat jsvGetFloatValue(const JsVar *v);

// ---- conversions --------------------------------------------------------------------------------
// The string form: the same cell locked again for string values, else a new string; none (after
// an InternalError) for cells that have no string form.
[[nodiscard]] JsVar *jsvAsString(JsVar *v);
[[nodiscard]] JsVar *jsvAsStringAndUnLock(JsVar *v);
// The string form as zero-terminated text in buffer[length]; returns the number of characters
// (for strings: the number copied, or `length` when the string did not fit).
size_t jsvGetString(JsVar *v, char *buffer, size_t length);
// "undefined", "null", "true" or "false" for those values; null for anything else.
const char *jsvGetConstString(const JsVar *v);
// The `typeof` text.
const char *jsvGetTypeOf(const JsVar *v);

JsVarInt jsvGetInteger(JsVar *v);
JsVarFloat jsvGetFloat(JsVar *v);
int64_t jsvGetLongInteger(JsVar *v);
bool jsvGetBool(JsVar *v);
JsVarInt jsvGetIntegerAndUnLock(JsVar *v);
JsVarFloat jsvGetFloatAndUnLock(JsVar *v);
int64_t jsvGetLongIntegerAndUnLock(JsVar *v);
bool jsvGetBoolAndUnLock(JsVar *v);
// A number cell for the value (numbers and integer names themselves, locked again).
[[nodiscard]] JsVar *jsvAsNumber(JsVar *v);
[[nodiscard]] JsVar *jsvAsNumberAndUnLock(JsVar *v);
// For an object or the root with a callable valueOf: its result; otherwise v locked again.
[[nodiscard]] JsVar *jsvGetValueOf(JsVar *v);

// ---- keys and names -----------------------------------------------------------------------------
// A property key in normal form: an integer for integers, canonical index strings ("7", not "07")
// and integral floats; the string form for everything else.
[[nodiscard]] JsVar *jsvAsArrayIndex(JsVar *key);
[[nodiscard]] JsVar *jsvAsArrayIndexAndUnLock(JsVar *key);
// A name for use as a key: a copy made into a name when v has refs, else v itself.
[[nodiscard]] JsVar *jsvAsName(JsVar *v);

// ---- copying ------------------------------------------------------------------------------------
// A copy of a value: strings and names with their text, names with a copy of their value,
// containers with a shallow copy of their child list (the property values are shared).
[[nodiscard]] JsVar *jsvCopy(JsVar *v);
// A copy of a name's key: kept as a name (with linkChildren, referencing the same value) or made
// a plain value (an integer or a string).
[[nodiscard]] JsVar *jsvCopyNameOnly(JsVar *name, bool linkChildren, bool keepAsName);

// ---- comparison and operators -------------------------------------------------------------------
// Loose equality of basic values used by lookups: numbers with numbers, strings with strings.
bool jsvIsBasicVarEqual(JsVar *a, JsVar *b);
// As jsvIsBasicVarEqual for two basic values, cell identity otherwise.
bool jsvIsEqual(JsVar *a, JsVar *b);
// Identity as `==` sees it for objects: the same cell, or two cells of the same built-in.
bool jsvIsIdentical(JsVar *a, JsVar *b);
// The strict equality behind "===".
bool jsvMathsOpTypeEqual(JsVar *a, JsVar *b);
// The result of a two-operand operator (op is a token code: a character or TK_EQUAL ...) on two
// values (not names); none (undefined) for an operator the operands do not support.
[[nodiscard]] JsVar *jsvMathsOp(JsVar *a, JsVar *b, int op);
// jsvMathsOp(a, b, op) for a number `a` (an integer or a float, or a name holding an integer
// inline) and an integer `b` given as such, so that no cell is made for b. False, with nothing
// done, for any other `a` or an operator whose result depends on b's type (=== and !== on a
// float).
bool jsvMathsOpWithInteger(JsVar *a, JsVarInt b, int op, JsVar **result);
// A number read straight from a value or from the one a name holds (kept in the name or in the
// number cell it links to), without a lock or a new cell. False for anything else (no value, an
// array buffer element, a name of a name, not a number): the caller then reads it as usual.
struct JsvNumber {
  bool isFloat;
  JsVarInt integer; // when !isFloat
  double number;    // when isFloat
};
namespace jsv_detail {
// Type codes as bits: the names that keep an integer inline, and those that link to a value.
constexpr uint32_t typeBits(unsigned first, unsigned last) {
  uint32_t bits = 0;
  for (unsigned t = first; t <= last; t++) bits |= uint32_t{1} << t;
  return bits;
}
constexpr uint32_t INLINE_INTEGER_NAMES = typeBits(JSV_NAME_INT_INT, JSV_NAME_INT_INT) |
                                          typeBits(JSV_NAME_STRING_INT_0, JSV_NAME_STRING_INT_MAX);
constexpr uint32_t LINKING_NAMES =
    typeBits(JSV_NAME_INT, JSV_NAME_INT) | typeBits(JSV_NAME_STRING_0, JSV_NAME_STRING_MAX);
static_assert(JSV_NAME_STRING_MAX < 32);
} // namespace jsv_detail
// Inline: both operands of every arithmetic operator come through here.
inline bool jsvPeekNumber(const JsVar *v, JsvNumber *n) {
  if (!v) return false;
  unsigned t = jsvGetType(v);
  if (t < 32) {
    uint32_t bit = uint32_t{1} << t;
    if (bit & jsv_detail::INLINE_INTEGER_NAMES) {
      n->isFloat = false;
      n->integer = static_cast<JsVarInt>(v->firstChild);
      return true;
    }
    if (bit & jsv_detail::LINKING_NAMES) {
      if (!v->firstChild) return false;
      v = _jsvGetAddressOf(v->firstChild);
      t = jsvGetType(v);
    }
  }
  if (t == JSV_INTEGER) {
    n->isFloat = false;
    n->integer = static_cast<JsVarInt>(v->varData);
    return true;
  }
  if (t != JSV_FLOAT) return false;
  n->isFloat = true;
  std::memcpy(&n->number, jsvCharData(v), sizeof n->number);
  return true;
}
// jsvMathsOp on two numbers given as such, so that no cell is read or made for either. False,
// with nothing done, for operators whose result on floats depends on more than the two values
// (=== and !==, and the integer-only ones, on a float): jsvMathsOp decides those.
bool jsvMathsOpNumbers(const JsvNumber &a, const JsvNumber &b, int op, JsVar **result);
// The answer of a comparison (== != === !== < <= > >=) of two numbers, as the boolean jsvMathsOp
// gives. False, with nothing done, for other operators and for === and !== on a float.
bool jsvCompareNumbers(const JsvNumber &a, const JsvNumber &b, int op, bool *truth);
// As jsvMathsOp after skipping names on both sides and taking jsvGetValueOf of each.
[[nodiscard]] JsVar *jsvMathsOpSkipNames(JsVar *a, JsVar *b, int op);
// Prints "Operation %s not supported on the %s datatype" as an error; returns none.
[[nodiscard]] JsVar *jsvMathsOpError(int op, const char *typeName);
// Unary minus of a value or name.
[[nodiscard]] JsVar *jsvNegateAndUnLock(JsVar *v);

// ---- joining ------------------------------------------------------------------------------------
// The elements of an array (or any iterable) as one string, filler between them (none: nothing
// between); holes get their separators, undefined and null elements are empty.
[[nodiscard]] JsVar *jsvArrayJoin(JsVar *arr, JsVar *filler);

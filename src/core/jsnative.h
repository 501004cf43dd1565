// The call bridge between the interpreter and native built-ins: the 16-bit argument specification
// word, the exact C++ type it gives a native function, and jsnCallFunction, which converts the
// arguments as the word says, calls the entry point and turns its result into a cell. Which entry
// point a name means is jswrapper's. Lock contract: argument cells are borrowed; the result is
// locked (none for undefined).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "jspin.h"
#include "jsvar.h"

// ---- the argument specification word ------------------------------------------------------------
// Bits 0-2 the return type, bits 3-5, 6-8, 9-11, 12-14 arguments 1 to 4 (the first 0 ends the
// list), bit 15 `this` in front. Third field 0 with fourth field 7 marks an immediate entry: a
// constant or getter evaluated when its name is looked up.
enum : uint16_t {
  ATYPE_VOID = 0,
  ATYPE_JSVAR = 1,      // the cell itself, borrowed; as a result, already locked by the callee
  ATYPE_ARGS_ARRAY = 2, // a new array of this and all later arguments
  ATYPE_BOOL = 3,
  ATYPE_INT32 = 4,
  ATYPE_PIN = 5,
  ATYPE_DOUBLE = 6,
  ATYPE_MASK = 7,
  ATYPE_BITS = 3,
  ATYPE_MAX_ARGS = 4,
  ATYPE_THIS = 0x8000,
  ATYPE_IMMEDIATE = 0x7000,
  ATYPE_IMMEDIATE_MASK = 0x7E00,
};

constexpr unsigned jsnReturnType(uint16_t spec) { return spec & ATYPE_MASK; }
// Type code of argument i (0-based); 0 past the end of the list.
constexpr unsigned jsnArgType(uint16_t spec, unsigned i) {
  return i < ATYPE_MAX_ARGS ? (spec >> (ATYPE_BITS * (i + 1))) & ATYPE_MASK : 0;
}
constexpr bool jsnHasThis(uint16_t spec) { return spec & ATYPE_THIS; }
constexpr bool jsnIsImmediate(uint16_t spec) {
  return (spec & ATYPE_IMMEDIATE_MASK) == ATYPE_IMMEDIATE;
}
// Arguments before the first field that is 0 (or 7, which only the immediate marker uses).
constexpr unsigned jsnArgCount(uint16_t spec) {
  unsigned n = 0;
  while (n < ATYPE_MAX_ARGS && jsnArgType(spec, n) != ATYPE_VOID && jsnArgType(spec, n) != 7) n++;
  return n;
}
// A word a built-in may be declared with: a known return type; arguments ended by 0 with nothing
// after them (but the immediate marker); an argument array only last; immediates take none.
constexpr bool jsnIsValidSpec(uint16_t spec) {
  if (jsnReturnType(spec) == 7) return false;
  unsigned n = jsnArgCount(spec);
  if (jsnIsImmediate(spec)) return n == 0;
  for (unsigned i = n; i < ATYPE_MAX_ARGS; i++)
    if (jsnArgType(spec, i) != ATYPE_VOID) return false;
  for (unsigned i = 0; i + 1 < n; i++)
    if (jsnArgType(spec, i) == ATYPE_ARGS_ARRAY) return false;
  return true;
}

// 32-bit words the converted arguments take in the bridge's limit of 12: one per cell, boolean,
// integer or pin, two for a double starting at an even word; a one-word argument after such a
// gap fills it. `this` counts as a cell.
constexpr unsigned jsnArgumentWords(uint16_t spec) {
  unsigned words = 0;
  bool gap = false;
  auto addOne = [&] {
    if (gap) gap = false;
    else words++;
  };
  if (jsnHasThis(spec)) addOne();
  for (unsigned i = 0, n = jsnArgCount(spec); i < n; i++) {
    if (jsnArgType(spec, i) != ATYPE_DOUBLE) {
      addOne();
      continue;
    }
    if (words & 1) {
      words++;
      gap = true;
    }
    words += 2;
  }
  return words;
}
constexpr unsigned JSN_MAX_ARGUMENT_WORDS = 12;

// ---- the C++ type of a native function ----------------------------------------------------------
template <unsigned Code> struct JsnTypeOf;
template <> struct JsnTypeOf<ATYPE_VOID> { using type = void; };
template <> struct JsnTypeOf<ATYPE_JSVAR> { using type = JsVar *; };
template <> struct JsnTypeOf<ATYPE_ARGS_ARRAY> { using type = JsVar *; };
template <> struct JsnTypeOf<ATYPE_BOOL> { using type = bool; };
template <> struct JsnTypeOf<ATYPE_INT32> { using type = JsVarInt; };
template <> struct JsnTypeOf<ATYPE_PIN> { using type = Pin; };
template <> struct JsnTypeOf<ATYPE_DOUBLE> { using type = JsVarFloat; };

template <uint16_t Spec, class Seq> struct JsnFunctionOf;
template <uint16_t Spec, size_t... I> struct JsnFunctionOf<Spec, std::index_sequence<I...>> {
  using R = typename JsnTypeOf<jsnReturnType(Spec)>::type;
  using type = std::conditional_t<jsnHasThis(Spec),
                                  R(JsVar *, typename JsnTypeOf<jsnArgType(Spec, I)>::type...),
                                  R(typename JsnTypeOf<jsnArgType(Spec, I)>::type...)>;
};
// The function type a specification word stands for, e.g. JsnFunction<0x8021> is
// JsVar *(JsVar *thisArg, JsVarInt). Built-ins are declared with it (jswrapper.h), so a definition
// that disagrees with its word does not compile.
template <uint16_t Spec>
using JsnFunction = typename JsnFunctionOf<Spec, std::make_index_sequence<jsnArgCount(Spec)>>::type;

// ---- calling ------------------------------------------------------------------------------------
// One converted argument: integer-class values (cells, booleans, integers, pins) widened into
// `word`, doubles in `number`.
struct JsnSlot {
  intptr_t word;
  JsVarFloat number;
};
// One result, in the member its return type uses.
struct JsnResult {
  intptr_t word;
  JsVarFloat number;
};
// Calls an entry point with converted arguments (`this` first when the word has it).
using JsnCaller = void (*)(JsNativeFunction fn, const JsnSlot *args, JsnResult *result);

namespace jsn_detail {
template <class T> T slotAs(const JsnSlot &s) {
  if constexpr (std::is_same_v<T, JsVarFloat>) return s.number;
  else if constexpr (std::is_pointer_v<T>) return reinterpret_cast<T>(s.word);
  else if constexpr (std::is_same_v<T, bool>) return s.word != 0;
  else return static_cast<T>(s.word);
}
template <class R> void store(JsnResult *r, R value) {
  if constexpr (std::is_same_v<R, JsVarFloat>) r->number = value;
  else if constexpr (std::is_pointer_v<R>) r->word = reinterpret_cast<intptr_t>(value);
  else r->word = static_cast<intptr_t>(value);
}
template <class F> struct Exact;
template <class R, class... A> struct Exact<R(A...)> {
  template <size_t... I>
  static void call(JsNativeFunction fn, const JsnSlot *args, JsnResult *result,
                   std::index_sequence<I...>) {
    auto typed = reinterpret_cast<R (*)(A...)>(fn);
    if constexpr (std::is_void_v<R>) typed(slotAs<A>(args[I])...);
    else store<R>(result, typed(slotAs<A>(args[I])...));
  }
};
} // namespace jsn_detail

// Calls fn through exactly the type its word gives it (a round trip through JsNativeFunction, so
// no call crosses function types). The generated tables use it for every word they contain.
template <uint16_t Spec>
void jsnCallExact(JsNativeFunction fn, const JsnSlot *args, JsnResult *result) {
  constexpr size_t n = jsnArgCount(Spec) + (jsnHasThis(Spec) ? 1 : 0);
  jsn_detail::Exact<JsnFunction<Spec>>::call(fn, args, result, std::make_index_sequence<n>());
}

// The exact caller for a word used by the built-in tables, null for any other (generated).
JsnCaller jsnFindExactCaller(uint16_t spec);

// An entry point that takes arguments as an array may have a second form that takes `this` and
// the whole argument list as given: a call through it makes no array. Function cells keep the
// general entry point and its word, so saved ones are unaffected. False when the small table of
// such forms is full.
using JsnListForm = JsVar *(*)(JsVar *thisArg, JsVar **args, size_t argCount);
bool jsnSetListForm(JsNativeFunction general, JsnListForm form);

// Calls a native entry point: `thisArg` first when the word has ATYPE_THIS, then each argument
// field converted from the next of `args` (missing ones as undefined). Entry points whose word is
// not in the tables (code loaded at run time) are called by argument class: integer-class values
// as intptr_t, doubles as doubles, the return type exact. Returns the result cell, locked.
[[nodiscard]] JsVar *jsnCallFunction(JsNativeFunction function, uint16_t spec, JsVar *thisArg,
                                     JsVar **args, size_t argCount);

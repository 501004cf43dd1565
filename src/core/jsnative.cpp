// The call bridge: converts arguments as the specification word says, calls the entry point either
// through its exact type (every word the generated tables use) or, for code loaded at run time,
// by argument class, and makes the result into a cell. Lock contract as in jsnative.h.
#include "jsnative.h"

#include <array>

#include "jspin.h"
#include "jsvarconv.h"

namespace {

// The limit of 12 words cannot be reached by a 16-bit word: `this` and four doubles take 10.
constexpr unsigned largestArgumentWords() {
  unsigned most = 0;
  for (unsigned spec = 0; spec <= 0xFFFF; spec += ATYPE_MASK + 1) { // the return type aside
    unsigned words = jsnArgumentWords(static_cast<uint16_t>(spec));
    if (words > most) most = words;
  }
  return most;
}
static_assert(largestArgumentWords() <= JSN_MAX_ARGUMENT_WORDS,
              "an argument specification needs more words than the bridge passes");

// ---- calls by argument class --------------------------------------------------------------------
// For entry points of unknown C++ type. Integer-class arguments (cells, booleans, integers, pins)
// go as intptr_t and doubles as doubles, in their order, with the exact return type: on this
// host's calling convention (and on AArch64's) each integer-class argument then occupies the
// register the callee reads with the low bits it expects, and each double its own register.
#if defined(__clang__)
#define JSN_CALL_BY_ABI [[clang::no_sanitize("function")]]
#else
#define JSN_CALL_BY_ABI
#endif

constexpr unsigned MAX_SLOTS = 1 + ATYPE_MAX_ARGS;
constexpr unsigned SHAPES = (1u << (MAX_SLOTS + 1)) - 1; // argument counts 0-5, each class mask

// Shape index (1 << count) - 1 + doubleMask enumerates every count and mask once.
constexpr unsigned shapeCount(unsigned shape) {
  unsigned n = 0;
  while ((2u << n) - 1 <= shape) n++;
  return n;
}
constexpr unsigned shapeMask(unsigned shape) { return shape + 1 - (1u << shapeCount(shape)); }

template <unsigned Mask, size_t I>
using ClassOf = std::conditional_t<((Mask >> I) & 1) != 0, JsVarFloat, intptr_t>;

template <class R, unsigned Mask, size_t... I>
JSN_CALL_BY_ABI void callByClass(JsNativeFunction fn, const JsnSlot *args, JsnResult *result,
                                 std::index_sequence<I...>) {
  auto typed = reinterpret_cast<R (*)(ClassOf<Mask, I>...)>(fn);
  if constexpr (std::is_void_v<R>) typed(jsn_detail::slotAs<ClassOf<Mask, I>>(args[I])...);
  else jsn_detail::store<R>(result, typed(jsn_detail::slotAs<ClassOf<Mask, I>>(args[I])...));
}

template <class R, unsigned Shape>
void callShape(JsNativeFunction fn, const JsnSlot *args, JsnResult *result) {
  callByClass<R, shapeMask(Shape)>(fn, args, result, std::make_index_sequence<shapeCount(Shape)>());
}

template <class R, size_t... S>
constexpr std::array<JsnCaller, SHAPES> shapeRow(std::index_sequence<S...>) {
  return {&callShape<R, S>...};
}
template <class R> constexpr auto SHAPE_ROW = shapeRow<R>(std::make_index_sequence<SHAPES>());

JsnCaller callerByClass(unsigned returnType, unsigned count, unsigned doubleMask) {
  unsigned shape = (1u << count) - 1 + doubleMask;
  switch (returnType) {
  case ATYPE_JSVAR:
  case ATYPE_ARGS_ARRAY: return SHAPE_ROW<JsVar *>[shape];
  case ATYPE_BOOL: return SHAPE_ROW<bool>[shape];
  case ATYPE_INT32: return SHAPE_ROW<JsVarInt>[shape];
  case ATYPE_PIN: return SHAPE_ROW<Pin>[shape];
  case ATYPE_DOUBLE: return SHAPE_ROW<JsVarFloat>[shape];
  default: return SHAPE_ROW<void>[shape];
  }
}

// ---- arguments and result -----------------------------------------------------------------------
intptr_t cellWord(JsVar *v) { return reinterpret_cast<intptr_t>(v); }

// A new array of args[from .. count-1], undefined ones included; none when no cell can be had.
JsVar *argumentsArray(JsVar **args, size_t from, size_t count) {
  JsVar *arr = jsvNewWithFlags(JSV_ARRAY);
  if (!arr) return nullptr;
  for (size_t i = from; i < count; i++) jsvArrayPush(arr, args[i]);
  return arr;
}

JsVar *resultCell(unsigned returnType, const JsnResult &r) {
  switch (returnType) {
  case ATYPE_JSVAR:
  case ATYPE_ARGS_ARRAY: return reinterpret_cast<JsVar *>(r.word);
  case ATYPE_BOOL: return jsvNewFromBool(r.word != 0);
  case ATYPE_INT32: return jsvNewFromInteger(static_cast<JsVarInt>(r.word));
  case ATYPE_PIN: return jsvNewFromPin(static_cast<Pin>(r.word));
  case ATYPE_DOUBLE: return jsvNewFromFloat(r.number);
  default: return nullptr;
  }
}

// The list forms, by their general entry point.
struct ListForm {
  JsNativeFunction general;
  JsnListForm form;
};
constexpr unsigned LIST_FORMS = 4;
ListForm listForms[LIST_FORMS];
unsigned listFormCount = 0;

JsnListForm listFormOf(JsNativeFunction function) {
  for (unsigned i = 0; i < listFormCount; i++)
    if (listForms[i].general == function) return listForms[i].form;
  return nullptr;
}

} // namespace

JsVar *jsnCallFunction(JsNativeFunction function, uint16_t spec, JsVar *thisArg, JsVar **args,
                       size_t argCount) {
  if (listFormCount)
    if (JsnListForm form = listFormOf(function)) return form(thisArg, args, argCount);
  JsnSlot slots[MAX_SLOTS] = {};
  JsvLocked arrays[ATYPE_MAX_ARGS]; // released after the call
  unsigned n = 0, doubleMask = 0;
  if (jsnHasThis(spec)) slots[n++].word = cellWord(thisArg);
  size_t next = 0;
  for (unsigned i = 0; i < jsnArgCount(spec); i++, n++) {
    JsVar *arg = next < argCount ? args[next] : nullptr;
    unsigned type = jsnArgType(spec, i);
    if (type == ATYPE_ARGS_ARRAY) {
      arrays[i].reset(argumentsArray(args, next, argCount));
      slots[n].word = cellWord(arrays[i].get());
      next = argCount > next ? argCount : next;
      continue;
    }
    next++;
    switch (type) {
    case ATYPE_JSVAR: slots[n].word = cellWord(arg); break;
    case ATYPE_BOOL: slots[n].word = jsvGetBool(arg); break;
    case ATYPE_INT32: slots[n].word = jsvGetInteger(arg); break;
    case ATYPE_PIN: slots[n].word = jshGetPinFromVar(arg); break;
    default:
      slots[n].number = jsvGetFloat(arg);
      doubleMask |= 1u << n;
      break;
    }
  }
  JsnCaller caller = jsnFindExactCaller(spec);
  if (!caller) caller = callerByClass(jsnReturnType(spec), n, doubleMask);
  JsnResult result = {};
  caller(function, slots, &result);
  return resultCell(jsnReturnType(spec), result);
}

bool jsnSetListForm(JsNativeFunction general, JsnListForm form) {
  if (listFormOf(general)) return true;
  if (listFormCount == LIST_FORMS) return false;
  listForms[listFormCount++] = {general, form};
  return true;
}

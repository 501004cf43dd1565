// Value conversion and operators: the cost of one operator application for the common operand
// kinds, number text parsing, and joining a large array (which must stay linear).
#include <benchmark/benchmark.h>

#include "jslex.h"
#include "jsvar.h"
#include "jsvarconv.h"

namespace {

// One jsvMathsOp on the two values made by `make`, result freed: what each `a op b` costs the
// evaluator beyond parsing.
template <typename Make> void runOp(benchmark::State &state, Make make, int op) {
  jsvInit();
  JsVar *a, *b;
  make(&a, &b);
  for (auto _ : state) jsvUnLock(jsvMathsOp(a, b, op));
  state.SetItemsProcessed(state.iterations());
  jsvUnLock2(a, b);
  jsvKill();
}

void BM_IntegerAdd(benchmark::State &state) {
  runOp(
      state,
      [](JsVar **a, JsVar **b) {
        *a = jsvNewFromInteger(123456);
        *b = jsvNewFromInteger(789);
      },
      '+');
}
BENCHMARK(BM_IntegerAdd);

void BM_FloatMultiply(benchmark::State &state) {
  runOp(
      state,
      [](JsVar **a, JsVar **b) {
        *a = jsvNewFromFloat(1.5);
        *b = jsvNewFromFloat(2.25);
      },
      '*');
}
BENCHMARK(BM_FloatMultiply);

void BM_IntegerLessThan(benchmark::State &state) {
  runOp(
      state,
      [](JsVar **a, JsVar **b) {
        *a = jsvNewFromInteger(5);
        *b = jsvNewFromInteger(9);
      },
      '<');
}
BENCHMARK(BM_IntegerLessThan);

void BM_StringEqualsNumber(benchmark::State &state) {
  runOp(
      state,
      [](JsVar **a, JsVar **b) {
        *a = jsvNewFromString("12345");
        *b = jsvNewFromInteger(12345);
      },
      TK_EQUAL);
}
BENCHMARK(BM_StringEqualsNumber);

void BM_StrictEqualStrings(benchmark::State &state) {
  runOp(
      state,
      [](JsVar **a, JsVar **b) {
        *a = jsvNewFromString("a key of some length");
        *b = jsvNewFromString("a key of some length");
      },
      TK_TYPEEQUAL);
}
BENCHMARK(BM_StrictEqualStrings);

void BM_StringPlusInteger(benchmark::State &state) {
  runOp(
      state,
      [](JsVar **a, JsVar **b) {
        *a = jsvNewFromString("item ");
        *b = jsvNewFromInteger(42);
      },
      '+');
}
BENCHMARK(BM_StringPlusInteger);

void BM_FloatToString(benchmark::State &state) {
  jsvInit();
  JsVar *f = jsvNewFromFloat(3.141592653589793);
  for (auto _ : state) jsvUnLock(jsvAsString(f));
  state.SetItemsProcessed(state.iterations());
  jsvUnLock(f);
  jsvKill();
}
BENCHMARK(BM_FloatToString);

void BM_GetFloatOfText(benchmark::State &state) {
  jsvInit();
  JsVar *s = jsvNewFromString("  -1234.5678e-3 ");
  for (auto _ : state) benchmark::DoNotOptimize(jsvGetFloat(s));
  state.SetItemsProcessed(state.iterations());
  jsvUnLock(s);
  jsvKill();
}
BENCHMARK(BM_GetFloatOfText);

// Joining n small integers: time per element should not grow with n.
void BM_JoinArray(benchmark::State &state) {
  jsvInit();
  JsVar *arr = jsvNewWithFlags(JSV_ARRAY);
  for (int64_t i = 0; i < state.range(0); i++)
    jsvArrayPushAndUnLock(arr, jsvNewFromInteger(static_cast<JsVarInt>(i)));
  JsVar *comma = jsvNewFromString(",");
  for (auto _ : state) jsvUnLock(jsvArrayJoin(arr, comma));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  jsvUnLock2(arr, comma);
  jsvKill();
}
BENCHMARK(BM_JoinArray)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

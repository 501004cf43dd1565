// Walking typed arrays: element reads through the array buffer iterator over a flat and a chain
// backing string (both linear in the length), and the byte walker's direct path for Uint8Array.
#include <benchmark/benchmark.h>

#include "jsvar.h"
#include "jsvarconv.h"
#include "jsvariterator.h"

namespace {

// A Uint16Array of n elements over a flat string, or over a chain string of 16 + 20 + ... bytes.
JsVar *newView(JsvArrayBufferViewType type, uint32_t n, bool flat) {
  uint32_t bytes = n * jsvArrayBufferViewSize(type);
  JsvLocked str(flat ? jsvNewFlatStringOfLength(bytes) : jsvNewStringOfLength(bytes));
  return jsvNewArrayBufferView(str.get(), type, 0, n);
}

void BM_ReadElements(benchmark::State &state) {
  jsvInit();
  auto n = static_cast<uint32_t>(state.range(0));
  JsvLocked view(newView(ARRAYBUFFERVIEW_UINT16, n, state.range(1) != 0));
  for (auto _ : state) {
    int64_t sum = 0;
    for (JsvArrayBufferIter it(view.get(), 0); it.has(); it.next())
      sum += jsvArrayBufferIteratorGetIntegerValue(it.get());
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
  view.reset();
  jsvKill();
}
// Lengths 1000 and 10000; flat (1) and chain (0) strings.
BENCHMARK(BM_ReadElements)->Args({1000, 1})->Args({10000, 1})->Args({1000, 0})->Args({10000, 0});

void addByte(int value, void *user) { *static_cast<int64_t *>(user) += value; }

void BM_WalkBytes(benchmark::State &state) {
  jsvInit();
  auto n = static_cast<uint32_t>(state.range(0));
  JsvLocked view(newView(ARRAYBUFFERVIEW_UINT8, n, true));
  for (auto _ : state) {
    int64_t sum = 0;
    jsvIterateCallback(view.get(), addByte, &sum);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
  view.reset();
  jsvKill();
}
BENCHMARK(BM_WalkBytes)->Arg(1000)->Arg(10000);

} // namespace

// Array built-ins over 1,000 to 100,000 elements: sort of random and already sorted input (text
// order, and a native compare function, which counts the algorithm and the call bridge without
// the parser), indexOf of a missing value and join, which must all keep their complexity.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "jsparse.h"
#include "jsvar.h"
#include "jsvarconv.h"
#include "jswrap_array.h"

namespace {

// The sign of the difference gives the order: 3 against 10 returns -7, so 3 goes first. Each call
// allocates a new float, and that cost is part of the timed sort.
JsVar *compareNumbers(JsVar *a, JsVar *b) {
  return jsvNewFromFloat(jsvGetFloat(a) - jsvGetFloat(b));
}

// Sorted input is 0 to n - 1, without duplicates. Random input lies in 0 to 999,999, may repeat
// values, and is the same on each run because the seed is fixed.
std::vector<JsVarInt> valuesFor(size_t n, bool sorted) {
  std::vector<JsVarInt> values(n);
  std::mt19937 random(42);
  for (size_t i = 0; i < n; i++)
    values[i] = sorted ? static_cast<JsVarInt>(i) : static_cast<JsVarInt>(random() % 1000000);
  return values;
}

// Puts the values back into the array's elements (outside the timing) before every sort.
void refill(JsVar *arr, const std::vector<JsVarInt> &values) {
  size_t i = 0;
  // Follows the sibling links in their current order and overwrites the values while keeping the
  // element cells. It stops at the shorter of the two, so the array must still have values.size()
  // elements for a full reset.
  for (JsVarRef r = arr->firstChild; r && i < values.size(); r = _jsvGetAddressOf(r)->nextSibling) {
    // The wrapper drops its lock at the end of each step, so the refill leaves no locked values
    // behind.
    JsvLocked v(jsvNewFromInteger(values[i++]));
    jsvSetValueOfName(_jsvGetAddressOf(r), v.get());
  }
}

// The result is locked and belongs to the caller, who must unlock it before jsvKill; nodiscard
// catches a dropped result.
[[nodiscard]] JsVar *arrayOf(const std::vector<JsVarInt> &values) {
  JsVar *arr = jsvNewWithFlags(JSV_ARRAY);
  for (JsVarInt v : values) jsvArrayPushAndUnLock(arr, jsvNewFromInteger(v));
  return arr;
}

// Shared body of the four sort benchmarks: the flags choose the input order and whether a compare
// function is passed.
void runSort(benchmark::State &state, bool sorted, bool withCompare) {
  jsvInit();
  jspInit();
  auto n = static_cast<size_t>(state.range(0));
  std::vector<JsVarInt> values = valuesFor(n, sorted);
  JsVar *arr = arrayOf(values);
  // A null compare leaves the sort to its default text order. The native function is created once,
  // outside the timing.
  JsVar *compare =
      withCompare
          ? jsvNewNativeFunction(reinterpret_cast<JsNativeFunction>(&compareNumbers), 0x0049)
          : nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    // Sorting works in place, so without this every pass after the first would get input that is
    // already in order.
    refill(arr, values);
    state.ResumeTiming();
    // The sort hands back a locked value, which must be released on each pass or the locks would
    // pile up.
    jsvUnLock(jswrap_array_sort(arr, compare));
  }
  // Gives the element count to the Complexity fit requested at registration, which compares the
  // times across sizes.
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  jsvUnLock2(arr, compare);
  jspKill();
  jsvKill();
}

void BM_SortRandomAsText(benchmark::State &state) { runSort(state, false, false); }
// A multiplier of 10 over this range gives three sizes: 1,000, 10,000 and 100,000 elements.
BENCHMARK(BM_SortRandomAsText)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

void BM_SortSortedAsText(benchmark::State &state) { runSort(state, true, false); }
BENCHMARK(BM_SortSortedAsText)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

void BM_SortRandomWithCompare(benchmark::State &state) { runSort(state, false, true); }
BENCHMARK(BM_SortRandomWithCompare)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

void BM_SortSortedWithCompare(benchmark::State &state) { runSort(state, true, true); }
BENCHMARK(BM_SortSortedWithCompare)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// indexOf of a value that is not there walks every element once.
void BM_IndexOfMissing(benchmark::State &state) {
  jsvInit();
  // The elements are 0 to n - 1, so the -1 searched for below cannot match and no search can end
  // early.
  JsVar *arr = arrayOf(valuesFor(static_cast<size_t>(state.range(0)), true));
  JsVar *missing = jsvNewFromInteger(-1);
  for (auto _ : state) jsvUnLock(jswrap_array_indexOf(arr, missing, nullptr));
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  jsvUnLock2(arr, missing);
  jsvKill();
}
// The fit is against n, not n log n as for the sorts, because one search is a single walk.
BENCHMARK(BM_IndexOfMissing)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

void BM_Join(benchmark::State &state) {
  jsvInit();
  // Random values have at most six digits whatever n is, so the joined text grows in step with the
  // element count and a linear fit is fair.
  JsVar *arr = arrayOf(valuesFor(static_cast<size_t>(state.range(0)), false));
  JsVar *separator = jsvNewFromString(", ");
  // The joined string is freed within the pass, so its release is part of the measured time.
  for (auto _ : state) jsvUnLock(jswrap_array_join(arr, separator));
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  jsvUnLock2(arr, separator);
  jsvKill();
}
BENCHMARK(BM_Join)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

} // namespace

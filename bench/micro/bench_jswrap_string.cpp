// String search, split and replace over texts from 16 kB to 256 kB, with a search text whose
// partial matches fail only at their last character: the fitted complexity shows linear time.
#include <benchmark/benchmark.h>

#include <string>

#include "jsvar.h"
#include "jswrap_string.h"

namespace {

// n bytes of "a" with a "b" every 1000, and the search text "a" x 99 + "b".
struct Texts {
  Texts(size_t n) {
    jsvInit();
    std::string text(n, 'a');
    for (size_t i = 999; i < n; i += 1000) text[i] = 'b';
    std::string pieces;
    while (pieces.size() < n) pieces += "piece;";
    hay = jsvNewFromStringBuf(text.data(), text.size());
    list = jsvNewFromStringBuf(pieces.data(), pieces.size());
    needle = jsvNewFromString((std::string(99, 'a') + "c").c_str()); // never found
    separator = jsvNewFromString(";");
  }
  ~Texts() {
    jsvUnLock2(hay, list);
    jsvUnLock2(needle, separator);
    jsvKill();
  }
  JsVar *hay, *list, *needle, *separator;
};

void BM_IndexOfNearMisses(benchmark::State &state) {
  Texts t(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(jswrap_string_indexOf(t.hay, t.needle, nullptr));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_IndexOfNearMisses)->RangeMultiplier(4)->Range(16 << 10, 256 << 10)->Complexity();

void BM_LastIndexOfNearMisses(benchmark::State &state) {
  Texts t(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(jswrap_string_lastIndexOf(t.hay, t.needle, nullptr));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LastIndexOfNearMisses)->RangeMultiplier(4)->Range(16 << 10, 256 << 10)->Complexity();

void BM_SplitIntoPieces(benchmark::State &state) {
  Texts t(static_cast<size_t>(state.range(0)));
  for (auto _ : state) jsvUnLock(jswrap_string_split(t.list, t.separator, nullptr));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SplitIntoPieces)->RangeMultiplier(4)->Range(16 << 10, 256 << 10)->Complexity();

void BM_ReplaceFirst(benchmark::State &state) {
  Texts t(static_cast<size_t>(state.range(0)));
  JsVar *with = jsvNewFromString("X");
  for (auto _ : state) jsvUnLock(jswrap_string_replace(t.list, t.separator, with));
  jsvUnLock(with);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReplaceFirst)->RangeMultiplier(4)->Range(16 << 10, 256 << 10)->Complexity();

} // namespace

// Number text: integers and doubles to text, text to numbers, and the bounded formatter.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jsutils.h"

namespace {

// The loops index with i++ % N, so each input vector must hold at least N entries; after entry
// 1023 they start again at 0.
constexpr size_t N = 1024; // values per pass, cycled through

// Values lie in [lo, hi), and the fixed seed gives the same list on each run.
std::vector<double> doublesIn(double lo, double hi) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> dist(lo, hi);
  std::vector<double> out(N);
  for (double &d : out) d = dist(rng);
  return out;
}

// Random bit patterns spread the values over all exponents and both signs, where a uniform range
// would give mostly large numbers near its top.
std::vector<double> anyDoubles() {
  std::mt19937_64 rng(42);
  std::vector<double> out;
  while (out.size() < N) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // NaN fails d == d, and infinity fails the second test because infinity minus infinity is NaN.
    // Rejected patterns are drawn again until N remain. Compiler options that assume finite maths
    // would break this check.
    if (d == d && d - d == 0) out.push_back(d);
  }
  return out;
}

void BM_ItostrDecimal(benchmark::State &state) {
  std::mt19937 rng(42);
  std::vector<int32_t> values(N);
  // The cast uses all 32 bits, so about half the values are negative and the minus sign is
  // exercised.
  for (int32_t &v : values) v = static_cast<int32_t>(rng());
  char buf[JSU_ITOSTR_SIZE];
  size_t i = 0;
  for (auto _ : state) {
    itostr(values[i++ % N], buf, 10);
    // Marks the buffer as used, so the compiler cannot drop the conversion that fills it.
    benchmark::DoNotOptimize(buf);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ItostrDecimal);

// Doubles as text the way the console and string conversion print them.
void ftoaOver(benchmark::State &state, const std::vector<double> &values, int radix, int places) {
  char buf[80];
  size_t i = 0;
  for (auto _ : state) {
    // places is passed on unchanged: 2 from BM_FtoaFixed2 and -1 from the other callers.
    ftoa_bounded_extra(values[i++ % N], buf, sizeof buf, radix, places);
    benchmark::DoNotOptimize(buf);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FtoaIntegralDoubles(benchmark::State &state) {
  std::vector<double> values = doublesIn(0, 1e9);
  // Going through int64_t cuts off the fraction, so 123.75 becomes 123.0: still a double, but a
  // whole number.
  for (double &d : values) d = static_cast<double>(static_cast<int64_t>(d));
  ftoaOver(state, values, 10, -1);
}
BENCHMARK(BM_FtoaIntegralDoubles);

// The values are built before ftoaOver starts its loop, so generating them is not timed.
void BM_FtoaFractions(benchmark::State &state) { ftoaOver(state, doublesIn(0, 1000), 10, -1); }
BENCHMARK(BM_FtoaFractions);

void BM_FtoaAnyDoubles(benchmark::State &state) { ftoaOver(state, anyDoubles(), 10, -1); }
BENCHMARK(BM_FtoaAnyDoubles);

void BM_FtoaFixed2(benchmark::State &state) { ftoaOver(state, doublesIn(0, 1000), 10, 2); }
BENCHMARK(BM_FtoaFixed2);

void BM_FtoaRadix16(benchmark::State &state) { ftoaOver(state, doublesIn(0, 1000), 16, -1); }
BENCHMARK(BM_FtoaRadix16);

// Texts as the lexer and the conversions hand them over.
std::vector<std::string> textsOf(const std::vector<double> &values, int radix) {
  std::vector<std::string> out;
  char buf[80];
  for (double d : values) {
    ftoa_bounded_extra(d, buf, sizeof buf, radix, -1);
    // The formatter's digits carry no base mark of their own, so hex texts get "0x" in front to
    // let stringToInt tell the base.
    out.emplace_back(radix == 16 ? std::string("0x") + buf : buf);
  }
  return out;
}

void BM_StringToIntDecimal(benchmark::State &state) {
  // The upper bound of 2,000,000,000 stays below 2,147,483,647, so each value fits a signed 32-bit
  // integer.
  std::vector<double> values = doublesIn(0, 2e9);
  for (double &d : values) d = static_cast<double>(static_cast<int64_t>(d));
  std::vector<std::string> texts = textsOf(values, 10);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(stringToInt(texts[i++ % N].c_str()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StringToIntDecimal);

void BM_StringToIntHex(benchmark::State &state) {
  std::vector<double> values = doublesIn(0, 2e9);
  // Dropping the fraction matters here too: the hex text must be digits only, with no radix point.
  for (double &d : values) d = static_cast<double>(static_cast<int64_t>(d));
  std::vector<std::string> texts = textsOf(values, 16);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(stringToInt(texts[i++ % N].c_str()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StringToIntHex);

// Times parsing alone; the caller prepares the texts, and there must be at least N of them.
void floatParseOver(benchmark::State &state, const std::vector<std::string> &texts) {
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(stringToFloat(texts[i++ % N].c_str()));
  state.SetItemsProcessed(state.iterations());
}

void BM_StringToFloatShort(benchmark::State &state) {
  std::vector<std::string> texts(N);
  std::mt19937 rng(42);
  // The part after the point is not padded, so texts run from three characters ("7.5") to eight
  // ("99999.99").
  for (std::string &t : texts)
    t = std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100);
  floatParseOver(state, texts);
}
BENCHMARK(BM_StringToFloatShort);

void BM_StringToFloatAnyDoubles(benchmark::State &state) {
  // These texts are the formatter's own output for values of any magnitude, in contrast to the
  // short ones above.
  floatParseOver(state, textsOf(anyDoubles(), 10));
}
BENCHMARK(BM_StringToFloatAnyDoubles);

void BM_SnprintfMixed(benchmark::State &state) {
  char buf[64];
  int i = 0;
  for (auto _ : state) {
    // The growing i changes both numbers on each call (i = 3 gives 3 and 0.75), and %% prints one
    // percent sign.
    benchmark::DoNotOptimize(
        quorvane_snprintf(buf, sizeof buf, "%s %d at %f%%", "pin", i, i * 0.25));
    i++;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SnprintfMixed);

} // namespace

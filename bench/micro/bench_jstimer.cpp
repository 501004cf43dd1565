// Lateness of the utility timer's thread: how long after its due time each task runs, over 500
// one-shot tasks 2 ms apart (the median, the 99th percentile and the worst, in microseconds).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "jshardware.h"
#include "jstimer.h"

namespace {
constexpr int kTasks = 500;
constexpr JsSysTime kSpacing = 2000;
JsSysTime lateness[kTasks];
std::atomic<int> ran{0};

void note(JsSysTime due, void *index) {
  lateness[reinterpret_cast<intptr_t>(index)] = jshGetSystemTime() - due;
  ran++;
}

void BM_UtilTimerLateness(benchmark::State &state) {
  for (auto _ : state) {
    ran = 0;
    JsSysTime start = jshGetSystemTime() + 10000;
    for (int i = 0; i < kTasks; i++) {
      while (jstGetTaskCount() >= 8) usleep(500);
      UtilTimerTask t{};
      t.time = start + i * kSpacing;
      t.type = UET_EXECUTE;
      t.data.execute = {note, reinterpret_cast<void *>(static_cast<intptr_t>(i))};
      utilTimerInsertTask(&t);
    }
    while (ran.load() < kTasks) usleep(1000);
  }
  std::vector<JsSysTime> sorted(lateness, lateness + kTasks);
  std::sort(sorted.begin(), sorted.end());
  state.counters["median_us"] = static_cast<double>(sorted[kTasks / 2]);
  state.counters["p99_us"] = static_cast<double>(sorted[kTasks * 99 / 100]);
  state.counters["max_us"] = static_cast<double>(sorted.back());
  jstKill();
}
BENCHMARK(BM_UtilTimerLateness)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

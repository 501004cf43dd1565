// Executor throughput on the loops programs spend their time in: counting, arithmetic on
// variables, building a string in place, filling and walking an array, object properties, and
// a skipped branch (which should cost only lexing).
#include <benchmark/benchmark.h>

#include "jsparse.h"

namespace {

void runProgram(benchmark::State &state, const char *code) {
  jsvInit();
  jspInit();
  for (auto _ : state) {
    execInfo.execute.replace(~EXF_ASYNC_MASK, EXF_RUN);
    jsvUnLock(jspEvaluate(code));
  }
  jsvUnLock(jspGetException());
  jspKill();
  jsvKill();
}

void BM_CountingLoop(benchmark::State &state) {
  runProgram(state, "for (var i = 0; i < 1000; i++) ;");
}
BENCHMARK(BM_CountingLoop);

void BM_Arithmetic(benchmark::State &state) {
  runProgram(state, "var a = 0, b = 3; for (var i = 0; i < 1000; i++) a = (a + b * i) % 1000;");
}
BENCHMARK(BM_Arithmetic);

void BM_StringAppend(benchmark::State &state) {
  runProgram(state, "var s = ''; for (var i = 0; i < 1000; i++) s += 'x';");
}
BENCHMARK(BM_StringAppend);

void BM_ArrayFillAndWalk(benchmark::State &state) {
  runProgram(state, "var a = [], t = 0; for (var i = 0; i < 1000; i++) a[i] = i;"
                    "for (i = 999; i >= 0; i--) t += a[i];");
}
BENCHMARK(BM_ArrayFillAndWalk);

void BM_ObjectProperties(benchmark::State &state) {
  runProgram(state, "var o = {x: 1, y: 2, z: 3}; for (var i = 0; i < 1000; i++) o.z = o.x + o.y;");
}
BENCHMARK(BM_ObjectProperties);

void BM_SkippedBranch(benchmark::State &state) {
  runProgram(state, "var n = 0; for (var i = 0; i < 1000; i++) if (0) { n = n + i * 2; n--; }"
                    " else n++;");
}
BENCHMARK(BM_SkippedBranch);

} // namespace

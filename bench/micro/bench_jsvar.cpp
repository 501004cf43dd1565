// Cell pool: allocation/free cost and the collector's cost over a large live pool.
#include <benchmark/benchmark.h>

#include <vector>

#include "jsvar.h"

namespace {

void BM_AllocateAndFreeMillionCells(benchmark::State &state) {
  jsvInit();
  for (auto _ : state) {
    for (int i = 0; i < 1000000; i++) jsvUnLock(jsvNewWithFlags(JSV_INTEGER));
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
  jsvKill();
}
BENCHMARK(BM_AllocateAndFreeMillionCells)->Unit(benchmark::kMillisecond);

// 100,000 live cells held in 1,000 objects of 99 children each, reachable from one locked root.
void BM_CollectPoolOf100kLiveCells(benchmark::State &state) {
  jsvInit();
  JsVar *root = jsvNewWithFlags(JSV_OBJECT);
  JsVarRef prevTop = 0;
  for (int o = 0; o < 1000; o++) {
    JsVar *obj = jsvNewWithFlags(JSV_OBJECT);
    JsVarRef prev = 0;
    for (int c = 0; c < 98; c++) {
      JsVar *name = jsvNewWithFlags(JSV_NAME_INT_INT);
      JsVarRef ref = jsvGetRef(jsvRef(name));
      if (prev) _jsvGetAddressOf(prev)->nextSibling = ref, name->prevSibling = prev;
      else obj->firstChild = ref;
      obj->lastChild = prev = ref;
      jsvUnLock(name);
    }
    JsVar *holder = jsvNewWithFlags(JSV_NAME_INT);
    holder->firstChild = jsvGetRef(jsvRef(obj));
    JsVarRef h = jsvGetRef(jsvRef(holder));
    if (prevTop) _jsvGetAddressOf(prevTop)->nextSibling = h, holder->prevSibling = prevTop;
    else root->firstChild = h;
    root->lastChild = prevTop = h;
    jsvUnLock2(holder, obj);
  }
  for (auto _ : state) benchmark::DoNotOptimize(jsvGarbageCollect());
  state.counters["cells"] = static_cast<double>(jsvGetMemoryUsage());
  jsvUnLock(root);
  jsvKill();
}
BENCHMARK(BM_CollectPoolOf100kLiveCells)->Unit(benchmark::kMillisecond);

} // namespace



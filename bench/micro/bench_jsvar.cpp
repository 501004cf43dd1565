// Cell pool: allocation/free cost and the collector's cost over a large live pool.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "jsvar.h"
#include "jsvarconv.h"
#include "jsvariterator.h"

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

// Building a string one character at a time through jsvAppendString (100,000 and 400,000
// characters): each call starts at the remembered end of the previous append, so the time grows
// linearly with the length.
void BM_AppendStringOneChar(benchmark::State &state) {
  jsvInit();
  const auto n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    JsVar *s = jsvNewFromEmptyString();
    for (int i = 0; i < n; i++) jsvAppendString(s, "x");
    benchmark::DoNotOptimize(jsvGetStringLength(s));
    jsvUnLock(s);
  }
  state.SetItemsProcessed(state.iterations() * n);
  jsvKill();
}
BENCHMARK(BM_AppendStringOneChar)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);

// The same through one iterator kept at the end (the lexer's and the formatter's way).
void BM_IteratorAppend100kChars(benchmark::State &state) {
  jsvInit();
  for (auto _ : state) {
    JsvLocked s(jsvNewFromEmptyString());
    JsvStringIter it(s.get(), 0);
    for (int i = 0; i < 100000; i++) jsvStringIteratorAppend(it.get(), 'x');
  }
  state.SetItemsProcessed(state.iterations() * 100000);
  jsvKill();
}
BENCHMARK(BM_IteratorAppend100kChars)->Unit(benchmark::kMillisecond);

// Looking up each of 1,000 string keys ("key0" ... "key999") of one object.
void BM_FindChildAmong1000(benchmark::State &state) {
  jsvInit();
  JsVar *obj = jsvNewWithFlags(JSV_OBJECT);
  char key[16];
  for (int i = 0; i < 1000; i++) {
    std::snprintf(key, sizeof key, "key%d", i);
    jsvUnLock(jsvAddNamedChild(obj, nullptr, key));
  }
  int i = 0;
  for (auto _ : state) {
    std::snprintf(key, sizeof key, "key%d", i);
    i = (i + 1) % 1000;
    JsVar *name = jsvFindChildFromString(obj, key, false);
    benchmark::DoNotOptimize(name);
    jsvUnLock(name);
  }
  jsvUnLock(obj);
  jsvKill();
}
BENCHMARK(BM_FindChildAmong1000);

// Array element lookup by index in a 1,000-element array (forward or backward search).
void BM_ArrayItemAmong1000(benchmark::State &state) {
  jsvInit();
  JsVar *arr = jsvNewWithFlags(JSV_ARRAY);
  for (int i = 0; i < 1000; i++) jsvArrayPushAndUnLock(arr, jsvNewFromInteger(i));
  int i = 0;
  for (auto _ : state) {
    JsVar *v = jsvGetArrayItem(arr, i);
    i = (i + 1) % 1000;
    benchmark::DoNotOptimize(v);
    jsvUnLock(v);
  }
  jsvUnLock(arr);
  jsvKill();
}
BENCHMARK(BM_ArrayItemAmong1000);

} // namespace

// Test helpers for the cell pool: a fixture that starts a fresh pool and, on tear-down, collects
// garbage and checks that nothing is left and that every cell's refs match the links into it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jsvar.h"

// Recounts the links into every cell and compares them with its refs; checks used + free = size.
// Returns a description of the first faults found, empty when the pool is consistent.
inline std::string poolCheck() {
  std::vector<uint32_t> links(jsVarsSize + 1, 0);
  std::vector<bool> isData(jsVarsSize + 1, false);
  auto dataCells = [](JsVar *v) { return (v->varData + JSVAR_SIZE - 1) / JSVAR_SIZE; };
  for (JsVarRef r = 1; r <= jsVarsSize; r++) {
    JsVar *v = _jsvGetAddressOf(r);
    if (jsvGetType(v) == JSV_UNUSED) continue;
    if (jsvIsFlatString(v)) {
      for (JsVarRef d = 1; d <= dataCells(v); d++) isData[r + d] = true;
      r += dataCells(v);
      continue;
    }
    if (jsvHasSingleChild(v) && v->firstChild) links[v->firstChild]++;
    if (jsvHasChildren(v))
      for (JsVarRef c = v->firstChild; c; c = _jsvGetAddressOf(c)->nextSibling) links[c]++;
    if (jsvIsNewChild(v)) links[v->nextSibling] += 2;
  }
  std::string faults;
  JsVarRef used = 0, free = 0;
  for (JsVarRef r = 1; r <= jsVarsSize; r++) {
    if (isData[r]) {
      used++;
      continue;
    }
    JsVar *v = _jsvGetAddressOf(r);
    if (jsvGetType(v) == JSV_UNUSED) {
      free++;
      continue;
    }
    used++;
    if (jsvIsStringExt(v)) continue; // its refs bytes hold characters
    if (v->refs != links[r] && faults.size() < 400)
      faults += "#" + std::to_string(r) + " refs " + std::to_string(v->refs) + " but " +
                std::to_string(links[r]) + " links; ";
  }
  JsVarRef onList = 0;
  for (JsVarRef r = jsVarFirstEmpty; r && onList <= jsVarsSize; r = jsvFreeListNext(r)) onList++;
  if (used + free != jsVarsSize) faults += "used + free != size; ";
  if (onList != free)
    faults += "free list holds " + std::to_string(onList) + " of " + std::to_string(free) +
              " free cells; ";
  return faults;
}

class PoolTest : public ::testing::Test {
protected:
  void SetUp() override {
    jsErrorFlags = 0;
    jsvInit();
  }
  void TearDown() override {
    jsvGarbageCollect();
    EXPECT_EQ(jsvGetMemoryUsage(), 0u) << "cells leaked";
    EXPECT_EQ(poolCheck(), "");
    jsvKill();
  }
};

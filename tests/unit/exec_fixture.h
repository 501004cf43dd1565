// Test helpers for code that needs the executor: a fixture that starts it over a fresh pool and,
// on tear-down, drops any pending exception before the pool's own checks; and a value's text.
#pragma once

#include <string>

#include "jsparse.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "pool_check.h"

// The string form of a value, whole; "undefined" for a missing one.
inline std::string textOf(JsVar *v) {
  if (!v) return "undefined";
  JsvLocked str(jsvAsString(v));
  std::string s;
  JsvStringIterator it;
  jsvStringIteratorNew(&it, str.get(), 0);
  for (; jsvStringIteratorHasChar(&it); jsvStringIteratorNext(&it))
    s += jsvStringIteratorGetChar(&it);
  jsvStringIteratorFree(&it);
  return s;
}

class ExecutorTest : public PoolTest {
protected:
  void SetUp() override {
    PoolTest::SetUp();
    jspInit();
  }
  void TearDown() override {
    jsvUnLock(jspGetException());
    jsvUnLock(jspGetStackTrace());
    jspKill();
    PoolTest::TearDown();
  }
};

// Test helpers for code that needs the executor: a fixture that starts it over a fresh pool and,
// on tear-down, drops any pending exception before the pool's own checks; and a value's text.
#pragma once

#include <cstring>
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
  for (JsvStringIter it(str.get(), 0); it.has(); it.next()) s += it.ch();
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
  // A value from source text, evaluated from a clean flag word.
  [[nodiscard]] JsVar *eval(const char *code) {
    execInfo.execute.replace(~0u, EXF_RUN);
    return jspEvaluate(code);
  }
  // Runs f with the console captured: the message it raised (a pending exception's "message", or
  // the text after an ERROR or WARNING line the console printed, without its error type); "" for
  // neither. The flag word is clean again afterwards.
  template <typename F> std::string raised(F f) {
    testing::internal::CaptureStdout();
    f();
    std::string out = testing::internal::GetCapturedStdout();
    JsvLocked e(jspGetException());
    jsvUnLock(jspGetStackTrace());
    execInfo.execute.replace(~0u, EXF_RUN);
    if (e) {
      JsvLocked message(jsvIsObject(e.get()) ? jspGetNamedField(e.get(), "message", false)
                                             : jsvLockAgain(e.get()));
      return textOf(message.get());
    }
    std::string text;
    for (char ch : out)
      if (ch != '\r' && ch != '\n') text += ch;
    // The console may first take its prompt off the screen.
    for (const char *line : {"ERROR: ", "WARNING: "})
      if (size_t at = text.find(line); at != std::string::npos)
        text = text.substr(at + std::strlen(line));
    for (const char *type : {"Error: ", "TypeError: "})
      if (text.rfind(type, 0) == 0) text = text.substr(std::strlen(type));
    return text;
  }
};

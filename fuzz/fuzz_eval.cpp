// Fuzz target: the input is evaluated as a script. Loops end by the watchdog's interrupt;
// functions that reach outside the process (files, modules, machine code) are kept out of reach.
#include <string_view>

#include "fuzz_harness.h"
#include "jsparse.h"
#include "jsvar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  if (fuzzReachesOutside(text)) return -1; // not kept in the corpus
  fuzzStart();
  {
    JsvLocked source(jsvNewFromStringBuf(text.data(), text.size()));
    if (source) jsvUnLock(jspEvaluateVar(source.get(), nullptr, 0));
  }
  fuzzFinish();
  return 0;
}

// Fuzz target: the input is parsed by JSON.parse and, when that succeeds, written back by
// JSON.stringify and parsed again; the second text must equal the first one's rewrite.
#include <cstdlib>

#include "fuzz_harness.h"
#include "jsparse.h"
#include "jsvar.h"
#include "jsvarconv.h"
#include "jswrap_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzStart();
  {
    JsvLocked text(jsvNewFromStringBuf(reinterpret_cast<const char *>(data), size));
    JsvLocked value(text ? jswrap_json_parse(text.get(), nullptr) : nullptr);
    bool parsed = !jspHasError();
    JsvLocked once(parsed ? jswrap_json_stringify(value.get(), nullptr, nullptr) : nullptr);
    JsvLocked again(once ? jswrap_json_parse(once.get(), nullptr) : nullptr);
    JsvLocked twice(once ? jswrap_json_stringify(again.get(), nullptr, nullptr) : nullptr);
    if (once && twice && jsvCompareString(once.get(), twice.get(), 0, 0, false) != 0) std::abort();
  }
  fuzzFinish();
  return 0;
}

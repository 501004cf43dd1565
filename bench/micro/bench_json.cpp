// JSON.parse and JSON.stringify over documents of 256 KB, 1 MB and 4 MB in three shapes: many
// small records, one object with many keys, and long strings. Bytes per second that stay flat
// across the sizes show linear time.
#include <benchmark/benchmark.h>

#include <string>

#include "jsvar.h"
#include "jswrap_json.h"

namespace {

// The length is tested before each record, so the text passes bytes by at most part of a record
// plus the closing bracket. The first record is {"id":0,"name":"item
// 0","tags":["a","b"],"v":0.5,"ok":true}.
std::string records(size_t bytes) {
  std::string s = "[";
  for (int i = 0; s.size() < bytes; i++) {
    if (i) s += ',';
    s += "{\"id\":" + std::to_string(i) + ",\"name\":\"item " + std::to_string(i) +
         "\",\"tags\":[\"a\",\"b\"],\"v\":" + std::to_string(i) + ".5,\"ok\":true}";
  }
  return s + "]";
}

// The counter makes each key distinct ("key0":0, "key1":1), so every entry adds a property and
// none replaces an earlier one.
std::string manyKeys(size_t bytes) {
  std::string s = "{";
  for (int i = 0; s.size() < bytes; i++) {
    if (i) s += ',';
    s += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return s + "}";
}

std::string longStrings(size_t bytes) {
  std::string s = "[";
  for (int i = 0; s.size() < bytes; i++) {
    if (i) s += ',';
    // After 4,000 copies of one letter come the escapes \n and \" and then the closing quote, so
    // each string parses to 4,002 characters and the parser must handle escapes too.
    s += '"' + std::string(4000, static_cast<char>('a' + i % 26)) + "\\n\\\"\"";
  }
  return s + "]";
}

using Maker = std::string (*)(size_t);

void parse(benchmark::State &state, Maker make) {
  jsvInit();
  std::string text = make(static_cast<size_t>(state.range(0)));
  JsVar *str = jsvNewFromStringBuf(text.data(), text.size());
  for (auto _ : state) {
    // The value is released inside the loop, so the time covers freeing the tree as well as
    // building it, and the pool does not fill up over the passes.
    JsVar *value = jswrap_json_parse(str, nullptr);
    // Each document is an array or an object, so a null result can only mean failure.
    if (!value) state.SkipWithError("parse failed");
    jsvUnLock(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  jsvUnLock(str);
  jsvKill();
}

void stringify(benchmark::State &state, Maker make) {
  jsvInit();
  std::string text = make(static_cast<size_t>(state.range(0)));
  JsVar *str = jsvNewFromStringBuf(text.data(), text.size());
  JsVar *value = jswrap_json_parse(str, nullptr);
  // The source text is no longer needed once parsed; only the tree stays in the pool while
  // stringify is timed.
  jsvUnLock(str);
  for (auto _ : state) jsvUnLock(jswrap_json_stringify(value, nullptr, nullptr));
  // The rate counts the length of the source text, not of the text stringify produces.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  jsvUnLock(value);
  jsvKill();
}

// The macro starts with an arrow because it continues the registration expression before it. The
// sizes are 262,144, 1,048,576 and 4,194,304 bytes.
#define JSON_SIZES ->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond)
// The second argument is only the case's label in the report; the third is the Maker passed to
// parse.
BENCHMARK_CAPTURE(parse, records, records) JSON_SIZES;
BENCHMARK_CAPTURE(parse, manyKeys, manyKeys) JSON_SIZES;
BENCHMARK_CAPTURE(parse, longStrings, longStrings) JSON_SIZES;
BENCHMARK_CAPTURE(stringify, records, records) JSON_SIZES;
BENCHMARK_CAPTURE(stringify, manyKeys, manyKeys) JSON_SIZES;
BENCHMARK_CAPTURE(stringify, longStrings, longStrings) JSON_SIZES;

} // namespace

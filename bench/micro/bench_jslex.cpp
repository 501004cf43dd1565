// Lexer throughput: a 100 kB program tokenised from a chain and from a flat string (the form
// function bodies take), and a loop body re-read through a saved position.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "jslex.h"

namespace {

// Each copy ends in a newline with its braces closed, so copies can be joined without one running
// into the next.
const char *const kChunk =
    "// a representative piece of program text\n"
    "function step(state, n) {\n"
    "  var total = 0, name = 'counter', limit = 0x7fff;\n"
    "  for (var i = 0; i < n; i++) {\n"
    "    /* accumulate, with a little of everything */\n"
    "    if (state.values[i] !== undefined && typeof state.values[i] == \"number\")\n"
    "      total += state.values[i] * 1.5e3 - (i >>> 1) % 7;\n"
    "    else state.errors.push(\"bad value at \\t\" + i + '\\n');\n"
    "  }\n"
    "  return { total: total, name: name, ok: total <= limit };\n"
    "}\n";

// Adds whole chunks only, so the text is never longer than bytes, falls short by less than one
// chunk, and is empty when bytes is smaller than a chunk.
std::string program(size_t bytes) {
  std::string s;
  while (s.size() + std::strlen(kChunk) <= bytes) s += kChunk;
  return s;
}

// Starts from an empty string and appends at its end through an iterator, with the length passed
// explicitly. The caller must unlock the result.
JsVar *newChain(const std::string &text) {
  JsVar *s = jsvNewFromString("");
  JsvStringIter it(s, 0);
  jsvStringIteratorGotoEnd(it.get());
  jsvStringIteratorAppendBuf(it.get(), text.data(), text.size());
  return s;
}

// Returns null when no flat string can be allocated, which run() checks before lexing.
JsVar *newFlat(const std::string &text) {
  JsVar *s = jsvNewFlatStringOfLength(static_cast<unsigned>(text.size()));
  if (s) std::memcpy(jsvGetFlatStringPointer(s), text.data(), text.size());
  return s;
}

// Relies on jslInit having read the first token already: the loop tests lex.tok before it
// advances, so the end marker is not counted.
size_t tokenise(JsVar *src) {
  JsLex lex;
  jslInit(&lex, src);
  size_t tokens = 0;
  for (; lex.tok != TK_EOF; jslGetNextToken(&lex)) tokens++;
  jslKill(&lex);
  return tokens;
}

void run(benchmark::State &state, bool flat) {
  jsvInit();
  std::string text = program(100 * 1000);
  JsVar *src = flat ? newFlat(text) : newChain(text);
  // Nothing is locked at this point, so the early exit only has to shut the pool down.
  if (!src) {
    state.SkipWithError("no run of free cells for the flat string");
    jsvKill();
    return;
  }
  size_t tokens = 0;
  // Each pass overwrites tokens with the same count, so the counters below describe a single pass.
  for (auto _ : state) benchmark::DoNotOptimize(tokens = tokenise(src));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
  // This flag multiplies the per-pass count by the iterations and divides by the time: 1,000
  // tokens over 50 passes in 0.1 s would show as 500,000 per second.
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens),
                                                  benchmark::Counter::kIsIterationInvariantRate);
  jsvUnLock(src);
  jsvKill();
}

void BM_LexChain100k(benchmark::State &state) { run(state, false); }
void BM_LexFlat100k(benchmark::State &state) { run(state, true); }

// What a loop costs the lexer per iteration: seek back to the body and read it again.
void BM_LexReReadLoopBody(benchmark::State &state) {
  jsvInit();
  // The loop head puts the body at offset 10, so the seek goes to the middle of the text and not
  // to its start.
  std::string text = std::string("while (x) ") + "{ total += values[i] * 2; i++; name = 'x'; }";
  JsVar *src = newFlat(text);
  JsLex lex;
  jslInit(&lex, src);
  while (lex.tok != '{') jslGetNextToken(&lex);
  JslCharPos body;
  // The copy has to be taken while '{' is the current token, since tokStart changes as the lexer
  // advances. It is freed below, before the lexer and the pool go.
  jslCharPosClone(&body, &lex.tokStart);
  for (auto _ : state) {
    // After a pass the current token is '}', so without this seek the next pass would read
    // nothing.
    jslSeekToP(&lex, &body);
    while (lex.tok != '}') jslGetNextToken(&lex);
    benchmark::DoNotOptimize(lex.tok);
  }
  jslCharPosFree(&body);
  jslKill(&lex);
  jsvUnLock(src);
  jsvKill();
}

} // namespace

BENCHMARK(BM_LexChain100k);
BENCHMARK(BM_LexFlat100k);
BENCHMARK(BM_LexReReadLoopBody);

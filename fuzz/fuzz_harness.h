// What every fuzz target shares: a scratch working directory, output discarded, a watchdog that
// interrupts JavaScript running longer than WATCHDOG_MS, and one fresh pool per input that must
// end with no cell in use (a leak aborts the run, as a crash does). Targets call fuzzStart() at
// the beginning of LLVMFuzzerTestOneInput and fuzzFinish() at its end; the pool is theirs between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr int WATCHDOG_MS = 100;

// Once per process: runs in a scratch folder of its own. fuzzStart calls it; a target that writes
// files before it starts calls it first.
void fuzzSetUpProcess();
// A fresh pool and execution state; the watchdog is armed.
void fuzzStart();
// Disarms the watchdog, takes the execution state down, collects, and aborts with the list of
// cells if any is still in use.
void fuzzFinish();

// Scripts naming files, modules or native code are skipped: those are for a program to use on
// purpose, not for random text to aim at the machine running the fuzzer.
bool fuzzReachesOutside(std::string_view script);

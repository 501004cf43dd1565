#!/usr/bin/env bash
# Checks the sources' format, then builds and runs every test twice: an optimised build, then one
# with AddressSanitizer and UndefinedBehaviorSanitizer, where any sanitizer report fails the test
# that caused it. Then the script tests once more on the optimised interpreter with GC stress on (a
# full collection before every allocation), and each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
# Each phase says when it starts, in seconds since the run began, so a slow phase shows.
phase() { echo "=== $* (at ${SECONDS} s)"; }
phase "format"
bash scripts/format.sh --check
for preset in release asan; do
  phase "$preset build"
  cmake --preset "$preset" >/dev/null
  # What the tests run; the micro-benchmarks are built on demand.
  cmake --build --preset "$preset" -j "$jobs" --target quorvane unit_tests
  phase "$preset tests"
  ctest --preset "$preset" -j "$jobs"
done
phase "script tests with GC stress"
QUORVANE_GCSTRESS=1 ctest --preset release -j "$jobs" -L '^script$'
phase "fuzz targets, $((20 * 3)) seconds"
bash scripts/fuzz.sh 20
phase "done"

#!/usr/bin/env bash
# Builds and runs every test twice: an optimised build, then one with AddressSanitizer and
# UndefinedBehaviorSanitizer, where any sanitizer report fails the test that caused it. Then the
# script tests once more on the GC-stress interpreter (a full collection before every allocation),
# of which only the interpreter is built: its unit tests would add a third full build. Last, each
# fuzz target runs for a bounded time (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
for preset in release asan; do
  echo "=== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done
echo "=== gcstress build (the interpreter)"
cmake --preset gcstress >/dev/null
cmake --build --preset gcstress -j "$jobs" --target quorvane
echo "=== gcstress script tests"
ctest --preset gcstress -j "$jobs" -L '^script$'
echo "=== fuzz targets, $((25 * 3)) seconds"
bash scripts/fuzz.sh 25

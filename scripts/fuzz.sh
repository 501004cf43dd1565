#!/usr/bin/env bash
# Builds the fuzz targets (clang's libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for a bounded time from its seed corpus in fuzz/corpus/<target>/. A crash, a hang
# past libFuzzer's timeout, a leaked cell or a sanitizer report fails the run; the input that did
# it is left in build-fuzz/findings/ beside the target's log.
# Usage: bash scripts/fuzz.sh [seconds per target, default 25] [target ...] (eval, json, state)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-25}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(eval json state)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
root=$PWD
findings=$root/build-fuzz/findings
mkdir -p "$findings"
passed=0
failed=0
for target in "${targets[@]}"; do
  corpus=$(mktemp -d) # what the run adds; the committed seeds stay as they are
  log=$findings/$target.log
  # Paths are absolute: the targets run in a scratch folder of their own.
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$root/build-fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    "$corpus" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    rate=$(grep -o 'average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz_$target: passed, $rate runs per second"
    passed=$((passed + 1))
  else
    echo "fuzz_$target: FAILED (log: $log)"
    tail -n 60 "$log"
    failed=$((failed + 1))
  fi
  rm -rf "$corpus"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Builds the optimised interpreter and starts the interactive console.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target quorvane
exec ./build/quorvane "$@"

#!/usr/bin/env bash
# Formats the C++ sources with the repository's .clang-format, or with --check fails on the first
# file that differs (CI runs the check, so the tree and the style file never drift apart).
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' ':!:generated/*')
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run --Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi

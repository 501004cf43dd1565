#!/usr/bin/env bash
# SHA-256 and AES-CTR of 1 MiB through the interpreter beside the library called from C.
# Usage: bash bench/crypto/run.sh [QUORVANE_BINARY]   (default: build/quorvane)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=${1:-$here/../../build/quorvane}
reference=$(mktemp)
trap 'rm -f "$reference"' EXIT
cc -O2 "$here/reference.c" -o "$reference" -lmbedcrypto
echo "library from C:"
"$reference"
echo "quorvane:"
"$binary" "$here/crypto.js" | tr -d '\r' | grep -E '^(sha256|aes-ctr) '

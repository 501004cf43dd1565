#!/usr/bin/env bash
# Benchmarks: installs the peer interpreters and GNU time when missing, builds build/quorvane when
# it is missing, then runs bench/run.py (see it for the options).
#   bash bench/run.sh [--runs N] [--timeout S] [QUORVANE_BINARY] [PROGRAM ...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
command -v mujs >/dev/null || missing+=(mujs)
command -v duk >/dev/null || missing+=(duktape)
[ -x /usr/bin/time ] || missing+=(time)
command -v python3 >/dev/null || missing+=(python3)
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing ${missing[*]}" >&2
  as_root apt-get update -q >&2
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >&2
fi

# A binary given on the command line is a path; without one, build the default when it is missing.
given=no
for a in "$@"; do case "$a" in */*) given=yes ;; esac; done
if [ "$given" = no ] && [ ! -x "$root/build/quorvane" ]; then
  echo "building build/quorvane" >&2
  (cd "$root" && cmake --preset release >&2 && cmake --build --preset release -j"$(nproc)" --target quorvane >&2)
fi
exec python3 "$here/run.py" "$@"

#!/usr/bin/env python3
"""Runs one expected-output test: tests/cli/NAME.args (one argument per line) or NAME.js (run as
a script), compares stdout byte for byte with NAME.exp and the exit status with NAME.status
(default 0). On mismatch leaves NAME.out so that `diff NAME.exp NAME.out` shows the fault."""
import os
import subprocess
import sys


def main():
    binary, base = sys.argv[1], sys.argv[2]
    if os.path.exists(base + ".args"):
        with open(base + ".args") as f:
            args = [line.rstrip("\n") for line in f if line.rstrip("\n") != ""]
    else:
        args = [os.path.basename(base) + ".js"]
    want_status = 0
    if os.path.exists(base + ".status"):
        with open(base + ".status") as f:
            want_status = int(f.read().strip())
    with open(base + ".exp", "rb") as f:
        want = f.read()
    proc = subprocess.run([binary] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          timeout=60, cwd=os.path.dirname(base) or ".")
    ok = True
    if proc.stdout != want:
        with open(base + ".out", "wb") as f:
            f.write(proc.stdout)
        print(f"output differs: diff {base}.exp {base}.out")
        ok = False
    elif os.path.exists(base + ".out"):
        os.remove(base + ".out")
    if proc.returncode != want_status:
        print(f"exit status {proc.returncode}, want {want_status}")
        ok = False
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()

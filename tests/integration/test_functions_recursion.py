#!/usr/bin/env python3
"""Recursion without end, in every shape a call can take (plain, mutual, methods, constructors,
closures, callbacks from native code, implicit toString), ends with the recursion error (its
trace cut to its first and last levels) and a normal exit under the default stack and under `ulimit -s 1024`, never a crash or an abort; the
cells of every level are freed afterwards (the test runner's leak check); and a deep but finite
recursion completes.
Usage: test_functions_recursion.py /path/to/quorvane"""
import os
import subprocess
import sys
import tempfile

RECURSION = b"Too much recursion - the stack is about to overflow"
LEAK_CHECK = b"AFTER GC: 0 Memory Records Used (should be 0!)"

ENDLESS = [
    ("self", "function f(n) { return f(n + 1) + 1; } f(0);"),
    ("mutual", "function a(n) { return b(n + 1); } function b(n) { return a(n + 1); } a(0);"),
    ("method", "var o = { m: function(n) { return this.m(n + 1); } }; o.m(0);"),
    ("constructor", "function C(n) { this.next = new C(n + 1); } new C(0);"),
    ("closure", "function outer() { var k = 1; function f(n) { return f(n + k); } return f; }"
                " outer()(0);"),
    ("single expression", "var f = function(n) { return f(n + 1) }; f(0);"),
    ("many arguments", "function f(alphaBetaGammaDelta, b, c, d, e) {"
                       " return f(alphaBetaGammaDelta + 1, b, c, d, e, 6, 7, 8); }"
                       " f(0, 1, 2, 3, 4);"),
    ("native callback", "function r() { return 'a'.replace('a', r); } r();"),
    ("implicit toString", "var o = { toString: function() { return 'x' + o; } }; 'y' + o;"),
    ("inside try", "function f(n) { try { return f(n + 1); } catch (e) { return 0; } } f(0);"),
    ("string building", "function f(s) { return f(s + 'x'); } f('');"),
]

# Depths every build reaches (a sanitizer build's frames are several times larger).
FINITE = ("function sum(n) { return n ? n + sum(n - 1) : 0; }\n"
          "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }\n"
          "print('sum=' + sum(%d) + ' fib=' + fib(15));\n")
FINITE_DEPTH = {None: (1000, b"sum=500500 fib=610"), 1024: (200, b"sum=20100 fib=610")}


def run(binary, args, cwd, stack_kib=None):
    cmd = [binary] + args
    if stack_kib:
        cmd = ["sh", "-c", 'ulimit -s %d && exec "$0" "$@"' % stack_kib, binary] + args
    return subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=300)


def main():
    binary = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as cwd:
        os.mkdir(os.path.join(cwd, "tests"))
        for stack in (None, 1024):
            where = "default stack" if stack is None else "1 MiB stack"
            for name, program in ENDLESS:
                path = os.path.join(cwd, "tests", "deep.js")
                with open(path, "w") as f:
                    f.write(program + "\nresult = 1;\n")
                proc = run(binary, ["tests/deep.js"], cwd, stack)
                out = proc.stdout
                if proc.returncode < 0:
                    failures.append("%s, %s: killed by signal %d" % (name, where, -proc.returncode))
                elif proc.returncode != 1 or RECURSION not in out:
                    failures.append("%s, %s: status %d, output %r" %
                                    (name, where, proc.returncode, out[-400:]))
                elif b"ASSERT" in out:
                    failures.append("%s, %s: %r" % (name, where, out[-400:]))
                elif out.count(b"\n") > 80 or b"Execution Interrupted" in out:
                    # The trace shows its first and last levels and counts the rest.
                    failures.append("%s, %s: %d lines, %r" %
                                    (name, where, out.count(b"\n"), out[-400:]))
                proc = run(binary, ["--test", "tests/deep.js"], cwd, stack)
                if proc.returncode < 0 or LEAK_CHECK not in proc.stdout:
                    failures.append("%s, %s, --test: status %d, output %r" %
                                    (name, where, proc.returncode, proc.stdout[-400:]))
            depth, want = FINITE_DEPTH[stack]
            proc = run(binary, ["-e", FINITE % depth], cwd, stack)
            if proc.returncode != 0 or want not in proc.stdout:
                failures.append("finite recursion, %s: status %d, output %r" %
                                (where, proc.returncode, proc.stdout[-400:]))
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

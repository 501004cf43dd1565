#!/usr/bin/env python3
"""Programs that exhaust the native stack or the cell pool end with a report, never a crash: deep
nesting under the default stack and under `ulimit -s 1024`, and endless allocation under
QUORVANE_MEMORY_LIMIT, which fails the program (status 1) wherever it runs out, a callback too.
A mistyped limit is refused before anything runs.
Usage: test_executor_limits.py /path/to/quorvane"""
import os
import subprocess
import sys
import tempfile

# The recursion error stops the program (reported once: no "Execution Interrupted" after it).
INTERRUPTED = b"Uncaught Error: Too much recursion"


def nested(open_, inner, close, depth):
    return open_ * depth + inner + close * depth


# (name, program, must the recursion error appear at every stack size). The 10,000-deep programs
# may fit a 1 MiB stack or not, depending on the build's frame sizes: they must either finish or
# stop with the error, never crash.
DEEP = [
    ("parentheses 10000", "x = " + nested("(", "1", ")", 10000) + ";", False),
    ("blocks 10000", nested("{", "x = 1;", "}", 10000), False),
    ("arrays 10000", "x = " + nested("[", "1", "]", 10000) + ";", False),
    ("parentheses 300000", "x = " + nested("(", "1", ")", 300000) + ";", True),
    ("blocks 300000", nested("{", "x = 1;", "}", 300000), True),
    ("arrays 300000", "x = " + nested("[", "1", "]", 300000) + ";", True),
    ("ifs 300000", nested("if (1) ", "x = 1;", "", 300000), True),
    # Operator chains nest without brackets: each level of the descent must count.
    ("minus signs 300000", "x = " + nested("- ", "1", "", 300000) + ";", True),
    ("nots 300000", "x = " + nested("!", "1", "", 300000) + ";", True),
    ("increments 300000", "x = 1; " + nested("++ ", "x", "", 300000) + ";", True),
    ("typeofs 300000", "x = " + nested("typeof ", "1", "", 300000) + ";", True),
    ("voids 300000", "x = " + nested("void ", "1", "", 300000) + ";", True),
    ("deletes 300000", "x = " + nested("delete ", "x", "", 300000) + ";", True),
    ("indices 300000", "a = [0]; x = " + nested("a[", "0", "]", 300000) + ";", True),
    ("conditionals 300000", "x = " + nested("1 ? ", "1", " : 1", 300000) + ";", True),
    ("assignments 300000", "x = " + nested("x = ", "1", "", 300000) + ";", True),
    ("right operands 300000", "x = " + nested("1 + (", "1", ")", 300000) + ";", True),
]

ENDLESS = [
    "a = []; for (i = 0; ; i++) a[i] = 'some text ' + i;",
    "s = ''; for (;;) s += 'xxxxxxxxxxxxxxxx';",
    "var s = ''; for (var i = 0; ; i++) s += 'abcdefgh' + i;",
    "a = 0; while (1) a = [a, {b: a}];",
    "var a = [1]; for (;;) a = a.concat(a);",
    # Text for two billion holes: the writer stops at the first failure instead of walking on.
    "var a = []; a[2147483646] = 1; var s = JSON.stringify(a);",
    "var a = []; a[2147483646] = 1; var s = a.join();",
    "setTimeout(function () { var a = null; for (;;) a = {next: a}; }, 1);",
    "var l = null; setInterval(function () { for (var i = 0; i < 200; i++) l = [l, {}]; }, 1);",
]


def run(binary, path, stack_kib=None, env=None):
    cmd = [binary, path]
    if stack_kib:
        cmd = ["sh", "-c", 'ulimit -s %d && exec "$0" "$1"' % stack_kib, binary, path]
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=120, env=env)


def main():
    binary = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "program.js")
        for name, program, must_stop in DEEP:
            with open(path, "w") as f:
                f.write(program)
            for stack in (None, 1024):
                proc = run(binary, path, stack)
                where = "%s, stack %s" % (name, "default" if stack is None else "1 MiB")
                if INTERRUPTED in proc.stdout and b"Execution Interrupted" in proc.stdout:
                    failures.append("%s: the recursion error is followed by an interruption"
                                    % where)
                if proc.returncode < 0:
                    failures.append("%s: killed by signal %d" % (where, -proc.returncode))
                elif must_stop and INTERRUPTED not in proc.stdout:
                    failures.append("%s: not stopped by the recursion check" % where)
                elif proc.returncode != 0 and INTERRUPTED not in proc.stdout:
                    failures.append("%s: failed without the recursion error" % where)
        env = dict(os.environ, QUORVANE_MEMORY_LIMIT="4M")
        for program in ENDLESS:
            with open(path, "w") as f:
                f.write(program)
            proc = run(binary, path, env=env)
            reports = proc.stdout.count(b"ERROR: Out of memory")
            if proc.returncode != 1:
                failures.append("%s: exit status %d, want 1" % (program, proc.returncode))
            elif reports != 1:
                failures.append("%s: %d out-of-memory reports, want 1" % (program, reports))
            elif proc.stdout.count(b"WARNING") > 3:  # one per failed operation, not per element
                failures.append("%s: went on after the first failure" % program)
        for bad in ("abc", "4MB", "0", ""):
            proc = run(binary, path, env=dict(os.environ, QUORVANE_MEMORY_LIMIT=bad))
            if proc.returncode != 1 or b"QUORVANE_MEMORY_LIMIT" not in proc.stdout:
                failures.append("limit %r: status %d, %r" % (bad, proc.returncode, proc.stdout))
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

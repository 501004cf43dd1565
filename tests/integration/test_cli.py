#!/usr/bin/env python3
"""The command line of the real binary: which option wins, exit statuses, the messages of bad
command lines, and the file and "tests/" directory errors that need a scratch directory.
Usage: test_cli.py /path/to/quorvane"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(HERE, "..", "cli", "help.exp"), "rb") as f:
    HELP = f.read()

NO_TESTS_DIR = b"tests/ directory not found"
STARTUP = (b"Interactive mode.\nSize of JsVar is now 28 bytes\nSize of JsVarRef is now 4 bytes\n"
           b"Added SIGINT hook\nAdded SIGHUP hook\nAdded SIGTERM hook\n")


def unknown(arg):
    return b"Unknown Argument " + arg.encode() + b"\n" + HELP


def test_header(path):
    return (b"----------------------------------\r\n"
            b"----------------------------- TEST " + path.encode() + b" \r\n")


def cannot_stat(path):
    return b"Cannot stat file! '" + path.encode() + b"'\r\n"


def memory_run(limit, path):
    return (b"----------------------------------------------------- MEMORY TEST WITH "
            + str(limit).encode() + b" VARS\n" + test_header(path) + cannot_stat(path))


# (arguments, expected stdout, expected status); run in an empty directory.
COMMAND_LINE = [
    (["--help"], HELP, 1),
    (["-h", "extra", "-e"], HELP, 1),              # everything after the option is ignored
    (["a.js", "b.js", "-h"], HELP, 1),             # plain arguments before the option are skipped
    (["-ex"], unknown("-ex"), 1),
    (["--evalx"], unknown("--evalx"), 1),
    (["--test-all-x"], unknown("--test-all-x"), 1),
    (["-"], unknown("-"), 1),
    (["x.js", "-q", "-h"], unknown("-q"), 1),       # the first option decides
    (["--eval"], b"Expecting an extra argument\n", 1),
    (["--test"], b"Expecting an extra argument\n", 1),
    (["--test-mem"], b"Expecting an extra argument\n", 1),
    (["--test-mem-n"], b"Expecting an extra 2 arguments\n", 1),
    ([""], cannot_stat(""), 1),
    (["."], b"Unable to open file! '.'\r\n", 1),   # a directory is not an empty program
    (["--test", "."], test_header(".") + b"Unable to open file! '.'\r\n", 1),
    # N is read by strtol without an end check; N <= 0 means the limits 20 to 99, so the first
    # run (which ends the process, the file being missing) shows which limit the range starts at.
    (["--test-mem-n", "gone.js", "30abc"], memory_run(30, "gone.js"), 1),
    (["--test-mem-n", "gone.js", "0"], memory_run(20, "gone.js"), 1),
    (["--test-mem-n", "gone.js", "-7"], memory_run(20, "gone.js"), 1),
    (["--test-mem-n", "gone.js", "many"], memory_run(20, "gone.js"), 1),
    (["--test-mem", "gone.js"], memory_run(20, "gone.js"), 1),
    (["--test-all"], NO_TESTS_DIR + b"No tests found in tests/test*.js!\r", 0),
    (["--test-mem-all"], NO_TESTS_DIR, 0),
]


def run(binary, args, cwd):
    proc = subprocess.run([binary] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, timeout=60)
    return proc.returncode, proc.stdout


def check(failures, label, got, want):
    if got != want:
        failures.append(f"{label}:\n  got  {got!r}\n  want {want!r}")


def test_command_line(binary, failures):
    with tempfile.TemporaryDirectory() as cwd:
        for args, want_out, want_status in COMMAND_LINE:
            status, out = run(binary, args, cwd)
            check(failures, f"{args} output", out, want_out)
            check(failures, f"{args} status", status, want_status)


def test_tests_directory(binary, failures):
    """Only entries longer than three characters that end in ".js" are tests; "tests/" + name is
    the path, and an unreadable test ends the whole run with status 1."""
    with tempfile.TemporaryDirectory() as cwd:
        tests = os.path.join(cwd, "tests")
        os.mkdir(tests)
        for name in ["notes.txt", ".js", "a.jsx", "js", "x.js.bak"]:
            with open(os.path.join(tests, name), "w") as f:
                f.write("result = 1;\n")
        cases = [
            (["--test-all"], b"No tests found in tests/test*.js!\r", 0),
            (["--test-mem-all"], b"", 0),
        ]
        for args, want_out, want_status in cases:
            status, out = run(binary, args, cwd)
            check(failures, f"non-test names {args} output", out, want_out)
            check(failures, f"non-test names {args} status", status, want_status)

        os.symlink("nowhere", os.path.join(tests, "gone.js"))
        path = "tests/gone.js"
        cases = [
            (["--test-all"], test_header(path) + cannot_stat(path), 1),
            (["--test-mem-all"], memory_run(20, path), 1),
        ]
        for args, want_out, want_status in cases:
            status, out = run(binary, args, cwd)
            check(failures, f"dangling test {args} output", out, want_out)
            check(failures, f"dangling test {args} status", status, want_status)


def test_unreadable_script(binary, failures):
    if os.geteuid() == 0:
        return  # root reads the file regardless of its mode
    with tempfile.TemporaryDirectory() as cwd:
        path = os.path.join(cwd, "secret.js")
        with open(path, "w") as f:
            f.write("print(1)\n")
        os.chmod(path, 0)
        for args, prefix in [(["secret.js"], b""), (["--test", "secret.js"], test_header("secret.js"))]:
            status, out = run(binary, args, cwd)
            check(failures, f"{args} output", out, prefix + b"Unable to open file! 'secret.js'\r\n")
            check(failures, f"{args} status", status, 1)


def test_console_startup_lines(binary, failures):
    """The start-up lines and the three signal hooks come first, before the interpreter starts."""
    with tempfile.TemporaryDirectory() as cwd:
        proc = subprocess.Popen([binary], cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            out, _ = proc.communicate(b"quit()\n", timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, _ = proc.communicate()
        check(failures, "console start-up lines", out[:len(STARTUP)], STARTUP)


def main():
    binary = os.path.abspath(sys.argv[1])
    failures = []
    test_command_line(binary, failures)
    test_tests_directory(binary, failures)
    test_unreadable_script(binary, failures)
    test_console_startup_lines(binary, failures)
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

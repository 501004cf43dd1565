#!/usr/bin/env python3
"""Running JavaScript from the command line: script files (interpreter line, pipes), -e, the
event loop's run to completion, quit() and interrupt(), exit statuses after uncaught exceptions,
the self-test runner's verdicts, and the console's signal hooks. Each case runs in a scratch
directory, so that no saved state is loaded. Passes with a notice when the binary reports that it
cannot evaluate JavaScript. Usage: test_cli_run.py /path/to/quorvane"""
import os
import pty
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testkit import read_until  # noqa: E402

UNAVAILABLE = b"JavaScript evaluation is not available in this build"


def run(binary, args, cwd, stdin=b"", timeout=30):
    proc = subprocess.run([binary] + args, cwd=cwd, input=stdin, stdout=subprocess.PIPE,
                          timeout=timeout)
    return proc.returncode, proc.stdout


def write(cwd, name, text):
    path = os.path.join(cwd, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class Checker:
    def __init__(self):
        self.failures = []

    def expect(self, label, ok, out):
        if not ok:
            self.failures.append(f"{label}: output {out!r}")


# (label, files to create, arguments, status, texts the output contains, texts it must not).
PROGRAMS = [
    ("interpreter line skipped", {"s.js": "#!/usr/bin/env quorvane\nprint('ran')\n"},
     ["s.js"], 0, [b"ran"], [b"ERROR", b"Uncaught"]),
    ("lone hash line runs as an empty program", {"s.js": "#print('x') this is no JavaScript"},
     ["s.js"], 0, [], [b"ERROR", b"Uncaught"]),
    ("error line numbers count the interpreter line",
     {"s.js": "#!/usr/bin/env quorvane\n\nthrow new Error('late');\n"},
     ["s.js"], 1, [b"Uncaught", b"late", b"line 3"], []),
    ("top-level throw in a script", {"s.js": "print('before');\nthrow 'boom';\n"},
     ["s.js"], 1, [b"before", b"Uncaught", b"boom"], []),
    ("timeout runs, then the program ends", {},
     ["-e", "setTimeout(function(){print('fired')}, 100)"], 0, [b"fired"], [b"Uncaught"]),
    ("interval runs until quit()", {},
     ["-e", "var n=0; setInterval(function(){ n++; print('tick'+n); if (n==3) quit(); }, 10)"],
     0, [b"tick3"], [b"tick4"]),
    ("quit() at top level ends a program that has an interval", {},
     ["-e", "setInterval(function(){ print('tick') }, 1000); quit()"], 0, [], [b"tick"]),
    ("top-level throw runs no timer", {},
     ["-e", "setTimeout(function(){ print('timer' + ' ran') }, 0); throw 'boom'"],
     1, [b"Uncaught", b"boom"], [b"timer ran"]),
    ("a throwing callback does not change the status", {},
     ["-e", "setTimeout(function(){ throw 'later' }, 10)"], 0, [b"Uncaught", b"later"], []),
    ("-e has quit but no interrupt", {},
     ["-e", "print(typeof quit + '/' + typeof interrupt)"], 0, [b"function/undefined"], []),
    ("plain arguments before -e are ignored", {}, ["a.js", "-e", "print('e ran')"], 0,
     [b"e ran"], [b"Cannot stat"]),
]


def test_programs(binary, check):
    for label, files, args, want_status, present, absent in PROGRAMS:
        with tempfile.TemporaryDirectory() as cwd:
            for name, text in files.items():
                write(cwd, name, text)
            status, out = run(binary, args, cwd)
            ok = status == want_status and all(t in out for t in present) and \
                not any(t in out for t in absent)
            check.expect(f"{label} (status {status}, want {want_status})", ok, out)


def test_script_from_pipe(binary, check):
    """A file whose size stat does not know is still read to its end."""
    with tempfile.TemporaryDirectory() as cwd:
        status, out = run(binary, ["/dev/stdin"], cwd, stdin=b"print('from ' + 'pipe')\n")
        check.expect("script read from a pipe", status == 0 and b"from pipe" in out, out)


TESTS = {
    "tests/pass.js": "result = 1;\n",
    "tests/fail.js": "result = 0;\n",
    "tests/hosted.js": "result = typeof quit == 'function' && typeof interrupt == 'function';\n",
    "tests/quits.js": "setInterval(function(){}, 10); quit(); result = 1;\n",
}


def test_runner(binary, check):
    with tempfile.TemporaryDirectory() as cwd:
        for name, text in TESTS.items():
            write(cwd, name, text)
        for name, want in [("pass", 0), ("fail", 1), ("hosted", 0), ("quits", 0)]:
            path = f"tests/{name}.js"
            status, out = run(binary, ["--test", path], cwd)
            verdict = b"PASS" if want == 0 else b"FAIL"
            line = b"----------------------------- " + verdict + b" " + path.encode()
            ok = status == want and line in out and \
                b"AFTER GC: 0 Memory Records Used (should be 0!)\r\n" in out
            if want:
                ok = ok and out.count(line + b" <-------\r\n") == 2
            check.expect(f"--test {path} (status {status})", ok, out)

        status, out = run(binary, ["--test-all"], cwd, timeout=120)
        ok = status == 1 and b" 3 of 4 tests passed\r\n" in out and \
            b"FAILS:\r\ntests/fail.js\r\n" in out
        check.expect(f"--test-all (status {status})", ok, out)

        status, out = run(binary, ["--test-mem-n", "tests/pass.js", "30"], cwd)
        ok = status == 0 and out.count(b"MEMORY TEST WITH") == 1 and b"WITH 30 VARS" in out
        check.expect(f"--test-mem-n 30 (status {status})", ok, out)
        status, out = run(binary, ["--test-mem-n", "tests/pass.js", "0"], cwd, timeout=120)
        limits = [int(part.split(b" ")[0]) for part in out.split(b"MEMORY TEST WITH ")[1:]]
        check.expect(f"--test-mem-n 0 runs the limits 20 to 99 (status {status})",
                     status == 0 and limits == list(range(20, 100)), out[-300:])


def test_console_interrupt(binary, check):
    """SIGINT interrupts a busy loop and leaves the console running; quit() ends it with status
    0. (The signals that end the console are test_shell's.)"""
    with tempfile.TemporaryDirectory() as cwd:
        master, slave = pty.openpty()
        proc = subprocess.Popen([binary], cwd=cwd, stdin=slave, stdout=slave, close_fds=True)
        os.close(slave)
        try:
            out = read_until(master, b">", 10)
            os.write(master, b"while(1);\r")
            time.sleep(0.5)
            proc.send_signal(signal.SIGINT)
            out = read_until(master, b"Interrupted", 10)
            check.expect("SIGINT interrupts running code", b"Interrupted" in out, out)
            check.expect("console survives SIGINT", proc.poll() is None, out)
            os.write(master, b"quit()\r")
            proc.wait(timeout=10)
            check.expect("quit() ends the console with status 0", proc.returncode == 0, b"")
        except (subprocess.TimeoutExpired, OSError) as error:
            check.expect(f"console: {error}", False, b"")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(master)


def main():
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as cwd:
        _, out = run(binary, ["-e", ""], cwd)
    if UNAVAILABLE in out:
        print("not run: this build cannot evaluate JavaScript")
        return
    check = Checker()
    test_programs(binary, check)
    test_script_from_pipe(binary, check)
    test_runner(binary, check)
    test_console_interrupt(binary, check)
    for failure in check.failures:
        print(failure)
    sys.exit(1 if check.failures else 0)


if __name__ == "__main__":
    main()

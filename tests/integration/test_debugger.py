#!/usr/bin/env python3
"""The debugger on a pseudo-terminal, as a person uses it: a script stopped by `debugger;` shows
the right line, `p` prints values in the stopped scope, a mistyped `p` reports "Uncaught ..." and
the program goes on unharmed, n/s/f/c move through the calls, q aborts; Ctrl-C in a busy loop at
the console stops there, costing no CPU while stopped, and a second Ctrl-C interrupts; a 10 kB
command line is answered; without a terminal the same script never stops.
Usage: test_debugger.py /path/to/quorvane"""
import os
import pty
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_console import Checker, Console, Terminal  # noqa: E402

SCRIPT = b"""var x = 5;
function add(a, b) {
  var sum = a + b;
  return sum;
}
function twice(v) {
  var t = add(v, v);
  return t;
}
debugger;
var y = twice(x) + add(1, 2);
print("y=" + y);
"""


class ScriptConsole(Console):
    """The interpreter running a script file on a terminal."""

    def __init__(self, binary, cwd, script):
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen([binary, script], cwd=cwd, stdin=slave, stdout=slave,
                                     stderr=slave, close_fds=True)
        os.close(slave)
        os.set_blocking(self.master, False)
        self.screen = Terminal()
        self.output = b""

    def step(self, line, want, seconds=10):
        """Types a debugger command; true once `want` follows its echo."""
        mark = len(self.output)
        self.send(line + b"\r")
        return self.wait_for(want, seconds, mark)

    def ended(self, seconds=10):
        try:
            return self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            return None


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_stepping(binary, cwd, check):
    c = ScriptConsole(binary, cwd, "dbg.js")
    try:
        check.expect("the script stops at its debugger statement",
                     c.wait_for(b"debugger;\r\n^\r\ndebug>"), c)
        check.expect("p prints a global", c.step(b"p x", b"=5\r\n"), c)
        check.expect("p evaluates an expression", c.step(b"p x+1", b"=6\r\n"), c)
        check.expect("a mistyped p reports what it raised",
                     c.step(b"p x)", b"Uncaught SyntaxError"), c)
        check.expect("an unknown name is reported too",
                     c.step(b"p nosuch", b'Uncaught ReferenceError: "nosuch" is not defined'), c)
        check.expect("a debugger statement reached from p does not nest",
                     c.step(b"p (function() { debugger; return 3; })()", b"=3\r\ndebug>"), c)
        check.expect("i l outside any function", c.step(b"i l", b"No locals found"), c)
        check.expect("a word that is no command",
                     c.step(b"frob", b"In debug mode: Expected a simple ID"), c)
        check.expect("n stops at the next statement",
                     c.step(b"n", b"var y = twice(x) + add(1, 2);\r\n^\r\ndebug>"), c)
        check.expect("s steps into the call",
                     c.step(b"s", b"Stepping into twice\r\n7         var t = add(v, v);\r\n          ^"), c)
        check.expect("i l lists the parameters",
                     c.step(b"i l", b" param v              : 5\r\n"), c)
        check.expect("n steps over an inner call",
                     c.step(b"n", b"8         return t;\r\n          ^\r\ndebug>"), c)
        check.expect("i l shows the local set meanwhile",
                     c.step(b"i l", b" t                    : 10\r\n"), c)
        check.expect("f finishes the call and shows what it returned",
                     c.step(b"f", b"Value returned is =10\r\nvar y = twice(x) + add(1, 2);"), c)
        check.expect("the program goes on unharmed after c",
                     c.step(b"c", b"y=13\r\n") and c.ended() == 0, c)
    finally:
        c.close()


def test_quit(binary, cwd, check):
    c = ScriptConsole(binary, cwd, "dbg.js")
    try:
        c.wait_for(b"debug>")
        check.expect("a 10 kB command line is answered",
                     c.step(b'p "' + b"a" * 10000 + b'".length', b"=10000\r\n", 30), c)
        check.expect("a 10 kB word is no command",
                     c.step(b"z" * 10000, b"In debug mode: Expected a simple ID", 30), c)
        check.expect("q aborts the program", c.step(b"q", b"Execution Interrupted"), c)
        check.expect("and nothing after the stop ran", b"y=" not in c.output and
                     c.ended() is not None, c)
    finally:
        c.close()


def test_ctrl_c_at_a_busy_loop(binary, cwd, check):
    c = Console(binary, cwd)
    try:
        c.wait_for(b"1v85") and c.wait_for(b">")
        c.settle()
        c.send(b"var i = 0; while (1) { i++; }\r")
        time.sleep(0.3)
        mark = len(c.output)
        c.send(b"\x03")
        check.expect("Ctrl-C in a busy loop stops in the debugger",
                     c.wait_for(b"while (1) { i++; }\r\n", 5, mark) and
                     c.wait_for(b"debug>", 5, mark), c)
        c.settle()
        start_cpu, start = cpu_seconds(c.proc.pid), time.monotonic()
        time.sleep(2)
        share = (cpu_seconds(c.proc.pid) - start_cpu) / (time.monotonic() - start)
        check.expect(f"a stopped program costs under 1% of a core (used {share:.2%})",
                     share < 0.01, c)
        check.expect("the loop's variable is there", c.run(b"p i > 0", b"=true"), c)
        mark = len(c.output)
        c.send(b"c\r")
        time.sleep(0.3)
        c.send(b"\x03")
        check.expect("c resumes the loop, which Ctrl-C stops again",
                     c.wait_for(b"debug>", 5, mark + 10), c)
        c.settle()
        mark = len(c.output)
        c.send(b"\x03")
        check.expect("Ctrl-C at the debug prompt interrupts",
                     c.wait_for(b"Execution Interrupted", 5, mark), c)
        check.expect("the console works afterwards", c.run(b"1+1", b"=2"), c)
    finally:
        c.close()


def test_no_terminal(binary, cwd, check):
    done = subprocess.run([binary, "dbg.js"], cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=20)
    if done.returncode != 0 or b"y=13" not in done.stdout or b"debug>" in done.stdout:
        check.failures.append(f"without a terminal the script runs through: status "
                              f"{done.returncode}, output ends {done.stdout[-300:]!r}")


def main():
    binary = os.path.abspath(sys.argv[1])
    check = Checker()
    for case in [test_stepping, test_quit, test_ctrl_c_at_a_busy_loop, test_no_terminal]:
        with tempfile.TemporaryDirectory() as cwd:
            with open(os.path.join(cwd, "dbg.js"), "wb") as f:
                f.write(SCRIPT)
            try:
                case(binary, cwd, check)
            except (OSError, subprocess.TimeoutExpired) as error:
                check.failures.append(f"{case.__name__}: {error}")
    for failure in check.failures:
        print(failure)
    sys.exit(1 if check.failures else 0)


if __name__ == "__main__":
    main()

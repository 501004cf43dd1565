#!/usr/bin/env python3
"""The interactive console on a pseudo-terminal, as a person uses it: a multi-line function typed,
recalled from history and edited with the arrow keys; Tab completion of a global; Ctrl-C during
an endless loop (a stop in the debugger, then an interruption); a timer printing while a line is
being typed; unknown escape sequences, 0xFF bytes and a 100 kB paste. What the user sees is checked on a small model of the terminal. Each
case runs its own interpreter in a scratch directory. Usage: test_console.py /path/to/quorvane"""
import os
import pty
import select
import subprocess
import sys
import tempfile
import time


class Terminal:
    """Printable bytes, CR, LF, backspace and the one-cell cursor moves ESC [ A/B/C/D."""

    def __init__(self):
        self.rows = [bytearray()]
        self.r = self.c = 0
        self.esc = 0

    def feed(self, data):
        for b in data:
            self.put(b)

    def put(self, b):
        if self.esc == 1:
            self.esc = 2 if b == ord("[") else 0
            return
        if self.esc == 2:
            if chr(b).isdigit() or b == ord(";"):
                return
            self.esc = 0
            if b == ord("A") and self.r:
                self.r -= 1
            elif b == ord("B"):
                self.r += 1
            elif b == ord("C"):
                self.c += 1
            elif b == ord("D") and self.c:
                self.c -= 1
            self.grow()
            return
        if b == 27:
            self.esc = 1
        elif b == 13:
            self.c = 0
        elif b == 10:
            self.r += 1
            self.grow()
        elif b == 8:
            self.c = max(0, self.c - 1)
        else:
            row = self.rows[self.r]
            if len(row) <= self.c:
                row.extend(b" " * (self.c + 1 - len(row)))
            row[self.c] = b
            self.c += 1

    def grow(self):
        while len(self.rows) <= self.r:
            self.rows.append(bytearray())

    def row(self, i):
        return bytes(self.rows[i]).rstrip(b" ") if 0 <= i < len(self.rows) else b""

    def last_rows(self, n):
        """The n rows ending with the cursor's row."""
        return [self.row(i) for i in range(self.r - n + 1, self.r + 1)]


class Console:
    def __init__(self, binary, cwd):
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen([binary], cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                                     close_fds=True)
        os.close(slave)
        os.set_blocking(self.master, False)
        self.screen = Terminal()
        self.output = b""

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if not self.read_some(min(0.05, max(0, end - time.monotonic()))):
                continue

    def read_some(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        self.output += data
        self.screen.feed(data)
        return True

    def send(self, data):
        """Writes everything, reading the echo meanwhile so that neither side blocks."""
        while data:
            _, writable, _ = select.select([], [self.master], [], 0.05)
            if writable:
                try:
                    n = os.write(self.master, data[:1024])
                    data = data[n:]
                except BlockingIOError:
                    pass
            self.read_some(0)

    def wait_for(self, text, seconds=10, since=0):
        end = time.monotonic() + seconds
        while text not in self.output[since:] and time.monotonic() < end:
            self.read_some(0.05)
        return text in self.output[since:]

    def run(self, line, want, seconds=10):
        """Types a line and Enter; true once `want` follows it."""
        mark = len(self.output)
        self.send(line + b"\r")
        return self.wait_for(want, seconds, mark)

    def settle(self):
        """Waits until nothing more is printed for a moment."""
        while self.read_some(0.3):
            pass

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)


class Checker:
    def __init__(self):
        self.failures = []

    def expect(self, label, ok, console):
        if not ok:
            tail = [console.screen.row(i) for i in range(max(0, console.screen.r - 6),
                                                          console.screen.r + 1)]
            self.failures.append(f"{label}: screen ends {tail!r}, output ends "
                                 f"{console.output[-300:]!r}")
        return ok


def started(binary, cwd, check):
    console = Console(binary, cwd)
    ok = console.wait_for(b"1v85") and console.wait_for(b">")
    console.settle()
    check.expect("the console starts and shows its prompt", ok, console)
    return console


def test_multi_line_edit(console, check):
    """A function typed over three lines, recalled from history, edited on its second line."""
    ok = console.run(b"function add(a, b) {", b"\r\n:") and \
        console.run(b"return a + b;", b"\r\n:") and console.run(b"}", b"=undefined")
    check.expect("a multi-line function is continued, then run", ok, console)
    console.settle()
    console.send(b"\x1b[A")  # the newest history entry: the whole function
    console.settle()
    want = [b">function add(a, b) {", b":return a + b;", b":}"]
    check.expect("Up recalls the three lines", console.screen.last_rows(3) == want, console)
    # Off the end of the text, Up moves within it: to line 2, to its end, back onto '+'.
    console.send(b"\x1b[D\x1b[A\x05\x1b[D\x1b[D\x1b[D\x1b[D\x04*")
    console.settle()
    rows = [console.screen.row(console.screen.r - 1), console.screen.row(console.screen.r),
            console.screen.row(console.screen.r + 1)]
    check.expect("the arrow keys edit the recalled text in place",
                 rows == [b">function add(a, b) {", b":return a * b;", b":}"] and
                 console.screen.c == len(b":return a *"), console)
    ok = console.run(b"\x1b[6~", b"=undefined")  # PageDown to the end, then Enter runs it
    check.expect("the edited function runs", ok, console)
    console.settle()
    console.send(b"\x1b[A")
    console.settle()
    check.expect("history holds the edited text",
                 console.screen.last_rows(3) == [b">function add(a, b) {", b":return a * b;",
                                                 b":}"], console)
    console.send(b"\x15")  # Ctrl-U
    console.settle()


def test_tab_completion(console, check):
    check.expect("a global is defined", console.run(b"myLongVariableName = 42", b"=42"), console)
    console.settle()
    console.send(b"myLo\t")
    console.settle()
    check.expect("Tab completes the global's name",
                 console.screen.row(console.screen.r) == b">myLongVariableName", console)
    check.expect("the completed name runs", console.run(b"", b"=42"), console)


def test_strange_input(console, check):
    """Unknown and modified-key sequences vanish, 0xFF is a character, a 100 kB paste arrives."""
    console.settle()
    ok = console.run(b'v = "\x1b[1;5C\x1b[?25h\x1bOZq\x1b[99~"', b'="q"')
    check.expect("unknown escape sequences leave the line alone", ok, console)
    ok = console.run(b'w = "\xff\xff"', b"=") and console.run(b"w.length", b"=2")
    check.expect("0xFF bytes are typed as characters", ok, console)
    console.settle()
    mark = len(console.output)
    console.send(b's = "' + b"a" * 100000 + b'"\r')
    ok = console.wait_for(b"\r\n=", 60, mark) and console.run(b"s.length", b"=100000", 30)
    check.expect("a 100 kB paste arrives whole", ok, console)


def test_ctrl_c(console, check):
    console.settle()
    mark = len(console.output)
    console.send(b"while(1);\r")
    time.sleep(0.5)
    console.send(b"\x03")
    stopped = console.wait_for(b"debug>", 10, mark)
    check.expect("Ctrl-C stops while(1); in the debugger", stopped, console)
    console.send(b"\x03")
    ok = stopped and console.wait_for(b"Execution Interrupted", 10, mark)
    check.expect("a second Ctrl-C interrupts while(1);", ok, console)
    console.settle()
    check.expect("the prompt is back after Ctrl-C",
                 ok and console.screen.row(console.screen.r) == b">" and
                 console.run(b"1+1", b"=2"), console)


def test_timer_while_typing(console, check):
    console.settle()
    ok = console.run(b"n = 0; t = setInterval(function() { print('tick ' + (++n)); }, 400)", b"=")
    check.expect("an interval is set", ok, console)
    console.settle()
    mark = len(console.output)
    console.send(b"1 +")
    ticked = console.wait_for(b"tick 2", 5, mark)
    console.settle()
    row = console.screen.row(console.screen.r)
    check.expect("a timer's output leaves the typed text intact below it",
                 ticked and row == b">1 +" and console.screen.c == 4 and
                 console.screen.row(console.screen.r - 1).startswith(b"tick"), console)
    ok = console.run(b" 2", b"=3")
    check.expect("the interrupted line finishes as typed", ok, console)
    console.run(b"clearInterval(t)", b"=")


def main():
    binary = os.path.abspath(sys.argv[1])
    check = Checker()
    for case in [test_multi_line_edit, test_tab_completion, test_strange_input, test_ctrl_c,
                 test_timer_while_typing]:
        with tempfile.TemporaryDirectory() as cwd:
            console = started(binary, cwd, check)
            try:
                case(console, check)
            except OSError as error:
                check.expect(f"{case.__name__}: {error}", False, console)
            finally:
                console.close()
    for failure in check.failures:
        print(failure)
    sys.exit(1 if check.failures else 0)


if __name__ == "__main__":
    main()

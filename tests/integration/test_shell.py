#!/usr/bin/env python3
"""How the program ends and what it leaves behind, as a shell user meets it. The console ends on
SIGHUP, SIGTERM (also while code runs), a terminal that went away, the end of piped input and
Ctrl-D on an empty line, giving back exported pins and the terminal's settings; Ctrl-D elsewhere
deletes at the cursor and Ctrl-C drops text read together with it. A reader that leaves
(SIGPIPE) and a file-size limit (SIGXFSZ) leave the terminal as it was. Output into a pipe has no
banner or prompt; --version. Usage: test_shell.py /path/to/quorvane"""
import os
import pty
import resource
import signal
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testkit import make_gpio_tree, read_until  # noqa: E402


class Session:
    """The console (or a script) on a pseudo-terminal whose slave end stays open here, so that its
    settings can be read after the program has gone."""

    def __init__(self, binary, work, args=(), stdout=None, preexec=None):
        self.gpio = os.path.join(work, "gpio")
        if not os.path.exists(self.gpio):
            make_gpio_tree(self.gpio)
        self.master, self.slave = pty.openpty()
        self.settings = termios.tcgetattr(self.slave)
        env = dict(os.environ, QUORVANE_GPIO_ROOT=self.gpio)
        self.proc = subprocess.Popen([binary, *args], cwd=work, env=env, stdin=self.slave,
                                     stdout=self.slave if stdout is None else stdout,
                                     stderr=subprocess.DEVNULL, close_fds=True,
                                     preexec_fn=preexec)

    def send(self, data):
        os.write(self.master, data)

    def read_until(self, marker, timeout=10):
        return read_until(self.master, marker, timeout)

    def wait(self, timeout=10):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return "still running"

    def terminal_restored(self):
        return termios.tcgetattr(self.slave) == self.settings

    def unexported(self):
        with open(os.path.join(self.gpio, "unexport")) as f:
            return f.read()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class Checker:
    def __init__(self):
        self.failures = []

    def expect(self, label, ok, detail=b""):
        if not ok:
            self.failures.append(f"{label}: {detail!r}")


def console_ends_on_signals(binary, check):
    for sig, running in ((signal.SIGHUP, False), (signal.SIGTERM, False), (signal.SIGTERM, True)):
        label = f"{signal.Signals(sig).name}{' while running' if running else ''}"
        with tempfile.TemporaryDirectory() as work:
            s = Session(binary, work)
            try:
                banner = s.read_until(b"\n>")
                s.send(b"digitalWrite(D5, 1)\r")
                s.read_until(b"=undefined")
                if running:
                    s.send(b"while (1);\r")
                    time.sleep(0.2)
                s.proc.send_signal(sig)
                status = s.wait()
                check.expect(f"{label}: status", status == 128 + sig, status)
                check.expect(f"{label}: pin unexported", s.unexported().strip() == "5",
                             s.unexported())
                check.expect(f"{label}: terminal restored", s.terminal_restored())
                if sig == signal.SIGHUP:
                    check.expect("the banner names quit()", b"quit()" in banner, banner)
            finally:
                s.close()


def console_ends_when_its_terminal_goes(binary, check):
    with tempfile.TemporaryDirectory() as work:
        s = Session(binary, work)
        try:
            s.read_until(b"\n>")
            os.close(s.slave)
            os.close(s.master)  # the session dropped: reads of the terminal fail from now on
            check.expect("a terminal that went away ends the console", s.wait() == 0)
        finally:
            s.close()


def console_ends_at_end_of_input(binary, check):
    with tempfile.TemporaryDirectory() as work:
        for name, stdin, text in (("/dev/null", subprocess.DEVNULL, None),
                                  ("a pipe", subprocess.PIPE, b"print(6*7)\nvar x = 1;\n")):
            proc = subprocess.Popen([binary], cwd=work, stdin=stdin, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT)
            try:
                out, _ = proc.communicate(text, timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                out, _ = proc.communicate()
                check.expect(f"end of input on {name}: console still running", False, out)
                continue
            check.expect(f"end of input on {name}: status", proc.returncode == 0, out)
            if text:
                check.expect("lines before the end of input run", b"\r\n42\r\n" in out, out)


def ctrl_d_and_ctrl_c_keys(binary, check):
    with tempfile.TemporaryDirectory() as work:
        s = Session(binary, work)
        try:
            s.read_until(b"\n>")
            s.send(b"1+23\x1b[D\x1b[D\x04\x05\r")  # Ctrl-D before the "2" deletes it: 1+3
            out = s.read_until(b"=4\r\n", 5)
            check.expect("Ctrl-D inside a line deletes at the cursor", b"=4\r\n" in out, out)
            s.send(b"abc\x03")  # one read: the text and the Ctrl-C
            time.sleep(0.2)
            s.send(b"6*7\r")
            out = s.read_until(b"=", 5) + s.read_until(b"\n", 2)
            check.expect("Ctrl-C drops text read with it", b"=42" in out, out)
            s.send(b"\x04")
            check.expect("Ctrl-D on an empty line ends the console", s.wait() == 0)
            check.expect("Ctrl-D: terminal restored", s.terminal_restored())
        finally:
            s.close()


def lost_reader_and_file_size_limit(binary, check):
    with tempfile.TemporaryDirectory() as work:
        script = os.path.join(work, "lines.js")
        with open(script, "w") as f:
            f.write("for (var i = 0; i < 20000; i++) print('line ' + i);")
        # `quorvane lines.js | head -1` typed at a terminal.
        reader, writer = os.pipe()
        s = Session(binary, work, [script], stdout=writer)
        os.close(writer)
        try:
            read_until(reader, b"\n")
            os.close(reader)
            status = s.wait()
            check.expect("a lost reader ends the program by SIGPIPE", status == -signal.SIGPIPE,
                         status)
            check.expect("SIGPIPE: terminal restored", s.terminal_restored())
        finally:
            s.close()

        # `quorvane lines.js > out` under `ulimit -f`: the writes fail, the program is not killed.
        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        with open(os.path.join(work, "out"), "wb") as out:
            s = Session(binary, work, [script], stdout=out, preexec=small_files)
        try:
            status = s.wait(30)
            check.expect("past the file-size limit the program ends normally", status == 0, status)
            check.expect("SIGXFSZ: terminal restored", s.terminal_restored())
        finally:
            s.close()


def output_into_a_pipe(binary, check):
    with tempfile.TemporaryDirectory() as work:
        proc = subprocess.run([binary, "-e", "print(1)"], cwd=work, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, timeout=10)
        check.expect("-e into a pipe prints only its output", proc.stdout == b"1\r\n", proc.stdout)
        s = Session(binary, work, ["-e", "print(1)"])
        try:
            out = s.read_until(b"1\r\n")
            check.expect("-e on a terminal shows the banner", b"1v85" in out, out)
            s.wait()
        finally:
            s.close()
        proc = subprocess.run([binary, "--version"], stdout=subprocess.PIPE, timeout=10)
        check.expect("--version", proc.returncode == 0 and proc.stdout == b"quorvane 1v85\n",
                     proc.stdout)


def main():
    binary = os.path.abspath(sys.argv[1])
    check = Checker()
    console_ends_on_signals(binary, check)
    console_ends_when_its_terminal_goes(binary, check)
    console_ends_at_end_of_input(binary, check)
    ctrl_d_and_ctrl_c_keys(binary, check)
    lost_reader_and_file_size_limit(binary, check)
    output_into_a_pipe(binary, check)
    for failure in check.failures:
        print("FAIL", failure)
    print(f"{'FAILED' if check.failures else 'passed'}: how the program ends")
    sys.exit(1 if check.failures else 0)


if __name__ == "__main__":
    main()

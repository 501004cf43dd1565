#!/usr/bin/env python3
"""The console's threads sleep until something happens: an idle console watching a pin of a fake
GPIO tree does not wake periodically (counted in voluntary context switches of all its
threads, with a generous bound), an edge written to the fake tree still reaches setWatch, output
of code that keeps running shows while it runs, SIGINT is reported at an idle prompt, and what is
printed just before quit() is not lost. Usage: test_console_wakeups.py /path/to/quorvane"""
import glob
import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testkit import make_gpio_tree  # noqa: E402

IDLE_SECONDS = 3
MAX_IDLE_SWITCHES = 10  # a thread woken every 50 ms would make 60, every 1 ms 3000
PINS = 32


def switches(pid):
    """Voluntary context switches summed over every thread of the process."""
    total = 0
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except OSError:
            pass  # a thread that ended meanwhile
    return total


class Console:
    def __init__(self, binary, cwd, gpio_root):
        self.master, slave = pty.openpty()
        env = dict(os.environ, QUORVANE_GPIO_ROOT=gpio_root)
        self.proc = subprocess.Popen([binary], cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                                     close_fds=True, env=env)
        os.close(slave)
        os.set_blocking(self.master, False)
        self.output = b""

    def read_some(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        self.output += data
        return bool(data)

    def wait_for(self, text, seconds=10, since=0):
        end = time.monotonic() + seconds
        while text not in self.output[since:] and time.monotonic() < end:
            self.read_some(0.05)
        return text in self.output[since:]

    def settle(self):
        while self.read_some(0.3):
            pass

    def run(self, line, want, seconds=10):
        mark = len(self.output)
        os.write(self.master, line + b"\r")
        return self.wait_for(want, seconds, mark)

    def idle_switches(self):
        """Context switches while nothing happens; the terminal is not read meanwhile."""
        self.settle()
        before = switches(self.proc.pid)
        time.sleep(IDLE_SECONDS)
        return switches(self.proc.pid) - before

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
            self.failures.append(f"{label}: output ends {console.output[-300:]!r}")
        return ok


def test_idle_with_a_watch(console, gpio, check):
    """Idle with a pin watched, so that neither the console nor the pin may make it poll."""
    ok = console.run(b"setWatch(function (e) { print('edge ' + e.state); }, D5, "
                     b"{repeat: true, edge: 'both'})", b"=1")
    check.expect("a watch is set", ok, console)
    n = console.idle_switches()
    check.expect(f"an idle console watching a pin sleeps ({n} switches in {IDLE_SECONDS} s)",
                 n < MAX_IDLE_SWITCHES, console)
    value = os.path.join(gpio, "gpio5", "value")
    for level, want in ((b"1\n", b"edge true"), (b"0\n", b"edge false")):
        mark = len(console.output)
        with open(value, "r+b") as f:  # in place: the same file, as the kernel changes it
            f.truncate()
            f.write(level)
        check.expect(f"the edge to {level!r} reaches setWatch",
                     console.wait_for(want, 5, mark), console)


def test_output_of_running_code(console, gpio, check):
    console.settle()
    mark = len(console.output)
    os.write(console.master, b"print('started'); t = getTime(); while (getTime() - t < 1);\r")
    started = console.wait_for(b"started", 5, mark)
    running = b"=undefined" not in console.output[mark:]
    check.expect("a line printed by running code shows while it still runs", started and running,
                 console)
    check.expect("the code ends", console.wait_for(b"=undefined", 10, mark), console)


def test_sigint_at_the_prompt(console, gpio, check):
    console.settle()
    mark = len(console.output)
    console.proc.send_signal(signal.SIGINT)
    check.expect("SIGINT is reported at an idle prompt",
                 console.wait_for(b"Execution Interrupted", 5, mark), console)


def test_quit_keeps_the_last_output(console, gpio, check):
    console.settle()
    mark = len(console.output)
    os.write(console.master, b"print('last words'); quit()\r")
    try:
        console.proc.wait(10)
    except subprocess.TimeoutExpired:
        pass
    while console.read_some(0.2):
        pass
    check.expect("quit() ends the console", console.proc.poll() == 0, console)
    check.expect("what was printed before quit() is there", b"last words" in console.output[mark:],
                 console)


def main():
    binary = os.path.abspath(sys.argv[1])
    check = Checker()
    for case in [test_idle_with_a_watch, test_output_of_running_code, test_sigint_at_the_prompt,
                 test_quit_keeps_the_last_output]:
        with tempfile.TemporaryDirectory() as cwd, tempfile.TemporaryDirectory() as gpio:
            make_gpio_tree(gpio, PINS)
            console = Console(binary, cwd, gpio)
            try:
                ok = console.wait_for(b"1v85") and console.wait_for(b">")
                if check.expect(f"{case.__name__}: the console starts", ok, console):
                    case(console, gpio, check)
            except OSError as error:
                check.expect(f"{case.__name__}: {error}", False, console)
            finally:
                console.close()
    for failure in check.failures:
        print(failure)
    sys.exit(1 if check.failures else 0)


if __name__ == "__main__":
    main()

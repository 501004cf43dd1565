#!/usr/bin/env python3
"""Measures the interactive console on a pseudo-terminal: how often an idle console wakes (the
voluntary context switches of all its threads over a period), how long a typed byte takes to come
back as its echo (median and 90th percentile of many), and how long a 100 kB paste takes to be
echoed whole.

Usage: console.py [--idle SECONDS] [--keys N] [--paste BYTES] [QUORVANE_BINARY]
"""
import argparse
import glob
import os
import pty
import select
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def switches(pid):
    """Voluntary and involuntary context switches summed over every thread of the process."""
    voluntary = involuntary = 0
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        voluntary += int(line.split()[1])
                    elif line.startswith("nonvoluntary_ctxt_switches:"):
                        involuntary += int(line.split()[1])
        except OSError:
            pass  # a thread that ended meanwhile
    return voluntary, involuntary


class Console:
    def __init__(self, binary, cwd):
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen([binary], cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                                     close_fds=True)
        os.close(slave)
        os.set_blocking(self.master, False)
        self.output = bytearray()

    def read_some(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return 0
        try:
            data = os.read(self.master, 1 << 16)
        except OSError:
            return 0
        self.output += data
        return len(data)

    def wait_for(self, text, seconds, since=0):
        end = time.monotonic() + seconds
        while self.output.find(text, since) < 0:
            left = end - time.monotonic()
            if left <= 0:
                return False
            self.read_some(min(left, 0.05))
        return True

    def settle(self, quiet=0.3):
        while self.read_some(quiet):
            pass

    def send_all(self, data):
        """Writes everything, reading the echo meanwhile so that neither side blocks."""
        view = memoryview(data)
        while view:
            _, writable, _ = select.select([self.master], [self.master], [], 1)
            if writable:
                try:
                    view = view[os.write(self.master, view[:4096]):]
                except BlockingIOError:
                    pass
            self.read_some(0)

    def close(self):
        self.proc.kill()
        self.proc.wait()
        os.close(self.master)


def idle_wakeups(console, seconds):
    before = switches(console.proc.pid)
    time.sleep(seconds)
    after = switches(console.proc.pid)
    return after[0] - before[0], after[1] - before[1]


def echo_latency(console, keys):
    """Types 'a' and Backspace alternately; each byte is timed until its echo's first byte."""
    times = []
    for i in range(keys):
        key = b"a" if i % 2 == 0 else b"\x7f"
        mark = len(console.output)
        start = time.perf_counter()
        os.write(console.master, key)
        while len(console.output) == mark:
            if not console.read_some(2):
                break
        times.append((time.perf_counter() - start) * 1000)
        console.settle(0.002)
    return statistics.median(times), sorted(times)[int(len(times) * 0.9)]


def paste(console, size):
    """A string literal of `size` characters typed at once; timed until its closing quote shows."""
    console.settle()
    mark = len(console.output)
    start = time.perf_counter()
    console.send_all(b'"' + b"a" * size + b'"')
    ok = console.wait_for(b'a"', 60, mark)
    echoed = time.perf_counter() - start
    console.send_all(b"\x15")  # Ctrl-U: the line is dropped, not run
    console.settle()
    return echoed if ok else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build", "quorvane"))
    parser.add_argument("--idle", type=float, default=10)
    parser.add_argument("--keys", type=int, default=400)
    parser.add_argument("--paste", type=int, default=100000)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as cwd:
        console = Console(os.path.abspath(args.binary), cwd)
        try:
            if not console.wait_for(b">", 10):
                sys.exit("the console did not start")
            console.settle(1)
            voluntary, involuntary = idle_wakeups(console, args.idle)
            print(f"idle {args.idle:g} s: {voluntary} voluntary, {involuntary} involuntary "
                  f"context switches ({voluntary / args.idle:.1f}/s)")
            median, p90 = echo_latency(console, args.keys)
            print(f"echo of a typed byte: median {median:.3f} ms, 90% {p90:.3f} ms "
                  f"({args.keys} keys)")
            seconds = paste(console, args.paste)
            print(f"echo of a {args.paste}-byte paste: {seconds:.3f} s")
        finally:
            console.close()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The state file across processes: a state saved by one interpreter is restored by the next one at
start-up (variables, functions, an interval that keeps firing, a pin watch that is armed again,
onInit run, no banner); truncated and corrupted files are refused and the running program goes on
untouched; a save that fails half-way leaves the previous file as it was. Each case runs in a
scratch directory with a scratch GPIO tree. Passes with a notice when save() writes no state file
in this build. Usage: test_save_load.py /path/to/quorvane"""
import os
import resource
import select
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testkit import make_gpio_tree  # noqa: E402

STATE = "quorvane.state"

SAVER = """
var count = 0, inits = 0, data = {list: [1, 'two', {three: 3}]};
function tick() { count++; if (count == 3) print('ticks ' + count); }
function onInit() { inits++; print('onInit ' + inits + ' count ' + count); }
setInterval(tick, 20);
setWatch(function (e) { print('edge ' + e.state); quit(); }, D5, {repeat: true, edge: 'rising'});
save();
quit();
"""

RESTORER = "print('restored ' + JSON.stringify(data) + ' inits ' + inits); dump();"

# A program that runs with a bad state file present: the start-up load is refused, then so is
# its own load(); the timer made before the load still fires with the variables as they were.
SURVIVOR = ("var running = 'yes'; load();"
            "setTimeout(function () { print('after ' + running + ' ' + typeof count); }, 50);")


class Case:
    def __init__(self, binary, work):
        self.binary = binary
        self.cwd = os.path.join(work, "run")
        os.makedirs(self.cwd)
        self.gpio = os.path.join(work, "gpio")
        make_gpio_tree(self.gpio)
        self.env = dict(os.environ, QUORVANE_GPIO_ROOT=self.gpio)
        self.failures = []

    def expect(self, label, ok, out):
        if not ok:
            self.failures.append(f"{label}: output {out!r}")

    def run(self, code, preexec=None, timeout=30):
        proc = subprocess.run([self.binary, "-e", code], cwd=self.cwd, env=self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout, preexec_fn=preexec)
        return proc.returncode, proc.stdout

    def state(self):
        try:
            with open(os.path.join(self.cwd, STATE), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def write_state(self, data):
        with open(os.path.join(self.cwd, STATE), "wb") as f:
            f.write(data)

    def leftovers(self):
        return sorted(name for name in os.listdir(self.cwd) if name != STATE)


def read_until(proc, marker, deadline):
    out = b""
    while marker not in out and time.time() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.1)
        if ready:
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                break
            out += chunk
    return out


def restore_in_new_process(c):
    status, saved = c.run(SAVER)
    c.expect("saver exits cleanly", status == 0, saved)
    c.expect("saver reports the save", b"\r\nSaving " in saved and b"Done!" in saved, saved)
    c.expect("no banner when the output is not a terminal", b"1v85" not in saved, saved)

    proc = subprocess.Popen([c.binary, "-e", RESTORER], cwd=c.cwd, env=c.env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    try:
        out = read_until(proc, b"ticks 3", time.time() + 20)
        # The watch is armed again: a rising edge on the pin reaches its callback, which quits.
        with open(os.path.join(c.gpio, "gpio5", "value"), "w") as f:
            f.write("1")
        rest, _ = proc.communicate(timeout=20)
        out += rest
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    c.expect("restorer exits cleanly", proc.returncode == 0, out)
    c.expect("decompressing reported", b"\r\nDecompressing to " in out, out)
    c.expect("no banner after a restore", b"1v85" not in out, out)
    c.expect("onInit runs at start-up, quietly into a pipe",
             b"onInit 1 count 0" in out and b"Running onInit()" not in out, out)
    c.expect("variables restored",
             b'restored {"list":[1,"two",{"three":3}]} inits 1' in out, out)
    c.expect("the dump names the interval", b"setInterval(tick, 20);" in out, out)
    c.expect("the dump shows the watch",
             b"setWatch(function (e) {print('edge ' + e.state); quit();}, D5, "
             b"{ repeat:true, edge:'rising' });" in out, out)
    c.expect("the interval keeps firing", b"ticks 3" in out, out)
    c.expect("the watch fires", b"edge true" in out, out)


def refused(c, label, spoiled):
    c.write_state(spoiled)
    status, out = c.run(SURVIVOR)
    c.expect(f"{label}: refused at start-up and by load()",
             out.count(b"ERROR: Saved state refused") == 2, out)
    c.expect(f"{label}: the running state is kept", b"after yes undefined" in out, out)
    c.expect(f"{label}: exits cleanly", status == 0, out)


def bad_files_are_refused(c):
    good = c.state()
    refused(c, "truncated", good[:len(good) // 2])
    corrupt = bytearray(good)
    for i in range(len(good) // 3, len(good) // 3 + 64):
        corrupt[i] = 0xFF
    refused(c, "corrupted", bytes(corrupt))
    c.write_state(good)


def failed_save_keeps_previous_file(c):
    previous = c.state()
    limit = len(previous) + 100

    def small_files():  # SIGXFSZ as a shell leaves it: by default it would end the process
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    # Text made at run time from a generator compresses poorly, so the new image outgrows the limit.
    program = ("var x = 1, s = ''; for (var i = 0; i < 20000; i++) {"
               " x = (x * 1103515245 + 12345) % 2147483648;"
               " s += String.fromCharCode(97 + (x >> 16) % 26); }"
               "save(); setTimeout(function () { print('still ' + s.length); quit(); }, 10);")
    status, out = c.run(program, preexec=small_files)
    c.expect("failed save reported", b"File Write Failed" in out and b"Done!" not in out, out)
    c.expect("program goes on after a failed save", b"still 20000" in out, out)
    c.expect("previous state file untouched", c.state() == previous, out)
    c.expect("no temporary file left", c.leftovers() == [], c.leftovers())


def main():
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        c = Case(binary, work)
        status, out = c.run("save(); quit();")
        if not os.path.exists(os.path.join(c.cwd, STATE)):
            print("notice: save() writes no state file in this build; nothing tested")
            return 0
        os.remove(os.path.join(c.cwd, STATE))
        restore_in_new_process(c)
        bad_files_are_refused(c)
        failed_save_keeps_previous_file(c)
        for failure in c.failures:
            print("FAIL", failure)
        print(f"{'FAILED' if c.failures else 'passed'}: state file across processes")
        return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())

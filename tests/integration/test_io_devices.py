#!/usr/bin/env python3
"""Devices as a program on the board uses them, through the real binary: a serial port on a
pseudo-terminal (line settings seen from the other side, bytes both ways, "data" events, output
sent before the program ends), a saved serial set-up restored in a new process, and GPIO pins
on a fake sysfs tree whose chip numbers start at 512 as current kernels number them.
Usage: test_io_devices.py /path/to/quorvane"""
import os
import pty
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testkit import read_until  # noqa: E402

failures = []


def expect(what, ok, detail=""):
    if not ok:
        failures.append(f"{what}: {detail!r}")


def wait_for_settings(fd, check, seconds=5):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check(termios.tcgetattr(fd)):
            return True
        time.sleep(0.01)
    return False


def serial_both_ways(binary, work):
    master, slave = pty.openpty()
    path = os.ttyname(slave)
    script = os.path.join(work, "echo.js")
    with open(script, "w") as f:
        f.write(f"""
Serial1.setup(57600, {{path: {path!r}, stopbits: 2, flow: 'xon'}});
var got = '';
var keep = setInterval(function () {{}}, 1000);
var limit = setTimeout(function () {{ clearInterval(keep); }}, 5000);
Serial1.on('data', function (d) {{
  got += d;
  Serial1.write(d.toUpperCase());
  if (got.indexOf('!') < 0) return;
  Serial1.println(' got ' + got.length);
  clearInterval(keep);
  clearTimeout(limit);
}});
""")
    proc = subprocess.Popen([binary, script], cwd=work, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        ready = wait_for_settings(slave, lambda a: a[5] == termios.B57600 and a[2] & termios.CSTOPB
                                  and a[0] & termios.IXON and not a[3] & termios.ICANON)
        expect("line set to 57600 baud, 2 stop bits, XON/XOFF, raw", ready,
               termios.tcgetattr(slave))
        os.write(master, b"hello ")
        first = read_until(master, b"HELLO ", 5)
        os.write(master, b"world!")
        rest = read_until(master, b"\r\n", 5)
        out, _ = proc.communicate(timeout=10)
        expect("each chunk echoed as it arrives", first == b"HELLO ", first)
        expect("the last line is sent before the program ends", rest == b"WORLD! got 12\r\n", rest)
        expect("the program ends by itself", proc.returncode == 0, out)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)
        os.close(slave)


def serial_setup_is_saved(binary, work):
    master, slave = pty.openpty()
    path = os.ttyname(slave)
    subprocess.run([binary, "-e", f"Serial1.setup(31250, {{path: {path!r}}}); save();"], cwd=work,
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
    termios.tcsetattr(slave, termios.TCSANOW, termios.tcgetattr(master))  # forget the settings
    out = subprocess.run([binary, "-e", "Serial1.print('back'); print(Serial1._baudrate)"],
                         cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=10).stdout
    expect("saved set-up restored", b"31250" in out, out)
    expect("restored port sends", read_until(master, b"back", 3) == b"back")
    os.close(master)
    os.close(slave)


def pins_on_a_current_kernel(binary, work):
    work = os.path.join(work, "pins")  # away from the state file saved above
    os.makedirs(work)
    root = os.path.join(work, "gpio")
    os.makedirs(os.path.join(root, "gpiochip512"))
    for name, text in (("base", "512\n"), ("label", "pinctrl-bcm2711\n"), ("ngpio", "58\n")):
        with open(os.path.join(root, "gpiochip512", name), "w") as f:
            f.write(text)
    for n in range(512, 544):
        os.makedirs(os.path.join(root, f"gpio{n}"))
        for name, text in (("direction", "in"), ("value", "1" if n == 517 else "0")):
            with open(os.path.join(root, f"gpio{n}", name), "w") as f:
                f.write(text)
    for name in ("export", "unexport"):
        open(os.path.join(root, name), "w").close()
    env = dict(os.environ, QUORVANE_GPIO_ROOT=root)
    code = ("digitalWrite(D17, 1); pinMode(D4, 'opendrain'); D4.reset();"
            "print('read', digitalRead(D5), getPinMode(D5));")
    run = subprocess.run([binary, "-e", code], cwd=work, env=env, stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=10)

    def text(rel):
        with open(os.path.join(root, rel)) as f:
            return f.read()
    expect("D17 is the chip's line 17", (text("gpio529/direction"), text("gpio529/value")) ==
           ("out", "1"), run.stdout)
    expect("open drain drives low through the direction", text("gpio516/direction") == "low")
    expect("D5 read as an input", b"read 1 input" in run.stdout, run.stdout)
    expect("pins given back at exit", text("unexport") in ("516", "517", "529"), text("unexport"))


def main():
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        serial_both_ways(binary, work)
        serial_setup_is_saved(binary, work)
        pins_on_a_current_kernel(binary, work)
    for failure in failures:
        print("FAIL", failure)
    print(f"{'FAILED' if failures else 'passed'}: devices through the real binary")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

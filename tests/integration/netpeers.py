"""Shared by the network tests: a quorvane process running a script whose output is collected on
a thread, and what /proc tells about it. Every wait is bounded; peers use 127.0.0.1 only."""
import os
import re
import subprocess
import tempfile
import threading
import time

UNAVAILABLE = b"JavaScript evaluation is not available in this build"


class Script:
    def __init__(self, binary, code, env=None):
        self.dir = tempfile.TemporaryDirectory()
        path = os.path.join(self.dir.name, "script.js")
        with open(path, "w") as f:
            f.write(code)
        self.out = b""
        self.lock = threading.Lock()
        self.proc = subprocess.Popen([binary, path], cwd=self.dir.name, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(65536)
            if not chunk:
                return
            with self.lock:
                self.out += chunk

    def output(self):
        with self.lock:
            return self.out

    def wait_for(self, pattern, timeout=10):
        """The first match of the regular expression (bytes) in the output, or None."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            m = re.search(pattern, self.output())
            if m:
                return m
            if self.proc.poll() is not None:
                self.reader.join(1)
                return re.search(pattern, self.output())
            time.sleep(0.01)
        return None

    def number(self, name, timeout=10):
        m = self.wait_for(name.encode() + rb" (-?\d+)", timeout)
        return int(m.group(1)) if m else None

    def finish(self, timeout=10):
        """The exit status, or None if it had to be killed."""
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            status = None
        self.reader.join(2)
        self.dir.cleanup()
        return status

    def status_field(self, field, task=None):
        task = task or self.proc.pid
        with open(f"/proc/{self.proc.pid}/task/{task}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return None

    def rss_kb(self):
        return self.status_field("VmRSS")

    def main_thread_wakes(self):
        return self.status_field("voluntary_ctxt_switches")


class Checker:
    def __init__(self):
        self.failures = []

    def expect(self, label, ok, detail=b""):
        if not ok:
            self.failures.append(f"{label}: {detail!r}"[:2000])

    def finish(self):
        for failure in self.failures:
            print(failure)
        return 1 if self.failures else 0


def start_server(binary, code, check):
    """A script that prints "PORT n" once it listens: (script, port), or (None, None) when it never
    did, the failure noted in check and the process finished."""
    script = Script(binary, code)
    port = script.number("PORT")
    if port is None:
        check.expect("server started", False, script.output())
        script.finish(1)
        return None, None
    return script, port


def can_evaluate(binary):
    with tempfile.TemporaryDirectory() as cwd:
        out = subprocess.run([binary, "-e", ""], cwd=cwd, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=30).stdout
    return UNAVAILABLE not in out

#!/usr/bin/env python3
"""Property attributes across processes: accessors, read-only, hidden and fixed properties, frozen,
sealed and non-extensible objects and a read-only array length saved by one interpreter behave the
same in the next one started in the same directory; the text dump() writes rebuilds them too when
a fresh interpreter runs it. Each case runs in a scratch directory.
Usage: test_attributes_save_load.py /path/to/quorvane"""
import os
import subprocess
import sys
import tempfile

SETUP = r"""
var counter = {n: 1, get twice() { return this.n * 2; }, set twice(v) { this.n = v / 2; }};
var hidden = {shown: 1};
Object.defineProperty(hidden, 'secret', {value: 'kept', writable: true, configurable: true});
Object.defineProperty(hidden, 'fixed', {value: 42, enumerable: true});
var frozen = Object.freeze({a: 1, list: [1, 2]});
var sealed = Object.seal({s: 1});
var closed = Object.preventExtensions({c: 1});
var lengthFixed = [1, 2, 3];
Object.defineProperty(lengthFixed, 'length', {writable: false});
Object.defineProperty(String.prototype, 'shout', {get: function () { return this.toUpperCase() + '!'; },
                                                  configurable: true});
Object.defineProperty(this, 'hiddenGlobal', {value: 'g'});
var hits = 0;
Object.defineProperty(this, 'counted', {get: function () { return ++hits; }, configurable: true});
"""

# Each line prints one result; the expected text follows in CHECKS.
CHECKER = r"""
counter.twice = 10;
print('accessor ' + counter.n + ' ' + counter.twice + ' ' + JSON.stringify(counter));
hidden.fixed = 0;
print('hidden ' + JSON.stringify(hidden) + ' ' + hidden.secret + ' ' + hidden.fixed + ' ' +
      Object.getOwnPropertyNames(hidden).join() + ' ' + (delete hidden.fixed));
frozen.a = 2; frozen.b = 1; frozen.list.push(3);
print('frozen ' + JSON.stringify(frozen) + ' ' + Object.isFrozen(frozen));
sealed.s = 2; sealed.t = 1;
print('sealed ' + JSON.stringify(sealed) + ' ' + Object.isSealed(sealed) + ' ' + Object.isFrozen(sealed));
closed.d = 1;
print('closed ' + JSON.stringify(closed) + ' ' + Object.isExtensible(closed));
lengthFixed.length = 0;
var pushed = 'no error';
try { lengthFixed.push(4); } catch (e) { pushed = e instanceof TypeError ? 'TypeError' : 'other'; }
print('length ' + lengthFixed.length + ' ' + pushed);
print('primitive ' + 'hey'.shout);
hiddenGlobal = 'changed';
print('globals ' + hiddenGlobal + ' ' + counted + counted + ' ' + Object.keys(this).indexOf('hiddenGlobal'));
"""

CHECKS = [
    'accessor 5 10 {"n":5,"twice":10}',
    'hidden {"shown":1,"fixed":42} kept 42 shown,secret,fixed false',
    'frozen {"a":1,"list":[1,2,3]} true',
    'sealed {"s":2} true false',
    'closed {"c":1} false',
    'length 3 TypeError',
    'primitive HEY!',
    'globals g 12 -1',
]


def run(binary, cwd, code):
    proc = subprocess.run([binary, "-e", code], cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
    return proc.returncode, proc.stdout.decode(errors="replace")


def main():
    binary = os.path.abspath(sys.argv[1])
    failures = []

    def expect_checks(label, status, out):
        if status != 0:
            failures.append(f"{label}: exit status {status}, output {out!r}")
        for line in CHECKS:
            if line not in out:
                failures.append(f"{label}: missing {line!r} in {out!r}")

    with tempfile.TemporaryDirectory() as work:
        status, out = run(binary, work, SETUP + "save(); quit();")
        if status != 0 or not os.path.exists(os.path.join(work, "quorvane.state")):
            failures.append(f"the saver wrote no state: {status} {out!r}")
        status, out = run(binary, work, CHECKER)
        expect_checks("after a restart", status, out)

    with tempfile.TemporaryDirectory() as work:
        status, dumped = run(binary, work, SETUP + "dump();")
        if status != 0 or "Object.defineProperty" not in dumped:
            failures.append(f"dump wrote no definitions: {status} {dumped!r}")
        status, out = run(binary, work, dumped + CHECKER)
        expect_checks("dump() text run again", status, out)

    for failure in failures:
        print("FAIL", failure)
    print(f"{'FAILED' if failures else 'passed'}: property attributes across processes")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

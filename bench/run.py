#!/usr/bin/env python3
"""Runs bench/programs/*.js on quorvane and on two peer interpreters, checks that every engine
prints the same checksum, and prints median wall time and peak memory side by side.

Usage: run.py [--runs N] [--timeout S] [QUORVANE_BINARY] [PROGRAM ...]
Each program prints one line "checksum: ..." at the end and nothing else unless a self-check
fails ("FAIL: ..."), which fails the run like an error message or a non-zero exit status.
"checksum: unsupported" means the engine lacks a built-in the program needs (shown as n/a).
Exit status 1 on a mismatch or a failed run.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH_DIR)
PROGRAMS_DIR = os.path.join(BENCH_DIR, "programs")
TIME = "/usr/bin/time"
# Not timed as benchmarks: they exist for the memory figure.
MEMORY_PAIR = ("memory", "empty")
MEMORY_OBJECTS = 20000

CHECKSUM_RE = re.compile(r"checksum: ([^\r\n]*)")
ANSI_RE = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


class Outcome:
    """The runs of one program on one engine."""

    def __init__(self):
        self.times = []
        self.peaks_kb = []
        self.checksum = None
        self.failure = None  # text of the first failure, if any
        self.unsupported = False

    def ok(self):
        return self.failure is None and not self.unsupported and bool(self.times)


def engine_list(quorvane):
    return [("quorvane", [quorvane]), ("mujs", ["mujs"]), ("duktape", ["duk"])]


def last_checksum(text):
    """The last checksum line: the console may print a banner and a prompt around it."""
    found = CHECKSUM_RE.findall(ANSI_RE.sub("", text))
    return found[-1].strip() if found else None


# A program's own self-checks print "FAIL: ..."; the interpreters report errors on lines like these.
PROBLEM_RE = re.compile(r"FAIL: |ERROR|WARNING|Uncaught|Error|error")


def first_error(text):
    for line in ANSI_RE.sub("", text).splitlines():
        if PROBLEM_RE.search(line):
            return line.strip()
    return None


def peak_kb(time_report):
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", time_report)
    return int(m.group(1)) if m else None


def run_once(cmd, program, timeout):
    """One timed run: (seconds, peak KB, exit status, stdout+stderr), or None on a timeout."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        start = time.perf_counter()
        try:
            proc = subprocess.run([TIME, "-v", "-o", report.name] + cmd + [program],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        elapsed = time.perf_counter() - start
        text = proc.stdout.decode("utf-8", "replace")
        return elapsed, peak_kb(report.read()), proc.returncode, text


def run_program(cmd, program, runs, timeout):
    result = Outcome()
    for _ in range(runs):
        one = run_once(cmd, program, timeout)
        if one is None:
            result.failure = "timed out after %g s" % timeout
            return result
        elapsed, peak, status, text = one
        checksum = last_checksum(text)
        problem = first_error(text)
        if checksum is None or status != 0 or problem:
            why = problem or ("no checksum line" if checksum is None else "")
            result.failure = ("exit status %d: " % status if status else "") + why
            return result
        if checksum == "unsupported":
            result.unsupported = True
            return result
        if result.checksum is not None and checksum != result.checksum:
            result.failure = "checksum changed between runs: %s, then %s" % (result.checksum, checksum)
            return result
        result.checksum = checksum
        result.times.append(elapsed)
        if peak is not None:
            result.peaks_kb.append(peak)
    return result


def median_peak(outcome):
    return int(statistics.median(outcome.peaks_kb)) if outcome.peaks_kb else None


def mismatches(results, names):
    """Programs whose engines disagree: {program: {engine: checksum}}."""
    bad = {}
    for prog, per_engine in results.items():
        sums = {e: per_engine[e].checksum for e in names if per_engine[e].ok()}
        if len(set(sums.values())) > 1:
            bad[prog] = sums
    return bad


def cell_time(o):
    if o.unsupported:
        return "n/a"
    if not o.ok():
        return "FAIL"
    return "%.3f" % statistics.median(o.times)


def cell_peak(o):
    return "%d" % median_peak(o) if o.ok() and o.peaks_kb else "-"


def cell_ratio(ours, peer):
    if not (ours.ok() and peer.ok()):
        return "-"
    return "%.1fx" % (statistics.median(ours.times) / statistics.median(peer.times))


def print_table(header, rows):
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    def line(r):
        return "  ".join(str(c).ljust(widths[0]) if i == 0 else str(c).rjust(widths[i])
                         for i, c in enumerate(r))
    print(line(header))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(line(r))


def print_report(results, names, bad):
    peers = names[1:]
    header = ["program"] + ["%s s" % e for e in names] + ["ours/%s" % p for p in peers] + \
             ["%s KB" % e for e in names]
    rows = []
    for prog in sorted(results):
        if prog in MEMORY_PAIR:
            continue
        per = results[prog]
        rows.append([prog + (" !" if prog in bad else "")] + [cell_time(per[e]) for e in names] +
                    [cell_ratio(per[names[0]], per[p]) for p in peers] +
                    [cell_peak(per[e]) for e in names])
    print("\nmedian wall time (s), our time divided by each peer's, median peak resident memory (KB)")
    print_table(header, rows)
    if bad:
        print("! engines printed different checksums (listed below)")
    print_memory(results, names)


def print_memory(results, names):
    if not all(p in results for p in MEMORY_PAIR):
        return
    print("\nmemory of %d live small objects: peak of memory.js minus peak of empty.js" % MEMORY_OBJECTS)
    rows = []
    for e in names:
        full, empty = results["memory"][e], results["empty"][e]
        if full.ok() and empty.ok() and full.peaks_kb and empty.peaks_kb:
            delta = median_peak(full) - median_peak(empty)
            rows.append([e, median_peak(empty), median_peak(full), delta,
                         "%.0f" % (delta * 1024.0 / MEMORY_OBJECTS)])
        else:
            rows.append([e, "-", "-", "FAIL", "-"])
    print_table(["engine", "empty KB", "memory KB", "difference KB", "bytes/object"], rows)


def report_problems(results, names, bad):
    failed = False
    for prog in sorted(results):
        for e in names:
            o = results[prog][e]
            if o.failure:
                failed = True
                print("FAILED  %s on %s: %s" % (prog, e, o.failure))
    for prog in sorted(bad):
        print("\n!!!!!!!! CHECKSUM MISMATCH in %s !!!!!!!!" % prog)
        for e, s in sorted(bad[prog].items()):
            print("    %-9s %s" % (e, s))
    return failed or bool(bad)


def parse_args(argv):
    ap = argparse.ArgumentParser(description="Run the benchmark programs on quorvane and two peers.")
    ap.add_argument("--runs", type=int, default=5, help="runs of each program on each engine (5)")
    ap.add_argument("--timeout", type=float, default=300, help="seconds allowed for one run (300)")
    ap.add_argument("args", nargs="*", metavar="QUORVANE_BINARY | PROGRAM",
                    help="the quorvane program (default build/quorvane), then program names "
                         "without .js (default all); a first argument naming a program is a program")
    args = ap.parse_args(argv)
    args.binary = os.path.join(ROOT, "build", "quorvane")
    args.programs = args.args
    if args.args and not os.path.isfile(os.path.join(PROGRAMS_DIR, args.args[0] + ".js")):
        args.binary, args.programs = args.args[0], args.args[1:]
    return args


def select_programs(wanted):
    names = sorted(f[:-3] for f in os.listdir(PROGRAMS_DIR) if f.endswith(".js"))
    unknown = [w for w in wanted if w not in names]
    if unknown:
        sys.exit("unknown program(s): %s (have: %s)" % (", ".join(unknown), ", ".join(names)))
    return [n for n in names if n in wanted] if wanted else names


def package_version(name):
    try:
        out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, check=False).stdout.decode().strip()
    except OSError:
        out = ""
    return out or "?"


def our_revision(binary):
    try:
        rev = subprocess.run(["git", "-C", ROOT, "describe", "--always", "--dirty"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             check=False).stdout.decode().strip()
    except OSError:
        rev = ""
    return "%s (tree %s)" % (binary, rev or "?")


def main(argv):
    args = parse_args(argv)
    if not os.access(args.binary, os.X_OK):
        sys.exit("no quorvane binary at %s" % args.binary)
    engines = engine_list(os.path.abspath(args.binary))
    names = [e for e, _ in engines]
    print("quorvane %s; mujs %s; duktape %s; %d runs each, %d cores" %
          (our_revision(args.binary), package_version("mujs"), package_version("duktape"),
           args.runs, os.cpu_count() or 0))
    sys.stdout.flush()
    results = {}
    for prog in select_programs(args.programs):
        path = os.path.join(PROGRAMS_DIR, prog + ".js")
        results[prog] = {}
        for e, cmd in engines:
            sys.stderr.write("%-14s %-9s" % (prog, e))
            sys.stderr.flush()
            o = run_program(cmd, path, args.runs, args.timeout)
            results[prog][e] = o
            sys.stderr.write(" %s %s\n" % (cell_time(o), o.checksum or o.failure or ""))
    bad = mismatches(results, names)
    print_report(results, names, bad)
    print()
    return 1 if report_problems(results, names, bad) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

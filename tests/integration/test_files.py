#!/usr/bin/env python3
"""Files through the real binary, each case in a scratch directory: fs reads, writes, appends,
lists, stats, unlinks and makes directories; File objects read in chunks, seek, skip, refuse
writes in read mode, emit "close" and read as closed after close, Q.unmountSD and a save/load;
bytes 0-255 survive unchanged; sizes and positions past 4 GiB (a sparse file); paths with a zero
byte or of 256 characters are refused; a full device (/dev/full) is an exception the script
catches, never a reported success. Usage: test_files.py /path/to/quorvane"""
import os
import subprocess
import sys
import tempfile

GIB = 1 << 30


class Case:
    def __init__(self, binary, work):
        self.binary = binary
        self.work = work
        self.failures = []
        self.count = 0

    def run(self, code, name="t"):
        cwd = os.path.join(self.work, name)
        os.makedirs(cwd, exist_ok=True)
        proc = subprocess.run([self.binary, "-e", code], cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        return cwd, proc.stdout.decode("latin-1").replace("\r\n", "\n")

    def expect(self, label, ok, detail):
        self.count += 1
        if not ok:
            self.failures.append(f"{label}: {detail!r}")

    def lines(self, label, out, wanted):
        for want in wanted:
            self.expect(f"{label}: {want}", want in out, out[-1500:])


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def whole_files(c):
    cwd = os.path.join(c.work, "whole")
    os.makedirs(os.path.join(cwd, "sub"))
    write(os.path.join(cwd, "old.txt"), b"old contents")
    write(os.path.join(cwd, "dated.txt"), b"")
    os.utime(os.path.join(cwd, "dated.txt"), (1600000000, 1600000000))
    _, out = c.run("""
var fs = require("fs");
print("write " + fs.writeFile("a.txt", "hello") + " " + fs.appendFile("a.txt", " world"));
print("read " + JSON.stringify(fs.readFileSync("a.txt")));
print("empty " + fs.writeFile("old.txt", ""));
var st = fs.statSync("sub"), f = fs.statSync("a.txt"), o = fs.statSync("dated.txt");
print("stat " + st.dir + " " + f.dir + " " + f.size + " " + o.size + " " + o.mtime.getTime());
print("missing stat " + fs.statSync("nothing"));
var names = fs.readdir().sort();
print("list " + names.join(","));
print("list sub " + fs.readdirSync("sub").sort().join(","));
print("list missing " + fs.readdir("nothing"));
print("mkdir " + fs.mkdir("made") + " " + fs.statSync("made").dir);
print("mkdir again " + fs.mkdirSync("made"));
print("unlink " + fs.unlink("a.txt") + " " + fs.statSync("a.txt"));
print("unlink missing " + fs.unlinkSync("a.txt"));
print("read missing " + fs.readFile("nothing"));
print("read dir " + fs.readFile("sub"));
""", "whole")
    c.lines("whole files", out, [
        "write true true", 'read "hello world"', "empty false",
        "stat true false 11 0 1600000000000", "missing stat undefined",
        "list .,..,a.txt,dated.txt,old.txt,sub", "list sub .,..", "list missing undefined",
        "mkdir true true", "ERROR: Unable to create directory : File exists", "mkdir again false",
        "unlink true undefined", "ERROR: Unable to delete file : No such file or directory",
        "unlink missing false", "ERROR: Could not open file : No such file or directory",
        "read missing undefined", "ERROR: Could not open file : Is a directory",
        "read dir undefined"])
    c.expect("writeFile with no data truncates", read(os.path.join(cwd, "old.txt")) == b"", "")
    c.expect("made is a directory", os.path.isdir(os.path.join(cwd, "made")), "")


def file_objects(c):
    cwd = os.path.join(c.work, "objects")
    os.makedirs(cwd)
    forty = bytes(range(48, 88))
    write(os.path.join(cwd, "f40"), forty)
    _, out = c.run("""
print("rw " + Q.openFile("f40", "rw") + " zz " + Q.openFile("f40", "zz"));
var f = Q.openFile("f40", "r");
print("chunk " + f.read(7));
f.seek(10); print("seek " + f.read(5));
f.skip(5); print("skip " + f.read(5));
f.skip(-1); f.seek(-1);
print("rest " + f.read(100).length + " then " + f.read(100));
print("write in r " + f.write("x"));
f.on("close", function () { print("close event"); });
f.close(); f.close();
print("after close " + f.read(1) + " " + f.write("x"));
var u = Q.openFile("u.txt", "w+");
print("w+ write " + u.write([65, 66, 67]) + " " + u.write("DEF"));
u.seek(1); print("w+ read " + u.read(10));
u.write("!"); u.seek(0); print("w+ again " + u.read(10));
var a = Q.openFile("u.txt", "a"); a.write("tail"); a.close();
var b1 = Q.openFile("f40", "r"), b2 = Q.openFile("u.txt", "r");
Q.unmountSD();
print("unmounted " + b1.read(1) + " " + b2.read(1));
var bin = new Uint8Array(256); for (var i = 0; i < 256; i++) bin[i] = i;
var w = Q.openFile("bin", "w"); print("bin " + w.write(bin)); w.close();
var part = Q.openFile("part", "w");
part.write(new Uint8Array(bin.buffer, 10, 5)); part.write(new Uint16Array([0x4241])); part.close();
var back = require("fs").readFile("bin"), same = back.length == 256;
for (var i = 0; i < back.length; i++) if (back.charCodeAt(i) != i) same = false;
print("bin back " + same);
var s = Q.openFile("f40", "r"); save();
setTimeout(function () { print("after save " + s.read(1)); }, 1);
// The timeout is due before the loop starts: the save still comes first.
for (var t0 = Date.now(); Date.now() - t0 < 20;) {}
""", "objects")
    c.lines("File objects", out, [
        "rw undefined zz undefined", "chunk 0123456", "seek :;<=>", "skip DEFGH",
        "WARNING: Bytes to skip must be >=0", "WARNING: Position to seek to must be >=0",
        "rest 15 then undefined", "write in r 0", "close event", "after close undefined 0",
        "w+ write 3 3", "w+ read BCDEF", "w+ again ABCDEF!", "unmounted undefined undefined",
        "bin 256", "bin back true", "after save undefined"])
    c.expect("nothing else printed for bad modes", "ERROR" not in out, out[-1500:])
    c.expect("read mode leaves the file alone", read(os.path.join(cwd, "f40")) == forty, "")
    c.expect("append mode appends", read(os.path.join(cwd, "u.txt")) == b"ABCDEF!tail", "")
    c.expect("bytes unchanged", read(os.path.join(cwd, "bin")) == bytes(range(256)), "")
    # A view writes its own elements, each as one byte (a wider element its low byte).
    c.expect("views", read(os.path.join(cwd, "part")) == bytes(range(10, 15)) + b"A",
             read(os.path.join(cwd, "part")))
    # The next process loads the saved state: the saved File reads as closed, even once a new
    # file has taken the first slot of the handle table.
    _, out = c.run("var n = Q.openFile('u.txt', 'r');"
                   "print('loaded ' + s.read(1) + ' new ' + n.read(3) + ' old ' + s.read(1));",
                   "objects")
    c.lines("File after load", out, ["loaded undefined new ABC old undefined"])


def large_files(c):
    cwd = os.path.join(c.work, "large")
    os.makedirs(cwd)
    with open(os.path.join(cwd, "sparse"), "wb") as f:
        f.truncate(5 * GIB)
        f.seek(4 * GIB + 123)
        f.write(b"MARK")
    _, out = c.run("""
print("size " + require("fs").statSync("sparse").size);
var f = Q.openFile("sparse", "r");
f.seek(4294967296); f.skip(123); print("at " + f.read(4));
f.seek(5368709120 - 2); print("end " + f.read(10).length);
var big = "", piece = "0123456789abcdef"; for (var i = 0; i < 64; i++) big += piece;
var w = Q.openFile("mb", "w"), total = 0;
for (var i = 0; i < 1024; i++) total += w.write(big);
w.close(); print("wrote " + total);
print("read back " + require("fs").readFile("mb").length);
""", "large")
    c.lines("large files", out, ["size 5368709120", "at MARK", "end 2", "wrote 1048576",
                                 "read back 1048576"])
    c.expect("megabyte written", read(os.path.join(cwd, "mb")) == b"0123456789abcdef" * 65536, "")


def refused_paths(c):
    _, out = c.run("""
var fs = require("fs");
function tryIt(label, f) { try { print(label + " gave " + f()); } catch (e) { print(label + " threw " + e.message); } }
tryIt("nul read", function () { return fs.readFile("x\\0y"); });
tryIt("nul write", function () { return fs.writeFile("safe\\0.txt", "data"); });
tryIt("nul open", function () { return Q.openFile("safe\\0.txt", "w"); });
tryIt("nul unlink", function () { return fs.unlink("x\\0"); });
var long = ""; while (long.length < 256) long += "a";
tryIt("long", function () { return fs.readFile(long); });
tryIt("undefined", function () { return Q.openFile(); });
""", "paths")
    c.lines("refused paths", out, [
        "nul read threw File path contains a zero byte",
        "nul write threw File path contains a zero byte",
        "nul open threw File path contains a zero byte",
        "nul unlink threw File path contains a zero byte", "long threw File path too long",
        "ERROR: Path is undefined", "undefined gave undefined"])
    c.expect("no file named before the zero byte", not os.path.exists(
        os.path.join(c.work, "paths", "safe")), os.listdir(os.path.join(c.work, "paths")))


def full_disk(c):
    _, out = c.run("""
var fs = require("fs");
function tryIt(label, f) { try { print(label + " gave " + f()); } catch (e) { print(label + " threw " + e.message); } }
tryIt("writeFile", function () { return fs.writeFile("/dev/full", "data"); });
tryIt("appendFile", function () { return fs.appendFile("/dev/full", "data"); });
var f = Q.openFile("/dev/full", "w");
tryIt("File.write", function () { return f.write("data"); });
tryIt("close", function () { return f.close(); });
tryIt("big write", function () { var s = ""; for (var i = 0; i < 500; i++) s += "0123456789"; return fs.writeFile("/dev/full", s); });
""", "full")
    for label in ("writeFile", "appendFile", "File.write", "big write"):
        c.lines("full device", out, [f"{label} threw Unable to write file : No space left on device"])
    c.lines("full device", out, ["close gave undefined"])
    c.expect("no write reported as done", " gave true" not in out, out[-1500:])


def main():
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        c = Case(binary, work)
        for group in (whole_files, file_objects, large_files, refused_paths, full_disk):
            group(c)
    for failure in c.failures:
        print("FAIL", failure)
    print(f"{c.count - len(c.failures)} passed, {len(c.failures)} failed")
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())

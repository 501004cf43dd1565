#!/usr/bin/env python3
"""require of module files in a scratch node_modules: circular loads see the exports so far, a
module that throws (or requires one that throws) is not cached and runs again, subdirectories and
module.exports work, and names that would leave node_modules ("../x", "a/../../x", absolute
paths, a zero byte) are refused without reading anything. Usage: test_modules.py /path/to/quorvane"""
import os
import subprocess
import sys
import tempfile

MODULES = {
    "a.js": "exports.early = 1;\nvar b = require('b');\nexports.fromB = b.seen;\nexports.late = 2;\n",
    "b.js": "var a = require('a');\nexports.seen = 'early=' + a.early + ' late=' + a.late;\n",
    "bad.js": "tries = (typeof tries == 'undefined' ? 0 : tries) + 1;\n"
              "throw new Error('bad module, try ' + tries);\n",
    "usesbad.js": "outerRuns = (typeof outerRuns == 'undefined' ? 0 : outerRuns) + 1;\n"
                  "require('bad');\n",
    "fn.js": "module.exports = function (x) { return x * 2; };\n",
    "self.js": "this.viaThis = true; exports.viaExports = true;\n",
    "empty.js": "",
    "lib/util.js": "exports.name = 'lib/util';\n",
    "a": "escaped = 'read node_modules/a through a zero byte';\n",
}

PROGRAM = """
function tryIt(label, f) {
  try { print(label + " gave " + f()); } catch (e) { print(label + " threw " + e.message); }
}
var a = require("a");
print("circular " + JSON.stringify(a) + " " + (require("b").seen == a.fromB));
tryIt("bad once", function () { return require("bad"); });
tryIt("bad twice", function () { return require("bad"); });
tryIt("outer", function () { return require("usesbad"); });
tryIt("outer again", function () { return require("usesbad"); });
print("runs " + tries + " " + outerRuns);
require("fs").writeFile("node_modules/bad.js", "exports.fixed = true;");
print("fixed " + require("bad").fixed + " " + require("usesbad"));
print("fn " + require("fn")(21));
print("this " + JSON.stringify(require("self")));
print("sub " + require("lib/util").name);
print("empty " + require("empty"));
var refused = ["../outside", "lib/../../outside", ABSOLUTE, "a\\0junk", "/etc/passwd"];
refused.forEach(function (name) { print("refused " + require(name)); });
print("escaped " + typeof escaped);
print("same " + (require("fs") === require("fs")) + " " + typeof require("crypto").SHA256);
require(5);
print("cached " + Modules.getCached().join(","));
"""


def main():
    binary = os.path.abspath(sys.argv[1])
    failures, count = [], 0
    with tempfile.TemporaryDirectory() as work:
        cwd = os.path.join(work, "project")
        for name, text in MODULES.items():
            path = os.path.join(cwd, "node_modules", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        outside = "escaped = 'read a file outside node_modules';\n"
        for path in (os.path.join(cwd, "outside.js"), os.path.join(work, "outside.js"),
                     os.path.join(work, "absolute.js")):
            with open(path, "w") as f:
                f.write(outside)
        program = PROGRAM.replace("ABSOLUTE", repr(os.path.join(work, "absolute")))
        proc = subprocess.run([binary, "-e", program], cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
    out = proc.stdout.decode("latin-1").replace("\r\n", "\n")
    wanted = [
        'circular {"early":1,"fromB":"early=1 late=undefined","late":2} true',
        "bad once threw bad module, try 1", "bad twice threw bad module, try 2",
        "outer threw bad module, try 3", "outer again threw bad module, try 4", "runs 4 2",
        "fixed true [object Object]", "fn 42", 'this {"viaThis":true,"viaExports":true}',
        "sub lib/util", 'WARNING: Module "empty" not found', "empty undefined",
        'WARNING: Module "../outside" not found', 'WARNING: Module "lib/../../outside" not found',
        'WARNING: Module "a\\x00junk" not found', 'WARNING: Module "/etc/passwd" not found',
        "escaped undefined", "same true function",
        "WARNING: Expecting a module name as a string, but got Number",
        # Names never found keep an entry without a value; a failed module none until it
        # loads (bad and usesbad come after fs, which the fix needed).
        "cached a,b,fs,bad,usesbad,fn,self,lib/util,empty,../outside,lib/../../outside,",
    ]
    for want in wanted:
        count += 1
        if want not in out:
            failures.append(f"missing {want!r}")
    count += 1
    if out.count("refused undefined") != 5:
        failures.append("a refused name gave a value")
    for failure in failures:
        print("FAIL", failure)
    if failures:
        print(out[-3000:])
    print(f"{count - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

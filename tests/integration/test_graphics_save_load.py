#!/usr/bin/env python3
"""Graphics objects across processes: objects saved by one interpreter draw on in the next one
started in the same directory (frame contents, colours, font, rotation and modified area of an
array buffer, a frame of several pieces, a callback object's function); a record damaged before
the save is refused by the next process with an error instead of being used. Each case runs in a
scratch directory. Usage: test_graphics_save_load.py /path/to/quorvane"""
import os
import subprocess
import sys
import tempfile

SAVER = r"""
var g = Graphics.createArrayBuffer(32, 16, 4, {msb: true});
g.setColor(7);
g.fillRect(1, 1, 5, 5);
g.setFontVector(12);
g.setRotation(1);
var big = Graphics.createArrayBuffer(320, 240, 16);
big.setPixel(10, 200, 0x1234);
var log = [];
var cb = Graphics.createCallback(4, 4, 8, function (x, y, c) { log.push(x + ',' + y + ',' + c); });
var damaged = Graphics.createArrayBuffer(8, 8, 8);
damaged['\xFFgfx'] = damaged['\xFFgfx'].substr(0, 20);
save();
quit();
"""

RESTORER = r"""
print('state ' + JSON.stringify([g.getPixel(3, 28), g.getColor(), g.getWidth(), g.getHeight(),
      g.stringWidth('WW') == 2 * g.stringWidth('W') && g.stringWidth('W') > 0, g.getModified()]));
print('big ' + big.getPixel(10, 200) + ' ' + big.buffer.length);
cb.setPixel(1, 2, 300);
print('callback ' + log.join());
g.setRotation(0);
g.fillRect(0, 0, 0, 0);
print('drawn ' + g.getPixel(0, 0) + ' ' + new Uint8Array(g.buffer)[0]);
try { damaged.fillRect(0, 0, 7, 7); print('damaged drew'); }
catch (e) { print('damaged refused: ' + e.message.trim()); }
"""


def run(binary, cwd, code):
    proc = subprocess.run([binary, "-e", code], cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
    return proc.returncode, proc.stdout


def main():
    binary = os.path.abspath(sys.argv[1])
    failures = []

    def expect(label, ok, out):
        if not ok:
            failures.append(f"{label}: output {out!r}")

    with tempfile.TemporaryDirectory() as work:
        status, out = run(binary, work, SAVER)
        expect("the saver exits cleanly", status == 0 and b"Done!" in out, out)
        status, out = run(binary, work, RESTORER)
        expect("the restorer exits cleanly", status == 0, out)
        expect("state restored",
               b'state [7,7,16,32,true,{"x1":1,"y1":1,"x2":5,"y2":5}]' in out, out)
        expect("a frame of pieces restored", b"big 4660 3" in out, out)
        expect("the callback is called, colour masked", b"callback 1,2,44" in out, out)
        expect("drawing goes on in the restored frame", b"drawn 7 112" in out, out)
        expect("a damaged record is refused",
               b"damaged refused: Invalid graphics state" in out, out)
    for failure in failures:
        print("FAIL", failure)
    print(f"{'FAILED' if failures else 'passed'}: graphics objects across processes")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Generates the vector font's tables from Hershey stroke data.

Reads a Hershey font in the .jhf format (by default the simplex Roman font of Debian's
hershey-fonts-data, which `apt-get install hershey-fonts-data` provides) and writes
src/libs/graphics/vector_font_data.cpp: for characters 32 to 126 an advance width and a list of
convex polygons on a grid where 96 units are the font size, y growing downward, capital tops at 8
and the baseline at 96. Each stroke segment becomes one thin quadrilateral: the segment widened
by the pen, lengthened where it meets the next segment so that the joint closes, and at a free
end as far as the pen's square allows. A character holds at most 255 bytes of polygon data (31
quadrilaterals), so strokes with more segments are simplified until they fit; a glyph whose ink
would leave the grid is shortened a little, and one whose ink reaches past its sides is moved
right and given a wider advance.

    gen_vector_font.py [--font FILE.jhf] [--output FILE.cpp]
"""

import argparse
import math
import os
import sys

DEFAULT_FONT = "/usr/share/hershey-fonts/rowmans.jhf"
# Glyphs taken from another font of the same family (in the same folder): the simplex Roman "^"
# is an arrow, the caret is in the simplex font that otherwise places punctuation differently.
OVERRIDES = {ord("^"): "futural.jhf"}
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUTPUT = os.path.join(HERE, "..", "src", "libs", "graphics", "vector_font_data.cpp")

FIRST, LAST = 32, 126
PEN = 8.0                     # stroke width in grid units
CAP_TOP, BASELINE = 8.0, 96.0  # where the ink of a capital letter starts and ends
HERSHEY_CAP, HERSHEY_BASE = -12, 9
SCALE = (BASELINE - CAP_TOP - PEN) / (HERSHEY_BASE - HERSHEY_CAP)
GRID_MAX = 127                # 7 bits per coordinate
MAX_BYTES = 255               # the per-character byte count is 8 bits
ACKNOWLEDGEMENT = """\
The Hershey Fonts were originally created by Dr. A. V. Hershey while working at the U. S.
National Bureau of Standards.
The format of the Font data in this distribution was originally created by
    James Hurt
    Cognition, Inc.
    900 Technology Park Drive
    Billerica, MA 01821
    (mit-eddie!ci-dandelion!hurt)"""


class Failure(Exception):
    pass


def read_jhf(path):
    """The glyphs of a .jhf file in order: (left, right, strokes), each stroke a list of points."""
    with open(path, encoding="ascii") as f:
        lines = f.read().split("\n")
    glyphs, pending = [], ""
    for line in lines:
        pending += line
        if not pending.strip():
            pending = ""
            continue
        count = int(pending[5:8])
        if len(pending) < 8 + 2 * count:  # long glyphs continue on the next line
            continue
        data = pending[8:8 + 2 * count]
        pending = ""
        pairs = [(ord(data[i]) - ord("R"), ord(data[i + 1]) - ord("R"))
                 for i in range(0, len(data), 2)]
        (left, right), strokes = pairs[0], [[]]
        for i in range(2, len(data), 2):
            if data[i:i + 2] == " R":
                strokes.append([])
            else:
                strokes[-1].append(pairs[i // 2])
        glyphs.append((left, right, [s for s in strokes if s]))
    return glyphs


def distance_to_segment(p, a, b):
    ax, ay = b[0] - a[0], b[1] - a[1]
    length2 = ax * ax + ay * ay
    if length2 == 0:
        return math.hypot(p[0] - a[0], p[1] - a[1])
    t = max(0.0, min(1.0, ((p[0] - a[0]) * ax + (p[1] - a[1]) * ay) / length2))
    return math.hypot(p[0] - a[0] - t * ax, p[1] - a[1] - t * ay)


def simplify(points, tolerance):
    """Douglas-Peucker: the points that keep the polyline within `tolerance` of the original."""
    deduplicated = [p for i, p in enumerate(points) if i == 0 or p != points[i - 1]]
    if tolerance <= 0 or len(deduplicated) < 3:
        return deduplicated
    first, last = deduplicated[0], deduplicated[-1]
    worst, at = -1.0, 0
    for i in range(1, len(deduplicated) - 1):
        d = distance_to_segment(deduplicated[i], first, last)
        if d > worst:
            worst, at = d, i
    if worst <= tolerance:
        return [first, last]
    return simplify(deduplicated[:at + 1], tolerance)[:-1] + simplify(deduplicated[at:], tolerance)


def direction(p, q):
    dx, dy = q[0] - p[0], q[1] - p[1]
    length = math.hypot(dx, dy)
    return (dx / length, dy / length) if length else (1.0, 0.0)


def free_end_extension(u):
    """How far a free end reaches past its point: as far as the pen's square of side PEN allows,
    so that a diagonal's corners stay where a round pen's ink would end (tops at the cap line,
    feet on the baseline)."""
    ax, ay = abs(u[0]), abs(u[1])
    if ax < 1e-9 or ay < 1e-9:
        return PEN / 2
    return PEN / 2 * min((1 - ax) / ay, (1 - ay) / ax)


def joint_extension(u, v):
    """How far two segments meeting at a point reach past it so that the outside of the turn is
    closed (a mitre, at most half the pen)."""
    cos_turn = max(-1.0, min(1.0, u[0] * v[0] + u[1] * v[1]))
    half = math.acos(cos_turn) / 2
    return PEN / 2 * min(1.0, math.tan(half))


def segments(strokes, tolerance):
    """Every segment of the simplified strokes with how far it reaches past each end."""
    out = []
    for stroke in strokes:
        points = simplify(stroke, tolerance)
        if len(points) == 1:
            out.append((points[0], points[0], PEN / 2, PEN / 2))
            continue
        dirs = [direction(p, q) for p, q in zip(points, points[1:])]
        closed = len(points) > 2 and points[0] == points[-1]
        for i, u in enumerate(dirs):
            before = dirs[i - 1] if i > 0 or closed else None
            after = dirs[(i + 1) % len(dirs)] if i + 1 < len(dirs) or closed else None
            start = joint_extension(before, u) if before else free_end_extension(u)
            end = joint_extension(u, after) if after else free_end_extension(u)
            out.append((points[i], points[i + 1], start, end))
    return out


def quad(p, q, start, end):
    """The corners of segment p-q widened to the pen and lengthened by `start` and `end`."""
    ux, uy = direction(p, q)
    h = PEN / 2
    nx, ny = -uy * h, ux * h
    a = (p[0] - ux * start, p[1] - uy * start)
    b = (q[0] + ux * end, q[1] + uy * end)
    return [(a[0] + nx, a[1] + ny), (b[0] + nx, b[1] + ny), (b[0] - nx, b[1] - ny),
            (a[0] - nx, a[1] - ny)]


def to_grid(v):
    return int(math.floor(v + 0.5))


def is_convex(poly):
    signs = set()
    for i in range(len(poly)):
        (ax, ay), (bx, by), (cx, cy) = poly[i - 2], poly[i - 1], poly[i]
        cross = (bx - ax) * (cy - by) - (by - ay) * (cx - bx)
        if cross:
            signs.add(cross > 0)
    return len(signs) == 1


def glyph_polygons(code, glyph, tolerance, squeeze):
    """The character's quadrilaterals on the grid; `squeeze` shortens a tall glyph about its
    baseline so that its ink stays on the grid."""
    left, _, strokes = glyph
    base = BASELINE - PEN / 2
    def place(p):
        return ((p[0] - left) * SCALE, base + (p[1] - HERSHEY_BASE) * SCALE * squeeze)
    polys = []
    for p, q, start, end in segments(strokes, tolerance):
        corners = [(to_grid(x), to_grid(y)) for x, y in quad(place(p), place(q), start, end)]
        if not is_convex(corners):
            raise Failure(f"character {code}: a quadrilateral is not convex after rounding")
        polys.append(corners)
    return polys


def fits(polys, low, high):
    return all(low <= c <= high for poly in polys for c in poly)


def build_glyph(code, glyph):
    left, right, _ = glyph
    tolerance, squeeze = 0.0, 1.0
    while True:
        polys = glyph_polygons(code, glyph, tolerance, squeeze)
        if 8 * len(polys) > MAX_BYTES:
            tolerance += 0.25
        elif not fits([[y for _, y in poly] for poly in polys], 0, GRID_MAX):
            squeeze -= 0.01
            if squeeze < 0.5:
                raise Failure(f"character {code}: the glyph does not fit the grid")
        else:
            break
    # Ink that reaches past the glyph's sides moves the glyph right and widens its advance, so
    # that a character never draws over its neighbours.
    xs = [x for poly in polys for x, _ in poly]
    shift = max(0, -min(xs, default=0))
    polys = [[(x + shift, y) for x, y in poly] for poly in polys]
    advance = max(to_grid((right - left) * SCALE * 2), 2 * (max(xs, default=0) + shift))
    if advance > 255 or max(xs, default=0) + shift > GRID_MAX:
        raise Failure(f"character {code}: advance {advance} does not fit a byte")
    data = []
    for poly in polys:
        for i, (x, y) in enumerate(poly):
            data += [x, y | (0x80 if i == len(poly) - 1 else 0)]
    return advance, data, tolerance, squeeze, shift


def emit(glyphs, font_path):
    widths, polys, notes = [], [], []
    for code in range(FIRST, LAST + 1):
        advance, data, tolerance, squeeze, shift = build_glyph(code, glyphs[code - FIRST])
        widths.append((code, advance, len(data)))
        polys.append((code, data))
        if tolerance or squeeze != 1.0 or shift:
            notes.append(f"{character_comment(code)}: strokes simplified within {tolerance:g}, "
                         f"height x {squeeze:.2f}, moved right {shift}")
    total = sum(len(d) for _, d in polys)
    sources = ", ".join(f"{chr(c)} from {name}" for c, name in OVERRIDES.items())
    out = ["// Generated by scripts/gen_vector_font.py from the Hershey font " +
           os.path.basename(font_path),
           f"// ({sources}) of Debian's hershey-fonts-data. Do not edit.", "//"]
    out += ["// " + line if line else "//" for line in ACKNOWLEDGEMENT.split("\n")]
    out += ["//", f"// Pen {PEN:g} units, {SCALE:.4f} grid units per Hershey unit."]
    out += [f"// {n}" for n in notes]
    out += ['#include "vector_font.h"', "",
            f"const unsigned vectorFontPolysSize = {total};", "",
            "// Per character from 32: advance in 1/192 of the size, bytes of polygon data.",
            f"const uint8_t vectorFonts[{LAST - FIRST + 1}][2] = {{"]
    for code, advance, size in widths:
        entry = f"{{{advance}, {size}}},"
        out.append(f"    {entry:<11} // {character_comment(code)}")
    out += ["};", "", "// One line per polygon: x, y pairs, bit 7 of the last y set.",
            "// clang-format off", f"const uint8_t vectorFontPolys[{total}] = {{"]
    for code, data in polys:
        if not data:
            continue
        out.append(f"    // {character_comment(code)}")
        for i in range(0, len(data), 8):
            out.append("    " + " ".join(f"{b}," for b in data[i:i + 8]))
    out += ["};", "// clang-format on", ""]
    return "\n".join(out)


def character_comment(code):
    return {32: "space", 92: "backslash"}.get(code, chr(code))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--font", default=DEFAULT_FONT)
    ap.add_argument("--output", default=DEFAULT_OUTPUT)
    args = ap.parse_args(argv)
    try:
        glyphs = read_jhf(args.font)
        if len(glyphs) < LAST - FIRST + 1:
            raise Failure(f"{args.font}: {len(glyphs)} glyphs, want at least {LAST - FIRST + 1}")
        for code, name in OVERRIDES.items():
            other = read_jhf(os.path.join(os.path.dirname(args.font), name))
            glyphs[code - FIRST] = other[code - FIRST]
        text = emit(glyphs, args.font)
    except (Failure, OSError, ValueError) as e:
        print(f"gen_vector_font: {e}", file=sys.stderr)
        return 1
    with open(args.output, "w", encoding="ascii") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

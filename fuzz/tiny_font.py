#!/usr/bin/env python3
"""Writes the font_load harness's small seed: a TrueType font of three glyphs
(a box for .notdef, a triangle for "A", a curved shape for "g") with the
tables FreeType reads. Usage: tiny_font.py OUT.ttf"""
import struct
import sys


def glyph(contours):
    """Simple glyph from contours of (x, y, on_curve) points, absolute."""
    pts = [p for c in contours for p in c]
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]
    out = struct.pack(">hhhhh", len(contours), min(xs), min(ys), max(xs), max(ys))
    end = -1
    for c in contours:
        end += len(c)
        out += struct.pack(">H", end)
    out += struct.pack(">H", 0)  # no instructions
    out += bytes(1 if p[2] else 0 for p in pts)  # flags: long x and y deltas
    x = y = 0
    dx = b""
    dy = b""
    for px, py, _ in pts:
        dx += struct.pack(">h", px - x)
        dy += struct.pack(">h", py - y)
        x, y = px, py
    out += dx + dy
    if len(out) % 2:
        out += b"\0"
    return out


def main(path):
    upem = 1000
    glyphs = [
        glyph([[(50, 0, 1), (50, 700, 1), (450, 700, 1), (450, 0, 1)],
               [(100, 50, 1), (400, 50, 1), (400, 650, 1), (100, 650, 1)]]),
        glyph([[(0, 0, 1), (250, 700, 1), (500, 0, 1)]]),
        glyph([[(250, -200, 1), (0, -200, 0), (0, 250, 1), (0, 500, 0), (250, 500, 1),
                (500, 500, 0), (500, 250, 1), (500, -200, 0)]]),
    ]
    glyf = b"".join(glyphs)
    offsets = [0]
    for g in glyphs:
        offsets.append(offsets[-1] + len(g))
    loca = b"".join(struct.pack(">I", o) for o in offsets)
    n = len(glyphs)
    head = struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0, upem,
                       0, 0, 0, -200, 500, 700, 0, 8, 2, 1, 0)
    hhea = struct.pack(">IhhhHhhhhhhhhhhhH", 0x00010000, 800, -200, 0, 600, 0, 0, 500, 1, 0, 0,
                       0, 0, 0, 0, 0, n)
    maxp = struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, n, 8, 2, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)
    hmtx = b"".join(struct.pack(">Hh", 600, 0) for _ in range(n))
    # cmap: one format 4 subtable (Windows, Unicode BMP): "A" -> 1, "g" -> 2.
    segs = [(0x41, 0x41, 1), (0x67, 0x67, 2), (0xFFFF, 0xFFFF, 0)]
    sc = len(segs)
    sub = struct.pack(">HHHHHHH", 4, 16 + 8 * sc, 0, 2 * sc, 4, 1, 2 * sc - 4)  # three segments
    sub += b"".join(struct.pack(">H", e) for _, e, _ in segs) + b"\0\0"
    sub += b"".join(struct.pack(">H", s) for s, _, _ in segs)
    sub += b"".join(struct.pack(">h", (g - s) if g else 1) for s, _, g in segs)
    sub += b"".join(struct.pack(">H", 0) for _ in segs)
    cmap = struct.pack(">HHHHI", 0, 1, 3, 1, 12) + sub
    post = struct.pack(">IIhhIIIII", 0x00030000, 0, -100, 50, 1, 0, 0, 0, 0)
    name = struct.pack(">HHH", 0, 0, 6)
    tables = {b"cmap": cmap, b"glyf": glyf, b"head": head, b"hhea": hhea, b"hmtx": hmtx,
              b"loca": loca, b"maxp": maxp, b"name": name, b"post": post}
    tags = sorted(tables)
    out = struct.pack(">IHHHH", 0x00010000, len(tags), 128, 3, len(tags) * 16 - 128)
    offset = 12 + 16 * len(tags)
    body = b""
    for t in tags:
        data = tables[t]
        out += struct.pack(">4sIII", t, 0, offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    with open(path, "wb") as f:
        f.write(out + body)


if __name__ == "__main__":
    main(sys.argv[1])

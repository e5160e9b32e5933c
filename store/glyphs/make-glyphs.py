#!/usr/bin/env python3
"""Draws the navigator's four button glyphs as 16-colour BMP files.

Each file holds two images side by side: the normal one (black shapes) and the
disabled one (the same shapes embossed: grey, with a white edge one pixel down
and to the right).  The background is olive (128, 128, 0), which the buttons
draw transparent.  The shapes are polygons in the coordinates of the normal
size and are filled by testing pixel centres, so the images of twice the
resolution (the "@2x" files) are drawn from the same outlines, not enlarged.

Run it in this folder after changing a shape:  python3 make-glyphs.py
"""
import struct

HEIGHT = 13
# Indexes into the standard 16-colour palette.
BLACK, OLIVE, GREY, WHITE = 0, 3, 8, 15
PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
           (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
           (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


# Shapes span rows 2 to 10 at normal size (y from 2 to 11), centred on 6.5.
def left_triangle(tip, base):
    """Points left: tip at x = tip, base at x = base."""
    slope = (base - tip) / 4.5
    return lambda x, y: 2 <= y < 11 and tip + abs(y - 6.5) * slope <= x < base


def right_triangle(tip, base):
    slope = (tip - base) / 4.5
    return lambda x, y: 2 <= y < 11 and base <= x < tip - abs(y - 6.5) * slope


def bar(left, right):
    return lambda x, y: left <= x < right and 2 <= y < 11


GLYPHS = {
    # name: (width of one image, shapes)
    "KVX_FIRST": (14, [bar(3, 5), left_triangle(6, 11)]),
    "KVX_PREV": (10, [left_triangle(2, 7)]),
    "KVX_NEXT": (10, [right_triangle(8, 3)]),
    "KVX_LAST": (14, [right_triangle(8, 3), bar(9, 11)]),
}


def image(width, shapes, scale):
    """Rows of palette indexes for one image: (normal, disabled)."""
    w, h = width * scale, HEIGHT * scale

    def inside(px, py):
        x, y = (px + 0.5) / scale, (py + 0.5) / scale
        return any(s(x, y) for s in shapes)

    normal = [[BLACK if inside(px, py) else OLIVE for px in range(w)] for py in range(h)]
    disabled = [[OLIVE] * w for _ in range(h)]
    for py in range(h):
        for px in range(w):
            if inside(px, py):
                disabled[py][px] = GREY
            elif px >= scale and py >= scale and inside(px - scale, py - scale):
                disabled[py][px] = WHITE
    return normal, disabled


def write_bmp(path, rows):
    h, w = len(rows), len(rows[0])
    stride = ((w + 1) // 2 + 3) // 4 * 4
    pixels = bytearray()
    for row in reversed(rows):  # bottom-up
        line = bytearray()
        for i in range(0, w, 2):
            hi = row[i]
            lo = row[i + 1] if i + 1 < w else 0
            line.append(hi << 4 | lo)
        line += bytes(stride - len(line))
        pixels += line
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 0, len(pixels), 3780, 3780, 16, 0)
    with open(path, "wb") as f:
        f.write(header + info + palette + pixels)


for name, (width, shapes) in GLYPHS.items():
    for scale, suffix in ((1, ""), (2, "@2x")):
        normal, disabled = image(width, shapes, scale)
        write_bmp(name + suffix + ".bmp", [n + d for n, d in zip(normal, disabled)])

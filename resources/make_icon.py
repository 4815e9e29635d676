#!/usr/bin/env python3
"""Draws Morvane's icon: two stacked sheets, the front one with a minus badge (one copy goes).

Standard library only. Each size is drawn on its own, with 4x4 supersampling. The Windows
icon stores them as PNG entries, which Windows Vista and later read at every size; the
Linux desktop's icon theme takes one PNG file per size, from the same drawing.
Run: python3 resources/make_icon.py resources/morvane.ico
     python3 resources/make_icon.py --hicolor DIR   (DIR/NxN/apps/morvane.png)
"""

import os
import struct
import sys
import zlib

SIZES = (16, 32, 48, 256)
HICOLOR_SIZES = (16, 32, 48, 64, 128, 256)
SAMPLES = 4

BACK = (150, 170, 200)
FRONT = (250, 250, 252)
OUTLINE = (40, 60, 95)
LINES = (150, 160, 180)
BADGE = (215, 60, 45)
WHITE = (255, 255, 255)


def rounded_rect(x, y, left, top, right, bottom, radius):
    """True if (x, y) lies inside the rounded rectangle."""
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return left <= x <= right and top <= y <= bottom and (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def color_at(x, y):
    """The colour at a point of the unit square, or None for transparent."""
    badge = (x - 0.74) ** 2 + (y - 0.74) ** 2
    if badge <= 0.23 ** 2:
        if abs(y - 0.74) <= 0.04 and abs(x - 0.74) <= 0.13:
            return WHITE
        return BADGE if badge <= 0.2 ** 2 else WHITE
    if rounded_rect(x, y, 0.30, 0.14, 0.86, 0.90, 0.06):
        if not rounded_rect(x, y, 0.34, 0.18, 0.82, 0.86, 0.03):
            return OUTLINE
        for line in (0.32, 0.44, 0.56):
            if abs(y - line) <= 0.025 and 0.42 <= x <= 0.74:
                return LINES
        return FRONT
    if rounded_rect(x, y, 0.12, 0.04, 0.68, 0.80, 0.06):
        return OUTLINE if not rounded_rect(x, y, 0.16, 0.08, 0.64, 0.76, 0.03) else BACK
    return None


def draw(size):
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    color = color_at((px + (sx + 0.5) / SAMPLES) / size,
                                     (py + (sy + 0.5) / SAMPLES) / size)
                    if color:
                        r, g, b, a = r + color[0], g + color[1], b + color[2], a + 1
            row += bytes((r // a, g // a, b // a, 255 * a // SAMPLES ** 2) if a else (0, 0, 0, 0))
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, pixels):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dimension = 0 if size >= 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def hicolor(root):
    for size in HICOLOR_SIZES:
        folder = os.path.join(root, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "morvane.png"), "wb") as file:
            file.write(draw(size))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--hicolor":
        hicolor(sys.argv[2])
    else:
        target = sys.argv[1] if len(sys.argv) > 1 else "morvane.ico"
        with open(target, "wb") as file:
            file.write(ico([(size, draw(size)) for size in SIZES]))

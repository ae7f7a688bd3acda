#!/usr/bin/env python3
"""Draws the launcher's icons once; the PNGs are committed and the build only embeds them.

Run from this folder: python3 make_icons.py
"""
import struct
import zlib

RED = (231, 0, 11)
ORANGE = (255, 184, 106)
DARK = (24, 24, 27)


def inside_rounded(x, y, size, radius):
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_z(x, y, size):
    # A bold "Z": top bar, bottom bar and the diagonal between them.
    m = size * 0.24
    t = size * 0.13
    if not (m <= x <= size - m and m <= y <= size - m):
        return False
    if y <= m + t or y >= size - m - t:
        return True
    # Diagonal from top-right to bottom-left, thickness t measured horizontally.
    span = size - 2 * m
    along = (y - m) / span
    xd = size - m - along * span
    return abs(x - xd) <= t * 0.85


def pixel(x, y, size):
    if not inside_rounded(x, y, size, size * 0.22):
        return (0, 0, 0, 0)
    if inside_z(x, y, size):
        return (255, 255, 255, 255)
    k = (x + y) / (2 * size)
    r, g, b = (round(RED[i] + (ORANGE[i] - RED[i]) * k) for i in range(3))
    # A dark inner field leaves the gradient as a frame.
    inset = size * 0.07
    if inside_rounded(x - inset, y - inset, size - 2 * inset, size * 0.17) and \
            inset <= x <= size - inset and inset <= y <= size - inset:
        return DARK + (255,)
    return (r, g, b, 255)


def render(size, samples):
    rows = []
    step = 1.0 / samples
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    p = pixel(x + (sx + 0.5) * step, y + (sy + 0.5) * step, size)
                    a = p[3]
                    acc[0] += p[0] * a
                    acc[1] += p[1] * a
                    acc[2] += p[2] * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if acc[3]:
                row += bytes((round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                              round(acc[2] / acc[3]), round(alpha)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    for name, size in (("icon.png", 512), ("128x128@2x.png", 256), ("128x128.png", 128),
                       ("32x32.png", 32)):
        rows = render(size, 4 if size <= 256 else 3)
        with open(name, "wb") as f:
            f.write(png(rows, size))
        if size == 32:
            with open("32x32.rgba", "wb") as f:
                f.write(b"".join(rows))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws the application icon and writes it as an ICO file with 16, 32, 48 and 64 pixel images.

The picture: a dark slate rounded square holding a red record dot and a green play triangle.
Each image is a 32-bit BGRA bitmap with an all-zero AND mask, which every ICO reader takes.
Usage: make_icon.py OUTPUT.ico
"""
import struct
import sys


def pixel(size, x, y):
    # Coordinates of the pixel centre in the unit square, y growing downwards.
    u = (x + 0.5) / size
    v = (y + 0.5) / size
    # Rounded square with a margin.
    margin, radius = 0.04, 0.18
    cx = min(max(u, margin + radius), 1 - margin - radius)
    cy = min(max(v, margin + radius), 1 - margin - radius)
    if (u - cx) ** 2 + (v - cy) ** 2 > radius ** 2:
        return (0, 0, 0, 0)
    # Record dot on the left.
    if (u - 0.33) ** 2 + (v - 0.5) ** 2 <= 0.17 ** 2:
        return (220, 40, 40, 255)
    # Play triangle on the right, pointing right.
    left, right, top, bottom = 0.56, 0.86, 0.30, 0.70
    if left <= u <= right:
        half = (bottom - top) / 2 * (right - u) / (right - left)
        if abs(v - 0.5) <= half:
            return (60, 200, 90, 255)
    return (40, 50, 70, 255)


def image(size):
    rows = []
    for y in reversed(range(size)):  # bitmaps are stored bottom-up
        row = bytearray()
        for x in range(size):
            r, g, b, a = pixel(size, x, y)
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    xor = b"".join(rows)
    mask_stride = ((size + 31) // 32) * 4
    and_mask = bytes(mask_stride * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    return header + xor + and_mask


def main():
    sizes = (16, 32, 48, 64)
    images = [image(s) for s in sizes]
    out = bytearray(struct.pack("<HHH", 0, 1, len(sizes)))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
